// Indexes of the read model and the tags, each one kept because EXPLAIN QUERY PLAN of the query it serves uses it.
// No index names a collation: transaction connections do not register "natcompare" and must still write.
#include "catalogue/core/read_indexes.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"

#include <string>

int Create_Read_Indexes(sqlite3* pSqlite)
{
    static const char* const statements[] = {
        // The capture time is the same expression as Lm_Sql_Capture_Time (the planner matches it
        // structurally). The columns after it are those of the view conditions: SQLite tests them
        // in the index and seeks the table row only for a row that is listed. `time` itself makes
        // the index cover a statement that reads the capture time alone (the planner covers only
        // with plain columns), so a span read in time order never reads a table row.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_CAPTURE_TIME " ON LM_Media (IFNULL(time+0,0), storage, inPar, "
        "share_folder, user, width, height, time);",
        // The shared space's part, in capture-time order; `time` for the same reason, and so that
        // the span of view 3 keeps to this index rather than scan the one above.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_SHARE_TIME " ON LM_Media (share_folder, IFNULL(time+0,0), "
        "width, height, time);",
        // The rows of homes alone (a share's rows have no user): the span of view 1 reads a user's own
        // rows here, in capture-time order, and each of his sources from the index above, so it never
        // passes over the rows of sources he does not have.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_OWNER_TIME " ON LM_Media (user, IFNULL(time+0,0), share_folder, "
        "width, height, time) WHERE user != '';",
        // A folder's media in capture-time order with what the listable test and the capture time
        // read: the span of view 2 walks it once per member folder, never a table row.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_FOLDER " ON LM_Media (storage, inPar, IFNULL(time+0,0), width, "
        "height, time);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_FOLDER_PARENT " ON LM_Folder (storage, inPar);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_FOLDER_CHAIN " ON LM_Folder (storage, inFile, inPar, level, name, "
        "user);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_TAG_MEDIA " ON LM_Tag (storage, inode);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_TAG_TEXT " ON LM_Tag_List (tag);",
        // Place and duplicate listings group by the first column(s) and read visibility, frame
        // size and time from the index, never a table row: the planner covers a statement only
        // with plain columns, so `time` itself is there (the place index keeps the capture-time
        // expression too, so a place's newest media is found in index order).
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_CITY " ON LM_Media (city, IFNULL(time+0,0), share_folder, user, "
        "width, height, time);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_CHECKSUM " ON LM_Media (md5sum, size, share_folder, user, width, "
        "height, time, type);",
        // Only rows a search has marked, few beside the catalogue: the listings of a search read
        // its hits here, in capture-time order, instead of every media row.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_SEARCH " ON LM_Media (IFNULL(time+0,0), share_folder, user, "
        "preserved) WHERE preserved != '[0]';",
        // Only rows that some general album holds: a general album's periods and pages read its
        // members' candidates here, in capture-time order, instead of every media row. Rows outside
        // every album keep the default '[0]', so a media row written by the synchronisation costs
        // this index nothing until it joins an album.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_GENERAL_ALBUM " ON LM_Media (IFNULL(time+0,0), share_folder, "
        "user, width, height, general_album, time) WHERE general_album != '[0]';",
        // Only rows some user marked as a favourite, with the columns of the capture-time index
        // and the marks: the favourites' span and the keys of their pages read these entries
        // alone, never a table row nor every media row. Rows the synchronisation writes are
        // unmarked ('[0]') and cost it nothing.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_FAVORITE " ON LM_Media (IFNULL(time+0,0), storage, inPar, "
        "share_folder, user, width, height, time, favorite) WHERE favorite != '[0]';",
        // The videos alike, `type` (the same in every entry) in place of the marks. The
        // synchronisation adds an entry for each video it writes, none for an image.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_VIDEO " ON LM_Media (IFNULL(time+0,0), storage, inPar, "
        "share_folder, user, width, height, time, type) WHERE type = 'video';",
        // The import time with what the recent album's test reads: its span and the keys of its
        // pages read the last 30 days of imports here alone. A new row's import time is the
        // latest, so the synchronisation adds its entries at the index's end.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_IMPORT_TIME " ON LM_Media (importTime+0, share_folder, user, "
        "width, height, importTime);",
        // The capture-time indexes of earlier catalogues, replaced by the first two: on the time
        // alone, then without `time` as a column.
        "DROP INDEX IF EXISTS LM_Media_Capture_Time;",
        "DROP INDEX IF EXISTS LM_Media_Time_View;",
        "DROP INDEX IF EXISTS LM_Media_Share_Time;",
        // The folder index of earlier catalogues, on (storage, inPar) alone.
        "DROP INDEX IF EXISTS LM_Media_Folder;",
    };
    for (const char* sql : statements) {
        int rc = Sqlite_Exec_Statement(pSqlite, sql);
        if (rc != 0)
            return rc;
    }
    int rc = Create_Span_Counts(pSqlite);
    return rc != 0 ? rc : Create_Smart_Indexes(pSqlite);
}

// The span counts' expressions over a row (NEW or OLD, or a table alias). The capture time is read
// as the spans read it (sqlite3_column_int64 converts a real as CAST does); integer arithmetic only,
// so no value of T overflows: the day is a floor division, the second of the day a positive modulo.
static std::string span_time(const std::string& r)
{
    return "CAST(IFNULL(" + r + ".time+0,0) AS INTEGER)";
}

static std::string span_day(const std::string& r)
{
    std::string t = span_time(r);
    return "(CASE WHEN " + t + " = 0 THEN " + std::to_string(LM_SPAN_UNDATED_DAY) + " WHEN " + t + " > 0 THEN " + t +
           " / 86400 ELSE (" + t + " + 1) / 86400 - 1 END)";
}

// The second of T's UTC day; its hour is below K exactly when it is below 3600 * K.
static std::string span_second(const std::string& r)
{
    return "(" + span_time(r) + " % 86400 + 86400) % 86400";
}

// The row's part of cK: 1 when its hour is below K.
static std::string span_below_hour(const std::string& second, int k)
{
    return "(" + second + " < " + std::to_string(3600 * k) + ")";
}

// "sum(part1), ..., sum(part23)": c1 .. c23 of a group of rows.
static std::string span_hour_sums(const std::string& r)
{
    std::string s = span_second(r), out;
    for (int k = 1; k <= 23; ++k)
        out += (k > 1 ? ", sum" : "sum") + span_below_hour(s, k);
    return out;
}

// ", c1 = c1 OP part1, ..., c23 = c23 OP part23".
static std::string span_set_hours(const std::string& r, const char* op)
{
    std::string s = span_second(r), out;
    for (int k = 1; k <= 23; ++k)
        out += ", c" + std::to_string(k) + " = c" + std::to_string(k) + " " + op + " " + span_below_hour(s, k);
    return out;
}

static std::string span_listable(const std::string& r)
{
    return r + ".width != 0 AND " + r + ".height != 0";
}

static std::string span_key_day(const std::string& r)
{
    return "share_folder = " + r + ".share_folder AND user = IFNULL(" + r + ".user, '') AND day = " + span_day(r);
}

static std::string span_key_folder(const std::string& r)
{
    return "share_folder = " + r + ".share_folder AND user = IFNULL(" + r + ".user, '') AND storage = " + r +
           ".storage AND inPar = " + r + ".inPar";
}

// The triggers' statements never abort: an INSERT ... ON CONFLICT DO UPDATE may, and a statement
// that may abort inside the writer's transaction keeps a journal of every page it touches (every
// index of LM_Media for each row inserted), which tripled the cost of a first synchronisation. A
// row's key is made with OR IGNORE (its columns are never NULL: share_folder, storage and inPar are
// NOT NULL in LM_Media) and counted by UPDATE OR IGNORE (no constraint of the columns it sets can
// fail). LM_Media is never written with OR REPLACE, which would reach these statements and replace a
// counted key with an empty one (and delete rows without their trigger).

// The statements that count a row in (when the condition holds).
static std::string span_add(const std::string& r, const std::string& when)
{
    std::string zeros;
    for (int k = 1; k <= 23; ++k)
        zeros += ", 0";
    return "INSERT OR IGNORE INTO " LM_TABLE_SPAN_DAY " SELECT " + r + ".share_folder, IFNULL(" + r + ".user, ''), " +
           span_day(r) + ", 0" + zeros + " WHERE " + when + ";"
           "UPDATE OR IGNORE " LM_TABLE_SPAN_DAY " SET n = n + 1" + span_set_hours(r, "+") + " WHERE " + when + " AND " +
           span_key_day(r) + ";"
           "INSERT OR IGNORE INTO " LM_TABLE_SPAN_FOLDER " SELECT " + r + ".share_folder, IFNULL(" + r + ".user, ''), " + r +
           ".storage, " + r + ".inPar, 0 WHERE " + when + ";"
           "UPDATE OR IGNORE " LM_TABLE_SPAN_FOLDER " SET n = n + 1 WHERE " + when + " AND " + span_key_folder(r) + ";";
}

// The statements that count a row out (when the condition holds); a count that reaches 0 goes.
static std::string span_remove(const std::string& r, const std::string& when)
{
    return "UPDATE OR IGNORE " LM_TABLE_SPAN_DAY " SET n = n - 1" + span_set_hours(r, "-") + " WHERE " + when + " AND " +
           span_key_day(r) + ";"
           "DELETE FROM " LM_TABLE_SPAN_DAY " WHERE " + when + " AND " + span_key_day(r) + " AND n <= 0;"
           "UPDATE OR IGNORE " LM_TABLE_SPAN_FOLDER " SET n = n - 1 WHERE " + when + " AND " + span_key_folder(r) + ";"
           "DELETE FROM " LM_TABLE_SPAN_FOLDER " WHERE " + when + " AND " + span_key_folder(r) + " AND n <= 0;";
}

static int span_counts_made(sqlite3* db)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name IN ('" LM_TABLE_SPAN_DAY
                              "', '" LM_TABLE_SPAN_FOLDER "')) OR (type = 'trigger' AND name IN ('" LM_TRIGGER_SPAN_INSERT
                              "', '" LM_TRIGGER_SPAN_DELETE "', '" LM_TRIGGER_SPAN_UPDATE "'));");
    if (rc != 0)
        return rc;
    if ((rc = stmt.Next()) != 1)
        return rc < 0 ? rc : LM_E_FAILED;
    return stmt.Col_Int(0) == 5 ? 1 : 0;
}

static int make_span_counts(sqlite3* db)
{
    std::string columns;
    for (int k = 1; k <= 23; ++k)
        columns += ", c" + std::to_string(k) + " INTEGER NOT NULL";
    std::string sql = LM_SQL_DROP_SPAN_COUNTS
        "CREATE TABLE " LM_TABLE_SPAN_DAY " (share_folder VARCHAR NOT NULL, user VARCHAR NOT NULL, day INTEGER "
           "NOT NULL, n INTEGER NOT NULL" + columns + ", PRIMARY KEY (share_folder, user, day)) WITHOUT ROWID;"
           "CREATE TABLE " LM_TABLE_SPAN_FOLDER " (share_folder VARCHAR NOT NULL, user VARCHAR NOT NULL, storage "
           "VARCHAR NOT NULL, inPar INTEGER NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (share_folder, user, storage, "
           "inPar)) WITHOUT ROWID;"
           "INSERT INTO " LM_TABLE_SPAN_DAY " SELECT m.share_folder, IFNULL(m.user, ''), " + span_day("m") +
           ", count(*), " + span_hour_sums("m") + " FROM LM_Media AS m WHERE " + span_listable("m") +
           " GROUP BY 1, 2, 3;"
           "INSERT INTO " LM_TABLE_SPAN_FOLDER " SELECT m.share_folder, IFNULL(m.user, ''), m.storage, m.inPar, "
           "count(*) FROM LM_Media AS m WHERE " + span_listable("m") + " GROUP BY 1, 2, 3, 4;"
           "CREATE TRIGGER " LM_TRIGGER_SPAN_INSERT " AFTER INSERT ON LM_Media WHEN " + span_listable("NEW") + " BEGIN " +
           span_add("NEW", "1") + " END;"
           "CREATE TRIGGER " LM_TRIGGER_SPAN_DELETE " AFTER DELETE ON LM_Media WHEN " + span_listable("OLD") + " BEGIN " +
           span_remove("OLD", "1") + " END;"
           "CREATE TRIGGER " LM_TRIGGER_SPAN_UPDATE " AFTER UPDATE OF time, width, height, share_folder, user, storage, inPar ON "
           "LM_Media WHEN OLD.time IS NOT NEW.time OR OLD.width IS NOT NEW.width OR OLD.height IS NOT NEW.height OR "
           "OLD.share_folder IS NOT NEW.share_folder OR OLD.user IS NOT NEW.user OR OLD.storage IS NOT NEW.storage "
           "OR OLD.inPar IS NOT NEW.inPar BEGIN " + span_remove("OLD", span_listable("OLD")) +
           span_add("NEW", span_listable("NEW")) + " END;";
    return Sqlite_Exec_Statement(db, sql.c_str());
}

int Create_Span_Counts(sqlite3* pSqlite)
{
    int made = span_counts_made(pSqlite);
    if (made != 0)
        return made < 0 ? made : 0;
    // A savepoint works inside the caller's transaction and alone: the tables never exist
    // without their triggers nor filled from another state of the rows.
    int rc = Sqlite_Exec_Statement(pSqlite, "SAVEPOINT lm_span_counts;");
    if (rc != 0)
        return rc;
    rc = make_span_counts(pSqlite);
    if (rc != 0) {
        Sqlite_Exec_Statement(pSqlite, "ROLLBACK TO lm_span_counts; RELEASE lm_span_counts;");
        return rc;
    }
    return Sqlite_Exec_Statement(pSqlite, "RELEASE lm_span_counts;");
}

int Create_Smart_Indexes(sqlite3* pSqlite)
{
    static const struct {
        const char* table;
        const char* sql;
    } indexes[] = {
        {"face", "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_FACE_GROUP " ON face (group_id);"},
        {"scene", "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_SCENE_MEDIA " ON scene (storage, inode);"},
        {"scene_image_ui",
         "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_SCENE_IMAGE_MEDIA " ON scene_image_ui (storage, inode);"},
        {"scene_cover_ui",
         "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_SCENE_COVER_MEDIA " ON scene_cover_ui (storage, inode);"},
        {"group_cover", "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_GROUP_COVER_MEDIA " ON group_cover (storage, inode);"},
        {"face_relocate",
         "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_FACE_RELOCATE_MEDIA " ON face_relocate (storage, inode);"},
        {"scene", "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_SCENE_LABEL " ON scene (scene_id, storage, inode);"},
    };
    for (const auto& index : indexes) {
        int exists = Sqlite_Table_Exists(pSqlite, index.table);
        if (exists < 0)
            return exists;
        if (exists == 0)
            continue;
        int rc = Sqlite_Exec_Statement(pSqlite, index.sql);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Analyze_Read_Indexes(sqlite3* pSqlite)
{
    return Sqlite_Exec_Statement(pSqlite, "ANALYZE LM_Media; ANALYZE LM_Folder; ANALYZE LM_Tag; ANALYZE LM_Tag_List;");
}
