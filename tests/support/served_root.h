// A root served to the CGI programs, prepared as the demo prepares one: accounts alice
// (administrator, read-write on "Photos") and bob (read-only), media, first use, gate, synchronisation.
#pragma once

#include "tests/support/test_root.h"

#include <json-c/json.h>

#include <string>
#include <vector>

class ServedRoot {
public:
    // The host tree with the accounts and the share "Photos" on volume 1, through hostctl.
    ServedRoot();

    // hostctl with arguments; its standard output. Fails the test on a non-zero exit. The host's
    // records (accounts, shares, sessions, switches) are made in the test's process by hostctl's
    // own code (Host_Record_Command); "prepare", which links the root to its own folder's programs,
    // and the commands that run the product's code (content events, the work queues) run the
    // tree's hostctl.
    std::string Hostctl(const std::vector<std::string>& args);

    // "Photos" (re)made with these options of "hostctl share add" (--readonly, --no-recycle,
    // --recycle-result N, --recycle-delay-ms MS ...) and the privileges alice 2, bob 1.
    void Photos_Share(const std::vector<std::string>& options);

    // A JPEG with a capture time "YYYY:MM:DD hh:mm:ss" at a logical path; folders made.
    void Photo(const std::string& logical, const std::string& captured, const std::string& colour = "teal");
    // A one-second MP4 with a creation time "YYYY-MM-DDThh:mm:ssZ"; folders made.
    void Video(const std::string& logical, const std::string& created);

    // Which programs Serve runs: the fixture's (Fixture_Program), or the tree's own for a case whose
    // subject is that set-up itself.
    enum class Set_Up_By { Fixture_Programs, Own_Programs };

    // The users' first use, the maintenance event (kind 35) that opens the upgrade gate, and a full
    // synchronisation (kind 34), both through the host's content-event entry. Run by the fixture's
    // programs, the synchronisation reads ffmpeg's kept reports of the root's videos (kept_probe_reports.h).
    void Serve(Set_Up_By programs = Set_Up_By::Fixture_Programs);

    // A login session token of the user, for the NAS_SID cookie.
    std::string Login(const std::string& user);

    TestRoot root;
};

// Percent-encoding of a parameter value.
std::string Url(const std::string& text);

// A JSON list of texts, percent-encoded for a query.
std::string Url_List(const std::vector<std::string>& items);

// An error answer with a message, as the CGI programs print it.
std::string Error_Answer(int code, const std::string& msg);

// "error_code" and "error_msg" of an answer; 0 and "" when absent.
int Error_Code(json_object* answer);
std::string Error_Msg(json_object* answer);

// The "name" of each item of the list under key, in order.
std::vector<std::string> Item_Names(json_object* answer, const char* key);
// The "id" of the item named name in the list under key; "" when there is none.
std::string Item_ID(json_object* answer, const char* key, const std::string& name);
