// A media file's thumbnail and transcode state for the host's thumbnail handle, and the size
// requests that pick one of its thumbnails (see thumbnail.h).
#include "host/thumbnail.h"

#include "base/atomic_file.h"
#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/processes.h"
#include "host/thumbnail_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace thumbnail_store;

// Looks a file up for a handle: its facts, its volume's thumbnail folder, and the handle's pszpDir
// (cleared first, so the Find_ calls never answer for an earlier file).
static int look_up(libapp::Thumbnail& handle, const char* pszPath, File_Facts& facts, std::string& folder)
{
    handle.pszpDir[0] = '\0';
    int rc = file_facts(pszPath, facts, folder);
    if (rc < 0)
        return rc;
    std::string item = item_folder(folder, facts.inode);
    if (item.size() >= sizeof handle.pszpDir)
        return -ENAMETOOLONG;
    memcpy(handle.pszpDir, item.c_str(), item.size() + 1);
    return 0;
}

// The answer the fixture forces for a file's loads of this kind ("load", "video"): true and the code.
static bool forced_code(long long inode, const char* kind, int& code)
{
    RAIIful_Json all(Json_From_File(TN_FORCE_FILE));
    json_object* entry = nullptr;
    if (!all || Json_Dict_Find_Obj(all, std::to_string(inode).c_str(), &entry) != 0)
        return false;
    return Json_Dict_Find_Int(entry, kind, &code) == 0;
}

static int thumbnail_state(const File_Facts& facts, const std::string& folder, int* pnWidth,
                           int* pnHeight, int* pnOrientation)
{
    std::string item = item_folder(folder, facts.inode);
    RAIIful_Json info(Json_From_File((item + "/info.json").c_str()));
    if (same_content(info, facts)) {
        int width = 0, height = 0, orientation = 1;
        Json_Dict_Find_Int(info, "width", &width);
        Json_Dict_Find_Int(info, "height", &height);
        Json_Dict_Find_Int(info, "orientation", &orientation);
        if (pnWidth)
            *pnWidth = width;
        if (pnHeight)
            *pnHeight = height;
        if (pnOrientation)
            *pnOrientation = orientation;
        return TN_STATUS_READY;
    }
    std::string name = std::to_string(facts.inode);
    if (exists(folder + "/queue/" + name) || exists(folder + "/work/" + name))
        return TN_STATUS_MAKING;
    RAIIful_Json failed(Json_From_File((item + "/failed").c_str()));
    if (same_content(failed, facts))
        return TN_STATUS_FAILED;
    return TN_STATUS_NONE;
}

int libapp::Thumbnail::Thumbnail_Status_and_File_Info_with_Physical_Path(const char* pszPath,
                                                                         int* pnWidth, int* pnHeight,
                                                                         int* pnOrientation)
{
    File_Facts facts;
    std::string folder;
    int rc = look_up(*this, pszPath, facts, folder);
    if (rc < 0)
        return rc;
    return thumbnail_state(facts, folder, pnWidth, pnHeight, pnOrientation);
}

// One look at a file for a load: 0 ready; -115 queued or being made (a file with none is queued
// now); -191 no media kind, or the tools failed; the fixture's forced answer (blForced); other
// negative codes as the lookup's.
static int load_once(libapp::Thumbnail& handle, const char* pszPath, File_Facts& facts, std::string& folder,
                     bool& blForced)
{
    blForced = false;
    int rc = look_up(handle, pszPath, facts, folder);
    if (rc < 0)
        return rc == LM_E_INVALID ? LM_E_UNSUPPORTED : rc;
    int forced = 0;
    if ((blForced = forced_code(facts.inode, "load", forced)))
        return forced;
    rc = thumbnail_state(facts, folder, nullptr, nullptr, nullptr);
    if (rc == TN_STATUS_READY)
        return 0;
    if (rc == TN_STATUS_MAKING)
        return LM_E_IN_PROGRESS;
    if (rc == TN_STATUS_FAILED)
        return LM_E_UNSUPPORTED;
    rc = queue_file(folder, std::to_string(facts.inode), pszPath);
    return rc < 0 ? rc : LM_E_IN_PROGRESS;
}

int libapp::Thumbnail::Load_with_Physical_Path_Non_Blocking(const char* pszPath)
{
    File_Facts facts;
    std::string folder;
    bool forced = false;
    return load_once(*this, pszPath, facts, folder, forced);
}

// The longest wait for a worker's run of a file: a claim older than this is its dead worker's.
#define TN_BLOCKING_WAIT_MS (2 * TN_TOOL_TIMEOUT_MS)

int libapp::Thumbnail::Load_with_Physical_Path(const char* pszPath)
{
    uint32_t start = Get_Tick_Count();
    for (int made = 0;;) {
        // Looked up again after each attempt: a file replaced meanwhile is made afresh, one gone ends it.
        File_Facts facts;
        std::string folder;
        bool forced = false;
        int rc = load_once(*this, pszPath, facts, folder, forced);
        if (rc != LM_E_IN_PROGRESS || forced)
            return rc;
        // The file's entry is made here unless a worker has claimed it; then that worker's run is
        // waited for.
        std::string name = std::to_string(facts.inode);
        if ((rc = make_folder(folder + "/work")) < 0)
            return rc;
        if (made < 3 && claim_entry(folder, name)) {
            ++made;
            work_entry(folder, name.c_str(), nullptr);
        } else if (Get_Tick_Count() - start > TN_BLOCKING_WAIT_MS) {
            return LM_E_IN_PROGRESS;
        } else {
            Sleep_MSec(20);
        }
    }
}

// The "normal" transcode of a video's present content: 0, -115, -61 or the recorded failure.
static int transcode_state(const File_Facts& facts, const std::string& folder)
{
    std::string item = item_folder(folder, facts.inode);
    RAIIful_Json done(Json_From_File((item + "/" TN_TRANSCODE_DONE).c_str()));
    if (same_content(done, facts) && exists(item + "/" TN_TRANSCODE_FILE))
        return 0;
    std::string name = std::to_string(facts.inode) + TN_TRANSCODE_SUFFIX;
    if (exists(folder + "/queue/" + name) || exists(folder + "/work/" + name))
        return LM_E_IN_PROGRESS;
    RAIIful_Json failed(Json_From_File((item + "/" TN_TRANSCODE_FAILED).c_str()));
    int code = LM_E_UNSUPPORTED;
    if (same_content(failed, facts)) {
        Json_Dict_Find_Int(failed, "code", &code);
        return code;
    }
    return LM_E_NO_ROW;
}

int libapp::Thumbnail::Video_Status_and_File_Info_with_Physical_Path(const char* pszPath, void*, void*)
{
    File_Facts facts;
    std::string folder;
    int rc = look_up(*this, pszPath, facts, folder);
    if (rc < 0)
        return rc;
    int forced = 0;
    if (forced_code(facts.inode, "video", forced))
        return forced;
    if (facts.kind != TN_KIND_VIDEO)
        return LM_E_UNSUPPORTED;
    rc = transcode_state(facts, folder);
    if (rc != LM_E_NO_ROW || !lo.bVideoTranscode)
        return rc;
    rc = queue_file(folder, std::to_string(facts.inode) + TN_TRANSCODE_SUFFIX, pszPath);
    return rc < 0 ? rc : LM_E_IN_PROGRESS;
}

int libapp::Thumbnail::Load_Video_with_Physical_Path_Non_Blocking(const char* pszPath)
{
    if (lo.bVideoTranscode)
        return Video_Status_and_File_Info_with_Physical_Path(pszPath, nullptr, nullptr);
    File_Facts facts;
    std::string folder;
    int forced = 0;
    if (look_up(*this, pszPath, facts, folder) == 0 && forced_code(facts.inode, "video", forced))
        return forced;
    return Load_with_Physical_Path_Non_Blocking(pszPath);
}

int libapp::Thumbnail::Find_The_Proper_Thumbnail_By_Preferred_Short_Side_Length(std::string* pstrPath,
                                                                                const char* pszLength)
{
    Preferred_Short_Side_Length_Parser request;
    if (!pstrPath || !pszpDir[0] || request.Parse(pszLength) != 0)
        return LM_E_INVALID;
    static const int bounds[] = {256, 1080};  // ascending
    std::string dir = pszpDir;
    std::string found;
    if (request.Preferred.empty() || request.Preferred == "eq") {
        for (int bound : bounds)
            if (bound == request.Value)
                found = dir + "/" + std::to_string(bound) + ".jpg";
    } else if (request.Preferred == "ge") {
        for (int bound : bounds)
            if (found.empty() && bound >= request.Value && exists(dir + "/" + std::to_string(bound) + ".jpg"))
                found = dir + "/" + std::to_string(bound) + ".jpg";
        if (found.empty())
            found = dir + "/orisize.jpg";
    } else {
        for (int bound : bounds)
            if (bound <= request.Value && exists(dir + "/" + std::to_string(bound) + ".jpg"))
                found = dir + "/" + std::to_string(bound) + ".jpg";
    }
    if (found.empty() || !exists(found))
        return LM_E_NOT_FOUND;
    *pstrPath = found;
    return 0;
}

int libapp::Thumbnail::Find_The_Orisize_Thumbnail_Path(std::string* pstrPath)
{
    if (!pstrPath)
        return LM_E_INVALID;
    std::string path = std::string(pszpDir) + "/orisize.jpg";
    if (!pszpDir[0] || !exists(path))
        return LM_E_NOT_FOUND;
    *pstrPath = path;
    return 0;
}

int libapp::Thumbnail::Find_The_Video_Trancode_Path(std::string* pstrPath, const char* pszQuality)
{
    if (!pstrPath || !pszQuality || strcmp(pszQuality, "normal") != 0)
        return LM_E_INVALID;
    std::string path = std::string(pszpDir) + "/" TN_TRANSCODE_FILE;
    if (!pszpDir[0] || !exists(path))
        return LM_E_NOT_FOUND;
    *pstrPath = path;
    return 0;
}

// Up to 100000: larger than any picture's side, small enough never to overflow.
#define TN_LENGTH_MAX 100000

int libapp::Preferred_Short_Side_Length_Parser::Parse(const char* pszText)
{
    if (!pszText)
        return LM_E_INVALID;
    std::string word;
    const char* p = pszText;
    for (const char* w : {"eq", "ge", "le"}) {
        if (strncmp(p, w, 2) == 0) {
            word = w;
            p += 2;
            if (*p == ' ')
                ++p;
            break;
        }
    }
    long value = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && value <= TN_LENGTH_MAX)
        value = value * 10 + (*p++ - '0');
    if (p == digits || *p || value < 1 || value > TN_LENGTH_MAX)
        return LM_E_INVALID;
    Value = (int)value;
    Preferred = word;
    return 0;
}
