// Settings, guide and view acts: the caller's own settings file section and guide flags, and the
// administrator's recognition switches, whose last "off" stops the recognition daemon.
#include "catalogue/core/child_programs.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/lmsetting_tables.h"
#include "catalogue/core/real_path.h"
#include "catalogue/indexing/sync_wrapper.h"
#include "catalogue/ops/transfer_files.h"
#include "host/cgi.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"

#include <cstdlib>
#include <cstring>
#include <string>

// The answers of the acts' own checks; the library's results answer through the tables below.
#define MSG_CONF_LOCK "get conf. lock failed"
#define MSG_TYPE "type"                              // setGuideStatus
#define MSG_GUIDE_LOCK "get guide file lock failed"  // getSetting
#define MSG_QUALITY "quality"                        // setSetting
#define MSG_UPLOAD "upload"                          // setSetting
#define MSG_NO_OPTION "both options not given"       // setSetting
#define MSG_ZOOM "zoom"                              // setViewMode
#define MSG_BAD_ZOOM "bad zoom value"                // setViewMode
#define MSG_VIEW_MODE "view mode"                    // setViewMode
#define MSG_MODE "mode"                              // the recognition switches
#define MSG_NOT_SET "set"                            // the recognition switches
#define MSG_NOT_LAUNCHED "launch"                    // the recognition switches

static const Cgi_Answer kGuideLock[] = {
    {CGI_ANY_RESULT, LM_CGI_LOCK_FAILED, MSG_CONF_LOCK},
};

static const Cgi_Answer kGuideSet[] = {
    {-22, LM_CGI_BAD_PARAMETER, MSG_TYPE},
    {CGI_ANY_RESULT, LM_CGI_LOCK_FAILED, MSG_CONF_LOCK},
};

static const Cgi_Answer kSettingsRead[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_SETTINGS_UNREADABLE, LM_MSG_CONF},
};

// Every write of one settings key.
static const Cgi_Answer kSettingWrite[] = {
    kCgiFileBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// The write of "upload" alone also names its result.
static const Cgi_Answer kUploadWrite[] = {
    kCgiFileBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED, true},
};

static Cgi_Reply stored(int rc, Cgi_Answers answers = kSettingWrite)
{
    return rc == 0 ? Cgi_Reply() : Cgi_Result(rc, answers);
}

Cgi_Reply Cgi_Get_Guide_Read_Flag(const Lm_Caller& caller)
{
    json_object* flags = nullptr;
    int rc = Get_User_Guid_Read_Status(caller.User(), flags);
    if (rc != 0)
        return Cgi_Result(rc, kGuideLock);
    Json_Dict_Add_Bool(flags, "success", true);
    return Cgi_Payload(flags);
}

Cgi_Reply Cgi_Set_Guide_Read_Flag(const Lm_Caller& caller)
{
    const char* pszType = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("type", pszType, MSG_TYPE))
        return refused;
    int rc = Set_User_Guide_Status(caller.User(), pszType, 0);
    if (rc != 0)
        return Cgi_Result(rc, kGuideSet);
    return Cgi_Plain_Success();
}

// The chosen music file as the answer shows it: its ID while the numbered link of the user's
// music folder still names a file there; else -1, and a choice whose file is gone is cleared.
static Cgi_Reply check_music_choice(const char* pszUser, json_object* setting)
{
    int nID = 0;
    if (Json_Dict_Find_Int(setting, "music_file", &nID) != 0 || nID <= 0) {
        Json_Dict_Add_Int(setting, "music_file", -1);
        return Cgi_Reply();
    }
    RAIIful_Char_Pointer folder;
    if (Get_User_Home_BGM_Path(pszUser, folder.Out()) != 0 || !folder.Get())
        return Cgi_Reply();  // the folder is unknown: the ID is shown unchecked
    std::string strName;
    int rc = Lm_Music_Link_Target(folder.Get(), nID, strName);
    if (rc == 0)
        return Cgi_Reply();
    if (rc == -2 || rc == -22) {
        if (Cgi_Reply failed = stored(Set_User_Lumaro_String_Setting(pszUser, "music_file", "")))
            return failed;
    }
    Json_Dict_Add_Int(setting, "music_file", -1);
    return Cgi_Reply();
}

Cgi_Reply Cgi_Get_User_Settings(const Lm_Caller& caller)
{
    RAIIful_Json answer(Json_Dict_Init()), setting(Json_Dict_Init());
    if (!answer.Get() || !setting.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    int rc = Get_User_Global_Setting_From_Conf(caller.User(), setting.Get());
    if (rc != 0)
        return Cgi_Result(rc, kSettingsRead);
    if (Cgi_Reply failed = check_music_choice(caller.User(), setting.Get()))
        return failed;
    json_object* guide = nullptr;
    if (Get_User_Guid_Read_Status(caller.User(), guide) != 0)
        return Cgi_Error(LM_CGI_LOCK_FAILED, MSG_GUIDE_LOCK);
    Json_Dict_Add_Bool(answer.Get(), "success", true);
    Json_Dict_Add_Dict(answer.Get(), "setting", setting.Release());
    Json_Dict_Add_Dict(answer.Get(), "guide", guide);
    return Cgi_Payload(answer.Release());
}

// The slideshow keys of setSetting, in the order they are stored.
enum slideshow_kind { SLIDE_BOOL, SLIDE_INT };
struct slideshow_key {
    const char* pszKey;
    slideshow_kind eKind;
};
static const slideshow_key kSlideshowKeys[] = {
    {"music_immediate", SLIDE_BOOL},
    {"slideshow_loop", SLIDE_BOOL},
    {"slideshow_description", SLIDE_BOOL},
    {"slideshow_duration", SLIDE_INT},
};
static const size_t kSlideshowCount = sizeof kSlideshowKeys / sizeof kSlideshowKeys[0];

// One slideshow key as the request gives it: present with its value, or absent. A value that is
// no boolean or integer of its kind is refused with the key's name before anything is stored.
struct slideshow_value {
    bool blPresent = false;
    int nValue = 0;
};

static Cgi_Reply read_slideshow_keys(slideshow_value (&values)[kSlideshowCount])
{
    for (size_t i = 0; i < kSlideshowCount; ++i) {
        const slideshow_key& key = kSlideshowKeys[i];
        int rc = key.eKind == SLIDE_BOOL ? Hostapi_Cgi_Get_Boolean_Param(key.pszKey, &values[i].nValue)
                                         : Hostapi_Cgi_Get_Integer_Param(key.pszKey, &values[i].nValue);
        if (rc == -2)
            continue;
        if (rc != 0)
            return Cgi_Error(LM_CGI_BAD_PARAMETER, key.pszKey);
        values[i].blPresent = true;
    }
    return Cgi_Reply();
}

// quality and upload are checked before anything is stored: a refused request changes nothing.
static Cgi_Reply check_quality_and_upload(const char* pszQuality, const char* pszUpload)
{
    if (pszQuality && strcmp(pszQuality, "normal") != 0 && strcmp(pszQuality, "high") != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_QUALITY);
    if (pszUpload && strcmp(pszUpload, "overwrite") != 0 && strcmp(pszUpload, "skip") != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_UPLOAD);
    return Cgi_Reply();
}

Cgi_Reply Cgi_Setting_Set_User_Setting(const Lm_Caller& caller)
{
    const char* pszUser = caller.User();
    const char* pszQuality = Hostapi_Cgi_Get_Param("quality");
    const char* pszUpload = Hostapi_Cgi_Get_Param("upload");
    slideshow_value values[kSlideshowCount];
    if (Cgi_Reply refused = read_slideshow_keys(values))
        return refused;
    if (Cgi_Reply refused = check_quality_and_upload(pszQuality, pszUpload))
        return refused;
    bool blAny = pszQuality || pszUpload;
    for (const slideshow_value& value : values)
        blAny = blAny || value.blPresent;
    if (!blAny)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_NO_OPTION);
    if (pszQuality) {
        if (Cgi_Reply failed = stored(Set_User_Lumaro_String_Setting(pszUser, "quality", pszQuality)))
            return failed;
    }
    if (pszUpload) {
        if (Cgi_Reply failed = stored(Set_User_Lumaro_String_Setting(pszUser, "upload", pszUpload), kUploadWrite))
            return failed;
    }
    // Only a failed write stops the later keys now; the keys stored before it stay.
    for (size_t i = 0; i < kSlideshowCount; ++i) {
        if (!values[i].blPresent)
            continue;
        const slideshow_key& key = kSlideshowKeys[i];
        int rc = key.eKind == SLIDE_BOOL ? Set_User_Lumaro_Boolean_Setting(pszUser, key.pszKey, values[i].nValue)
                                         : Set_User_Lumaro_Integer_Setting(pszUser, key.pszKey, values[i].nValue);
        if (Cgi_Reply failed = stored(rc))
            return failed;
    }
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Viewer_Set_User_View_Mode(const Lm_Caller& caller)
{
    const char* pszZoom = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("zoom", pszZoom, MSG_ZOOM))
        return refused;
    if (!Is_Zoom_Valid(pszZoom))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_BAD_ZOOM);
    int nViewMode = 0;
    if (Hostapi_Cgi_Get_Integer_Param("view_mode", &nViewMode) != 0 || nViewMode < 1 || nViewMode > 4)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_VIEW_MODE);
    if (Cgi_Reply failed = stored(Set_User_Lumaro_Integer_Setting(caller.User(), "view_mode", nViewMode)))
        return failed;
    if (Cgi_Reply failed = stored(Set_User_Lumaro_String_Setting(caller.User(), "zoom", pszZoom)))
        return failed;
    return Cgi_Plain_Success();
}

// A kind switched on: the running daemon is told to look again, or one is started. 0, or the
// start's failure.
static int wake_recognition_daemon()
{
    if (Is_Process_Existed("visagent", "-daemon", nullptr) == 1) {
        Reload_All_Process("visagent");
        return 0;
    }
    char* const argv[] = {const_cast<char*>(LM_VISAGENT_PROGRAM), const_cast<char*>("-daemon"), nullptr};
    return Launch_Daemon(LM_VISAGENT_PROGRAM, argv);
}

// A kind switched off: the daemon stops once neither kind is on (a switch that cannot be read
// counts as off).
static void stop_recognition_daemon_when_idle()
{
    int blFace = 0, blScene = 0;
    Get_AI_Album_Enabled("face", blFace);
    Get_AI_Album_Enabled("scene", blScene);
    if (!blFace && !blScene)
        Kill_Process("visagent", nullptr, nullptr);
}

Cgi_Reply Cgi_Setting_Set_AI_Album_Status(const Lm_Caller&, const char* pszKind)
{
    int blMode = 0;
    if (Hostapi_Cgi_Get_Boolean_Param("mode", &blMode) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_MODE);
    if (Set_AI_Album_Enabled(pszKind, blMode) != 0)
        return Cgi_Error(LM_CGI_NOT_APPLIED, MSG_NOT_SET);
    if (!blMode) {
        stop_recognition_daemon_when_idle();
        return Cgi_Plain_Success();
    }
    if (wake_recognition_daemon() != 0) {
        // The stored switch follows the daemon: a kind whose daemon cannot start stays off.
        Set_AI_Album_Enabled(pszKind, 0);
        return Cgi_Error(LM_CGI_NOT_APPLIED, MSG_NOT_LAUNCHED);
    }
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Set_Face_Album_Status(const Lm_Caller& caller) { return Cgi_Setting_Set_AI_Album_Status(caller, "face"); }
Cgi_Reply Cgi_Set_Scene_Album_Status(const Lm_Caller& caller) { return Cgi_Setting_Set_AI_Album_Status(caller, "scene"); }
