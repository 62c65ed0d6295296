// The shares of the media-source tests (one of each kind the acts refuse, and plain ones), and the
// readers of what a source change leaves behind: the settings' "path" list and the host's actions.
#pragma once

#include "catalogue/core/lmsetting.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "tests/support/served_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// "Family" and "Trips" (plain), "Secret" (encrypted), "Attic" (external device), "Remote" (CIFS),
// and "Private", on which alice's privilege is 3 (none).
inline void Add_Source_Test_Shares(ServedRoot& served)
{
    served.Hostctl({"share", "add", "Family"});
    served.Hostctl({"share", "add", "Trips"});
    served.Hostctl({"share", "add", "Secret", "--encrypted"});
    served.Hostctl({"share", "add", "Attic", "--external"});
    served.Hostctl({"share", "add", "Remote", "--cifs"});
    served.Hostctl({"share", "add", "Private"});
    served.Hostctl({"share", "privilege", "Private", "alice", "3"});
}

// The user's "path" list as the settings file holds it.
inline std::string Conf_Source_Path(const std::string& user)
{
    RAIIful_Char_Pointer value;
    EXPECT_EQ(Get_User_Setting_From_Conf(user.c_str(), "path", value.Out()), 0);
    return value.Get() ? value.Get() : "";
}

// The host's actions logged after the first mark lines.
inline std::vector<std::string> Host_Actions_Since(size_t mark)
{
    std::vector<std::string> lines = Host_Action_Log_Lines();
    return std::vector<std::string>(lines.begin() + (long)std::min(mark, lines.size()), lines.end());
}

// The flags listMediaSource adds to a source item: accessible, writable, is_upload_share and
// is_cifs, each "1", "0", or "-" when missing.
inline std::string Source_Flags(json_object* item)
{
    std::string out;
    for (const char* key : {"accessible", "writable", "is_upload_share", "is_cifs"}) {
        bool value = false;
        out += Json_Dict_Find_Bool(item, key, &value) == 0 ? (value ? "1" : "0") : "-";
    }
    return out;
}
