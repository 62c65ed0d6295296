// The catalogue schema step: the fifteen tables, the four default albums and the country rows; and
// the work tables, which a new catalogue is born with and an old one gets from the upgrade.
// It reads first and writes only what is missing, so a plain open of a complete catalogue never
// waits for the write lock. The country rows are read whole only until the catalogue carries the
// mark that they are all in (country_rows_mark); after that an open reads one count.
#include "base/result_codes.h"
#include "catalogue/core/country_rows.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/sql_statement.h"

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// In creation order.
static const char* const create_statements[] = {
    "CREATE TABLE IF NOT EXISTS LM_Media_Source (`user` VARCHAR NOT NULL, `source_name`, "
    "PRIMARY KEY (`user`, `source_name`));",

    "CREATE TABLE IF NOT EXISTS LM_Folder (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, "
    "`inPar` INTEGER, `level` INTEGER, `name` VARCHAR, `time` INTEGER, `user` VARCHAR, "
    "`search` DEFAULT '[0]', PRIMARY KEY (`storage`, `inFile`));",

    "CREATE TABLE IF NOT EXISTS LM_Media (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, "
    "`inPar` INTEGER NOT NULL, `name` VARCHAR NOT NULL, `type` VARCHAR, `mtime` INTEGER NOT NULL, "
    "`size` INTEGER DEFAULT 0, `importTime` VARCHAR NOT NULL, `width` INTEGER, `height` INTEGER, "
    "`orientation` INTEGER DEFAULT 1, `duration` INTEGER DEFAULT 0, `thumbnail` INTEGER DEFAULT 0, "
    "`description` VARCHAR, `rating` INTEGER DEFAULT 0, `tag` VARCHAR DEFAULT '[0]', "
    "`copyright` VARCHAR, `creator` VARCHAR DEFAULT '[0]', `EXIFmake` VARCHAR, `EXIFmodel` VARCHAR, "
    "`EXIFlens` VARCHAR, `EXIFflash` INTEGER, `time` VARCHAR NOT NULL, `timeYear` VARCHAR NOT NULL, "
    "`timeYearMon` VARCHAR NOT NULL, `timeYearMonDate` VARCHAR NOT NULL, `country` VARCHAR, "
    "`state` VARCHAR, `city` VARCHAR, `general_album` VARCHAR NOT NULL DEFAULT '[0]', "
    "`custom_album` VARCHAR NOT NULL DEFAULT '[0]', `share` VARCHAR DEFAULT '[0]', "
    "`image_recog` INTEGER DEFAULT 0, `people_gid` VARCHAR DEFAULT '[0,0]', `theme` INTEGER DEFAULT 0, "
    "`blur` INTEGER DEFAULT 0, `favorite` VARCHAR DEFAULT '[0]', `share_folder` VARCHAR NOT NULL, "
    "`user` VARCHAR, `preserved` DEFAULT '[0]', `md5sum` VARCHAR, "
    "PRIMARY KEY (`storage`, `inFile`));",

    "CREATE TABLE IF NOT EXISTS LM_Timezone (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, "
    "`timezone` VARCHAR, PRIMARY KEY (`storage`, `inFile`), FOREIGN KEY (`storage`, `inFile`) "
    "REFERENCES LM_Media (`storage`, `inFile`) ON DELETE CASCADE);",

    "CREATE TABLE IF NOT EXISTS LM_Album (`albumID` VARCHAR PRIMARY KEY NOT NULL, "
    "`flag` INTEGER NOT NULL, `type` VARCHAR, `name` VARCHAR, `condition` VARCHAR, "
    "`create_time` INTEGER NOT NULL, `mtime` INTEGER, `user` VARCHAR NOT NULL DEFAULT 'admin', "
    "`is_general_album` INTEGER DEFAULT 1, `share` INTEGER DEFAULT 0, `search` DEFAULT '[0]');",

    "CREATE TABLE IF NOT EXISTS LM_Album_Cover (`albumID` VARCHAR NOT NULL, `user` VARCHAR NOT NULL, "
    "`storage` VARCHAR NOT NULL, `inode` INTEGER NOT NULL, `bbox` VARCHAR NOT NULL, "
    "PRIMARY KEY (`albumID`, `user`));",

    "CREATE TABLE IF NOT EXISTS LM_Album_Order (`albumID` VARCHAR PRIMARY KEY NOT NULL, "
    "`user` VARCHAR NOT NULL, `order` VARCHAR DEFAULT 'time', `ascending` DEFAULT 0, "
    "FOREIGN KEY (`albumID`) REFERENCES LM_Album (`albumID`) ON DELETE CASCADE);",

    "CREATE TABLE IF NOT EXISTS LM_Share (`albumID` VARCHAR PRIMARY KEY NOT NULL, "
    "`user` VARCHAR NOT NULL, `share_to` VARCHAR NOT NULL DEFAULT '[0]', `all` INTEGER DEFAULT 0, "
    "FOREIGN KEY (`albumID`) REFERENCES LM_Album (`albumID`));",

    "CREATE TABLE IF NOT EXISTS LM_Tag (`id` INTEGER PRIMARY KEY, `storage` VARCHAR NOT NULL, "
    "`inode` INTEGER NOT NULL, `tag` INTEGER NOT NULL, `user` VARCHAR NOT NULL, "
    "FOREIGN KEY (`tag`) REFERENCES LM_Tag_List (`id`));",

    "CREATE TABLE IF NOT EXISTS LM_Tag_List (`id` INTEGER PRIMARY KEY, `tag` VARCHAR NOT NULL);",

    "CREATE TABLE IF NOT EXISTS LM_Location (`albumID` VARCHAR NOT NULL, `language` VARCHAR, "
    "`country_code` VARCHAR, `country` VARCHAR, `state` VARCHAR, `city` VARCHAR, "
    "PRIMARY KEY (`albumID`, `language`), "
    "FOREIGN KEY (`albumID`) REFERENCES LM_Album (`albumID`) ON DELETE CASCADE);",

    "CREATE TABLE IF NOT EXISTS LM_Country_Mapping (`country_code` VARCHAR NOT NULL, "
    "`name_local` VARCHAR, `name_english` VARCHAR, PRIMARY KEY (`country_code`, `name_local`));",

    "CREATE TABLE IF NOT EXISTS Folder_Check (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, "
    "`inPar` INTEGER NOT NULL, `name` VARCHAR NOT NULL, `time` INTEGER NOT NULL, `level` INTEGER, "
    "`user` VARCHAR, `preserved`);",

    "CREATE TABLE IF NOT EXISTS File_Check (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, "
    "`inPar` INTEGER NOT NULL, `name` VARCHAR NOT NULL, `type` VARCHAR, `mtime` INTEGER NOT NULL, "
    "`size` INTEGER NOT NULL, `share_folder` VARCHAR, `user` VARCHAR, `preserved`);",

    "CREATE TABLE IF NOT EXISTS Database_Version (`name` VARCHAR PRIMARY KEY NOT NULL, "
    "`version` INTEGER NOT NULL);",
};

static const int table_count = (int)(sizeof create_statements / sizeof create_statements[0]);

// The work tables beside the fifteen (Sqlite_Create_Lumaro_Work_Tables), in creation order.
static const char* const create_work_statements[] = {
    "CREATE TABLE IF NOT EXISTS LM_People_Name (`albumID` VARCHAR NOT NULL, `user` VARCHAR NOT NULL, "
    "`name` VARCHAR, PRIMARY KEY (`albumID`, `user`));",

    "CREATE TABLE IF NOT EXISTS LM_Md5_Lease (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, "
    "`stamp` INTEGER NOT NULL, PRIMARY KEY (`storage`, `inFile`), FOREIGN KEY (`storage`, `inFile`) "
    "REFERENCES LM_Media (`storage`, `inFile`) ON DELETE CASCADE);",

    // The moved-share copy: the files and folders under virtual paths, and the files' tags.
    "CREATE TABLE IF NOT EXISTS old_tree (path TEXT PRIMARY KEY, type TEXT, name TEXT, inode INTEGER, "
    "parent INTEGER, level INTEGER, mtime INTEGER, size INTEGER, country TEXT, city TEXT, general_album TEXT, "
    "favorite TEXT, tag TEXT);",

    "CREATE TABLE IF NOT EXISTS old_tree_tag (path TEXT NOT NULL, tag_id INTEGER NOT NULL, tag TEXT NOT NULL, "
    "user TEXT NOT NULL, PRIMARY KEY(path, tag, user), FOREIGN KEY(path) REFERENCES old_tree(path));",

    // The marker of a move whose restore has not committed yet.
    "CREATE TABLE IF NOT EXISTS old_tree_restore (share TEXT PRIMARY KEY, old_storage TEXT NOT NULL, "
    "old_inode INTEGER NOT NULL);",
};

// The names of the tables above, in the same order.
static const char* const table_names[] = {
    "LM_Media_Source", "LM_Folder",    "LM_Media",    "LM_Timezone",        "LM_Album",
    "LM_Album_Cover",  "LM_Album_Order", "LM_Share",  "LM_Tag",             "LM_Tag_List",
    "LM_Location",     "LM_Country_Mapping", "Folder_Check", "File_Check", "Database_Version",
};
static_assert(sizeof table_names / sizeof table_names[0] == sizeof create_statements / sizeof create_statements[0],
              "a name for every table");

#define NUMBER_TEXT_(n) #n
#define NUMBER_TEXT(n) NUMBER_TEXT_(n)
// The version row of a catalogue this build creates; fixed text, so a failure names it in the retry log.
static const char* const record_version_sql = "INSERT OR IGNORE INTO Database_Version VALUES ('" LM_DATABASE_TYPE
                                              "', " NUMBER_TEXT(LM_DATABASE_CURRENT_VERSION) ");";

// The words after "DE:", in insertion order.
static const char* const default_albums[] = {"location", "video", "recent", "favorite"};
static const int default_album_count = (int)(sizeof default_albums / sizeof default_albums[0]);

// How many of the fifteen tables exist, or -37 / -161. Looked up in the schema SQLite has read
// (by name without case, as NOCASE compares, and tables only, not views) rather than by a query
// over sqlite_master, which every open would prepare and step through every schema row.
static int present_tables(sqlite3* db)
{
    int present = 0;
    for (const char* name : table_names) {
        int rc = sqlite3_table_column_metadata(db, "main", name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr);
        if (rc == SQLITE_OK)
            ++present;
        else if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
            return LM_E_RETRIES_OUT;
        else if (rc != SQLITE_ERROR)
            return LM_E_FAILED;
    }
    return present;
}

// Indexes (below count) of the seed entries that have no row. Each row of the query names the
// entry it holds through entry_of (-1 for none). 0 or the query's failure.
static int missing_entries(sqlite3* db, const char* sql, size_t count,
                           const std::function<long(const Lm_Statement&)>& entry_of, std::vector<size_t>& missing)
{
    missing.clear();
    std::vector<bool> found(count, false);
    Lm_Statement query(db, sql);
    int rc = query.Each_Row([&](const Lm_Statement& row) {
        long at = entry_of(row);
        if (at >= 0)
            found[(size_t)at] = true;
    });
    if (rc < 0)
        return rc;
    for (size_t i = 0; i < count; ++i)
        if (!found[i])
            missing.push_back(i);
    return 0;
}

// The default albums without a row, as indexes into default_albums. One lookup of the key each:
// an IN list would be built into a temporary table on every open.
static int missing_albums(sqlite3* db, std::vector<size_t>& missing)
{
    missing.clear();
    Lm_Statement find(db, "SELECT 1 FROM LM_Album WHERE albumID = ?1;");
    for (int i = 0; i < default_album_count; ++i) {
        find.Reset();
        int rc = find.Text(1, std::string("DE:") + default_albums[i]).First();
        if (rc < 0) {
            missing.clear();
            return rc;
        }
        if (rc == 0)
            missing.push_back((size_t)i);
    }
    return 0;
}

static const Lm_Country_Row* find_country(const Lm_Country_Row* rows, size_t count, const char* code)
{
    size_t low = 0, high = count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        int cmp = strcmp(rows[mid].pszCode, code);
        if (cmp == 0)
            return &rows[mid];
        if (cmp < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

// The country rows without a row of the same code and local name, as indexes into Lm_Country_Rows.
static int missing_countries(sqlite3* db, std::vector<size_t>& missing)
{
    size_t count = 0;
    const Lm_Country_Row* rows = Lm_Country_Rows(&count);
    return missing_entries(db, "SELECT country_code, name_local FROM LM_Country_Mapping;", count,
                           [rows, count](const Lm_Statement& row) {
                               const char* code = row.Col_Chars(0);
                               const char* local = row.Col_Chars(1);
                               const Lm_Country_Row* found = code ? find_country(rows, count, code) : nullptr;
                               if (found && local && strcmp(found->pszLocal, local) == 0)
                                   return (long)(found - rows);
                               return -1L;
                           },
                           missing);
}

// Seed inserts ignore their results: a row that cannot be inserted now is tried at the next open.
static void insert_albums(sqlite3* db, const std::vector<size_t>& missing, sqlite3_int64 now)
{
    if (missing.empty())
        return;
    Lm_Statement insert(db,
                        "INSERT OR IGNORE INTO LM_Album (albumID, flag, type, name, condition, create_time, mtime, "
                        "user) VALUES(@albumID, @flag, @type, @name, NULL, @time, @mtime, @user);");
    for (size_t i : missing) {
        insert.Reset();
        insert.Text("@albumID", std::string("DE:") + default_albums[i])
            .Int("@flag", 1)
            .Text("@type", default_albums[i])
            .Text("@name", default_albums[i])
            .Int("@time", now)
            .Int("@mtime", now)
            .Text("@user", "admin")
            .Run();
    }
}

// True when every missing row went in.
static bool insert_countries(sqlite3* db, const std::vector<size_t>& missing)
{
    if (missing.empty())
        return true;
    const Lm_Country_Row* rows = Lm_Country_Rows(nullptr);
    Lm_Statement insert(db,
                        "INSERT OR IGNORE INTO LM_Country_Mapping (country_code, name_local, name_english) "
                        "VALUES (@code, @local, @english);");
    bool blAll = true;
    for (size_t i : missing) {
        insert.Reset();
        blAll = insert.Text("@code", rows[i].pszCode)
                    .Text("@local", rows[i].pszLocal)
                    .Text("@english", rows[i].pszEnglish)
                    .Run() >= 0 &&
                blAll;
    }
    return blAll;
}

// What an open of a complete catalogue reads of its country rows: the header's mark and how many
// rows there are. Simple texts, cheap to prepare, which every open prepares anew; the pragma is read
// as a pragma, not through its table-valued form, whose virtual table a connection sets up first.
struct Seed_Counts {
    long long llMark = 0;
    long long llCountries = 0;
};

// 0, or the failure of either read.
static int seed_counts(sqlite3* db, Seed_Counts& counts)
{
    Lm_Statement mark(db, "PRAGMA user_version;");
    int rc = mark.First();
    if (rc <= 0)
        return rc < 0 ? rc : LM_E_FAILED;
    counts.llMark = mark.Col_Int(0);
    // One count over the table's pages, without reading a row.
    Lm_Statement rows(db, "SELECT count(*) FROM LM_Country_Mapping;");
    rc = rows.First();
    if (rc <= 0)
        return rc < 0 ? rc : LM_E_FAILED;
    counts.llCountries = rows.Col_Int(0);
    return 0;
}

// True when the catalogue carries this build's mark and its country table still holds as many rows
// as this build seeds (a row deleted since brings the whole read back).
static bool countries_marked(const Seed_Counts& counts)
{
    size_t count = 0;
    Lm_Country_Rows(&count);
    return counts.llMark == Lm_Country_Rows_Mark() && counts.llCountries == (long long)count;
}

static int write_mark(sqlite3* db)
{
    // A pragma takes no bound value: the number is this build's own.
    std::string sql = "PRAGMA user_version = " + std::to_string(Lm_Country_Rows_Mark()) + ";";
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : LM_E_FAILED;
}

// Marks a catalogue whose rows were all found. Inside a caller's transaction it writes there; on a
// plain connection only when the write lock is free at once: an open never waits for a writer for
// the mark's sake, and a later open writes it instead.
static void mark_complete(sqlite3* db)
{
    if (sqlite3_get_autocommit(db) == 0) {
        write_mark(db);
        return;
    }
    sqlite3_busy_handler(db, nullptr, nullptr);
    write_mark(db);
    Sqlite_Set_Busy_Handler(db);
}

int Sqlite_Table_Exists(sqlite3* pSqlite, const char* pszTable)
{
    if (!pSqlite || !pszTable)
        return LM_E_FAILED;
    Lm_Statement count(pSqlite,
                       "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE;");
    int rc = count.Text(1, pszTable).First();
    if (rc < 0)
        return rc;
    if (rc == 0)
        return LM_E_FAILED;
    return count.Col_Int(0) != 0 ? 1 : 0;
}

int Is_Brand_New_Catalogue(sqlite3* pSqlite)
{
    int rc = Sqlite_Table_Exists(pSqlite, "LM_Media");
    return rc < 0 ? rc : (rc == 0 ? 1 : 0);
}

int Record_New_Catalogue_Version(sqlite3* pSqlite)
{
    if (!pSqlite)
        return LM_E_FAILED;
    return Sqlite_Exec_Statement(pSqlite, record_version_sql);
}

int Sqlite_Create_Lumaro_Work_Tables(sqlite3* pSqlite)
{
    if (!pSqlite)
        return LM_E_FAILED;
    for (const char* sql : create_work_statements) {
        int rc = Sqlite_Exec_Statement(pSqlite, sql);
        if (rc < 0)
            return rc;
    }
    return 0;
}

// The connection's data version of the main catalogue, 0 when it cannot be told.
static unsigned int data_version(sqlite3* db)
{
    unsigned int version = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK)
        return 0;
    return version;
}

// True when the catalogue is as it was at the data version where the step found it complete. The
// pragma's read begins a read transaction, which takes in other connections' commits first.
static bool unchanged_since(sqlite3* db, unsigned int uVerified)
{
    if (uVerified == 0 || sqlite3_get_autocommit(db) == 0)
        return false;
    Lm_Statement mark(db, "PRAGMA user_version;");
    return mark.First() == 1 && mark.Col_Int(0) == Lm_Country_Rows_Mark() && data_version(db) == uVerified;
}

// The step; *pblComplete tells whether it found the tables, the default albums (bInsertData) and
// the marked country rows all in place and wrote nothing.
static int create_tables(sqlite3* pSqlite, bool bInsertData, bool* pblComplete)
{
    *pblComplete = false;
    sqlite3_int64 now = (sqlite3_int64)time(nullptr);
    std::vector<size_t> albums, countries;
    bool blCreate = false;
    bool blMarked = false;
    int rcCountries = 0;
    {
        // The reads of a complete catalogue in one read transaction: each alone would take and give
        // back the catalogue's read lock (three system calls) around a one-row answer. Ended before
        // anything is written. A transaction connection reads inside its caller's transaction.
        Lm_Read_Snapshot reads(pSqlite);
        int present = present_tables(pSqlite);
        if (present < 0)
            return present;
        blCreate = present < table_count;
        if (!blCreate) {
            // Seed failures are not the open's failures: a check that cannot read skips seeding.
            Seed_Counts counts;
            if (seed_counts(pSqlite, counts) < 0)
                return 0;
            blMarked = countries_marked(counts);
            if (bInsertData && missing_albums(pSqlite, albums) < 0)
                return 0;
            if (!blMarked && (rcCountries = missing_countries(pSqlite, countries)) < 0)
                return 0;
        }
    }
    if (!blCreate && albums.empty() && countries.empty()) {
        if (!blMarked)
            mark_complete(pSqlite);
        *pblComplete = blMarked;
        return 0;
    }

    // A plain connection writes the whole step in one transaction of its own; a transaction
    // connection writes inside the caller's.
    bool blOwnTransaction = sqlite3_get_autocommit(pSqlite) != 0;
    RAIIful_Sqlite_Transaction txn;
    if (blOwnTransaction) {
        // Missing tables are worth the begin retries; missing seed rows only one wait in SQLite's
        // busy handler, after which they are left to the next open.
        int rc = blCreate ? txn.Begin(pSqlite, "Sqlite_Create_Lumaro_Tables") : txn.Begin_Once(pSqlite);
        if (rc != 0)
            return blCreate ? rc : 0;
    }
    if (blCreate) {
        // Only a catalogue created here is stamped with the current version; an old one
        // missing a table is left to the version chain.
        int blNew = Is_Brand_New_Catalogue(pSqlite);
        int rc = blNew < 0 ? blNew : 0;
        for (size_t i = 0; rc == 0 && i < sizeof create_statements / sizeof create_statements[0]; ++i)
            rc = Sqlite_Exec_Statement(pSqlite, create_statements[i]);
        if (rc == 0 && blNew == 1)
            rc = Record_New_Catalogue_Version(pSqlite);
        // A new catalogue is born with the read indexes and the work tables; an old one gets them
        // from the upgrade at install, never from an open that would build them over a large table.
        if (rc == 0 && blNew == 1)
            rc = Create_Read_Indexes(pSqlite);
        if (rc == 0 && blNew == 1)
            rc = Sqlite_Create_Lumaro_Work_Tables(pSqlite);
        if (rc < 0)
            return rc;  // the holder rolls an own transaction back
        if (bInsertData)
            missing_albums(pSqlite, albums);
        rcCountries = missing_countries(pSqlite, countries);
    }
    insert_albums(pSqlite, albums, now);
    // The mark commits with the rows it stands for, or not at all.
    if (insert_countries(pSqlite, countries) && rcCountries == 0 && !blMarked)
        write_mark(pSqlite);
    if (blOwnTransaction) {
        int rc = txn.Commit();
        if (rc < 0 && blCreate)
            return rc;
    }
    return 0;
}

int Sqlite_Create_Lumaro_Tables(sqlite3* pSqlite, bool bInsertData)
{
    if (!pSqlite)
        return LM_E_FAILED;
    bool blComplete = false;
    return create_tables(pSqlite, bInsertData, &blComplete);
}

int Sqlite_Create_Lumaro_Tables_Again(sqlite3* pSqlite, unsigned int* puVerified)
{
    if (!pSqlite || !puVerified)
        return LM_E_FAILED;
    if (unchanged_since(pSqlite, *puVerified))
        return 0;
    bool blComplete = false;
    int rc = create_tables(pSqlite, true, &blComplete);
    // Read after the step's own reads, with nothing written since: the version it found complete.
    *puVerified = rc == 0 && blComplete && sqlite3_get_autocommit(pSqlite) ? data_version(pSqlite) : 0;
    return rc;
}

void Sqlite_Add_Lumaro_Default_Album(sqlite3* pSqlite)
{
    if (!pSqlite)
        return;
    std::vector<size_t> albums;
    if (missing_albums(pSqlite, albums) < 0 || albums.empty())
        return;
    bool blOwnTransaction = sqlite3_get_autocommit(pSqlite) != 0;
    RAIIful_Sqlite_Transaction txn;
    if (blOwnTransaction && txn.Begin_Once(pSqlite) != 0)
        return;
    insert_albums(pSqlite, albums, (sqlite3_int64)time(nullptr));
    if (blOwnTransaction)
        txn.Commit();
}
