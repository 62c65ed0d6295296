// Media-source acts: adding and removing the caller's media sources, listing them with their state,
// and choosing where the caller's browser uploads go. Every listed share is checked before one is written.
#include "base/root_path.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/real_path.h"
#include "catalogue/ops/source_folders.h"
#include "host/cgi.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "host/shares.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"
#include "catalogue/ops/media_access.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

// Longest source list a request may name; the host has far fewer shares.
#define LM_SOURCE_LIST_MAX 256
#define LM_SHARE_PATH_MAX 4096
#define LM_SHARE_NAME_MAX 256
// The host's cached CIFS answer is missing; its CIFS utility must be asked.
#define LM_CIFS_NOT_CACHED (-11)

// The answers of the acts' own checks; the library's results answer through the tables below.
#define MSG_FORMAT "source format error."
#define MSG_NOT_SHARE "source path is not share folder."
#define MSG_NOT_SUPPORTED "share is not supported."
#define MSG_KIND_REFUSED "share type not allowed as media source."
#define MSG_GET_ADDED "get source error."           // addMediaSource
#define MSG_NO_SHARE_INFO "get share info failed."  // addMediaSource
#define MSG_NO_SOURCE_PATH "source path failed."    // addMediaSource
#define MSG_GET_REMOVED "get source failed."        // delMediaSource
#define MSG_SHARED_SPACE "shared space"             // setUploadSource
#define MSG_SOURCE "source"                         // setUploadSource

static const Cgi_Answer kAddFailed[] = {
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER},
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};
static const Cgi_Answer kDeleteFailed[] = {
    {-154, LM_CGI_NOT_APPLIED, "default source"},
    {-61, LM_CGI_BAD_PARAMETER, "user does not set this share as source."},
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};
static const Cgi_Answer kSourcesFailed[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 1."},
};
static const Cgi_Answer kSourcePathFailed[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 2"},
};
static const Cgi_Answer kSourceRealPathFailed[] = {
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 3"},
};
static const Cgi_Answer kSourceCifsFailed[] = {
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 4"},
};
static const Cgi_Answer kSourceLevelFailed[] = {
    kCgiBusyShortRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error: user permission", true},
};
static const Cgi_Answer kUploadFailed[] = {
    {-163, LM_CGI_NOT_APPLIED, MSG_SOURCE},
    kCgiFileBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

struct Share_Record_Free {
    void operator()(_SHARE_INFO_* ptShare) const { Release_Share_List(ptShare); }
};
typedef std::unique_ptr<_SHARE_INFO_, Share_Record_Free> Share_Record;

static bool is_home_name(const char* pszShare)
{
    return strcasecmp(pszShare, "Home") == 0 || strcasecmp(pszShare, "User Homes") == 0;
}

// The `source` list: present (else pszMissingMsg), a JSON list of 1 to LM_SOURCE_LIST_MAX texts.
static Cgi_Reply read_sources(const char* pszMissingMsg, RAIIful_Json& list)
{
    const char* pszText = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("source", pszText, pszMissingMsg))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Json_List("source", list, MSG_FORMAT, MSG_FORMAT))
        return refused;
    int n = Json_List_Size(list);
    if (n < 1 || n > LM_SOURCE_LIST_MAX)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_FORMAT);
    for (int i = 0; i < n; ++i) {
        if (!Json_Get_String(Json_List_Child(list, i)))
            return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_FORMAT);
    }
    return Cgi_Reply();
}

// The host's CIFS test of a share folder: its cached answer, or its CIFS utility's when none is cached.
static int cifs_answer(const char* pszPath)
{
    int rc = Is_Path_Under_Cifs_Drive_Shared_Folder(1, pszPath, nullptr);
    if (rc != LM_CIFS_NOT_CACHED)
        return rc;
    O_FE_CIFS_HELPER helper(1, pszPath);
    return helper.Is_Path_Under_Cifs_Drive(pszPath, nullptr);
}

// A 0-or-1 answer of a share-kind test: 1 refuses the share, anything but 0 is unexpected.
static Cgi_Reply kind_answer(int rc)
{
    if (rc == 1)
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, MSG_KIND_REFUSED);
    if (rc != 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
    return Cgi_Reply();
}

// Encrypted shares, shares on external devices and shares on CIFS drives are never sources.
static Cgi_Reply check_share_kind(const char* pszShare)
{
    char szPath[LM_SHARE_PATH_MAX];
    if (Get_Share_Path(pszShare, szPath, sizeof szPath) != 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
    _SHARE_INFO_* ptRaw = nullptr;
    int rc = Get_Samba_Share(pszShare, &ptRaw);
    Share_Record record(ptRaw);
    if (rc != 0 || !record)
        return Cgi_Error(LM_CGI_SETTINGS_UNREADABLE, MSG_NO_SHARE_INFO);
    if (Cgi_Reply refused = kind_answer(Is_Encrypted_Share(record.get())))
        return refused;
    if (Cgi_Reply refused = kind_answer(Is_External_Device_Share(pszShare, 8, nullptr)))
        return refused;
    return kind_answer(cifs_answer(szPath));
}

// One share of addMediaSource, checked in the fixed order; its real name (the host's own letter
// case, which the catalogue's share folders carry) into strReal.
static Cgi_Reply check_new_source(const Lm_Caller& caller, const char* pszShare, std::string& strReal)
{
    if (Is_Share_Exist(pszShare) != 1)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_NOT_SHARE);
    if (is_home_name(pszShare))
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, MSG_NOT_SUPPORTED);
    char szReal[LM_SHARE_NAME_MAX];
    if (Get_Share_Real_Name(pszShare, szReal, sizeof szReal) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_NOT_SHARE);
    strReal = szReal;
    if (Cgi_Reply refused = check_share_kind(szReal))
        return refused;
    char szPath[LM_SHARE_PATH_MAX];
    if (Hostapi_Get_Shared_Folder_Path(szReal, 0, sizeof szPath, szPath, 0) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_NO_SOURCE_PATH);
    int nPrivilege = HOST_PRIVILEGE_NONE;
    if (Hostapi_Get_Share_Privilege(caller.User(), 1, szPath, &nPrivilege) != 0 || nPrivilege == HOST_PRIVILEGE_NONE)
        return Cgi_Error_Num(LM_CGI_NO_PERMISSION, LM_MSG_HAS_NO_PRIVILEGE, nPrivilege);
    return Cgi_Reply();
}

static bool list_holds(json_object* ptjlList, const std::string& strName)
{
    for (int i = 0, n = Json_List_Size(ptjlList); i < n; ++i) {
        const char* pszItem = Json_Get_String(Json_List_Child(ptjlList, i));
        if (pszItem && strName == pszItem)
            return true;
    }
    return false;
}

Cgi_Reply Cgi_Add_Media_Source(const Lm_Caller& caller)
{
    RAIIful_Json sources;
    if (Cgi_Reply refused = read_sources(MSG_GET_ADDED, sources))
        return refused;
    RAIIful_Json real(Json_List_Init());
    if (!real.Get())
        return Cgi_Result(-12);
    for (int i = 0, n = Json_List_Size(sources); i < n; ++i) {
        std::string strReal;
        if (Cgi_Reply refused = check_new_source(caller, Json_Get_String(Json_List_Child(sources, i)), strReal))
            return refused;
        if (!list_holds(real, strReal))
            Json_List_Add_Str(real, strReal.c_str());
    }
    int rc = Add_Media_Source(caller.User(), real);
    Reload_All_Process("lmsync");
    if (rc < 0)
        return Cgi_Result(rc, kAddFailed);
    // The daemons that work on the sources' media look for the new source's work.
    Reload_All_Process("geocode");
    Reload_All_Process("visagent");
    Reload_All_Process("digester");
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Delete_Media_Source(const Lm_Caller& caller)
{
    RAIIful_Json sources;
    if (Cgi_Reply refused = read_sources(MSG_GET_REMOVED, sources))
        return refused;
    for (int i = 0, n = Json_List_Size(sources); i < n; ++i) {
        const char* pszShare = Json_Get_String(Json_List_Child(sources, i));
        if (Is_Share_Exist(pszShare) != 1 && !Is_Share_Name_Valid_Archive(pszShare))
            return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_NOT_SHARE);
        if (is_home_name(pszShare) || strcmp(pszShare, "Photos") == 0)
            return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, MSG_NOT_SUPPORTED);
    }
    int rc = Delete_Media_Source(caller.User(), sources);
    Reload_All_Process("lmsync");
    if (rc < 0)
        return Cgi_Result(rc, kDeleteFailed);
    return Cgi_Plain_Success();
}

static const char* item_str(json_object* ptjoItem, const char* pszKey)
{
    const char* psz = nullptr;
    return Json_Dict_Find_Str(ptjoItem, pszKey, &psz) == 0 ? psz : nullptr;
}

static bool is_folder(const char* pszLogical)
{
    struct stat st;
    return stat(Lm_Path(pszLogical).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the caller's uploads go: the shared space ("Photos"), or one of the sources.
struct Upload_Destination {
    int blShared = 0;
    std::string strShare = "Home";
};

// One source item of listMediaSource with "accessible", "writable" and "is_cifs" added; blKeep
// false leaves it out (no folder ID, name or home flag, or a folder the host no longer places).
static Cgi_Reply add_source_state(const Lm_Caller& caller, json_object* ptjoItem, bool& blKeep)
{
    blKeep = false;
    const char* pszID = item_str(ptjoItem, "id");
    bool blHome = false;
    if (!pszID || !item_str(ptjoItem, "name") || Json_Dict_Find_Bool(ptjoItem, "is_home", &blHome) != 0)
        return Cgi_Reply();
    RAIIful_Char_Pointer pszVirtual;
    int rc = Get_Folder_Path_From_Id(pszID, 0, *pszVirtual.Out());
    if (rc < 0 || !pszVirtual)
        return Cgi_Result(rc < 0 ? rc : -161, kSourcePathFailed);
    char szReal[LM_SHARE_PATH_MAX];
    rc = Hostapi_Virtual_Path_To_Absolute_Path(0, pszVirtual, sizeof szReal, szReal, 0);
    if (rc == -74)
        return Cgi_Reply();
    if (rc < 0)
        return Cgi_Result(rc, kSourceRealPathFailed);
    int nCifs = CIFS_Info_Utility(szReal);
    if (nCifs < 0)
        return Cgi_Result(nCifs, kSourceCifsFailed);
    int nLevel = LM_LEVEL_NONE;
    if (is_folder(szReal)) {
        nLevel = Get_User_File_Folder_Permission(caller.User(), pszID, 0);
        if (nLevel < 0)
            return Cgi_Result(nLevel, kSourceLevelFailed);
    }
    Json_Dict_Add_Bool(ptjoItem, "accessible", nLevel >= LM_LEVEL_READ);
    Json_Dict_Add_Bool(ptjoItem, "writable", nLevel >= LM_LEVEL_READ_WRITE);
    Json_Dict_Add_Bool(ptjoItem, "is_cifs", nCifs == 1);
    blKeep = true;
    return Cgi_Reply();
}

static bool is_upload_share(const Lm_Caller& caller, json_object* ptjoItem, const Upload_Destination& dest)
{
    const char* pszName = item_str(ptjoItem, "name");
    if (dest.blShared)
        return strcmp(pszName, "Photos") == 0;
    bool blHome = false;
    Json_Dict_Find_Bool(ptjoItem, "is_home", &blHome);
    return dest.strShare == pszName || (blHome && Is_Default_Upload_Destinaiton_Home(caller.User()) == 1);
}

// Without the shared space, the first home item is the destination when no item claimed it.
static void mark_home_destination(json_object* ptjlItems)
{
    for (int i = 0, n = Json_List_Size(ptjlItems); i < n; ++i) {
        bool blFlag = false;
        if (Json_Dict_Find_Bool(Json_List_Child(ptjlItems, i), "is_upload_share", &blFlag) == 0 && blFlag)
            return;
    }
    for (int i = 0, n = Json_List_Size(ptjlItems); i < n; ++i) {
        json_object* ptjoItem = Json_List_Child(ptjlItems, i);
        bool blHome = false;
        if (Json_Dict_Find_Bool(ptjoItem, "is_home", &blHome) == 0 && blHome) {
            Json_Dict_Add_Bool(ptjoItem, "is_upload_share", true);
            return;
        }
    }
}

Cgi_Reply Cgi_List_Media_Source(const Lm_Caller& caller)
{
    RAIIful_Json sources(Json_List_Init());
    RAIIful_Json items(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!sources.Get() || !items.Get() || !answer.Get())
        return Cgi_Result(-12);
    int rc = List_Source_Name(caller.User(), sources);
    if (rc < 0)
        return Cgi_Result(rc, kSourcesFailed);
    Upload_Destination dest;
    RAIIful_Char_Pointer pszShare;
    if (Get_User_Defualt_Upload_Destination(caller.User(), dest.blShared, pszShare.Out()) == 0 && pszShare)
        dest.strShare = pszShare.Get();
    else
        dest.blShared = 0;
    for (int i = 0, n = Json_List_Size(sources); i < n; ++i) {
        json_object* ptjoItem = Json_List_Child(sources, i);
        bool blKeep = false;
        if (Cgi_Reply failed = add_source_state(caller, ptjoItem, blKeep))
            return failed;
        if (!blKeep)
            continue;
        Json_Dict_Add_Bool(ptjoItem, "is_upload_share", is_upload_share(caller, ptjoItem, dest));
        Json_List_Add_Obj(items, Json_Obj_Dup(ptjoItem));
    }
    if (!dest.blShared)
        mark_home_destination(items);
    Json_Dict_Add_Int(answer, "total", Json_List_Size(items));
    Json_Dict_Add_List(answer, "items", items.Release());
    Json_Dict_Add_Bool(answer, "success", true);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Set_Default_Upload_Source(const Lm_Caller& caller)
{
    int blShared = 0;
    if (Hostapi_Cgi_Get_Boolean_Param("is_upload_to_shared_space", &blShared) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_SHARED_SPACE);
    const char* pszShare = "Photos";
    if (!blShared) {
        if (Cgi_Reply refused = Lm_Param_Text("source", pszShare, MSG_SOURCE))
            return refused;
        if (Is_Share_Exist(pszShare) != 1)
            return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_SOURCE);
        if (strcmp(pszShare, "Photos") == 0)
            return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, MSG_NOT_SUPPORTED);
    }
    // Uploads into the destination need the write right on it: one without it would only fail later.
    if (Lm_User_Can_Write_Source(caller.User(), pszShare) != 1)
        return Cgi_Error(LM_CGI_NO_PERMISSION, LM_MSG_NO_PRIVILEGE);
    int rc = Set_User_Defualt_Upload_Destination(caller.User(), blShared, pszShare);
    if (rc < 0)
        return Cgi_Result(rc, kUploadFailed);
    return Cgi_Plain_Success();
}
