// Media sources on the catalogue side: add and remove (catalogue rows, then settings) and the users of
// a share; the source list is read in source_list.cpp. Nothing here links the indexer.
#include "catalogue/ops/source_folders.h"

#include "base/result_codes.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/real_path.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/core/user_init.h"
#include "catalogue/ops/row_readers.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/shares.h"

#include <fcntl.h>
#include <string.h>

#include <functional>

#define LM_SHARE_PATH_BUFFER 4096

int Get_User_List_Set_This_Share_As_Media_Source(const char* pszShare, json_object* ptjlUserBuf)
{
    if (!pszShare || !ptjlUserBuf)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, "SELECT user FROM LM_Media_Source WHERE source_name = :share;",
                           "Get_User_List_Set_This_Share_As_Media_Source")) != 0)
        return rc;
    return stmt.Text(":share", pszShare).Rows(Callback_Source_User, ptjlUserBuf);
}

// One share added: its folder, the real path of that, the catalogue rows (the source row and the
// share's root folder row, in one transaction), the settings. The settings result, or the first
// failure. The indexer's own root-folder insert is not called after them: it would only meet the row
// already written (both insert or ignore), and linking it would bring the metadata readers into
// every program that adds sources.
static int add_one_source(const char* user, const char* share)
{
    char folder[LM_SHARE_PATH_BUFFER];
    if (Hostapi_Get_Shared_Folder_Path(share, 0, sizeof(folder), folder, 0) < 0)
        return LM_E_INVALID;
    char* real_out = nullptr;
    int rc = Content_Real_Path(AT_FDCWD, folder, real_out);
    RAIIful_Char_Pointer real(real_out);
    if (rc != 0)
        return rc;
    if ((rc = Add_Database_User_Media_Source(user, share, real)) != 0)
        return rc;
    return Add_Media_Source_To_Conf(user, share);
}

// Takes the step on each share named in the list, in order, until a step fails (answers below 0);
// an element that is not a string stops the walk with -22. Steps taken before a stop stay taken.
// The last step's answer; 0 for an empty list.
static int each_share(json_object* list, const std::function<int(const char* share)>& step)
{
    int result = 0;
    int n = Json_List_Size(list);
    for (int i = 0; i < n && result >= 0; ++i) {
        const char* share = Json_Get_String(Json_List_Child(list, i));
        if (!share)
            return LM_E_INVALID;
        result = step(share);
    }
    return result;
}

int Add_Media_Source(const char* pszUser, json_object* ptjlSource)
{
    if (!pszUser || !ptjlSource || !Json_Is_List(ptjlSource))
        return LM_E_INVALID;
    return each_share(ptjlSource, [pszUser](const char* share) { return add_one_source(pszUser, share); });
}

// Whether the user is among the users of the share. 1, 0, or a catalogue error.
static int user_has_source(const char* user, const char* share)
{
    RAIIful_Json users(Json_List_Init());
    if (!users)
        return LM_E_NO_MEMORY;
    int rc = Get_User_List_Set_This_Share_As_Media_Source(share, users);
    if (rc != 0)
        return rc;
    int n = Json_List_Size(users);
    for (int i = 0; i < n; ++i) {
        const char* name = Json_Get_String(Json_List_Child(users, i));
        if (name && strcmp(name, user) == 0)
            return 1;
    }
    return 0;
}

// One share removed from the user's sources: the catalogue rows, then the settings. 0 when it is
// no longer among them (named twice in the list), or the first failure.
static int remove_one_source(const char* user, const char* share)
{
    int rc = user_has_source(user, share);
    if (rc <= 0)
        return rc;
    if ((rc = Remove_Databse_User_Media_Source(user, share)) != 0)
        return rc;
    return Remove_Media_Source_From_Conf(user, share);
}

// Whether the whole list may be removed: "Home" or the upload destination anywhere in it gives
// -154, else a share that is not a source of the user -61. 0, -22 for a non-text element, or a
// catalogue error.
static int check_removable(const char* user, json_object* list, const char* destination)
{
    int n = Json_List_Size(list);
    for (int i = 0; i < n; ++i) {
        const char* share = Json_Get_String(Json_List_Child(list, i));
        if (!share)
            return LM_E_INVALID;
        if (strcmp(share, "Home") == 0 || (destination && strcmp(share, destination) == 0))
            return LM_E_NOT_DONE;
    }
    for (int i = 0; i < n; ++i) {
        int rc = user_has_source(user, Json_Get_String(Json_List_Child(list, i)));
        if (rc < 0)
            return rc;
        if (rc == 0)
            return LM_E_NO_ROW;
    }
    return 0;
}

int Delete_Media_Source(const char* pszUser, json_object* ptjlSource)
{
    if (!pszUser || !ptjlSource || !Json_Is_List(ptjlSource))
        return LM_E_INVALID;
    int shared = 0;
    RAIIful_Char_Pointer destination;
    if (Get_User_Defualt_Upload_Destination(pszUser, shared, destination.Out()) != 0 || !destination.Get())
        destination.Reset(Clone_String("Home"));
    int rc = check_removable(pszUser, ptjlSource, destination.Get());
    if (rc != 0)
        return rc;
    return each_share(ptjlSource, [pszUser](const char* share) { return remove_one_source(pszUser, share); });
}
