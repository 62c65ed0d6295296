// Removal from the catalogue (see removal.h).
// Whole-subtree removals run in one foreign-key transaction; the removed-file list is written once,
// after the commit, so it never names media that a rolled-back transaction kept.
#include "catalogue/indexing/removal.h"

#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/media_id.h"

#include "host/accounts.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "base/root_path.h"
#include "host/shares.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

struct Sqlite_Text_Free {
    void operator()(char* p) const { sqlite3_free(p); }
};
using Sql_Text = std::unique_ptr<char, Sqlite_Text_Free>;

// Place numbers of location albums that may have lost their last member.
using City_Set = std::set<long long>;

} // namespace

static int exec_sql(sqlite3* pSqlite, const Sql_Text& sql)
{
    if (!sql)
        return -12;
    return Sqlite_Exec_Statement(pSqlite, sql.get());
}

int Signal_Recognition_Removed()
{
    return Signal_Process_By_Name("visagent", SIGRTMIN);
}

// ---- row callbacks ----

int Callback_Media_Location_Tag(void* pContent, int nColumns, char** ppszValues, char** ppszNames)
{
    json_object* dict = (json_object*)pContent;
    for (int i = 0; i < nColumns; ++i) {
        if (!ppszValues[i] || !ppszNames[i])
            continue;
        if (strcmp(ppszNames[i], "number") == 0)
            Json_Dict_Add_Int(dict, "number", atoi(ppszValues[i]));
        else if (strcmp(ppszNames[i], "country") == 0 || strcmp(ppszNames[i], "state") == 0)
            Json_Dict_Add_Str(dict, ppszNames[i], ppszValues[i]);
        else if (strcmp(ppszNames[i], "city") == 0)
            Json_Dict_Add_Int64(dict, "city", strtoll(ppszValues[i], nullptr, 10));
    }
    return 0;
}

int Callback_Folder_ID(void* pContent, int nColumns, char** ppszValues, char** ppszNames)
{
    json_object* dict = (json_object*)pContent;
    for (int i = 0; i < nColumns; ++i) {
        if (!ppszNames[i])
            continue;
        if (strcmp(ppszNames[i], "storage") == 0)
            Json_Dict_Add_Str(dict, "storage", ppszValues[i] ? ppszValues[i] : "");
        else if (strcmp(ppszNames[i], "inFile") == 0 && ppszValues[i])
            Json_Dict_Add_Int64(dict, "inFile", strtoll(ppszValues[i], nullptr, 10));
    }
    return 0;
}

int Callback_Remove_Files_ID_SET(void* pContent, int nColumns, char** ppszValues, char** ppszNames)
{
    (void)ppszNames;
    if (nColumns > 0 && ppszValues[0])
        ((std::set<long long>*)pContent)->insert(strtoll(ppszValues[0], nullptr, 10));
    return 0;
}

// Every (storage, inFile) row of a query, in order.
static int callback_folder_rows(void* pContent, int nColumns, char** ppszValues, char** ppszNames)
{
    (void)ppszNames;
    if (nColumns >= 2 && ppszValues[0] && ppszValues[1])
        ((std::vector<LM_Removed_File>*)pContent)
            ->push_back(LM_Removed_File{ppszValues[0], strtoll(ppszValues[1], nullptr, 10)});
    return 0;
}

// ---- location albums ----

// Deletes the location album of a place number with its covers, place rows and share rows (a
// share row would keep the album row from going). The last failure, else 0.
static int delete_location_album(sqlite3* pSqlite, long long llCity)
{
    char albumID[64];
    snprintf(albumID, sizeof albumID, "DE:location:%lld", llCity);
    int result = 0;
    const char* const statements[] = {
        "DELETE FROM LM_Album_Cover where `albumID` = '%q';",
        "DELETE FROM LM_Location where `albumID` = '%q';",
        "DELETE FROM LM_Share where `albumID` = '%q';",
        "DELETE FROM LM_Album WHERE `flag` = 2 AND `type` = 'location' AND `albumID` = '%q';",
    };
    for (const char* form : statements) {
        int rc = exec_sql(pSqlite, Sql_Text(sqlite3_mprintf(form, albumID)));
        if (rc < 0)
            result = rc;
    }
    return result;
}

int Remove_Smart_Album_If_File_Last_One(sqlite3* pSqlite, const char* pszStorage, long long llInode)
{
    if (!pSqlite || !pszStorage)
        return -22;
    // Place numbers start at 1: the first album handed out counts like every other.
    Sql_Text sql(sqlite3_mprintf("SELECT count(*) AS number, `city` FROM LM_Media WHERE `city` IS NOT NULL AND "
                                 "`city` = (SELECT `city` FROM LM_Media WHERE `storage` = '%q' AND `inFile` = "
                                 "%lld) AND CAST(`city` AS INTEGER) >= 1;",
                                 pszStorage, llInode));
    if (!sql)
        return -12;
    RAIIful_Json place(Json_Dict_Init());
    if (!place)
        return -12;
    int rc = Sqlite_Query_With_Callback(pSqlite, sql.get(), Callback_Media_Location_Tag, place.Get());
    if (rc < 0)
        return rc;
    int count = 0;
    int64_t city = 0;
    if (Json_Dict_Find_Int(place, "number", &count) != 0 || count != 1 ||
        Json_Dict_Find_Int64(place, "city", &city) != 0)
        return 0;
    return delete_location_album(pSqlite, city);
}

// Drops the albums of those place numbers that no media row holds any more.
static int drop_empty_location_albums(sqlite3* pSqlite, const City_Set& cities)
{
    int result = 0;
    for (long long city : cities) {
        long long count = -1;
        Sql_Text sql(sqlite3_mprintf("SELECT count(*) FROM LM_Media WHERE `city` IS NOT NULL AND "
                                     "CAST(`city` AS INTEGER) = %lld;",
                                     city));
        int rc = sql ? Sqlite_Query_With_Callback(pSqlite, sql.get(), Callback_Long_Long_Int, &count) : -12;
        if (rc < 0)
            return rc;
        if (count == 0 && (rc = delete_location_album(pSqlite, city)) < 0)
            result = rc;
    }
    return result;
}

// ---- one file ----

static int remove_one_file(sqlite3* pSqlite, const char* pszStorage, long long llInode)
{
    long long count = 0;
    Sql_Text sql(sqlite3_mprintf("SELECT COUNT(*) FROM %q WHERE `storage` = '%q' and `inFile` = %lld;", "LM_Media",
                                 pszStorage, llInode));
    int rc = sql ? Sqlite_Query_With_Callback(pSqlite, sql.get(), Callback_Long_Long_Int, &count) : -12;
    if (rc < 0)
        return rc;
    if (count == 0)
        return -61;
    exec_sql(pSqlite, Sql_Text(sqlite3_mprintf("DELETE FROM LM_Album_Cover WHERE `storage` = '%q' AND `inode` = %lld;",
                                               pszStorage, llInode)));
    Remove_Smart_Album_If_File_Last_One(pSqlite, pszStorage, llInode);
    exec_sql(pSqlite, Sql_Text(sqlite3_mprintf("DELETE FROM LM_Tag WHERE `storage` = '%q' and `inode` = %lld;",
                                               pszStorage, llInode)));
    return exec_sql(pSqlite, Sql_Text(sqlite3_mprintf("DELETE FROM %q WHERE `storage` = '%q' and `inFile` = %lld;",
                                                      "LM_Media", pszStorage, llInode)));
}

int Remove_File_Inner(const char* pszStorage, long long llInode, bool bAdd2Log)
{
    if (!pszStorage)
        return -22;
    int rc = 0;
    {
        // A plain connection: foreign keys on, so the time-zone and smart-album rows go along.
        RAIIful_Sqlite db;
        rc = Sqlite_Open_Lumaro(db.Out());
        if (rc == 0)
            rc = remove_one_file(db, pszStorage, llInode);
    }
    if (bAdd2Log)
        Add_Removed_FileID_To_File(pszStorage, llInode);
    return rc;
}

int Remove_File_By_ID(const char* pszID)
{
    if (!pszID)
        return -22;
    char* storage = nullptr;
    long long inode = 0;
    int rc = Get_Storage_Inode_From_File_ID(pszID, &storage, &inode);
    RAIIful_Char_Pointer holder(storage);
    if (rc < 0)
        return rc;
    return Remove_File_Inner(storage, inode, true);
}

// ---- folders ----

// The media of one folder: listed in the batch, their place numbers noted. -37 busy, -161.
static int list_folder_media(sqlite3* pSqlite, const char* pszStorage, long long llFolder,
                             std::vector<LM_Removed_File>& vBatch, City_Set& cities)
{
    RAIIful_Sqlite_Stmt stmt;
    if (sqlite3_prepare_v2(pSqlite, "SELECT `inFile`, `city` from LM_Media WHERE `storage` = ? AND `inPar` = ?;", -1,
                           stmt.Out(), nullptr) != SQLITE_OK)
        return -161;
    sqlite3_bind_text(stmt, 1, pszStorage, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, llFolder);
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return 0;
        if (rc != SQLITE_ROW)
            return (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) ? -37 : -161;
        vBatch.push_back(LM_Removed_File{pszStorage, sqlite3_column_int64(stmt, 0)});
        if (sqlite3_column_type(stmt, 1) != SQLITE_NULL) {
            const char* city = (const char*)sqlite3_column_text(stmt, 1);
            long long number = city ? strtoll(city, nullptr, 10) : 0;
            if (number >= 1)
                cities.insert(number);
        }
    }
}

static int remove_tree(sqlite3* pSqlite, const char* pszStorage, long long llFolder,
                       std::vector<LM_Removed_File>& vBatch, City_Set& cities, std::set<long long>& visited)
{
    if (!visited.insert(llFolder).second)
        return 0;  // a parent loop in the rows: this folder is being removed already
    int rc = list_folder_media(pSqlite, pszStorage, llFolder, vBatch, cities);
    if (rc < 0)
        return rc;
    // Covers and tags of the folder's media first: nothing refers to them once the rows are gone.
    const char* const cleanups[] = {
        "DELETE FROM LM_Album_Cover WHERE `storage` = '%q' AND `inode` IN (SELECT `inFile` FROM LM_Media WHERE "
        "`storage` = '%q' AND `inPar` = %lld);",
        "DELETE FROM LM_Tag WHERE `storage` = '%q' AND `inode` IN (SELECT `inFile` FROM LM_Media WHERE "
        "`storage` = '%q' AND `inPar` = %lld);",
    };
    for (const char* form : cleanups)
        if ((rc = exec_sql(pSqlite, Sql_Text(sqlite3_mprintf(form, pszStorage, pszStorage, llFolder)))) < 0)
            return rc;
    rc = exec_sql(pSqlite, Sql_Text(sqlite3_mprintf("DELETE FROM %q WHERE `storage` = '%q' AND `inPar` = %lld;",
                                                    "LM_Media", pszStorage, llFolder)));
    if (rc < 0)
        return rc;

    std::set<long long> subfolders;
    Sql_Text sql(sqlite3_mprintf("SELECT `inFile` FROM LM_Folder WHERE `storage` = '%q' AND `inPar` = %lld;",
                                 pszStorage, llFolder));
    rc = sql ? Sqlite_Query_With_Callback(pSqlite, sql.get(), Callback_Remove_Files_ID_SET, &subfolders) : -12;
    if (rc < 0)
        return rc;
    for (long long sub : subfolders) {
        if (sub == llFolder)
            continue;
        if ((rc = remove_tree(pSqlite, pszStorage, sub, vBatch, cities, visited)) < 0)
            return rc;
    }
    return exec_sql(pSqlite, Sql_Text(sqlite3_mprintf("DELETE FROM LM_Folder WHERE `storage` = '%q' AND `inFile` = %lld;",
                                                      pszStorage, llFolder)));
}

int Remove_Folder_Files_Batch(sqlite3* pSqlite, const char* pszStorage, long long llFolderInode,
                              bool bRemoveEmptyAlbum, std::vector<LM_Removed_File>& vBatch)
{
    if (!pSqlite || !pszStorage)
        return -22;
    City_Set cities;
    std::set<long long> visited;
    int rc = remove_tree(pSqlite, pszStorage, llFolderInode, vBatch, cities, visited);
    if (rc < 0)
        return rc;
    // Every member of the tree is gone now, so an album whose members all lay in it goes too.
    if (bRemoveEmptyAlbum)
        return drop_empty_location_albums(pSqlite, cities);
    return 0;
}

int Remove_Folder_Files_Inner(sqlite3* pSqlite, const char* pszStorage, long long llFolderInode,
                              bool bRemoveEmptyAlbum)
{
    std::vector<LM_Removed_File> batch;
    int rc = Remove_Folder_Files_Batch(pSqlite, pszStorage, llFolderInode, bRemoveEmptyAlbum, batch);
    Add_Removed_FileIDs_To_File(batch);
    return rc;
}

// Ends a removal transaction: commit when every step succeeded, and only then list the media.
static int finish_removal(sqlite3*& pSqlite, int rc, const std::vector<LM_Removed_File>& vBatch)
{
    int end = Sqlite_Close_Transaction_Lumaro(pSqlite, rc >= 0);
    if (rc >= 0 && end < 0)
        rc = end;
    if (rc >= 0)
        Add_Removed_FileIDs_To_File(vBatch);
    return rc;
}

void Remove_Share_Folder_From_Database(const char* pszShare)
{
    if (!pszShare)
        return;
    sqlite3* db = nullptr;
    if (Sqlite_Open_Transaction_FK_Lumaro(&db) < 0)
        return;
    std::vector<LM_Removed_File> roots, batch;
    Sql_Text sql(sqlite3_mprintf("SELECT `storage`, `inFile` FROM LM_Folder WHERE `level` = 0 AND `name` = '%q';",
                                 pszShare));
    int rc = sql ? Sqlite_Query_With_Callback(db, sql.get(), callback_folder_rows, &roots) : -12;
    for (size_t i = 0; rc >= 0 && i < roots.size(); ++i)
        rc = Remove_Folder_Files_Batch(db, roots[i].strStorage.c_str(), roots[i].llInode, true, batch);
    if (rc >= 0)
        rc = exec_sql(db, Sql_Text(sqlite3_mprintf("DELETE FROM LM_Media_Source WHERE `source_name` = '%q';",
                                                   pszShare)));
    finish_removal(db, rc, batch);
}

// The media of a user's home: listed, place numbers noted.
static int list_user_media(sqlite3* pSqlite, const char* pszUser, std::vector<LM_Removed_File>& vBatch,
                           City_Set& cities)
{
    RAIIful_Sqlite_Stmt stmt;
    if (sqlite3_prepare_v2(pSqlite, "SELECT `storage`, `inFile`, `city` FROM LM_Media WHERE `user` = ?;", -1,
                           stmt.Out(), nullptr) != SQLITE_OK)
        return -161;
    sqlite3_bind_text(stmt, 1, pszUser, -1, SQLITE_TRANSIENT);
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return 0;
        if (rc != SQLITE_ROW)
            return (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) ? -37 : -161;
        const char* storage = (const char*)sqlite3_column_text(stmt, 0);
        vBatch.push_back(LM_Removed_File{storage ? storage : "", sqlite3_column_int64(stmt, 1)});
        const char* city = (const char*)sqlite3_column_text(stmt, 2);
        long long number = city ? strtoll(city, nullptr, 10) : 0;
        if (number >= 1)
            cities.insert(number);
    }
}

void Remove_User_From_Database(const char* pszUser)
{
    if (!pszUser) {
        Sqlite_Do_Vacuum_Lumaro();
        return;
    }
    sqlite3* db = nullptr;
    if (Sqlite_Open_Transaction_FK_Lumaro(&db) == 0) {
        const char* const statements[] = {
            // The member-list item is a comma and the quoted name, so "bob" never hits "bobby".
            "UPDATE LM_Share SET `share_to` = REPLACE(`share_to`, ',\"%q\"', '') WHERE "
            "instr(`share_to`, ',\"%q\"') > 0;",
            // Share rows of the user's albums go too, whoever they name: one left behind would keep
            // the album row (and with it the whole removal) from going.
            "DELETE FROM LM_Share WHERE `user` = '%q' OR `albumID` IN (SELECT `albumID` FROM LM_Album WHERE "
            "`user` = '%q');",
            "DELETE FROM LM_Album_Cover WHERE `user` = '%q';",
            "DELETE FROM LM_Album WHERE `user` = '%q';",
            "DELETE FROM LM_Media_Source WHERE `user` = '%q';",
            "DELETE FROM LM_Folder WHERE `user` = '%q';",
        };
        int rc = 0;
        for (const char* form : statements) {
            rc = exec_sql(db, Sql_Text(sqlite3_mprintf(form, pszUser, pszUser)));
            if (rc < 0)
                break;
        }
        std::vector<LM_Removed_File> batch;
        City_Set cities;
        if (rc >= 0)
            rc = list_user_media(db, pszUser, batch, cities);
        // Tags and covers on the user's own media go with it; the tags the user put on other
        // people's media stay with those media.
        const char* const media_cleanups[] = {
            "DELETE FROM LM_Tag WHERE EXISTS (SELECT 1 FROM LM_Media AS m WHERE m.`user` = '%q' AND "
            "m.`storage` = LM_Tag.`storage` AND m.`inFile` = LM_Tag.`inode`);",
            "DELETE FROM LM_Album_Cover WHERE EXISTS (SELECT 1 FROM LM_Media AS m WHERE m.`user` = '%q' AND "
            "m.`storage` = LM_Album_Cover.`storage` AND m.`inFile` = LM_Album_Cover.`inode`);",
        };
        for (const char* form : media_cleanups)
            if (rc >= 0)
                rc = exec_sql(db, Sql_Text(sqlite3_mprintf(form, pszUser)));
        if (rc >= 0)
            rc = exec_sql(db, Sql_Text(sqlite3_mprintf("DELETE FROM %q WHERE `user` = '%q';", "LM_Media", pszUser)));
        if (rc >= 0)
            rc = drop_empty_location_albums(db, cities);
        finish_removal(db, rc, batch);
    }
    Sqlite_Do_Vacuum_Lumaro();
}

// ---- a folder by path ----

// The share whose root row the folder has ("" when it is no share root).
static std::string share_of_root_row(sqlite3* pSqlite, const char* pszStorage, long long llInode)
{
    RAIIful_Sqlite_Stmt stmt;
    if (sqlite3_prepare_v2(pSqlite,
                           "SELECT `name` FROM LM_Folder WHERE `storage` = ? AND `inFile` = ? AND `level` = 0 "
                           "AND (`user` IS NULL OR `user` = '');",
                           -1, stmt.Out(), nullptr) != SQLITE_OK)
        return "";
    sqlite3_bind_text(stmt, 1, pszStorage, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, llInode);
    if (Sqlite_Step_With_Retry(stmt) != SQLITE_ROW)
        return "";
    const char* name = (const char*)sqlite3_column_text(stmt, 0);
    return name ? name : "";
}

// Forgets a share only when the host answers that it does not exist; a lookup that fails is no answer.
static void forget_share_if_gone(const std::string& share)
{
    if (share.empty() || Is_Home_Shared_Folder(share.c_str()) == 1)
        return;
    if (Is_Share_Exist(share.c_str()) != 0)
        return;
    RAIIful_Sqlite db;
    if (Sqlite_Open_Lumaro(db.Out()) == 0)
        exec_sql(db, Sql_Text(sqlite3_mprintf("DELETE FROM LM_Media_Source WHERE `source_name` = '%q';",
                                              share.c_str())));
    Remove_Share_Folder_From_Conf(share.c_str());
}

static int remove_folder_subtree(const char* pszPath)
{
    struct stat st;
    if (lstat(Lm_Path(pszPath).c_str(), &st) != 0)
        return -errno;
    char* real = nullptr;
    int rc = Content_Real_Path(AT_FDCWD, pszPath, real);
    RAIIful_Char_Pointer realHolder(real);
    if (rc < 0 || !real)
        return -22;
    char* storage = nullptr;
    rc = Get_Storage_From_Path(real, storage);
    RAIIful_Char_Pointer storageHolder(storage);
    if (rc < 0 || !storage)
        return -22;

    sqlite3* db = nullptr;
    rc = Sqlite_Open_Transaction_FK_Lumaro(&db);
    if (rc < 0)
        return rc;
    std::string share = share_of_root_row(db, storage, (long long)st.st_ino);
    std::vector<LM_Removed_File> batch;
    rc = Remove_Folder_Files_Batch(db, storage, (long long)st.st_ino, true, batch);
    rc = finish_removal(db, rc, batch);
    if (rc >= 0)
        forget_share_if_gone(share);
    return rc;
}

int Remove_Folder(const char* pszPath)
{
    if (!pszPath)
        return -22;
    int rc = remove_folder_subtree(pszPath);
    Sqlite_Do_Vacuum_Lumaro();
    return rc;
}
