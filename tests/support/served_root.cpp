// The served root of the CGI programs' tests (see served_root.h), and the readers of their answers.
#include "tests/support/served_root.h"

#include "host/fixture/record_commands.h"
#include "host/json_layer.h"
#include "tests/support/cache_turn.h"
#include "tests/support/dated_photo.h"
#include "tests/support/first_use_template.h"
#include "tests/support/kept_probe_reports.h"
#include "tests/support/media_maker.h"
#include "tests/support/root_template.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

// The host tree of a new served root is the same for every test: hostctl makes it once for the
// programs as built, and each later root gets a copy (root_template.h).
ServedRoot::ServedRoot()
{
    const std::string key = Root_Template_Key("prepare; alice 2001 admin; bob 2002; Photos on volume 1");
    if (Root_Template_Restore(key, root.dir()))
        return;
    // Made by one root at a time (cache_turn.h); a root that waited copies the tree the other kept.
    Cache_Turn turn(Root_Template_Dir() + "/" + key + ".lock");
    if (Root_Template_Restore(key, root.dir()))
        return;
    Hostctl({"prepare"});
    Hostctl({"user", "add", "alice", "--uid", "2001", "--gid", "100", "--admin"});
    Hostctl({"user", "add", "bob", "--uid", "2002", "--gid", "100"});
    Photos_Share({"--volume", "1"});
    if (!::testing::Test::HasFailure())
        Root_Template_Keep(key, root.dir());
}

void ServedRoot::Photos_Share(const std::vector<std::string>& options)
{
    std::vector<std::string> args = {"share", "add", "Photos"};
    args.insert(args.end(), options.begin(), options.end());
    Hostctl(args);
    Hostctl({"share", "privilege", "Photos", "alice", "2"});
    Hostctl({"share", "privilege", "Photos", "bob", "1"});
}

// hostctl from that folder with arguments; its standard output. Fails the test on a non-zero exit.
static std::string run_hostctl(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& extra_env = {})
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out, err;
    int rc = Run_Program(argv, &out, &err, extra_env);
    EXPECT_EQ(rc, 0) << "hostctl " << args[0] << ": " << err;
    return out;
}

std::string ServedRoot::Hostctl(const std::vector<std::string>& args)
{
    // The host stand-in's own records and switches are made in this process by hostctl's own code
    // (the case is about what reads them, never about hostctl: its tests run it); every other
    // command runs the product's code (content events, the work queues through libvisara) or links
    // the root to hostctl's folder, so it runs as a program.
    if (!Host_Is_Record_Command(args))
        return run_hostctl(Program("hostctl"), args);
    std::string out, err;
    int rc = Host_Record_Command(args, out, err);
    EXPECT_EQ(rc, 0) << "hostctl " << args[0] << ": " << err;
    return out;
}

// The folders above a file, made as "mkdir -p" makes them (mode 0777 less the umask).
static void make_parent(const std::string& real)
{
    const std::string dir = real.substr(0, real.rfind('/'));
    for (size_t at = dir.find('/', 1); ; at = dir.find('/', at + 1)) {
        std::string step = dir.substr(0, at);
        if (mkdir(step.c_str(), 0777) != 0 && errno != EEXIST)
            ADD_FAILURE() << "mkdir " << step << ": " << strerror(errno);
        if (at == std::string::npos)
            break;
    }
}

void ServedRoot::Photo(const std::string& logical, const std::string& captured, const std::string& colour)
{
    std::string real = root.path(logical);
    make_parent(real);
    Make_Dated_Photo(real, captured, colour);
}

void ServedRoot::Video(const std::string& logical, const std::string& created)
{
    std::string real = root.path(logical);
    make_parent(real);
    Media_Tool({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=160x120:rate=10:duration=1", "-pix_fmt", "yuv420p", "-metadata",
                "creation_time=" + created, real});
}

void ServedRoot::Serve(Set_Up_By programs)
{
    auto program = [programs](const std::string& name) {
        return programs == Set_Up_By::Own_Programs ? Program(name) : Fixture_Program(name);
    };
    // The first use and the gate are replayed where an earlier root stood exactly as this one does
    // (first_use_template.h); a case about those steps runs them.
    auto first_use_steps = [&] {
        Media_Tool({program("lumaro_setup"), "alice", "bob"});
        run_hostctl(program("hostctl"), {"event", "35", "/"});
    };
    if (programs == Set_Up_By::Own_Programs) {
        first_use_steps();
    } else {
        First_Use_Template first_use(root.dir());
        if (!first_use.Replay()) {
            // Recorded by one root at a time (cache_turn.h): a root that waited replays that record.
            std::unique_ptr<Cache_Turn> turn;
            if (!first_use.Key().empty())
                turn.reset(new Cache_Turn(Root_Template_Dir() + "/first-use-" + first_use.Key() + ".lock"));
            if (!turn || !first_use.Replay()) {
                first_use_steps();
                first_use.Keep();
            }
        }
    }
    std::string status = Read_File(root.path("/usr/local/Pkghub/lumaro/etc/db_upgrade.json"));
    ASSERT_NE(status.find("\"complete\""), std::string::npos) << "upgrade gate not opened: " << status;
    if (programs == Set_Up_By::Own_Programs) {
        run_hostctl(program("hostctl"), {"event", "34", "/"});
        return;
    }
    // The set-up's synchronisation probes the root's videos, the same bytes at the same paths in root
    // after root: ffmpeg's report of each is kept and read again (kept_probe_reports.h), unless the
    // case keeps them elsewhere itself.
    std::vector<std::string> keep;
    if (!getenv("LUMARO_FFMPEG_MINI_KEEP")) {
        const std::string folder = Kept_Probe_Folder();
        if (Make_Folders(folder) == 0)
            keep.push_back("LUMARO_FFMPEG_MINI_KEEP=" + folder);
    }
    run_hostctl(program("hostctl"), {"event", "34", "/"}, keep);
}

std::string ServedRoot::Login(const std::string& user)
{
    std::string token = Hostctl({"login", user});
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    return token;
}

std::string Url(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':') {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string Url_List(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (const std::string& item : items)
        out += (out.size() > 1 ? "," : "") + ("\"" + item + "\"");
    return Url(out + "]");
}

std::string Error_Answer(int code, const std::string& msg)
{
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + ", \"error_msg\": \"" + msg + "\" }\n";
}

int Error_Code(json_object* answer)
{
    int code = 0;
    Json_Dict_Find_Int(answer, "error_code", &code);
    return code;
}

std::string Error_Msg(json_object* answer)
{
    const char* msg = "";
    Json_Dict_Find_Str(answer, "error_msg", &msg);
    return msg;
}

std::vector<std::string> Item_Names(json_object* answer, const char* key)
{
    json_object* items = nullptr;
    Json_Dict_Find_Obj(answer, key, &items);
    std::vector<std::string> names;
    for (int i = 0; i < Json_List_Size(items); ++i) {
        const char* name = "";
        Json_Dict_Find_Str(Json_List_Child(items, i), "name", &name);
        names.push_back(name);
    }
    return names;
}

std::string Item_ID(json_object* answer, const char* key, const std::string& name)
{
    json_object* items = nullptr;
    Json_Dict_Find_Obj(answer, key, &items);
    for (int i = 0; i < Json_List_Size(items); ++i) {
        json_object* item = Json_List_Child(items, i);
        const char* item_name = "";
        const char* id = "";
        Json_Dict_Find_Str(item, "name", &item_name);
        if (name == item_name && Json_Dict_Find_Str(item, "id", &id) == 0)
            return id;
    }
    return "";
}
