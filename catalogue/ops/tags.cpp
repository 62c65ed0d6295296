// Tags of media: reads on a plain connection, edits in one write transaction once every argument and
// right is decided. A list of media reaches SQL as one bound JSON text, read with json_each.
#include "catalogue/ops/tags.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/host_util.h"
#include "host/json_layer.h"

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

// A right on one catalogued file: 1 held, 0 not (or the host cannot answer), the path lookup's
// code when the file's path is not found.
typedef int (*right_test)(Lm_Path_Finder& finder, const char* user, const Lm_Row_Key& key);

static int can_read(Lm_Path_Finder& finder, const char* user, const Lm_Row_Key& key)
{
    return Lm_User_Can_Read_File(finder, user, key.strStorage.c_str(), key.llInode);
}

static int can_write(Lm_Path_Finder& finder, const char* user, const Lm_Row_Key& key)
{
    return Lm_User_Can_Write_File(finder, user, key.strStorage.c_str(), key.llInode);
}

// Opens db and keeps the listed media (each once already) the user holds the right on, in order. A
// media without it fails with -13, or is left out when skip is set; none left is -13; the open's
// failure or a path lookup error is returned.
static int keep_permitted(RAIIful_Sqlite& db, const char* user, const std::vector<Lm_Row_Key>& keys, int skip,
                          right_test has_right, std::vector<Lm_Row_Key>& kept)
{
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    Lm_Path_Finder finder(db);
    for (const Lm_Row_Key& key : keys) {
        rc = has_right(finder, user, key);
        if (rc < 0)
            return rc;
        if (rc == 0 && !skip)
            return LM_E_ACCESS;
        if (rc == 1)
            kept.push_back(key);
    }
    return kept.empty() ? LM_E_ACCESS : 0;
}

int List_File_Tag(const char* pszImageID, json_object* ptjObj)
{
    if (!pszImageID || !ptjObj)
        return LM_E_INVALID;
    Lm_Row_Read row;
    int rc = row.Open(pszImageID);
    if (rc != 0)
        return rc;
    RAIIful_Json items(Json_List_Init());
    RAIIful_Json general(Json_Dict_Init());
    if (!items.Get() || !general.Get())
        return LM_E_NO_MEMORY;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(row.db, LM_SQL_TAGS_OF_MEDIA, "List_File_Tag")) != 0)
        return rc;
    rc = stmt.Text(1, row.key.strStorage).Int(2, row.key.llInode).Rows(Callback_Media_Tag_ID_List, items.Get());
    if (rc != 0)
        return rc;
    Json_Dict_Add_Int(general, "total", Json_List_Size(items));
    Json_Dict_Add_List(general, "items", items.Release());
    return Json_Dict_Add_Dict(ptjObj, "general", general.Release());
}

// One tag list of the kept media under key; count is bound where the statement asks for it.
static int tag_list(sqlite3* db, const char* sql, const std::string& media, size_t count, const char* key,
                    json_object* ptjObj)
{
    RAIIful_Json list(Json_List_Init());
    if (!list.Get())
        return LM_E_NO_MEMORY;
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, sql, "List_Files_Tag_Union_Intersection");
    if (rc != 0)
        return rc;
    stmt.Text(1, media);
    if (stmt.Param_Count() > 1)
        stmt.Int(2, (long long)count);
    rc = stmt.Rows(Callback_Media_Tag_ID_List, list.Get());
    if (rc != 0)
        return rc;
    return Json_Dict_Add_List(ptjObj, key, list.Release());
}

int List_Files_Tag_Union_Intersection(const char* pszUser, json_object* ptjlImageList, int blSkipNoPermission,
                                      json_object* ptjObj)
{
    if (!pszUser || !ptjlImageList || !ptjObj || !Json_Is_List(ptjlImageList))
        return LM_E_INVALID;
    std::vector<Lm_Row_Key> keys;
    if (Lm_Media_Keys_Of(ptjlImageList, keys) != 0)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    std::vector<Lm_Row_Key> kept;
    int rc = keep_permitted(db, pszUser, keys, blSkipNoPermission, can_read, kept);
    if (rc != 0)
        return rc;
    std::string media = Lm_Keys_Json(kept);
    Lm_Read_Snapshot snapshot(db);
    if ((rc = tag_list(db, LM_SQL_TAGS_INTERSECTION, media, kept.size(), "intersection", ptjObj)) != 0)
        return rc;
    return tag_list(db, LM_SQL_TAGS_UNION, media, kept.size(), "union", ptjObj);
}

// A tag text as its exact bytes: a JSON string, or the text of another scalar. False for null, a
// list or a dictionary.
static bool tag_text(json_object* element, std::string& text)
{
    if (!element || json_object_is_type(element, json_type_object) || json_object_is_type(element, json_type_array))
        return false;
    if (json_object_is_type(element, json_type_string))
        text.assign(json_object_get_string(element), (size_t)json_object_get_string_len(element));
    else
        text = json_object_get_string(element);
    return true;
}

// One tag edit: a user and two non-empty JSON lists, every media ID split and every tag element
// taken (take_tag false: -22), then the media the user may write, all before the write transaction
// in which apply runs on them; committed when apply gave 0.
static int run_edit(const char* user, json_object* ids, json_object* tags, int skip, const char* caller,
                    const std::function<bool(json_object*)>& take_tag,
                    const std::function<int(sqlite3*, const std::vector<Lm_Row_Key>&)>& apply)
{
    if (!user || !ids || !tags || !Json_Is_List(ids) || !Json_Is_List(tags) || Json_List_Size(ids) == 0 ||
        Json_List_Size(tags) == 0 || Json_List_Size(ids) > LM_MEDIA_LIST_MAX ||
        Json_List_Size(tags) > LM_TAG_EDIT_TAGS_MAX ||
        (long long)Json_List_Size(ids) * Json_List_Size(tags) > LM_TAG_EDIT_LINKS_MAX)
        return LM_E_INVALID;
    std::vector<Lm_Row_Key> keys;
    if (Lm_Media_Keys_Of(ids, keys) != 0)
        return LM_E_INVALID;
    for (int i = 0; i < Json_List_Size(tags); ++i)
        if (!take_tag(Json_List_Child(tags, i)))
            return LM_E_INVALID;
    RAIIful_Sqlite db;
    std::vector<Lm_Row_Key> kept;
    int rc = keep_permitted(db, user, keys, skip, can_write, kept);
    if (rc != 0)
        return rc;
    RAIIful_Sqlite_Transaction txn;
    if ((rc = txn.Begin(db, caller)) != 0)
        return rc;
    if ((rc = apply(db, kept)) != 0)
        return rc;
    return txn.Commit();
}

// The tag IDs a media is linked to now.
static int links_of(Lm_Statement& read, const Lm_Row_Key& key, std::unordered_set<long long>& tags)
{
    read.Reset();
    return read.Text(1, key.strStorage).Int(2, key.llInode).Each_Row([&tags](const Lm_Statement& row) {
        tags.insert(row.Col_Int(0));
    });
}

// Inside the transaction: each text listed once in LM_Tag_List, then linked to every media that
// lacks it. Each media's links are read once, so the work grows with media and tags, not their squares.
static int add_tags(sqlite3* db, const char* user, const std::vector<Lm_Row_Key>& media,
                    const std::vector<std::string>& texts)
{
    Lm_Statement add_text, text_id, read_links, add_link;
    int rc = add_text.Prepare(db, LM_SQL_TAG_TEXT_ADD, "Add_File_Tag_General");
    if (rc == 0)
        rc = text_id.Prepare(db, LM_SQL_TAG_TEXT_ID, "Add_File_Tag_General");
    if (rc == 0)
        rc = read_links.Prepare(db, LM_SQL_TAG_IDS_OF_MEDIA, "Add_File_Tag_General");
    if (rc == 0)
        rc = add_link.Prepare(db, LM_SQL_TAG_LINK_ADD, "Add_File_Tag_General");
    if (rc != 0)
        return rc;
    std::vector<long long> ids;
    for (const std::string& text : texts) {
        add_text.Reset();
        if ((rc = add_text.Text(1, text).Run()) != 0)
            return rc;
        long long id = -1;
        text_id.Reset();
        rc = text_id.Text(1, text).Each_Row([&id](const Lm_Statement& row) { id = row.Col_Int(0); });
        if (rc != 0)
            return rc;
        if (id < 1)
            return LM_E_FAILED;
        ids.push_back(id);
    }
    for (const Lm_Row_Key& key : media) {
        std::unordered_set<long long> linked;
        if ((rc = links_of(read_links, key, linked)) != 0)
            return rc;
        for (long long id : ids) {
            if (!linked.insert(id).second)
                continue;
            add_link.Reset();
            if ((rc = add_link.Text(1, key.strStorage).Int(2, key.llInode).Int(3, id).Text(4, user).Run()) != 0)
                return rc;
        }
    }
    return 0;
}

int Add_File_Tag_General(const char* pszUser, json_object* ptjlImageID, json_object* ptjlTag,
                         int blSkipNoPermission)
{
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    auto take = [&texts, &seen](json_object* element) {
        std::string text;
        if (!tag_text(element, text))
            return false;
        if (seen.insert(text).second)
            texts.push_back(std::move(text));
        return true;
    };
    return run_edit(pszUser, ptjlImageID, ptjlTag, blSkipNoPermission, "Add_File_Tag_General", take,
                    [&](sqlite3* db, const std::vector<Lm_Row_Key>& media) {
                        return add_tags(db, pszUser, media, texts);
                    });
}

// Inside the transaction: every link of each tag ID to each media.
static int delete_tags(sqlite3* db, const std::vector<Lm_Row_Key>& media, const std::vector<long long>& ids)
{
    Lm_Statement del;
    int rc = del.Prepare(db, LM_SQL_TAG_LINK_DELETE, "Del_File_Tag_General");
    if (rc != 0)
        return rc;
    for (long long id : ids)
        for (const Lm_Row_Key& key : media) {
            del.Reset();
            if ((rc = del.Int(1, id).Text(2, key.strStorage).Int(3, key.llInode).Run()) != 0)
                return rc;
        }
    return 0;
}

int Del_File_Tag_General(const char* pszUser, json_object* ptjlImageID, json_object* ptjlTag,
                         int blSkipNoPermission)
{
    std::vector<long long> ids;
    auto take = [&ids](json_object* element) {
        if (!element || !json_object_is_type(element, json_type_int))
            return false;
        ids.push_back(json_object_get_int64(element));
        return true;
    };
    return run_edit(pszUser, ptjlImageID, ptjlTag, blSkipNoPermission, "Del_File_Tag_General", take,
                    [&ids](sqlite3* db, const std::vector<Lm_Row_Key>& media) { return delete_tags(db, media, ids); });
}
