// Removal from the catalogue (see removal.h).
// Whole-subtree removals run in one foreign-key transaction; the removed-file list is written once,
// after the commit, so it never names media that a rolled-back transaction kept.
#include "catalogue/indexing/removal.h"

#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/kept_statements.h"
#include "catalogue/indexing/recognition_files.h"
#include "host/accounts.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "host/shares.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// Place numbers of location albums that may have lost their last member.
using City_Set = std::set<long long>;

}  // namespace

// Runs a statement with one text bound to ?1 (used as often as the text names it).
static int run_with_text(sqlite3* pSqlite, const char* pszSql, const char* pszText)
{
    Lm_Statement st;
    if (st.Prepare(pSqlite, pszSql, "Remove_From_Database") < 0)
        return LM_E_FAILED;
    return st.Text(1, pszText).Run();
}

// Runs a statement with a storage bound to ?1 and an inode to ?2.
static int run_with_key(sqlite3* pSqlite, const char* pszSql, const char* pszStorage, long long llInode)
{
    Lm_Statement st;
    if (st.Prepare(pSqlite, pszSql, "Remove_From_Database") < 0)
        return LM_E_FAILED;
    return st.Text(1, pszStorage).Int(2, llInode).Run();
}

int Signal_Recognition_Removed()
{
    return Signal_Daemon("visagent", LM_VISAGENT_LOCK_FILE, SIGRTMIN);
}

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

// Deletes the location album of a place number with its covers, place rows and share rows (a
// share row would keep the album row from going). The last failure, else 0.
static int delete_location_album(sqlite3* pSqlite, long long llCity)
{
    std::string albumID = "DE:location:" + std::to_string(llCity);
    int result = 0;
    const char* const statements[] = {
        "DELETE FROM LM_Album_Cover where `albumID` = ?1;",
        "DELETE FROM LM_Location where `albumID` = ?1;",
        "DELETE FROM LM_Share where `albumID` = ?1;",
        "DELETE FROM LM_Album WHERE `flag` = 2 AND `type` = 'location' AND `albumID` = ?1;",
    };
    for (const char* sql : statements) {
        int rc = run_with_text(pSqlite, sql, albumID.c_str());
        if (rc < 0)
            result = rc;
    }
    return result;
}

// The media's place query. Place numbers start at 1: the first album handed out counts like every other.
static const char* const place_sql = "SELECT count(*), `city` FROM LM_Media WHERE `city` IS NOT NULL AND `city` = "
                                     "(SELECT `city` FROM LM_Media WHERE `storage` = ?1 AND `inFile` = ?2) AND "
                                     "CAST(`city` AS INTEGER) >= 1;";

static int remove_album_if_last(Lm_Statement& place, sqlite3* pSqlite, const char* pszStorage, long long llInode)
{
    int rc = place.Text(1, pszStorage).Int(2, llInode).First();
    if (rc <= 0)
        return rc;
    if (place.Col_Int(0) != 1 || place.Col_Null(1))
        return 0;
    long long city = place.Col_Int(1);
    place.Reset();  // the album's rows are deleted on this connection next
    return delete_location_album(pSqlite, city);
}

int Remove_Smart_Album_If_File_Last_One(sqlite3* pSqlite, const char* pszStorage, long long llInode)
{
    if (!pSqlite || !pszStorage)
        return LM_E_INVALID;
    Lm_Statement place(pSqlite, place_sql);
    return remove_album_if_last(place, pSqlite, pszStorage, llInode);
}

int Remove_Smart_Album_If_File_Last_One(Kept_Statements& kept, sqlite3* pSqlite, const char* pszStorage,
                                        long long llInode)
{
    if (!pSqlite || !pszStorage)
        return LM_E_INVALID;
    Lm_Statement* place = kept.Get(place_sql);
    if (!place)
        return LM_E_FAILED;
    return remove_album_if_last(*place, pSqlite, pszStorage, llInode);
}

// Drops the albums of those place numbers that no media row holds any more.
static int drop_empty_location_albums(sqlite3* pSqlite, const City_Set& cities)
{
    if (cities.empty())
        return 0;
    Lm_Statement count(pSqlite, "SELECT count(*) FROM LM_Media WHERE `city` IS NOT NULL AND CAST(`city` AS INTEGER) "
                                "= ?1;");
    int result = 0;
    for (long long city : cities) {
        count.Reset();
        int rc = count.Int(1, city).First();
        if (rc < 0)
            return rc;
        bool empty = rc == 1 && count.Col_Int(0) == 0;
        count.Reset();
        if (empty && (rc = delete_location_album(pSqlite, city)) < 0)
            result = rc;
    }
    return result;
}

static int remove_one_file(sqlite3* pSqlite, const char* pszStorage, long long llInode)
{
    Lm_Statement count(pSqlite, "SELECT COUNT(*) FROM LM_Media WHERE `storage` = ?1 and `inFile` = ?2;");
    int rc = count.Text(1, pszStorage).Int(2, llInode).First();
    if (rc < 0)
        return rc;
    if (rc == 0 || count.Col_Int(0) == 0)
        return LM_E_NO_ROW;
    count.Reset();
    run_with_key(pSqlite, "DELETE FROM LM_Album_Cover WHERE `storage` = ?1 AND `inode` = ?2;", pszStorage, llInode);
    Remove_Smart_Album_If_File_Last_One(pSqlite, pszStorage, llInode);
    run_with_key(pSqlite, "DELETE FROM LM_Tag WHERE `storage` = ?1 and `inode` = ?2;", pszStorage, llInode);
    return run_with_key(pSqlite, "DELETE FROM LM_Media WHERE `storage` = ?1 and `inFile` = ?2;", pszStorage, llInode);
}

int Remove_File_Inner(const char* pszStorage, long long llInode, bool bAdd2Log)
{
    if (!pszStorage)
        return LM_E_INVALID;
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

int Remove_Files_Rows(sqlite3* pSqlite, const std::vector<LM_Removed_File>& vFiles)
{
    if (!pSqlite)
        return LM_E_INVALID;
    Lm_Statement city(pSqlite, "SELECT `city` FROM LM_Media WHERE `storage` = ?1 AND `inFile` = ?2;");
    Lm_Statement covers(pSqlite, "DELETE FROM LM_Album_Cover WHERE `storage` = ?1 AND `inode` = ?2;");
    Lm_Statement tags(pSqlite, "DELETE FROM LM_Tag WHERE `storage` = ?1 and `inode` = ?2;");
    Lm_Statement media(pSqlite, "DELETE FROM LM_Media WHERE `storage` = ?1 and `inFile` = ?2;");
    City_Set cities;
    for (const LM_Removed_File& file : vFiles) {
        city.Reset();
        int rc = city.Text(1, file.strStorage).Int(2, file.llInode).First();
        if (rc < 0)
            return rc;
        if (rc == 0)
            continue;
        const char* number = city.Col_Chars(0);
        if (number && strtoll(number, nullptr, 10) >= 1)
            cities.insert(strtoll(number, nullptr, 10));
        for (Lm_Statement* st : {&covers, &tags, &media}) {
            st->Reset();
            if ((rc = st->Text(1, file.strStorage).Int(2, file.llInode).Run()) < 0)
                return rc;
        }
    }
    city.Reset();
    return drop_empty_location_albums(pSqlite, cities);
}

int Remove_File_By_ID(const char* pszID)
{
    if (!pszID)
        return LM_E_INVALID;
    char* storage = nullptr;
    long long inode = 0;
    int rc = Get_Storage_Inode_From_File_ID(pszID, &storage, &inode);
    RAIIful_Char_Pointer holder(storage);
    if (rc < 0)
        return rc;
    return Remove_File_Inner(storage, inode, true);
}

// The media a query of (storage, inFile, city) names: listed in the batch, their place numbers
// noted. 0, -37 busy, -161.
static int list_media(Lm_Statement& query, std::vector<LM_Removed_File>& vBatch, City_Set& cities)
{
    return query.Each_Row([&](const Lm_Statement& row) {
        vBatch.push_back(LM_Removed_File{row.Col_Text(0), row.Col_Int(1)});
        const char* city = row.Col_Chars(2);
        long long number = city ? strtoll(city, nullptr, 10) : 0;
        if (number >= 1)
            cities.insert(number);
    });
}

static int remove_tree(sqlite3* pSqlite, const char* pszStorage, long long llFolder,
                       std::vector<LM_Removed_File>& vBatch, City_Set& cities, std::set<long long>& visited)
{
    if (!visited.insert(llFolder).second)
        return 0;  // a parent loop in the rows: this folder is being removed already
    Lm_Statement media(pSqlite, "SELECT `storage`, `inFile`, `city` from LM_Media WHERE `storage` = ?1 AND `inPar` = "
                                "?2;");
    int rc = list_media(media.Text(1, pszStorage).Int(2, llFolder), vBatch, cities);
    if (rc < 0)
        return rc;
    // Covers and tags of the folder's media first: nothing refers to them once the rows are gone.
    const char* const deletions[] = {
        "DELETE FROM LM_Album_Cover WHERE `storage` = ?1 AND `inode` IN (SELECT `inFile` FROM LM_Media WHERE "
        "`storage` = ?1 AND `inPar` = ?2);",
        "DELETE FROM LM_Tag WHERE `storage` = ?1 AND `inode` IN (SELECT `inFile` FROM LM_Media WHERE "
        "`storage` = ?1 AND `inPar` = ?2);",
        "DELETE FROM LM_Media WHERE `storage` = ?1 AND `inPar` = ?2;",
    };
    for (const char* sql : deletions)
        if ((rc = run_with_key(pSqlite, sql, pszStorage, llFolder)) < 0)
            return rc;

    std::set<long long> subfolders;
    rc = Lm_Statement(pSqlite, "SELECT `inFile` FROM LM_Folder WHERE `storage` = ?1 AND `inPar` = ?2;")
             .Text(1, pszStorage)
             .Int(2, llFolder)
             .Each_Row([&subfolders](const Lm_Statement& row) { subfolders.insert(row.Col_Int(0)); });
    if (rc < 0)
        return rc;
    for (long long sub : subfolders) {
        if (sub == llFolder)
            continue;
        if ((rc = remove_tree(pSqlite, pszStorage, sub, vBatch, cities, visited)) < 0)
            return rc;
    }
    return run_with_key(pSqlite, "DELETE FROM LM_Folder WHERE `storage` = ?1 AND `inFile` = ?2;", pszStorage, llFolder);
}

int Remove_Folder_Files_Batch(sqlite3* pSqlite, const char* pszStorage, long long llFolderInode,
                              bool bRemoveEmptyAlbum, std::vector<LM_Removed_File>& vBatch)
{
    if (!pSqlite || !pszStorage)
        return LM_E_INVALID;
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
static int finish_removal(RAIIful_Sqlite_Transaction& txn, int rc, const std::vector<LM_Removed_File>& vBatch)
{
    int end = txn.Close(rc >= 0);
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
    RAIIful_Sqlite_Transaction txn;
    if (Sqlite_Open_Transaction_FK_Lumaro(txn.Out()) < 0)
        return;
    std::vector<LM_Removed_File> roots, batch;
    int rc = Lm_Statement(txn, "SELECT `storage`, `inFile` FROM LM_Folder WHERE `level` = 0 AND `name` = ?1;")
                 .Text(1, pszShare)
                 .Each_Row([&roots](const Lm_Statement& row) {
                     if (!row.Col_Null(0) && !row.Col_Null(1))
                         roots.push_back(LM_Removed_File{row.Col_Text(0), row.Col_Int(1)});
                 });
    for (size_t i = 0; rc >= 0 && i < roots.size(); ++i)
        rc = Remove_Folder_Files_Batch(txn, roots[i].strStorage.c_str(), roots[i].llInode, true, batch);
    if (rc >= 0)
        rc = run_with_text(txn, "DELETE FROM LM_Media_Source WHERE `source_name` = ?1;", pszShare);
    finish_removal(txn, rc, batch);
}

void Remove_User_From_Database(const char* pszUser)
{
    if (!pszUser) {
        Sqlite_Do_Vacuum_Lumaro();
        return;
    }
    RAIIful_Sqlite_Transaction txn;
    if (Sqlite_Open_Transaction_FK_Lumaro(txn.Out()) == 0) {
        const char* const statements[] = {
            // The member-list item is a comma and the quoted name, so "bob" never hits "bobby".
            "UPDATE LM_Share SET `share_to` = REPLACE(`share_to`, ',\"' || ?1 || '\"', '') WHERE "
            "instr(`share_to`, ',\"' || ?1 || '\"') > 0;",
            // Share rows of the user's albums go too, whoever they name: one left behind would keep
            // the album row (and with it the whole removal) from going.
            "DELETE FROM LM_Share WHERE `user` = ?1 OR `albumID` IN (SELECT `albumID` FROM LM_Album WHERE "
            "`user` = ?1);",
            "DELETE FROM LM_Album_Cover WHERE `user` = ?1;",
            "DELETE FROM LM_Album WHERE `user` = ?1;",
            "DELETE FROM LM_Media_Source WHERE `user` = ?1;",
            "DELETE FROM LM_Folder WHERE `user` = ?1;",
        };
        int rc = 0;
        for (const char* sql : statements)
            if ((rc = run_with_text(txn, sql, pszUser)) < 0)
                break;
        std::vector<LM_Removed_File> batch;
        City_Set cities;
        if (rc >= 0) {
            Lm_Statement media(txn, "SELECT `storage`, `inFile`, `city` FROM LM_Media WHERE `user` = ?1;");
            rc = list_media(media.Text(1, pszUser), batch, cities);
        }
        // Tags and covers on the user's own media go with it; the tags the user put on other
        // people's media stay with those media.
        const char* const media_deletions[] = {
            "DELETE FROM LM_Tag WHERE EXISTS (SELECT 1 FROM LM_Media AS m WHERE m.`user` = ?1 AND "
            "m.`storage` = LM_Tag.`storage` AND m.`inFile` = LM_Tag.`inode`);",
            "DELETE FROM LM_Album_Cover WHERE EXISTS (SELECT 1 FROM LM_Media AS m WHERE m.`user` = ?1 AND "
            "m.`storage` = LM_Album_Cover.`storage` AND m.`inFile` = LM_Album_Cover.`inode`);",
            "DELETE FROM LM_Media WHERE `user` = ?1;",
        };
        for (const char* sql : media_deletions)
            if (rc >= 0)
                rc = run_with_text(txn, sql, pszUser);
        if (rc >= 0)
            rc = drop_empty_location_albums(txn, cities);
        finish_removal(txn, rc, batch);
    }
    Sqlite_Do_Vacuum_Lumaro();
}

// The share whose root row the folder has ("" when it is no share root).
static std::string share_of_root_row(sqlite3* pSqlite, const char* pszStorage, long long llInode)
{
    Lm_Statement query(pSqlite, "SELECT `name` FROM LM_Folder WHERE `storage` = ?1 AND `inFile` = ?2 AND `level` = 0 "
                                "AND (`user` IS NULL OR `user` = '');");
    if (query.Text(1, pszStorage).Int(2, llInode).First() != 1)
        return "";
    return query.Col_Text(0);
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
        run_with_text(db, "DELETE FROM LM_Media_Source WHERE `source_name` = ?1;", share.c_str());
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
        return LM_E_INVALID;
    char* storage = nullptr;
    rc = Get_Storage_From_Path(real, storage);
    RAIIful_Char_Pointer storageHolder(storage);
    if (rc < 0 || !storage)
        return LM_E_INVALID;

    RAIIful_Sqlite_Transaction txn;
    rc = Sqlite_Open_Transaction_FK_Lumaro(txn.Out());
    if (rc < 0)
        return rc;
    std::string share = share_of_root_row(txn, storage, (long long)st.st_ino);
    std::vector<LM_Removed_File> batch;
    rc = Remove_Folder_Files_Batch(txn, storage, (long long)st.st_ino, true, batch);
    rc = finish_removal(txn, rc, batch);
    if (rc >= 0)
        forget_share_if_gone(share);
    return rc;
}

int Remove_Folder(const char* pszPath)
{
    if (!pszPath)
        return LM_E_INVALID;
    int rc = remove_folder_subtree(pszPath);
    Sqlite_Do_Vacuum_Lumaro();
    return rc;
}
