// The settings file: "@General" and one section per user, defaults, single keys and switches.
// Every read-modify-write holds the lock on the file's path for the whole cycle.
#include "catalogue/core/settings.h"

#include "host/accounts.h"
#include "catalogue/core/conf_sections.h"
#include "catalogue/core/default_sources.h"
#include "host/file_lock.h"
#include "host/shares.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// How a default key's value is written: KIND_PATH takes the section's computed "path" list,
// KIND_TEXT the entry's text, and KIND_INT and KIND_BOOL the entry's number.
enum key_kind { KIND_PATH, KIND_TEXT, KIND_INT, KIND_BOOL };

// One key and its default; text is used only for KIND_TEXT, and number for KIND_INT and for
// KIND_BOOL, where any nonzero number means true.
struct default_key {
    const char* key;
    key_kind kind;
    const char* text;
    long long number;
};

// Keys of every section, in the order a new section receives them.
const default_key section_keys[] = {
    {"path", KIND_PATH, nullptr, 0},
    {"quality", KIND_TEXT, "normal", 0},
    {"date_format", KIND_INT, nullptr, 1},
    {"time_format", KIND_INT, nullptr, 1},
    {"upload", KIND_TEXT, "skip", 0},
    {"view_mode", KIND_INT, nullptr, 4},
    {"zoom", KIND_TEXT, "1", 0},
    {"music_file", KIND_TEXT, "", 0},
    {"music_immediate", KIND_BOOL, nullptr, 0},
    {"slideshow_loop", KIND_BOOL, nullptr, 0},
    {"slideshow_description", KIND_BOOL, nullptr, 0},
    {"slideshow_duration", KIND_INT, nullptr, 5},
    {"upload_destination", KIND_TEXT, "Home", 0},
    {"is_upload_dest_shared_space", KIND_BOOL, nullptr, 0},
};

// Keys only "@General" has, after those.
const default_key general_keys[] = {
    {"face_recognition", KIND_BOOL, nullptr, 0},
    {"scene_recognition", KIND_BOOL, nullptr, 0},
    {"db_version", KIND_INT, nullptr, LM_SETTING_DEFAULT_DB_VERSION},
};

// Keys of a user's section that Get_User_Global_Setting_From_Conf reports, in its order, each
// with the type it is read as ("music_file" is read as a number, so its default "" is left out).
struct reported_key {
    const char* key;
    key_kind kind;
};

const reported_key reported_keys[] = {
    {"quality", KIND_TEXT},        {"upload", KIND_TEXT},
    {"view_mode", KIND_INT},       {"zoom", KIND_TEXT},
    {"music_file", KIND_INT},      {"music_immediate", KIND_BOOL},
    {"slideshow_loop", KIND_BOOL}, {"slideshow_duration", KIND_INT},
    {"slideshow_description", KIND_BOOL},
};

} // namespace

// Any negative result of the list append is reported as -12.
static int add_name(json_object* list, const char* name)
{
    return Json_List_Add_Str(list, name) < 0 ? -12 : 0;
}

// The default "path" list of a new section, as compact JSON text.
static int default_path_text(const char* name, std::string& text)
{
    RAIIful_Json list(Json_List_Init());
    if (!list)
        return -12;
    int rc = 0;
    // "@General" always lists "Home" and "Photos", and lists "Lumaro" only while that share
    // exists.
    if (strcmp(name, LM_SETTING_GENERAL) == 0) {
        rc = add_name(list, "Home");
        if (rc == 0)
            rc = add_name(list, "Photos");
        if (rc == 0 && Is_Share_Exist("Lumaro") == 1)
            rc = add_name(list, "Lumaro");
    } else {
        // A user gets "Home" only when the host answers 0, that is, when the home share is
        // available to that user.
        if (Hostapi_Is_Home_Share_Available_For_User(HOST_AUTH_LOCAL, 0, name) == 0)
            rc = add_name(list, "Home");
        // A share the user may not access never becomes a source of that user.
        if (rc == 0 && Is_Default_Source_Usable_By_User(name, "Photos"))
            rc = add_name(list, "Photos");
        if (rc == 0 && Is_Default_Source_Usable_By_User(name, "Lumaro"))
            rc = add_name(list, "Lumaro");
    }
    if (rc < 0)
        return rc;
    // The list is turned into text only when every add went in; an add failure returns -12 and no
    // text.
    return Conf_Name_List_Text(list, text);
}

// Writes one default key when the section lacks it.
static int set_default(T_STR_SECT_NODE* sect, const default_key& def, const std::string& path)
{
    const char* existing = nullptr;
    // A key already present keeps its value, whatever its type, so filling an existing section
    // never overwrites what it holds.
    if (Get_Pair_String_Buffer(sect, def.key, &existing) == 0)
        return 0;
    switch (def.kind) {
    case KIND_PATH:
        return Set_Pair_String_Value(sect, def.key, path.c_str());
    case KIND_TEXT:
        return Set_Pair_String_Value(sect, def.key, def.text);
    case KIND_INT:
        return Set_Pair_Integer_Value(sect, def.key, def.number);
    case KIND_BOOL:
        return Set_Pair_Boolean_Value(sect, def.key, def.number != 0);
    }
    // Reached only with a kind outside the four handled above.
    return -22;
}

// Builds the whole section before linking it: the path list is computed first, so its failure
// creates nothing. The holder frees the half-built node on any early return and lets go of it only
// after every key is set. "@General" gets section_keys followed by general_keys; any other name
// gets section_keys alone.
int Create_Single_User_Setting_Node_Add_At_At_Tail(T_STR_SECT_NODE** pptHead, T_STR_SECT_NODE** pptTail,
                                                   const char* pszName)
{
    if (!pptHead || !pptTail || !pszName)
        return -22;
    std::string path;
    int rc = default_path_text(pszName, path);
    if (rc < 0)
        return rc;
    RAIIful_Sect_List sect;
    *sect.Out() = Create_Sect_Node(nullptr, pszName);
    // A null result from Create_Sect_Node is reported as -22, not -12.
    if (!sect)
        return -22;
    for (const default_key& def : section_keys)
        if ((rc = set_default(sect, def, path)) < 0)
            return rc;
    if (strcmp(pszName, LM_SETTING_GENERAL) == 0)
        for (const default_key& def : general_keys)
            if ((rc = set_default(sect, def, path)) < 0)
                return rc;
    // A stale or missing tail is found again from where it points (or from the head).
    T_STR_SECT_NODE* tail = *pptTail ? *pptTail : *pptHead;
    // The walk reaches the real end even when *pptTail points into the middle of the list, so a
    // node appended earlier is never cut off.
    while (tail && tail->ptNext)
        tail = tail->ptNext;
    T_STR_SECT_NODE* node = sect.Release();
    if (tail)
        tail->ptNext = node;
    else
        *pptHead = node;
    *pptTail = node;
    return 0;
}

// The host's account names, in the order of its records.
int Get_Host_User_Names(std::vector<std::string>& names)
{
    int cbNeeded = 0;
    // The first call only asks for the size; the second fills a buffer one byte larger, which
    // leaves room for the terminator.
    int rc = Hostapi_Get_User_Name_List(nullptr, 0, &cbNeeded);
    if (rc < 0)
        return rc;
    std::vector<char> buffer((size_t)cbNeeded + 1);
    rc = Hostapi_Get_User_Name_List(buffer.data(), (int)buffer.size(), &cbNeeded);
    if (rc < 0)
        return rc;
    std::string all(buffer.data());
    size_t pos = 0;
    // The names are split at commas, and empty pieces are dropped. For example, "a,,b" gives "a"
    // and "b". The loop ends once pos passes the end of the text.
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        if (comma == std::string::npos)
            comma = all.size();
        if (comma > pos)
            names.push_back(all.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return 0;
}

// Writes a fresh file under the lock, holding "@General" and a section for each account whose home
// is available. If the accounts cannot be listed, the file still gets "@General". A user section
// that fails to build is skipped, not reported.
int Initialize_Configure()
{
    RAIIful::Lock lock;
    if (lock.Get(LM_SETTING_CONF_PATH) != 0)
        return -37;
    RAIIful_Sect_List list;
    T_STR_SECT_NODE* tail = nullptr;
    if (Create_Single_User_Setting_Node_Add_At_At_Tail(list.Slot(), &tail, LM_SETTING_GENERAL) != 0)
        return -161;
    std::vector<std::string> names;
    if (Get_Host_User_Names(names) == 0) {
        for (const std::string& name : names) {
            if (Hostapi_Is_Home_Share_Available_For_User(HOST_AUTH_LOCAL, 0, name.c_str()) != 0)
                continue;
            Create_Single_User_Setting_Node_Add_At_At_Tail(list.Slot(), &tail, name.c_str());
        }
    }
    // Only a negative result of the write is passed on; anything else counts as success.
    int rc = Update_Conf_File(LM_SETTING_CONF_PATH, list, LM_SETTING_CONF_MODE);
    return rc < 0 ? rc : 0;
}

// On success the caller's lock keeps holding the path after return. The file is initialised only
// when Check_File does not answer 1.
int Hold_Settings_File(RAIIful::Lock& lock)
{
    if (lock.Get(LM_SETTING_CONF_PATH) != 0)
        return -37;
    if (Check_File(LM_SETTING_CONF_PATH) == 1)
        return 0;
    return Initialize_Configure();
}

// A null user gives -161 and a null out-pointer gives -22. The section is created only when the
// read answers -74. In that case the whole file is read, the new section is appended, and the file
// is rewritten, all under the lock.
int Get_User_Section_Create_If_Not_Exists(const char* pszUser, T_STR_SECT_NODE** pptSection)
{
    if (!pszUser)
        return -161;
    if (!pptSection)
        return -22;
    *pptSection = nullptr;
    RAIIful::Lock lock;
    if (lock.Get(LM_SETTING_CONF_PATH) != 0)
        return -37;
    int rc = Get_Conf_File_Section(LM_SETTING_CONF_PATH, pszUser, pptSection);
    // Any other result of the read, success included, is returned unchanged.
    if (rc != -74)
        return rc;
    RAIIful_Sect_List all;
    rc = Read_Conf_File(LM_SETTING_CONF_PATH, all.Out());
    if (rc < 0)
        return rc;
    T_STR_SECT_NODE* tail = nullptr;
    if (Create_Single_User_Setting_Node_Add_At_At_Tail(all.Slot(), &tail, pszUser) != 0)
        return -161;
    rc = Update_Conf_File(LM_SETTING_CONF_PATH, all);
    if (rc < 0)
        return rc;
    // Hand out the new section alone; the rest of the list goes with the holder.
    *pptSection = Conf_Unlink_Section(all.Slot(), pszUser);
    // The unlinked section belongs to the caller; if it cannot be found after the write, the
    // result is -161.
    return *pptSection ? 0 : -161;
}

int Change_User_Section(const char* pszUser, int nReadFailure,
                        const std::function<int(T_STR_SECT_NODE* ptSection)>& change)
{
    // nReadFailure stands for both a missing and an unreadable section. The read callback creates
    // the user's section when it is absent.
    Conf_Change_Rules rules;
    rules.nMissing = rules.nUnreadable = nReadFailure;
    rules.read = [pszUser](T_STR_SECT_NODE** pptSection) {
        return Get_User_Section_Create_If_Not_Exists(pszUser, pptSection);
    };
    return Conf_Change_Section(LM_SETTING_CONF_PATH, pszUser, rules, change);
}

// One key of the user's section; the file is made first when missing. The check for the file
// runs under the lock, so concurrent first writers initialise it once and lose no change.
static int set_user_value(const char* user, const char* key, const std::string& value)
{
    RAIIful::Lock lock;
    // The lock taken here covers the existence check and any initialisation, before the section
    // change begins.
    int rc = Hold_Settings_File(lock);
    if (rc < 0)
        return rc;
    return Change_User_Section(user, 0, [&](T_STR_SECT_NODE* sect) {
        return Set_Pair_String_Value(sect, key, value.c_str());
    });
}

int Set_User_Lumaro_String_Setting(const char* pszUser, const char* pszKey, const char* pszValue)
{
    if (!pszKey || !pszValue)
        return -22;
    return set_user_value(pszUser, pszKey, pszValue);
}

int Set_User_Lumaro_Integer_Setting(const char* pszUser, const char* pszKey, int nValue)
{
    if (!pszKey)
        return -22;
    // Integers are stored as their decimal text, for example 5 becomes "5".
    return set_user_value(pszUser, pszKey, std::to_string(nValue));
}

int Set_User_Lumaro_Boolean_Setting(const char* pszUser, const char* pszKey, int blValue)
{
    if (!pszKey)
        return -22;
    // Switches are stored as the words "true" and "false".
    return set_user_value(pszUser, pszKey, blValue ? "true" : "false");
}

static bool read_general_switch(const char* key)
{
    bool value = false;
    // Any failure to read the switch counts as off.
    if (Get_Conf_File_Boolean_Value(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL, key, &value) != 0)
        return false;
    return value;
}

// Adds one key of the user's section to the dictionary when it is present and of its type.
static void report_key(json_object* dict, const T_STR_SECT_NODE* sect, const char* key, key_kind kind)
{
    const char* text = nullptr;
    int number = 0;
    bool flag = false;
    // A key that is absent or cannot be read as its type is left out of the dictionary without an
    // error.
    if (kind == KIND_TEXT && Get_Pair_String_Buffer(sect, key, &text) == 0)
        Json_Dict_Add_Str(dict, key, text);
    else if (kind == KIND_INT && Get_Pair_Integer_Value(sect, key, &number) == 0)
        Json_Dict_Add_Int(dict, key, number);
    else if (kind == KIND_BOOL && Get_Pair_Boolean_Value(sect, key, &flag) == 0)
        Json_Dict_Add_Bool(dict, key, flag);
}

int Get_User_Global_Setting_From_Conf(const char* pszUser, json_object* pDict)
{
    if (!pszUser || !Json_Is_Dict(pDict))
        return -22;
    // Reads through the change path so that a missing user section is created first. Returning
    // CONF_UNCHANGED asks for no write. The two recognition switches come from "@General", each
    // read from the file on its own.
    return Change_User_Section(pszUser, 0, [pDict](T_STR_SECT_NODE* sect) {
        for (const reported_key& def : reported_keys)
            report_key(pDict, sect, def.key, def.kind);
        Json_Dict_Add_Bool(pDict, "face_recognition", read_general_switch("face_recognition"));
        Json_Dict_Add_Bool(pDict, "scene_recognition", read_general_switch("scene_recognition"));
        return CONF_UNCHANGED;
    });
}

int Get_User_Setting_From_Conf(const char* pszUser, const char* pszKey, char** ppszValue)
{
    if (!pszUser || !pszKey || !ppszValue)
        return -22;
    RAIIful_Sect_List sect;
    // The holder frees the section when the function returns, so only the cloned value outlives
    // it.
    int rc = Get_User_Section_Create_If_Not_Exists(pszUser, sect.Out());
    if (rc < 0)
        return rc;
    const char* value = nullptr;
    // A missing key returns the lookup's negative code, and *ppszValue is left untouched.
    rc = Get_Pair_String_Buffer(sect, pszKey, &value);
    if (rc < 0)
        return rc;
    // The caller owns the returned copy.
    char* copy = Clone_String(value);
    if (!copy)
        return -12;
    *ppszValue = copy;
    return 0;
}

int Get_User_List_From_Conf(json_object* pList)
{
    if (!Json_Is_List(pList))
        return -22;
    RAIIful_Sect_List all;
    int rc = Read_Conf_File(LM_SETTING_CONF_PATH, all.Out());
    if (rc < 0)
        return rc;
    // Sections are listed in file order, and "@General" is skipped wherever it stands.
    for (T_STR_SECT_NODE* s = all; s; s = s->ptNext) {
        if (strcmp(s->szName, LM_SETTING_GENERAL) == 0)
            continue;
        if (Json_List_Add_Str(pList, s->szName) < 0)
            return -12;
    }
    return 0;
}

// The "@General" key of a recognition kind, or null for another type.
static const char* switch_key(const char* type)
{
    if (!type)
        return nullptr;
    if (strcmp(type, "face") == 0)
        return "face_recognition";
    if (strcmp(type, "scene") == 0)
        return "scene_recognition";
    return nullptr;
}

// For a type other than "face" or "scene", nEnabled keeps the value it came in with.
void Get_AI_Album_Enabled(const char* pszType, int& nEnabled)
{
    const char* key = switch_key(pszType);
    if (key)
        nEnabled = read_general_switch(key) ? 1 : 0;
}

int Set_AI_Album_Enabled(const char* pszType, int blEnable)
{
    Conf_Change_Rules rules;
    rules.nMissing = rules.nUnreadable = -161;
    rules.nWriteFailure = -154;
    // An unknown type changes nothing and answers 0. A failed set answers -154, as do write
    // failures, and a missing or unreadable "@General" answers -161.
    return Conf_Change_Section(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL, rules, [&](T_STR_SECT_NODE* sect) {
        const char* key = switch_key(pszType);
        return key && Set_Pair_Boolean_Value(sect, key, blEnable != 0) != 0 ? -154 : 0;
    });
}

int Is_Share_Media_Source_of_Any_User(const char* pszShare)
{
    if (!pszShare)
        return -22;
    RAIIful_Sect_List all;
    if (Read_Conf_File(LM_SETTING_CONF_PATH, all.Out()) < 0)
        return -193;
    // The file always begins with "@General".
    for (T_STR_SECT_NODE* s = all ? all.Get()->ptNext : nullptr; s; s = s->ptNext) {
        if (strcmp(s->szName, LM_SETTING_GENERAL) == 0)
            continue;
        const char* text = nullptr;
        // A user section without "path", or with a list that cannot be parsed, answers -193 at
        // once, before any later sections are checked.
        if (Get_Pair_String_Buffer(s, "path", &text) != 0)
            return -193;
        RAIIful_Json list(Conf_Name_List_Parse(text));
        if (!list)
            return -193;
        // The first section that lists the share answers 1; 0 means no user lists it.
        if (Conf_Name_List_Find(list, pszShare) >= 0)
            return 1;
    }
    return 0;
}
