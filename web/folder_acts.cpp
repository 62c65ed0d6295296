// The folder acts: media-source roots, the folder tree panel, the items, subfolders and files of a
// folder, and one subfolder by name; filtered by the user's read right on each listed folder.
#include "web/answers.h"
#include "catalogue/core/catalogue_path.h"
#include "host/cgi.h"
#include "catalogue/ops/folder_browsing.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "web/lm_acts.h"
#include "web/request_params.h"
#include "base/root_path.h"
#include "host/shares.h"
#include "catalogue/ops/source_folders.h"
#include "web/user_permission.h"

#include <sys/stat.h>

#include <cstring>

#define MSG_BAD_ORDER "get folder list order type error."
#define MSG_BAD_FOLDER_ID "get folder ID error."
#define MSG_NO_PRIVILEGE "has no privilege"
#define MSG_BAD_FOLDER "bad folder ID."

// How an act answers a negative level of the requested folder: column A (tree panel, item list)
// or column B (subfolders, files).
enum level_column { COLUMN_A, COLUMN_B };

static void print_level_error(int rc, level_column column)
{
    if (rc == -22 || rc == -61)
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "image ID error");
    else if (Cgi_Is_Busy_Result(rc))
        Cgi_Print_Error_Msg(LM_CGI_BUSY, column == COLUMN_A ? LM_MSG_DB_BUSY : LM_MSG_DB_BUSY_SHORT);
    else
        Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, column == COLUMN_A ? LM_MSG_UNEXPECTED : "unexpected error permission");
}

// The requested folder must be readable by the user. 0 go on; -1 answered.
static int check_folder_level(const Lm_Caller& caller, const char* pszFolderID, level_column column)
{
    int nLevel = Get_User_File_Folder_Permission(caller.User(), pszFolderID, 0);
    if (nLevel < 0) {
        print_level_error(nLevel, column);
        return -1;
    }
    if (nLevel == LM_LEVEL_NONE) {
        Cgi_Print_Error_Msg(LM_CGI_NO_PERMISSION, MSG_NO_PRIVILEGE);
        return -1;
    }
    return 0;
}

// Folders on a CIFS drive are not listed. 0 go on; -1 answered. blShortBusy: column C'.
static int check_not_cifs(const char* pszFolderID, int blShortBusy)
{
    int rc = Check_If_Folder_Under_CIFS_Drive(pszFolderID);
    if (rc == 0)
        return 0;
    if (rc == -16)
        Cgi_Print_Error_Msg(LM_CGI_BUSY, blShortBusy ? LM_MSG_DB_BUSY_SHORT : LM_MSG_DB_BUSY);
    else if (rc == 1)
        Cgi_Print_Error_Msg(LM_CGI_NOT_SUPPORTED, "CIFS");
    else
        Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, "unexpected error CIFS");
    return -1;
}

static const char* item_str(json_object* ptjoItem, const char* pszKey)
{
    const char* psz = nullptr;
    return Json_Dict_Find_Str(ptjoItem, pszKey, &psz) == 0 ? psz : nullptr;
}

// Reads folderId, folderOrder and order (ascending, default 1) for the folder listings.
// 0 go on; -1 answered.
static int get_folder_params(const char*& pszFolderID, const char*& pszOrder, int& blAsc)
{
    pszFolderID = Hostapi_Cgi_Get_Param("folderId");
    if (!pszFolderID) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, MSG_BAD_FOLDER_ID);
        return -1;
    }
    pszOrder = Lm_Get_Folder_Order_Param(1);
    if (!pszOrder) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, MSG_BAD_ORDER);
        return -1;
    }
    if (Hostapi_Cgi_Get_Integer_Param("order", &blAsc) != 0)
        blAsc = 1;
    return 0;
}

// A page size: the default when absent or malformed, the cap when above it or negative (the
// library reads a negative limit as "no limit").
static int get_page_size(int nCap)
{
    int nNumber = nCap;
    if (Hostapi_Cgi_Get_Integer_Param("showNumber", &nNumber) != 0)
        return nCap;
    return nNumber < 0 || nNumber > nCap ? nCap : nNumber;
}

static int get_offset()
{
    int nOffset = 0;
    if (Hostapi_Cgi_Get_Integer_Param("offset", &nOffset) != 0 || nOffset < 0)
        return 0;
    return nOffset;
}

static bool is_folder(const char* pszLogical)
{
    struct stat st;
    return stat(Lm_Path(pszLogical).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One source root of listSourceFolder: 1 keep (with "accessible" and "is_cifs" added), 0 drop,
// -1 answered.
static int check_source_item(const Lm_Caller& caller, json_object* ptjoItem)
{
    const char* pszID = item_str(ptjoItem, "id");
    const char* pszName = item_str(ptjoItem, "name");
    if (!pszName || strcmp(pszName, "Photos") != 0) {
        int nLevel = Get_User_File_Folder_Permission(caller.User(), pszID, 0);
        if (nLevel == -219 || nLevel == LM_LEVEL_NONE)
            return 0;
        if (nLevel < 0) {
            if (Cgi_Is_Busy_Result(nLevel))
                Cgi_Print_Error_Msg(LM_CGI_BUSY, LM_MSG_DB_BUSY);
            else
                Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, "unexpected 2");
            return -1;
        }
    }
    RAIIful_Char_Pointer pszVirtual;
    int rc = Get_Folder_Path_From_Id(pszID, 0, *pszVirtual.Out());
    if (rc < 0 || !pszVirtual) {
        if (Cgi_Is_Busy_Result(rc))
            Cgi_Print_Error_Msg(LM_CGI_BUSY, LM_MSG_DB_BUSY);
        else
            Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, "unexpected 3");
        return -1;
    }
    char szReal[4096];
    rc = Hostapi_Virtual_Path_To_Absolute_Path(0, pszVirtual, sizeof szReal, szReal, 0);
    if (rc == -74)
        return 0;
    if (rc < 0) {
        Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, "unexpected 4");
        return -1;
    }
    int nCifs = CIFS_Info_Utility(szReal);
    if (nCifs < 0) {
        Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, "unexpected 5");
        return -1;
    }
    Json_Dict_Add_Bool(ptjoItem, "accessible", is_folder(szReal));
    Json_Dict_Add_Bool(ptjoItem, "is_cifs", nCifs == 1);
    return 1;
}

void Cgi_List_Source_Folder_Info(const Lm_Caller& caller)
{
    const char* pszOrder = Lm_Get_Folder_Order_Param(0);
    if (!pszOrder) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, MSG_BAD_ORDER);
        return;
    }
    RAIIful_Json sources(Json_List_Init());
    RAIIful_Json kept(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!sources.Get() || !kept.Get() || !answer.Get()) {
        Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
        return;
    }
    int rc = List_Source_Folder_Info(caller.User(), pszOrder, sources);
    if (rc < 0) {
        Cgi_Print_Error_Msg(Cgi_Is_Busy_Result(rc) ? LM_CGI_BUSY : LM_CGI_UNEXPECTED,
                            Cgi_Is_Busy_Result(rc) ? LM_MSG_DB_BUSY : "unexpected 1");
        return;
    }
    for (int i = 0, n = Json_List_Size(sources); i < n; ++i) {
        json_object* ptjoItem = Json_List_Child(sources, i);
        int nKeep = check_source_item(caller, ptjoItem);
        if (nKeep < 0)
            return;
        if (nKeep == 1)
            Json_List_Add_Obj(kept, Json_Obj_Dup(ptjoItem));
    }
    Json_Dict_Add_Int(answer, "total", Json_List_Size(kept));
    Json_Dict_Add_List(answer, "items", kept.Release());
    Json_Dict_Add_Bool(answer, "success", true);
    Cgi_Print_Payload(answer);
}

void Cgi_List_Folder_Tree(const Lm_Caller& caller)
{
    const char* pszFolderID = Hostapi_Cgi_Get_Param("folderId");
    if (!pszFolderID) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, MSG_BAD_FOLDER_ID);
        return;
    }
    const char* pszOrder = Lm_Get_Folder_Order_Param(0);
    if (!pszOrder) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, MSG_BAD_ORDER);
        return;
    }
    if (check_folder_level(caller, pszFolderID, COLUMN_A) < 0)
        return;
    RAIIful_Json folders(Json_List_Init());
    RAIIful_Json path(Json_Dict_Init());
    RAIIful_Json kept(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!folders.Get() || !path.Get() || !kept.Get() || !answer.Get()) {
        Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
        return;
    }
    int rc = List_Source_Tree_Panel(pszFolderID, pszOrder, folders, path);
    if (rc < 0) {
        Cgi_Print_Error_Msg(Cgi_Is_Busy_Result(rc) ? LM_CGI_BUSY : LM_CGI_UNEXPECTED,
                            Cgi_Is_Busy_Result(rc) ? LM_MSG_DB_BUSY : LM_MSG_UNEXPECTED);
        return;
    }
    Lm_Folder_Levels levels(caller.User());
    for (int i = 0, n = Json_List_Size(folders); i < n; ++i) {
        json_object* ptjoItem = Json_List_Child(folders, i);
        int nLevel = levels.Of(item_str(ptjoItem, "id"));
        if (nLevel < 0) {
            print_level_error(nLevel, COLUMN_A);
            return;
        }
        if (nLevel > LM_LEVEL_NONE)
            Json_List_Add_Obj(kept, Json_Obj_Dup(ptjoItem));
    }
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_List(answer, "items", kept.Release());
    Json_Dict_Add_Dict(answer, "path", path.Release());
    Cgi_Print_Payload(answer);
}

void Cgi_List_Folder_Item(const Lm_Caller& caller)
{
    const char* pszFolderID = nullptr;
    const char* pszOrder = nullptr;
    int blAsc = 1;
    if (get_folder_params(pszFolderID, pszOrder, blAsc) < 0)
        return;
    if (check_folder_level(caller, pszFolderID, COLUMN_A) < 0 || check_not_cifs(pszFolderID, 0) < 0)
        return;
    RAIIful_Json folders(Json_List_Init());
    RAIIful_Json files(Json_List_Init());
    RAIIful_Json kept(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!folders.Get() || !files.Get() || !kept.Get() || !answer.Get()) {
        Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
        return;
    }
    int rc = List_Folder_Items(caller.User(), pszFolderID, pszOrder, blAsc, folders, files);
    if (rc < 0) {
        if (Cgi_Is_Busy_Result(rc))
            Cgi_Print_Error_Msg(LM_CGI_BUSY, LM_MSG_DB_BUSY);
        else if (rc == -22)
            Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, MSG_BAD_FOLDER);
        else
            Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
        return;
    }
    Lm_Folder_Levels levels(caller.User());
    for (int i = 0, n = Json_List_Size(folders); i < n; ++i) {
        json_object* ptjoItem = Json_List_Child(folders, i);
        int nLevel = levels.Of(item_str(ptjoItem, "id"));
        if (nLevel < 0) {
            Cgi_Print_Error_Msg(Cgi_Is_Busy_Result(nLevel) ? LM_CGI_BUSY : LM_CGI_UNEXPECTED,
                                Cgi_Is_Busy_Result(nLevel) ? LM_MSG_DB_BUSY : LM_MSG_UNEXPECTED);
            return;
        }
        if (nLevel > LM_LEVEL_NONE)
            Json_List_Add_Obj(kept, Json_Obj_Dup(ptjoItem));
    }
    Json_Dict_Add_List(answer, "folder_items", kept.Release());
    Json_Dict_Add_List(answer, "file_items", files.Release());
    Json_Dict_Add_Bool(answer, "success", true);
    Cgi_Print_Payload(answer);
}

void Cgi_List_Folder_Subfolders(const Lm_Caller& caller)
{
    const char* pszFolderID = nullptr;
    const char* pszOrder = nullptr;
    int blAsc = 1;
    if (get_folder_params(pszFolderID, pszOrder, blAsc) < 0)
        return;
    if (check_folder_level(caller, pszFolderID, COLUMN_B) < 0 || check_not_cifs(pszFolderID, 1) < 0)
        return;
    int nOffset = get_offset();
    int nLimit = get_page_size(LM_FOLDER_PAGE_MAX);
    RAIIful_Json folders(Json_List_Init());
    RAIIful_Json kept(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!folders.Get() || !kept.Get() || !answer.Get()) {
        Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
        return;
    }
    int nTotal = 0;
    int rc = List_Folder_Subfolder(caller.User(), pszFolderID, pszOrder, blAsc, nOffset, nLimit, folders,
                                   nTotal);
    if (rc < 0) {
        if (Cgi_Is_Busy_Result(rc))
            Cgi_Print_Error_Msg(LM_CGI_BUSY, LM_MSG_DB_BUSY_SHORT);
        else if (rc == -22)
            Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, MSG_BAD_FOLDER);
        else
            Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, "unexpected error data");
        return;
    }
    Lm_Folder_Levels levels(caller.User());
    for (int i = 0, n = Json_List_Size(folders); i < n; ++i) {
        json_object* ptjoItem = Json_List_Child(folders, i);
        int nLevel = levels.Of(item_str(ptjoItem, "id"));
        if (nLevel == -61 || nLevel == -22 || nLevel == LM_LEVEL_NONE)
            continue;
        if (Cgi_Is_Busy_Result(nLevel)) {
            Cgi_Print_Error_Msg(LM_CGI_BUSY, LM_MSG_DB_BUSY_SHORT);
            return;
        }
        if (nLevel < 0) {
            Cgi_Print_Error_Msg_Num(LM_CGI_UNEXPECTED, "unexpected error sub permission", nLevel);
            return;
        }
        Json_List_Add_Obj(kept, Json_Obj_Dup(ptjoItem));
    }
    Json_Dict_Add_List(answer, "folder_items", kept.Release());
    Json_Dict_Add_Int(answer, "total", nTotal);
    Json_Dict_Add_Bool(answer, "success", true);
    Cgi_Print_Payload(answer);
}

void Cgi_List_Folder_Files(const Lm_Caller& caller)
{
    const char* pszFolderID = nullptr;
    const char* pszOrder = nullptr;
    int blAsc = 1;
    if (get_folder_params(pszFolderID, pszOrder, blAsc) < 0)
        return;
    if (check_folder_level(caller, pszFolderID, COLUMN_B) < 0 || check_not_cifs(pszFolderID, 1) < 0)
        return;
    int nOffset = get_offset();
    int nLimit = get_page_size(LM_FILE_PAGE_MAX);
    RAIIful_Json files(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!files.Get() || !answer.Get()) {
        Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
        return;
    }
    int nTotal = 0;
    int rc = List_Folder_Files(caller.User(), pszFolderID, pszOrder, blAsc, nOffset, nLimit, files, nTotal);
    if (rc < 0) {
        if (Cgi_Is_Busy_Result(rc))
            Cgi_Print_Error_Msg(LM_CGI_BUSY, LM_MSG_DB_BUSY_SHORT);
        else if (rc == -22)
            Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, MSG_BAD_FOLDER);
        else
            Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, "unexpected error: file");
        return;
    }
    Json_Dict_Add_List(answer, "file_items", files.Release());
    Json_Dict_Add_Int(answer, "total", nTotal);
    Json_Dict_Add_Bool(answer, "success", true);
    Cgi_Print_Payload(answer);
}

void Cgi_Get_Folder_Info_From_Name(const Lm_Caller& caller)
{
    const char* pszFolderID = Hostapi_Cgi_Get_Param("folderId");
    if (!pszFolderID) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "parent folder ID");
        return;
    }
    const char* pszName = Hostapi_Cgi_Get_Param("name");
    if (!pszName) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "folder name");
        return;
    }
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get()) {
        Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
        return;
    }
    json_object* ptjoInfo = nullptr;
    int rc = Get_Folder_Info_With_Name(caller.User(), pszFolderID, pszName, ptjoInfo);
    RAIIful_Json info(ptjoInfo);
    if (rc < 0) {
        if (rc == -219 || rc == -61)
            Cgi_Print_Error_Msg(LM_CGI_NOT_FOUND, "can not find folder");
        else if (Cgi_Is_Busy_Result(rc))
            Cgi_Print_Error_Msg(LM_CGI_BUSY, LM_MSG_DB_BUSY_SHORT);
        else if (rc == -13)
            Cgi_Print_Error_Msg(LM_CGI_NO_PERMISSION, "no permission");
        else
            Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
        return;
    }
    Json_Dict_Add_Obj(answer, "items", info.Release());
    Json_Dict_Add_Bool(answer, "success", true);
    Cgi_Print_Payload(answer);
}
