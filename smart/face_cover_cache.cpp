// Face-cover cache: the crop files of person-group covers and their index, one entry per image.
// Every read-modify-write of the index happens under the index's lock, so no process writes back
// an index that misses another's change.
#include "smart/facelib.h"

#include "base/atomic_file.h"
#include "base/root_path.h"
#include "host/file_lock.h"
#include "host/json_layer.h"

#include <dirent.h>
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

std::string Face_Cover_Cache_Path(const char* pszFile, int idxFace, const char* pszChecksum, std::string& strName)
{
    if (!pszFile || idxFace < 0)
        return "";
    const char* checksum = pszChecksum ? pszChecksum : "";
    std::string name = std::string(pszFile) + "_" + std::to_string(idxFace) + "_" + checksum;
    std::string path = std::string(LM_FACE_COVER_DIR) + "/" + name;

    RAIIful::Lock lock;
    if (lock.Get(LM_FACE_COVER_INDEX, kCoverLockWaitMs) == 0) {
        RAIIful_Json index(read_index());
        json_object* entry = nullptr;
        if (index && Json_Dict_Find_Obj(index, pszFile, &entry) == 0 && Json_Is_Dict(entry)) {
            const char* had = nullptr;
            if (Json_Dict_Find_Str(entry, "checksum", &had) == 0 && strcmp(had, checksum) != 0)
                Remove_Face_Cover_Cache(pszFile);
            Json_Dict_Add_Str(entry, "checksum", checksum);
            Json_Dict_Add_Int64(entry, "atime", (int64_t)time(nullptr));
            write_index(index);
        } else if (index) {
            json_object* fresh = Json_Dict_Init();
            Json_Dict_Add_Str(fresh, "checksum", checksum);
            Json_Dict_Add_Int64(fresh, "atime", (int64_t)time(nullptr));
            if (Json_Dict_Add_Dict(index, pszFile, fresh) == 0)
                write_index(index);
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
