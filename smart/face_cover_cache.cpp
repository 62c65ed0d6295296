// Face-cover cache: the crop files of person-group covers and their index, one entry per image.
// Every read-modify-write of the index happens under the index's lock, so no process writes back
// an index that misses another's change.
#include "smart/facelib.h"

#include "smart/json_object_scan.h"

#include "base/atomic_file.h"
#include "base/root_path.h"
#include "host/file_lock.h"
#include "host/json_layer.h"

#include <dirent.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

// A cover request waits this long for the index; past it the path is served without the index
// update, so a page of many covers never stalls on one slow writer.
static const int kCoverLockWaitMs = 1000;

// An entry expires once its atime is this old or older (30 days less a second, compared with >).
static const int64_t kExpiredAfter = 2591999;

// The index as a dictionary: a missing, unreadable or malformed file counts as an empty one.
static json_object* read_index()
{
    json_object* index = Json_From_File(LM_FACE_COVER_INDEX);
    if (Json_Is_Dict(index))
        return index;
    Json_Free(index);
    return Json_Dict_Init();
}

// The index is a cache: a crash may bring back an older index (the next request mends its entry),
// never a torn one, so the write skips the syncs that would be most of a request's time.
static void write_index(json_object* index)
{
    const char* text = Json_To_Plain_String(index);
    if (!text)
        return;
    // The form Json_To_File writes: compact text and a newline.
    struct iovec pieces[] = {{(void*)text, strlen(text)}, {(void*)"\n", 1}};
    Write_File_Pieces_Atomically(LM_FACE_COVER_INDEX, pieces, 2, LM_MODE_KEEP, LM_EPHEMERAL);
}

// Unlinks every crop of the image: the names that begin with its ID and "_", so the crops of
// "v1:12" are not those of "v1:123".
static void Remove_Face_Cover_Cache(const char* pszFileID)
{
    if (!pszFileID || !*pszFileID)
        return;
    std::string folder = Lm_Path(LM_FACE_COVER_DIR);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return;
    std::string prefix = std::string(pszFileID) + "_";
    std::vector<std::string> crops;
    while (struct dirent* entry = readdir(dir.get()))
        if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            crops.push_back(entry->d_name);
    for (const std::string& crop : crops)
        unlink((folder + "/" + crop).c_str());
}

// Brings the image's entry (a dictionary) up to a request: its crops go when they were made from
// another checksum, then the checksum and the access time are set.
static void touch_entry(json_object* entry, const char* pszFile, const char* checksum)
{
    const char* had = nullptr;
    if (Json_Dict_Find_Str(entry, "checksum", &had) == 0 && strcmp(had, checksum) != 0)
        Remove_Face_Cover_Cache(pszFile);
    Json_Dict_Add_Str(entry, "checksum", checksum);
    Json_Dict_Add_Int64(entry, "atime", (int64_t)time(nullptr));
}

// A key that stands in JSON text as it is.
static bool plain_key(const char* pszKey)
{
    for (const char* c = pszKey; *c; ++c)
        if ((unsigned char)*c < 0x20 || *c == '"' || *c == '\\')
            return false;
    return true;
}

// The request applied to the index text itself: the image's entry is read and rewritten alone and
// every other byte is copied, so a large index costs its reading and writing rather than a parse
// and a print of every entry. false, nothing done, for a text that is not strict JSON of plain keys
// (the whole index is then read and written through the JSON layer).
static bool update_in_text(const std::string& text, const char* pszFile, const char* checksum)
{
    std::vector<Json_Member_Span> members;
    size_t close = 0;
    if (!plain_key(pszFile) || Json_Object_Members(text.data(), text.size(), members, close) != 0)
        return false;
    size_t cbFile = strlen(pszFile);
    const Json_Member_Span* found = nullptr;
    for (const Json_Member_Span& member : members) {
        if (member.blKeyEscaped)
            return false;
        // The last of equal keys is the one the JSON layer reads.
        if (member.keyEnd - member.keyBegin == cbFile && memcmp(&text[member.keyBegin], pszFile, cbFile) == 0)
            found = &member;
    }
    RAIIful_Json entry;
    if (found)
        entry = Json_From_String(text.substr(found->valueBegin, found->valueEnd - found->valueBegin).c_str());
    if (!Json_Is_Dict(entry))
        entry = Json_Dict_Init();
    if (!entry)
        return true;
    touch_entry(entry, pszFile, checksum);
    const char* value = Json_To_Plain_String(entry);
    if (!value)
        return true;
    std::string key = std::string(members.empty() ? "" : ",") + "\"" + pszFile + "\":";
    size_t cut = found ? found->valueBegin : close;
    size_t resume = found ? found->valueEnd : close;
    struct iovec pieces[] = {{(void*)text.data(), cut},
                             {(void*)key.data(), found ? 0 : key.size()},
                             {(void*)value, strlen(value)},
                             {(void*)(text.data() + resume), text.size() - resume}};
    Write_File_Pieces_Atomically(LM_FACE_COVER_INDEX, pieces, 4, LM_MODE_KEEP, LM_EPHEMERAL);
    return true;
}

std::string Face_Cover_Cache_Path(const char* pszFile, int idxFace, const char* pszChecksum, std::string& strName)
{
    if (!pszFile || idxFace < 0)
        return "";
    const char* checksum = pszChecksum ? pszChecksum : "";
    std::string name = std::string(pszFile) + "_" + std::to_string(idxFace) + "_" + checksum;
    std::string path = std::string(LM_FACE_COVER_DIR) + "/" + name;

    RAIIful::Lock lock;
    std::string index_text;
    if (lock.Get(LM_FACE_COVER_INDEX, kCoverLockWaitMs) == 0 &&
        (Json_Text_From_File(LM_FACE_COVER_INDEX, index_text) != 0 || !update_in_text(index_text, pszFile, checksum))) {
        RAIIful_Json index(read_index());
        json_object* entry = nullptr;
        if (index && Json_Dict_Find_Obj(index, pszFile, &entry) == 0 && Json_Is_Dict(entry)) {
            touch_entry(entry, pszFile, checksum);
            write_index(index);
        } else if (index) {
            RAIIful_Json fresh(Json_Dict_Init());
            if (fresh) {
                touch_entry(fresh, pszFile, checksum);
                if (Json_Dict_Add_Dict(index, pszFile, fresh.Release()) == 0)
                    write_index(index);
            }
        }
    }
    strName = name;
    return path;
}

int Remove_Expired_Cover()
{
    RAIIful::Lock lock;
    if (lock.Get(LM_FACE_COVER_INDEX) != 0)
        return -37;
    RAIIful_Json index(read_index());
    if (!index)
        return 0;
    int64_t now = (int64_t)time(nullptr);
    std::vector<std::string> expired;
    json_object_object_foreach(index.Get(), key, entry)
    {
        int64_t atime = 0;
        if (Json_Dict_Find_Int64(entry, "atime", &atime) == 0 && now - atime > kExpiredAfter) {
            Remove_Face_Cover_Cache(key);
            expired.push_back(key);
        }
    }
    for (const std::string& key : expired)
        json_object_object_del(index, key.c_str());
    write_index(index);
    return 0;
}
