// Folder comparison of the full synchronisation: one media source's tree against its catalogue
// rows, with the differences written as work rows in short batches.
#include "catalogue/indexing/folder_compare.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/real_path.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/compare_lists.h"
#include "catalogue/indexing/image_metadata.h"
#include "catalogue/indexing/indexing.h"
#include "catalogue/indexing/kept_statements.h"
#include "catalogue/indexing/path_parts.h"
#include "catalogue/indexing/sync_batch.h"
#include "host/host_util.h"
#include "host/media_format.h"
#include "host/shares.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <string>
#include <vector>

namespace {

// The comparison's writes. Each statement names the values it takes; a write binds all of them.
const char* const file_row_sql =
    "INSERT INTO File_Check VALUES (:storage, :inode, :parent, :name, :type, :mtime, :size, :share, :user, :mark);";
const char* const folder_row_sql =
    "INSERT INTO Folder_Check VALUES (:storage, :inode, :parent, :name, :mtime, :level, :user, :mark);";
// A catalogued folder whose inode a file now has: the folder is gone.
const char* const gone_folder_sql =
    "INSERT INTO Folder_Check SELECT `storage`, `inFile`, `inPar`, `name`, `time`, `level`, `user`, "
    "'D' AS `preserved` FROM LM_Folder WHERE `storage` = :storage AND `inFile` = :inode;";
// A folder compared entry by entry, with the time to store once its changes are applied.
const char* const compared_folder_sql =
    "INSERT INTO Folder_Check SELECT `storage`, `inFile`, `inPar`, `name`, :mtime, `level`, `user`, 'M' "
    "FROM LM_Folder WHERE `storage` = :storage AND `inFile` = :inode;";
// A share's root row has no user, as the row made when the share becomes a source has none.
const char* const new_folder_sql =
    "INSERT OR IGNORE INTO LM_Folder (`storage`, `inFile`, `inPar`, `level`, `name`, `time`, `user`) "
    "VALUES (:storage, :inode, :parent, :level, :name, 0, CASE WHEN :level = 0 THEN NULLIF(:user, '') ELSE :user "
    "END);";
// Other root rows of the compared source on its storage: rows of level 0 with the root's name and
// with no user for a share, the home's user for a home, as the readers find a source's root. Such a
// row is left by a root that was replaced (a copy put in its place, or the folder renamed away and a
// new one made), and goes as a vanished folder goes: a folder of it now found under the new root is
// paired before. The rows are read through the roots' partial index of users (the level IN term
// lets it answer, the unary plus keeps the planner off the index of a storage's every folder), and
// looked for before any write, so an unchanged run still writes nothing.
#define LM_SQL_REPLACED_ROOTS(user_term)                                                                    \
    " FROM LM_Folder WHERE `level` IN (0, -1) AND " user_term " AND `level` = 0 AND +`storage` = :storage " \
    "AND `name` = :name AND `inFile` != :inode"
#define LM_SQL_SHARE_ROOTS LM_SQL_REPLACED_ROOTS("(`user` IS NULL OR `user` = '')")
#define LM_SQL_HOME_ROOTS LM_SQL_REPLACED_ROOTS("`user` = :user")
#define LM_SQL_GONE_ROOTS \
    "INSERT INTO Folder_Check SELECT `storage`, `inFile`, `inPar`, `name`, `time`, `level`, `user`, 'D'"
const char* const replaced_share_roots_sql = LM_SQL_GONE_ROOTS LM_SQL_SHARE_ROOTS ";";
const char* const replaced_home_roots_sql = LM_SQL_GONE_ROOTS LM_SQL_HOME_ROOTS ";";
const char* const rename_folder_sql =
    "UPDATE LM_Folder SET `name` = :name WHERE `storage` = :storage AND `inFile` = :inode;";
const char* const clear_time_sql = "UPDATE LM_Folder SET `time` = 0 WHERE `storage` = :storage AND `inFile` = :inode;";
// A rewritten file: its checksum no longer describes it, and an image's measures are those read again
// (0 where they could not be read: the row keeps its own). The capture time stays: a user's edit of
// it lives only in the catalogue.
const char* const rewritten_file_sql =
    "UPDATE LM_Media SET `mtime` = :mtime, `size` = :size, `md5sum` = NULL, "
    "`width` = CASE WHEN :width > 0 THEN :width ELSE `width` END, "
    "`height` = CASE WHEN :height > 0 THEN :height ELSE `height` END, "
    "`orientation` = CASE WHEN :orientation > 0 THEN :orientation ELSE `orientation` END "
    "WHERE `storage` = :storage AND `inFile` = :inode;";

// One write of the comparison, held until its batch: a statement above and its values.
struct Pending {
    Pending(const char* pszText, long long llKey, long long llParentKey = 0, const std::string& strEntry = "",
            long long llTime = 0, const char* pszWorkMark = "")
        : pszSql(pszText), llInode(llKey), llParent(llParentKey), strName(strEntry), llMtime(llTime),
          pszMark(pszWorkMark)
    {
    }

    const char* pszSql;
    long long llInode;
    long long llParent;
    std::string strName;
    long long llMtime;  // a file's mtime or a folder's time
    const char* pszMark;  // "A" or "D" for a work row
    std::string strType;
    long long llSize = 0;
    int nLevel = 0;
    Lm_Image_Measures tMeasures;  // of a rewritten image
};

// A File_Check row.
Pending file_row(long long llInode, long long llParent, const std::string& strName, const std::string& strType,
                 long long llMtime, long long llSize, const char* pszMark)
{
    Pending op(file_row_sql, llInode, llParent, strName, llMtime, pszMark);
    op.strType = strType;
    op.llSize = llSize;
    return op;
}

// A Folder_Check row of a subfolder at nLevel.
Pending folder_row(long long llInode, long long llParent, const std::string& strName, long long llTime, int nLevel,
                   const char* pszMark)
{
    Pending op(folder_row_sql, llInode, llParent, strName, llTime, pszMark);
    op.nLevel = nLevel;
    return op;
}

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Everything one comparison needs: the connection, the source, and the writes not yet committed.
// Writes are committed in order, in short batches, so a committed 'M' row of a folder implies that
// every row of its subtree written before it is committed too.
struct Compare_Context {
    explicit Compare_Context(sqlite3* pSqlite) : db(pSqlite), writes(pSqlite, "Check_Share_Folder") {}
    ~Compare_Context() { End_Reading(); }

    sqlite3* db;
    std::string strStorage;
    std::string strShare;  // as the catalogue stores it ("Home" for homes)
    std::string strUser;   // "" for shares
    std::vector<Pending> vPending;
    // The reads made for every folder, each prepared on its first use and kept for the whole
    // comparison (reset after each use, so that none holds a read lock into a write batch).
    Lm_Statement folderCount;  // folder rows of an inode
    Lm_Statement folderTime;   // a folder's stored time
    Lm_Statement mediaList;    // a folder's catalogued files
    Lm_Statement folderList;   // a folder's catalogued subfolders
    Kept_Statements writes;    // the batches' writes, each text prepared once a comparison

    // The statement, prepared on first use. 0 or -161.
    int Ready(Lm_Statement& st, const char* pszSql)
    {
        if (st.Prepared()) {
            st.Reset();
            return 0;
        }
        return st.Prepare(db, pszSql, "Check_Share_Folder") < 0 ? LM_E_FAILED : 0;
    }

    // Holds a write; a full batch of them is written at once. 0 or Flush's failure.
    int Add(Pending op)
    {
        vPending.push_back(std::move(op));
        return vPending.size() >= (size_t)Lm_Sync_Batch_Rows() ? Flush() : 0;
    }
    int Flush();

    // The reads of the folders that follow share one read transaction: each take of the catalogue's
    // read lock costs system calls, and BEGIN and COMMIT parsed for every folder cost more than an
    // unchanged folder's reads. The span ends before a batch writes (Flush) and once it is older than
    // a batch's time budget, so it holds a checkpoint back no longer than a batch holds the write
    // lock; a write made meanwhile by another connection is seen by the next span. Inside a
    // transaction of the caller's it does nothing.
    void Reading()
    {
        if (reading_ && now_ms() - reading_since_ < Lm_Sync_Batch_MSec())
            return;
        End_Reading();
        if (!sqlite3_get_autocommit(db))
            return;
        Lm_Statement* begin = writes.Get("BEGIN;");
        if (!begin || begin->Run() < 0)
            return;  // the reads take their own locks then
        reading_ = true;
        reading_since_ = now_ms();
    }
    void End_Reading()
    {
        if (!reading_)
            return;
        reading_ = false;
        Lm_Statement* commit = writes.Get("COMMIT;");
        if (!commit || commit->Run() < 0)
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }

private:
    int write(const Pending& op);

    bool reading_ = false;
    long long reading_since_ = 0;
};

int Compare_Context::write(const Pending& op)
{
    assert(!sqlite3_get_autocommit(db));  // inside the flush's batch
    Lm_Statement* st = writes.Get(op.pszSql);
    if (!st)
        return LM_E_FAILED;
    return st->Text(":storage", strStorage)
        .Int(":inode", op.llInode)
        .Int(":parent", op.llParent)
        .Text(":name", op.strName)
        .Text(":type", op.strType)
        .Int(":mtime", op.llMtime)
        .Int(":size", op.llSize)
        .Int(":level", op.nLevel)
        .Int(":width", op.tMeasures.nWidth)
        .Int(":height", op.tMeasures.nHeight)
        .Int(":orientation", op.tMeasures.nOrientation)
        .Text(":share", strShare)
        .Text(":user", strUser)
        .Text(":mark", op.pszMark)
        .Run();
}

int Compare_Context::Flush()
{
    if (vPending.empty())
        return 0;
    End_Reading();
    Sync_Batch batch(db, "Check_Share_Folder");
    int rc = 0;
    for (const Pending& op : vPending) {
        rc = batch.Unit([&]() { return write(op); });
        if (rc < 0)
            break;
    }
    // Written or failed, the writes are done with; the room stays for the next batch.
    vPending.clear();
    return rc < 0 ? rc : batch.Finish();
}

// The stored time of a subfolder not yet known from its parent's catalogued subfolders.
const long long kTimeUnknown = -2;

struct Disk_Entry {
    std::string strName;
    long long llInode;
    long long llMtime;
    long long llSize;
    long long llStored = kTimeUnknown;  // a subfolder's stored time, once its parent's rows told it
};

// A recycle bin is a folder of that name directly under a share's root or a home; nothing below a
// bin is ever entered, so only folders of that name need the host's answer.
bool is_recycle_bin(int fdBase, const char* pszName)
{
    return strcasecmp(pszName, HOST_RECYCLE_BIN_NAME) == 0 && If_File_Under_Recycle_Bin(fdBase, pszName) == 1;
}

// Reads the whole folder before anything is marked: a read that fails part-way must not make the
// entries it did not reach look deleted. Symbolic links and other kinds are left out.
// 0, or minus errno of open, fdopendir, readdir or an entry's lstat (a vanished entry is skipped).
int read_folder(int fdBase, const char* pszPath, Dir_Holder& dir, std::vector<Disk_Entry>& vFiles,
                std::vector<Disk_Entry>& vFolders)
{
    std::string sysPath = pszPath[0] == '/' ? Lm_Path(pszPath) : std::string(pszPath);
    Fd fd(openat(fdBase, sysPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return -errno;
    dir.reset(fdopendir(fd.get()));
    if (!dir)
        return -errno;
    fd.release();  // the folder handle owns it now
    // Test hook: a read error of this folder (root reads every mode, so the tests inject it).
    const char* fault = getenv("LUMARO_TEST_READDIR_FAIL");
    bool blFault = fault && *fault && Lm_Path_Name(pszPath) == fault;
    for (;;) {
        errno = 0;
        struct dirent* ent = readdir(dir.get());
        if (!ent) {
            if (errno != 0)
                return -errno;
            break;
        }
        if (blFault)
            return -EIO;
        const char* name = ent->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "lost+found") == 0)
            continue;
        if (ent->d_type != DT_UNKNOWN && ent->d_type != DT_REG && ent->d_type != DT_DIR)
            continue;
        struct stat st;
        if (fstatat(dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return -errno;
        }
        Disk_Entry entry{name, (long long)st.st_ino, (long long)st.st_mtime, (long long)st.st_size, kTimeUnknown};
        if (S_ISREG(st.st_mode))
            vFiles.push_back(std::move(entry));
        else if (S_ISDIR(st.st_mode) && !is_recycle_bin(dirfd(dir.get()), name))
            vFolders.push_back(std::move(entry));
    }
    return 0;
}

// "image", "video", or "" when the bare name is no media.
const char* media_type_of(const std::string& strName)
{
    int kind = TN_KIND_NONE;
    char format[TN_FORMAT_SIZE] = "";
    if (TN_File_Format_Type(strName.c_str(), nullptr, &kind, format) < 0 || kind == TN_KIND_NONE)
        return "";
    return kind >= TN_KIND_VIDEO ? "video" : "image";
}

// The catalogued children of one folder, as the bucket lists of compare_lists.h hold them but without
// an allocation for each row and its texts: a row is found by inode (unique on a storage), and the
// rows left over are taken in the order the bucket lists keep them, bucket by bucket (inode modulo
// the bucket count), each bucket in the order of the query.
struct Catalogued_Row {
    long long llInode;
    long long llParent;
    std::string strName;
    std::string strType;  // "" also for NULL: both write "" and neither is an image
    long long llMtime;    // a file's mtime, a folder's stored time
    long long llSize;
    bool blGone = false;       // matched on disk (a file: unchanged), out of the list
    bool blRewritten = false;  // a file found with another mtime or size, which the row now holds
};

struct Catalogued_Rows {
    std::vector<Catalogued_Row> vRows;
    std::unordered_map<long long, size_t> mapByInode;  // the first row of each inode
    size_t nLeft = 0;

    void Add(Catalogued_Row row)
    {
        mapByInode.emplace(row.llInode, vRows.size());
        vRows.push_back(std::move(row));
        ++nLeft;
    }
    Catalogued_Row* Find(long long llInode)
    {
        auto found = mapByInode.find(llInode);
        return found == mapByInode.end() || vRows[found->second].blGone ? nullptr : &vRows[found->second];
    }
    void Remove(Catalogued_Row& row)
    {
        row.blGone = true;
        --nLeft;
    }
    // The rows left, in the order of the bucket lists with nBuckets buckets.
    std::vector<Catalogued_Row*> Left(int nBuckets)
    {
        std::vector<Catalogued_Row*> left;
        left.reserve(nLeft);
        for (Catalogued_Row& row : vRows)
            if (!row.blGone)
                left.push_back(&row);
        std::stable_sort(left.begin(), left.end(), [nBuckets](const Catalogued_Row* x, const Catalogued_Row* y) {
            return x->llInode % nBuckets < y->llInode % nBuckets;
        });
        return left;
    }
};

// Both lists are read in the comparison's read transaction: no take of the catalogue's read lock of
// their own.
int load_lists(Compare_Context& ctx, long long llInode, Catalogued_Rows& files, Catalogued_Rows& folders)
{
    ctx.Reading();
    int rc = ctx.Ready(ctx.mediaList, LM_SQL_COMPARE_FOLDER_FILES);
    if (rc < 0)
        return rc;
    Lm_Statement& media = ctx.mediaList;
    for (rc = media.Text(1, ctx.strStorage).Int(2, llInode).First(); rc == 1; rc = media.Next())
        files.Add(Catalogued_Row{media.Col_Int(0), llInode, media.Col_Text(1), media.Col_Text(2),
                                 (long long)(long)media.Col_Int(3), (long long)(long)media.Col_Int(4)});
    media.Reset();
    if (rc < 0)
        return rc;
    rc = ctx.Ready(ctx.folderList, LM_SQL_COMPARE_SUBFOLDERS);
    if (rc < 0)
        return rc;
    Lm_Statement& subfolders = ctx.folderList;
    for (rc = subfolders.Text(1, ctx.strStorage).Int(2, llInode).First(); rc == 1; rc = subfolders.Next())
        folders.Add(Catalogued_Row{subfolders.Col_Int(0), subfolders.Col_Int(1), subfolders.Col_Text(2), "",
                                   (long long)(long)subfolders.Col_Int(3), 0});
    subfolders.Reset();
    return rc;
}

// The stored time of a folder: -1 without a row (a NULL time reads as 0). 0 or the query's code.
int stored_time(Compare_Context& ctx, long long llInode, long long& llTime)
{
    llTime = -1;
    int rc = ctx.Ready(ctx.folderTime, "SELECT IFNULL(`time`, 0) FROM LM_Folder WHERE `storage` = ?1 AND "
                                       "`inFile` = ?2;");
    if (rc < 0)
        return rc;
    rc = ctx.folderTime.Text(1, ctx.strStorage).Int(2, llInode).First();
    if (rc == 1)
        llTime = ctx.folderTime.Col_Int(0);
    ctx.folderTime.Reset();
    return rc < 0 ? rc : 0;
}

// A subfolder with a row among its parent's catalogued subfolders has its stored time there
// (read as stored_time reads it, a NULL time as 0), so its own comparison need not ask again.
// No write of the comparison changes a stored time before the subfolder is compared: times
// are cleared only on the failure that ends the walk, and set in the apply phase.
void learn_stored_times(Catalogued_Rows& folders, std::vector<Disk_Entry>& vFolders)
{
    for (Disk_Entry& entry : vFolders) {
        Catalogued_Row* row = folders.Find(entry.llInode);
        if (row)
            entry.llStored = row->llMtime;
    }
}

// 1 when the catalogue has a folder row of the inode, 0 when not, or the query's code.
int has_folder_row(Compare_Context& ctx, long long llInode)
{
    if (!ctx.folderCount.Prepared() &&
        ctx.folderCount.Prepare(ctx.db, "SELECT COUNT(*) FROM LM_Folder WHERE `storage` = ?1 AND `inFile` = ?2;") < 0)
        return LM_E_FAILED;
    ctx.folderCount.Reset();
    int rc = ctx.folderCount.Text(1, ctx.strStorage).Int(2, llInode).First();
    if (rc <= 0)
        return rc;
    rc = ctx.folderCount.Col_Int(0) > 0 ? 1 : 0;
    ctx.folderCount.Reset();  // holds no read lock between two files
    return rc;
}

// The stored time may equal the mtime although a subfolder changed in the same second (times are
// whole seconds). The subfolders are checked against the catalogue whatever the time says.
bool subfolders_match(Catalogued_Rows& folders, const std::vector<Disk_Entry>& vFolders)
{
    if (folders.nLeft != vFolders.size())
        return false;
    for (const Disk_Entry& entry : vFolders) {
        Catalogued_Row* row = folders.Find(entry.llInode);
        if (!row || entry.strName != row->strName)
            return false;
    }
    return true;
}

// A folder without a row gets one now, with time 0 ("walk not finished"), and is then compared
// like any other folder against its (empty) lists: its entries become 'A' rows, so files and
// folders moved into it from a catalogued place are paired with their 'D' rows rather than lost.
int add_folder_row(Compare_Context& ctx, int fdBase, const char* pszPath, long long llInode, int nLevel)
{
    struct stat stParent;
    if (pszPath[0] == '/') {
        if (stat(Lm_Path(Lm_Path_Folder(pszPath)).c_str(), &stParent) != 0)
            return -errno;
    } else if (fstat(fdBase, &stParent) != 0) {
        return -errno;
    }
    Pending op(new_folder_sql, llInode, (long long)stParent.st_ino, Lm_Path_Name(pszPath));
    op.nLevel = nLevel;
    return ctx.Add(std::move(op));
}

// A file on disk that matches no catalogued row, and whether a folder row has its inode.
struct New_Entry {
    const Disk_Entry* pEntry;
    bool blFolderRow;
};

// Files on disk against the folder's catalogued files: unchanged rows leave the list, rewritten
// ones take the disk's mtime and size, and files that match no row (same inode and name) become
// 'A' rows.
int mark_files(Compare_Context& ctx, long long llFolder, Catalogued_Rows& files, const std::vector<Disk_Entry>& vFiles)
{
    std::vector<New_Entry> vNew;
    for (const Disk_Entry& entry : vFiles) {
        if (Is_Skip_Filename(entry.strName.c_str()))
            continue;
        Catalogued_Row* row = files.Find(entry.llInode);
        if (!row || row->strName != entry.strName) {
            vNew.push_back(New_Entry{&entry, false});
            continue;
        }
        // Size counts as well as mtime: a rewrite within the same second changes only the size.
        if (row->llMtime == (long long)(long)entry.llMtime && row->llSize == (long long)(long)entry.llSize) {
            files.Remove(*row);
            continue;
        }
        row->llMtime = (long long)(long)entry.llMtime;
        row->llSize = (long long)(long)entry.llSize;
        row->blRewritten = true;
    }
    if (!vNew.empty()) {
        // The folder-row lookups of the new files in the comparison's read transaction: each lookup
        // alone would take and give back the catalogue's read lock.
        ctx.Reading();
        for (New_Entry& added : vNew) {
            // A folder row with the file's inode: that folder is gone and its inode was reused.
            int rc = has_folder_row(ctx, added.pEntry->llInode);
            if (rc < 0)
                return rc;
            added.blFolderRow = rc == 1;
        }
    }
    for (const New_Entry& added : vNew) {
        const Disk_Entry& entry = *added.pEntry;
        int rc = 0;
        if (added.blFolderRow && (rc = ctx.Add(Pending(gone_folder_sql, entry.llInode))) < 0)
            return rc;
        const char* type = media_type_of(entry.strName);
        if (!*type)
            continue;
        rc = ctx.Add(file_row(entry.llInode, llFolder, entry.strName, type, entry.llMtime, entry.llSize, "A"));
        if (rc < 0)
            return rc;
    }
    return 0;
}

// Subfolders on disk against the catalogued ones: new ones become 'A', renamed ones take their new
// name at once, and catalogued ones that are gone become 'D'.
int mark_subfolders(Compare_Context& ctx, long long llFolder, int nLevel, Catalogued_Rows& folders,
                    const std::vector<Disk_Entry>& vFolders)
{
    for (const Disk_Entry& entry : vFolders) {
        Catalogued_Row* row = folders.Find(entry.llInode);
        int rc = 0;
        if (!row) {
            rc = ctx.Add(folder_row(entry.llInode, llFolder, entry.strName, entry.llMtime, nLevel + 1, "A"));
            if (rc < 0)
                return rc;
            continue;
        }
        if (entry.strName != row->strName) {
            if ((rc = ctx.Add(Pending(rename_folder_sql, entry.llInode, 0, entry.strName))) < 0)
                return rc;
        }
        folders.Remove(*row);
    }
    for (const Catalogued_Row* row : folders.Left(LM_HASH_FOLDER_BUCKETS)) {
        int rc = ctx.Add(folder_row(row->llInode, row->llParent, row->strName, row->llMtime, nLevel + 1, "D"));
        if (rc < 0)
            return rc;
    }
    return 0;
}

// The file rows left over: rewritten files are repaired in place, as a modify event repairs them,
// the others are gone ('D'). strFolder: the folder's logical path ("" when not known: an image's
// measures are then left as they are).
int mark_left_files(Compare_Context& ctx, Catalogued_Rows& files, const std::string& strFolder)
{
    if (files.nLeft == 0)
        return 0;
    for (const Catalogued_Row* row : files.Left(LM_HASH_FILE_BUCKETS)) {
        int rc;
        if (row->blRewritten) {
            Pending repair(rewritten_file_sql, row->llInode, 0, "", row->llMtime);
            repair.llSize = row->llSize;
            if (!strFolder.empty() && row->strType == "image")
                Read_Image_Measures((strFolder + "/" + row->strName).c_str(), repair.tMeasures);
            rc = ctx.Add(std::move(repair));
        } else {
            rc = ctx.Add(file_row(row->llInode, row->llParent, row->strName, row->strType, row->llMtime, row->llSize,
                                  "D"));
        }
        if (rc < 0)
            return rc;
    }
    return 0;
}

// Every mark of one folder, decided from its catalogued rows (freed on return, before the recursion).
int mark_folder(Compare_Context& ctx, long long llFolder, const std::string& strFolder, int nLevel,
                bool blTimeChanged, const std::vector<Disk_Entry>& vFiles, std::vector<Disk_Entry>& vFolders)
{
    Catalogued_Rows files, folders;
    int rc = load_lists(ctx, llFolder, files, folders);
    if (rc < 0)
        return rc;
    learn_stored_times(folders, vFolders);
    rc = mark_files(ctx, llFolder, files, vFiles);
    if (rc < 0)
        return rc;
    // The stored time may equal the mtime although a subfolder changed in that same second.
    if (blTimeChanged || !subfolders_match(folders, vFolders)) {
        rc = mark_subfolders(ctx, llFolder, nLevel, folders, vFolders);
        if (rc < 0)
            return rc;
    }
    return mark_left_files(ctx, files, strFolder);
}

// The rows of roots that the source's root at pszPath (inode llRoot) replaced, marked gone. 0 or the
// failure of the read or of the write.
int mark_replaced_roots(Compare_Context& ctx, long long llRoot, const char* pszPath)
{
    bool blShare = ctx.strUser.empty();
    std::string name = blShare ? ctx.strShare : Lm_Path_Name(pszPath);
    int rc = 0;
    {
        ctx.Reading();
        Lm_Statement find(ctx.db, blShare ? "SELECT 1" LM_SQL_SHARE_ROOTS " LIMIT 1;"
                                          : "SELECT 1" LM_SQL_HOME_ROOTS " LIMIT 1;");
        rc = find.Text(":storage", ctx.strStorage)
                 .Text(":name", name)
                 .Text(":user", ctx.strUser)
                 .Int(":inode", llRoot)
                 .First();
    }
    if (rc <= 0)
        return rc;
    return ctx.Add(Pending(blShare ? replaced_share_roots_sql : replaced_home_roots_sql, llRoot, 0, name));
}

// llStored: the folder's stored time when its parent's rows told it, or kTimeUnknown. strFolder:
// its logical path, "" when not known.
int compare_folder(Compare_Context& ctx, int fdBase, const char* pszPath, const std::string& strFolder, int nLevel,
                   long long llStored)
{
    if (nLevel == 0 ? If_File_Under_Recycle_Bin(fdBase, pszPath) == 1 : is_recycle_bin(fdBase, pszPath))
        return 0;
    std::string sysPath = pszPath[0] == '/' ? Lm_Path(pszPath) : std::string(pszPath);
    struct stat stFolder;
    if (fstatat(fdBase, sysPath.c_str(), &stFolder, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(stFolder.st_mode))
        return LM_E_INVALID;
    long long inode = (long long)stFolder.st_ino;
    long long mtime = (long long)stFolder.st_mtime;

    long long stored = llStored;
    int rc = stored == kTimeUnknown ? stored_time(ctx, inode, stored) : 0;
    if (rc < 0)
        return rc;
    if (stored == -1) {
        rc = add_folder_row(ctx, fdBase, pszPath, inode, nLevel);
        if (rc < 0)
            return rc;
        stored = 0;
    }

    Dir_Holder dir;
    std::vector<Disk_Entry> vFiles, vFolders;
    rc = read_folder(fdBase, pszPath, dir, vFiles, vFolders);
    if (rc >= 0)
        rc = mark_folder(ctx, inode, strFolder, nLevel, stored != mtime, vFiles, vFolders);
    for (size_t i = 0; rc >= 0 && i < vFolders.size(); ++i) {
        const std::string& name = vFolders[i].strName;
        rc = compare_folder(ctx, dirfd(dir.get()), name.c_str(), strFolder.empty() ? "" : strFolder + "/" + name,
                            nLevel + 1, vFolders[i].llStored);
    }
    if (rc < 0) {
        // The next run must compare this folder entry by entry.
        ctx.Add(Pending(clear_time_sql, inode));
        return rc;
    }
    // Only a root walked whole replaces the rows of another: a failed walk keeps every row.
    if (nLevel == 0 && (rc = mark_replaced_roots(ctx, inode, pszPath)) < 0)
        return rc;
    if (stored == mtime)
        return 0;
    // Compared entry by entry: the new time is applied after the changes below it.
    return ctx.Add(Pending(compared_folder_sql, inode, 0, "", mtime));
}

}  // namespace

int Check_Share_Folder(sqlite3* pSqlite, const char* pszStorage, int fdBase, const char* pszPath, int nLevel,
                       const char* pszShare, const char* pszUser)
{
    if (!pSqlite || !pszStorage || !pszPath || !*pszPath || !pszShare)
        return LM_E_INVALID;
    Compare_Context ctx(pSqlite);
    ctx.strStorage = pszStorage;
    ctx.strShare = pszShare;
    ctx.strUser = pszUser ? pszUser : "";
    int rc = compare_folder(ctx, fdBase, pszPath, pszPath[0] == '/' ? Lm_Path_Trimmed(pszPath) : "", nLevel,
                            kTimeUnknown);
    ctx.End_Reading();
    int flushed = ctx.Flush();
    return rc < 0 ? rc : flushed;
}

int Check_Single_Media_Source(const char* pszPath)
{
    if (!pszPath)
        return LM_E_INVALID;
    RAIIful_Char_Pointer real;
    if (Content_Real_Path(AT_FDCWD, pszPath, *real.Out()) < 0 || !real.Get())
        return LM_E_INVALID;
    std::string realPath = Lm_Path_Trimmed(real.Get());
    RAIIful_Char_Pointer storage;
    if (Get_Storage_From_Path(realPath.c_str(), *storage.Out()) < 0 || !storage.Get())
        return LM_E_INVALID;
    struct stat st;
    if (stat(Lm_Path(pszPath).c_str(), &st) != 0)
        return LM_E_INVALID;
    RAIIful_Char_Pointer share, user;
    int blPure = 0;
    if (Get_Share_Name_And_User_Name_If_Home_From_Path(1, realPath.c_str(), *share.Out(), user.Out(), blPure) < 0 ||
        !share.Get())
        return LM_E_INVALID;
    // The catalogue names the home share "Home" in share_folder.
    std::string shareName = Is_Home_Shared_Folder(share.Get()) == 1 ? "Home" : share.Get();

    RAIIful_Sqlite db;
    if (Sqlite_Open_Lumaro(db.Out()) < 0)
        return LM_E_INVALID;
    // A root without a row is compared all the same: it gets its row, and everything below it
    // becomes new work rows.
    return Check_Share_Folder(db, storage.Get(), AT_FDCWD, realPath.c_str(), 0, shareName.c_str(), user.Get());
}
