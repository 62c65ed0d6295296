// The media information acts: a media file's virtual path, and its information panel. The panel's
// embedded metadata is read by the metadata program beside lumaro, so lumaro never loads Exiv2 or MagickWand.
#include "base/result_codes.h"
#include "base/root_path.h"
#include "base/run_argv.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/ops/access_checks.h"
#include "catalogue/ops/media_edits.h"
#include "catalogue/ops/media_info_text.h"
#include "catalogue/ops/tags.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/shares.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"
#include "catalogue/ops/media_access.h"

#include <strings.h>

#include <string>

// A file the metadata program has not read by then answers as an unreadable one.
#define METADATA_TIMEOUT_MS 20000
#define VIRTUAL_PATH_SIZE 4096

// The answers of the acts' own checks; the library's results answer through the tables below.
#define MSG_GET_USER "get user error."  // pathFromID

static const Cgi_Answer kPathFromID[] = {
    {-75, LM_CGI_PATH_TOO_LONG, "path overflow."},
    {-61, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID_NO_STOP},
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID_NO_STOP},
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// pathFromID's test of the caller's right to know the path.
static const Cgi_Answer kPathPrivilege[] = {
    {CGI_ANY_RESULT, LM_CGI_NO_PERMISSION, LM_MSG_GET_PRIVILEGE},
};

static const Cgi_Answer kInfoPath[] = {
    {-153, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID},
    {-61, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID},
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID},
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error: file path", true},
};

static const Cgi_Answer kUserLevel[] = {
    kCgiBusyShortRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error: user permission", true},
};

static const Cgi_Answer kLoginShare[] = {
    kCgiBusyShortRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error: share permission", true},
};

static const Cgi_Answer kBasicInfo[] = {
    kCgiBusyRow,
    {-2, LM_CGI_UNEXPECTED, "the file is not in database.", true},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error: basic info.", true},
};

static const Cgi_Answer kListTag[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error: list tag.", true},
};

Cgi_Reply Cgi_Get_Path_From_ID(const Lm_Caller& caller)
{
    const char* pszID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("mediaId", pszID, LM_MSG_GET_IMAGE_ID))
        return refused;
    if (caller.strUser.empty())
        return Cgi_Error(LM_CGI_USER_UNREADABLE, MSG_GET_USER);
    char* pszPath = nullptr;
    int rc = Get_File_Path_From_Id(pszID, pszPath, 0);
    RAIIful_Char_Pointer path(pszPath);
    if (rc < 0)
        return Cgi_Result(rc, kPathFromID);
    rc = Lm_User_May_Know_Media_Path(caller.strUser.c_str(), path);
    if (rc < 0)
        return Cgi_Result(rc, kPathPrivilege);
    if (rc == 0)
        return Cgi_Error(LM_CGI_NO_PERMISSION, LM_MSG_HAS_NO_PRIVILEGE);
    RAIIful_Json answer(Json_Dict_Init());
    if (Json_Dict_Add_Bool(answer, "success", true) != 0 || Json_Dict_Add_Str(answer, "path", path) != 0)
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    return Cgi_Payload(answer.Release());
}

// A user reads the file with a read right of its own, or through an album shared with it. A visitor
// was bound to its album by the gate, which also checked that the media lies in it.
static Cgi_Reply check_access(const Lm_Caller& caller, const char* pszID)
{
    if (caller.blVisitor)
        return Cgi_Reply();
    int level = Get_User_File_Folder_Permission(caller.User(), pszID, 1);
    if (level < 0)
        return Cgi_Result(level, kUserLevel);
    if (level > LM_LEVEL_NONE)
        return Cgi_Reply();
    int rc = Check_File_Login_Share_Permission(pszID, caller.User());
    if (rc == 1)
        return Cgi_Reply();
    if (rc == 0)
        return Cgi_Error(LM_CGI_NO_PERMISSION, LM_MSG_NO_PERMISSION);
    return Cgi_Result(rc, kLoginShare);
}

// The metadata program's object for a file (logical path). 0; -162 when it failed, timed out or
// printed no object.
static int read_metadata(const char* pszMode, const char* pszFile, RAIIful_Json& metadata)
{
    // The real folder of lumaro: cgi-bin holds only a link to lumaro, so no request reaches the program.
    std::string folder = Lm_Own_Folder();
    if (folder.empty())
        return LM_E_UNREADABLE;
    std::string program = folder + "/" LM_METADATA_PROGRAM;
    Run_Options options;
    options.timeout_ms = METADATA_TIMEOUT_MS;
    options.real_program = true;
    options.quiet = true;
    int status = -1;
    std::string output;
    if (Run_Argv({program, pszMode, Lm_Path(pszFile)}, &status, &output, options) != 0 || status != 0)
        return LM_E_UNREADABLE;
    metadata = Json_From_String(output.c_str());
    return Json_Is_Dict(metadata) ? 0 : LM_E_UNREADABLE;
}

// Copies a key of the metadata program's object when it has the expected type. 0 or -12.
static int copy_key(json_object* from, const char* pszKey, json_object* to, json_type type)
{
    json_object* value = nullptr;
    if (Json_Dict_Find_Obj(from, pszKey, &value) != 0 || !json_object_is_type(value, type))
        return 0;
    return Json_Dict_Add_Obj(to, pszKey, Json_Obj_Dup(value)) == 0 ? 0 : LM_E_NO_MEMORY;
}

// The answer of a file whose metadata cannot be read: an empty "exif", no "path".
static Cgi_Reply unreadable_answer(RAIIful_Json& answer)
{
    if (Json_Dict_Add_Dict(answer, "exif", Json_Dict_Init()) != 0)
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    return Cgi_Payload(answer.Release());
}

// Whether the caller may see the file's path and checksum in the panel: as pathFromID would give
// him the path.
static bool may_know_path(const Lm_Caller& caller, const char* pszID)
{
    if (caller.blVisitor)
        return false;
    char* pszVirtual = nullptr;
    int rc = Get_File_Path_From_Id(pszID, pszVirtual, 0);
    RAIIful_Char_Pointer path(pszVirtual);
    return rc >= 0 && Lm_User_May_Know_Media_Path(caller.User(), path) == 1;
}

// Steps 5 to 9: the file's kind, its codecs when a video, its embedded metadata and its virtual path
// (blPath: the caller may know it).
static Cgi_Reply add_file_metadata(const char* pszPath, bool blPath, RAIIful_Json& answer)
{
    int kind = TN_KIND_NONE;
    char format[TN_FORMAT_SIZE] = "";
    if (TN_File_Format_Type(pszPath, nullptr, &kind, format) != 0 || kind == TN_KIND_NONE)
        return unreadable_answer(answer);
    bool heic = strcasecmp(format, "HEIC") == 0;
    if (!heic && kind == TN_KIND_VIDEO) {
        std::string video, audio;
        if (Probe_Media_Codecs(pszPath, video, audio) == 0 &&
            (Json_Dict_Add_Str(answer, "video_codec", video.c_str()) != 0 ||
             Json_Dict_Add_Str(answer, "audio_codec", audio.c_str()) != 0))
            return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    }
    RAIIful_Json metadata;
    if (read_metadata(heic ? LM_METADATA_MODE_HEIC : LM_METADATA_MODE_EXIV2, pszPath, metadata) != 0)
        return unreadable_answer(answer);
    if (copy_key(metadata, "mime_type", answer, json_type_string) != 0 ||
        copy_key(metadata, "exif", answer, json_type_object) != 0 ||
        copy_key(metadata, "xmp", answer, json_type_object) != 0)
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    char virtualPath[VIRTUAL_PATH_SIZE];
    if (blPath && Hostapi_Absolute_Path_To_Virtual_Path(0, pszPath, sizeof virtualPath, virtualPath) == 0 &&
        Json_Dict_Add_Str(answer, "path", virtualPath) != 0)
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Media_Info(const Lm_Caller& caller)
{
    const char* pszID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("mediaId", pszID, LM_MSG_GET_IMAGE_ID))
        return refused;
    char* pszPath = nullptr;
    int rc = Get_File_Path_From_Id(pszID, pszPath, 1);
    RAIIful_Char_Pointer path(pszPath);
    if (rc < 0)
        return Cgi_Result(rc, kInfoPath);
    if (Cgi_Reply refused = check_access(caller, pszID))
        return refused;
    Lm_Apply_Timezone_Param();

    RAIIful_Json answer(Json_Dict_Init());
    if (Json_Dict_Add_Bool(answer, "success", true) != 0)
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    rc = Get_File_Basic_Info(pszID, caller.User(), caller.blVisitor ? caller.strShareAlbumID.c_str() : nullptr,
                             answer);
    if (rc < 0)
        return Cgi_Result(rc, kBasicInfo);
    const bool blPath = may_know_path(caller, pszID);
    // The checksum names the file's exact bytes: whoever may not know where it lies may not
    // compare it with files he knows either.
    if (!blPath)
        json_object_object_del(answer, "md5sum");
    RAIIful_Json tags(Json_Dict_Init());
    if (!tags)
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    if ((rc = List_File_Tag(pszID, tags)) < 0)
        return Cgi_Result(rc, kListTag);
    if (Json_Dict_Add_Dict(answer, "tag", tags.Release()) != 0)
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    return add_file_metadata(path, blPath, answer);
}
