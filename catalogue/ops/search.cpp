// Search: marks the hits of a search with its ID inside the rows, lists the hits of an ID and clears it.
// The hits are collected by reads first; the write lock is held only to mark them by primary key.
#include "catalogue/ops/search.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "catalogue/ops/timeline.h"
#include "host/host_util.h"
#include "host/json_layer.h"

#include <ctype.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

void (*g_pfnLmSearchLockHeld)(double dMilliseconds) = nullptr;
void (*g_pfnLmSearchStep)(const char* pszStep, double dMilliseconds) = nullptr;

static double since_ms(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Tells the benchmark's hook how long a step took since *t0, and restarts *t0.
static void step_done(const char* step, std::chrono::steady_clock::time_point* t0)
{
    if (g_pfnLmSearchStep)
        g_pfnLmSearchStep(step, since_ms(*t0));
    *t0 = std::chrono::steady_clock::now();
}

// The marker of an ID as it stands in a list (,"ID") and the text that appends it before the
// list's closing bracket.
static std::string marker(const std::string& id)
{
    return ",\"" + id + "\"";
}

static std::string param(const char* name, size_t i)
{
    return std::string(":") + name + std::to_string(i);
}

// OR-ed LIKE terms of one column over every keyword's pattern ":like<i>".
static std::string like_terms(const std::string& column, size_t n, bool escaped)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += (i ? " OR " : "") + column + " LIKE " + param("like", i) + (escaped ? " ESCAPE '\\'" : "");
    return out;
}

// Place names (country, state and city in every language) that hold a keyword, on alias l.
static std::string place_terms(size_t n)
{
    return "(" + like_terms("l.country", n, false) + " OR " + like_terms("l.state", n, false) + " OR " +
           like_terms("l.city", n, false) + ")";
}

// The place rows of location albums (alias l) and the city they stand for.
#define LM_SQL_PLACE_ROW "substr(l.albumID, 1, 12) = 'DE:location:'"
#define LM_SQL_PLACE_CITY "substr(l.albumID, 13)"

// The "searchKey" list, when the condition holds one (*pblPresent). 0, or -22 for an element
// that is no text.
static int read_keywords(json_object* condition, std::vector<std::string>& keywords, bool* pblPresent)
{
    json_object* keys = nullptr;
    *pblPresent = Json_Dict_Find_Obj(condition, "searchKey", &keys) == 0 && Json_Is_List(keys);
    for (int i = 0; *pblPresent && i < Json_List_Size(keys); ++i) {
        const char* key = Json_Get_String(Json_List_Child(keys, i));
        if (!key)
            return LM_E_INVALID;
        keywords.push_back(key);
    }
    return 0;
}

int Lm_Search_Read_Terms(json_object* ptjCondition, Lm_Search_Terms& terms)
{
    if (!ptjCondition || !Json_Is_Dict(ptjCondition))
        return LM_E_INVALID;
    terms = Lm_Search_Terms();
    const char* type = nullptr;
    if (Json_Dict_Find_Str(ptjCondition, "type", &type) == 0 && (!strcmp(type, "image") || !strcmp(type, "video")))
        terms.strType = type;
    bool has_keys = false;
    if (read_keywords(ptjCondition, terms.vecKeywords, &has_keys) != 0)
        return LM_E_INVALID;
    const char* start = nullptr;
    const char* end = nullptr;
    terms.blStart = Json_Dict_Find_Str(ptjCondition, "startTime", &start) == 0;
    terms.blEnd = Json_Dict_Find_Str(ptjCondition, "endTime", &end) == 0;
    if (!terms.blStart && !terms.blEnd && !has_keys)
        return LM_E_INVALID;
    if (terms.blStart && String_to_Start_End_Time(4, start, 1, terms.tStart) != 0)
        return LM_E_INVALID;
    if (terms.blEnd && String_to_Start_End_Time(4, end, 0, terms.tEnd) != 0)
        return LM_E_INVALID;
    return 0;
}

std::string Lm_Search_Tag_Text_Sql(size_t nKeywords)
{
    // Without case, a text lies between its upper-case and its lower-case spelling (upper-case
    // letters sort first), so the binary index of the texts gives each keyword a range.
    std::string terms;
    for (size_t i = 0; i < nKeywords; ++i) {
        std::string k = param("tag", i);
        terms += (i ? " OR " : "") + ("(tag BETWEEN upper(" + k + ") AND lower(" + k + ") AND tag = " + k +
                                      " COLLATE NOCASE)");
    }
    return "SELECT id FROM LM_Tag_List WHERE " + terms + ";";
}

std::string Lm_Search_Media_Sql(const Lm_View_Sql& view, const Lm_Search_Terms& terms)
{
    std::string t = Lm_Sql_Capture_Time("m");
    std::string where = view.strCondition;
    if (!terms.strType.empty())
        where += " AND m.type = :type";
    if (terms.blStart)
        where += " AND " + t + " >= :start";
    if (terms.blEnd)
        where += " AND " + t + " <= :end";
    size_t n = terms.vecKeywords.size();
    if (n == 0)
        return view.strWith + "SELECT m.rowid, m.storage, m.inFile FROM LM_Media AS m WHERE " + where + ";";
    // Each kind of match is a selection of its own, so that places and tags are found through
    // their indexes rather than tested on every media row.
    std::string list_terms;
    for (size_t i = 0; i < n; ++i)
        list_terms += " OR m.tag LIKE " + param("list", i);
    std::string sql = view.strWith + "SELECT m.rowid, m.storage, m.inFile FROM LM_Media AS m WHERE (" +
                      like_terms("m.name", n, true) + " OR " + like_terms("m.EXIFmake", n, false) + list_terms +
                      ") AND " + where + " UNION SELECT m.rowid, m.storage, m.inFile FROM LM_Location AS l JOIN "
                      "LM_Media AS m ON m.city = " LM_SQL_PLACE_CITY " WHERE " LM_SQL_PLACE_ROW " AND " +
                      place_terms(n) + " AND " + where;
    if (!terms.vecTagIds.empty())
        sql += " UNION SELECT m.rowid, m.storage, m.inFile FROM LM_Tag AS t JOIN LM_Media AS m ON m.storage = "
               "t.storage AND m.inFile = t.inode WHERE t.tag IN (SELECT value FROM json_each(:tags)) AND " + where;
    return sql + ";";
}

Lm_Statement& Lm_Bind_Search_Terms(Lm_Statement& stmt, const Lm_Search_Terms& terms)
{
    stmt.Text(":type", terms.strType).Int(":start", terms.tStart).Int(":end", terms.tEnd);
    for (size_t i = 0; i < terms.vecKeywords.size(); ++i) {
        const std::string& k = terms.vecKeywords[i];
        stmt.Text(param("like", i).c_str(), "%" + k + "%").Text(param("list", i).c_str(), "%\"" + k + "\"%");
        // A keyword holding "%" meets the tags as the user typed it.
        std::string typed = k;
        if (k.find('%') != std::string::npos)
            typed.erase(std::remove(typed.begin(), typed.end(), '\\'), typed.end());
        stmt.Text(param("tag", i).c_str(), typed);
    }
    if (!terms.vecTagIds.empty()) {
        std::string ids = "[";
        for (size_t i = 0; i < terms.vecTagIds.size(); ++i)
            ids += (i ? "," : "") + std::to_string(terms.vecTagIds[i]);
        stmt.Text(":tags", ids + "]");
    }
    return stmt;
}

// The key of a marked row: storage and inode, or an album's ID (inode unused); a media row's
// rowid as the collecting read saw it (0 for other rows).
struct media_key {
    std::string storage;
    long long inode;
    long long row = 0;

    bool operator<(const media_key& other) const { return row < other.row; }
};

// What one search marks, collected before the write lock is taken.
struct search_hits {
    std::vector<media_key> media;
    std::vector<media_key> folders;
    std::vector<std::string> albums;
};

// The media hits of the condition the user sees. 0, -22, or a catalogue error.
static int Search_Media_Condition(sqlite3* db, const char* user, json_object* condition, search_hits& hits)
{
    if (!condition || !user)
        return LM_E_INVALID;
    Lm_Search_Terms terms;
    int rc = Lm_Search_Read_Terms(condition, terms);
    if (rc != 0)
        return rc;
    Lm_View_Sql view;
    if ((rc = Lm_Sql_Visible(db, user, "m", view)) != 0)
        return rc;
    if (!terms.vecKeywords.empty()) {
        Lm_Statement tags;
        if ((rc = tags.Prepare(db, Lm_Search_Tag_Text_Sql(terms.vecKeywords.size()), "Search_Media_Condition")) != 0)
            return rc;
        rc = Lm_Bind_Search_Terms(tags, terms).Each_Row([&terms](const Lm_Statement& row) {
            terms.vecTagIds.push_back(row.Col_Int(0));
        });
        if (rc != 0)
            return rc;
    }
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, Lm_Search_Media_Sql(view, terms), "Search_Media_Condition")) != 0)
        return rc;
    Lm_Bind_Search_Terms(Lm_Bind_View(stmt, view, user), terms);
    rc = stmt.Each_Row([&hits](const Lm_Statement& row) {
        hits.media.push_back({row.Col_Text(1), row.Col_Int(2), row.Col_Int(0)});
    });
    // In rowid order the rows are read and changed page after page, each page once.
    std::sort(hits.media.begin(), hits.media.end());
    return rc;
}

// The user's source folders (source roots included) whose names hold a keyword.
static int Search_Folder_Name(sqlite3* db, const char* user, const Lm_Search_Terms& terms, search_hits& hits)
{
    std::string sql =
        "WITH RECURSIVE search_folder(storage, inFile, name) AS (SELECT f.storage, f.inFile, f.name FROM LM_Folder "
        "AS f JOIN LM_Media_Source AS s ON s.user = :user WHERE f.level = 0 AND ((s.source_name = 'Home' AND f.user "
        "= s.user) OR (s.source_name != 'Home' AND f.name = s.source_name AND IFNULL(f.user, '') = '')) UNION "
        "SELECT c.storage, c.inFile, c.name FROM LM_Folder AS c JOIN search_folder AS p ON c.storage = p.storage AND "
        "c.inPar = p.inFile) SELECT storage, inFile FROM search_folder WHERE " +
        like_terms("name", terms.vecKeywords.size(), true) + ";";
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, sql, "Search_Folder_Name");
    if (rc != 0)
        return rc;
    Lm_Bind_Search_Terms(stmt, terms).Text(":user", user);
    return stmt.Each_Row([&hits](const Lm_Statement& row) { hits.folders.push_back({row.Col_Text(0), row.Col_Int(1)}); });
}

// The user's general albums whose names hold a keyword, and the place albums of media he sees
// whose place names hold one.
static int Search_Album_Name(sqlite3* db, const char* user, const Lm_Search_Terms& terms, search_hits& hits)
{
    Lm_View_Sql view;
    int rc = Lm_Sql_Visible(db, user, "m", view);
    if (rc != 0)
        return rc;
    size_t n = terms.vecKeywords.size();
    std::string sql = view.strWith + "SELECT a.albumID FROM LM_Album AS a WHERE a.flag = 4 AND a.user = :user AND (" +
                      like_terms("a.name", n, true) +
                      ") UNION SELECT a.albumID FROM LM_Album AS a JOIN LM_Location AS l ON l.albumID = a.albumID "
                      "WHERE " LM_SQL_PLACE_ROW " AND " + place_terms(n) +
                      " AND EXISTS (SELECT 1 FROM LM_Media AS m WHERE m.city = " LM_SQL_PLACE_CITY " AND " +
                      view.strCondition + ");";
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, sql, "Search_Album_Name")) != 0)
        return rc;
    Lm_Bind_Search_Terms(Lm_Bind_View(stmt, view, user), terms);
    return stmt.Each_Row([&hits](const Lm_Statement& row) { hits.albums.push_back(row.Col_Text(0)); });
}

// Every hit of the search, read in one snapshot. 0, -22, or a catalogue error.
static int collect(const char* user, json_object* condition, int kinds, search_hits& hits)
{
    Lm_Listing_Read read;
    int rc = read.Open();
    if (rc != 0)
        return rc;
    if ((kinds & LM_SEARCH_MEDIA) && (rc = Search_Media_Condition(read.db, user, condition, hits)) != 0)
        return rc;
    // Folders and albums are matched by keywords alone.
    Lm_Search_Terms terms;
    bool present = false;
    if ((rc = read_keywords(condition, terms.vecKeywords, &present)) != 0 || terms.vecKeywords.empty())
        return rc;
    if ((kinds & LM_SEARCH_FOLDER) && (rc = Search_Folder_Name(read.db, user, terms, hits)) != 0)
        return rc;
    if ((kinds & LM_SEARCH_ALBUM) && (rc = Search_Album_Name(read.db, user, terms, hits)) != 0)
        return rc;
    return 0;
}

// The marking of one table's rows by key: the list column of each keyed row gains the entry.
// Prepared, and its rows read once, before the write lock is taken, so that under the lock the
// rows are changed in the connection's cache and only the commit writes. Media rows are reached by
// the rowid the collecting read saw, which skips a descent of the key's index for each (the key is
// still checked in the row; a row that moved since is reached by its key).
class row_marker {
public:
    // 0 or the prepare's failure.
    int Prepare(sqlite3* db, const char* table, const char* column, const char* key_column)
    {
        std::string t(table), c(column), k(key_column);
        std::string where = " WHERE " + (k == "albumID" ? k + " = :key1" : "storage = :key1 AND " + k + " = :key2");
        by_row_ = t == "LM_Media";
        std::string warm_where = by_row_ ? " WHERE rowid = :row" : where;
        int rc = warm_.Prepare(db, "SELECT length(" + c + ") FROM " + t + warm_where + ";", "Advanced_Search");
        if (rc != 0)
            return rc;
        // The list's last character (its closing bracket) is replaced by the entry and the bracket.
        std::string update = "UPDATE " + t + " SET " + c + " = REPLACE(" + c + ", substr(" + c + ", length(" + c +
                             "), 1), :entry)";
        if (by_row_ && (rc = mark_row_.Prepare(db, update + where + " AND rowid = :row;", "Advanced_Search")) != 0)
            return rc;
        return mark_.Prepare(db, update + where + ";", "Advanced_Search");
    }
    // Reads the rows into the connection's cache. 0 or the reads' failure.
    int Warm(const std::vector<media_key>& keys)
    {
        for (const media_key& key : keys) {
            warm_.Reset();
            int rc = (by_row_ ? warm_.Int(":row", key.row) : warm_.Text(":key1", key.storage).Int(":key2", key.inode))
                         .First();
            if (rc < 0)
                return rc;
        }
        warm_.Reset();
        return 0;
    }
    int Mark(const std::vector<media_key>& keys, const std::string& entry)
    {
        for (const media_key& key : keys) {
            int changed = 0;
            if (by_row_) {
                mark_row_.Reset();
                int rc = mark_row_.Text(":entry", entry).Text(":key1", key.storage).Int(":key2", key.inode)
                             .Int(":row", key.row).Run(&changed);
                if (rc != 0)
                    return rc;
            }
            if (changed)
                continue;
            mark_.Reset();
            int rc = mark_.Text(":entry", entry).Text(":key1", key.storage).Int(":key2", key.inode).Run();
            if (rc != 0)
                return rc;
        }
        return 0;
    }

private:
    bool by_row_ = false;
    Lm_Statement warm_, mark_, mark_row_;
};

// A connection that writes marks: its statements are prepared and its rows read before the write
// lock is taken, and the pages it changed are copied into the catalogue (a passive checkpoint)
// after the lock is given back rather than inside its commit.
class mark_writer {
public:
    // 0 or the open's failure. nRows: how many rows the transaction will change.
    int Open(size_t nRows)
    {
        int rc = Sqlite_Open_Lumaro(db.Out());
        if (rc != 0)
            return rc;
        // Room in the cache for every changed page, so that none is written before the commit.
        long long kib = std::min<long long>(8192 + (long long)nRows * 6, 262144);
        std::string pragmas = "PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = -" + std::to_string(kib) + ";";
        return Sqlite_Exec_Statement(db, pragmas.c_str());
    }
    int Begin(const char* caller)
    {
        t0_ = std::chrono::steady_clock::now();
        return txn_.Begin(db, caller);
    }
    // Commits when rc is 0, else rolls back; rc, or the commit's failure.
    int End(int rc)
    {
        if (rc == 0)
            rc = txn_.Commit();
        else
            txn_.Close(0);
        if (g_pfnLmSearchLockHeld)
            g_pfnLmSearchLockHeld(since_ms(t0_));
        step_done("lock", &t0_);
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        step_done("checkpoint", &t0_);
        return rc;
    }

    RAIIful_Sqlite db;

private:
    RAIIful_Sqlite_Transaction txn_;
    std::chrono::steady_clock::time_point t0_;
};

// Marks every hit in one transaction. 0, -16, or a catalogue error (nothing marked then).
static int mark(const search_hits& hits, const std::string& id, std::chrono::steady_clock::time_point* t0)
{
    mark_writer writer;
    int rc = writer.Open(hits.media.size() + hits.folders.size() + hits.albums.size());
    if (rc != 0)
        return rc;
    step_done("open", t0);
    std::vector<media_key> albums;
    for (const std::string& album : hits.albums)
        albums.push_back({album, 0});
    row_marker media, folders, album_rows;
    if ((rc = media.Prepare(writer.db, "LM_Media", "preserved", "inFile")) != 0 ||
        (rc = folders.Prepare(writer.db, "LM_Folder", "search", "inFile")) != 0 ||
        (rc = album_rows.Prepare(writer.db, "LM_Album", "search", "albumID")) != 0)
        return rc;
    {
        // One read transaction for every row: a statement of its own would take and give back the
        // log's read lock (system calls) for each row.
        Lm_Read_Snapshot reads(writer.db);
        if ((rc = media.Warm(hits.media)) != 0 || (rc = folders.Warm(hits.folders)) != 0 ||
            (rc = album_rows.Warm(albums)) != 0)
            return rc;
    }
    step_done("warm", t0);
    if ((rc = writer.Begin("Advanced_Search")) != 0)
        return rc;
    std::string entry = marker(id) + "]";
    if ((rc = media.Mark(hits.media, entry)) == 0 && (rc = folders.Mark(hits.folders, entry)) == 0)
        rc = album_rows.Mark(albums, entry);
    rc = writer.End(rc);
    *t0 = std::chrono::steady_clock::now();  // the writer's close follows
    return rc;
}

int Advanced_Search(const char* pszUser, json_object* ptjCondition, int idSearchtype, char*& pszSearchID)
{
    if (!pszUser || !*pszUser || !ptjCondition || !Json_Is_Dict(ptjCondition) || idSearchtype == 0)
        return LM_E_INVALID;
    std::string id = pszUser + std::to_string((long long)time(nullptr));
    search_hits hits;
    auto t0 = std::chrono::steady_clock::now();
    int rc = collect(pszUser, ptjCondition, idSearchtype, hits);
    if (rc != 0)
        return rc;
    step_done("collect", &t0);
    rc = mark(hits, id, &t0);
    step_done("close", &t0);
    if (rc != 0)
        return rc;
    pszSearchID = Clone_String(id.c_str());
    return pszSearchID ? 0 : LM_E_NO_MEMORY;
}

// The hit test of a list column against :mark.
static std::string marked(const char* column)
{
    return std::string("instr(") + column + ", :mark) > 0";
}

// The hit test of a media row (alias m): marked rows are found through their own index.
#define LM_SQL_MEDIA_MARKED "m.preserved != '[0]' AND instr(m.preserved, :mark) > 0"

// A listing of a search's hits: a read connection (a snapshot when asked) and the user's view of
// the media (alias m).
struct hits_read : Lm_Listing_Read {
    Lm_View_Sql view;

    // 0; -22 for a missing user, ID or output; the open's or the view's failure.
    int Open(const char* user, const char* id, const json_object* out, bool snapshot)
    {
        if (!user || !*user || !id || !out)
            return LM_E_INVALID;
        int rc = Lm_Listing_Read::Open(snapshot);
        return rc != 0 ? rc : Lm_Sql_Visible(db, user, "m", view);
    }
};

// Runs a listing statement into a new list. 0 or the statement's result; -12 without a list.
static int read_list(sqlite3* db, const std::string& sql, Sqlite_Row_Callback reader, const Lm_View_Sql* view,
                     const char* user, const std::string& mark, int limit, RAIIful_Json& list)
{
    list.Reset(Json_List_Init());
    if (!list.Get())
        return LM_E_NO_MEMORY;
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, sql, "Search_Result_Overview");
    if (rc != 0)
        return rc;
    if (view)
        Lm_Bind_View(stmt, *view, user);
    return stmt.Text(":mark", mark).Int(":limit", limit).Rows(reader, list.Get());
}

int Search_Result_Overview(const char* pszUser, const char* pszSearchID, int idShowType, int nFileNumber,
                           json_object* ptjResult)
{
    if (idShowType == 0)
        return LM_E_INVALID;
    hits_read read;
    int rc = read.Open(pszUser, pszSearchID, ptjResult, true);
    if (rc != 0)
        return rc;
    const Lm_View_Sql& view = read.view;
    std::string mark = marker(pszSearchID);
    RAIIful_Json files, folders, albums;
    if (idShowType & LM_SEARCH_MEDIA) {
        std::string sql = view.strWith + "SELECT " + Lm_Sql_Full_Item_Columns("m") +
                          " FROM LM_Media AS m WHERE " LM_SQL_MEDIA_MARKED " AND " + view.strCondition + " ORDER BY " +
                          Lm_Sql_Capture_Time("m") + " DESC LIMIT :limit;";
        rc = read_list(read.db, sql, Callback_Timerange_Image_List, &view, pszUser, mark, nFileNumber, files);
        if (rc != 0)
            return rc;
    }
    if (idShowType & LM_SEARCH_FOLDER) {
        std::string sql = "SELECT storage, inFile, name FROM LM_Folder WHERE " + marked("search") +
                          " ORDER BY name COLLATE natcompare;";
        if ((rc = read_list(read.db, sql, Callback_Media_Source_Info_List, nullptr, pszUser, mark, 0, folders)) != 0)
            return rc;
    }
    if (idShowType & LM_SEARCH_ALBUM) {
        std::string sql = "SELECT albumID, type, name, share FROM LM_Album WHERE " + marked("search") +
                          " ORDER BY name COLLATE natcompare;";
        if ((rc = read_list(read.db, sql, Callback_List_Album, nullptr, pszUser, mark, 0, albums)) != 0)
            return rc;
    }
    const struct {
        const char* key;
        RAIIful_Json* list;
    } lists[] = {{"file", &files}, {"folder", &folders}, {"album", &albums}};
    for (const auto& l : lists)
        if (l.list->Get() && (rc = Json_Dict_Add_List(ptjResult, l.key, l.list->Release())) != 0)
            return rc;
    return 0;
}

int Search_Timeline_Span(const char* pszUser, const char* pszSearchID, int iShowMode, json_object* ptjObj)
{
    if (iShowMode < 1 || iShowMode > 4)
        return LM_E_INVALID;
    hits_read read;
    int rc = read.Open(pszUser, pszSearchID, ptjObj, false);
    if (rc != 0)
        return rc;
    const Lm_View_Sql& view = read.view;
    std::string sql = view.strWith + "SELECT " + Lm_Sql_Capture_Time("m") + " FROM LM_Media AS m WHERE " +
                      LM_SQL_MEDIA_MARKED + " AND " + view.strCondition + ";";
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(read.db, sql, "Search_Timeline_Span")) != 0)
        return rc;
    Lm_Bind_View(stmt, view, pszUser).Text(":mark", marker(pszSearchID));
    return Lm_Fill_Timespan(stmt, iShowMode, ptjObj);
}

std::string Lm_Search_Page_Sql(const Lm_View_Sql& view, long tStart, long tEnd, int blAsc)
{
    // The index of marked rows gives them in capture-time order, and holds the time, visibility and
    // marks a page tests. A unary plus keeps the range off the index of all media, whose walk
    // would fetch every row of the range to test its marks.
    std::string t = Lm_Sql_Capture_Time("m");
    return view.strWith + "SELECT " + Lm_Sql_Full_Item_Columns("m") + " FROM LM_Media AS m WHERE " +
           LM_SQL_MEDIA_MARKED + " AND " + view.strCondition + " AND " + Lm_Sql_Time_Range("+" + t, tStart, tEnd) +
           " ORDER BY " + t + (blAsc ? " ASC" : " DESC") + " LIMIT :limit OFFSET :offset;";
}

int List_Search_Media(const char* pszUser, const char* pszSearchID, long tStart, long tEnd, int blAsc, int nNum,
                      int nOffset, json_object* ptjList)
{
    hits_read read;
    int rc = read.Open(pszUser, pszSearchID, ptjList, false);
    if (rc != 0)
        return rc;
    const Lm_View_Sql& view = read.view;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(read.db, Lm_Search_Page_Sql(view, tStart, tEnd, blAsc), "List_Search_Media")) != 0)
        return rc;
    Lm_Bind_View(stmt, view, pszUser).Text(":mark", marker(pszSearchID)).Int(":start", tStart).Int(":end", tEnd);
    stmt.Int(":limit", nNum).Int(":offset", nOffset);
    return stmt.Rows(Callback_Timerange_Image_List, ptjList);
}

int Clear_Search_Result(const char* pszSearchID)
{
    if (!pszSearchID)
        return LM_E_INVALID;
    static const char* const statements[] = {
        "UPDATE LM_Media AS m SET preserved = REPLACE(preserved, :mark, '') WHERE " LM_SQL_MEDIA_MARKED ";",
        "UPDATE LM_Folder SET search = REPLACE(search, :mark, '') WHERE instr(search, :mark) > 0;",
        "UPDATE LM_Album SET search = REPLACE(search, :mark, '') WHERE instr(search, :mark) > 0;",
    };
    mark_writer writer;
    int rc = writer.Open(0);
    Lm_Statement stmts[3];
    for (int i = 0; i < 3 && rc == 0; ++i)
        rc = stmts[i].Prepare(writer.db, statements[i], "Clear_Search_Result");
    if (rc != 0 || (rc = writer.Begin("Clear_Search_Result")) != 0)
        return rc;
    std::string mark = marker(pszSearchID);
    for (int i = 0; i < 3 && rc == 0; ++i)
        rc = stmts[i].Text(":mark", mark).Run();
    return writer.End(rc);
}

bool Lm_Search_Id_Is_Users(const char* pszUser, const char* pszSearchID)
{
    if (!pszUser || !*pszUser || !pszSearchID)
        return false;
    size_t n = strlen(pszUser);
    if (strncmp(pszUser, pszSearchID, n) != 0 || strlen(pszSearchID + n) != 10)
        return false;
    for (const char* p = pszSearchID + n; *p; ++p)
        if (!isdigit((unsigned char)*p))
            return false;
    return true;
}
