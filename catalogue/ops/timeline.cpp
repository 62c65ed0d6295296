// Timeline: period ranges, counts per period, pages, the preview sample and the new-file count.
// Periods are local days, months or years of the process's TZ; counts are taken in C so they agree with the ranges.
#include "catalogue/ops/timeline.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/core/user_init.h"
#include "catalogue/ops/access_checks.h"
#include "catalogue/ops/json_items.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/span_days.h"
#include "catalogue/ops/sql_fragments.h"
#include "catalogue/ops/timeline_counts.h"
#include "catalogue/ops/view_folders.h"
#include "host/json_layer.h"

#include <assert.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>


using lm_span::civil_from_days;
using lm_span::day_counts;
using lm_span::day_runs;

// Bounds of the fields of a time text: year, month, day, hour, minute, second.
static const int kFieldMin[6] = {1, 1, 1, 0, 0, 0};
static const int kFieldMax[6] = {9999, 12, 31, 23, 59, 59};

// A time text: one to six fields of decimal digits joined by single colons and nothing else, each
// within its bounds, so the period arithmetic below never leaves the range of an int. Absent fields
// are -1. false for any other text.
static bool parse_fields(const char* text, int fields[6])
{
    for (int i = 0; i < 6; ++i)
        fields[i] = -1;
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        if (*p < '0' || *p > '9')
            return false;
        int value = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            value = std::min(value * 10 + (*p - '0'), kFieldMax[0] + 1);  // saturates past every bound
        if (value < kFieldMin[i] || value > kFieldMax[i])
            return false;
        fields[i] = value;
        if (*p == '\0')
            return true;
        if (*p != ':')
            return false;
        ++p;
    }
    return false;  // a seventh field
}

static bool present(int field)
{
    return field != -1;
}

// Local time of the broken-down fields, daylight saving left to mktime.
static long local_seconds(int year, int month, int day, int hour, int minute, int second)
{
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return (long)mktime(&tm);
}

// The last day of a month by the calendar (day 0 of the next month), as year, month and day.
static void last_day_of_month(int& year, int& month, int& day)
{
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;  // the next month, 0-based
    tm.tm_mday = 0;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    mktime(&tm);
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
}

// The field when present, else the value the period's first or last second takes.
static int field_or(int field, int fallback)
{
    return present(field) ? field : fallback;
}

int String_to_Start_End_Time(int iMode, const char* pszTime, int blStart, long& tTimestamp)
{
    if (iMode < 1 || iMode > 4 || !pszTime)
        return LM_E_INVALID;
    int f[6];
    if (!parse_fields(pszTime, f))
        return LM_E_INVALID;
    int year = f[0], month = f[1], day = f[2];
    if (!present(year))
        return LM_E_INVALID;
    if (iMode == 3) {
        month = blStart ? 1 : 12;
        day = blStart ? 1 : 31;
    } else if (iMode == 2) {
        if (!present(month))
            return LM_E_INVALID;
        if (blStart)
            day = 1;
        else
            last_day_of_month(year, month, day);
    } else if (!present(month) || !present(day)) {
        return LM_E_INVALID;
    }
    tTimestamp = local_seconds(year, month, day, field_or(f[3], blStart ? 0 : 23), field_or(f[4], blStart ? 0 : 59),
                               field_or(f[5], blStart ? 0 : 59));
    return 0;
}

// Appends n as exactly width decimal digits (n within them).
static void append_digits(std::string& out, int64_t n, int width)
{
    char digits[24];
    for (int i = width - 1; i >= 0; --i, n /= 10)
        digits[i] = (char)('0' + n % 10);
    out.append(digits, (size_t)width);
}

// "%04d", "%04d:%02d" or "%04d:%02d:%02d" of the day by mode. Keys of the years 0 to 9999 are
// written by hand (a span of years of days writes thousands of keys), others by snprintf.
static std::string period_key_of_day(int64_t local_day, int mode)
{
    int64_t y;
    int m, d;
    civil_from_days(local_day, y, m, d);
    if (y < 0 || y > 9999) {
        char buffer[64];
        if (mode == 3)
            snprintf(buffer, sizeof(buffer), "%04lld", (long long)y);
        else if (mode == 2)
            snprintf(buffer, sizeof(buffer), "%04lld:%02d", (long long)y, m);
        else
            snprintf(buffer, sizeof(buffer), "%04lld:%02d:%02d", (long long)y, m, d);
        return buffer;
    }
    std::string key;
    append_digits(key, y, 4);
    if (mode != 3) {
        key += ':';
        append_digits(key, m, 2);
    }
    if (mode != 3 && mode != 2) {
        key += ':';
        append_digits(key, d, 2);
    }
    return key;
}

// Adds one key per period of the counted days to the object, newest first. A period's days come
// together, so each key is written once (as a text dictionary needs).
void lm_span::Add_Period_Keys(day_counts& counts, int iShowMode, json_object* ptjTimespan)
{
    Json_Row span(ptjTimespan);
    std::string key;
    int64_t count = 0;
    counts.each_newest_first([&](int64_t day, int64_t n) {
        std::string this_key = period_key_of_day(day, iShowMode);
        if (this_key != key && count > 0) {
            span.Int(key.c_str(), (int)count);
            count = 0;
        }
        key = this_key;
        count += n;
    });
    if (count > 0)
        span.Int(key.c_str(), (int)count);
}

int Lm_Fill_Timespan(Lm_Statement& stmt, int iShowMode, json_object* ptjTimespan)
{
    day_runs runs;
    int rc = stmt.First();
    for (; rc == 1; rc = stmt.Next())
        runs.add(stmt.Col_Int(0));
    if (rc < 0)
        return rc;
    lm_span::Add_Period_Keys(runs.counts(), iShowMode, ptjTimespan);
    return 0;
}

std::string Lm_Timeline_Span_Sql(int iViewType, const Lm_View_Sql& view)
{
    std::string t = Lm_Sql_Capture_Time("m");
    // Views 1 and 2 in capture-time order, so that the times come day by day to day_runs. View 3
    // keeps its statement without an order: its part of the shared-space index comes in time order
    // as it is (with the capture-time index not yet covering, an ORDER BY led the planner there).
    if (iViewType == 2)
        return "SELECT " + t + ", m.storage, m.inPar FROM LM_Media AS m WHERE " + Lm_Sql_Listable("m") + " ORDER BY " +
               t + ";";
    std::string sql = view.strWith + "SELECT " + t + " FROM LM_Media AS m WHERE " + view.strCondition;
    return sql + (iViewType == 1 ? " ORDER BY " + t + ";" : std::string(";"));
}

std::string Lm_Timeline_Span_Folder_Sql()
{
    return "SELECT " + Lm_Sql_Capture_Time("m") + " FROM LM_Media AS m INDEXED BY " LM_INDEX_MEDIA_FOLDER
           " WHERE m.storage = ?1 AND m.inPar = ?2 AND " + Lm_Sql_Listable("m") + ";";
}

std::string Lm_Timeline_Span_Source_Sql()
{
    std::string t = Lm_Sql_Capture_Time("m");
    return "SELECT " + t + " FROM LM_Media AS m WHERE m.share_folder = :source AND " + Lm_Sql_Listable("m") +
           " ORDER BY " + t + ";";
}

std::string Lm_Timeline_Span_Home_Sql(size_t nSources)
{
    std::string t = Lm_Sql_Capture_Time("m"), outside;
    for (size_t i = 0; i < nSources; ++i)
        outside += (i ? ", :source" : " AND m.share_folder NOT IN (:source") + std::to_string(i + 1);
    if (nSources > 0)
        outside += ")";
    // user != '' repeats what :user = user already says (a user is never empty), for the planner: it
    // picks the index of home rows only when the statement says so itself.
    return "SELECT " + t + " FROM LM_Media AS m WHERE m.user = :user AND m.user != ''" + outside + " AND " +
           Lm_Sql_Listable("m") + " ORDER BY " + t + ";";
}

// The span of view 1 in parts that never overlap: each readable source's rows, then the user's own
// rows in none of them (while his home is readable), each part from its index in capture-time order.
// One read transaction, so that the parts see one catalogue.
static int view1_span(sqlite3* db, const char* user, int mode, json_object* out)
{
    Lm_View_Sql view;
    int rc = Lm_Sql_View(db, 1, user, "m", view);
    if (rc != 0)
        return rc;
    Lm_Read_Snapshot snapshot(db);
    if (Lm_Has_Span_Counts(db)) {
        bool done = false;
        if ((rc = Lm_Span_Counts_View1(db, view, user, mode, out, &done)) != 0 || done)
            return rc;
    }
    day_runs runs;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, Lm_Timeline_Span_Source_Sql(), "Timeline_Span")) != 0)
        return rc;
    for (const std::string& source : view.vecSources) {
        stmt.Reset();
        stmt.Text(":source", source);
        for (rc = stmt.First(); rc == 1; rc = stmt.Next())
            runs.add(stmt.Col_Int(0));
        if (rc < 0)
            return rc;
    }
    if (view.blHome) {
        Lm_Statement home;
        if ((rc = home.Prepare(db, Lm_Timeline_Span_Home_Sql(view.vecSources.size()), "Timeline_Span")) != 0)
            return rc;
        home.Text(":user", user);
        for (size_t i = 0; i < view.vecSources.size(); ++i)
            home.Text((":source" + std::to_string(i + 1)).c_str(), view.vecSources[i]);
        for (rc = home.First(); rc == 1; rc = home.Next())
            runs.add(home.Col_Int(0));
        if (rc < 0)
            return rc;
    }
    lm_span::Add_Period_Keys(runs.counts(), mode, out);
    return 0;
}

// The span of view 2 on a catalogue without the folder index: every listable row in capture-time
// order from the capture-time index with its folder, each folder tested once.
static int view2_span_by_time(sqlite3* db, Lm_View2_Folders& folders, day_runs& runs)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, Lm_Timeline_Span_Sql(2, Lm_View_Sql()), "Timeline_Span");
    if (rc != 0)
        return rc;
    for (rc = stmt.First(); rc == 1; rc = stmt.Next()) {
        const char* storage = stmt.Col_Chars(1);
        if (!storage || stmt.Col_Null(2))
            continue;  // as lm_view2_member: no folder, no member
        int member = folders.Of(storage, stmt.Col_Int(2));
        if (member < 0)
            return LM_E_FAILED;
        if (member)
            runs.add(stmt.Col_Int(0));
    }
    return rc < 0 ? rc : 0;
}

// Each member folder's listable rows from its range of the folder index (stmt), in capture-time order.
static int view2_span_by_folder(Lm_Statement& stmt, Lm_View2_Folders& folders, day_runs& runs)
{
    std::vector<std::pair<const std::string*, long long>> members;
    int rc = folders.Member_Folders(members);
    if (rc < 0)
        return rc;
    const std::string* bound = nullptr;
    for (const auto& folder : members) {
        stmt.Reset();
        // A binding outlasts Reset: the storage text is copied once per storage, not per folder.
        if (bound != folder.first) {
            stmt.Text(1, *folder.first);
            bound = folder.first;
        }
        stmt.Int(2, folder.second);
        for (rc = stmt.First(); rc == 1; rc = stmt.Next())
            runs.add(stmt.Col_Int(0));
        if (rc < 0)
            return rc;
    }
    return 0;
}

// The span of view 2: the folders of the view are found once, from every folder read in one pass
// (Lm_View2_Folders), then only their rows are read, so no row's folder is tested.
static int view2_span(sqlite3* db, const char* user, int mode, json_object* out)
{
    Lm_View2_Folders folders;
    int rc = folders.Load(db, user);
    if (rc != 0)
        return rc;
    // All folders are read on the snapshot of the rows.
    Lm_Read_Snapshot snapshot(db);
    if ((rc = folders.Read_All_Folders(db)) != 0)
        return rc;
    if (Lm_Has_Span_Counts(db)) {
        bool done = false;
        if ((rc = Lm_Span_Counts_View2(db, folders, mode, out, &done)) != 0 || done)
            return rc;
    }
    day_runs runs;
    Lm_Statement stmt;
    // Without the folder index (a catalogue not yet upgraded) the statement does not prepare.
    rc = stmt.Prepare(db, Lm_Timeline_Span_Folder_Sql()) == 0 ? view2_span_by_folder(stmt, folders, runs)
                                                                : view2_span_by_time(db, folders, runs);
    if (rc != 0)
        return rc;
    lm_span::Add_Period_Keys(runs.counts(), mode, out);
    return 0;
}

// A span reads each index page of the view's rows once, in order; only the interior pages above
// them are read again. Kept to a few pages, the connection's cache reuses the same memory for them:
// at the default size it would spread over megabytes that a CGI process must first have backed and
// zeroed, page by page. (Mapping the file instead costs a fault per run of pages, far more here.)
class span_page_cache {
public:
    explicit span_page_cache(sqlite3* db) : db_(db)
    {
        Lm_Statement get;
        if (get.Prepare(db, "PRAGMA cache_size;") == 0 && get.Next() == 1)
            before_ = get.Col_Int(0);
        if (before_ != 0)
            Sqlite_Exec_Statement(db, "PRAGMA cache_size = 64;");
    }
    // A connection kept for the process's later operations gets its own size back.
    ~span_page_cache()
    {
        if (before_ != 0)
            Sqlite_Exec_Statement(db_, ("PRAGMA cache_size = " + std::to_string(before_) + ";").c_str());
    }
    span_page_cache(const span_page_cache&) = delete;
    span_page_cache& operator=(const span_page_cache&) = delete;

private:
    sqlite3* db_;
    long long before_ = 0;  // 0: not read, left as it was
};

int Timeline_Span(const char* pszUser, int iShowMode, int iViewType, json_object* ptjTimespan)
{
    if (!pszUser || !*pszUser || !ptjTimespan || iShowMode < 1 || iShowMode > 4 || iViewType < 1 || iViewType > 3)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Lm_Open_Read_Connection(db);
    if (rc != 0)
        return rc;
    span_page_cache cache(db);
    if ((rc = Ensure_User_Default_Sources(db, pszUser)) != 0)
        return rc;
    if (iViewType == 1)
        return view1_span(db, pszUser, iShowMode, ptjTimespan);
    if (iViewType == 2)
        return view2_span(db, pszUser, iShowMode, ptjTimespan);
    if (Lm_Has_Span_Counts(db)) {
        // The shared space's rows, when its share is readable (as Lm_Sql_View's condition for view 3).
        Lm_Read_Snapshot snapshot(db);
        bool done = false;
        rc = Lm_Span_Counts_Shared(db, Lm_User_Can_Read_Source(pszUser, "Photos") == 1, iShowMode, ptjTimespan, &done);
        if (rc != 0 || done)
            return rc;
    }
    Lm_View_Sql view;
    if ((rc = Lm_Sql_View(db, iViewType, pszUser, "m", view)) != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, Lm_Timeline_Span_Sql(iViewType, view), "Timeline_Span")) != 0)
        return rc;
    return Lm_Fill_Timespan(Lm_Bind_View(stmt, view, pszUser), iShowMode, ptjTimespan);
}

std::string Lm_Sql_Time_Range(const std::string& t, long start, long end)
{
    long epoch_day_start = local_seconds(1970, 1, 1, 0, 0, 0);
    std::string between = t + " BETWEEN :start AND :end";
    if (start <= epoch_day_start && epoch_day_start <= end)
        return "(" + between + " OR " + t + " = 0)";
    if (start <= 0 && 0 <= end)
        return between + " AND " + t + " != 0";
    return between;
}

std::string Lm_Sql_Full_Item_Columns(const char* pszAlias)
{
    std::string a(pszAlias), t = Lm_Sql_Capture_Time(pszAlias);
    return a + ".storage, " + a + ".inFile, " + a + ".name, " + a + ".type, " + a + ".mtime, " + a + ".size, " +
           Lm_Sql_Favorite_Flag(pszAlias) + " AS favorite, " + a + ".description, " + a + ".width, " + a +
           ".height, " + a + ".orientation, " + a + ".duration, " + a + ".thumbnail, lm_local_time(" + t +
           ", '1970:01:01:00:00:00') AS time, " + t + " AS timestamp";
}

std::string Lm_Timeline_Page_Sql(const Lm_View_Sql& view, long tStart, long tEnd, int blAsc)
{
    std::string t = Lm_Sql_Capture_Time("m");
    return view.strWith + "SELECT " + Lm_Sql_Full_Item_Columns("m") + " FROM LM_Media AS m WHERE " +
           view.strCondition + " AND " + Lm_Sql_Time_Range(t, tStart, tEnd) + " ORDER BY " + t +
           (blAsc ? " ASC" : " DESC") + " LIMIT :limit OFFSET :offset;";
}

// One page of full media items, its statement handed to read.
static int time_part(const char* user, long start, long end, int view_type, int asc, int num, int offset,
                     const std::function<int(Lm_Statement&)>& read)
{
    if (!user || !*user || view_type < 1 || view_type > 3)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Lm_Open_Read_Connection(db);
    if (rc != 0)
        return rc;
    Lm_View_Sql view;
    if ((rc = Lm_Sql_View(db, view_type, user, "m", view)) != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, Lm_Timeline_Page_Sql(view, start, end, asc), "Timeline_Get_Time_Part")) != 0)
        return rc;
    Lm_Bind_View(stmt, view, user).Int(":start", start).Int(":end", end).Int(":limit", num).Int(":offset", offset);
    return read(stmt);
}

int Timeline_Get_Time_Part(const char* pszUser, long tStart, long tEnd, int iViewType, int blAsc, int nNum,
                           int nOffset, json_object* ptjList)
{
    if (!ptjList)
        return LM_E_INVALID;
    return time_part(pszUser, tStart, tEnd, iViewType, blAsc, nNum, nOffset,
                     [ptjList](Lm_Statement& stmt) { return stmt.Rows(Callback_Timerange_Image_List, ptjList); });
}

// The columns of Lm_Sql_Full_Item_Columns, in its order.
static const char* const kFullItemColumns[] = {"storage", "inFile", "name", "type", "mtime", "size", "favorite",
                                               "description", "width", "height", "orientation", "duration",
                                               "thumbnail", "time", "timestamp"};
enum full_item_column {
    COL_STORAGE, COL_INODE, COL_NAME, COL_TYPE, COL_MTIME, COL_SIZE, COL_FAVORITE, COL_DESCRIPTION, COL_WIDTH,
    COL_HEIGHT, COL_ORIENTATION, COL_DURATION, COL_THUMBNAIL, COL_TIME, COL_TIMESTAMP, FULL_ITEM_COLUMNS
};
static_assert(sizeof kFullItemColumns / sizeof kFullItemColumns[0] == FULL_ITEM_COLUMNS, "a name for every column");

// Whether the statement's columns are the full item's, by name and in its order.
static bool has_full_item_columns(sqlite3_stmt* stmt)
{
    if (sqlite3_column_count(stmt) != FULL_ITEM_COLUMNS)
        return false;
    for (int i = 0; i < FULL_ITEM_COLUMNS; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        if (!name || strcmp(name, kFullItemColumns[i]) != 0)
            return false;
    }
    return true;
}

static const char* column_chars(sqlite3_stmt* stmt, int i)
{
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
}

// A number as Lm_Item_Int64 reads the column's text: an integer as it is, any other value through
// its text (read before any other access, while the type is still the stored one).
static int64_t column_int64(sqlite3_stmt* stmt, int i)
{
    if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER)
        return sqlite3_column_int64(stmt, i);
    return Lm_Item_Int64(column_chars(stmt, i));
}

// The same number held within an int, as Lm_Item_Int does.
static int64_t column_int(sqlite3_stmt* stmt, int i)
{
    return std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, column_int64(stmt, i)));
}

// Appends a number's decimal digits ("%lld").
static char* put_decimal(char* p, int64_t value)
{
    char digits[24];
    char* end = digits + sizeof digits;
    char* d = end;
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    do {
        *--d = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--d = '-';
    memcpy(p, d, (size_t)(end - d));
    return p + (end - d);
}

// The text of Lm_Item_ID for the storage names a catalogue holds ("volume" or "archive" and 1 to 18
// digits), written without a format; false for any other name, which Lm_Item_ID itself reads.
static bool plain_item_id(const char* storage, int64_t inode, char (&id)[LM_ITEM_ID_MAX + 1])
{
    if (!storage)
        return false;
    char letter;
    const char* digits;
    if (strncmp(storage, "volume", 6) == 0) {
        letter = 'v';
        digits = storage + 6;
    } else if (strncmp(storage, "archive", 7) == 0) {
        letter = 'a';
        digits = storage + 7;
    } else {
        return false;
    }
    int64_t number = 0;
    int count = 0;
    for (; digits[count] >= '0' && digits[count] <= '9'; ++count)
        number = number * 10 + (digits[count] - '0');
    if (count == 0 || count > 18 || digits[count] != 0)
        return false;
    char* p = id;
    *p++ = letter;
    p = put_decimal(p, number);
    *p++ = ':';
    p = put_decimal(p, inode);
    *p = 0;
    return true;
}

// Appends a number as Json_Row writes it.
static void append_decimal(std::string& row, int64_t value)
{
    char digits[24];
    row.append(digits, (size_t)(put_decimal(digits, value) - digits));
}

// The row as Lm_Fill_Media_Item writes a full item, read by position: the members in column order,
// then "id". Written as Json_Row writes them, each key with its separators one append (the keys
// are plain: nothing in them to escape).
static void add_full_item(sqlite3_stmt* stmt, std::string& row)
{
    // Each key is a literal: the key with its separators, its size known as it is compiled.
    auto text = [stmt, &row](const auto& key, int i) {
        row.append(key, sizeof key - 1);
        Json_Append_String(row, column_chars(stmt, i));
    };
    auto number = [&row](const auto& key, int64_t value) {
        row.append(key, sizeof key - 1);
        append_decimal(row, value);
    };
    // Width and height are left out when null or empty.
    auto dimension = [stmt, &number](const auto& key, int i) {
        int type = sqlite3_column_type(stmt, i);
        if (type == SQLITE_INTEGER) {
            number(key, column_int(stmt, i));
            return;
        }
        const char* value = column_chars(stmt, i);
        if (value && *value)
            number(key, Lm_Item_Int(value));
    };
    text(" \"name\": ", COL_NAME);
    text(", \"type\": ", COL_TYPE);
    number(", \"mtime\": ", column_int64(stmt, COL_MTIME));
    number(", \"size\": ", column_int64(stmt, COL_SIZE));
    const char* favorite = column_chars(stmt, COL_FAVORITE);
    row += favorite && strcmp(favorite, "true") == 0 ? ", \"favorite\": true" : ", \"favorite\": false";
    text(", \"description\": ", COL_DESCRIPTION);
    dimension(", \"width\": ", COL_WIDTH);
    dimension(", \"height\": ", COL_HEIGHT);
    number(", \"orientation\": ", column_int(stmt, COL_ORIENTATION));
    number(", \"duration\": ", column_int(stmt, COL_DURATION));
    number(", \"thumbnail\": ", column_int(stmt, COL_THUMBNAIL));
    text(", \"time\": ", COL_TIME);
    number(", \"timestamp\": ", column_int64(stmt, COL_TIMESTAMP));
    int64_t inode = column_int64(stmt, COL_INODE);
    char id[LM_ITEM_ID_MAX + 1];
    if (plain_item_id(column_chars(stmt, COL_STORAGE), inode, id)) {
        row += ", \"id\": ";
        Json_Append_String(row, id);
        return;
    }
    std::string other;
    if (Lm_Item_ID(column_chars(stmt, COL_STORAGE), inode, other)) {
        row += ", \"id\": ";
        Json_Append_String(row, other.c_str());
    }
}

int Timeline_Get_Time_Part(const char* pszUser, long tStart, long tEnd, int iViewType, int blAsc, int nNum,
                           int nOffset, Json_Text_Rows& rows)
{
    return time_part(pszUser, tStart, tEnd, iViewType, blAsc, nNum, nOffset, [&rows](Lm_Statement& stmt) {
        // A page's rows read by position: no column looked up by name, no number through its text.
        if (!has_full_item_columns(stmt.Get()))
            return stmt.Rows(Lm_Read_Media_Text_Row, &rows);
        int rc = stmt.First();
        for (; rc == 1; rc = stmt.Next())
            add_full_item(stmt.Get(), rows.Add_Text());
        return rc;
    });
}

// Whether the text is the period key of its own fields in the mode ("2024:05" in mode 2,
// not "2024:5" nor "2024:05:07"): the sample takes the media whose key equals the text.
static bool is_period_key(int mode, const char* text)
{
    int f[6];
    if (!parse_fields(text, f))
        return false;
    char buffer[64];
    if (mode == 3)
        snprintf(buffer, sizeof(buffer), "%04d", f[0]);
    else if (mode == 2)
        snprintf(buffer, sizeof(buffer), "%04d:%02d", f[0], f[1]);
    else
        snprintf(buffer, sizeof(buffer), "%04d:%02d:%02d", f[0], f[1], f[2]);
    return strcmp(buffer, text) == 0;
}

int Timeline_Overview(const char* pszUser, int iShowMode, int iViewType, const char* pszTime, int nFileWant,
                      json_object* ptjlOut)
{
    if (iShowMode < 1 || iShowMode > 4 || iViewType < 1 || iViewType > 3 || !pszUser || !*pszUser || !pszTime ||
        !ptjlOut)
        return LM_E_INVALID;
    long start = 0, end = 0;
    if (nFileWant <= 0 || !is_period_key(iShowMode, pszTime) ||
        String_to_Start_End_Time(iShowMode, pszTime, 1, start) != 0 ||
        String_to_Start_End_Time(iShowMode, pszTime, 0, end) != 0)
        return 0;
    Lm_Listing_Read read;
    int rc = read.Open();
    if (rc != 0)
        return rc;
    sqlite3* db = read.db;
    Lm_View_Sql view;
    if ((rc = Lm_Sql_View(db, iViewType, pszUser, "m", view)) != 0)
        return rc;

    // The period's media in order, keys only; full items are read for the chosen ones.
    std::string t = Lm_Sql_Capture_Time("m");
    std::string sql = view.strWith + "SELECT m.storage, m.inFile FROM LM_Media AS m WHERE " + view.strCondition +
                      " AND " + t + " BETWEEN :start AND :end AND " + t + " != 0 ORDER BY " + t + " ASC;";
    Lm_Statement keys_stmt;
    if ((rc = keys_stmt.Prepare(db, sql, "Timeline_Overview")) != 0)
        return rc;
    Lm_Bind_View(keys_stmt, view, pszUser).Int(":start", start).Int(":end", end);
    std::vector<Lm_Row_Key> keys;
    rc = keys_stmt.Each_Row([&keys](const Lm_Statement& row) { keys.push_back({row.Col_Text(0), row.Col_Int(1)}); });
    if (rc < 0)
        return rc;

    // Prepared once for the whole sample, reset before each item.
    Lm_Statement item_stmt;
    sql = "SELECT m.storage, m.inFile, m.name, m.type, m.width, m.height, m.orientation, m.thumbnail, "
          "lm_local_time(" + t + ", '1970:01:01:00:00:00') AS time, " + t +
          " AS timestamp FROM LM_Media AS m WHERE m.storage = :storage AND m.inFile = :inode;";
    if ((rc = item_stmt.Prepare(db, sql, "Timeline_Overview")) != 0)
        return rc;

    Lm_Path_Finder paths(db);
    // Blocks of base + 1 items (the first r blocks) or base items; each block gives 1 + credit
    // readable items, and what it could not give passes on to the next block.
    size_t n = keys.size(), want = (size_t)nFileWant;
    size_t base = n / want, extra = n % want, next = 0, credit = 0;
    for (size_t block = 0; block < want; ++block) {
        size_t size = base + (block < extra ? 1 : 0), allowed = 1 + credit, given = 0;
        for (size_t i = next; i < next + size && given < allowed; ++i) {
            if (Lm_User_Can_Read_File(paths, pszUser, keys[i].strStorage.c_str(), keys[i].llInode) != 1)
                continue;
            item_stmt.Reset();
            item_stmt.Text(":storage", keys[i].strStorage).Int(":inode", keys[i].llInode);
            if ((rc = item_stmt.Rows(Callback_Timerange_Image_List, ptjlOut)) != 0)
                return rc;
            ++given;
        }
        next += size;
        credit = allowed - given;
    }
    assert(next == n);  // the blocks cover the period's media exactly once
    return 0;
}

int Get_Number_of_New_Files(long tStart)
{
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    // importTime is declared VARCHAR: compared as text, "999" would sort after "1700000000".
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, "SELECT count(*) FROM LM_Media WHERE importTime + 0 > :start;",
                           "Get_Number_of_New_Files")) != 0)
        return rc;
    int count = 0;
    rc = stmt.Int(":start", tStart).Rows(Callback_Int, &count);
    return rc != 0 ? rc : count;
}
