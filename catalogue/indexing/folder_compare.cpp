// Folder comparison of the full synchronisation: one media source's tree against its catalogue
// rows, with the differences written as work rows in short batches.
#include "catalogue/indexing/folder_compare.h"

#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "host/host_util.h"
#include "catalogue/indexing/indexing.h"
#include "host/media_format.h"
#include "catalogue/core/media_id.h"
#include "base/root_path.h"
#include "host/shares.h"
#include "catalogue/indexing/sync_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------------

int Init_File_Check_Info(PT_FILE_CHECK_INFO ptNode)
{
    if (!ptNode)
        return -22;
    memset(ptNode, 0, sizeof *ptNode);
    return 0;
}

int Init_Folder_Check_Info(PT_FOLDER_CHECK_INFO ptNode)
{
    if (!ptNode)
        return -22;
    memset(ptNode, 0, sizeof *ptNode);
    return 0;
}

int Release_File_Check_Info(PT_FILE_CHECK_INFO ptNode)
{
    while (ptNode) {
        PT_FILE_CHECK_INFO next = ptNode->ptNext;
        free(ptNode->pszName);
        free(ptNode->pszType);
        free(ptNode->pszPreserved);
        free(ptNode);
        ptNode = next;
    }
    return 0;
}

int Release_Folder_Check_Info(PT_FOLDER_CHECK_INFO ptNode)
{
    while (ptNode) {
        PT_FOLDER_CHECK_INFO next = ptNode->ptNext;
        free(ptNode->pszName);
        free(ptNode->pszPreserved);
        free(ptNode);
        ptNode = next;
    }
    return 0;
}

int Init_Hash_File_List(PT_HASH_FILE_LIST ptList)
{
    if (!ptList)
        return -22;
    ptList->nFileNum = 0;
    ptList->ptFileCheck = static_cast<PT_FILE_CHECK_INFO>(calloc(LM_HASH_FILE_BUCKETS, sizeof(T_FILE_CHECK_INFO)));
    return ptList->ptFileCheck ? 0 : -12;
}

int Init_Hash_Folder_List(PT_HASH_FOLDER_LIST ptList)
{
    if (!ptList)
        return -22;
    ptList->nFolderNum = 0;
    ptList->ptFolderCheck =
        static_cast<PT_FOLDER_CHECK_INFO>(calloc(LM_HASH_FOLDER_BUCKETS, sizeof(T_FOLDER_CHECK_INFO)));
    return ptList->ptFolderCheck ? 0 : -12;
}

int Release_Hash_File_List(PT_HASH_FILE_LIST ptList)
{
    if (!ptList)
        return 0;
    if (ptList->ptFileCheck) {
        for (int i = 0; i < LM_HASH_FILE_BUCKETS; ++i)
            Release_File_Check_Info(ptList->ptFileCheck[i].ptNext);
        free(ptList->ptFileCheck);
    }
    free(ptList);
    return 0;
}

int Release_Hash_Folder_List(PT_HASH_FOLDER_LIST ptList)
{
    if (!ptList)
        return 0;
    if (ptList->ptFolderCheck) {
        for (int i = 0; i < LM_HASH_FOLDER_BUCKETS; ++i)
            Release_Folder_Check_Info(ptList->ptFolderCheck[i].ptNext);
        free(ptList->ptFolderCheck);
    }
    free(ptList);
    return 0;
}

static int bucket_of(long long llInode, int nBuckets)
{
    return (int)((unsigned long long)llInode % (unsigned long long)nBuckets);
}

// Appends a node after the last node of its bucket's chain.
template <typename Node>
static void append_node(Node* ptSentinel, Node* ptNode)
{
    Node* last = ptSentinel;
    while (last->ptNext)
        last = last->ptNext;
    last->ptNext = ptNode;
    ptNode->ptPrev = last;
    ptNode->ptNext = nullptr;
}

template <typename Node>
static void unlink_node(Node* ptNode)
{
    if (ptNode->ptPrev)
        ptNode->ptPrev->ptNext = ptNode->ptNext;
    if (ptNode->ptNext)
        ptNode->ptNext->ptPrev = ptNode->ptPrev;
    ptNode->ptNext = ptNode->ptPrev = nullptr;
}

static const char* column(int nColumns, char** ppszValues, char** ppszNames, const char* pszName)
{
    for (int i = 0; i < nColumns; ++i)
        if (ppszNames && ppszNames[i] && strcmp(ppszNames[i], pszName) == 0)
            return ppszValues ? ppszValues[i] : nullptr;
    return nullptr;
}

static long long number_of(const char* pszText)
{
    return pszText ? strtoll(pszText, nullptr, 10) : 0;
}

static char* copy_if_text(const char* pszText)
{
    return (pszText && *pszText) ? strdup(pszText) : nullptr;
}

int Callback_Hash_Files(void* pContext, int nColumns, char** ppszValues, char** ppszNames)
{
    PT_HASH_FILE_LIST list = static_cast<PT_HASH_FILE_LIST>(pContext);
    if (!list || !list->ptFileCheck)
        return 1;
    PT_FILE_CHECK_INFO node = static_cast<PT_FILE_CHECK_INFO>(calloc(1, sizeof(T_FILE_CHECK_INFO)));
    if (!node)
        return 1;
    node->inFile = number_of(column(nColumns, ppszValues, ppszNames, "inFile"));
    node->inPar = number_of(column(nColumns, ppszValues, ppszNames, "inPar"));
    const char* name = column(nColumns, ppszValues, ppszNames, "name");
    node->pszName = strdup(name ? name : "");
    node->pszType = copy_if_text(column(nColumns, ppszValues, ppszNames, "type"));
    node->isMtime = (long)number_of(column(nColumns, ppszValues, ppszNames, "mtime"));
    node->cbSize = (long)number_of(column(nColumns, ppszValues, ppszNames, "size"));
    node->pszPreserved = copy_if_text(column(nColumns, ppszValues, ppszNames, "preserved"));
    if (!node->pszName) {
        Release_File_Check_Info(node);
        return 1;
    }
    append_node(&list->ptFileCheck[bucket_of(node->inFile, LM_HASH_FILE_BUCKETS)], node);
    ++list->nFileNum;
    return 0;
}

int Callback_Hash_Folders(void* pContext, int nColumns, char** ppszValues, char** ppszNames)
{
    PT_HASH_FOLDER_LIST list = static_cast<PT_HASH_FOLDER_LIST>(pContext);
    if (!list || !list->ptFolderCheck)
        return 1;
    PT_FOLDER_CHECK_INFO node = static_cast<PT_FOLDER_CHECK_INFO>(calloc(1, sizeof(T_FOLDER_CHECK_INFO)));
    if (!node)
        return 1;
    node->inFile = number_of(column(nColumns, ppszValues, ppszNames, "inFile"));
    node->inPar = number_of(column(nColumns, ppszValues, ppszNames, "inPar"));
    const char* name = column(nColumns, ppszValues, ppszNames, "name");
    node->pszName = strdup(name ? name : "");
    node->isMtime = (long)number_of(column(nColumns, ppszValues, ppszNames, "time"));
    node->pszPreserved = copy_if_text(column(nColumns, ppszValues, ppszNames, "preserved"));
    if (!node->pszName) {
        Release_Folder_Check_Info(node);
        return 1;
    }
    append_node(&list->ptFolderCheck[bucket_of(node->inFile, LM_HASH_FOLDER_BUCKETS)], node);
    ++list->nFolderNum;
    return 0;
}

static PT_FILE_CHECK_INFO find_file_node(PT_HASH_FILE_LIST ptList, long long llInode, const char* pszName)
{
    for (PT_FILE_CHECK_INFO node = ptList->ptFileCheck[bucket_of(llInode, LM_HASH_FILE_BUCKETS)].ptNext; node;
         node = node->ptNext)
        if (node->inFile == llInode && node->pszName && strcmp(node->pszName, pszName) == 0)
            return node;
    return nullptr;
}

static PT_FOLDER_CHECK_INFO find_folder_node(PT_HASH_FOLDER_LIST ptList, long long llInode)
{
    for (PT_FOLDER_CHECK_INFO node = ptList->ptFolderCheck[bucket_of(llInode, LM_HASH_FOLDER_BUCKETS)].ptNext;
         node; node = node->ptNext)
        if (node->inFile == llInode)
            return node;
    return nullptr;
}

int Delete_or_Update_Hash_File_Node(PT_HASH_FILE_LIST ptList, PT_FILE_CHECK_INFO ptDisk)
{
    if (!ptList || !ptList->ptFileCheck || !ptDisk || !ptDisk->pszName)
        return -22;
    PT_FILE_CHECK_INFO node = find_file_node(ptList, ptDisk->inFile, ptDisk->pszName);
    if (!node)
        return LM_E_NO_HASH_NODE;
    // Size counts as well as mtime: a rewrite within the same second changes only the size.
    if (node->isMtime == ptDisk->isMtime && node->cbSize == ptDisk->cbSize) {
        unlink_node(node);
        Release_File_Check_Info(node);
        --ptList->nFileNum;
        return 0;
    }
    node->isMtime = ptDisk->isMtime;
    node->cbSize = ptDisk->cbSize;
    char* mark = strdup("M");
    if (!mark)
        return -12;
    free(node->pszPreserved);
    node->pszPreserved = mark;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Buffered writes
// ---------------------------------------------------------------------------------------------

namespace {

struct Sql_Text {
    explicit Sql_Text(char* p) : p_(p) {}
    ~Sql_Text() { sqlite3_free(p_); }
    Sql_Text(const Sql_Text&) = delete;
    Sql_Text& operator=(const Sql_Text&) = delete;
    const char* get() const { return p_; }
    char* p_;
};

struct File_Row {
    long long llInode;
    long long llParent;
    std::string strName;
    std::string strType;
    long long llMtime;
    long long llSize;
    const char* pszMark;  // "A" or "D"
};

// One pending write: a File_Check row, or a statement built with quoting.
struct Pending {
    bool blFileRow = false;
    File_Row row;
    std::string strSql;
};

// Everything one comparison needs: the connection, the source, and the writes not yet committed.
// Writes are committed in order, in short batches, so a committed 'M' row of a folder implies that
// every row of its subtree written before it is committed too.
struct Compare_Context {
    sqlite3* db;
    std::string strStorage;
    std::string strShare;  // as the catalogue stores it ("Home" for homes)
    std::string strUser;   // "" for shares
    std::vector<Pending> vPending;

    int Flush();
    int Add_Sql(char* pszSql)  // takes the sqlite3_mprintf result
    {
        Sql_Text sql(pszSql);
        if (!sql.get())
            return -12;
        Pending op;
        op.strSql = sql.get();
        vPending.push_back(std::move(op));
        return vPending.size() >= (size_t)Lm_Sync_Batch_Rows() ? Flush() : 0;
    }
    int Add_File_Row(File_Row row)
    {
        Pending op;
        op.blFileRow = true;
        op.row = std::move(row);
        vPending.push_back(std::move(op));
        return vPending.size() >= (size_t)Lm_Sync_Batch_Rows() ? Flush() : 0;
    }
};

int Compare_Context::Flush()
{
    if (vPending.empty())
        return 0;
    std::vector<Pending> ops;
    ops.swap(vPending);
    RAIIful_Sqlite_Stmt insert;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO File_Check VALUES (@storage, @inFile, @inPar, @name, @type, @mtime, @size, "
                           "@sharefolder, @user, @preserve);",
                           -1, insert.Out(), nullptr) != SQLITE_OK)
        return -161;
    Sync_Batch batch(db, "Check_Share_Folder");
    for (const Pending& op : ops) {
        int rc = batch.Begin();
        if (rc < 0)
            return rc;
        if (op.blFileRow) {
            sqlite3_stmt* st = insert.Get();
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            sqlite3_bind_text(st, 1, strStorage.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 2, op.row.llInode);
            sqlite3_bind_int64(st, 3, op.row.llParent);
            sqlite3_bind_text(st, 4, op.row.strName.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, op.row.strType.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 6, op.row.llMtime);
            sqlite3_bind_int64(st, 7, op.row.llSize);
            sqlite3_bind_text(st, 8, strShare.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 9, strUser.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 10, op.row.pszMark, -1, SQLITE_STATIC);
            rc = Sqlite_Step_With_Retry(st);
            if (rc != SQLITE_DONE)
                return rc < 0 ? rc : -161;
        } else {
            rc = Sqlite_Exec_Statement(db, op.strSql.c_str());
            if (rc < 0)
                return rc;
        }
        rc = batch.Done();
        if (rc < 0)
            return rc;
    }
    return batch.Finish();
}

// ---------------------------------------------------------------------------------------------
// Directory reading
// ---------------------------------------------------------------------------------------------

struct Disk_Entry {
    std::string strName;
    long long llInode;
    long long llMtime;
    long long llSize;
};

struct Dir_Closer {
    void operator()(DIR* d) const
    {
        if (d)
            closedir(d);
    }
};
using Dir_Holder = std::unique_ptr<DIR, Dir_Closer>;

std::string base_name(const char* pszPath)
{
    std::string path = pszPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
    int fd = openat(fdBase, sysPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    dir.reset(fdopendir(fd));
    if (!dir) {
        int err = errno;
        close(fd);
        return -err;
    }
    // Test hook: a read error of this folder (root reads every mode, so the tests inject it).
    const char* fault = getenv("LUMARO_TEST_READDIR_FAIL");
    bool blFault = fault && *fault && base_name(pszPath) == fault;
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
        Disk_Entry entry{name, (long long)st.st_ino, (long long)st.st_mtime, (long long)st.st_size};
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

// ---------------------------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------------------------

struct File_List_Holder {
    PT_HASH_FILE_LIST p = nullptr;
    ~File_List_Holder() { Release_Hash_File_List(p); }
};
struct Folder_List_Holder {
    PT_HASH_FOLDER_LIST p = nullptr;
    ~Folder_List_Holder() { Release_Hash_Folder_List(p); }
};

int load_lists(Compare_Context& ctx, long long llInode, File_List_Holder& files, Folder_List_Holder& folders)
{
    files.p = static_cast<PT_HASH_FILE_LIST>(malloc(sizeof(T_HASH_FILE_LIST)));
    if (!files.p)
        return -12;
    files.p->ptFileCheck = nullptr;
    if (Init_Hash_File_List(files.p) < 0)
        return -12;
    folders.p = static_cast<PT_HASH_FOLDER_LIST>(malloc(sizeof(T_HASH_FOLDER_LIST)));
    if (!folders.p)
        return -12;
    folders.p->ptFolderCheck = nullptr;
    if (Init_Hash_Folder_List(folders.p) < 0)
        return -12;
    Sql_Text fileSql(sqlite3_mprintf(
        "SELECT `inFile`, `inPar`, `name`, `type`, `mtime`, `size` FROM LM_Media WHERE `storage` = %Q AND `inPar` = %lld;",
        ctx.strStorage.c_str(), llInode));
    Sql_Text folderSql(sqlite3_mprintf(
        "SELECT `inFile`, `inPar`, `name`, `time` FROM LM_Folder WHERE `storage` = %Q AND `inPar` = %lld;",
        ctx.strStorage.c_str(), llInode));
    if (!fileSql.get() || !folderSql.get())
        return -12;
    int rc = Sqlite_Query_With_Callback(ctx.db, fileSql.get(), Callback_Hash_Files, files.p);
    if (rc < 0)
        return rc;
    return Sqlite_Query_With_Callback(ctx.db, folderSql.get(), Callback_Hash_Folders, folders.p);
}

// The stored time of a folder: -1 without a row (a NULL time reads as 0). 0 or the query's code.
int stored_time(Compare_Context& ctx, long long llInode, long long& llTime)
{
    llTime = -1;
    Sql_Text sql(sqlite3_mprintf("SELECT IFNULL(`time`, 0) FROM LM_Folder WHERE `storage` = %Q AND `inFile` = %lld;",
                                 ctx.strStorage.c_str(), llInode));
    if (!sql.get())
        return -12;
    return Sqlite_Query_With_Callback(ctx.db, sql.get(), Callback_Long_Long_Int, &llTime);
}

// The stored time may equal the mtime although a subfolder changed in the same second (times are
// whole seconds). The subfolders are checked against the catalogue whatever the time says.
bool subfolders_match(PT_HASH_FOLDER_LIST ptFolders, const std::vector<Disk_Entry>& vFolders)
{
    if ((size_t)ptFolders->nFolderNum != vFolders.size())
        return false;
    for (const Disk_Entry& entry : vFolders) {
        PT_FOLDER_CHECK_INFO node = find_folder_node(ptFolders, entry.llInode);
        if (!node || entry.strName != node->pszName)
            return false;
    }
    return true;
}

int clear_time(Compare_Context& ctx, long long llInode)
{
    return ctx.Add_Sql(sqlite3_mprintf("UPDATE LM_Folder SET `time` = 0 WHERE `storage` = %Q AND `inFile` = %lld;",
                                       ctx.strStorage.c_str(), llInode));
}

// A folder without a row gets one now, with time 0 ("walk not finished"), and is then compared
// like any other folder against its (empty) lists: its entries become 'A' rows, so files and
// folders moved into it from a catalogued place are paired with their 'D' rows rather than lost.
int add_folder_row(Compare_Context& ctx, int fdBase, const char* pszPath, long long llInode, int nLevel)
{
    std::string path = pszPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string name = path;
    struct stat stParent;
    if (path[0] == '/') {
        size_t slash = path.rfind('/');
        std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
        if (stat(Lm_Path(parent).c_str(), &stParent) != 0)
            return -errno;
    } else if (fstat(fdBase, &stParent) != 0) {
        return -errno;
    }
    return ctx.Add_Sql(sqlite3_mprintf(
        "INSERT OR IGNORE INTO LM_Folder (`storage`, `inFile`, `inPar`, `level`, `name`, `time`, `user`) "
        "VALUES (%Q, %lld, %lld, %d, %Q, 0, %Q);",
        ctx.strStorage.c_str(), llInode, (long long)stParent.st_ino, nLevel, name.c_str(), ctx.strUser.c_str()));
}

// Files on disk against the folder's catalogued files: unchanged nodes leave the list, rewritten
// ones are marked "M", and files that match no node become 'A' rows.
int mark_files(Compare_Context& ctx, long long llFolder, PT_HASH_FILE_LIST ptFiles, const std::vector<Disk_Entry>& vFiles)
{
    for (const Disk_Entry& entry : vFiles) {
        if (Is_Skip_Filename(entry.strName.c_str()))
            continue;
        T_FILE_CHECK_INFO disk;
        Init_File_Check_Info(&disk);
        disk.inFile = entry.llInode;
        disk.isMtime = (long)entry.llMtime;
        disk.cbSize = (long)entry.llSize;
        disk.pszName = const_cast<char*>(entry.strName.c_str());
        int rc = Delete_or_Update_Hash_File_Node(ptFiles, &disk);
        if (rc == 0)
            continue;
        if (rc != LM_E_NO_HASH_NODE)
            return rc;
        // A folder row with the file's inode: that folder is gone and its inode was reused.
        long long count = 0;
        Sql_Text countSql(sqlite3_mprintf("SELECT COUNT(*) FROM LM_Folder WHERE `storage` = %Q AND `inFile` = %lld;",
                                          ctx.strStorage.c_str(), entry.llInode));
        if (!countSql.get())
            return -12;
        rc = Sqlite_Query_With_Callback(ctx.db, countSql.get(), Callback_Long_Long_Int, &count);
        if (rc < 0)
            return rc;
        if (count > 0) {
            rc = ctx.Add_Sql(sqlite3_mprintf(
                "INSERT INTO Folder_Check SELECT `storage`, `inFile`, `inPar`, `name`, `time`, `level`, `user`, "
                "'D' AS `preserved` FROM LM_Folder WHERE `storage` = %Q AND `inFile` = %lld;",
                ctx.strStorage.c_str(), entry.llInode));
            if (rc < 0)
                return rc;
        }
        const char* type = media_type_of(entry.strName);
        if (!*type)
            continue;
        rc = ctx.Add_File_Row({entry.llInode, llFolder, entry.strName, type, entry.llMtime, entry.llSize, "A"});
        if (rc < 0)
            return rc;
    }
    return 0;
}

// Subfolders on disk against the catalogued ones: new ones become 'A', renamed ones take their new
// name at once, and catalogued ones that are gone become 'D'.
int mark_subfolders(Compare_Context& ctx, long long llFolder, int nLevel, PT_HASH_FOLDER_LIST ptFolders,
                    const std::vector<Disk_Entry>& vFolders)
{
    for (const Disk_Entry& entry : vFolders) {
        PT_FOLDER_CHECK_INFO node = find_folder_node(ptFolders, entry.llInode);
        int rc = 0;
        if (!node) {
            rc = ctx.Add_Sql(sqlite3_mprintf("INSERT INTO Folder_Check VALUES (%Q, %lld, %lld, %Q, %lld, %d, %Q, 'A');",
                                             ctx.strStorage.c_str(), entry.llInode, llFolder, entry.strName.c_str(),
                                             entry.llMtime, nLevel + 1, ctx.strUser.c_str()));
            if (rc < 0)
                return rc;
            continue;
        }
        if (entry.strName != node->pszName) {
            rc = ctx.Add_Sql(sqlite3_mprintf("UPDATE LM_Folder SET `name` = %Q WHERE `storage` = %Q AND `inFile` = %lld;",
                                             entry.strName.c_str(), ctx.strStorage.c_str(), entry.llInode));
            if (rc < 0)
                return rc;
        }
        unlink_node(node);
        Release_Folder_Check_Info(node);
        --ptFolders->nFolderNum;
    }
    for (int b = 0; b < LM_HASH_FOLDER_BUCKETS; ++b) {
        for (PT_FOLDER_CHECK_INFO node = ptFolders->ptFolderCheck[b].ptNext; node; node = node->ptNext) {
            int rc = ctx.Add_Sql(sqlite3_mprintf("INSERT INTO Folder_Check VALUES (%Q, %lld, %lld, %Q, %ld, %d, %Q, 'D');",
                                                 ctx.strStorage.c_str(), node->inFile, node->inPar, node->pszName,
                                                 node->isMtime, nLevel + 1, ctx.strUser.c_str()));
            if (rc < 0)
                return rc;
        }
    }
    return 0;
}

// The file nodes left over: rewritten files are repaired in place, the others are gone ('D').
int mark_left_files(Compare_Context& ctx, PT_HASH_FILE_LIST ptFiles)
{
    for (int b = 0; b < LM_HASH_FILE_BUCKETS; ++b) {
        for (PT_FILE_CHECK_INFO node = ptFiles->ptFileCheck[b].ptNext; node; node = node->ptNext) {
            int rc = 0;
            if (node->pszPreserved && strcmp(node->pszPreserved, "M") == 0) {
                // A rewritten file: its checksum no longer describes it.
                rc = ctx.Add_Sql(sqlite3_mprintf("UPDATE LM_Media SET `mtime` = %ld, `size` = %ld, `md5sum` = NULL "
                                                 "WHERE `storage` = %Q AND `inFile` = %lld;",
                                                 node->isMtime, node->cbSize, ctx.strStorage.c_str(), node->inFile));
            } else {
                rc = ctx.Add_File_Row({node->inFile, node->inPar, node->pszName, node->pszType ? node->pszType : "",
                                       (long long)node->isMtime, (long long)node->cbSize, "D"});
            }
            if (rc < 0)
                return rc;
        }
    }
    return 0;
}

// Every mark of one folder, decided from its lists (freed on return, before the recursion).
int mark_folder(Compare_Context& ctx, long long llFolder, int nLevel, bool blTimeChanged,
                const std::vector<Disk_Entry>& vFiles, const std::vector<Disk_Entry>& vFolders)
{
    File_List_Holder files;
    Folder_List_Holder folders;
    int rc = load_lists(ctx, llFolder, files, folders);
    if (rc < 0)
        return rc;
    rc = mark_files(ctx, llFolder, files.p, vFiles);
    if (rc < 0)
        return rc;
    // The stored time may equal the mtime although a subfolder changed in that same second.
    if (blTimeChanged || !subfolders_match(folders.p, vFolders)) {
        rc = mark_subfolders(ctx, llFolder, nLevel, folders.p, vFolders);
        if (rc < 0)
            return rc;
    }
    return mark_left_files(ctx, files.p);
}

int compare_folder(Compare_Context& ctx, int fdBase, const char* pszPath, int nLevel)
{
    if (nLevel == 0 ? If_File_Under_Recycle_Bin(fdBase, pszPath) == 1 : is_recycle_bin(fdBase, pszPath))
        return 0;
    std::string sysPath = pszPath[0] == '/' ? Lm_Path(pszPath) : std::string(pszPath);
    struct stat stFolder;
    if (fstatat(fdBase, sysPath.c_str(), &stFolder, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(stFolder.st_mode))
        return -22;
    long long inode = (long long)stFolder.st_ino;
    long long mtime = (long long)stFolder.st_mtime;

    long long stored = -1;
    int rc = stored_time(ctx, inode, stored);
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
        rc = mark_folder(ctx, inode, nLevel, stored != mtime, vFiles, vFolders);
    for (size_t i = 0; rc >= 0 && i < vFolders.size(); ++i)
        rc = compare_folder(ctx, dirfd(dir.get()), vFolders[i].strName.c_str(), nLevel + 1);
    if (rc < 0) {
        // The next run must compare this folder entry by entry.
        clear_time(ctx, inode);
        return rc;
    }
    if (stored == mtime)
        return 0;
    // Compared entry by entry: the new time is applied after the changes below it.
    return ctx.Add_Sql(sqlite3_mprintf(
        "INSERT INTO Folder_Check SELECT `storage`, `inFile`, `inPar`, `name`, %lld, `level`, `user`, 'M' "
        "FROM LM_Folder WHERE `storage` = %Q AND `inFile` = %lld;",
        mtime, ctx.strStorage.c_str(), inode));
}

}  // namespace

int Check_Share_Folder(sqlite3* pSqlite, const char* pszStorage, int fdBase, const char* pszPath, int nLevel,
                       const char* pszShare, const char* pszUser)
{
    if (!pSqlite || !pszStorage || !pszPath || !*pszPath || !pszShare)
        return -22;
    Compare_Context ctx;
    ctx.db = pSqlite;
    ctx.strStorage = pszStorage;
    ctx.strShare = pszShare;
    ctx.strUser = pszUser ? pszUser : "";
    int rc = compare_folder(ctx, fdBase, pszPath, nLevel);
    int flushed = ctx.Flush();
    return rc < 0 ? rc : flushed;
}

int Check_Single_Media_Source(const char* pszPath)
{
    if (!pszPath)
        return -22;
    RAIIful_Char_Pointer real;
    if (Content_Real_Path(AT_FDCWD, pszPath, *real.Out()) < 0 || !real.Get())
        return -22;
    std::string realPath = real.Get();
    while (realPath.size() > 1 && realPath.back() == '/')
        realPath.pop_back();
    RAIIful_Char_Pointer storage;
    if (Get_Storage_From_Path(realPath.c_str(), *storage.Out()) < 0 || !storage.Get())
        return -22;
    struct stat st;
    if (stat(Lm_Path(pszPath).c_str(), &st) != 0)
        return -22;
    RAIIful_Char_Pointer share, user;
    int blPure = 0;
    if (Get_Share_Name_And_User_Name_If_Home_From_Path(1, realPath.c_str(), *share.Out(), user.Out(), blPure) < 0 ||
        !share.Get())
        return -22;
    // The catalogue names the home share "Home" in share_folder.
    std::string shareName = Is_Home_Shared_Folder(share.Get()) == 1 ? "Home" : share.Get();

    RAIIful_Sqlite db;
    if (Sqlite_Open_Lumaro(db.Out()) < 0)
        return -22;
    // A root without a row is compared all the same: it gets its row, and everything below it
    // becomes new work rows.
    return Check_Share_Folder(db, storage.Get(), AT_FDCWD, realPath.c_str(), 0, shareName.c_str(), user.Get());
}
