// Album covers and item numbers: a chosen cover, else the newest listable member its viewer sees;
// the place and duplicate aggregates show four. One read snapshot serves an album and its sub-albums.
#include "catalogue/ops/album_listing.h"

#include "base/result_codes.h"
#include "catalogue/ops/album_members.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/json_layer.h"

#include <string.h>
#include <strings.h>

#include <set>
#include <string>

#define FOUR_COVERS 4

static const char* const kCoverColumns = "m.storage, m.inFile, m.mtime, m.thumbnail, m.orientation";

static bool is_own_kind(const char* id)
{
    return strncasecmp(id, "CU", 2) == 0 || strncasecmp(id, "GE", 2) == 0;
}

// The custom or general album is the user's to open: 0, -13, or the test's failure.
static int check_access(sqlite3* db, const char* id, const char* user)
{
    if (!is_own_kind(id))
        return 0;
    int rc = Lm_Album_Access(db, id, user);
    if (rc < 0)
        return rc;
    return rc == 1 ? 0 : LM_E_ACCESS;
}

// Appends the cover dictionary a prepared and bound statement selects (its first row), when it
// selects one. 1 appended, 0 no row, or the statement's failure.
static int append_cover(Lm_Statement& stmt, json_object* list)
{
    int rc = stmt.First();
    if (rc != 1)
        return rc;
    RAIIful_Json cover(Json_Dict_Init());
    if (!cover)
        return LM_E_NO_MEMORY;
    stmt.Row(Callback_Album_Cover_Info, cover);
    if (json_object_object_length(cover) == 0)
        return 0;
    return Json_List_Add_Dict(list, cover.Release()) == 0 ? 1 : LM_E_NO_MEMORY;
}

int Get_Cover_User_Set(sqlite3* pSqlite, const char* pszUser, const char* pszAlbumID, json_object* ptjList)
{
    if (!pSqlite || !pszUser || !*pszUser || !pszAlbumID || !Json_Is_List(ptjList))
        return LM_E_INVALID;
    int rc = check_access(pSqlite, pszAlbumID, pszUser);
    if (rc != 0)
        return rc;
    bool people = strncmp(pszAlbumID, "DE:people", 9) == 0;
    bool general = strncasecmp(pszAlbumID, "GE", 2) == 0;
    // A general album shows its owner's choice to everybody, whoever may see the media.
    Lm_View_Sql view;
    if (!general && (rc = Lm_Sql_Visible(pSqlite, pszUser, "m", view)) != 0)
        return rc;
    std::string sql = std::string("SELECT ") + kCoverColumns + (people ? ", c.bbox" : "") +
                      " FROM LM_Album_Cover AS c JOIN LM_Media AS m ON m.storage = c.storage AND m.inFile = c.inode "
                      "WHERE c.albumID = :album AND c.user = " +
                      (general ? "(SELECT a.user FROM LM_Album AS a WHERE a.albumID = :album)"
                               : ":user AND " + view.strCondition) +
                      ";";
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(pSqlite, sql, "Get_Cover_User_Set")) != 0)
        return rc;
    Lm_Bind_View(stmt, view, pszUser).Text(":album", pszAlbumID).Text(":user", pszUser);
    return append_cover(stmt, ptjList);
}

static int album_cover(sqlite3* db, const char* user, const char* id, json_object* list);

int Get_Four_Subalbum_Cover(sqlite3* pSqlite, const char* pszUser, const char* pszAlbumID, json_object* ptjList)
{
    if (!pSqlite || !pszUser || !*pszUser || !pszAlbumID || strncmp(pszAlbumID, "DE:", 3) != 0 || !pszAlbumID[3] ||
        !Json_Is_List(ptjList))
        return LM_E_INVALID;
    // The chosen covers of the places, even of media the user no longer sees.
    Lm_Statement stmt;
    int rc = stmt.Prepare(pSqlite,
                          std::string("SELECT c.albumID, ") + kCoverColumns +
                              " FROM LM_Album_Cover AS c JOIN LM_Media AS m ON m.storage = c.storage AND m.inFile = "
                              "c.inode WHERE c.user = :user AND substr(c.albumID, 1, length(:album)) = :album LIMIT " +
                              std::to_string(FOUR_COVERS) + ";",
                          "Get_Four_Subalbum_Cover");
    if (rc != 0 || (rc = stmt.Text(":user", pszUser).Text(":album", pszAlbumID).Rows(Callback_Album_Four_Cover_List,
                                                                                     ptjList)) != 0)
        return rc;
    if (Json_List_Size(ptjList) >= FOUR_COVERS)
        return 0;
    std::set<std::string> covered;
    for (int i = 0; i < Json_List_Size(ptjList); ++i) {
        const char* album = nullptr;
        if (Json_Dict_Find_Str(Json_List_Child(ptjList, i), "albumID", &album) == 0)
            covered.insert(album);
    }
    RAIIful_Json places(Json_List_Init());
    if (!places)
        return LM_E_NO_MEMORY;
    if ((rc = Lm_List_Subalbum(pSqlite, pszUser, "time", 1, pszAlbumID + 3, FOUR_COVERS, places)) != 0)
        return rc;
    for (int i = 0; i < Json_List_Size(places) && Json_List_Size(ptjList) < FOUR_COVERS; ++i) {
        const char* album = nullptr;
        if (Json_Dict_Find_Str(Json_List_Child(places, i), "albumID", &album) != 0 || covered.count(album))
            continue;
        RAIIful_Json covers(Json_List_Init());
        if (!covers)
            return LM_E_NO_MEMORY;
        if ((rc = album_cover(pSqlite, pszUser, album, covers)) != 0)
            return rc;
        for (int k = 0; k < Json_List_Size(covers) && Json_List_Size(ptjList) < FOUR_COVERS; ++k)
            Json_List_Add_Dict(ptjList, Json_Obj_Dup(Json_List_Child(covers, k)));
    }
    return 0;
}

std::string Lm_Newest_Member_Sql(const Lm_Album_Members& members)
{
    return std::string("SELECT ") + kCoverColumns + " FROM LM_Media AS m WHERE " + members.strCondition + " ORDER BY " +
           members.strTime + " DESC LIMIT 1;";
}

// The newest member of the album as its viewer sees it, appended when there is one.
static int newest_member(sqlite3* db, const char* user, const char* id, bool listable, json_object* list)
{
    Lm_Album_Members members;
    int rc = Lm_Sql_Album_Members(db, id, user, "m", listable, members);
    if (rc != 0)
        return rc;
    Lm_Statement stmt;
    rc = stmt.Prepare(db, Lm_Newest_Member_Sql(members), "Get_Album_Cover");
    if (rc != 0)
        return rc;
    Lm_Bind_Album_Members(stmt, members, user);
    rc = append_cover(stmt, list);
    return rc < 0 ? rc : 0;
}

int Get_Four_Similar_Album_Cover(sqlite3* pSqlite, const char* pszUser, json_object* ptjList)
{
    if (!pSqlite || !pszUser || !*pszUser || !Json_Is_List(ptjList))
        return LM_E_INVALID;
    RAIIful_Json groups(Json_List_Init());
    if (!groups)
        return LM_E_NO_MEMORY;
    int rc = Lm_List_Subalbum(pSqlite, pszUser, "time", 1, "duplicate", FOUR_COVERS, groups);
    if (rc != 0)
        return rc;
    for (int i = 0; i < Json_List_Size(groups); ++i) {
        const char* group = nullptr;
        Json_Dict_Find_Str(Json_List_Child(groups, i), "albumID", &group);
        RAIIful_Json cover(Json_List_Init());
        if (!cover)
            return LM_E_NO_MEMORY;
        // The newest copy whatever its frame size; a group always gets its item, even an empty one.
        if ((rc = newest_member(pSqlite, pszUser, group ? group : "", false, cover)) != 0)
            return rc;
        json_object* item = Json_List_Size(cover) > 0 ? Json_Obj_Dup(Json_List_Child(cover, 0)) : Json_Dict_Init();
        if (Json_List_Add_Dict(ptjList, item) != 0)
            return LM_E_NO_MEMORY;
    }
    return 0;
}

// Albums whose members the catalogue knows: default, place, duplicate, custom and general albums.
static bool has_members(const char* id)
{
    return strcmp(id, "DE:recent") == 0 || strcmp(id, "DE:video") == 0 || strcmp(id, "DE:favorite") == 0 ||
           strncmp(id, "DE:location:", 12) == 0 || strncmp(id, "DE:duplicate", 12) == 0 || is_own_kind(id);
}

// Every album but a duplicate one has its LM_Album row: 0, -2 without, or the test's failure.
static int must_exist(sqlite3* db, const char* id)
{
    return strncmp(id, "DE:duplicate", 12) == 0 ? 0 : Lm_Album_Must_Exist(db, id);
}

static int album_cover(sqlite3* db, const char* user, const char* id, json_object* list)
{
    int rc = must_exist(db, id);
    if (rc != 0)
        return rc;
    if (strcmp(id, "DE:location") == 0)
        return Get_Four_Subalbum_Cover(db, user, id, list);
    if (strcmp(id, "DE:duplicate") == 0)
        return Get_Four_Similar_Album_Cover(db, user, list);
    // "DE:recent" and the duplicate groups take no chosen cover.
    if (strcmp(id, "DE:recent") != 0 && strncmp(id, "DE:duplicate", 12) != 0) {
        if ((rc = Get_Cover_User_Set(db, user, id, list)) != 0)
            return rc < 0 ? rc : 0;
    }
    // Person albums and kinds unknown here have no cover but a chosen one.
    if (!has_members(id))
        return 0;
    return newest_member(db, user, id, true, list);
}

int Get_Album_Cover(const char* pszUser, const char* pszAlbumID, json_object** pptjCoverBuf)
{
    if (!pszUser || !*pszUser || !pszAlbumID || !pptjCoverBuf)
        return LM_E_INVALID;
    RAIIful_Json list(Json_List_Init());
    if (!list)
        return LM_E_INVALID;
    Lm_Listing_Read read;
    int rc = read.Open();
    if (rc == 0)
        rc = album_cover(read.db, pszUser, pszAlbumID, list);
    if (rc != 0)
        return rc;
    *pptjCoverBuf = list.Release();
    return 0;
}

int Get_Album_Item_Number_Order(const char* pszUser, const char* pszAlbumID, int& nItemsInAlbumBuf, int& blAscending)
{
    blAscending = 0;
    if (!pszUser || !*pszUser || !pszAlbumID)
        return LM_E_INVALID;
    Lm_Listing_Read read;
    int rc = read.Open();
    if (rc != 0)
        return rc;
    sqlite3* db = read.db;
    if ((rc = must_exist(db, pszAlbumID)) != 0)
        return rc;
    if (strcmp(pszAlbumID, "DE:location") == 0 || strcmp(pszAlbumID, "DE:duplicate") == 0)
        return Get_Subalbum_Number(db, pszUser, pszAlbumID + 3, nItemsInAlbumBuf);
    if ((rc = check_access(db, pszAlbumID, pszUser)) != 0)
        return rc;
    Lm_Album_Members members;
    if ((rc = Lm_Sql_Album_Members(db, pszAlbumID, pszUser, "m", true, members)) != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, "SELECT COUNT(*) FROM LM_Media AS m WHERE " + members.strCondition + ";",
                           "Get_Album_Item_Number_Order")) != 0)
        return rc;
    int count = 0;
    if ((rc = Lm_Bind_Album_Members(stmt, members, pszUser).Rows(Callback_Int, &count)) != 0)
        return rc;
    if (strncasecmp(pszAlbumID, "GE", 2) == 0) {
        // Only the owner writes an order row: every other viewer reads 0.
        if ((rc = stmt.Prepare(db, "SELECT ascending FROM LM_Album_Order WHERE albumID = :album AND user = :user;",
                               "Get_Album_Item_Number_Order")) != 0 ||
            (rc = stmt.Text(":album", pszAlbumID).Text(":user", pszUser).Rows(Callback_Int, &blAscending)) != 0)
            return rc;
        blAscending = blAscending != 0 ? 1 : 0;
    }
    nItemsInAlbumBuf = count;
    return 0;
}
