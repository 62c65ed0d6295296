// Indexes of the read model and the tags, each one kept because EXPLAIN QUERY PLAN of the query it serves uses it.
// No index names a collation: transaction connections do not register "natcompare" and must still write.
#include "catalogue/core/read_indexes.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
        // What the synchronisation compares of a folder's files with the disk: an unchanged one is
        // read from the index alone, never its table row (a page of LM_Media holds a few rows).
        // Partial on a term every row meets (mtime is NOT NULL): only a statement that names it is
        // planned on this index, so the read model's folder statements keep the one above, whose
        // columns they test.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_FOLDER_FILES " ON LM_Media (storage, inPar, inFile, name, "
        "type, mtime, size) WHERE mtime IS NOT NULL;",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_FOLDER_PARENT " ON LM_Folder (storage, inPar);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_FOLDER_CHAIN " ON LM_Folder (storage, inFile, inPar, level, name, "
        "user);",
        // A user's root folders, which every span and listing first checks are there: without it
        // that check read every folder row.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_FOLDER_USER_ROOTS " ON LM_Folder (user) WHERE level IN (0, -1);",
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
static std::string span_time_of(const std::string& value)
{
    return "CAST(IFNULL(" + value + "+0,0) AS INTEGER)";
}

static std::string span_time(const std::string& r)
{
    return span_time_of(r + ".time");
}

// The day of T (an expression of it).
static std::string span_day_of(const std::string& t)
{
    return "(CASE WHEN " + t + " = 0 THEN " + std::to_string(LM_SPAN_UNDATED_DAY) + " WHEN " + t + " > 0 THEN " + t +
           " / 86400 ELSE (" + t + " + 1) / 86400 - 1 END)";
}

static std::string span_day(const std::string& r)
{
    return span_day_of(span_time(r));
}

// The second of T's UTC day; its hour is below K exactly when it is below 3600 * K.
static std::string span_second_of(const std::string& t)
{
    return "(" + t + " % 86400 + 86400) % 86400";
}

static std::string span_second(const std::string& r)
{
    return span_second_of(span_time(r));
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

static std::string span_listable(const std::string& r)
{
    return r + ".width != 0 AND " + r + ".height != 0";
}

// A row image that the triggers count: listable and not of the synchronisation batch in progress
// (whose rows the batch counts itself, Lm_Span_Batch).
static std::string span_tallied(const std::string& r)
{
    return span_listable(r) + " AND NOT EXISTS (SELECT 1 FROM " LM_TABLE_SPAN_BATCH " WHERE first <= " + r + ".rowid)";
}

// The triggers' statements never abort: an INSERT ... ON CONFLICT DO UPDATE may, and a statement
// that may abort inside the writer's transaction keeps a journal of every page it touches (every
// index of LM_Media for each row inserted), which tripled the cost of a first synchronisation. A
// row's key is made with OR IGNORE (its columns are never NULL: share_folder, storage and inPar are
// NOT NULL in LM_Media) and counted by UPDATE OR IGNORE (no constraint of the columns it sets can
// fail). LM_Media is never written with OR REPLACE, which would reach these statements and replace a
// counted key with an empty one (and delete rows without their trigger).
// The statement below reads a row of the view LM_Span_Pass (span_pass): its pair, day and hour
// already worked out, and its step, +1 or -1.

// ", c1 = c1 + NEW.step * (NEW.hour < 1), ..., c23 = ...".
static std::string span_set_hours()
{
    std::string out;
    for (int k = 1; k <= 23; ++k) {
        std::string c = "c" + std::to_string(k);
        out += ", " + c + " = " + c + " + NEW.step * (NEW.hour < " + std::to_string(k) + ")";
    }
    return out;
}

#define LM_SPAN_KEY_DAY "share_folder = NEW.share_folder AND user = NEW.user AND day = NEW.day"
#define LM_SPAN_KEY_FOLDER \
    "share_folder = NEW.share_folder AND user = NEW.user AND storage = NEW.storage AND inPar = NEW.inPar"

// The statements that count a row in or out by its step: a row counted in makes its keys when
// missing, the counts move by the step, and a count that a row counted out brings to 0 goes. The
// step's test comes first in each WHERE: SQLite tests a term that reads no table before it
// seeks a row, so each row pays only for the statements of its own step.
static std::string span_count()
{
    std::string zeros;
    for (int k = 1; k <= 23; ++k)
        zeros += ", 0";
    return "INSERT OR IGNORE INTO " LM_TABLE_SPAN_DAY " SELECT NEW.share_folder, NEW.user, NEW.day, 0" + zeros +
           " WHERE NEW.step > 0;"
           "UPDATE OR IGNORE " LM_TABLE_SPAN_DAY " SET n = n + NEW.step" + span_set_hours() + " WHERE " LM_SPAN_KEY_DAY ";"
           "DELETE FROM " LM_TABLE_SPAN_DAY " WHERE NEW.step < 0 AND " LM_SPAN_KEY_DAY " AND n <= 0;"
           "INSERT OR IGNORE INTO " LM_TABLE_SPAN_FOLDER " SELECT NEW.share_folder, NEW.user, NEW.storage, NEW.inPar, 0 "
           "WHERE NEW.step > 0;"
           "UPDATE OR IGNORE " LM_TABLE_SPAN_FOLDER " SET n = n + NEW.step WHERE " LM_SPAN_KEY_FOLDER ";"
           "DELETE FROM " LM_TABLE_SPAN_FOLDER " WHERE NEW.step < 0 AND " LM_SPAN_KEY_FOLDER " AND n <= 0;";
}

// Hands a row image of LM_Media to the view that counts it (when the condition holds), with the
// step: its pair, its day, the hour of its UTC day, its folder. T is written once, as the column of
// a one-row FROM.
static std::string span_pass(const std::string& r, const char* step, const std::string& when)
{
    return "INSERT INTO " LM_VIEW_SPAN_PASS " SELECT " + r + ".share_folder, IFNULL(" + r + ".user, ''), " +
           span_day_of("t") + ", " + span_second_of("t") + " / 3600, " + r + ".storage, " + r + ".inPar, " + step +
           " FROM (SELECT " + span_time(r) + " AS t) WHERE " + when + ";";
}

static int span_counts_made(sqlite3* db)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name IN ('" LM_TABLE_SPAN_DAY
                              "', '" LM_TABLE_SPAN_FOLDER "', '" LM_TABLE_SPAN_BATCH "')) OR (type = 'trigger' AND name "
                              "IN ('" LM_TRIGGER_SPAN_INSERT "', '" LM_TRIGGER_SPAN_DELETE "', '" LM_TRIGGER_SPAN_UPDATE
                              "'));");
    if (rc != 0)
        return rc;
    if ((rc = stmt.Next()) != 1)
        return rc < 0 ? rc : LM_E_FAILED;
    if (stmt.Col_Int(0) != 6)
        return 0;
    // The view and its trigger: a catalogue of an earlier build has a view for each step instead.
    Lm_Statement views;
    if ((rc = views.Prepare(db, "SELECT count(*) FROM sqlite_master WHERE (type = 'view' AND name = '" LM_VIEW_SPAN_PASS
                                "') OR (type = 'trigger' AND name = '" LM_TRIGGER_SPAN_PASS "');")) != 0)
        return rc;
    if ((rc = views.Next()) != 1)
        return rc < 0 ? rc : LM_E_FAILED;
    if (views.Col_Int(0) != 2)
        return 0;
    // A batch's mark outside its transaction would keep the triggers from its rows for good.
    Lm_Statement mark;
    if ((rc = mark.Prepare(db, "SELECT count(*) FROM " LM_TABLE_SPAN_BATCH ";")) != 0)
        return rc;
    if ((rc = mark.Next()) != 1)
        return rc < 0 ? rc : LM_E_FAILED;
    return mark.Col_Int(0) == 0 ? 1 : 0;
}

#define LM_SPAN_VIEW_ROW \
    "SELECT share_folder, user, 0 AS day, 0 AS hour, storage, inPar, 0 AS step FROM LM_Media WHERE 0;"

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
           "CREATE TABLE " LM_TABLE_SPAN_BATCH " (first INTEGER NOT NULL);"
           // Row images counted in and out (span_pass): a view converts none of the values.
           "CREATE VIEW " LM_VIEW_SPAN_PASS " AS " LM_SPAN_VIEW_ROW
           "CREATE TRIGGER " LM_TRIGGER_SPAN_PASS " INSTEAD OF INSERT ON " LM_VIEW_SPAN_PASS " BEGIN " + span_count() +
           " END;"
           "CREATE TRIGGER " LM_TRIGGER_SPAN_INSERT " AFTER INSERT ON LM_Media WHEN " + span_tallied("NEW") + " BEGIN " +
           span_pass("NEW", "1", "1") + " END;"
           "CREATE TRIGGER " LM_TRIGGER_SPAN_DELETE " AFTER DELETE ON LM_Media WHEN " + span_tallied("OLD") + " BEGIN " +
           span_pass("OLD", "-1", "1") + " END;"
           "CREATE TRIGGER " LM_TRIGGER_SPAN_UPDATE " AFTER UPDATE OF time, width, height, share_folder, user, storage, "
           "inPar, rowid ON LM_Media WHEN OLD.time IS NOT NEW.time OR OLD.width IS NOT NEW.width OR OLD.height IS NOT "
           "NEW.height OR OLD.share_folder IS NOT NEW.share_folder OR OLD.user IS NOT NEW.user OR OLD.storage IS NOT "
           "NEW.storage OR OLD.inPar IS NOT NEW.inPar OR OLD.rowid IS NOT NEW.rowid BEGIN " +
           span_pass("OLD", "-1", span_tallied("OLD")) + span_pass("NEW", "1", span_tallied("NEW")) +
           " END;";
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

// Runs a kept statement from its start. 0, -37 or -161.
static int run_kept(Lm_Statement& stmt, sqlite3* db, const std::string& sql)
{
    if (!stmt.Prepared() && stmt.Prepare(db, sql) != 0)
        return LM_E_FAILED;
    stmt.Reset();
    return stmt.Run();
}

int Lm_Span_Batch::Begin()
{
    marked_ = false;
    if (absent_)
        return 0;
    if (!mark_.Prepared() &&
        mark_.Prepare(db_, "INSERT INTO " LM_TABLE_SPAN_BATCH " SELECT IFNULL(max(rowid), 0) + 1 FROM LM_Media WHERE "
                           "NOT EXISTS (SELECT 1 FROM " LM_TABLE_SPAN_BATCH ");") != 0) {
        // A catalogue not yet given the counts (the upgrade gives them): its spans read the rows.
        absent_ = true;
        return 0;
    }
    mark_.Reset();
    int rc = mark_.Run();
    if (rc < 0)
        return rc;
    marked_ = true;
    return 0;
}

namespace {

struct value_free {
    void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using owned_value = std::unique_ptr<sqlite3_value, value_free>;

// A key's values as the row gave them (type and all: the triggers compare them with =), and their
// counts: n, and for a day those before each hour.
struct span_key {
    std::vector<owned_value> values;
    long long n = 0;
    long long before[24] = {};
};

// Appends a value to a key text that tells apart every pair of values that = tells apart. Two
// values that = takes as one (2 and 2.0) may get two texts: their counts then meet in the table,
// whose upsert adds them to the one row.
void key_part(std::string& key, sqlite3_value* v)
{
    int type = sqlite3_value_type(v);
    key += (char)type;
    if (type == SQLITE_INTEGER) {
        long long i = sqlite3_value_int64(v);
        key.append((const char*)&i, sizeof i);
    } else if (type == SQLITE_FLOAT) {
        double d = sqlite3_value_double(v);
        key.append((const char*)&d, sizeof d);
    } else if (type != SQLITE_NULL) {
        const void* bytes = type == SQLITE_TEXT ? (const void*)sqlite3_value_text(v) : sqlite3_value_blob(v);
        int size = sqlite3_value_bytes(v);
        key.append((const char*)&size, sizeof size);
        if (bytes && size > 0)
            key.append((const char*)bytes, (size_t)size);
    }
}

// The key of a row's first count columns (and of its day, for a day's key), made on first sight.
struct span_keys {
    std::map<std::string, span_key> keys;
    std::string text;

    span_key* of(sqlite3_stmt* row, int count, const long long* day, bool* failed)
    {
        text.clear();
        for (int i = 0; i < count; ++i)
            key_part(text, sqlite3_column_value(row, i));
        if (day)
            text.append((const char*)day, sizeof *day);
        span_key& key = keys[text];
        if (key.values.empty())
            for (int i = 0; i < count; ++i) {
                key.values.emplace_back(sqlite3_value_dup(sqlite3_column_value(row, i)));
                if (!key.values.back())
                    *failed = true;
            }
        return &key;
    }
};

// Whether a row's first four columns hold what the previous row's held (type and bytes): the
// rows of a batch come a folder at a time, and most share the previous row's keys.
class previous_row {
public:
    bool same(sqlite3_stmt* row)
    {
        bool same = seen_;
        seen_ = true;
        for (int i = 0; i < 4; ++i) {
            int type = sqlite3_column_type(row, i);
            long long number = 0;
            const char* bytes = nullptr;
            size_t size = 0;
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                if (type == SQLITE_INTEGER)
                    number = sqlite3_column_int64(row, i);
                else {
                    double d = sqlite3_column_double(row, i);
                    memcpy(&number, &d, sizeof number);
                }
                bytes = (const char*)&number;
                size = sizeof number;
            } else if (type != SQLITE_NULL) {
                bytes = type == SQLITE_TEXT ? (const char*)sqlite3_column_text(row, i)
                                            : (const char*)sqlite3_column_blob(row, i);
                size = (size_t)sqlite3_column_bytes(row, i);
            }
            if (types_[i] == type && bytes_[i].size() == size && (size == 0 || memcmp(bytes_[i].data(), bytes, size) == 0))
                continue;
            same = false;
            types_[i] = type;
            bytes_[i].assign(bytes ? bytes : "", size);
        }
        return same;
    }

private:
    bool seen_ = false;
    int types_[4] = {};
    std::string bytes_[4];
};

} // namespace

int Lm_Span_Batch::Time(sqlite3_value* pTime, long long* pllT)
{
    // What the writers store: an integer, or its decimal text (TEXT affinity), read here.
    int type = sqlite3_value_type(pTime);
    if (type == SQLITE_INTEGER || type == SQLITE_NULL) {
        *pllT = type == SQLITE_NULL ? 0 : sqlite3_value_int64(pTime);
        return 0;
    }
    if (type == SQLITE_TEXT) {
        const char* text = (const char*)sqlite3_value_text(pTime);
        int size = sqlite3_value_bytes(pTime), i = text && size > 0 && text[0] == '-' ? 1 : 0;
        long long t = 0;
        bool digits = text && size - i >= 1 && size - i <= 18;  // no overflow
        for (int k = i; digits && k < size; ++k) {
            digits = text[k] >= '0' && text[k] <= '9';
            t = t * 10 + (text[k] - '0');
        }
        if (digits) {
            *pllT = i ? -t : t;
            return 0;
        }
    }
    // Anything else by the expression itself.
    if (!time_.Prepared() && time_.Prepare(db_, "SELECT " + span_time_of("?1") + ";") != 0)
        return LM_E_FAILED;
    time_.Reset();
    sqlite3_bind_value(time_.Get(), 1, pTime);
    int rc = time_.First();
    if (rc == 1)
        *pllT = time_.Col_Int(0);
    time_.Reset();
    return rc == 1 ? 0 : rc < 0 ? rc : LM_E_FAILED;
}

int Lm_Span_Batch::End()
{
    if (!marked_)
        return 0;
    marked_ = false;
    // The batch's own rows: from the first rowid of its mark on (LM_Media's new rows take the
    // largest rowid so far plus one, so they all lie there; an older row moved there counts as
    // new), each read once, T (Time()) and its day and hour worked out as the triggers' expressions
    // work them out.
    if (!rows_.Prepared() &&
        rows_.Prepare(db_, "SELECT m.share_folder, IFNULL(m.user, ''), m.storage, m.inPar, m.time FROM LM_Media AS m "
                           "WHERE m.rowid >= (SELECT first FROM " LM_TABLE_SPAN_BATCH ") AND m.width != 0 AND "
                           "m.height != 0;") != 0)
        return LM_E_FAILED;
    rows_.Reset();
    span_keys days, folders;
    previous_row previous;
    span_key *d = nullptr, *f = nullptr;
    long long last_day = 0;
    bool failed = false;
    int rc;
    for (rc = rows_.First(); rc == 1; rc = rows_.Next()) {
        sqlite3_stmt* row = rows_.Get();
        long long t = 0;
        if ((rc = Time(sqlite3_column_value(row, 4), &t)) < 0)
            break;
        long long day = t == 0 ? LM_SPAN_UNDATED_DAY : t > 0 ? t / 86400 : (t + 1) / 86400 - 1;
        int hour = (int)((t % 86400 + 86400) % 86400 / 3600);
        bool same = previous.same(row);
        if (!same || day != last_day)
            d = days.of(row, 2, &day, &failed);
        if (!same)
            f = folders.of(row, 4, nullptr, &failed);
        last_day = day;
        ++d->n;
        ++d->before[hour];  // summed below into the counts before each hour
        ++f->n;
    }
    rows_.Reset();
    if (rc < 0)
        return rc;
    if (failed)
        return LM_E_FAILED;
    if (!days.keys.empty()) {
        std::string hours, marks, sets;
        for (int k = 1; k <= 23; ++k) {
            std::string c = "c" + std::to_string(k);
            hours += ", " + c;
            marks += ", ?" + std::to_string(k + 4);
            sets += ", " + c + " = " + c + " + excluded." + c;
        }
        if ((!days_.Prepared() &&
             days_.Prepare(db_, "INSERT INTO " LM_TABLE_SPAN_DAY " (share_folder, user, day, n" + hours +
                                    ") VALUES (?1, ?2, ?3, ?4" + marks + ") ON CONFLICT (share_folder, user, day) DO "
                                    "UPDATE SET n = n + excluded.n" + sets + ";") != 0) ||
            (!folders_.Prepared() &&
             folders_.Prepare(db_, "INSERT INTO " LM_TABLE_SPAN_FOLDER " (share_folder, user, storage, inPar, n) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (share_folder, user, storage, inPar) DO "
                                   "UPDATE SET n = n + excluded.n;") != 0))
            return LM_E_FAILED;
    }
    for (auto& entry : days.keys) {
        span_key& key = entry.second;
        days_.Reset();
        sqlite3_bind_value(days_.Get(), 1, key.values[0].get());
        sqlite3_bind_value(days_.Get(), 2, key.values[1].get());
        const std::string& text = entry.first;
        long long day;
        memcpy(&day, text.data() + text.size() - sizeof day, sizeof day);
        days_.Int(3, day).Int(4, key.n);
        long long before = 0;
        for (int k = 1; k <= 23; ++k) {
            before += key.before[k - 1];
            days_.Int(k + 4, before);
        }
        if ((rc = days_.Run()) < 0)
            return rc;
    }
    for (auto& entry : folders.keys) {
        span_key& key = entry.second;
        folders_.Reset();
        for (int i = 0; i < 4; ++i)
            sqlite3_bind_value(folders_.Get(), i + 1, key.values[(size_t)i].get());
        folders_.Int(5, key.n);
        if ((rc = folders_.Run()) < 0)
            return rc;
    }
    return run_kept(unmark_, db_, "DELETE FROM " LM_TABLE_SPAN_BATCH ";");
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
    // A table's row count is the first number of its statistics' rows (a partial index's counts
    // only its own rows, so the largest). The planner's own assumptions (a table of a million rows,
    // a few rows to a key) hold for a table that grows, as a catalogue does from its install on;
    // the statistics of a handful of rows would stay and steer it to scans. ANALYZE sqlite_master
    // reloads what the connection's planner reads.
    std::string sql = "ANALYZE LM_Media; ANALYZE LM_Folder; ANALYZE LM_Tag; ANALYZE LM_Tag_List; DELETE FROM "
                      "sqlite_stat1 WHERE tbl IN (SELECT tbl FROM sqlite_stat1 WHERE tbl IN ('LM_Media', 'LM_Folder', "
                      "'LM_Tag', 'LM_Tag_List') GROUP BY tbl HAVING max(CAST(stat AS INTEGER)) < " +
                      std::to_string(LM_STATISTICS_FEWEST_ROWS) + "); ANALYZE sqlite_master;";
    return Sqlite_Exec_Statement(pSqlite, sql.c_str());
}

int Analyze_Grown_Read_Tables(sqlite3* pSqlite)
{
    static const struct {
        const char* table;
        const char* largest;
        const char* count;
    } tables[] = {
        {"LM_Media", "SELECT max(rowid) FROM LM_Media;", "SELECT count(*) FROM LM_Media;"},
        {"LM_Folder", "SELECT max(rowid) FROM LM_Folder;", "SELECT count(*) FROM LM_Folder;"},
        {"LM_Tag", "SELECT max(rowid) FROM LM_Tag;", "SELECT count(*) FROM LM_Tag;"},
        {"LM_Tag_List", "SELECT max(rowid) FROM LM_Tag_List;", "SELECT count(*) FROM LM_Tag_List;"},
    };
    const size_t nTables = sizeof tables / sizeof tables[0];
    // The rows each table had when its statistics were gathered: the first number of a statistics
    // row (a partial index's counts only its own rows, so the largest). This plain read of a few
    // rows is all that a catalogue without statistics pays: one statement that worked the growth
    // out in SQL would cost ten times as much to plan, every run.
    Lm_Statement stats(pSqlite, "SELECT tbl, stat FROM sqlite_stat1;");
    if (!stats.Prepared()) {
        // Never analysed: the planner's own assumptions are those of a large table already.
        int exists = Sqlite_Table_Exists(pSqlite, "sqlite_stat1");
        return exists < 0 ? exists : exists == 0 ? 0 : LM_E_FAILED;
    }
    long long gathered[nTables] = {};
    int rc = stats.Each_Row([&](const Lm_Statement& row) {
        std::string table = row.Col_Text(0);
        for (size_t i = 0; i < nTables; ++i)
            if (table == tables[i].table)
                gathered[i] = std::max(gathered[i], atoll(row.Col_Text(1).c_str()));
    });
    if (rc < 0)
        return rc;
    // The largest rowid is found in one step; rows deleted leave it where it was, so the count
    // decides.
    bool grown = false;
    for (size_t i = 0; i < nTables && !grown; ++i) {
        if (gathered[i] <= 0)
            continue;
        for (const char* sql : {tables[i].largest, tables[i].count}) {
            Lm_Statement rows(pSqlite, sql);
            if ((rc = rows.First()) < 0)
                return rc;
            grown = rc == 1 && rows.Col_Int(0) >= LM_STATISTICS_REGROWTH * gathered[i];
            if (!grown)
                break;
        }
    }
    if (!grown)
        return 0;
    rc = Analyze_Read_Indexes(pSqlite);
    return rc < 0 ? rc : 1;
}
