// Duplicates: one group's copies with their albums, and the redundant copies of all of a user's groups.
// The keep rank is applied here, not in SQL, because its folder class needs each copy's path.
#include "catalogue/ops/duplicates.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/album_members.h"
#include "catalogue/ops/album_share_states.h"
#include "catalogue/ops/json_items.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/json_layer.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

static bool starts_nocase(const char* text, const std::string& prefix)
{
    return strncasecmp(text, prefix.c_str(), prefix.size()) == 0;
}

// The first place of needle in text, letters compared without case; null when absent.
static const char* find_nocase(const char* text, const std::string& needle)
{
    for (const char* p = text; *p; ++p)
        if (starts_nocase(p, needle))
            return p;
    return nullptr;
}

// Whether the path lies below a folder of that kind ("Backup", "SmartUpload") of the user.
static bool below_kind(const char* path, const std::string& user, const char* kind)
{
    if (starts_nocase(path, "home/" + user + "/ZeDuzov/" + kind + "/") ||
        starts_nocase(path, "Photos/" + user + "/" + kind + "/"))
        return true;
    // "%/ZeDuzov/U/<kind>/%" but not "%/%/ZeDuzov/U/<kind>/%": exactly one folder before it.
    std::string middle = "/ZeDuzov/" + user + "/" + kind + "/";
    const char* hit = find_nocase(path, middle);
    return hit && !memchr(path, '/', (size_t)(hit - path)) && !find_nocase(hit + 1, middle);
}

int Lm_Duplicate_Folder_Class(const char* pszPath, const char* pszUser)
{
    if (!pszPath || !pszUser)
        return 1;
    std::string user(pszUser);
    if (below_kind(pszPath, user, "Backup"))
        return 3;
    if (below_kind(pszPath, user, "SmartUpload"))
        return 2;
    return 1;
}

// One copy of a group and its keep-rank keys.
struct copy_rank {
    std::string storage;
    long long inode = 0;
    long long parent = 0;
    std::string name;
    long long albums = 0;    // length of the general_album text
    long long imported = 0;  // import time
    int folder_class = 1;
    std::string path;        // as its list tests the class on
    int row = 0;             // its item among the group's rows
};

static bool ranks_before(const copy_rank& a, const copy_rank& b)
{
    if (a.albums != b.albums)
        return a.albums > b.albums;
    if (a.folder_class != b.folder_class)
        return a.folder_class < b.folder_class;
    if (a.imported != b.imported)
        return a.imported < b.imported;
    if (a.storage != b.storage)
        return a.storage < b.storage;
    return a.inode < b.inode;
}

// The copy's folder path ("/Photos/a"); "" when its folder is not catalogued. 0 or a lookup error.
static int folder_of(Lm_Path_Finder& finder, const copy_rank& c, std::string& folder)
{
    folder.clear();
    int rc = finder.Folder_Path(c.storage.c_str(), c.parent, folder);
    if (rc == LM_E_NO_ROW) {
        folder.clear();
        return 0;
    }
    return rc < 0 ? rc : 0;
}

// Sets each copy's path (folder path + "/" + name, "" when its folder is not catalogued) and
// class, tested on the folder path or (blFileForm) on the file's path, then sorts by keep rank.
static int rank_copies(Lm_Path_Finder& finder, const char* user, bool blFileForm, std::vector<copy_rank>& copies)
{
    for (copy_rank& c : copies) {
        std::string folder;
        int rc = folder_of(finder, c, folder);
        if (rc != 0)
            return rc;
        c.path = folder.empty() ? std::string() : folder + "/" + c.name;
        const std::string& tested = blFileForm ? c.path : folder;
        c.folder_class = Lm_Duplicate_Folder_Class(tested.empty() ? "" : tested.c_str() + 1, user);
    }
    std::sort(copies.begin(), copies.end(), ranks_before);
    return 0;
}

// The general albums of a member list that the user owns or receives, in list order.
static std::string albums_sql()
{
    return "SELECT a.albumID, a.name, a.is_general_album, a.share, a.user FROM json_each(CASE WHEN "
           "json_valid(:list) THEN :list ELSE '[0]' END) AS e JOIN LM_Album AS a ON a.albumID = 'GE:' || e.value "
           "WHERE e.key > 0 AND e.type = 'integer' AND (a.user = :user OR " +
           Lm_Sql_Album_Recipient("a", ":user") + ") ORDER BY e.key;";
}

// The "album" list of a copy. Failures leave it as far as it got (the album reads are best effort).
static json_object* copy_albums(Lm_Statement& stmt, const char* user, const char* list)
{
    json_object* albums = Json_List_Init();
    if (!albums)
        return nullptr;
    stmt.Reset();
    stmt.Text(":list", list).Text(":user", user).Rows(Callback_List_Album, albums);
    Lm_Complete_Album_Share_States(albums);
    // The owner was read for the share-link store only.
    for (int i = 0; i < Json_List_Size(albums); ++i)
        json_object_object_del(Json_List_Child(albums, i), "user");
    return albums;
}

int List_Duplicate_Album_Medias(const char* pszUser, const char* pszAlbumID, json_object* ptjList)
{
    std::string checksum;
    long long size = 0;
    if (!pszUser || !*pszUser || !pszAlbumID || !Json_Is_List(ptjList) ||
        Lm_Read_Duplicate_Album_ID(pszAlbumID, checksum, size) != 0)
        return LM_E_INVALID;
    Lm_Listing_Read read;
    int rc = read.Open();
    if (rc != 0)
        return rc;
    sqlite3* db = read.db;
    Lm_Album_Members members;
    if ((rc = Lm_Sql_Album_Members(db, pszAlbumID, pszUser, "m", true, members)) != 0)
        return rc;
    std::string t = Lm_Sql_Capture_Time("m");
    std::string sql = members.view.strWith +
                      "SELECT m.storage, m.inFile, m.inPar, m.name, m.mtime, m.type, m.size, m.width, m.height, "
                      "m.orientation, m.duration, m.thumbnail, lm_local_time(" + t +
                      ", '1970:01:01:00:00:00') AS time, " + t + " AS timestamp, m.general_album, m.importTime, "
                      "length(m.general_album) AS lm_albums, m.importTime+0 AS lm_imported FROM LM_Media AS m WHERE " +
                      members.strCondition + ";";
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, sql, "List_Duplicate_Album_Medias")) != 0)
        return rc;
    Lm_Bind_Album_Members(stmt, members, pszUser);
    RAIIful_Json rows(Json_List_Init());
    if (!rows)
        return LM_E_NO_MEMORY;
    std::vector<copy_rank> copies;
    std::vector<std::string> lists;  // each copy's general_album text
    for (rc = stmt.First(); rc == 1; rc = stmt.Next()) {
        copy_rank c;
        c.storage = stmt.Col_Text(0);
        c.inode = stmt.Col_Int(1);
        c.parent = stmt.Col_Int(2);
        c.name = stmt.Col_Text(3);
        c.albums = stmt.Col_Int(16);
        c.imported = stmt.Col_Int(17);
        c.row = Json_List_Size(rows);
        lists.push_back(stmt.Col_Text(14));
        stmt.Row(Callback_Timerange_Image_List, rows);
        if (Json_List_Size(rows) != c.row + 1)
            return LM_E_NO_MEMORY;
        copies.push_back(c);
    }
    if (rc < 0)
        return rc;

    Lm_Path_Finder finder(db);
    if ((rc = rank_copies(finder, pszUser, false, copies)) != 0)
        return rc;

    Lm_Statement albums;
    if ((rc = albums.Prepare(db, albums_sql(), "List_Duplicate_Album_Medias")) != 0)
        return rc;
    for (const copy_rank& c : copies) {
        if (c.path.empty() || Lm_User_Can_Read_File(finder, pszUser, c.storage.c_str(), c.inode) != 1)
            continue;
        json_object* item = Json_List_Child(rows, c.row);
        Json_Dict_Add_Str(item, "path", c.path.c_str());
        json_object_object_del(item, "general_album");
        Json_Dict_Add_List(item, "album", copy_albums(albums, pszUser, lists[c.row].c_str()));
        Json_List_Add_Dict(ptjList, Json_Obj_Dup(item));
    }
    return 0;
}

// Ranks one group's copies and appends all but the first to the list.
static int add_redundant(Lm_Path_Finder& finder, const char* user, std::vector<copy_rank>& group, json_object* list)
{
    if (group.size() < 2)
        return 0;
    int rc = rank_copies(finder, user, true, group);
    if (rc != 0)
        return rc;
    for (size_t i = 1; i < group.size(); ++i) {
        std::string id;
        if (!Lm_Item_ID(group[i].storage.c_str(), group[i].inode, id))
            continue;
        json_object* item = Json_Dict_Init();
        if (!item)
            return LM_E_NO_MEMORY;
        Json_Dict_Add_Str(item, "id", id.c_str());
        Json_Dict_Add_Str(item, "path", group[i].path.c_str());
        if (Json_List_Add_Dict(list, item) != 0)
            return LM_E_NO_MEMORY;
    }
    return 0;
}

std::string Lm_Sql_Duplicate_Copies(const Lm_View_Sql& view)
{
    // Each row once, by its key; groups come whole, one after another, so one group is held at a time.
    return view.strWith +
           "SELECT m.storage, m.inFile, m.inPar, m.name, length(m.general_album), m.importTime+0, g.md5sum, g.size "
           "FROM (" LM_SQL_DUPLICATE_GROUPS ") AS g JOIN LM_Media AS m ON m.md5sum = g.md5sum AND m.size = g.size "
           "WHERE " + view.strCondition + " ORDER BY g.md5sum, g.size;";
}

int List_User_All_Duplicate_Files(const char* pszUser, json_object* ptjFileList)
{
    if (!pszUser || !*pszUser || !Json_Is_List(ptjFileList))
        return LM_E_INVALID;
    Lm_Listing_Read read;
    int rc = read.Open();
    if (rc != 0)
        return rc;
    sqlite3* db = read.db;
    Lm_View_Sql view;
    if ((rc = Lm_Sql_Visible(db, pszUser, "m", view)) != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, Lm_Sql_Duplicate_Copies(view), "List_User_All_Duplicate_Files")) != 0)
        return rc;
    Lm_Bind_View(stmt, view, pszUser);
    Lm_Path_Finder finder(db);
    std::vector<copy_rank> group;
    std::string sum;
    long long size = 0;
    for (rc = stmt.First(); rc == 1; rc = stmt.Next()) {
        std::string row_sum = stmt.Col_Text(6);
        long long row_size = stmt.Col_Int(7);
        if (group.empty() || row_sum != sum || row_size != size) {
            int added = add_redundant(finder, pszUser, group, ptjFileList);
            if (added != 0)
                return added;
            group.clear();
            sum = row_sum;
            size = row_size;
        }
        copy_rank c;
        c.storage = stmt.Col_Text(0);
        c.inode = stmt.Col_Int(1);
        c.parent = stmt.Col_Int(2);
        c.name = stmt.Col_Text(3);
        c.albums = stmt.Col_Int(4);
        c.imported = stmt.Col_Int(5);
        group.push_back(std::move(c));
    }
    if (rc < 0)
        return rc;
    return add_redundant(finder, pszUser, group, ptjFileList);
}
