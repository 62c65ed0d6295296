// The folder acts: media-source roots, the folder tree panel, the items, subfolders and files of a
// folder, and one subfolder by name; filtered by the user's read right on each listed folder.
#include "base/root_path.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/kept_connection.h"
#include "catalogue/ops/access_checks.h"
#include "catalogue/ops/folder_browsing.h"
#include "catalogue/ops/source_folders.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/shares.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"
#include "catalogue/ops/media_access.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The answers of the acts' own checks; the library's results answer through the tables below.
#define MSG_BAD_ORDER "get folder list order type error."
#define MSG_BAD_FOLDER_ID "get folder ID error."
#define MSG_CIFS "CIFS"                   // a listed folder on a CIFS drive
#define MSG_PARENT_ID "parent folder ID"  // folderInfoFromName
#define MSG_FOLDER_NAME "folder name"     // folderInfoFromName
#define MSG_BAD_FOLDER "bad folder ID."
#define MSG_CIFS_FAILED "unexpected error CIFS"

static const char* const kTwoOrders[] = {"time", "name"};
static const char* const kFourOrders[] = {"time", "recently", "name", "photo_time"};

// The answers of the requested folder's checks: column A (tree panel, item list) answers busy at
// length, column B (subfolders, files) briefly.
static const Cgi_Answer kLevelFailedA[] = {
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID_NO_STOP},
    {-61, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID_NO_STOP},
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};
static const Cgi_Answer kLevelFailedB[] = {
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID_NO_STOP},
    {-61, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID_NO_STOP},
    kCgiBusyShortRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error permission"},
};
static const Cgi_Answer kCifsFailedA[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, MSG_CIFS_FAILED},
};
static const Cgi_Answer kCifsFailedB[] = {
    kCgiBusyShortRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, MSG_CIFS_FAILED},
};

struct Folder_Checks {
    Cgi_Answers level;  // the user's level on the folder could not be had
    Cgi_Answers cifs;   // the CIFS test failed
};
static const Folder_Checks kColumnA = {kLevelFailedA, kCifsFailedA};
static const Folder_Checks kColumnB = {kLevelFailedB, kCifsFailedB};

// The library's failures of the listings, and of the user's level on one listed folder.
static const Cgi_Answer kBusyOrUnexpected[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};
static const Cgi_Answer kItemsFailed[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, MSG_BAD_FOLDER},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};
static const Cgi_Answer kSubfoldersFailed[] = {
    kCgiBusyShortRow,
    {-22, LM_CGI_BAD_PARAMETER, MSG_BAD_FOLDER},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error data"},
};
static const Cgi_Answer kSubfolderLevelFailed[] = {
    kCgiBusyShortRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error sub permission", true},
};
static const Cgi_Answer kFilesFailed[] = {
    kCgiBusyShortRow,
    {-22, LM_CGI_BAD_PARAMETER, MSG_BAD_FOLDER},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error: file"},
};
static const Cgi_Answer kFolderByNameFailed[] = {
    {-219, LM_CGI_NOT_FOUND, "can not find folder"},
    {-61, LM_CGI_NOT_FOUND, "can not find folder"},
    kCgiBusyShortRow,
    {-13, LM_CGI_NO_PERMISSION, LM_MSG_NO_PERMISSION},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// listSourceFolder names the step that failed.
static const Cgi_Answer kSourcesFailed[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 1"},
};
static const Cgi_Answer kSourceLevelFailed[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 2"},
};
static const Cgi_Answer kSourcePathFailed[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 3"},
};
static const Cgi_Answer kSourceRealPathFailed[] = {
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 4"},
};
static const Cgi_Answer kSourceCifsFailed[] = {
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 5"},
};

// The requested folder must be readable by the user.
static Cgi_Reply check_readable(const Lm_Caller& caller, const char* pszFolderID, const Cgi_Answers& failed)
{
    int nLevel = Get_User_File_Folder_Permission(caller.User(), pszFolderID, 0);
    if (nLevel < 0)
        return Cgi_Result(nLevel, failed);
    if (nLevel == LM_LEVEL_NONE)
        return Cgi_Error(LM_CGI_NO_PERMISSION, LM_MSG_HAS_NO_PRIVILEGE);
    return Cgi_Reply();
}

// Folders on a CIFS drive are not listed.
static Cgi_Reply check_not_cifs(const char* pszFolderID, const Cgi_Answers& failed)
{
    int rc = Check_If_Folder_Under_CIFS_Drive(pszFolderID);
    if (rc == 1)
        return Cgi_Error(LM_CGI_NOT_SUPPORTED, MSG_CIFS);
    if (rc < 0)
        return Cgi_Result(rc, failed);
    return Cgi_Reply();
}

// The folder a listing names (folderId, folderOrder, order ascending by default), read and then
// checked: readable by the user and not on a CIFS drive; and the page a paged listing asks for.
struct Folder_Listing {
    const char* pszFolderID = nullptr;
    const char* pszOrder = nullptr;
    int blAsc = 1;
    int nOffset = 0;
    int nLimit = 0;
};

static Cgi_Reply open_listing(const Lm_Caller& caller, const Folder_Checks& checks, Folder_Listing& listing)
{
    if (Cgi_Reply refused = Lm_Param_Text("folderId", listing.pszFolderID, MSG_BAD_FOLDER_ID))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Choice("folderOrder", kFourOrders, "name", listing.pszOrder, MSG_BAD_ORDER))
        return refused;
    listing.blAsc = Lm_Param_Int_Or("order", 1);
    if (Cgi_Reply refused = check_readable(caller, listing.pszFolderID, checks.level))
        return refused;
    return check_not_cifs(listing.pszFolderID, checks.cifs);
}

// A paged listing (subfolders, files) answers its checks as column B. `offset`: 0 when negative
// or malformed; `showNumber`: the cap when absent, malformed, negative or above it (the library
// reads a negative limit as "no limit").
static Cgi_Reply open_paged_listing(const Lm_Caller& caller, int nCap, Folder_Listing& listing)
{
    if (Cgi_Reply refused = open_listing(caller, kColumnB, listing))
        return refused;
    listing.nOffset = Lm_Param_Int_Or("offset", 0);
    if (listing.nOffset < 0)
        listing.nOffset = 0;
    listing.nLimit = Lm_Param_Int_Or("showNumber", nCap);
    if (listing.nLimit < 0 || listing.nLimit > nCap)
        listing.nLimit = nCap;
    return Cgi_Reply();
}

static const char* item_str(json_object* ptjoItem, const char* pszKey)
{
    const char* psz = nullptr;
    return Json_Dict_Find_Str(ptjoItem, pszKey, &psz) == 0 ? psz : nullptr;
}

// Puts into vKept the indexes of the nCount listed folders the user may read, in order; fnID gives
// the ID of each (null for none). With blLeaveOutGone a folder whose level cannot be had because its
// ID or path is gone (-22, -61) is left out; any other failed level answers through failed.
static Cgi_Reply readable_folders(const Lm_Caller& caller, size_t nCount, const std::function<const char*(size_t)>& fnID,
                                  bool blLeaveOutGone, const Cgi_Answers& failed, std::vector<size_t>& vKept,
                                  Lm_Listing_Access* pAccess, Lm_Path_Memo* pPaths)
{
    Lm_Folder_Levels levels(caller.User(), pAccess, pPaths);
    for (size_t i = 0; i < nCount; ++i) {
        int nLevel = levels.Of(fnID(i));
        if (blLeaveOutGone && (nLevel == -61 || nLevel == -22))
            continue;
        if (nLevel < 0)
            return Cgi_Result(nLevel, failed);
        if (nLevel > LM_LEVEL_NONE)
            vKept.push_back(i);
    }
    return Cgi_Reply();
}

// Puts into ptjoKept the listed folders the user may read, in order: the same items, shared (the
// listing's own list is dropped after this and nothing changes them).
static Cgi_Reply keep_readable(const Lm_Caller& caller, json_object* ptjoFolders, bool blLeaveOutGone,
                               const Cgi_Answers& failed, json_object* ptjoKept, Lm_Listing_Access* pAccess = nullptr,
                               Lm_Path_Memo* pPaths = nullptr)
{
    int n = Json_List_Size(ptjoFolders);
    std::vector<size_t> kept;
    auto id = [&](size_t i) { return item_str(Json_List_Child(ptjoFolders, (int)i), "id"); };
    if (Cgi_Reply refused = readable_folders(caller, n < 0 ? 0 : (size_t)n, id, blLeaveOutGone, failed, kept,
                                             pAccess, pPaths))
        return refused;
    for (size_t i : kept)
        Json_List_Add_Obj(ptjoKept, json_object_get(Json_List_Child(ptjoFolders, (int)i)));
    return Cgi_Reply();
}

// The same for text rows: the rows the user may read are kept, the others dropped.
static Cgi_Reply keep_readable_rows(const Lm_Caller& caller, Lm_Folder_Rows& rows, bool blLeaveOutGone,
                                    const Cgi_Answers& failed, Lm_Listing_Access* pAccess, Lm_Path_Memo* pPaths)
{
    std::string strID;
    auto id = [&](size_t i) {
        strID = rows.Id(i);
        return strID.empty() ? nullptr : strID.c_str();
    };
    std::vector<size_t> kept;
    if (Cgi_Reply refused = readable_folders(caller, rows.vKeys.size(), id, blLeaveOutGone, failed, kept, pAccess,
                                             pPaths))
        return refused;
    rows.textRows.Keep(kept);
    return Cgi_Reply();
}

static bool is_folder(const char* pszLogical)
{
    struct stat st;
    return stat(Lm_Path(pszLogical).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One source root of listSourceFolder: kept, with "accessible" and "is_cifs" added, or left out.
static Cgi_Reply check_source_item(const Lm_Caller& caller, json_object* ptjoItem, bool& blKeep)
{
    blKeep = false;
    const char* pszID = item_str(ptjoItem, "id");
    const char* pszName = item_str(ptjoItem, "name");
    if (!pszName || strcmp(pszName, "Photos") != 0) {
        int nLevel = Get_User_File_Folder_Permission(caller.User(), pszID, 0);
        if (nLevel == -219 || nLevel == LM_LEVEL_NONE)
            return Cgi_Reply();
        if (nLevel < 0)
            return Cgi_Result(nLevel, kSourceLevelFailed);
    } else if (Lm_User_Can_Read_Source(caller.User(), pszName) != 1) {
        // The shared space is judged by the user's privilege on its share, as every listing of it
        // is: without one, not even its counts and cover are his to see.
        return Cgi_Reply();
    }
    RAIIful_Char_Pointer pszVirtual;
    int rc = Get_Folder_Path_From_Id(pszID, 0, *pszVirtual.Out());
    if (rc < 0 || !pszVirtual)
        return Cgi_Result(rc < 0 ? rc : -161, kSourcePathFailed);
    char szReal[4096];
    rc = Hostapi_Virtual_Path_To_Absolute_Path(0, pszVirtual, sizeof szReal, szReal, 0);
    if (rc == -74)
        return Cgi_Reply();
    if (rc < 0)
        return Cgi_Result(rc, kSourceRealPathFailed);
    int nCifs = CIFS_Info_Utility(szReal);
    if (nCifs < 0)
        return Cgi_Result(nCifs, kSourceCifsFailed);
    Json_Dict_Add_Bool(ptjoItem, "accessible", is_folder(szReal));
    Json_Dict_Add_Bool(ptjoItem, "is_cifs", nCifs == 1);
    blKeep = true;
    return Cgi_Reply();
}

Cgi_Reply Cgi_List_Source_Folder_Info(const Lm_Caller& caller)
{
    const char* pszOrder = nullptr;
    if (Cgi_Reply refused = Lm_Param_Choice("folderOrder", kTwoOrders, "name", pszOrder, MSG_BAD_ORDER))
        return refused;
    RAIIful_Json sources(Json_List_Init());
    RAIIful_Json kept(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!sources.Get() || !kept.Get() || !answer.Get())
        return Cgi_Result(-12);
    int rc = List_Source_Folder_Info(caller.User(), pszOrder, sources);
    if (rc < 0)
        return Cgi_Result(rc, kSourcesFailed);
    for (int i = 0, n = Json_List_Size(sources); i < n; ++i) {
        json_object* ptjoItem = Json_List_Child(sources, i);
        bool blKeep = false;
        if (Cgi_Reply failed = check_source_item(caller, ptjoItem, blKeep))
            return failed;
        if (blKeep)
            Json_List_Add_Obj(kept, Json_Obj_Dup(ptjoItem));
    }
    Json_Dict_Add_Int(answer, "total", Json_List_Size(kept));
    Json_Dict_Add_List(answer, "items", kept.Release());
    Json_Dict_Add_Bool(answer, "success", true);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_List_Folder_Tree(const Lm_Caller& caller)
{
    // The checks, the listing and the levels share one catalogue connection.
    Lm_Kept_Connection_Scope one_connection;
    const char* pszFolderID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("folderId", pszFolderID, MSG_BAD_FOLDER_ID))
        return refused;
    const char* pszOrder = nullptr;
    if (Cgi_Reply refused = Lm_Param_Choice("folderOrder", kTwoOrders, "name", pszOrder, MSG_BAD_ORDER))
        return refused;
    if (Cgi_Reply refused = check_readable(caller, pszFolderID, kColumnA.level))
        return refused;
    RAIIful_Json folders(Json_List_Init());
    RAIIful_Json path(Json_Dict_Init());
    RAIIful_Json kept(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!folders.Get() || !path.Get() || !kept.Get() || !answer.Get())
        return Cgi_Result(-12);
    int rc = List_Source_Tree_Panel(pszFolderID, pszOrder, folders, path);
    if (rc < 0)
        return Cgi_Result(rc, kBusyOrUnexpected);
    if (Cgi_Reply failed = keep_readable(caller, folders, false, kColumnA.level, kept))
        return failed;
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_List(answer, "items", kept.Release());
    Json_Dict_Add_Dict(answer, "path", path.Release());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_List_Folder_Item(const Lm_Caller& caller)
{
    Lm_Kept_Connection_Scope one_connection;
    Folder_Listing listing;
    if (Cgi_Reply refused = open_listing(caller, kColumnA, listing))
        return refused;
    RAIIful_Json folders(Json_List_Init());
    RAIIful_Json files(Json_List_Init());
    RAIIful_Json kept(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!folders.Get() || !files.Get() || !kept.Get() || !answer.Get())
        return Cgi_Result(-12);
    // One judge of the user's rights, and the folder paths the covers found, serve the covers and the
    // folders' levels.
    Lm_Listing_Access access(caller.User());
    Lm_Path_Memo paths;
    int rc = List_Folder_Items(caller.User(), listing.pszFolderID, listing.pszOrder, listing.blAsc, folders, files,
                               &access, &paths);
    if (rc < 0)
        return Cgi_Result(rc, kItemsFailed);
    if (Cgi_Reply failed = keep_readable(caller, folders, false, kBusyOrUnexpected, kept, &access, &paths))
        return failed;
    Json_Dict_Add_List(answer, "folder_items", kept.Release());
    Json_Dict_Add_List(answer, "file_items", files.Release());
    Json_Dict_Add_Bool(answer, "success", true);
    return Cgi_Payload(answer.Release());
}

// The answer of a paged listing: its page of items, the folder's total, success.
static Cgi_Reply page_answer(json_object* ptjoAnswer, const char* pszKey, json_object* ptjoItems, int nTotal)
{
    Json_Dict_Add_List(ptjoAnswer, pszKey, ptjoItems);
    Json_Dict_Add_Int(ptjoAnswer, "total", nTotal);
    Json_Dict_Add_Bool(ptjoAnswer, "success", true);
    return Cgi_Payload(ptjoAnswer);
}

Cgi_Reply Cgi_List_Folder_Subfolders(const Lm_Caller& caller)
{
    Lm_Kept_Connection_Scope one_connection;
    Folder_Listing listing;
    if (Cgi_Reply refused = open_paged_listing(caller, LM_FOLDER_PAGE_MAX, listing))
        return refused;
    RAIIful_Json kept(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!kept.Get() || !answer.Get())
        return Cgi_Result(-12);
    int nTotal = 0;
    // One judge of the user's rights, and the folder paths the covers found, serve the covers and the
    // folders' levels. The items are written as text: a page of many folders makes no value per member.
    Lm_Listing_Access access(caller.User());
    Lm_Path_Memo paths;
    Lm_Folder_Rows folders;
    int rc = List_Folder_Subfolder(caller.User(), listing.pszFolderID, listing.pszOrder, listing.blAsc,
                                   listing.nOffset, listing.nLimit, folders, nTotal, &access, &paths);
    if (rc < 0)
        return Cgi_Result(rc, kSubfoldersFailed);
    if (Cgi_Reply failed = keep_readable_rows(caller, folders, true, kSubfolderLevelFailed, &access, &paths))
        return failed;
    if (Json_List_Take_Rows(kept, std::move(folders.textRows)) != 0)
        return Cgi_Result(-12);
    return page_answer(answer.Release(), "folder_items", kept.Release(), nTotal);
}

Cgi_Reply Cgi_List_Folder_Files(const Lm_Caller& caller)
{
    Lm_Kept_Connection_Scope one_connection;
    Folder_Listing listing;
    if (Cgi_Reply refused = open_paged_listing(caller, LM_FILE_PAGE_MAX, listing))
        return refused;
    RAIIful_Json files(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!files.Get() || !answer.Get())
        return Cgi_Result(-12);
    int nTotal = 0;
    int rc = List_Folder_Files(caller.User(), listing.pszFolderID, listing.pszOrder, listing.blAsc,
                               listing.nOffset, listing.nLimit, files, nTotal);
    if (rc < 0)
        return Cgi_Result(rc, kFilesFailed);
    return page_answer(answer.Release(), "file_items", files.Release(), nTotal);
}

Cgi_Reply Cgi_Get_Folder_Info_From_Name(const Lm_Caller& caller)
{
    const char* pszFolderID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("folderId", pszFolderID, MSG_PARENT_ID))
        return refused;
    const char* pszName = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("name", pszName, MSG_FOLDER_NAME))
        return refused;
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Result(-12);
    json_object* ptjoInfo = nullptr;
    int rc = Get_Folder_Info_With_Name(caller.User(), pszFolderID, pszName, ptjoInfo);
    RAIIful_Json info(ptjoInfo);
    if (rc < 0)
        return Cgi_Result(rc, kFolderByNameFailed);
    Json_Dict_Add_Obj(answer, "items", info.Release());
    Json_Dict_Add_Bool(answer, "success", true);
    return Cgi_Payload(answer.Release());
}
