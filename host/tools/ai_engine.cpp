// ai_engine: the stand-in of the outside recognition engine, deterministic: the same request gives
// the same answer byte for byte. See ai_engine.h for its data, fixture and knobs.
#include "host/tools/ai_engine.h"

#include "base/atomic_file.h"
#include "base/root_path.h"
#include "host/file_lock.h"
#include "host/json_layer.h"

// MagickWand's header in ImageMagick 6 and 7; the calls used here are the same in both.
#if __has_include(<MagickWand/MagickWand.h>)
#include <MagickWand/MagickWand.h>
#else
#include <wand/MagickWand.h>
#endif
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// Rewritten whole, through a write to a temporary file, at the start and after each image or item,
// with the command and "done / total".
#define PROGRESS_FILE LM_INSTALL_ROOT "/smart-album/log/task-progress.json"

// The labels the scene albums know a display name for.
static const char* const kLabels[36] = {
    "Beach",  "Beverage", "Bicycle",    "Bird",     "Boat",  "Car",        "Cat",      "Cloud",   "Desert",
    "Dessert", "Document", "Dog",       "Electronics", "Fish", "Flower",   "Food",     "Forest",  "Fruit",
    "Garden", "Harbor",   "Market",     "Moon",     "Motorcycle", "Mountain", "Rain",  "Restaurant", "Road",
    "Sea",    "Skyscraper", "Snow",     "Station",  "Sun",   "Train",      "Vegetable", "Waterfall", "Wedding",
};
// Identities of hash mode: few, so that people recur across images.
#define HASH_PEOPLE 5
// An image search returns the images whose hash differs from the query's in at most this many bits.
#define IMAGE_SEARCH_MAX_BITS 20

// Behaviours that make a run fail, stall, resist SIGTERM or answer wrongly. They come from the
// fixture's "knobs" dict and the environment (see read_knobs). exit_status -1 with every other
// knob zero or false is a normal run.
struct Knobs {
    int exit_status = -1;  // -1: none
    int delay_ms = 0;
    int ignore_sigterm = 0;
    bool no_answer = false;
    bool bad_answer = false;
};

// box holds x, y, width and height in thumbnail pixels, as find_by_hash fills it. person is the
// identity that cluster maps to a cluster id.
struct Face {
    int64_t id = 0;
    int box[4] = {0, 0, 0, 0};
    double score = 0;
    std::string person;  // "": never clustered
};

// Labels are answered in this order. Hash mode sorts them by distance, smallest first.
struct Label {
    std::string label;
    double distance = 0;
};

// What one recognition run found in one image.
struct Finding {
    // key is "storage:inode", e.g. "vol1:42". It names the image's record in the store.
    std::string storage, key, thumbnail_dir;
    int64_t inode = 0;
    // 0 means looked at. -1 means there was neither a fixture entry nor a readable thumbnail.
    // Findings with a nonzero result are answered but not stored.
    int result = 0;
    std::vector<Face> faces;
    std::vector<Label> labels;
    std::vector<std::string> words;
    // Set only when the 1080 thumbnail was read. Only then is a hash stored for image search.
    bool has_hash = false;
    uint64_t hash = 0;
};

// The number of SIGTERMs still to ignore. It is set before the handler is installed.
static volatile sig_atomic_t g_terms_left = 0;

// Uses only write, signal and raise, which a signal handler may call. Once the count is used up,
// it restores the default action and raises the signal again, so the process ends as if killed by
// SIGTERM.
static void on_sigterm(int)
{
    if (g_terms_left > 0) {
        --g_terms_left;
        static const char msg[] = "ai_engine: SIGTERM ignored\n";
        ssize_t n = write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)n;
        return;
    }
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
}

// 64-bit FNV-1a: each byte is xored in, then the value is multiplied. Every choice in hash mode
// hashes the key plus a suffix such as "/faces", so one image gets the same answer on every run,
// and different choices do not share a hash.
static uint64_t fnv1a(const std::string& text)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The shortest decimal text that reads back as the same double, so that answers carry "0.123"
// rather than seventeen digits.
static json_object* new_double(double value)
{
    char text[32];
    // For 0.123, "%.1g" gives "0.1" and "%.2g" gives "0.12". "%.3g" gives "0.123", which reads
    // back equal, so the loop stops there. Seventeen digits always read back.
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(text, sizeof text, "%.*g", precision, value);
        if (strtod(text, nullptr) == value)
            break;
    }
    // An integral value prints as "1" and would read back as an integer. Checking for 'n' leaves
    // "nan" and "inf" as they are.
    if (!strpbrk(text, ".en"))
        strcat(text, ".0");  // stays a JSON double for readers that ask for one
    // The text is kept as the value's serialised form, so the answer shows the short text.
    return json_object_new_double_s(value, text);
}

static int add_double(json_object* dict, const char* key, double value)
{
    return Json_Dict_Add_Obj(dict, key, new_double(value));
}

static void sleep_ms(int ms)
{
    // nanosleep writes the time still left into left, so sleeping resumes with the remainder after
    // an interruption such as an ignored SIGTERM.
    struct timespec left = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static int env_int(const char* name, int fallback)
{
    const char* text = getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    // Anything after the digits makes the whole value fall back, so "12ms" gives the fallback. The
    // value's range is not checked.
    return *end ? fallback : (int)value;
}

static bool env_flag(const char* name, bool fallback)
{
    const char* text = getenv(name);
    if (!text || !*text)
        return fallback;
    // Any set, non-empty value other than exactly "0" is true, including "false".
    return strcmp(text, "0") != 0;
}

// Fixture knobs apply when the fixture's "knobs" is a dict with no "only", or an "only" equal to
// cmd. Environment values then override one knob at a time, unless AI_ENGINE_ENV_ONLY names
// another command. In that case the fixture knobs stand alone.
static Knobs read_knobs(json_object* fixture, const std::string& cmd)
{
    Knobs k;
    json_object* fk = nullptr;
    const char* only = nullptr;
    if (Json_Dict_Find_Obj(fixture, "knobs", &fk) == 0 && Json_Is_Dict(fk) &&
        (Json_Dict_Find_Str(fk, "only", &only) != 0 || cmd == only)) {
        bool flag = false;
        Json_Dict_Find_Int(fk, "exit", &k.exit_status);
        Json_Dict_Find_Int(fk, "delay_ms", &k.delay_ms);
        Json_Dict_Find_Int(fk, "ignore_sigterm", &k.ignore_sigterm);
        if (Json_Dict_Find_Bool(fk, "no_answer", &flag) == 0)
            k.no_answer = flag;
        if (Json_Dict_Find_Bool(fk, "bad_answer", &flag) == 0)
            k.bad_answer = flag;
    }
    const char* env_only = getenv(AI_ENGINE_ENV_ONLY);
    if (env_only && *env_only && cmd != env_only)
        return k;
    k.exit_status = env_int(AI_ENGINE_ENV_EXIT, k.exit_status);
    k.delay_ms = env_int(AI_ENGINE_ENV_DELAY_MS, k.delay_ms);
    k.ignore_sigterm = env_int(AI_ENGINE_ENV_IGNORE_SIGTERM, k.ignore_sigterm);
    k.no_answer = env_flag(AI_ENGINE_ENV_NO_ANSWER, k.no_answer);
    k.bad_answer = env_flag(AI_ENGINE_ENV_BAD_ANSWER, k.bad_answer);
    return k;
}

// The file of a thumbnail folder named 1080 plus one extension (any case), logical; "" when none.
static std::string find_1080(const std::string& folder)
{
    DIR* dir = opendir(Lm_Path(folder).c_str());
    if (!dir)
        return "";
    std::string found;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // The name must be "1080." followed by letters or digits only. So "1080.JPG" matches,
        // while "1080." and "1080.jpg.part" do not. The first match in readdir order wins.
        if (strncmp(name, "1080.", 5) != 0 || !name[5])
            continue;
        bool plain = true;
        for (const char* p = name + 5; *p; ++p)
            plain = plain && isalnum((unsigned char)*p);
        if (plain) {
            found = folder + "/" + name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Each holder makes a fresh wand and destroys it on scope exit, so early returns in
// look_at_thumbnail leave none behind.
struct Wand_Holder {
    MagickWand* wand = NewMagickWand();
    ~Wand_Holder() { DestroyMagickWand(wand); }
};

// The 1080 thumbnail's pixel size and the 64-bit average hash of its pixels (8x8 intensities, a bit
// per pixel brighter than the mean). 0, or -1 when there is no such thumbnail or it cannot be read.
static int look_at_thumbnail(const std::string& folder, int& width, int& height, uint64_t& hash)
{
    std::string file = find_1080(folder);
    if (file.empty())
        return -1;
    std::string real = Lm_Path(file);
    Wand_Holder ping;
    // Pinging reads the image's size without decoding its pixels. It uses its own wand because the
    // "jpeg:size" hint set on the second wand changes the size that a read reports.
    if (MagickPingImage(ping.wand, real.c_str()) != MagickTrue)
        return -1;
    width = (int)MagickGetImageWidth(ping.wand);
    height = (int)MagickGetImageHeight(ping.wand);
    Wand_Holder read;
    // The decoder scales a JPEG down while reading: the hash needs 8x8 pixels, not 1080 lines.
    MagickSetOption(read.wand, "jpeg:size", "64x64");
    unsigned char pixels[64];
    if (width < 1 || height < 1 || MagickReadImage(read.wand, real.c_str()) != MagickTrue ||
        MagickScaleImage(read.wand, 8, 8) != MagickTrue ||
        MagickExportImagePixels(read.wand, 0, 0, 8, 8, "I", CharPixel, pixels) != MagickTrue)
        return -1;
    // At most 64 * 255, so the sum fits. pixel * 64 > sum means pixel above the mean, without
    // division. With sum 6400 (mean 100), a pixel of 101 sets its bit and a pixel of 100 does not.
    // Bit i is pixel i in row order.
    unsigned sum = 0;
    for (unsigned char p : pixels)
        sum += p;
    hash = 0;
    for (size_t i = 0; i < 64; ++i)
        if ((unsigned)pixels[i] * 64 > sum)
            hash |= 1ull << i;
    return 0;
}

static double thousandths(uint64_t h, unsigned base, unsigned span)
{
    // For example, base 500 and span 500 give 0.500 to 0.999.
    return (base + h % span) / 1000.0;
}

// Hash mode: 0 to 2 faces, each in its own half of the thumbnail, and 1 to 3 distinct labels.
static void find_by_hash(Finding& f, bool have_size, int width, int height)
{
    const std::string& key = f.key;
    if (have_size) {
        // 0, 1 or 2 faces. Faces are made only when the thumbnail's size is known.
        int faces = (int)(fnv1a(key + "/faces") % 3);
        int half = width / 2;
        // A quarter of the shorter edge, at most half the width and at least 1. For 1080x720, half
        // is 540 and side is 180.
        int side = std::max(1, std::min(std::min(width, height) / 4, half));
        for (int i = 0; i < faces; ++i) {
            std::string n = std::to_string(i);
            Face face;
            face.id = i + 1;
            // Face i lies in half i. For i = 1 with half 540 and side 180, x runs from 540 to 900,
            // so the box ends by 1080. y runs from 0 to height - side.
            face.box[0] = i * half + (int)(fnv1a(key + "/x" + n) % (uint64_t)(half - side + 1));
            face.box[1] = (int)(fnv1a(key + "/y" + n) % (uint64_t)(height - side + 1));
            face.box[2] = side;
            face.box[3] = side;
            face.score = thousandths(fnv1a(key + "/score" + n), 500, 500);
            // Identities person-1 to person-5.
            face.person = "person-" + std::to_string(fnv1a(key + "/person" + n) % HASH_PEOPLE + 1);
            f.faces.push_back(face);
        }
    }
    // 1 to 3 labels, picked at start, start + step and start + 2 * step in the 36 labels, wrapping
    // around.
    int labels = 1 + (int)(fnv1a(key + "/labels") % 3);
    uint64_t start = fnv1a(key + "/label") % 36;
    uint64_t step = 1 + fnv1a(key + "/step") % 11;  // 2 * step < 36: the picks differ
    for (int j = 0; j < labels; ++j) {
        Label label;
        label.label = kLabels[(start + j * step) % 36];
        // Distances 0.100 to 0.899.
        label.distance = thousandths(fnv1a(key + "/distance" + std::to_string(j)), 100, 800);
        f.labels.push_back(label);
    }
    // A stable sort keeps the picking order of labels with equal distances.
    std::stable_sort(f.labels.begin(), f.labels.end(),
                     [](const Label& a, const Label& b) { return a.distance < b.distance; });
}

static void find_by_fixture(Finding& f, json_object* entry)
{
    // The fixture gives the answer as written. A face's id is its position (1, 2 ...) unless
    // "face_id" gives one. A box is taken only from a list of exactly four. Labels without "label"
    // text and words that are not strings are left out.
    Json_Dict_Find_Int(entry, "result", &f.result);
    json_object* list = nullptr;
    if (Json_Dict_Find_Obj(entry, "faces", &list) == 0) {
        for (int i = 0; i < Json_List_Size(list); ++i) {
            json_object* item = Json_List_Child(list, i);
            json_object* box = nullptr;
            Face face;
            face.id = i + 1;
            Json_Dict_Find_Int64(item, "face_id", &face.id);
            Json_Dict_Find_Double(item, "score", &face.score);
            const char* person = nullptr;
            if (Json_Dict_Find_Str(item, "person", &person) == 0)
                face.person = person;
            if (Json_Dict_Find_Obj(item, "box", &box) == 0 && Json_List_Size(box) == 4)
                for (int j = 0; j < 4; ++j)
                    face.box[j] = json_object_get_int(Json_List_Child(box, j));
            f.faces.push_back(face);
        }
    }
    if (Json_Dict_Find_Obj(entry, "labels", &list) == 0) {
        for (int i = 0; i < Json_List_Size(list); ++i) {
            json_object* item = Json_List_Child(list, i);
            const char* text = nullptr;
            Label label;
            if (Json_Dict_Find_Str(item, "label", &text) != 0)
                continue;
            label.label = text;
            Json_Dict_Find_Double(item, "distance", &label.distance);
            f.labels.push_back(label);
        }
    }
    if (Json_Dict_Find_Obj(entry, "words", &list) == 0)
        for (int i = 0; i < Json_List_Size(list); ++i)
            if (const char* word = Json_Get_String(Json_List_Child(list, i)))
                f.words.push_back(word);
}

static void write_progress(const std::string& cmd, int done, int total)
{
    RAIIful_Json progress(Json_Dict_Init());
    Json_Dict_Add_Str(progress, "CMD", cmd.c_str());
    Json_Dict_Add_Str(progress, "img_list", (std::to_string(done) + " / " + std::to_string(total)).c_str());
    std::string text = std::string(Json_To_Plain_String(progress)) + "\n";
    // Readers see the old or the new progress, never half of one. A failed write is ignored.
    Write_File_Atomically(PROGRESS_FILE, text.data(), text.size(), LM_MODE_KEEP, LM_DISPOSABLE);
}

// The images of a request: key, storage and inode of each entry that names both.
struct Asked {
    // key joins storage and inode, e.g. "vol1" and 42 give "vol1:42". recognise and forget use it
    // as the store key.
    std::string storage, key, thumbnail_dir;
    int64_t inode = 0;
};

static std::vector<Asked> request_images(json_object* request)
{
    std::vector<Asked> images;
    json_object* list = nullptr;
    Json_Dict_Find_Obj(request, "img_list", &list);
    for (int i = 0; i < Json_List_Size(list); ++i) {
        json_object* item = Json_List_Child(list, i);
        const char* storage = nullptr;
        const char* dir = nullptr;
        Asked image;
        // Entries without both storage and inode are reported on stderr and skipped, so they are
        // neither logged nor answered. thumbnail_dir is optional.
        if (Json_Dict_Find_Str(item, "storage", &storage) != 0 || Json_Dict_Find_Int64(item, "inode", &image.inode) != 0) {
            fprintf(stderr, "ai_engine: entry %d names no storage and inode, left out\n", i);
            continue;
        }
        image.storage = storage;
        image.key = image.storage + ":" + std::to_string(image.inode);
        if (Json_Dict_Find_Str(item, "thumbnail_dir", &dir) == 0)
            image.thumbnail_dir = dir;
        images.push_back(image);
    }
    return images;
}

static void append_request_log(const std::string& cmd, const std::vector<Asked>& images)
{
    // One line per run, e.g. "do_face_recognition vol1:42 vol1:43". If the log cannot be opened,
    // the line is lost without notice.
    std::string line = cmd;
    for (const Asked& image : images)
        line += " " + image.key;
    line += "\n";
    int fd = open(Lm_Path(AI_ENGINE_REQUEST_LOG).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t n = write(fd, line.data(), line.size());  // one write: lines of overlapping runs never mix
    (void)n;
    close(fd);
}

// The store held under its lock for one change.
class Store {
public:
    int Open()
    {
        // The lock is held for the Store's life, so each command's read, change and save is one
        // step against other runs of the engine. A lock not granted ends the run with
        // AI_ENGINE_EXIT_LOCKED.
        int rc = lock_.Get(AI_ENGINE_STORE_FILE);
        if (rc != 0)
            return AI_ENGINE_EXIT_LOCKED;
        // A missing store starts empty. A store file that exists but is not a dict ends the run
        // with AI_ENGINE_EXIT_STORE. "images" and "clusters" are added when missing.
        if (Check_File(AI_ENGINE_STORE_FILE) == 1) {
            root_ = Json_From_File(AI_ENGINE_STORE_FILE);
            if (!Json_Is_Dict(root_))
                return AI_ENGINE_EXIT_STORE;
        } else {
            root_ = Json_Dict_Init();
        }
        images_ = member(root_, "images");
        clusters_ = member(root_, "clusters");
        return 0;
    }
    int Save()
    {
        // Changes live only in memory until Save. A run whose keep is false never calls it, so the
        // file stays as it was.
        const char* text = Json_To_Plain_String(root_);
        std::string data = std::string(text ? text : "{}") + "\n";
        return Write_File_Atomically(AI_ENGINE_STORE_FILE, data.data(), data.size()) == 0 ? 0 : AI_ENGINE_EXIT_STORE;
    }
    json_object* Images() const { return images_; }
    // The image's record, made when asked to.
    json_object* Image_Of(const std::string& key, bool make)
    {
        json_object* image = nullptr;
        if (Json_Dict_Find_Obj(images_, key.c_str(), &image) == 0 && Json_Is_Dict(image))
            return image;
        return make ? member(images_, key.c_str()) : nullptr;
    }
    void Drop_If_Empty(const std::string& key)
    {
        // Removes a record that has no members left, e.g. after forget deleted its last data.
        json_object* image = Image_Of(key, false);
        if (image && json_object_object_length(image) == 0)
            json_object_object_del(images_, key.c_str());
    }
    // The identity's cluster: 1, 2, 3 ... in order of first appearance, kept for good.
    int64_t Cluster_Of(const std::string& person)
    {
        // A new id counts the identities already known. With person-3 and person-1 known, person-5
        // gets 3. Nothing removes clusters, so ids stay unique.
        int64_t id = 0;
        if (Json_Dict_Find_Int64(clusters_, person.c_str(), &id) == 0)
            return id;
        id = json_object_object_length(clusters_) + 1;
        Json_Dict_Add_Int64(clusters_, person.c_str(), id);
        return id;
    }

private:
    // Returns the dict under key. When there is none, it adds an empty one and looks it up again,
    // so the pointer returned is the object held in the tree.
    static json_object* member(json_object* dict, const char* key)
    {
        json_object* child = nullptr;
        if (Json_Dict_Find_Obj(dict, key, &child) == 0 && Json_Is_Dict(child))
            return child;
        Json_Dict_Add_Dict(dict, key, Json_Dict_Init());
        Json_Dict_Find_Obj(dict, key, &child);
        return child;
    }
    RAIIful::Lock lock_;
    RAIIful_Json root_;
    json_object* images_ = nullptr;
    json_object* clusters_ = nullptr;
};

static void store_strings(json_object* image, const char* key, const std::vector<std::string>& values)
{
    json_object* list = Json_List_Init();
    for (const std::string& value : values)
        Json_List_Add_Str(list, value.c_str());
    Json_Dict_Add_List(image, key, list);
}

// Only findings with result 0 are stored. Face runs store each face's id and person. Scene runs
// store the label names. Scores, boxes and distances are not stored. Words and the hash are
// written only when present.
static int store_findings(const std::vector<Finding>& findings, bool faces)
{
    Store store;
    int rc = store.Open();
    if (rc != 0)
        return rc;
    for (const Finding& f : findings) {
        if (f.result != 0)
            continue;
        json_object* image = store.Image_Of(f.key, true);
        if (faces) {
            json_object* list = Json_List_Init();
            for (const Face& face : f.faces) {
                json_object* item = Json_Dict_Init();
                Json_Dict_Add_Int64(item, "face_id", face.id);
                if (!face.person.empty())
                    Json_Dict_Add_Str(item, "person", face.person.c_str());
                Json_List_Add_Dict(list, item);
            }
            Json_Dict_Add_List(image, "faces", list);
        } else {
            std::vector<std::string> labels;
            for (const Label& label : f.labels)
                labels.push_back(label.label);
            store_strings(image, "labels", labels);
        }
        if (!f.words.empty())
            store_strings(image, "words", f.words);
        if (f.has_hash) {
            char hex[17];
            snprintf(hex, sizeof hex, "%016" PRIx64, f.hash);
            Json_Dict_Add_Str(image, "hash", hex);
        }
    }
    return store.Save();
}

// result, storage and inode are common to both kinds of answer. thumbnail_dir appears only in face
// answers.
static json_object* answer_entry(const Finding& f, bool with_thumbnail_dir)
{
    json_object* entry = Json_Dict_Init();
    Json_Dict_Add_Int(entry, "result", f.result);
    if (with_thumbnail_dir)
        Json_Dict_Add_Str(entry, "thumbnail_dir", f.thumbnail_dir.c_str());
    Json_Dict_Add_Str(entry, "storage", f.storage.c_str());
    Json_Dict_Add_Int64(entry, "inode", f.inode);
    return entry;
}

// Every finding is answered, including those with result -1, which carry an empty face_list.
static json_object* face_answer(const std::vector<Finding>& findings)
{
    json_object* list = Json_List_Init();
    for (const Finding& f : findings) {
        json_object* entry = answer_entry(f, true);
        json_object* faces = Json_List_Init();
        for (const Face& face : f.faces) {
            json_object* item = Json_Dict_Init();
            json_object* box = Json_List_Init();
            for (int v : face.box)
                Json_List_Add_Int(box, v);
            Json_Dict_Add_List(item, "face_box", box);
            Json_Dict_Add_Int64(item, "face_id", face.id);
            add_double(item, "face_score", face.score);
            Json_List_Add_Dict(faces, item);
        }
        Json_Dict_Add_List(entry, "face_list", faces);
        Json_List_Add_Dict(list, entry);
    }
    return list;
}

static json_object* scene_answer(const std::vector<Finding>& findings)
{
    json_object* list = Json_List_Init();
    for (const Finding& f : findings) {
        json_object* entry = answer_entry(f, false);
        json_object* labels = Json_List_Init();
        for (const Label& label : f.labels) {
            json_object* item = Json_Dict_Init();
            Json_Dict_Add_Str(item, "scene_label", label.label.c_str());
            add_double(item, "distance", label.distance);
            Json_List_Add_Dict(labels, item);
        }
        Json_Dict_Add_List(entry, "scene_list", labels);
        Json_List_Add_Dict(list, entry);
    }
    return list;
}

// Face or scene recognition: each image from the fixture, or else from the hash of its key.
static std::vector<Finding> recognise(const std::string& cmd, const std::vector<Asked>& images,
                                      json_object* fixture, const Knobs& knobs)
{
    json_object* listed = nullptr;
    Json_Dict_Find_Obj(fixture, "images", &listed);
    std::vector<Finding> findings;
    int total = (int)images.size();
    write_progress(cmd, 0, total);
    for (const Asked& image : images) {
        Finding f;
        f.storage = image.storage;
        f.key = image.key;
        f.inode = image.inode;
        f.thumbnail_dir = image.thumbnail_dir;
        int width = 0, height = 0;
        // The thumbnail is read even when the fixture answers, so the image still gets a hash for
        // image search.
        bool seen = !image.thumbnail_dir.empty() && look_at_thumbnail(image.thumbnail_dir, width, height, f.hash) == 0;
        f.has_hash = seen;
        json_object* entry = nullptr;
        // A fixture entry under the image's key wins over hash mode.
        if (Json_Dict_Find_Obj(listed, f.key.c_str(), &entry) == 0 && Json_Is_Dict(entry))
            find_by_fixture(f, entry);
        else if (seen)
            find_by_hash(f, true, width, height);
        else
            f.result = -1;  // nothing to look at
        // The delay applies per image, so a run's length grows with its image count.
        if (knobs.delay_ms > 0)
            sleep_ms(knobs.delay_ms);
        findings.push_back(f);
        write_progress(cmd, (int)findings.size(), total);
        printf("ai_engine: %s %d/%d %s result %d faces %zu labels %zu\n", cmd.c_str(), (int)findings.size(), total,
               f.key.c_str(), f.result, f.faces.size(), f.labels.size());
    }
    return findings;
}

// Answers each listed face id with the cluster of the person stored for that face by an earlier
// face recognition. Ids without a stored person get no cluster_id. Entries without storage or
// inode are skipped without an answer or progress, though counted in total. New cluster ids last
// only when keep leads to Save.
static int cluster(const std::string& cmd, json_object* request, const Knobs& knobs, bool keep,
                   json_object* answer_list)
{
    Store store;
    int rc = store.Open();
    if (rc != 0)
        return rc;
    json_object* list = nullptr;
    Json_Dict_Find_Obj(request, "img_list", &list);
    // A size below 0 is treated as no items.
    int total = Json_List_Size(list) > 0 ? Json_List_Size(list) : 0;
    write_progress(cmd, 0, total);
    for (int i = 0; i < total; ++i) {
        json_object* item = Json_List_Child(list, i);
        Finding f;
        const char* storage = nullptr;
        json_object* ids = nullptr;
        if (Json_Dict_Find_Str(item, "storage", &storage) != 0 || Json_Dict_Find_Int64(item, "inode", &f.inode) != 0)
            continue;
        f.storage = storage;
        f.key = f.storage + ":" + std::to_string(f.inode);
        json_object* image = store.Image_Of(f.key, false);
        json_object* known = nullptr;
        Json_Dict_Find_Obj(image, "faces", &known);
        json_object* entry = answer_entry(f, false);
        json_object* faces = Json_List_Init();
        Json_Dict_Find_Obj(item, "face_list", &ids);
        for (int j = 0; j < Json_List_Size(ids); ++j) {
            int64_t id = json_object_get_int64(Json_List_Child(ids, j));
            json_object* face = Json_Dict_Init();
            Json_Dict_Add_Int64(face, "face_id", id);
            for (int k = 0; k < Json_List_Size(known); ++k) {
                json_object* stored = Json_List_Child(known, k);
                int64_t stored_id = 0;
                const char* person = nullptr;
                if (Json_Dict_Find_Int64(stored, "face_id", &stored_id) == 0 && stored_id == id &&
                    Json_Dict_Find_Str(stored, "person", &person) == 0) {
                    Json_Dict_Add_Int64(face, "cluster_id", store.Cluster_Of(person));
                    break;
                }
            }
            Json_List_Add_Dict(faces, face);
        }
        Json_Dict_Add_List(entry, "face_list", faces);
        Json_List_Add_Dict(answer_list, entry);
        if (knobs.delay_ms > 0)
            sleep_ms(knobs.delay_ms);
        write_progress(cmd, i + 1, total);
        printf("ai_engine: %s %d/%d %s faces %d\n", cmd.c_str(), i + 1, total, f.key.c_str(), Json_List_Size(faces));
    }
    return keep ? store.Save() : 0;
}

static int hamming(uint64_t a, uint64_t b)
{
    return __builtin_popcountll(a ^ b);
}

// Letters and digits form words, lower-cased in ASCII. Bytes of 0x80 and above are kept, so UTF-8
// words stay whole. The appended space ends the last word. "Red Car!" gives "red" and "car".
static std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (isalnum((unsigned char)c) || (unsigned char)c >= 0x80) {
            word += (char)tolower((unsigned char)c);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

struct Hit {
    std::string key;
    // Image search ranks by differing bits, text search by query words not found.
    int rank;       // lower is better
    int thousandths; // the distance the rank gives, before spacing
};

// Text: the query's words against each image's labels and fixture words (whole words, ASCII case
// ignored); image: the Hamming distance of the hashes. Hits best first, 0.001 apart at least.
static int search(json_object* request, const Knobs& knobs, json_object* answer)
{
    // Searching only reads the store and never saves it.
    Store store;
    int rc = store.Open();
    if (rc != 0)
        return rc;
    json_object* images = store.Images();
    // An empty store fails the run before the request is even looked at.
    if (json_object_object_length(images) == 0)
        return AI_ENGINE_EXIT_EMPTY_STORE;
    const char* text = nullptr;
    const char* folder = nullptr;
    std::vector<Hit> hits;
    if (Json_Dict_Find_Str(request, "search_by_img", &folder) == 0) {
        int width = 0, height = 0;
        uint64_t query = 0;
        if (look_at_thumbnail(folder, width, height, query) != 0)
            return AI_ENGINE_EXIT_NO_QUERY;
        json_object_object_foreach(images, key, image)
        {
            const char* hex = nullptr;
            if (Json_Dict_Find_Str(image, "hash", &hex) != 0)
                continue;
            // Reads back the sixteen hex digits that store_findings wrote.
            int bits = hamming(query, strtoull(hex, nullptr, 16));
            if (bits <= IMAGE_SEARCH_MAX_BITS)
                hits.push_back({key, bits, bits * 1000 / 64});
        }
    } else if (Json_Dict_Find_Str(request, "search_by_text", &text) == 0) {
        std::vector<std::string> query = words_of(text);
        json_object_object_foreach(images, key, image)
        {
            std::vector<std::string> known;
            for (const char* member : {"labels", "words"}) {
                json_object* list = nullptr;
                Json_Dict_Find_Obj(image, member, &list);
                for (int i = 0; i < Json_List_Size(list); ++i)
                    if (const char* entry = Json_Get_String(Json_List_Child(list, i)))
                        for (const std::string& w : words_of(entry))
                            known.push_back(w);
            }
            int matched = 0;
            for (const std::string& w : query)
                matched += std::find(known.begin(), known.end(), w) != known.end();
            // matched > 0 also keeps an empty query from dividing by zero. A 3-word query with 2
            // words found gives rank 1 and 100 + 500 * 1 / 3 = 266. A repeated query word counts
            // each time.
            if (matched > 0)
                hits.push_back({key, (int)query.size() - matched, 100 + 500 * ((int)query.size() - matched) /
                                                                          (int)query.size()});
        }
    } else {
        return AI_ENGINE_EXIT_BAD_REQUEST;
    }
    if (knobs.delay_ms > 0)
        sleep_ms(knobs.delay_ms);
    // Ties in rank are ordered by key, so the order is the same on every run.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.key < b.key;
    });
    json_object* list = Json_List_Init();
    int previous = -1;
    for (const Hit& hit : hits) {
        // Distances rise strictly. Equal thousandths 266, 266, 266 become 266, 267, 268.
        int t = std::max(hit.thousandths, previous + 1);
        previous = t;
        // Split at the last colon, so a storage name that holds colons stays whole.
        size_t colon = hit.key.rfind(':');
        json_object* item = Json_Dict_Init();
        Json_Dict_Add_Str(item, "storage", hit.key.substr(0, colon).c_str());
        Json_Dict_Add_Int64(item, "inode", strtoll(hit.key.c_str() + colon + 1, nullptr, 10));
        add_double(item, "distance", t / 1000.0);
        Json_List_Add_Dict(list, item);
        printf("ai_engine: hit %s %.3f\n", hit.key.c_str(), t / 1000.0);
    }
    Json_Dict_Add_List(answer, "search_result_list", list);
    return 0;
}

// Deletion: the images' face data, or their search data (labels, words, hash), go.
static int forget(const std::vector<Asked>& images, bool faces, bool keep)
{
    // Only existing records are touched. Images without one are skipped without a message.
    Store store;
    int rc = store.Open();
    if (rc != 0)
        return rc;
    for (const Asked& image : images) {
        json_object* record = store.Image_Of(image.key, false);
        if (!record)
            continue;
        if (faces) {
            json_object_object_del(record, "faces");
        } else {
            for (const char* member : {"labels", "words", "hash"})
                json_object_object_del(record, member);
        }
        store.Drop_If_Empty(image.key);
        printf("ai_engine: forgot %s of %s\n", faces ? "faces" : "search data", image.key.c_str());
    }
    return keep ? store.Save() : 0;
}

static std::string answer_path(const std::string& request)
{
    static const std::string suffix = ".json";
    // "/x/req.json" gives "/x/req-Out.json". A name without ".json" gets the suffix appended, so
    // "/x/req" gives "/x/req-Out.json".
    if (request.size() >= suffix.size() && request.compare(request.size() - suffix.size(), suffix.size(), suffix) == 0)
        return request.substr(0, request.size() - suffix.size()) + "-Out.json";
    return request + "-Out.json";
}

int main(int argc, char** argv)
{
    // Line-buffered stdout makes each progress line appear as it is printed, even through a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    MagickWandGenesis();
    MagickSetResourceLimit(ThreadResource, 1);  // 8x8 pixels gain nothing from more threads
    if (argc != 3 || strcmp(argv[1], "--input_json") != 0) {
        fprintf(stderr, "usage: ai_engine --input_json REQUEST\n");
        return AI_ENGINE_EXIT_BAD_REQUEST;
    }
    // The path arrives rooted, as every path handed to a child does; the rest of the engine
    // works with logical paths.
    std::string request_path = Lm_Unroot(argv[2]);
    fprintf(stderr, "ai_engine: request %s\n", request_path.c_str());
    RAIIful_Json request(Json_From_File(request_path.c_str()));
    const char* cmd_text = nullptr;
    if (!Json_Is_Dict(request) || Json_Dict_Find_Str(request, "CMD", &cmd_text) != 0) {
        fprintf(stderr, "ai_engine: %s is no request\n", request_path.c_str());
        return AI_ENGINE_EXIT_BAD_REQUEST;
    }
    std::string cmd = cmd_text;
    // Six commands are known. Any other ends the run with AI_ENGINE_EXIT_BAD_REQUEST.
    bool faces = cmd == "do_face_recognition", scenes = cmd == "do_scene_recognition";
    bool clustering = cmd == "do_face_clustering", searching = cmd == "do_nli_searching";
    bool forget_faces = cmd == "remove_face_data", forget_search = cmd == "remove_nli_data";
    if (!faces && !scenes && !clustering && !searching && !forget_faces && !forget_search) {
        fprintf(stderr, "ai_engine: unknown CMD %s\n", cmd.c_str());
        return AI_ENGINE_EXIT_BAD_REQUEST;
    }
    RAIIful_Json fixture(Json_From_File(AI_ENGINE_FIXTURE_FILE));
    // The fixture is read on every run, and which knobs apply depends on the command.
    Knobs knobs = read_knobs(fixture, cmd);
    if (knobs.ignore_sigterm > 0) {
        g_terms_left = knobs.ignore_sigterm;
        // Without SA_RESTART, an ignored SIGTERM interrupts a sleep, which sleep_ms then resumes.
        struct sigaction action = {};
        action.sa_handler = on_sigterm;
        sigaction(SIGTERM, &action, nullptr);
    }
    // The data folder is made before the request log is appended to it.
    Host_Make_Folders(AI_ENGINE_DATA_DIR, 0755);
    std::vector<Asked> images = request_images(request);
    append_request_log(cmd, images);

    // A run that a knob makes fail changes nothing in the store.
    bool keep = knobs.exit_status < 0 && !knobs.no_answer && !knobs.bad_answer;
    RAIIful_Json answer(Json_Dict_Init());
    int rc = 0;
    if (faces || scenes) {
        std::vector<Finding> findings = recognise(cmd, images, fixture, knobs);
        if (keep)
            rc = store_findings(findings, faces);
        Json_Dict_Add_List(answer, "img_list", faces ? face_answer(findings) : scene_answer(findings));
    } else if (clustering) {
        json_object* list = Json_List_Init();
        Json_Dict_Add_List(answer, "img_list", list);
        rc = cluster(cmd, request, knobs, keep, list);
    } else if (searching) {
        rc = search(request, knobs, answer);
    } else {
        // Forgetting sleeps once per image, like recognition.
        for (size_t i = 0; i < images.size() && knobs.delay_ms > 0; ++i)
            sleep_ms(knobs.delay_ms);
        rc = forget(images, forget_faces, keep);
    }
    // A store or request failure ends with its code and writes no answer file.
    if (rc != 0) {
        fprintf(stderr, "ai_engine: %s ends with %d, no answer\n", cmd.c_str(), rc);
        return rc;
    }
    // The exit knob acts after the work is done. The store is unchanged because keep was false.
    if (knobs.exit_status >= 0) {
        fprintf(stderr, "ai_engine: exit %d before answering\n", knobs.exit_status);
        return knobs.exit_status;
    }
    // Forget commands never write an answer, knobs or not.
    if (knobs.no_answer || forget_faces || forget_search)
        return 0;
    std::string out = answer_path(request_path);
    if (knobs.bad_answer) {
        static const char garbage[] = "this is no JSON {\n";
        // A file that is not JSON is written in place of the answer.
        Write_File_Atomically(out.c_str(), garbage, sizeof garbage - 1);
        return 0;
    }
    // A failure to write the answer ends with AI_ENGINE_EXIT_STORE, even though the store may
    // already be saved.
    if (Json_To_File(out.c_str(), answer) != 0) {
        fprintf(stderr, "ai_engine: cannot write %s\n", out.c_str());
        return AI_ENGINE_EXIT_STORE;
    }
    return 0;
}
