// The sharing acts: general albums shared with users and by link, their catalogue side and their
// share-link record kept in step, and the link URLs, computed for each answer and never stored.
#include "base/result_codes.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/settings.h"
#include "catalogue/core/share_link_urls.h"
#include "catalogue/core/share_links.h"
#include "catalogue/ops/album_edits.h"
#include "catalogue/ops/album_sharing.h"
#include "host/accounts.h"
#include "host/cgi.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"

#include <stdio.h>
#include <string.h>

// The answers of the acts' own checks; the library's results answer through the tables below.
#define MSG_SHARE_TYPE "get share type error."
#define MSG_BAD_SHARE_TYPE "share type"
#define MSG_NO_PASSWORD "get password error."
#define MSG_NO_RECIPIENTS "share_to user list."
#define MSG_BAD_RECIPIENTS "share_to user list"
#define MSG_EXPIRE_DATE "share expire date"
#define MSG_MEDIA_LIST "get image ID list error."  // createShare
#define MSG_ALBUM_NAME "album name"                // createShare
#define MSG_ALBUM_ID "album id"                    // editSharelink, showInAlbum
#define MSG_URL_TYPE "url type"                    // editSharelink
#define MSG_SWITCH_TYPE "bad share type"           // editShareStatus
#define MSG_ENABLE_OPTION "share enable option."
#define MSG_NOT_OWNER "not album owner."

static const Cgi_Answer kCreateAlbum[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER},
    {LM_E_ALBUM_NAME_TAKEN, LM_CGI_ALBUM_EXISTS, LM_MSG_ALBUM_NAME_TAKEN},
    {LM_E_ALBUM_ID_TAKEN, LM_CGI_ALBUM_EXISTS, LM_MSG_ALBUM_ID_TAKEN},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// The share-link record written after the catalogue change (createShare, shareAlbum,
// editShareSetting).
static const Cgi_Answer kRecordWrite[] = {
    {LM_E_NO_MEMORY, LM_CGI_NO_SPACE, "no space in this disk."},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kShareCatalogue[] = {
    kCgiBusyRow,
    {-13, LM_CGI_NO_PERMISSION, MSG_NOT_OWNER},
    {LM_E_ALBUM_NAME_TAKEN, LM_CGI_ALBUM_EXISTS, LM_MSG_ALBUM_NAME_TAKEN},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kListShare[] = {
    kCgiBusyShortRow,
    {LM_E_NO_MEMORY, LM_CGI_NO_MEMORY, "read conf out of memory"},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kShareSwitch[] = {
    kCgiBusyShortRow,
    {-13, LM_CGI_NO_PERMISSION, MSG_NOT_OWNER},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// Busy has no row of its own here: the store's busy is "other".
static const Cgi_Answer kSharelink[] = {
    {-13, LM_CGI_NO_PERMISSION, MSG_NOT_OWNER},
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER_SHORT},
    {LM_E_NO_KEY, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER_SHORT},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// getShareSetting, and removeShare's catalogue call.
static const Cgi_Answer kOwnerRead[] = {
    kCgiBusyRow,
    {-13, LM_CGI_NO_PERMISSION, MSG_NOT_OWNER},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kRemoveRecord[] = {
    kCgiFileBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// The share bits of an album: shared with users, shared by link.
#define LM_SHARE_BIT_USERS 1
#define LM_SHARE_BIT_LINK 2

static bool is(const char* text, const char* word) { return text && strcmp(text, word) == 0; }

static bool link_type(const char* type) { return is(type, "public") || is(type, "password"); }

// A boolean parameter: its value, or nDefault when absent or not a boolean.
static int flag_or(const char* pszName, int nDefault)
{
    int value = 0;
    return Hostapi_Cgi_Get_Boolean_Param(pszName, &value) == 0 ? value : nDefault;
}

// The act's reading of the share options: createShare and shareAlbum need a password link's
// password and read url_type before the expiry date; editShareSetting does neither.
enum share_reading { READ_NEW_SHARE, READ_SHARE_EDIT };

static void read_url_type(LM_Share_Setting& setting)
{
    if (Hostapi_Cgi_Get_Integer_Param("url_type", &setting.nSharelinkType) != 0)
        Get_Default_Sharelink_URL_Type(setting.nSharelinkType);
}

// The most recipients one "login" share may name; each is an account of the host, looked up once.
#define LM_SHARE_RECIPIENTS_MAX 1024

// 1 when every element of the list names an existing account.
static bool all_accounts(json_object* list)
{
    for (int i = 0; i < Json_List_Size(list); ++i) {
        json_object* name = Json_List_Child(list, i);
        if (!json_object_is_type(name, json_type_string) ||
            Hostapi_Get_User_Ids(json_object_get_string(name), nullptr, nullptr) != 0)
            return false;
    }
    return true;
}

// Steps 2 of the options for a "login" share: everyone, or a non-empty list of names, each an
// account, at most LM_SHARE_RECIPIENTS_MAX of them.
static Cgi_Reply read_recipients(LM_Share_Setting& setting)
{
    setting.blShareToAllUser = flag_or("all", 0);
    if (setting.blShareToAllUser)
        return Cgi_Reply();
    const char* text = Hostapi_Cgi_Get_Param("share_to");
    if (!text)
        return Cgi_Error(LM_CGI_MISSING_OPTION, MSG_NO_RECIPIENTS);
    RAIIful_Json list(Json_From_String(text));
    if (!Json_Is_List(list) || Json_List_Size(list) == 0 || Json_List_Size(list) > LM_SHARE_RECIPIENTS_MAX ||
        !all_accounts(list))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_BAD_RECIPIENTS);
    setting.ptjlSharetoUserList = list.Release();
    return Cgi_Reply();
}

// The expiry date, kept in its checked form.
static Cgi_Reply read_expire_date(LM_Share_Setting& setting)
{
    const char* text = Hostapi_Cgi_Get_Param("expire_date");
    if (!text)
        return Cgi_Error(LM_CGI_MISSING_OPTION, MSG_EXPIRE_DATE);
    int year = 0, month = 0, day = 0;
    if (sscanf(text, "%04d-%02d-%02d", &year, &month, &day) != 3 || !Is_Valid_Date(year, month, day))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_EXPIRE_DATE);
    setting.pszEndDate = Clone_Format_String("%04d-%02d-%02d", year, month, day);
    return Cgi_Reply();
}

// Fills the record's type, recipients, password, URL type and expiry date from the request. All
// option errors come here, before any library call.
static Cgi_Reply read_share_options(share_reading reading, LM_Share_Setting& setting)
{
    const char* type = Hostapi_Cgi_Get_Param("type");
    if (!type)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_SHARE_TYPE);
    if (is(type, "password")) {
        const char* password = Hostapi_Cgi_Get_Param("password");
        if (!password && reading == READ_NEW_SHARE)
            return Cgi_Error(LM_CGI_MISSING_OPTION, MSG_NO_PASSWORD);
        setting.pszPassword = Clone_String(password);
    } else if (is(type, "login")) {
        if (Cgi_Reply refused = read_recipients(setting))
            return refused;
    } else if (!is(type, "public")) {
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_BAD_SHARE_TYPE);
    }
    setting.pszType = Clone_String(type);
    int expires = flag_or("shareExpire", 0);
    if (link_type(type) && reading == READ_NEW_SHARE)
        read_url_type(setting);
    if (expires)
        if (Cgi_Reply refused = read_expire_date(setting))
            return refused;
    if (link_type(type) && reading == READ_SHARE_EDIT)
        read_url_type(setting);
    return Cgi_Reply();
}

// The album parameters of shareAlbum and editShareSetting (the album, an optional new name), then
// the share options.
static Cgi_Reply read_album_share(share_reading reading, const char*& album, const char*& name,
                                  LM_Share_Setting& setting)
{
    if (Cgi_Reply refused = Lm_Param_Text("albumId", album, LM_MSG_GET_ALBUM_ID))
        return refused;
    name = Hostapi_Cgi_Get_Param("albumName");
    return read_share_options(reading, setting);
}

// A new answer dictionary holding "success" true; null when out of memory.
static json_object* success_answer()
{
    json_object* answer = Json_Dict_Init();
    if (answer)
        Json_Dict_Add_Bool(answer, "success", true);
    return answer;
}

// Adds "url": the album's link URLs for this request (secure over HTTPS).
static void add_links(json_object* dict, const char* album)
{
    json_object* links = Json_Dict_Init();
    if (!links)
        return;
    Get_Album_Share_Links(album, Is_Secured(), links);
    Json_Dict_Add_Dict(dict, "url", links);
}

// The success of a share: plain for "login", with the link URLs for a link.
static Cgi_Reply share_answer(const char* type, const char* album)
{
    if (!link_type(type))
        return Cgi_Plain_Success();
    json_object* answer = success_answer();
    if (answer)
        add_links(answer, album);
    return Cgi_Payload(answer);
}

// Writes the record of the caller's album with the store's create or edit call. 0, -12, or the
// call's result.
static int write_record(const Lm_Caller& caller, const char* album, LM_Share_Setting& setting,
                        int (*write)(LM_Share_Setting&))
{
    setting.pszAlbumID = Clone_String(album);
    setting.pszUser = Clone_String(caller.User());
    if (!setting.pszAlbumID || !setting.pszUser)
        return LM_E_NO_MEMORY;
    return write(setting);
}

Cgi_Reply Cgi_Create_Share_Album(const Lm_Caller& caller)
{
    const char* medias = nullptr;
    const char* name = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumMediaList", medias, MSG_MEDIA_LIST))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Text("albumName", name, MSG_ALBUM_NAME))
        return refused;
    LM_Share_Setting setting;
    if (Cgi_Reply refused = read_share_options(READ_NEW_SHARE, setting))
        return refused;
    int listed = flag_or("showInAlbumStatus", 1);
    RAIIful_Char_Pointer id;
    int rc = Add_General_Album(name, medias, caller.User(), 1, setting.blShareToAllUser, setting.ptjlSharetoUserList,
                               link_type(setting.pszType), listed, *id.Out());
    if (rc < 0)
        return Cgi_Result(rc, kCreateAlbum);
    if ((rc = write_record(caller, id.Get(), setting, Add_Share_To_Conf)) < 0) {
        RAIIful_Json made(Json_List_Init());
        Json_List_Add_Str(made, id.Get());
        Delete_Album(caller.User(), made);
        return Cgi_Result(rc, kRecordWrite);
    }
    RAIIful_Json answer(success_answer());
    if (!answer.Get())
        return Cgi_Result(LM_E_NO_MEMORY, kRecordWrite);
    if (link_type(setting.pszType))
        add_links(answer, id.Get());
    Json_Dict_Add_Str(answer, "album_id", id.Get());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Share_General_Album(const Lm_Caller& caller)
{
    const char* album = nullptr;
    const char* name = nullptr;
    LM_Share_Setting setting;
    if (Cgi_Reply refused = read_album_share(READ_NEW_SHARE, album, name, setting))
        return refused;
    // The bits as they were, so that a failed record write switches off only a share this call
    // switched on.
    int before = Get_Album_Share_Status(album);
    if (before < 0)
        return Cgi_Result(before, kShareCatalogue);
    int link = link_type(setting.pszType);
    int rc = Share_General_Album(caller.User(), album, name, setting.blShareToAllUser, setting.ptjlSharetoUserList,
                                 link);
    if (rc < 0)
        return Cgi_Result(rc, kShareCatalogue);
    if ((rc = write_record(caller, album, setting, Add_Share_To_Conf)) < 0) {
        int added = link ? LM_SHARE_BIT_LINK : LM_SHARE_BIT_USERS;
        if (!(before & added))
            Edit_Album_Share_Status(caller.User(), album, setting.pszType, 0);
        return Cgi_Result(rc, kRecordWrite);
    }
    return share_answer(setting.pszType, album);
}

Cgi_Reply Cgi_Get_Share_Album_List(const Lm_Caller& caller)
{
    RAIIful_Json items(Json_List_Init());
    if (!items.Get())
        return Cgi_Result(LM_E_NO_MEMORY, kListShare);
    int rc = List_Share_Album(caller.User(), items);
    if (rc < 0)
        return Cgi_Result(rc, kListShare);
    for (int i = 0; i < Json_List_Size(items); ++i) {
        json_object* item = Json_List_Child(items, i);
        const char* link = nullptr;
        const char* album = nullptr;
        if (Json_Dict_Find_Str(item, "share_link", &link) == 0 && !is(link, "none") &&
            Json_Dict_Find_Str(item, "albumID", &album) == 0)
            add_links(item, album);
    }
    RAIIful_Json answer(success_answer());
    if (!answer.Get())
        return Cgi_Result(LM_E_NO_MEMORY, kListShare);
    Json_Dict_Add_List(answer, "items", items.Release());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Edit_Album_Share_Setting(const Lm_Caller& caller)
{
    const char* album = nullptr;
    const char* name = nullptr;
    LM_Share_Setting setting;
    if (Cgi_Reply refused = read_album_share(READ_SHARE_EDIT, album, name, setting))
        return refused;
    int rc = Edit_Album_Share_Setting(caller.User(), album, name, setting.blShareToAllUser,
                                      setting.ptjlSharetoUserList);
    if (rc < 0)
        return Cgi_Result(rc, kShareCatalogue);
    // The catalogue change stays when the record cannot be written.
    if ((rc = write_record(caller, album, setting, Edit_Share_Setting_From_LinkID)) < 0)
        return Cgi_Result(rc, kRecordWrite);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Edit_Album_Share_Status(const Lm_Caller& caller)
{
    const char* album = nullptr;
    const char* type = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", album, LM_MSG_GET_ALBUM_ID))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Text("type", type, MSG_SHARE_TYPE))
        return refused;
    if (!is(type, "share_link") && !is(type, "login"))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_SWITCH_TYPE);
    int enable = 0;
    if (Hostapi_Cgi_Get_Boolean_Param("shareEnable", &enable) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_ENABLE_OPTION);
    int rc = Edit_Album_Share_Status(caller.User(), album, type, enable);
    if (rc < 0)
        return Cgi_Result(rc, kShareSwitch);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Edit_Sharelink_URL_Type(const Lm_Caller& caller)
{
    const char* album = nullptr;
    int type = 0;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", album, MSG_ALBUM_ID))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Int("url_type", type, MSG_URL_TYPE))
        return refused;
    int rc = Edit_Sharelink_Default_URL_Type(caller.User(), album, type);
    if (rc < 0)
        return Cgi_Result(rc, kSharelink);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Get_Album_Share_Setting(const Lm_Caller& caller)
{
    const char* album = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", album, LM_MSG_GET_ALBUM_ID))
        return refused;
    RAIIful_Json setting(Json_Dict_Init());
    if (!setting.Get())
        return Cgi_Result(LM_E_NO_MEMORY, kOwnerRead);
    int rc = Get_Album_Share_Setting(caller.User(), album, setting);
    if (rc < 0)
        return Cgi_Result(rc, kOwnerRead);
    const char* type = nullptr;
    if (Json_Dict_Find_Str(setting, "type", &type) == 0 && link_type(type))
        add_links(setting, album);
    RAIIful_Json answer(success_answer());
    if (!answer.Get())
        return Cgi_Result(LM_E_NO_MEMORY, kOwnerRead);
    Json_Dict_Add_Dict(answer, "setting", setting.Release());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Share_To_General_Album_Status(const Lm_Caller& caller)
{
    int listed = 0;
    const char* album = nullptr;
    if (Hostapi_Cgi_Get_Boolean_Param("showInAlbumStatus", &listed) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_ENABLE_OPTION);
    if (Cgi_Reply refused = Lm_Param_Text("albumId", album, MSG_ALBUM_ID))
        return refused;
    int rc = Set_Share_To_General_Album_Status(caller.User(), album, listed);
    if (rc < 0)
        return Cgi_Result(rc, kShareSwitch);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Remove_Album_Share_Setting(const Lm_Caller& caller)
{
    const char* album = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", album, LM_MSG_GET_ALBUM_ID))
        return refused;
    int listed = flag_or("showInAlbumStatus", 0);
    int rc = Remove_Album_Share_Setting_And_Add_Into_General(caller.User(), album, listed);
    if (rc < 0)
        return Cgi_Result(rc, kOwnerRead);
    // An album that never had a record is unshared all the same (as delAlbum has it).
    rc = Remove_Share_From_Conf(album);
    if (rc < 0 && rc != LM_E_NO_SECTION)
        return Cgi_Result(rc, kRemoveRecord);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Get_User_List(const Lm_Caller& caller)
{
    (void)caller;
    RAIIful_Json users(Json_List_Init());
    if (!users.Get() || Get_User_List_From_Conf(users) < 0)
        return Cgi_Error(LM_CGI_SETTINGS_UNREADABLE, LM_MSG_CONF);
    RAIIful_Json answer(success_answer());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_SETTINGS_UNREADABLE, LM_MSG_CONF);
    Json_Dict_Add_List(answer, "users", users.Release());
    return Cgi_Payload(answer.Release());
}
