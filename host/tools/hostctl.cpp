// hostctl: prepares and edits the host stand-in under LUMARO_ROOT (accounts, shares, privileges,
// network, host settings, login sessions), one table row per subcommand; it never runs unrooted.
#include "host/fixture/event_tool.h"
#include "host/fixture/fixture.h"
#include "host/processes.h"
#include "host/fixture/queue_tool.h"
#include "host/fixture/record_commands.h"
#include "base/root_path.h"
#include "base/run_argv.h"
#include "base/heap_page.h"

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
    fputs(Host_Command_Failure(rc, what).c_str(), stderr);
    return 1;
}

static int usage_error(const char* text)
{
    fprintf(stderr, "hostctl: %s\n", text);
    return 2;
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
    // A null command is one of the records' commands (Host_Record_Command).
    {{"prepare"}, "", cmd_prepare},
    {{"user", "add"}, "NAME [--uid N] [--gid N] [--admin] [--disabled] [--no-home]", nullptr},
    {{"user", "remove"}, "NAME", nullptr},
    {{"share", "add"}, "NAME [--volume N] [--cifs] [--encrypted] [--external] [--no-recycle] [--readonly] "
                      "[--recycle-result -N] [--recycle-delay-ms MS] [--recycle-hold PATH]",
     nullptr},
    {{"share", "remove"}, "NAME", nullptr},
    {{"share", "privilege"}, "SHARE USER 1|2|3", nullptr},
    {{"login"}, "USER", nullptr},
    {{"session", "age"}, "TOKEN SECONDS", nullptr},
    {{"network", "set"}, "KEY VALUE", nullptr},
    {{"nas", "set"}, "KEY VALUE [KEY VALUE...]", nullptr},
    {{"show"}, "", cmd_show},
    // A thumbnail load's answer held for one file (a thumbnail being made, a file refused).
    {{"thumbnail-force"}, "PATH load|video CODE | PATH clear", nullptr},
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
    {{"thumbnail", "hold"}, "on|off", nullptr},
    {{"thumbnail", "pace"}, "MS", nullptr},
    // The host's cached CIFS answers left out, so that its CIFS utility is asked.
    {{"share", "cifs-uncached"}, "on|off", nullptr},
    // The memory figures the host reports, pinned (KB), or the kernel's again.
    {{"memory", "set"}, "TOTAL AVAILABLE", nullptr},
    {{"memory", "clear"}, "", nullptr},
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
    // An event run by hand stands for the platform's event service, whose heap is warm: here the
    // event's heap, libvisara's and SQLite's included, costs one fault instead of one per 4 kB.
    if (argc > 1 && strcmp(argv[1], "event") == 0)
        Lm_Heap_On_Huge_Page();
    Args all(argv + 1, argv + argc);
    if (Host_Is_Record_Command(all)) {
        std::string out, err;
        int rc = Host_Record_Command(all, out, err);
        fputs(out.c_str(), stdout);
        fputs(err.c_str(), stderr);
        return rc;
    }
    for (const Command& c : kCommands) {
        if (Host_Command_Words_Match(all, c.words) && c.run)
            return c.run(Args(all.begin() + (long)c.words.size(), all.end()));
    }
    print_usage();
    return 2;
}
