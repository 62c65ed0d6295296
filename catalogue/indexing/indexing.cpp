// Indexing of media files: one LM_Media row per image or video, with its time-zone row and tags
// (see indexing.h). Paths are logical; only system calls see Lm_Path.
#include "catalogue/indexing/indexing.h"

#include "catalogue/indexing/capture_time.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/indexing/image_metadata.h"
#include "catalogue/core/media_id.h"
#include "catalogue/indexing/timezone_log.h"
#include "catalogue/indexing/video_probe.h"

#include "host/accounts.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/md5.h"
#include "host/media_format.h"
#include "base/root_path.h"
#include "host/shares.h"
#include "host/thumbnail.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#define LM_PATH_MAX 4096

namespace {

struct Sqlite_Text_Free {
    void operator()(char* p) const { sqlite3_free(p); }
};
using Sql_Text = std::unique_ptr<char, Sqlite_Text_Free>;

// What the time log holds for a file.
struct Time_Log_Entry {
    std::string strOffset;
    bool blOffset = false;
    long tMtime = -1;
    long tCtime = -1;
};

} // namespace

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

// ---- names ----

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
    return rc == SQLITE_OK ? 0 : -161;
}

static std::string dir_part(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ---- statements ----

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
    return (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) ? -37 : -161;
}

static void bind_text(sqlite3_stmt* pStmt, int idx, const char* psz)
{
    sqlite3_bind_text(pStmt, idx, psz ? psz : "", -1, SQLITE_TRANSIENT);
}

static void bind_text(sqlite3_stmt* pStmt, int idx, const std::string& str)
{
    sqlite3_bind_text(pStmt, idx, str.c_str(), (int)str.size(), SQLITE_TRANSIENT);
}

// ---- what every media row needs ----

// The time log's entry for a file, when its virtual path is known. The conversion's result.
static int read_time_log(const char* pszFile, Time_Log_Entry& entry)
{
    char virtualPath[LM_PATH_MAX];
    int rc = Hostapi_Absolute_Path_To_Virtual_Path(0, pszFile, sizeof virtualPath, virtualPath);
    if (rc < 0)
        return rc;
    RAIIful_Json time;
    if (Get_File_Time_Info_From_Time_Log(virtualPath, time.Out()) != 0 || !time)
        return rc;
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
    return rc;
}

// The thumbnail column of a new row: 1 when the thumbnail service has one ready (its width, height
// and orientation come back in the outputs), 0 while one is being made or was just asked for.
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

// The capture time and the three period keys of a file.
struct Capture_Time {
    long tTime = 0;
    std::string strYear, strYearMon, strYearMonDate;
};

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
    RAIIful_Sqlite_Stmt stmt;
    if (sqlite3_prepare_v2(pSqlite, timezone_insert_sql, -1, stmt.Out(), nullptr) != SQLITE_OK)
        return;
    bind_text(stmt, 1, pszStorage);
    sqlite3_bind_int64(stmt, 2, llInode);
    bind_text(stmt, 3, log.strOffset);
    int steps = nStepsLeft > 0 ? nStepsLeft : 1;
    Index_Step_With_Budget(stmt, &steps);  // an existing row makes the insert fail; that is fine
}

// Tag texts into LM_Tag_List and the media's LM_Tag rows; failures are passed over.
static void insert_tags(sqlite3* pSqlite, const char* pszStorage, long long llInode, const char* pszUser,
                        const std::vector<std::string>& keywords)
{
    for (const std::string& keyword : keywords) {
        const char* tag = keyword.c_str();
        Sql_Text add(sqlite3_mprintf("INSERT INTO LM_Tag_List (tag) SELECT '%q' WHERE NOT EXISTS "
                                     "(SELECT 1 FROM LM_Tag_List WHERE `tag` = '%q');",
                                     tag, tag));
        Sql_Text select(sqlite3_mprintf("SELECT `id` FROM LM_Tag_List WHERE `tag` = '%q';", tag));
        if (!add || !select)
            continue;
        Sqlite_Exec_Statement(pSqlite, add.get());
        int id = 0;
        if (Sqlite_Query_With_Callback(pSqlite, select.get(), Callback_Int, &id) != 0 || id <= 0)
            continue;
        Sql_Text link(sqlite3_mprintf("INSERT INTO LM_Tag (storage, inode, tag, user) SELECT '%q', %lld, "
                                      "%d, '%q' WHERE NOT EXISTS (SELECT 1 FROM LM_Tag WHERE `storage` = "
                                      "'%q' AND `inode` = %lld AND `tag` = %d);",
                                      pszStorage, llInode, id, pszUser ? pszUser : "", pszStorage, llInode,
                                      id));
        if (link)
            Sqlite_Exec_Statement(pSqlite, link.get());
    }
}

// ---- media rows ----

// lstat of a file and of its folder (links not followed). 0 or -22.
static int stat_file_and_folder(const char* pszFile, struct stat& stFile, struct stat& stFolder)
{
    if (lstat(Lm_Path(pszFile).c_str(), &stFile) != 0)
        return -22;
    std::string folder = dir_part(pszFile);
    if (lstat(Lm_Path(folder).c_str(), &stFolder) != 0)
        return -22;
    return 0;
}

int LM_Add_Image(sqlite3* pSqlite, const char* pszStorage, const char* pszFile, int idReadMetadataType,
                 const char* pszShareName, const char* pszUser)
{
    if (!pSqlite || !pszStorage || !pszFile || !pszShareName)
        return -22;
    struct stat stFile, stFolder;
    if (stat_file_and_folder(pszFile, stFile, stFolder) < 0)
        return -22;

    // A file no reader opens keeps size 0 here; the thumbnail service may still know its size.
    LM_Image_Metadata meta;
    LM_Read_Image_Metadata(pszFile, idReadMetadataType, meta);

    Time_Log_Entry log;
    read_time_log(pszFile, log);
    Capture_Time when;
    int rc = capture_time(meta.strTime, meta.blGMTtimezone, log, (long)stFile.st_mtim.tv_sec, when);
    if (rc < 0)
        return rc;

    int tnWidth = 0, tnHeight = 0, tnOrientation = 1;
    bool ready = false;
    int thumbnail = thumbnail_state(pszFile, tnWidth, tnHeight, tnOrientation, ready);
    if (ready && (meta.nWidth < 1 || meta.nHeight < 1)) {
        meta.nWidth = tnWidth;
        meta.nHeight = tnHeight;
        meta.nOrientation = tnOrientation;
    }
    if (meta.nWidth == 0 && meta.nHeight == 0)
        return 0;

    char md5[48];
    if (Get_File_Md5sum(pszFile, md5, sizeof md5) != 0)
        md5[0] = '\0';

    RAIIful_Sqlite_Stmt stmt;
    if (sqlite3_prepare_v2(pSqlite, image_insert_sql, -1, stmt.Out(), nullptr) != SQLITE_OK)
        return -161;
    long long inode = (long long)stFile.st_ino;
    int i = 0;
    bind_text(stmt, ++i, pszStorage);
    sqlite3_bind_int64(stmt, ++i, inode);
    sqlite3_bind_int64(stmt, ++i, (long long)stFolder.st_ino);
    bind_text(stmt, ++i, base_name(pszFile));
    sqlite3_bind_int64(stmt, ++i, (long long)stFile.st_mtim.tv_sec);
    sqlite3_bind_int64(stmt, ++i, (long long)stFile.st_size);
    sqlite3_bind_int64(stmt, ++i, (long long)time(nullptr));
    sqlite3_bind_int(stmt, ++i, meta.nWidth);
    sqlite3_bind_int(stmt, ++i, meta.nHeight);
    sqlite3_bind_int(stmt, ++i, meta.nOrientation);
    sqlite3_bind_int(stmt, ++i, thumbnail);
    bind_text(stmt, ++i, meta.strDescription);
    sqlite3_bind_int(stmt, ++i, meta.nRating);
    bind_text(stmt, ++i, member_list(meta.vKeywords));
    bind_text(stmt, ++i, meta.strCopyright);
    bind_text(stmt, ++i, member_list(meta.vAuthors));
    bind_text(stmt, ++i, meta.strMake);
    bind_text(stmt, ++i, meta.strModel);
    bind_text(stmt, ++i, meta.strLens);
    if (meta.nFlash == -1)
        sqlite3_bind_null(stmt, ++i);
    else
        sqlite3_bind_int(stmt, ++i, meta.nFlash);
    sqlite3_bind_int64(stmt, ++i, (long long)when.tTime);
    bind_text(stmt, ++i, when.strYear);
    bind_text(stmt, ++i, when.strYearMon);
    bind_text(stmt, ++i, when.strYearMonDate);
    bind_text(stmt, ++i, pszShareName);
    bind_text(stmt, ++i, pszUser);
    bind_text(stmt, ++i, md5);

    int steps = LM_DB_STATEMENT_TRIES;
    // The row stands once the step succeeded, whatever the time log's path lookup gave: the
    // result is the insert's, so a folder walk goes on to the next file.
    int result = Index_Step_Result(Index_Step_With_Budget(stmt, &steps));
    stmt.Out();

    insert_timezone(pSqlite, pszStorage, inode, log, steps);
    insert_tags(pSqlite, pszStorage, inode, pszUser, meta.vKeywords);
    return result;
}

int LM_Add_Video(sqlite3* pSqlite, const char* pszStorage, const char* pszFile, const char* pszShareName,
                 const char* pszUser)
{
    if (!pSqlite || !pszStorage || !pszFile || !pszShareName)
        return -22;
    struct stat stFile, stFolder;
    if (stat_file_and_folder(pszFile, stFile, stFolder) < 0)
        return -22;

    int width = 0, height = 0, duration = -1, degree = 0, blGMT = 0;
    char* created = nullptr;
    int rc = Get_Video_Property(pszFile, width, height, duration, degree, created, blGMT);
    RAIIful_Char_Pointer createdHolder(created);
    if (rc < 0)
        return 0;
    if ((degree / 90) % 2 != 0)
        std::swap(width, height);

    Time_Log_Entry log;
    read_time_log(pszFile, log);
    Capture_Time when;
    rc = capture_time(created ? created : "", blGMT, log, (long)stFile.st_mtim.tv_sec, when);
    if (rc < 0)
        return rc;

    int tnWidth = 0, tnHeight = 0, tnOrientation = 1;
    bool ready = false;
    int thumbnail = thumbnail_state(pszFile, tnWidth, tnHeight, tnOrientation, ready);
    if (ready && (width < 1 || height < 1)) {
        width = tnWidth;
        height = tnHeight;
    }

    RAIIful_Sqlite_Stmt stmt;
    if (sqlite3_prepare_v2(pSqlite, video_insert_sql, -1, stmt.Out(), nullptr) != SQLITE_OK)
        return -161;
    long long inode = (long long)stFile.st_ino;
    int i = 0;
    bind_text(stmt, ++i, pszStorage);
    sqlite3_bind_int64(stmt, ++i, inode);
    sqlite3_bind_int64(stmt, ++i, (long long)stFolder.st_ino);
    bind_text(stmt, ++i, base_name(pszFile));
    sqlite3_bind_int64(stmt, ++i, (long long)stFile.st_mtim.tv_sec);
    sqlite3_bind_int64(stmt, ++i, (long long)stFile.st_size);
    sqlite3_bind_int64(stmt, ++i, (long long)time(nullptr));
    sqlite3_bind_int(stmt, ++i, width);
    sqlite3_bind_int(stmt, ++i, height);
    if (duration < 0)
        sqlite3_bind_null(stmt, ++i);
    else
        sqlite3_bind_int(stmt, ++i, duration);
    sqlite3_bind_int(stmt, ++i, thumbnail);
    sqlite3_bind_int64(stmt, ++i, (long long)when.tTime);
    bind_text(stmt, ++i, when.strYear);
    bind_text(stmt, ++i, when.strYearMon);
    bind_text(stmt, ++i, when.strYearMonDate);
    bind_text(stmt, ++i, pszShareName);
    bind_text(stmt, ++i, pszUser);
    bind_text(stmt, ++i, "");  // the checksum daemon fills a video's checksum

    int steps = LM_DB_STATEMENT_TRIES;
    int result = Index_Step_Result(Index_Step_With_Budget(stmt, &steps));
    stmt.Out();
    insert_timezone(pSqlite, pszStorage, inode, log, steps);
    return result;
}

int LM_Add_File_Inner(sqlite3* pSqlite, const char* pszFile, const char* pszStor)
{
    if (!pSqlite || !pszFile || !pszStor)
        return -22;
    char* share = nullptr;
    char* user = nullptr;
    int pureHome = 0;
    int rc = Get_Share_Name_And_User_Name_If_Home_From_Path(1, pszFile, share, &user, pureHome);
    RAIIful_Char_Pointer shareHolder(share), userHolder(user);
    if (rc < 0 || !share)
        return -22;
    // The catalogue names the home share "Home" in share_folder.
    const char* shareName = Is_Home_Shared_Folder(share) == 1 ? "Home" : share;

    int kind = TN_KIND_NONE;
    char format[TN_FORMAT_SIZE] = "";
    if (TN_File_Format_Type(pszFile, nullptr, &kind, format) < 0 || kind == TN_KIND_NONE)
        return 0;
    if (kind == TN_KIND_IMAGE)
        return LM_Add_Image(pSqlite, pszStor, pszFile, LM_READ_MODE_IMAGE, shareName, user);
    if (kind == TN_KIND_RAW) {
        bool heic = strcasecmp(format, "HEIC") == 0 || strcasecmp(format, "HEIF") == 0;
        return LM_Add_Image(pSqlite, pszStor, pszFile, heic ? LM_READ_MODE_HEIC : LM_READ_MODE_RAW, shareName,
                            user);
    }
    return LM_Add_Video(pSqlite, pszStor, pszFile, shareName, user);
}

int Add_File_to_Table(const char* pszFile)
{
    if (!pszFile)
        return -22;
    char* storage = nullptr;
    int rc = Get_Storage_From_Path(pszFile, storage);
    RAIIful_Char_Pointer storageHolder(storage);
    if (rc < 0 || !storage)
        return 0;
    if (Is_Regular_File(pszFile) <= 0 || Is_Skip_Filename(pszFile))
        return -22;
    int kind = TN_KIND_NONE;
    if (TN_File_Format_Type(pszFile, nullptr, &kind, nullptr) < 0 || kind == TN_KIND_NONE)
        return 0;
    // A symbolic link to a media file is not followed: its target may lie outside every share, or
    // be a file the share's users may not read, and its thumbnail would show it to them.
    struct stat st;
    if (lstat(Lm_Path(pszFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -22;
    RAIIful_Sqlite db;
    rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    return LM_Add_File_Inner(db, pszFile, storage);
}
