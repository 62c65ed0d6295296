// hostctl: prepares and edits the host stand-in under LUMARO_ROOT (accounts, shares, privileges,
// network, host settings, login sessions), one table row per subcommand; it never runs unrooted.
#include "host/accounts.h"
#include "host/fixture/event_tool.h"
#include "host/fixture/fixture.h"
#include "host/fixture/memory_record.h"
#include "host/host_session.h"
#include "host/host_util.h"
#include "host/processes.h"
#include "host/fixture/queue_tool.h"
#include "host/fixture/thumbnail_force.h"
#include "host/fixture/thumbnail_switches.h"
#include "host/fixture/share_switches.h"
#include "base/root_path.h"
#include "base/run_argv.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct Command {
    std::vector<std::string> words;  // the subcommand's words ("share", "add")
    const char* usage;               // the arguments after the words
    int (*run)(const Args& args);    // gets the arguments after the words
};

}  // namespace

static int fail(int rc, const char* what)
{
    const char* text = nullptr;
    switch (rc) {
    case HOST_E_NO_USER: text = "no such account"; break;
    case HOST_E_NO_SHARE: text = "no such share"; break;
    case HOST_E_LOOKUP: text = "host records unreadable (run hostctl prepare)"; break;
    default: text = strerror(rc < 0 ? -rc : rc); break;
    }
    fprintf(stderr, "hostctl: %s: %s (%d)\n", what, text, rc);
    return 1;
}

static int usage_error(const char* text)
{
    fprintf(stderr, "hostctl: %s\n", text);
    return 2;
}

// A whole decimal number within [lo, hi].
static bool parse_number(const std::string& text, long lo, long hi, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

static std::string own_folder()
{
    std::string dir = Lm_Own_Folder();
    return dir.empty() ? "." : dir;
}

static int cmd_prepare(const Args& args)
{
    if (!args.empty())
        return usage_error("prepare takes no arguments");
    int rc = Host_Prepare(own_folder());
    return rc < 0 ? fail(rc, "prepare") : 0;
}

static int cmd_user_add(const Args& args)
{
    if (args.empty())
        return usage_error("user add needs a name");
    HostUser user;
    user.strName = args[0];
    long id = 0;
    // Ids not given come after the highest id in use, from 1000 on.
    long next = 1000;
    std::vector<HostUser> users;
    if (Host_Read_Users(users) == 0)
        for (const HostUser& u : users)
            if ((long)u.uid >= next)
                next = (long)u.uid + 1;
    user.uid = (uid_t)next;
    user.gid = 100;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--uid" || a == "--gid") && i + 1 < args.size()) {
            if (!parse_number(args[++i], 1, INT_MAX, id))
                return usage_error("ids are numbers from 1");
            (a == "--uid" ? user.uid : user.gid) = (unsigned int)id;
        } else if (a == "--admin") {
            user.blAdmin = true;
        } else if (a == "--disabled") {
            user.blDisabled = true;
        } else if (a == "--no-home") {
            user.blHome = false;
        } else {
            return usage_error(("unknown option " + a).c_str());
        }
    }
    int rc = Host_Add_User(user);
    return rc < 0 ? fail(rc, "user add") : 0;
}

static int cmd_user_remove(const Args& args)
{
    if (args.size() != 1)
        return usage_error("user remove needs a name");
    int rc = Host_Remove_User(args[0].c_str());
    return rc < 0 ? fail(rc, "user remove") : 0;
}

static int cmd_share_add(const Args& args)
{
    if (args.empty())
        return usage_error("share add needs a name");
    HostShare share;
    share.strName = args[0];
    long volume = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--volume" && i + 1 < args.size()) {
            if (!parse_number(args[++i], 1, 9999, volume))
                return usage_error("the volume is a number from 1 to 9999");
            share.nVolume = (int)volume;
        } else if (a == "--cifs") {
            share.blCifs = true;
        } else if (a == "--encrypted") {
            share.blEncrypted = true;
        } else if (a == "--external") {
            share.blExternal = true;
        } else if (a == "--no-recycle") {
            share.blRecycleBin = false;
        } else if (a == "--readonly") {
            share.blReadonly = true;
        } else if (a == "--recycle-result" && i + 1 < args.size()) {
            long result = 0;
            if (!parse_number(args[++i], -4095, -1, result))
                return usage_error("the recycle result is a number from -4095 to -1");
            share.nRecycleResult = (int)result;
        } else if (a == "--recycle-delay-ms" && i + 1 < args.size()) {
            long delay = 0;
            if (!parse_number(args[++i], 0, 60000, delay))
                return usage_error("the recycle delay is a number of milliseconds up to 60000");
            share.nRecycleDelayMs = (int)delay;
        } else if (a == "--recycle-hold" && i + 1 < args.size()) {
            share.strRecycleHold = args[++i];
        } else {
            return usage_error(("unknown option " + a).c_str());
        }
    }
    int rc = Host_Add_Share(share);
    return rc < 0 ? fail(rc, "share add") : 0;
}

static int cmd_share_remove(const Args& args)
{
    if (args.size() != 1)
        return usage_error("share remove needs a name");
    int rc = Host_Remove_Share(args[0].c_str());
    return rc < 0 ? fail(rc, "share remove") : 0;
}

static int cmd_share_privilege(const Args& args)
{
    long privilege = 0;
    if (args.size() != 3 || !parse_number(args[2], 1, 3, privilege))
        return usage_error("share privilege SHARE USER 1|2|3");
    int rc = Host_Set_Privilege(args[0].c_str(), args[1].c_str(), (int)privilege);
    return rc < 0 ? fail(rc, "share privilege") : 0;
}

static int cmd_login(const Args& args)
{
    if (args.size() != 1)
        return usage_error("login needs a user name");
    std::string token;
    int rc = Host_Login(args[0].c_str(), token);
    if (rc < 0)
        return fail(rc, "login");
    printf("%s\n", token.c_str());
    return 0;
}

static int cmd_session_age(const Args& args)
{
    long seconds = 0;
    if (args.size() != 2 || !parse_number(args[1], 0, INT_MAX, seconds))
        return usage_error("session age TOKEN SECONDS");
    int rc = Host_Session_Set_Last_Use(args[0].c_str(), Get_Rough_Tick() - (uint32_t)seconds);
    return rc < 0 ? fail(rc, "session age") : 0;
}

static int cmd_network_set(const Args& args)
{
    if (args.size() != 2)
        return usage_error("network set KEY VALUE");
    int rc = Host_Set_Network(args[0].c_str(), args[1].c_str());
    return rc < 0 ? fail(rc, "network set") : 0;
}

// Several pairs in one call are set in order (a server's start sets both of its ports at once).
static int cmd_nas_set(const Args& args)
{
    if (args.empty() || args.size() % 2 != 0)
        return usage_error("nas set KEY VALUE [KEY VALUE...]");
    for (size_t i = 0; i < args.size(); i += 2) {
        int rc = Host_Set_Nas_Conf(args[i].c_str(), args[i + 1].c_str());
        if (rc < 0)
            return fail(rc, "nas set");
    }
    return 0;
}

static int cmd_show(const Args& args)
{
    if (!args.empty())
        return usage_error("show takes no arguments");
    std::string text;
    int rc = Host_Show(text);
    if (rc < 0)
        return fail(rc, "show");
    fputs(text.c_str(), stdout);
    return 0;
}

static int cmd_thumbnail_force(const Args& args)
{
    long code = 0;
    int rc = 0;
    if (args.size() == 2 && args[1] == "clear")
        rc = Host_Thumbnail_Force_Clear(args[0].c_str());
    else if (args.size() == 3 && (args[1] == "load" || args[1] == "video") &&
             parse_number(args[2], INT_MIN, INT_MAX, code))
        rc = Host_Thumbnail_Force(args[0].c_str(), args[1].c_str(), (int)code);
    else
        return usage_error("thumbnail-force PATH load|video CODE, or PATH clear");
    return rc < 0 ? fail(rc, "thumbnail-force") : 0;
}

static int cmd_thumbnail_hold(const Args& args)
{
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
        return usage_error("thumbnail hold on|off");
    int rc = Host_Set_Thumbnail_Hold(args[0] == "on");
    return rc < 0 ? fail(rc, "thumbnail hold") : 0;
}

static int cmd_thumbnail_pace(const Args& args)
{
    long ms = 0;
    if (args.size() != 1 || !parse_number(args[0], 0, 600000, ms))
        return usage_error("thumbnail pace MS (0 to 600000; 0 clears it)");
    int rc = Host_Set_Thumbnail_Pace(ms);
    return rc < 0 ? fail(rc, "thumbnail pace") : 0;
}

static int cmd_share_cifs_uncached(const Args& args)
{
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
        return usage_error("share cifs-uncached on|off");
    int rc = Host_Set_Cifs_Uncached(args[0] == "on");
    return rc < 0 ? fail(rc, "share cifs-uncached") : 0;
}

static int cmd_memory_set(const Args& args)
{
    long total = 0, available = 0;
    if (args.size() != 2 || !parse_number(args[0], 0, LONG_MAX, total) || !parse_number(args[1], 0, total, available))
        return usage_error("memory set TOTAL AVAILABLE (KB; AVAILABLE not above TOTAL)");
    int rc = Host_Set_Memory((unsigned long long)total, (unsigned long long)available);
    return rc < 0 ? fail(rc, "memory set") : 0;
}

static int cmd_memory_clear(const Args& args)
{
    if (!args.empty())
        return usage_error("memory clear takes no arguments");
    int rc = Host_Clear_Memory();
    return rc < 0 ? fail(rc, "memory clear") : 0;
}

// Stops every process of each name under the root (SIGTERM), as the host stops a package's
// daemons: one line per name, in order; a name that fails leaves the others stopped, and the
// command fails.
static int cmd_stop(const Args& args)
{
    if (args.empty())
        return usage_error("stop NAME [NAME...]");
    for (const std::string& name : args) {
        if (name.empty())
            return usage_error("stop NAME [NAME...]");
    }
    int result = 0;
    for (const std::string& name : args) {
        int rc = Kill_Process(name.c_str(), nullptr, nullptr);
        if (rc < 0) {
            int failed = fail(rc, "stop");
            result = result ? result : failed;
        } else {
            printf("stopped %d\n", rc);
        }
    }
    return result;
}

static const Command kCommands[] = {
    {{"prepare"}, "", cmd_prepare},
    {{"user", "add"}, "NAME [--uid N] [--gid N] [--admin] [--disabled] [--no-home]", cmd_user_add},
    {{"user", "remove"}, "NAME", cmd_user_remove},
    {{"share", "add"}, "NAME [--volume N] [--cifs] [--encrypted] [--external] [--no-recycle] [--readonly] "
                      "[--recycle-result -N] [--recycle-delay-ms MS] [--recycle-hold PATH]",
     cmd_share_add},
    {{"share", "remove"}, "NAME", cmd_share_remove},
    {{"share", "privilege"}, "SHARE USER 1|2|3", cmd_share_privilege},
    {{"login"}, "USER", cmd_login},
    {{"session", "age"}, "TOKEN SECONDS", cmd_session_age},
    {{"network", "set"}, "KEY VALUE", cmd_network_set},
    {{"nas", "set"}, "KEY VALUE [KEY VALUE...]", cmd_nas_set},
    {{"show"}, "", cmd_show},
    // A thumbnail load's answer held for one file (a thumbnail being made, a file refused).
    {{"thumbnail-force"}, "PATH load|video CODE | PATH clear", cmd_thumbnail_force},
    // The content-event service: one event sent by hand, or the media sources watched.
    {{"event"}, "KIND PATH [--inode N] [MOVE-TO-PATH] [--to-inode N]", Hostctl_Event},
    {{"watch"}, "[FOLDER...]", Hostctl_Watch},
    // The work queues, called through libvisara as the geocoding and checksum daemons call them.
    {{"geocode", "next"}, "", [](const Args& a) { return Queue_Tool_Call(Queue_Geocode_Next, a); }},
    {{"geocode", "store"}, "ID CODE COUNTRY STATE [CITY]",
     [](const Args& a) { return Queue_Tool_Call(Queue_Geocode_Store, a); }},
    {{"geocode", "language"}, "ALBUM LANGUAGE CODE COUNTRY STATE [CITY]",
     [](const Args& a) { return Queue_Tool_Call(Queue_Geocode_Language, a); }},
    {{"geocode", "country"}, "CODE LANGUAGE", [](const Args& a) { return Queue_Tool_Call(Queue_Country_Name, a); }},
    {{"checksum", "next"}, "", [](const Args& a) { return Queue_Tool_Call(Queue_Checksum_Next, a); }},
    {{"checksum", "store"}, "ID MD5", [](const Args& a) { return Queue_Tool_Call(Queue_Checksum_Store, a); }},
    {{"checksum", "fill"}, "", [](const Args& a) { return Queue_Tool_Call(Queue_Checksum_Fill, a); }},
    {{"queue", "count"}, "", [](const Args& a) { return Queue_Tool_Call(Queue_Count, a); }},
    // The thumbnail service: its worker kept off the queues, and its tool slowed.
    {{"thumbnail", "hold"}, "on|off", cmd_thumbnail_hold},
    {{"thumbnail", "pace"}, "MS", cmd_thumbnail_pace},
    // The host's cached CIFS answers left out, so that its CIFS utility is asked.
    {{"share", "cifs-uncached"}, "on|off", cmd_share_cifs_uncached},
    // The memory figures the host reports, pinned (KB), or the kernel's again.
    {{"memory", "set"}, "TOTAL AVAILABLE", cmd_memory_set},
    {{"memory", "clear"}, "", cmd_memory_clear},
    {{"stop"}, "NAME [NAME...]", cmd_stop},
};

static void print_usage()
{
    fprintf(stderr, "usage (the tree is the one LUMARO_ROOT names):\n");
    for (const Command& c : kCommands) {
        std::string line = "  hostctl";
        for (const std::string& w : c.words)
            line += " " + w;
        if (*c.usage)
            line += std::string(" ") + c.usage;
        fprintf(stderr, "%s\n", line.c_str());
    }
}

int main(int argc, char** argv)
{
    // Unrooted, every record it writes would land in the machine's own /etc and /usr/local.
    if (Lm_Root().empty()) {
        fprintf(stderr,
                "hostctl: LUMARO_ROOT is not set (or is \"/\"). hostctl is a development tool that builds and\n"
                "edits a stand-in host tree inside the folder LUMARO_ROOT names, and refuses to touch the\n"
                "machine's own /etc and /usr/local. Set it first, for example:\n"
                "  export LUMARO_ROOT=$HOME/lumaro-root && hostctl prepare\n");
        return 2;
    }
    Args all(argv + 1, argv + argc);
    for (const Command& c : kCommands) {
        if (all.size() < c.words.size())
            continue;
        bool match = true;
        for (size_t i = 0; i < c.words.size() && match; ++i)
            match = all[i] == c.words[i];
        if (match)
            return c.run(Args(all.begin() + (long)c.words.size(), all.end()));
    }
    print_usage();
    return 2;
}
