// Web-module resources (a module's script or style sheet, prepared or gathered by its list file)
// and the caller's background music. Request texts name single folder entries, opened relative to
// the folder's descriptor: a resource is read only below the web-module folder, music only in the
// caller's own music folder.
#include "web/resource_acts.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/real_path.h"
#include "catalogue/core/settings.h"
#include "catalogue/ops/transfer_files.h"
#include "host/cgi.h"
#include "host/host_session.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/user_switch.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

// The module folder's path "<web-module folder>/<module>/", and a file name with its suffix.
#define RESOURCE_PATH_MAX 255
#define RESOURCE_NAME_MAX 63
// The longest suffix a name gets: the list file's.
#define LIST_SUFFIX ".config"

// Room counted for a marker: its text with the longest line number.
#define SKIP_MARK_ROOM 29
#define ERROR_MARK_ROOM 37

// The answers of the acts' own checks; the library's results answer through the tables below.
#define MSG_MODULE "get module error."
#define MSG_TYPE "get provider type error."
#define MSG_NAME "get file name error."
#define MSG_NO_STAT "can't stat file."       // a list file that is no regular file
#define MSG_NO_PREPARED "can't cache file."  // a prepared file that cannot be read, or is empty
#define MSG_NO_LIST "can't cache config file."
#define MSG_FILE_ID "file id"
#define MSG_BAD_FILE_ID "bad file id"

// A list file that cannot be gathered; a script's list answers running out of memory apart.
static const Cgi_Answer kScriptListFailed[] = {
    {LM_E_NO_MEMORY, LM_CGI_NO_MEMORY, "Out-of-memory!"},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, MSG_NO_LIST},
};
static const Cgi_Answer kListFailed[] = {
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, MSG_NO_LIST},
};

static const Cgi_Answer kMusicSetting[] = {
    kCgiFileBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kMusicLink[] = {
    {LM_E_NOT_FOUND, LM_CGI_NOT_FOUND, MSG_BAD_FILE_ID},
    {LM_E_INVALID, LM_CGI_NOT_FOUND, MSG_BAD_FILE_ID},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// Opens a file for reading: relative to dirfd, or an absolute logical path. Never blocks on a FIFO
// or device; only a regular file is handed back (0 and the descriptor, else -errno).
static int open_regular_at(int dirfd, const char* name, Fd& file)
{
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    file.reset(name[0] == '/' ? open(Lm_Path(name).c_str(), flags) : openat(dirfd, name, flags));
    if (!file)
        return -errno;
    struct stat st;
    if (fstat(file.get(), &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? LM_E_IS_FOLDER : LM_E_INVALID;
    return 0;
}

// Status of an entry relative to dirfd, or of an absolute logical path, links followed.
static int stat_at(int dirfd, const char* name, struct stat& st)
{
    int rc = name[0] == '/' ? stat(Lm_Path(name).c_str(), &st) : fstatat(dirfd, name, &st, 0);
    return rc == 0 ? 0 : -errno;
}

// At most cbMax bytes of an open file appended to out. The number appended, or -errno.
static long long append_file(int fd, size_t cbMax, char* out)
{
    size_t cbDone = 0;
    while (cbDone < cbMax) {
        ssize_t n = read(fd, out + cbDone, cbMax - cbDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            break;
        cbDone += (size_t)n;
    }
    return (long long)cbDone;
}

// A whole regular file, at most cbLimit bytes (a longer one is refused with -12). 0; -errno.
static int read_whole_at(int dirfd, const char* name, size_t cbLimit, std::string& bytes)
{
    bytes.clear();
    Fd file;
    int rc = open_regular_at(dirfd, name, file);
    if (rc < 0)
        return rc;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            return 0;
        if (bytes.size() + (size_t)n > cbLimit)
            return LM_E_NO_MEMORY;
        try {
            bytes.append(chunk, (size_t)n);
        } catch (const std::bad_alloc&) {
            return LM_E_NO_MEMORY;
        }
    }
}

// The non-empty lines of a list file, trimmed: empty ones take no number.
static std::vector<std::string> list_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at) {
            std::string line = text.substr(at, end - at);
            size_t first = line.find_first_not_of(" \t\r");
            size_t last = line.find_last_not_of(" \t\r");
            lines.push_back(first == std::string::npos ? "" : line.substr(first, last - first + 1));
        }
        at = end + 1;
    }
    return lines;
}

static bool is_skip_line(const std::string& line)
{
    return line.empty() || line[0] == '#';
}

// The room one line takes in the buffer.
static unsigned long long line_room(int dirfd, const std::string& line)
{
    if (is_skip_line(line))
        return SKIP_MARK_ROOM;
    struct stat st;
    if (stat_at(dirfd, line.c_str(), st) != 0 || !S_ISREG(st.st_mode))
        return ERROR_MARK_ROOM;
    return (unsigned long long)st.st_size + 1;
}

// Appends a marker into the room left, cut when it does not fit.
static size_t append_mark(const char* format, int nLine, char* out, size_t cbLeft)
{
    char mark[64];
    int n = snprintf(mark, sizeof mark, format, nLine);
    size_t cb = n < 0 ? 0 : (size_t)n;
    if (cb > cbLeft)
        cb = cbLeft;
    memcpy(out, mark, cb);
    return cb;
}

// Appends the file a line names, or its error marker; never more than cbLeft bytes.
static size_t append_line_file(int dirfd, const std::string& line, int nLine, char* out, size_t cbLeft)
{
    Fd file;
    long long cb = open_regular_at(dirfd, line.c_str(), file);
    if (cb == 0)
        cb = append_file(file.get(), cbLeft, out);
    if (cb > 0)
        return (size_t)cb;
    return append_mark("/*Cache file error: Line %d*/", nLine, out, cbLeft);
}

int Cache_Config_File_At(int dirfd, const char* pszName, char*& pszCache)
{
    pszCache = nullptr;
    if (!pszName)
        return LM_E_INVALID;
    std::string text;
    int rc = read_whole_at(dirfd, pszName, INT_MAX, text);
    if (rc < 0)
        return rc;
    if (text.empty())
        return 0;
    std::vector<std::string> lines = list_lines(text);
    unsigned long long cbCounted = 0;
    for (const std::string& line : lines)
        cbCounted += line_room(dirfd, line);
    // The count is handed back as an int.
    if (cbCounted >= INT_MAX)
        return LM_E_NO_MEMORY;
    char* buffer = (char*)malloc(cbCounted + 1);
    if (!buffer)
        return LM_E_NO_MEMORY;
    size_t cbUsed = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        int nLine = (int)i + 1;
        size_t cbLeft = cbCounted - cbUsed;
        if (is_skip_line(lines[i]))
            cbUsed += append_mark("/*skipLine: Line %d*/", nLine, buffer + cbUsed, cbLeft);
        else
            cbUsed += append_line_file(dirfd, lines[i], nLine, buffer + cbUsed, cbLeft);
    }
    buffer[cbUsed] = '\0';
    pszCache = buffer;
    return (int)cbUsed;
}

int Cache_Config_File(const char* szpPath, char*& pszCache)
{
    pszCache = nullptr;
    if (!szpPath)
        return LM_E_INVALID;
    std::string path = szpPath;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    Fd dir(open(Lm_Path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return -errno;
    return Cache_Config_File_At(dir.get(), path.c_str() + (slash == std::string::npos ? 0 : slash + 1), pszCache);
}

// A module or file name names one entry of its folder: letters, digits, "_", "." and "-", no "..",
// and not "." itself.
static bool is_entry_name(const char* text)
{
    if (!text[0] || strcmp(text, ".") == 0 || strstr(text, ".."))
        return false;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

namespace {

// What one resource type reads and answers.
struct Resource_Type {
    const char* pszType;         // the `type` parameter
    const char* pszContentType;  // the answer's header
    const char* pszSuffix;       // of the prepared file in "build"
    const char* pszNone;         // the body when there is no prepared file
    Cgi_Answers listFailed;      // a list file that cannot be gathered
};

const Resource_Type kResourceTypes[] = {
    {"script", "text/javascript", ".js", "//[no script]", kScriptListFailed},
    {"css", "text/css", ".css", "/*[no css]*/", kListFailed},
};

}  // namespace

static Cgi_Reply resource_params(const char*& pszModule, const Resource_Type*& ptType, const char*& pszName)
{
    if (Cgi_Reply refused = Lm_Param_Text("module", pszModule, MSG_MODULE))
        return refused;
    // The module folder's path is "<web-module folder>/<module>/".
    if (!is_entry_name(pszModule) || strlen(LM_WEB_MODULE_FOLDER) + strlen(pszModule) + 2 > RESOURCE_PATH_MAX)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_MODULE);
    const char* pszType = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("type", pszType, MSG_TYPE))
        return refused;
    ptType = nullptr;
    for (const Resource_Type& type : kResourceTypes)
        if (strcmp(pszType, type.pszType) == 0)
            ptType = &type;
    if (!ptType)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_TYPE);
    if (Cgi_Reply refused = Lm_Param_Text("name", pszName, MSG_NAME))
        return refused;
    if (!is_entry_name(pszName) || strlen(pszName) + strlen(LIST_SUFFIX) > RESOURCE_NAME_MAX)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_NAME);
    return Cgi_Reply();
}

// The body gathered by the module's list file.
static Cgi_Reply listed_resource(int moduleFd, const std::string& strList, const Resource_Type& type)
{
    RAIIful_Char_Pointer cache;
    int rc = Cache_Config_File_At(moduleFd, strList.c_str(), *cache.Out());
    if (rc < 0)
        return Cgi_Result(rc, type.listFailed);
    return Cgi_Typed_Body(type.pszContentType, std::string(cache.Get() ? cache.Get() : "", (size_t)rc));
}

// The module's prepared file in "build", or the type's body for none.
static Cgi_Reply prepared_resource(int moduleFd, const char* pszName, const Resource_Type& type)
{
    std::string strFile = std::string("build/") + pszName + type.pszSuffix;
    struct stat st;
    if (fstatat(moduleFd, strFile.c_str(), &st, 0) != 0)
        return Cgi_Typed_Body(type.pszContentType, type.pszNone);
    std::string bytes;
    if (read_whole_at(moduleFd, strFile.c_str(), INT_MAX, bytes) != 0 || bytes.empty())
        return Cgi_Error(LM_CGI_UNEXPECTED, MSG_NO_PREPARED);
    return Cgi_Typed_Body(type.pszContentType, std::move(bytes));
}

Cgi_Reply Cgi_Resource_Provider(const Lm_Caller&)
{
    const char* pszModule = nullptr;
    const Resource_Type* ptType = nullptr;
    const char* pszName = nullptr;
    if (Cgi_Reply refused = resource_params(pszModule, ptType, pszName))
        return refused;
    Fd apps(open(Lm_Path(LM_WEB_MODULE_FOLDER).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A module may be a link the host's installer made; its name is one entry of the folder.
    Fd module(apps ? openat(apps.get(), pszModule, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (!module)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_MODULE);
    std::string strList = std::string(pszName) + LIST_SUFFIX;
    struct stat st;
    if (fstatat(module.get(), strList.c_str(), &st, 0) != 0)
        return prepared_resource(module.get(), pszName, *ptType);
    if (!S_ISREG(st.st_mode))
        return Cgi_Error(LM_CGI_UNEXPECTED, MSG_NO_STAT);
    return listed_resource(module.get(), strList, *ptType);
}

// The caller's music folder (logical path).
static Cgi_Reply music_folder(const Lm_Caller& caller, RAIIful_Char_Pointer& pszDir)
{
    if (Get_User_Home_BGM_Path(caller.User(), pszDir.Out()) != 0 || !pszDir.Get())
        return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
    return Cgi_Reply();
}

// `id`: a non-zero decimal number at the start of the text, within 64 bits.
static Cgi_Reply music_id(long long& llId)
{
    const char* pszId = Hostapi_Cgi_Get_Param("id");
    if (!pszId)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_FILE_ID);
    errno = 0;
    llId = strtoll(pszId, nullptr, 10);
    if (llId == 0 || errno == ERANGE)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_FILE_ID);
    return Cgi_Reply();
}

namespace {

// The music entry an `id` names.
struct Music_Entry {
    long long llId = 0;
    Fd dir;                   // the caller's music folder, opened
    std::string strName;      // the music file its link names
    bool blFileGone = false;  // the link names a bare name the folder no longer holds
};

}  // namespace

// `id` and the entry its link names in the caller's music folder (opened never through a link):
// the link must name a regular file of the folder, or one that is gone.
static Cgi_Reply music_entry(const Lm_Caller& caller, Music_Entry& entry)
{
    if (Cgi_Reply refused = music_id(entry.llId))
        return refused;
    RAIIful_Char_Pointer pszDir;
    if (Cgi_Reply refused = music_folder(caller, pszDir))
        return refused;
    entry.dir.reset(open(Lm_Path(pszDir.Get()).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.dir)
        return Cgi_Result(errno == ENOENT ? LM_E_NOT_FOUND : -errno, kMusicLink);
    int rc = Lm_Music_Link_Target_At(entry.dir.get(), entry.llId, entry.strName);
    entry.blFileGone = rc == LM_E_NO_ROW;
    if (rc != 0 && !entry.blFileGone)
        return Cgi_Result(rc, kMusicLink);
    return Cgi_Reply();
}

Cgi_Reply Cgi_LM_BGM_List(const Lm_Caller& caller)
{
    RAIIful_Char_Pointer pszDir;
    if (Cgi_Reply refused = music_folder(caller, pszDir))
        return refused;
    RAIIful_Json items(Json_List_Init());
    RAIIful_Json answer(Json_Dict_Init());
    if (!items.Get() || !answer.Get())
        return Cgi_Result(LM_E_NO_MEMORY);
    int rc = Get_Directory_Music_List(pszDir, items);
    if (rc < 0)
        return Cgi_Result(rc);
    if (Json_Dict_Add_Bool(answer, "success", true) != 0 || Json_Dict_Add_Str(answer, "path", pszDir) != 0 ||
        Json_Dict_Add_List(answer, "items", items.Release()) != 0)
        return Cgi_Result(LM_E_NO_MEMORY);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Set_Default_BGM(const Lm_Caller& caller)
{
    Music_Entry entry;
    if (Cgi_Reply refused = music_entry(caller, entry))
        return refused;
    if (entry.blFileGone)
        return Cgi_Error(LM_CGI_NOT_FOUND, MSG_BAD_FILE_ID);
    int rc = Set_User_Lumaro_String_Setting(caller.User(), "music_file", std::to_string(entry.llId).c_str());
    if (rc < 0)
        return Cgi_Result(rc, kMusicSetting);
    return Cgi_Plain_Success();
}

// Removes the music file (when there is one), then its link, with the caller's own rights. 0; the
// errno of the first removal that failed (an entry already gone counts as removed); -1 when the
// process could not take the caller's identity.
static int remove_music_as_user(const Lm_Caller& caller, int dirfd, const std::string& strFile,
                                const std::string& strLink)
{
    if (ChCurProc_Uid_and_Gid(Hostapi_Cgi_Get_User_Auth_Type(), caller.User()) < 0)
        return -1;
    int nErrno = 0;
    for (const std::string& name : {strFile, strLink}) {
        if (name.empty() || nErrno)
            continue;
        if (unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT)
            nErrno = errno;
    }
    ChCurProc_To_Root();
    return nErrno;
}

Cgi_Reply Cgi_Remove_BGM_File(const Lm_Caller& caller)
{
    Music_Entry entry;
    if (Cgi_Reply refused = music_entry(caller, entry))
        return refused;
    // A link whose file is gone is only dropped.
    std::string strId = std::to_string(entry.llId);
    std::string strFile = entry.blFileGone ? std::string() : entry.strName;
    int nErrno = remove_music_as_user(caller, entry.dir.get(), strFile, strId);
    if (nErrno < 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
    if (nErrno) {
        // The process answers once and ends, so the text outlives the reply.
        static char text[128];
        snprintf(text, sizeof text, "%s", strerror(nErrno));
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, text);
    }
    RAIIful_Char_Pointer pszChosen;
    if (Get_User_Setting_From_Conf(caller.User(), "music_file", pszChosen.Out()) == 0 && pszChosen.Get() &&
        strId == pszChosen.Get()) {
        int rc = Set_User_Lumaro_String_Setting(caller.User(), "music_file", "");
        if (rc < 0)
            return Cgi_Result(rc, kMusicSetting);
    }
    return Cgi_Plain_Success();
}
