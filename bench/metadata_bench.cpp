// Metadata reading speed: capture time, size and orientation of 1,000 JPEGs with our reader against
// "exiftool -json -fast" over the same folder in one batch run. Prints both times and their ratio.
#include "catalogue/indexing/image_metadata.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// The count of copies made and read, and the divisor for the per-file times and the expected
// counts checked at the end.
static const int kFiles = 1000;
// Written into the base JPEG, then found in its bytes and overwritten with a date of the same 19
// characters, so each copy keeps the base's layout.
static const char kBaseDate[] = "2018:06:30 12:00:00";

static double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True only when the program exits with status zero; otherwise its error text goes to stderr.
static bool run(const std::vector<std::string>& argv, std::string* out = nullptr)
{
    std::string err;
    int status = Run_Program(argv, out, &err);
    if (status != 0)
        fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), status, err.c_str());
    return status == 0;
}

// One JPEG made by ImageMagick and tagged by exiftool; the copies differ in their DateTimeOriginal bytes.
static bool make_jpegs(const std::string& folder, std::vector<std::string>& files)
{
    std::string base = folder + "/base.jpg";
    if (!run({"/usr/bin/convert", "-size", "640x480", "gradient:red-blue", Lm_Path(base)}) ||
        !run({"/usr/bin/exiftool", "-q", "-overwrite_original", std::string("-DateTimeOriginal=") + kBaseDate,
              "-DateTime=2018:07:01 08:00:00", "-Orientation#=6", "-Make=Bench", Lm_Path(base)}))
        return false;
    std::string bytes = Read_File(Lm_Path(base));
    // If exiftool stored the date in some other form, the bytes cannot be patched and no copies
    // are made.
    size_t at = bytes.find(kBaseDate);
    if (at == std::string::npos)
        return false;
    for (int i = 0; i < kFiles; ++i) {
        char date[32];
        // Every field is two digits, so the length stays 19: i = 37 gives "2017:02:10 13:37:19".
        snprintf(date, sizeof date, "20%02d:%02d:%02d %02d:%02d:%02d", 10 + i % 15, 1 + i % 12, 1 + i % 28,
                 i % 24, i % 60, (i * 7) % 60);
        std::string copy = bytes;
        copy.replace(at, sizeof kBaseDate - 1, date);
        char name[64];
        snprintf(name, sizeof name, "/img%04d.jpg", i);
        // Copies go under set/, while base.jpg stays one level up, so the exiftool batch run over
        // set/ reads only the copies.
        files.push_back(folder + "/set" + name);
        Write_File(Lm_Path(files.back()), copy);
    }
    return true;
}

int main()
{
    TestRoot root;
    std::string folder = "/volume1/bench";
    run({"/bin/mkdir", "-p", Lm_Path(folder + "/set")});
    std::vector<std::string> files;
    if (!make_jpegs(folder, files)) {
        fprintf(stderr, "cannot make the test images\n");
        return 1;
    }
    Image_Metadata_Process_Setup();

    // Each timer starts at 1e9 so the first of the three rounds replaces it; the counts are reset
    // each round and reflect the last one.
    double ours = 1e9;
    int dated = 0, sized = 0;
    for (int round = 0; round < 3; ++round) {
        dated = sized = 0;
        auto start = std::chrono::steady_clock::now();
        for (const std::string& file : files) {
            LM_Image_Metadata info;
            // A file counts as sized only when the read returns 0 and orientation 6 and 640x480
            // all match; a date counts even if the read failed.
            if (LM_Read_Image_Metadata(file.c_str(), LM_READ_MODE_IMAGE, info) == 0 && info.nOrientation == 6 &&
                info.nWidth == 640 && info.nHeight == 480)
                ++sized;
            dated += info.strTime.empty() ? 0 : 1;
        }
        ours = std::min(ours, seconds_since(start));
    }

    double tool = 1e9;
    size_t toolDated = 0;
    for (int round = 0; round < 3; ++round) {
        std::string json;
        auto start = std::chrono::steady_clock::now();
        if (!run({"/usr/bin/exiftool", "-json", "-fast", "-n", "-DateTimeOriginal", "-ImageWidth", "-ImageHeight",
                  "-Orientation", Lm_Path(folder + "/set")},
                 &json))
            return 1;
        tool = std::min(tool, seconds_since(start));
        toolDated = 0;
        // Counts each occurrence of the key in the JSON text; searching from at + 1 moves past the
        // last match.
        for (size_t at = json.find("\"DateTimeOriginal\""); at != std::string::npos;
             at = json.find("\"DateTimeOriginal\"", at + 1))
            ++toolDated;
    }

    printf("files                 %d (640x480 JPEG, EXIF date and orientation)\n", kFiles);
    printf("our reader            %.3f s  (%.1f us/file; %d dated, %d sized+oriented)\n", ours,
           ours * 1e6 / kFiles, dated, sized);
    printf("exiftool -json -fast  %.3f s  (%.1f us/file; %zu dated)\n", tool, tool * 1e6 / kFiles, toolDated);
    printf("ratio exiftool/ours   %.1fx\n", tool / ours);
    // Exits 0 only when both readers found all kFiles dates and ours every size and orientation.
    return dated == kFiles && sized == kFiles && toolDated == (size_t)kFiles ? 0 : 1;
}
