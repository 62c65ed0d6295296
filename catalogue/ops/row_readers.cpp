// Row readers: result rows to JSON item records by column name, or to plain values.
// A reader never fails a row for bad text (unparsable lists become empty lists); only Callback_Long_Int stops.
#include "catalogue/ops/row_readers.h"

#include "catalogue/ops/json_items.h"
#include "host/json_layer.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// Matches only when the column name is present and equal to want; a null name never matches, so
// that column falls through every branch and is ignored.
static bool is(const char* name, const char* want)
{
    return name && strcmp(name, want) == 0;
}

// SQL NULL arrives as a null pointer; string fields get "" instead, so the JSON key is always
// present.
static const char* text_or_empty(const char* value)
{
    return value ? value : "";
}

// The storage and inode of a row, gathered while the columns are walked.
struct row_key {
    // Points into the row's value array and is not copied, so it is good only while the row
    // callback runs.
    const char* storage = nullptr;
    bool storage_seen = false;
    // Stays -1 when the row has no inFile column; that -1 is what add_id then passes on.
    long long inode = -1;

    // True when the column is a key column, which the callers use to skip their own checks for it;
    // a storage column counts as taken even when its value is null.
    bool take(const char* name, const char* value)
    {
        if (is(name, "storage")) {
            storage = value;
            storage_seen = true;
            return true;
        }
        if (is(name, "inFile")) {
            inode = Lm_Item_Int64(value);
            return true;
        }
        return false;
    }
    void add_id(json_object* obj) const
    {
        Json_Row row(obj);
        add_id(row);
    }
    // Adds "id" only when Lm_Item_ID reports success; otherwise the item has no id at all. Callers
    // run it after the column loop, so storage and inFile may come in any order.
    void add_id(Json_Row& row) const
    {
        std::string id;
        if (Lm_Item_ID(storage, inode, id))
            row.Str("id", id.c_str());
    }
};

// A filler writes one row's columns into an already created dict; add_item supplies the dict and
// the list append.
typedef void (*item_filler)(json_object* item, int count, char** values, char** names);

// Appends to the list a new object filled from the row. Out of memory, the row is passed over.
static int add_item(void* list, int count, char** values, char** names, item_filler fill)
{
    // Returns 0 on every path, so a row that cannot get an object is skipped and the query goes
    // on.
    RAIIful_Json item(Json_Dict_Init());
    if (!item)
        return 0;
    fill(item, count, values, names);
    // Release hands the dict to the list, so the holder no longer frees it.
    Json_List_Add_Dict(static_cast<json_object*>(list), item.Release());
    return 0;
}

// Unknown columns are ignored, so one filler serves any SELECT that names a subset of these
// columns.
void Lm_Fill_Media_Item(Json_Row& item, int iCount, char** ppszValues, char** ppszColumnName)
{
    row_key key;
    for (int i = 0; i < iCount; ++i) {
        const char* name = ppszColumnName[i];
        const char* value = ppszValues[i];
        if (key.take(name, value))
            continue;
        if (is(name, "name") || is(name, "type") || is(name, "importTime") || is(name, "description") ||
            is(name, "time") || is(name, "path")) {
            item.Str(name, text_or_empty(value));
        } else if (is(name, "mtime") || is(name, "size") || is(name, "timestamp")) {
            item.Int(name, Lm_Item_Int64(value));
        } else if (is(name, "favorite")) {
            // Only the exact text "true" gives true; "1" or "TRUE" gives false.
            item.Bool(name, value && strcmp(value, "true") == 0);
        } else if (is(name, "width") || is(name, "height")) {
            // An empty or NULL width or height leaves the key out, whereas orientation, duration
            // and thumbnail are always written from Lm_Item_Int.
            if (value && *value)
                item.Int(name, Lm_Item_Int(value));
        } else if (is(name, "orientation") || is(name, "duration") || is(name, "thumbnail")) {
            item.Int(name, Lm_Item_Int(value));
        } else if (is(name, "general_album")) {
            item.Obj(name, Lm_Item_Member_List(value));
        }
    }
    key.add_id(item);
}

// Wraps the raw dict in a Json_Row, so add_item and Lm_Read_Media_Text_Row share
// Lm_Fill_Media_Item.
static void fill_media(json_object* item, int iCount, char** ppszValues, char** ppszColumnName)
{
    Json_Row row(item);
    Lm_Fill_Media_Item(row, iCount, ppszValues, ppszColumnName);
}

int Callback_Timerange_Image_List(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    return add_item(pContext, iCount, ppszValues, ppszColumnName, fill_media);
}

int Lm_Read_Media_Text_Row(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    // The context is a Json_Text_Rows, not a json_object; each row gets a fresh entry from Add.
    Json_Row row = static_cast<Json_Text_Rows*>(pContext)->Add();
    Lm_Fill_Media_Item(row, iCount, ppszValues, ppszColumnName);
    return 0;
}

// The name is written only after the loop, because is_home may come after name and, when set,
// replaces it.
void Lm_Fill_Folder_Item(Json_Row& item, int iCount, char** ppszValues, char** ppszColumnName)
{
    row_key key;
    const char* folder_name = nullptr;
    bool home = false;
    for (int i = 0; i < iCount; ++i) {
        const char* name = ppszColumnName[i];
        const char* value = ppszValues[i];
        if (key.take(name, value))
            continue;
        if (is(name, "media_num") || is(name, "subfolder_number"))
            item.Int(name, Lm_Item_Int(value));
        else if (is(name, "is_home"))
            home = value && strcmp(value, "1") == 0;
        else if (is(name, "name"))
            folder_name = value;
    }
    key.add_id(item);
    if (home)
        item.Str("name", LM_HOME_SOURCE_DISPLAY_NAME);
    else
        item.Str("name", Lm_Utf8_Prefix(folder_name, LM_ITEM_NAME_MAX).c_str());
    // Written on every row, false included, so readers need not test for the key.
    item.Bool("is_home", home);
}

static void fill_folder(json_object* item, int iCount, char** ppszValues, char** ppszColumnName)
{
    Json_Row row(item);
    Lm_Fill_Folder_Item(row, iCount, ppszValues, ppszColumnName);
}

int Callback_Media_Source_Info_List(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    return add_item(pContext, iCount, ppszValues, ppszColumnName, fill_folder);
}

static void fill_album(json_object* item, int iCount, char** ppszValues, char** ppszColumnName)
{
    for (int i = 0; i < iCount; ++i) {
        const char* name = ppszColumnName[i];
        const char* value = ppszValues[i];
        if (is(name, "albumID") || is(name, "type") || is(name, "user") || is(name, "order") ||
            is(name, "name") || is(name, "country_code") || is(name, "country") || is(name, "state") ||
            is(name, "city")) {
            Json_Dict_Add_Str(item, name, text_or_empty(value));
        } else if (is(name, "ascending") || is(name, "number")) {
            Json_Dict_Add_Int(item, name, Lm_Item_Int(value));
        } else if (is(name, "is_general_album")) {
            // Any non-zero value from Lm_Item_Int64 gives true; Callback_Album_Info parses this
            // column more strictly.
            Json_Dict_Add_Bool(item, name, Lm_Item_Int64(value) != 0);
        } else if (is(name, "share")) {
            Lm_Item_Add_Share_Keys(item, value);
        }
    }
}

int Callback_List_Album(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    return add_item(pContext, iCount, ppszValues, ppszColumnName, fill_album);
}

int Callback_Album_Info(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    // Fills the one dict given as context instead of appending a new item per row.
    json_object* info = static_cast<json_object*>(pContext);
    for (int i = 0; i < iCount; ++i) {
        const char* name = ppszColumnName[i];
        const char* value = ppszValues[i];
        if (is(name, "name")) {
            Json_Dict_Add_Str(info, name, text_or_empty(value));
        } else if (is(name, "share")) {
            Lm_Item_Add_Share_Keys(info, value);
        } else if (is(name, "is_general_album")) {
            // The flag is true only when the whole text is a non-zero integer: "2" gives true,
            // while "1a" leaves end on 'a' and "" fails the empty test, both giving false.
            char* end = nullptr;
            long long flag = value ? strtoll(value, &end, 10) : 0;
            bool whole = value && *value && end && *end == '\0';
            Json_Dict_Add_Bool(info, name, whole && flag != 0);
        }
    }
    return 0;
}

// The cover keys of one row into obj; albumID too when with_album.
static void fill_cover_keys(json_object* obj, int count, char** values, char** names, bool with_album)
{
    row_key key;
    for (int i = 0; i < count; ++i) {
        const char* name = names[i];
        const char* value = values[i];
        if (key.take(name, value))
            continue;
        if (is(name, "mtime")) {
            Json_Dict_Add_Int64(obj, name, Lm_Item_Int64(value));
        } else if (is(name, "thumbnail") || is(name, "orientation")) {
            Json_Dict_Add_Int(obj, name, Lm_Item_Int(value));
        } else if (is(name, "bbox")) {
            // Only text that Json_From_String parses is added; NULL or unparsable bbox text leaves
            // the key out.
            json_object* box = Json_From_String(value);
            if (box)
                Json_Dict_Add_Obj(obj, name, box);
        } else if (with_album && is(name, "albumID")) {
            Json_Dict_Add_Str(obj, name, text_or_empty(value));
        }
    }
    key.add_id(obj);
}

int Callback_Cover_Info(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    // Writes the cover keys straight into the context dict, so a query meant for one cover leaves
    // that row's keys in it.
    fill_cover_keys(static_cast<json_object*>(pContext), iCount, ppszValues, ppszColumnName, false);
    return 0;
}

int Callback_Album_Cover_Info(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    return Callback_Cover_Info(pContext, iCount, ppszValues, ppszColumnName);
}

static void fill_album_cover(json_object* item, int iCount, char** ppszValues, char** ppszColumnName)
{
    fill_cover_keys(item, iCount, ppszValues, ppszColumnName, true);
}

int Callback_Album_Four_Cover_List(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    return add_item(pContext, iCount, ppszValues, ppszColumnName, fill_album_cover);
}

// Each row adds one key to the context dict: timeMode, cut to LM_TIMESPAN_KEY_MAX, mapped to num,
// with num 0 when that column is absent.
int Callback_Timespan_Object(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    std::string key;
    int num = 0;
    for (int i = 0; i < iCount; ++i) {
        if (is(ppszColumnName[i], "timeMode"))
            key = Lm_Utf8_Prefix(ppszValues[i], LM_TIMESPAN_KEY_MAX);
        else if (is(ppszColumnName[i], "num"))
            num = Lm_Item_Int(ppszValues[i]);
    }
    Json_Dict_Add_Int(static_cast<json_object*>(pContext), key.c_str(), num);
    return 0;
}

static void fill_tag(json_object* item, int iCount, char** ppszValues, char** ppszColumnName)
{
    for (int i = 0; i < iCount; ++i) {
        // The tag's id column is published as tag_id.
        if (is(ppszColumnName[i], "id"))
            Json_Dict_Add_Int64(item, "tag_id", Lm_Item_Int64(ppszValues[i]));
        else if (is(ppszColumnName[i], "tag"))
            Json_Dict_Add_Str(item, "tag", text_or_empty(ppszValues[i]));
    }
}

int Callback_Media_Tag_ID_List(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    return add_item(pContext, iCount, ppszValues, ppszColumnName, fill_tag);
}

static void fill_place(json_object* item, int iCount, char** ppszValues, char** ppszColumnName)
{
    for (int i = 0; i < iCount; ++i) {
        const char* name = ppszColumnName[i];
        const char* value = ppszValues[i];
        // NULL or empty place parts are skipped, so a row with none still appends an empty dict.
        if (!value || !*value)
            continue;
        if (is(name, "country_code") || is(name, "country") || is(name, "state") || is(name, "city"))
            Json_Dict_Add_Str(item, name, value);
    }
}

int Callback_List_Country_State(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    return add_item(pContext, iCount, ppszValues, ppszColumnName, fill_place);
}

int Callback_Folder_Hierarchical_Path(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    json_object* path = static_cast<json_object*>(pContext);
    json_object* names = nullptr;
    json_object* ids = nullptr;
    // The context must already hold the name and id lists; without either one every row is
    // ignored.
    if (Json_Dict_Find_Obj(path, "name", &names) != 0 || Json_Dict_Find_Obj(path, "id", &ids) != 0)
        return 0;
    row_key key;
    const char* name = nullptr;
    for (int i = 0; i < iCount; ++i) {
        if (key.take(ppszColumnName[i], ppszValues[i]))
            continue;
        if (is(ppszColumnName[i], "name"))
            name = ppszValues[i];
    }
    std::string id;
    // The result is ignored: on failure id stays empty and "" is still appended, so the name and
    // id lists keep equal length and row order.
    Lm_Item_ID(key.storage, key.inode, id);
    Json_List_Add_Str(names, Lm_Utf8_Prefix(name, LM_ITEM_NAME_MAX).c_str());
    Json_List_Add_Str(ids, id.c_str());
    return 0;
}

int Callback_Long_Int(void* pContext, int iCount, char** ppszValues, char**)
{
    long long* target = static_cast<long long*>(pContext);
    *target = 0;
    // A non-zero return aborts the query; this is the only reader here that stops on bad input.
    if (iCount < 1 || !ppszValues[0] || !*ppszValues[0])
        return 1;
    // strtoll sets errno only on failure, so it must be cleared first to tell overflow apart;
    // trailing text is ignored, so "12ab" gives 12.
    errno = 0;
    long long value = strtoll(ppszValues[0], nullptr, 10);
    *target = value;
    // On overflow the target keeps strtoll's clamped LLONG_MAX or LLONG_MIN and the query stops.
    return errno == ERANGE ? 1 : 0;
}

int Callback_Source_User(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    // Only a non-null first column named user is listed; any other row adds nothing.
    if (iCount >= 1 && is(ppszColumnName[0], "user") && ppszValues[0])
        Json_List_Add_Str(static_cast<json_object*>(pContext), ppszValues[0]);
    return 0;
}
