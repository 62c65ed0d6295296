// Media sources on the catalogue side: add and remove (catalogue rows, then settings) and the users of
// a share. The source list is read in source_list.cpp, so that readers do not link the indexer.
#include "catalogue/ops/source_folders.h"

#include "catalogue/core/child_programs.h"
#include "host/host_util.h"
#include "catalogue/indexing/indexing.h"
#include "host/json_layer.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/real_path.h"
#include "catalogue/ops/row_readers.h"
#include "host/shares.h"
#include "catalogue/ops/sql_fragments.h"
#include "catalogue/core/user_init.h"

#include <fcntl.h>
#include <string.h>

#include <string>

#define LM_SHARE_PATH_BUFFER 4096

int Get_User_List_Set_This_Share_As_Media_Source(const char* pszShare, json_object* ptjlUserBuf)
{
    if (!pszShare || !ptjlUserBuf)
        return -22;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    RAIIful_Sqlite_Stmt stmt;
    if ((rc = Lm_Prepare(db, "SELECT user FROM LM_Media_Source WHERE source_name = :share;", stmt)) != 0 ||
        (rc = Lm_Bind_Text(stmt, ":share", pszShare)) != 0)
        return rc;
    return Lm_Read_Rows(stmt, Callback_Source_User, ptjlUserBuf);
}

// One share added: its folder, the real path of that, the catalogue rows, the root folder row, the
// settings. The settings result, or the first failure.
static int add_one_source(const char* user, const char* share)
{
    char folder[LM_SHARE_PATH_BUFFER];
    if (Hostapi_Get_Shared_Folder_Path(share, 0, sizeof(folder), folder, 0) < 0)
        return -22;
    char* real_out = nullptr;
    int rc = Content_Real_Path(AT_FDCWD, folder, real_out);
    RAIIful_Char_Pointer real(real_out);
    if (rc != 0)
        return rc;
    if ((rc = Add_Database_User_Media_Source(user, share, real)) != 0)
        return rc;
    Insert_Folder(real);
    return Add_Media_Source_To_Conf(user, share);
}

int Add_Media_Source(const char* pszUser, json_object* ptjlSource)
{
    if (!pszUser || !ptjlSource || !Json_Is_List(ptjlSource))
        return -22;
    int result = 0;
    int n = Json_List_Size(ptjlSource);
    for (int i = 0; i < n; ++i) {
        const char* share = Json_Get_String(Json_List_Child(ptjlSource, i));
        if (!share)
            return -22;
        result = add_one_source(pszUser, share);
        if (result < 0)
            return result;
    }
    return result;
}

// Whether the user is among the users of the share. 1, 0, or a catalogue error.
static int user_has_source(const char* user, const char* share)
{
    RAIIful_Json users(Json_List_Init());
    if (!users)
        return -12;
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

int Delete_Media_Source(const char* pszUser, json_object* ptjlSource)
{
    if (!pszUser || !ptjlSource || !Json_Is_List(ptjlSource))
        return -22;
    int shared = 0;
    RAIIful_Char_Pointer destination;
    if (Get_User_Defualt_Upload_Destination(pszUser, shared, destination.Out()) != 0 || !destination.Get())
        destination.Reset(Clone_String("Home"));
    int result = 0;
    int n = Json_List_Size(ptjlSource);
    for (int i = 0; i < n; ++i) {
        const char* share = Json_Get_String(Json_List_Child(ptjlSource, i));
        if (!share)
            return -22;
        if (strcmp(share, "Home") == 0 || (destination.Get() && strcmp(share, destination.Get()) == 0))
            return -154;
        int has = user_has_source(pszUser, share);
        if (has < 0)
            return has;
        if (has == 0)
            continue;
        if ((result = Remove_Databse_User_Media_Source(pszUser, share)) != 0)
            return result;
        if ((result = Remove_Media_Source_From_Conf(pszUser, share)) != 0)
            return result;
    }
    return result;
}
