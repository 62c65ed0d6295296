// Indexing of media files: one LM_Media row per image or video, with its time-zone row and tags
// (see indexing.h). Paths are logical; only system calls see Lm_Path.
#include "catalogue/indexing/indexing.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/capture_time.h"
#include "catalogue/indexing/checksum_ahead.h"
#include "catalogue/indexing/image_metadata.h"
#include "catalogue/indexing/path_parts.h"
#include "catalogue/indexing/probe_ahead.h"
#include "catalogue/indexing/timezone_log.h"
#include "catalogue/indexing/video_probe.h"
#include "host/accounts.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/md5.h"
#include "host/media_format.h"
#include "host/shares.h"
#include "host/thumbnail.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#define LM_PATH_MAX 4096

namespace {

// What the time log holds for a file.
struct Time_Log_Entry {
    std::string strOffset;
    bool blOffset = false;
    long tMtime = -1;
    long tCtime = -1;
};

}  // namespace

static const char* const image_insert_sql =
    "INSERT OR IGNORE INTO LM_Media (`storage`, `inFile`, `inPar`, `name`, `type`, `mtime`, `size`, "
    "`importTime`, `width`, `height`, `orientation`, `thumbnail`, `description`, `rating`, `tag`, "
    "`copyright`, `creator`, `EXIFmake`, `EXIFmodel`, `EXIFlens`, `EXIFflash`, `time`, `timeYear`, "
    "`timeYearMon`, `timeYearMonDate`, `share_folder`, `user`, `md5sum`) VALUES (@storage, @inFile, "
    "@inPar, @name, 'image', @mtime, @size, @importTime, @width, @height, @orientation, @thumbnail, "
    "@description, @rating, @tag, @copyright, @creator, @EXIFmake, @EXIFmodel, @EXIFlens, @EXIFflash, "
    "@time, @timeYear, @timeYearMon, @timeYearMonDate, @share_folder, @user, @md5sum);";

static const char* const video_insert_sql =
    "INSERT OR IGNORE INTO LM_Media (`storage`, `inFile`, `inPar`, `name`, `type`, `mtime`, `size`, "
    "`importTime`, `width`, `height`, `duration`, `thumbnail`, `time`, `timeYear`, `timeYearMon`, "
    "`timeYearMonDate`, `country`, `share_folder`, `user`, `md5sum`) VALUES (@storage, @inFile, "
    "@inPar, @name, 'video', @mtime, @size, @importTime, @width, @height, @duration, @thumbnail, "
    "@time, @timeYear, @timeYearMon, @timeYearMonDate, '', @share_folder, @user, @md5sum);";

static const char* const timezone_insert_sql =
    "INSERT INTO LM_Timezone (storage, inFile, timezone) VALUES (@storage, @inFile, @timezone);";

static const char* base_name(const char* pszPath)
{
    const char* slash = strrchr(pszPath, '/');
    return slash ? slash + 1 : pszPath;
}

bool Is_Skip_Filename(const char* pszFile)
{
    if (!pszFile)
        return true;
    const char* name = base_name(pszFile);
    return name[0] == '\0' || strncmp(name, ":2e", 3) == 0 ||
           strncmp(name, ".java_generated_tmp", 19) == 0 || strncmp(name, "._", 2) == 0 ||
           Is_Atomic_Temp_Name(name);
}

void Sqlite_Is_Skip_Filename(sqlite3_context* pContext, int argc, sqlite3_value** argv)
{
    if (argc != 1) {
        sqlite3_result_null(pContext);
        return;
    }
    const unsigned char* text = sqlite3_value_text(argv[0]);
    sqlite3_result_int(pContext, Is_Skip_Filename((const char*)text) ? 1 : 0);
}

int Register_Is_Removed_File_Function(sqlite3* pSqlite)
{
    int rc = sqlite3_create_function(pSqlite, "is_removed_file", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                     nullptr, Sqlite_Is_Skip_Filename, nullptr, nullptr);
    return rc == SQLITE_OK ? 0 : LM_E_FAILED;
}

int Index_Step_With_Budget(sqlite3_stmt* pStmt, int* pnStepsLeft)
{
    int rc = SQLITE_BUSY;
    do {
        rc = sqlite3_step(pStmt);
        --*pnStepsLeft;
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            return rc;
        sqlite3_reset(pStmt);
        if (*pnStepsLeft > 0)
            Sleep_MSec((unsigned)Lm_Db_Retry_Pause_MSec());
    } while (*pnStepsLeft > 0);
    return rc;
}

int Index_Step_Result(int rc)
{
    if (rc == SQLITE_DONE || rc == SQLITE_OK || rc == SQLITE_ROW)
        return 0;
    return (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) ? LM_E_RETRIES_OUT : LM_E_FAILED;
}

// The time log's entry of a file by its virtual path.
static void read_time_log_entry(const char* pszVirtualPath, Time_Log_Entry& entry)
{
    RAIIful_Json time;
    if (Get_File_Time_Info_From_Time_Log(pszVirtualPath, time.Out()) != 0 || !time)
        return;
    const char* offset = nullptr;
    if (Json_Dict_Find_Str(time, "offset", &offset) == 0 && offset) {
        entry.strOffset = offset;
        entry.blOffset = true;
    }
    int64_t value = 0;
    if (Json_Dict_Find_Int64(time, "mtime", &value) == 0)
        entry.tMtime = (long)value;
    if (Json_Dict_Find_Int64(time, "ctime", &value) == 0)
        entry.tCtime = (long)value;
}

// The time log's entry for a file, when its virtual path is known. The conversion's result.
static int read_time_log(const char* pszFile, Time_Log_Entry& entry)
{
    char virtualPath[LM_PATH_MAX];
    int rc = Hostapi_Absolute_Path_To_Virtual_Path(0, pszFile, sizeof virtualPath, virtualPath);
    if (rc < 0)
        return rc;
    read_time_log_entry(virtualPath, entry);
    return rc;
}

// The thumbnail column of a new row: 1 when the thumbnail service has one ready (its width, height
// and orientation come back in the outputs), 0 while one is being made or was just asked for.
static int thumbnail_column(int status, bool& blReady)
{
    blReady = false;
    if (status == TN_STATUS_READY) {
        blReady = true;
        return 1;
    }
    return status == 11 || status == TN_STATUS_MAKING ? 0 : 1;
}

// The same for a file looked up alone; a file without a thumbnail is queued for one.
static int thumbnail_state(const char* pszFile, int& nWidth, int& nHeight, int& nOrientation, bool& blReady)
{
    libapp::Thumbnail thumbnail;
    blReady = false;
    int status = thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(pszFile, &nWidth, &nHeight,
                                                                             &nOrientation);
    if (status == TN_STATUS_READY) {
        blReady = true;
        return 1;
    }
    if (status == 11 || status == TN_STATUS_MAKING)
        return 0;
    if (status == TN_STATUS_NONE) {
        _T_MEDIA_INFO_ info;
        Schedule_Thumbnail(pszFile, &info);
        return 0;
    }
    return 1;
}

// The member-list text "[0,...]" of a list of texts.
static std::string member_list(const std::vector<std::string>& items)
{
    RAIIful_Json list(Json_List_Init());
    if (!list)
        return "[0]";
    Json_List_Add_Int(list, 0);
    for (const std::string& item : items)
        Json_List_Add_Str(list, item.c_str());
    const char* text = Json_To_Plain_String(list);
    return text ? text : "[0]";
}

namespace {

// The capture time and the three period keys of a file.
struct Capture_Time {
    long tTime = 0;
    std::string strYear, strYearMon, strYearMonDate;
};

}  // namespace

static int capture_time(const std::string& strMetaTime, int blGMT, const Time_Log_Entry& log, long tFileMtime,
                        Capture_Time& out)
{
    char* period = nullptr;
    int rc = LM_Apply_Capture_Time_Rule(strMetaTime.empty() ? nullptr : strMetaTime.c_str(), blGMT,
                                        log.blOffset ? log.strOffset.c_str() : nullptr, log.tMtime,
                                        log.tCtime, tFileMtime, out.tTime, period);
    RAIIful_Char_Pointer holder(period);
    if (rc < 0)
        return rc;
    std::string text = period ? period : "";
    out.strYear = text.substr(0, 4);
    out.strYearMon = text.substr(0, 7);
    out.strYearMonDate = text.substr(0, 10);
    return 0;
}

// The LM_Timezone row, with the steps left from the media insert (at least one).
static void insert_timezone(sqlite3* pSqlite, const char* pszStorage, long long llInode,
                            const Time_Log_Entry& log, int nStepsLeft)
{
    if (!log.blOffset || !Is_Valid_Timezone_Format(log.strOffset.c_str()))
        return;
    Lm_Statement insert;
    if (insert.Prepare(pSqlite, timezone_insert_sql) < 0)
        return;
    insert.Text(1, pszStorage ? pszStorage : "").Int(2, llInode).Text(3, log.strOffset);
    int steps = nStepsLeft > 0 ? nStepsLeft : 1;
    Index_Step_With_Budget(insert.Get(), &steps);  // an existing row makes the insert fail; that is fine
}

// Tag texts into LM_Tag_List and the media's LM_Tag rows; failures are passed over.
static void insert_tags(sqlite3* pSqlite, const char* pszStorage, long long llInode, const char* pszUser,
                        const std::vector<std::string>& keywords)
{
    if (keywords.empty())
        return;
    Lm_Statement add(pSqlite, "INSERT INTO LM_Tag_List (tag) SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM LM_Tag_List "
                              "WHERE `tag` = ?1);");
    Lm_Statement select(pSqlite, "SELECT `id` FROM LM_Tag_List WHERE `tag` = ?1;");
    Lm_Statement link(pSqlite, "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT ?1, ?2, ?3, ?4 WHERE NOT "
                               "EXISTS (SELECT 1 FROM LM_Tag WHERE `storage` = ?1 AND `inode` = ?2 AND `tag` = ?3);");
    for (const std::string& keyword : keywords) {
        add.Reset();
        add.Text(1, keyword).Run();
        int id = 0;
        select.Reset();
        if (select.Text(1, keyword).Rows(Callback_Int, &id) != 0 || id <= 0)
            continue;
        link.Reset();
        link.Text(1, pszStorage).Int(2, llInode).Int(3, id).Text(4, pszUser ? pszUser : "").Run();
    }
}

namespace {

// What every media row holds beside its reader's values.
struct Media_Common {
    struct stat stFile;
    struct stat stFolder;
    Time_Log_Entry log;
    Capture_Time when;
    int nThumbnail = 0;
    bool blThumbnailReady = false;  // and then its size and orientation:
    int nThumbnailWidth = 0, nThumbnailHeight = 0, nThumbnailOrientation = 1;
};

}  // namespace

// lstat of a file and of its folder (links not followed). 0 or -22.
static int stat_file_and_folder(const char* pszFile, Media_Common& common)
{
    if (lstat(Lm_Path(pszFile).c_str(), &common.stFile) != 0)
        return LM_E_INVALID;
    if (lstat(Lm_Path(Lm_Path_Folder(pszFile)).c_str(), &common.stFolder) != 0)
        return LM_E_INVALID;
    return 0;
}

// The capture time, from the reader's time text and the time log, and the thumbnail's state.
// 0 or the capture-time rule's failure.
static int time_and_thumbnail(const char* pszFile, const std::string& strMetaTime, int blGMT, Media_Common& common)
{
    read_time_log(pszFile, common.log);
    int rc = capture_time(strMetaTime, blGMT, common.log, (long)common.stFile.st_mtim.tv_sec, common.when);
    if (rc < 0)
        return rc;
    common.nThumbnail = thumbnail_state(pszFile, common.nThumbnailWidth, common.nThumbnailHeight,
                                        common.nThumbnailOrientation, common.blThumbnailReady);
    return 0;
}

// Inserts a media row: the columns every row has, then the kind's own through bind_kind (a
// parameter it leaves unbound stays NULL), and the time-zone row. The row stands once the step
// succeeded, whatever the time log's path lookup gave: the result is the insert's, so a folder walk
// goes on to the next file. 0, -37, -161.
static int insert_media(sqlite3* pSqlite, const char* pszSql, const char* pszStorage, const char* pszFile,
                        const char* pszShareName, const char* pszUser, const Media_Common& common,
                        const std::function<void(Lm_Statement&)>& bind_kind, Lm_Statement* pReused = nullptr)
{
    long long inode = (long long)common.stFile.st_ino;
    int steps = LM_DB_STATEMENT_TRIES;
    int result = 0;
    {
        Lm_Statement own;
        Lm_Statement& insert = pReused ? *pReused : own;
        if (insert.Prepared()) {
            // Parameters a kind leaves unbound must read NULL again.
            insert.Reset();
            sqlite3_clear_bindings(insert.Get());
        } else if (insert.Prepare(pSqlite, pszSql) < 0) {
            return LM_E_FAILED;
        }
        insert.Text("@storage", pszStorage)
            .Int("@inFile", inode)
            .Int("@inPar", (long long)common.stFolder.st_ino)
            .Text("@name", base_name(pszFile))
            .Int("@mtime", (long long)common.stFile.st_mtim.tv_sec)
            .Int("@size", (long long)common.stFile.st_size)
            .Int("@importTime", (long long)time(nullptr))
            .Int("@thumbnail", common.nThumbnail)
            .Int("@time", (long long)common.when.tTime)
            .Text("@timeYear", common.when.strYear)
            .Text("@timeYearMon", common.when.strYearMon)
            .Text("@timeYearMonDate", common.when.strYearMonDate)
            .Text("@share_folder", pszShareName)
            .Text("@user", pszUser ? pszUser : "");
        bind_kind(insert);
        result = Index_Step_Result(Index_Step_With_Budget(insert.Get(), &steps));
        sqlite3_reset(insert.Get());  // a held statement keeps no lock between files
    }
    insert_timezone(pSqlite, pszStorage, inode, common.log, steps);
    return result;
}

static int add_image_row(sqlite3* pSqlite, const char* pszStorage, const char* pszFile, const char* pszShareName,
                         const char* pszUser, const Media_Common& common, LM_Image_Metadata& meta,
                         const std::function<void(char*, int)>& checksum, Lm_Statement* pInsert,
                         bool* pblUnreadable);

int LM_Add_Image(sqlite3* pSqlite, const char* pszStorage, const char* pszFile, int idReadMetadataType,
                 const char* pszShareName, const char* pszUser, bool* pblUnreadable)
{
    if (pblUnreadable)
        *pblUnreadable = false;
    if (!pSqlite || !pszStorage || !pszFile || !pszShareName)
        return LM_E_INVALID;
    Media_Common common;
    if (stat_file_and_folder(pszFile, common) < 0)
        return LM_E_INVALID;

    // A file no reader opens keeps size 0 here; the thumbnail service may still know its size.
    LM_Image_Metadata meta;
    LM_Read_Image_Metadata(pszFile, idReadMetadataType, meta);
    int rc = time_and_thumbnail(pszFile, meta.strTime, meta.blGMTtimezone, common);
    if (rc < 0)
        return rc;
    return add_image_row(pSqlite, pszStorage, pszFile, pszShareName, pszUser, common, meta,
                         [pszFile](char* pszMd5, int cbMd5) {
                             if (Get_File_Md5sum(pszFile, pszMd5, cbMd5) != 0)
                                 pszMd5[0] = '\0';
                         },
                         nullptr, pblUnreadable);
}

// Whether an image whose metadata, time and thumbnail state are known gets a row (its size taken
// from the thumbnail service's when the reader found none); *pblUnreadable when it never will.
static bool image_row_wanted(const Media_Common& common, LM_Image_Metadata& meta, bool* pblUnreadable)
{
    if (common.blThumbnailReady && (meta.nWidth < 1 || meta.nHeight < 1)) {
        meta.nWidth = common.nThumbnailWidth;
        meta.nHeight = common.nThumbnailHeight;
        meta.nOrientation = common.nThumbnailOrientation;
    }
    if (meta.nWidth == 0 && meta.nHeight == 0) {
        // A thumbnail being made (0) may still bring the size; the service's other answers will not.
        if (pblUnreadable)
            *pblUnreadable = common.nThumbnail != 0;
        return false;
    }
    return true;
}

// The row of an image that image_row_wanted admitted, with its checksum, and its tags.
static int write_image_row(sqlite3* pSqlite, const char* pszStorage, const char* pszFile, const char* pszShareName,
                           const char* pszUser, const Media_Common& common, const LM_Image_Metadata& meta,
                           const char* pszMd5, Lm_Statement* pInsert)
{
    int result = insert_media(pSqlite, image_insert_sql, pszStorage, pszFile, pszShareName, pszUser, common,
                              [&](Lm_Statement& insert) {
                                  insert.Int("@width", meta.nWidth)
                                      .Int("@height", meta.nHeight)
                                      .Int("@orientation", meta.nOrientation)
                                      .Text("@description", meta.strDescription)
                                      .Int("@rating", meta.nRating)
                                      .Text("@tag", member_list(meta.vKeywords))
                                      .Text("@copyright", meta.strCopyright)
                                      .Text("@creator", member_list(meta.vAuthors))
                                      .Text("@EXIFmake", meta.strMake)
                                      .Text("@EXIFmodel", meta.strModel)
                                      .Text("@EXIFlens", meta.strLens)
                                      .Text("@md5sum", pszMd5);
                                  if (meta.nFlash != -1)
                                      insert.Int("@EXIFflash", meta.nFlash);
                              },
                              pInsert);
    insert_tags(pSqlite, pszStorage, (long long)common.stFile.st_ino, pszUser, meta.vKeywords);
    return result;
}

// The row of an image whose metadata, time and thumbnail state are known; the checksum is taken
// only for a row that is written.
static int add_image_row(sqlite3* pSqlite, const char* pszStorage, const char* pszFile, const char* pszShareName,
                         const char* pszUser, const Media_Common& common, LM_Image_Metadata& meta,
                         const std::function<void(char*, int)>& checksum, Lm_Statement* pInsert,
                         bool* pblUnreadable)
{
    if (!image_row_wanted(common, meta, pblUnreadable))
        return 0;
    char md5[48];
    checksum(md5, sizeof md5);
    return write_image_row(pSqlite, pszStorage, pszFile, pszShareName, pszUser, common, meta, md5, pInsert);
}

int LM_Add_Video(sqlite3* pSqlite, const char* pszStorage, const char* pszFile, const char* pszShareName,
                 const char* pszUser, bool* pblUnreadable)
{
    if (pblUnreadable)
        *pblUnreadable = false;
    if (!pSqlite || !pszStorage || !pszFile || !pszShareName)
        return LM_E_INVALID;
    Media_Common common;
    if (stat_file_and_folder(pszFile, common) < 0)
        return LM_E_INVALID;

    int width = 0, height = 0, duration = -1, degree = 0, blGMT = 0;
    char* created = nullptr;
    int rc = Get_Video_Property(pszFile, width, height, duration, degree, created, blGMT);
    RAIIful_Char_Pointer createdHolder(created);
    if (rc < 0) {
        // A probe that could not be run (-161) says nothing about the file.
        if (pblUnreadable)
            *pblUnreadable = rc == LM_E_BAD_REPORT;
        return 0;
    }
    if ((degree / 90) % 2 != 0)
        std::swap(width, height);
    rc = time_and_thumbnail(pszFile, created ? created : "", blGMT, common);
    if (rc < 0)
        return rc;
    if (common.blThumbnailReady && (width < 1 || height < 1)) {
        width = common.nThumbnailWidth;
        height = common.nThumbnailHeight;
    }

    return insert_media(pSqlite, video_insert_sql, pszStorage, pszFile, pszShareName, pszUser, common,
                        [&](Lm_Statement& insert) {
                            insert.Int("@width", width).Int("@height", height);
                            if (duration >= 0)
                                insert.Int("@duration", duration);
                            insert.Text("@md5sum", "");  // the checksum daemon fills a video's checksum
                        });
}

int LM_Add_File_Inner(sqlite3* pSqlite, const char* pszFile, const char* pszStor, bool* pblUnreadable)
{
    if (pblUnreadable)
        *pblUnreadable = false;
    if (!pSqlite || !pszFile || !pszStor)
        return LM_E_INVALID;
    char* share = nullptr;
    char* user = nullptr;
    int pureHome = 0;
    int rc = Get_Share_Name_And_User_Name_If_Home_From_Path(1, pszFile, share, &user, pureHome);
    RAIIful_Char_Pointer shareHolder(share), userHolder(user);
    if (rc < 0 || !share)
        return LM_E_INVALID;
    // The catalogue names the home share "Home" in share_folder.
    const char* shareName = Is_Home_Shared_Folder(share) == 1 ? "Home" : share;

    int kind = TN_KIND_NONE;
    char format[TN_FORMAT_SIZE] = "";
    if (TN_File_Format_Type(pszFile, nullptr, &kind, format) < 0 || kind == TN_KIND_NONE)
        return 0;
    if (kind == TN_KIND_IMAGE)
        return LM_Add_Image(pSqlite, pszStor, pszFile, LM_READ_MODE_IMAGE, shareName, user, pblUnreadable);
    if (kind == TN_KIND_RAW) {
        bool heic = strcasecmp(format, "HEIC") == 0 || strcasecmp(format, "HEIF") == 0;
        return LM_Add_Image(pSqlite, pszStor, pszFile, heic ? LM_READ_MODE_HEIC : LM_READ_MODE_RAW, shareName,
                            user, pblUnreadable);
    }
    return LM_Add_Video(pSqlite, pszStor, pszFile, shareName, user, pblUnreadable);
}

int Add_File_to_Table(const char* pszFile)
{
    if (!pszFile)
        return LM_E_INVALID;
    char* storage = nullptr;
    int rc = Get_Storage_From_Path(pszFile, storage);
    RAIIful_Char_Pointer storageHolder(storage);
    if (rc < 0 || !storage)
        return 0;
    if (Is_Regular_File(pszFile) <= 0 || Is_Skip_Filename(pszFile))
        return LM_E_INVALID;
    int kind = TN_KIND_NONE;
    if (TN_File_Format_Type(pszFile, nullptr, &kind, nullptr) < 0 || kind == TN_KIND_NONE)
        return 0;
    // A symbolic link to a media file is not followed: its target may lie outside every share, or
    // be a file the share's users may not read, and its thumbnail would show it to them.
    struct stat st;
    if (lstat(Lm_Path(pszFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    return LM_Add_File_Inner(db, pszFile, storage);
}

// Larger images are read by their readers from the file, as a single file's indexing reads them.
#define LM_INDEX_READ_MAX (64 << 20)

// What a file of the open folder will write, learnt without the catalogue (see Prepare_File).
struct LM_Folder_Indexer::Prepared {
    enum Way { NOTHING, IMAGE, VIDEO, ALONE };
    Way way = NOTHING;
    std::string strPath;        // the file's logical path
    std::string strStorage, strShare, strUser;  // its folder's, as Open learnt them
    int nResult = 0;            // NOTHING: Add_File's result
    bool blUnreadable = false;  // NOTHING: Add_File's unreadable flag
    Media_Common common;
    LM_Image_Metadata meta;     // IMAGE
    char md5[48] = "";          // IMAGE
    long long llChecksumJob = -1;  // IMAGE: md5 is this job's of the checksums taken ahead
    int nWidth = 0, nHeight = 0, nDuration = -1;  // VIDEO
};

struct LM_Folder_Indexer::State {
    sqlite3* db = nullptr;
    std::string strFolder;
    std::string strStorage;
    bool blOpen = false;  // every fact below is known
    Fd folder;
    struct stat stFolder;
    std::string strShare;  // as share_folder stores it
    std::string strUser;
    bool blVirtual = false;  // strVirtual is the folder's virtual path
    std::string strVirtual;
    bool blTimeLog = false;  // a time log exists: each file's entry is looked up
    Thumbnail_Folder_Queue thumbnails;
    std::unique_ptr<Lm_Statement> insert;
    std::vector<unsigned char> vBytes;  // one file's content, reused from file to file
    std::string strName;
    // Videos hinted by Expect and not probed yet; the probe's answers by name, with the status
    // each file had just before its probe (an answer stands only for a file still so).
    std::vector<std::string> vExpected;
    struct Probed {
        struct stat stFile;
        Video_Property property;
    };
    std::map<std::string, Probed> mProbed;
    Video_Probe_Ahead* pAhead = nullptr;
    Checksum_Ahead* pChecksums = nullptr;
    std::vector<LM_Folder_Indexer::Prepared> vPrepared;  // written from nWritten on
    size_t nWritten = 0;
};

LM_Folder_Indexer::LM_Folder_Indexer() : p_(new State) {}

LM_Folder_Indexer::~LM_Folder_Indexer() = default;

void LM_Folder_Indexer::Flush()
{
    p_->thumbnails.Flush();
}

// The share, home user and virtual path of the open folder, as a file of it would give them.
static int place_of_folder(LM_Folder_Indexer::State& st)
{
    char* share = nullptr;
    char* user = nullptr;
    int pureHome = 0;
    int rc = Get_Share_Name_And_User_Name_If_Home_From_Path(1, st.strFolder.c_str(), share, &user, pureHome);
    RAIIful_Char_Pointer shareHolder(share), userHolder(user);
    if (rc < 0 || !share)
        return LM_E_INVALID;
    st.strShare = Is_Home_Shared_Folder(share) == 1 ? "Home" : share;
    st.strUser = user ? user : "";
    char virtualPath[LM_PATH_MAX];
    st.blVirtual = Hostapi_Absolute_Path_To_Virtual_Path(0, st.strFolder.c_str(), sizeof virtualPath,
                                                         virtualPath) >= 0;
    if (st.blVirtual)
        st.strVirtual = virtualPath;
    return 0;
}

int LM_Folder_Indexer::Open(sqlite3* pSqlite, const char* pszFolder, const char* pszStorage)
{
    State& st = *p_;
    st.thumbnails.Flush();
    st.blOpen = false;
    st.folder.reset();
    if (st.db != pSqlite)
        st.insert.reset();
    st.db = pSqlite;
    st.vExpected.clear();
    st.mProbed.clear();
    st.strFolder = pszFolder ? pszFolder : "";
    st.strStorage = pszStorage ? pszStorage : "";
    if (!pSqlite || !pszFolder || !pszStorage)
        return LM_E_INVALID;
    st.folder.reset(open(Lm_Path(st.strFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!st.folder || fstat(st.folder.get(), &st.stFolder) != 0)
        return -errno;
    int rc = place_of_folder(st);
    if (rc < 0)
        return rc;
    struct stat log;
    st.blTimeLog = stat(Lm_Path(LM_FILE_TIMEZONE_LOG).c_str(), &log) == 0;
    st.thumbnails.Open(st.strFolder.c_str());  // a folder it cannot open has each file looked up alone
    if (!st.insert)
        st.insert.reset(new Lm_Statement);
    st.blOpen = true;
    return 0;
}

// The whole content of an open regular file into the reused buffer: its size, or -1 when it cannot
// be read or is larger than the bound.
static ssize_t read_whole(int fd, const struct stat& stFile, std::vector<unsigned char>& vBytes)
{
    if (stFile.st_size > LM_INDEX_READ_MAX)
        return -1;
    // One byte more than the size: a read that fills it shows a file that grew.
    size_t want = (size_t)stFile.st_size + 1;
    if (vBytes.size() < want)
        vBytes.resize(want);
    size_t have = 0;
    for (;;) {
        if (have == vBytes.size()) {
            if (vBytes.size() > LM_INDEX_READ_MAX)
                return -1;
            vBytes.resize(vBytes.size() * 2);
        }
        size_t asked = vBytes.size() - have;
        ssize_t n = read(fd, vBytes.data() + have, asked);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        have += (size_t)n;
        // A short read that reached the size fstat gave is the end (the file did not grow
        // meanwhile, or the buffer's spare byte would have been filled).
        if (n == 0 || ((size_t)n < asked && have >= (size_t)stFile.st_size))
            return (ssize_t)have;
    }
}

// Videos probed together: at most this many inputs to one run of the probe tool.
#define LM_PROBE_BATCH 32

void LM_Folder_Indexer::Expect(const std::vector<std::string>& vNames)
{
    State& st = *p_;
    for (const std::string& name : vNames) {
        int kind = TN_KIND_NONE;
        if (TN_File_Format_Type(name.c_str(), nullptr, &kind, nullptr) == 0 && kind == TN_KIND_VIDEO)
            st.vExpected.push_back(name);
    }
}

void LM_Folder_Indexer::Probe_Ahead(Video_Probe_Ahead* pAhead)
{
    p_->pAhead = pAhead;
}

void LM_Folder_Indexer::Checksums_Ahead(Checksum_Ahead* pAhead)
{
    p_->pChecksums = pAhead;
}

// Probes the expected videos of the open folder, LM_PROBE_BATCH to a run, each with its status
// just before. A file the run does not answer for is left to a probe of its own.
static void probe_expected(LM_Folder_Indexer::State& st)
{
    std::vector<std::string> names;
    names.swap(st.vExpected);
    for (size_t from = 0; from < names.size(); from += LM_PROBE_BATCH) {
        std::vector<std::string> files;
        std::vector<struct stat> stats;
        std::vector<const std::string*> given;
        for (size_t i = from; i < names.size() && i < from + LM_PROBE_BATCH; ++i) {
            struct stat stFile;
            if (st.mProbed.count(names[i]) ||
                fstatat(st.folder.get(), names[i].c_str(), &stFile, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(stFile.st_mode))
                continue;
            files.push_back(st.strFolder + "/" + names[i]);
            stats.push_back(stFile);
            given.push_back(&names[i]);
        }
        if (files.size() < 2)
            continue;  // one file is probed when it is added, as alone
        std::vector<Video_Property> properties;
        std::vector<bool> probed;
        if (Get_Video_Properties(files, properties, probed) < 0)
            continue;
        for (size_t i = 0; i < files.size(); ++i)
            if (probed[i])
                st.mProbed[*given[i]] = LM_Folder_Indexer::State::Probed{stats[i], properties[i]};
    }
}

static bool same_file_state(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What the probe says of a video of the open folder (pszName, at the logical path strPath) whose
// lstat is stFile: the answer of a run for many, when it was probed so and has not changed since,
// else a probe of its own.
static Video_Property video_property(LM_Folder_Indexer::State& st, const char* pszName, const std::string& strPath,
                                     const struct stat& stFile)
{
    if (st.pAhead) {
        struct stat before;
        Video_Property property;
        if (st.pAhead->Take(strPath, before, property) && same_file_state(before, stFile))
            return property;
    }
    if (!st.vExpected.empty() && std::find(st.vExpected.begin(), st.vExpected.end(), pszName) != st.vExpected.end())
        probe_expected(st);
    auto found = st.mProbed.find(pszName);
    if (found != st.mProbed.end()) {
        bool same = same_file_state(found->second.stFile, stFile);
        Video_Property property = found->second.property;
        st.mProbed.erase(found);
        if (same)
            return property;
    }
    Video_Property property;
    char* created = nullptr;
    property.nResult = Get_Video_Property(strPath.c_str(), property.nWidth, property.nHeight,
                                          property.nDuration, property.nDegree, created, property.blGMT);
    if (created)
        property.strTime = created;
    free(created);
    return property;
}

// The capture time of a file of the open folder, by its metadata time and the folder's time log, and its
// thumbnail state, into common. 0, or the capture-time rule's error.
static int when_and_thumbnail(LM_Folder_Indexer::State& st, const char* pszName, const std::string& strTime, int blGMT,
                              Media_Common& common)
{
    if (st.blTimeLog && st.blVirtual) {
        st.strName.assign(st.strVirtual).append("/").append(pszName);
        read_time_log_entry(st.strName.c_str(), common.log);
    }
    int rc = capture_time(strTime, blGMT, common.log, (long)common.stFile.st_mtim.tv_sec, common.when);
    if (rc < 0)
        return rc;
    int status = st.thumbnails.Ask(pszName, common.stFile, &common.nThumbnailWidth, &common.nThumbnailHeight,
                                   &common.nThumbnailOrientation);
    common.nThumbnail = thumbnail_column(status, common.blThumbnailReady);
    return 0;
}

// A video of the open folder (regular, its lstat in common.stFile): the probe's answer, its time and
// thumbnail state, as LM_Add_Video learns them.
static void prepare_video(LM_Folder_Indexer::State& st, const char* pszName, LM_Folder_Indexer::Prepared& file)
{
    Media_Common& common = file.common;
    common.stFolder = st.stFolder;
    Video_Property property = video_property(st, pszName, file.strPath, common.stFile);
    if (property.nResult < 0) {
        // A probe that could not be run (-161) says nothing about the file.
        file.blUnreadable = property.nResult == LM_E_BAD_REPORT;
        return;
    }
    int width = property.nWidth, height = property.nHeight;
    if ((property.nDegree / 90) % 2 != 0)
        std::swap(width, height);
    int rc = when_and_thumbnail(st, pszName, property.strTime, property.blGMT, common);
    if (rc < 0) {
        file.nResult = rc;
        return;
    }
    if (common.blThumbnailReady && (width < 1 || height < 1)) {
        width = common.nThumbnailWidth;
        height = common.nThumbnailHeight;
    }
    file.nWidth = width;
    file.nHeight = height;
    file.nDuration = property.nDuration;
    file.way = LM_Folder_Indexer::Prepared::VIDEO;
}

// An image or HEIC of the open folder, read once for its metadata and its checksum.
static void prepare_image(LM_Folder_Indexer::State& st, const char* pszName, bool blHeic,
                          LM_Folder_Indexer::Prepared& file)
{
    // A name that is no longer a regular file (or cannot be read) is indexed as a single file is.
    Media_Common& common = file.common;
    file.way = LM_Folder_Indexer::Prepared::ALONE;
    Fd fd(openat(st.folder.get(), pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || fstat(fd.get(), &common.stFile) != 0 || !S_ISREG(common.stFile.st_mode))
        return;
    ssize_t size = read_whole(fd.get(), common.stFile, st.vBytes);
    fd.reset();
    if (size < 0)
        return;
    file.way = LM_Folder_Indexer::Prepared::NOTHING;
    common.stFolder = st.stFolder;

    LM_Image_Metadata& meta = file.meta;
    LM_Read_Image_Metadata_From_Bytes(file.strPath.c_str(), blHeic ? LM_READ_MODE_HEIC : LM_READ_MODE_IMAGE,
                                      st.vBytes.data(), (size_t)size, meta);
    int rc = when_and_thumbnail(st, pszName, meta.strTime, meta.blGMTtimezone, common);
    if (rc < 0) {
        file.nResult = rc;
        return;
    }
    if (!image_row_wanted(common, meta, &file.blUnreadable))
        return;
    // The checksum is taken only for a row that is written, of the very bytes the metadata came from.
    if (st.pChecksums && (size_t)size <= LM_CHECKSUM_AHEAD_FILE_MAX) {
        file.llChecksumJob = st.pChecksums->Give(st.vBytes, (size_t)size);
    } else {
        Lm_Md5_Stream md5;
        md5.Update(st.vBytes.data(), (size_t)size);
        md5.Text(file.md5);
    }
    file.way = LM_Folder_Indexer::Prepared::IMAGE;
}

void LM_Folder_Indexer::Prepare_File(const char* pszName)
{
    State& st = *p_;
    st.vPrepared.emplace_back();
    Prepared& file = st.vPrepared.back();
    if (!pszName) {
        file.nResult = LM_E_INVALID;
        return;
    }
    file.strPath.assign(st.strFolder).append("/").append(pszName);
    file.strStorage = st.strStorage;
    file.strShare = st.strShare;
    file.strUser = st.strUser;
    int kind = TN_KIND_NONE;
    char format[TN_FORMAT_SIZE] = "";
    bool known = st.blOpen && TN_File_Format_Type(pszName, nullptr, &kind, format) == 0;
    bool heic = known && kind == TN_KIND_RAW && (strcasecmp(format, "HEIC") == 0 || strcasecmp(format, "HEIF") == 0);
    file.way = Prepared::ALONE;
    if (!known || (kind != TN_KIND_IMAGE && kind != TN_KIND_VIDEO && !heic))
        return;
    if (kind == TN_KIND_VIDEO) {
        // A video is read by the probe tool alone; a link or special file goes the single file's way.
        if (fstatat(st.folder.get(), pszName, &file.common.stFile, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(file.common.stFile.st_mode))
            return;
        file.way = Prepared::NOTHING;
        prepare_video(st, pszName, file);
        return;
    }
    prepare_image(st, pszName, heic, file);
}

size_t LM_Folder_Indexer::Prepared_Files() const
{
    return p_->vPrepared.size() - p_->nWritten;
}

bool LM_Folder_Indexer::Next_Goes_Alone() const
{
    const State& st = *p_;
    return st.nWritten < st.vPrepared.size() && st.vPrepared[st.nWritten].way == Prepared::ALONE;
}

int LM_Folder_Indexer::Write_Next(bool* pblUnreadable)
{
    State& st = *p_;
    if (pblUnreadable)
        *pblUnreadable = false;
    if (st.nWritten >= st.vPrepared.size())
        return LM_E_INVALID;
    Prepared& file = st.vPrepared[st.nWritten++];
    int rc = 0;
    switch (file.way) {
    case Prepared::NOTHING:
        if (pblUnreadable)
            *pblUnreadable = file.blUnreadable;
        rc = file.nResult;
        break;
    case Prepared::ALONE:
        rc = LM_Add_File_Inner(st.db, file.strPath.c_str(), file.strStorage.c_str(), pblUnreadable);
        break;
    case Prepared::IMAGE:
        if (file.llChecksumJob >= 0)
            st.pChecksums->Take(file.llChecksumJob, file.md5);
        rc = write_image_row(st.db, file.strStorage.c_str(), file.strPath.c_str(), file.strShare.c_str(),
                             file.strUser.c_str(), file.common, file.meta, file.md5, st.insert.get());
        break;
    case Prepared::VIDEO:
        rc = insert_media(st.db, video_insert_sql, file.strStorage.c_str(), file.strPath.c_str(),
                          file.strShare.c_str(), file.strUser.c_str(), file.common, [&file](Lm_Statement& insert) {
                              insert.Int("@width", file.nWidth).Int("@height", file.nHeight);
                              if (file.nDuration >= 0)
                                  insert.Int("@duration", file.nDuration);
                              insert.Text("@md5sum", "");  // the checksum daemon fills a video's checksum
                          });
        break;
    }
    if (st.nWritten == st.vPrepared.size()) {
        st.vPrepared.clear();
        st.nWritten = 0;
    }
    return rc;
}

int LM_Folder_Indexer::Add_File(const char* pszName, bool* pblUnreadable)
{
    if (pblUnreadable)
        *pblUnreadable = false;
    if (Prepared_Files() > 0)
        return LM_E_INVALID;  // prepared files are written first
    Prepare_File(pszName);
    return Write_Next(pblUnreadable);
}
