// Share states of album items from the share-link store, one read per owner, so that a listing of
// many albums does not read the store once per album.
#include "catalogue/ops/album_share_states.h"

#include "base/result_codes.h"
#include "catalogue/core/share_link_checks.h"
#include "catalogue/core/share_links.h"
#include "host/json_layer.h"

#include <string.h>

#include <map>
#include <string>

// The key's string value, or null whenever Json_Dict_Find_Str does not return 0, so callers test
// for null rather than for an error code.
static const char* text_of(json_object* dict, const char* key)
{
    const char* value = nullptr;
    return Json_Dict_Find_Str(dict, key, &value) == 0 ? value : nullptr;
}

// False when the key is absent; otherwise json-c's truth of the value, so a non-boolean value also
// counts as a flag.
static bool flag_of(json_object* dict, const char* key)
{
    json_object* value = nullptr;
    return json_object_object_get_ex(dict, key, &value) && json_object_get_boolean(value);
}

// The owner's records by album ID (the list keeps them alive).
static int read_records(const std::string& owner, RAIIful_Json& list, std::map<std::string, json_object*>& records)
{
    // Each owner gets a fresh list. The record pointers put into the map live inside it, so the
    // caller must keep this list alive as long as the map.
    list.Reset(Json_List_Init());
    if (!list)
        return LM_E_NO_MEMORY;
    int rc = Get_Shares_By_User(owner.c_str(), list);
    if (rc != 0)
        return rc;
    // Records without an "albumID" are skipped; when two records share an album ID, the later one
    // wins.
    for (int i = 0; i < Json_List_Size(list); ++i) {
        json_object* record = Json_List_Child(list, i);
        const char* album = text_of(record, "albumID");
        if (album)
            records[album] = record;
    }
    return 0;
}

static void complete(json_object* item, json_object* record)
{
    const char* link = text_of(item, "share_link");
    const char* user = text_of(item, "share_user");
    if (!link || !user)
        return;
    // With no record the date passed is null, so whether such a link counts as expired is up to
    // Lm_Share_Date_Expired.
    if (strcmp(link, "enable") == 0) {
        const char* date = record ? text_of(record, "expire_date") : nullptr;
        if (Lm_Share_Date_Expired(date))
            Json_Dict_Add_Bool(item, "is_share_link", false);
        return;
    }
    // Only "none" is completed further, and only with a record; any other value, such as
    // "disable", is left as it is.
    if (strcmp(link, "none") != 0 || !record)
        return;
    // Both rewrites can apply to one item, e.g. a record of type "password" that also shares with
    // users turns both "none" states into "disable".
    if (strcmp(user, "none") == 0 && flag_of(record, "share_with_user"))
        Json_Dict_Add_Str(item, "share_user", "disable");
    const char* type = text_of(record, "type");
    if (type && (strcmp(type, "public") == 0 || strcmp(type, "password") == 0))
        Json_Dict_Add_Str(item, "share_link", "disable");
}

int Lm_Complete_Album_Share_States(json_object* ptjlItems)
{
    if (!Json_Is_List(ptjlItems))
        return LM_E_INVALID;
    // The lists own the store's records, and by_owner only points into them; both maps live until
    // return, so every pointer stays valid for the whole loop.
    std::map<std::string, RAIIful_Json> lists;
    std::map<std::string, std::map<std::string, json_object*>> by_owner;
    for (int i = 0; i < Json_List_Size(ptjlItems); ++i) {
        json_object* item = Json_List_Child(ptjlItems, i);
        const char* album = text_of(item, "albumID");
        const char* owner = text_of(item, "user");
        if (!album || !owner)
            continue;
        // Only the first item of each owner reads the store. For items A and B of owner u and C of
        // owner v, the store is read twice. A failed read returns at once, leaving earlier items
        // already completed.
        if (!by_owner.count(owner)) {
            int rc = read_records(owner, lists[owner], by_owner[owner]);
            if (rc != 0)
                return rc;
        }
        // Items whose album has no record still reach complete, with a null record.
        const auto& records = by_owner[owner];
        auto found = records.find(album);
        complete(item, found == records.end() ? nullptr : found->second);
    }
    return 0;
}
