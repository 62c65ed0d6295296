// Recognition batches: the images one kind has not processed, those of them whose thumbnails are
// ready, the request that hands them to the engine, and the markers that say a kind is done.
// Every read or write of the markers holds the host lock on the catalogue's path, which the
// recognition daemon and its workers take as well; it is never held across the thumbnail checks.
#include "smart/engine_files.h"
#include "smart/recognition.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/kept_connection.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/settings.h"
#include "catalogue/core/sql_statement.h"
#include "host/file_lock.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/thumbnail.h"

#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#define LM_AI_BATCH_ROWS 300

namespace {

// What differs between the two kinds. The LIKE pattern's "%%" matches as one wildcard.
struct Recognition_Kind {
    const char* name;
    const char* count_sql;
    const char* select_sql;
    const char* done_sql;
    const char* request;
    const char* command;
};

const Recognition_Kind kinds[] = {
    {"face",
     "SELECT count(*) AS num FROM LM_Media WHERE `type` = 'image' AND name NOT LIKE '%%.gif' AND "
     "(`image_recog` IS NULL OR `image_recog` != 1);",
     "SELECT storage , inFile FROM LM_Media WHERE `type` = 'image' AND name NOT LIKE '%%.gif' AND "
     "(`image_recog` IS NULL OR `image_recog` != 1) LIMIT ? OFFSET ?;",
     "UPDATE LM_Media SET image_recog = ? WHERE storage = ? AND inFile = ? ;", LM_AI_FACE_REQUEST, LM_AI_CMD_FACE},
    {"scene",
     "SELECT count(*) AS num FROM LM_Media WHERE `type` = 'image' AND name NOT LIKE '%%.gif' AND "
     "(`theme` IS NULL OR `theme` != 1);",
     "SELECT storage , inFile FROM LM_Media WHERE `type` = 'image' AND name NOT LIKE '%%.gif' AND "
     "(`theme` IS NULL OR `theme` != 1) LIMIT ? OFFSET ?;",
     "UPDATE LM_Media SET theme = ? WHERE storage = ? AND inFile = ? ;", LM_AI_SCENE_REQUEST, LM_AI_CMD_SCENE},
};

const Recognition_Kind* find_kind(const char* pszAlbumType)
{
    if (!pszAlbumType)
        return nullptr;
    for (const Recognition_Kind& k : kinds)
        if (strcmp(k.name, pszAlbumType) == 0)
            return &k;
    return nullptr;
}

bool switched_on(const char* pszAlbumType)
{
    int on = 0;
    Get_AI_Album_Enabled(pszAlbumType, on);
    return on != 0;
}

// The media ID of a row: storage letters "volume" or "archive" then digits, copied as they stand.
// False for other letters (no candidate); true with "" for a storage of another form, which the
// path lookup then sets aside.
bool candidate_id(const std::string& storage, long long inode, std::string& id)
{
    size_t letters = 0;
    while (letters < storage.size() && isascii((unsigned char)storage[letters]) &&
           isalpha((unsigned char)storage[letters]))
        ++letters;
    size_t digits = letters;
    while (digits < storage.size() && isdigit((unsigned char)storage[digits]))
        ++digits;
    id.clear();
    if (letters == 0 || digits == letters || digits != storage.size())
        return true;
    std::string word = storage.substr(0, letters);
    char prefix = word == "volume" ? 'v' : word == "archive" ? 'a' : 0;
    if (!prefix)
        return false;
    id = prefix + storage.substr(letters) + ":" + std::to_string(inode);
    return true;
}

// One read of the selection: the rows' candidate IDs. 0, -37 lock, -161.
int read_candidates(const Recognition_Kind& kind, int limit, int offset, std::vector<std::string>& vstrCandidates)
{
    RAIIful::Lock lock;
    if (lock.Get(LM_DATABASE_PATH) != 0)
        return LM_E_RETRIES_OUT;
    RAIIful_Sqlite db;
    if (Sqlite_Open_Lumaro(db.Out()) != 0)
        return LM_E_FAILED;
    Lm_Statement select(db, kind.select_sql);
    select.Int(1, limit).Int(2, offset);
    if (!select.Prepared())
        return LM_E_FAILED;
    int rc = select.Each_Row([&](const Lm_Statement& row) {
        std::string id;
        if (candidate_id(row.Col_Text(0), row.Col_Int(1), id))
            vstrCandidates.push_back(id);
    });
    return rc < 0 ? rc : 0;
}

}  // namespace

bool Get_Number_Of_Files_Not_Recognition_Exists(const char* pszAlbumType, int* pnFiles)
{
    if (pnFiles)
        *pnFiles = 0;
    const Recognition_Kind* kind = find_kind(pszAlbumType);
    if (!kind || !switched_on(pszAlbumType))
        return false;
    RAIIful::Lock lock;
    if (lock.Get(LM_DATABASE_PATH) != 0)
        return false;
    RAIIful_Sqlite db;
    if (Sqlite_Open_Lumaro(db.Out()) != 0)
        return false;
    Lm_Statement count(db, kind->count_sql);
    if (count.First() != 1 || count.Col_Int(0) <= 0)
        return false;
    if (pnFiles)
        *pnFiles = (int)count.Col_Int(0);
    return true;
}

int Get_Files_Not_Detect(const char* pszAlbumType, std::vector<std::string>& vstrID,
                         std::vector<std::string>& vstrThumbnailPath)
{
    const Recognition_Kind* kind = find_kind(pszAlbumType);
    if (!kind || !switched_on(pszAlbumType))
        return 0;
    vstrID.clear();
    vstrThumbnailPath.clear();
    std::vector<std::string> vstrMarkDone, vstrSchedule;
    // The reads and the path of every candidate on one connection the process keeps meanwhile,
    // rather than one opened and closed (the last close checkpointing) per candidate.
    Lm_Kept_Connection_Scope keep;

    // Rows set aside are made up for by as many further rows; the offset steps a whole batch each
    // time, whatever the last read's limit, so a row is never offered twice in one batch.
    int limit = LM_AI_BATCH_ROWS, offset = 0, setAside = 0;
    do {
        std::vector<std::string> candidates;
        int rc = read_candidates(*kind, limit, offset, candidates);
        if (rc < 0)
            return rc == LM_E_RETRIES_OUT ? rc : LM_E_FAILED;
        offset += LM_AI_BATCH_ROWS;
        setAside = 0;
        for (const std::string& id : candidates) {
            RAIIful_Char_Pointer path;
            if (id.empty() || Get_File_Path_From_Id(id.c_str(), *path.Out(), 1) < 0 || !path) {
                ++setAside;
                continue;
            }
            libapp::Thumbnail thumbnail;
            int state = thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(path, nullptr, nullptr, nullptr);
            if (state == 0) {
                vstrID.push_back(id);
                vstrThumbnailPath.push_back(thumbnail.pszpDir);
                continue;
            }
            ++setAside;
            if (state == LM_E_UNSUPPORTED)
                vstrMarkDone.push_back(id);
            else
                vstrSchedule.push_back(path.Get());
        }
        limit = setAside;
    } while (setAside > 0);

    std::vector<std::string> vstrStorage;
    std::vector<long> vstrInode;
    for (const std::string& id : vstrMarkDone) {
        RAIIful_Char_Pointer storage;
        long long inode = 0;
        if (Check_Valid_Image_ID_And_Get_Storage_Inode(id.c_str(), storage.Out(), &inode) == 1 && storage) {
            vstrStorage.push_back(storage.Get());
            vstrInode.push_back((long)inode);
        }
    }
    Update_Detect_Done(pszAlbumType, vstrStorage, vstrInode);

    for (const std::string& path : vstrSchedule) {
        libapp::Thumbnail thumbnail;
        thumbnail.lo.bIgnoreThumbnailSchedule = false;
        thumbnail.Load_with_Physical_Path_Non_Blocking(path.c_str());
    }
    return vstrID.empty() || vstrThumbnailPath.empty() ? LM_E_NO_ROW : 0;
}

int Write_Recognition_Files(const char* pszAlbumType, std::vector<std::string>& vstrStorage,
                            std::vector<long>& vstrInode, std::vector<std::string>& vstrThumbnailPath,
                            int& bKeepGoing)
{
    std::vector<std::string> vstrID;
    int rc = Get_Files_Not_Detect(pszAlbumType, vstrID, vstrThumbnailPath);
    if (rc < 0)
        return rc == LM_E_NO_ROW ? rc : LM_E_FAILED;

    size_t first = vstrStorage.size();
    for (const std::string& id : vstrID) {
        if (!bKeepGoing)
            return LM_E_WITHDRAWN;
        RAIIful_Char_Pointer storage;
        long long inode = 0;
        Check_Valid_Image_ID_And_Get_Storage_Inode(id.c_str(), storage.Out(), &inode);
        vstrStorage.push_back(storage ? storage.Get() : "");
        vstrInode.push_back((long)inode);
    }
    if (!bKeepGoing)
        return LM_E_WITHDRAWN;

    const Recognition_Kind* kind = find_kind(pszAlbumType);
    if (!kind)
        return 0;
    RAIIful_Json request(Json_Dict_Init());
    RAIIful_Json list(Json_List_Init());
    if (!request || !list)
        return LM_E_FAILED;
    for (size_t i = 0; i < vstrID.size(); ++i) {
        RAIIful_Json image(Json_Dict_Init());
        if (!image)
            return LM_E_FAILED;
        Json_Dict_Add_Str(image, "storage", vstrStorage[first + i].c_str());
        Json_Dict_Add_Int64(image, "inode", vstrInode[first + i]);
        Json_Dict_Add_Str(image, "thumbnail_dir", i < vstrThumbnailPath.size() ? vstrThumbnailPath[i].c_str() : "");
        if (Json_List_Add_Dict(list, image.Release()) != 0)
            return LM_E_FAILED;
    }
    Json_Dict_Add_Str(request, "CMD", kind->command);
    if (Json_Dict_Add_List(request, "img_list", list.Release()) != 0)
        return LM_E_FAILED;
    Json_To_File((std::string(LM_AI_RUN_DIR "/") + kind->request).c_str(), request);
    return 0;
}

int Update_Detect_Done(const char* pszAlbumType, const std::vector<std::string>& vstrStorage,
                       const std::vector<long>& vstrInode)
{
    if (vstrStorage.size() != vstrInode.size())
        return LM_E_FAILED;
    RAIIful::Lock lock;
    if (lock.Get(LM_DATABASE_PATH) != 0)
        return LM_E_RETRIES_OUT;
    sqlite3* db = nullptr;
    int rc = Sqlite_Open_Transaction_Lumaro(&db);
    if (rc < 0)
        return rc;
    const Recognition_Kind* kind = find_kind(pszAlbumType);
    if (kind && !vstrStorage.empty()) {
        Lm_Statement update(db, kind->done_sql);
        for (size_t i = 0; i < vstrStorage.size(); ++i) {
            update.Reset();
            update.Int(1, 1).Text(2, vstrStorage[i]).Int(3, vstrInode[i]);
            rc = update.Step();
        }
    }
    Sqlite_Close_Transaction_Lumaro(db, 1);
    return rc;
}
