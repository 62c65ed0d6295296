// Album items' share states completed from the share-link store: switched-off sharings show
// "disable", links past their date or without a record are no live links.
#include "catalogue/ops/album_share_states.h"
#include "catalogue/core/share_links.h"
#include "catalogue/ops/json_items.h"
#include "host/json_layer.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// A link record of the owner; with_users then shares it with bob as well (a "login" request on the
// same record keeps its link type).
int add_record(const char* album, const char* owner, const char* type, const char* end, bool with_users)
{
    LM_Share_Setting s;
    s.pszAlbumID = strdup(album);
    s.pszUser = strdup(owner);
    s.pszType = strdup(type);
    s.pszEndDate = end ? strdup(end) : nullptr;
    s.pszPassword = strcmp(type, "password") == 0 ? strdup("a secret") : nullptr;
    s.nSharelinkType = 4;
    int rc = Add_Share_To_Conf(s);
    if (rc != 0 || !with_users)
        return rc;
    LM_Share_Setting login;
    login.pszAlbumID = strdup(album);
    login.pszUser = strdup(owner);
    login.pszType = strdup("login");
    login.ptjlSharetoUserList = Json_From_String("[\"bob\"]");
    return Add_Share_To_Conf(login);
}

std::string state(json_object* item)
{
    const char* user = "";
    const char* link = "";
    Json_Dict_Find_Str(item, "share_user", &user);
    Json_Dict_Find_Str(item, "share_link", &link);
    json_object* live = nullptr;
    json_object_object_get_ex(item, "is_share_link", &live);
    return std::string(user) + "/" + link + "/" + (json_object_get_boolean(live) ? "live" : "off");
}

TEST(AlbumShareStates, RecordsMarkSwitchedOffSharingsAndDeadLinks)
{
    TestRoot root;
    ASSERT_EQ(0, add_record("GE:1", "alice", "public", "2001-01-01", false));
    ASSERT_EQ(0, add_record("GE:2", "alice", "public", "2999-12-31", false));
    ASSERT_EQ(0, add_record("GE:3", "alice", "password", nullptr, true));
    ASSERT_EQ(0, add_record("GE:5", "carol", "public", "2001-01-01", false));
    struct Case {
        const char* album;
        const char* owner;
        const char* share;
        const char* expected;
    } cases[] = {
        {"GE:1", "alice", "2", "none/enable/off"},   // past its date
        {"GE:2", "alice", "2", "none/enable/live"},
        {"GE:3", "alice", "0", "disable/disable/off"},  // configured, switched off
        {"GE:3", "alice", "1", "enable/disable/off"},
        {"GE:4", "alice", "2", "none/enable/off"},   // a link without its record
        {"GE:4", "alice", "0", "none/none/off"},
        {"GE:5", "carol", "3", "enable/enable/off"}, // another owner's record, read as well
    };
    RAIIful_Json items(Json_List_Init());
    for (const Case& c : cases) {
        json_object* item = Json_Dict_Init();
        Json_Dict_Add_Str(item, "albumID", c.album);
        Json_Dict_Add_Str(item, "user", c.owner);
        Lm_Item_Add_Share_Keys(item, c.share);
        Json_List_Add_Dict(items, item);
    }
    ASSERT_EQ(0, Lm_Complete_Album_Share_States(items));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].expected, state(Json_List_Child(items, (int)i))) << cases[i].album << " " << cases[i].share;
}

}  // namespace
