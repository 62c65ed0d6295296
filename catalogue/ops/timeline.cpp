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
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "catalogue/ops/view_folders.h"
#include "host/json_layer.h"

#include <assert.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#define SECONDS_PER_DAY 86400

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

static int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
static int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

static void civil_from_days(int64_t z, int64_t& y, int& m, int& d)
{
    z += 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = (int)(doy - (153 * mp + 2) / 5 + 1);
    m = (int)(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// A table of kSpan zeroed entries, made a block of 1,024 at a time as they are first used: a span
// touches only the blocks of its days (most a handful), and blocks this small come from the heap,
// where a request pays neither for clearing nor for mapping and unmapping a large table.
template <class T, int64_t kSpan>
class zeroed_table {
public:
    zeroed_table() = default;
    zeroed_table(const zeroed_table&) = delete;
    zeroed_table& operator=(const zeroed_table&) = delete;
    ~zeroed_table()
    {
        for (T* block : blocks_)
            free(block);
    }
    // The entry at i (0 <= i < kSpan), or null when its block cannot be had.
    T* at(int64_t i)
    {
        T*& block = blocks_[(size_t)(i >> kShift)];
        if (!block)
            block = static_cast<T*>(calloc((size_t)1 << kShift, sizeof(T)));
        return block ? &block[i & ((1 << kShift) - 1)] : nullptr;
    }
    // The entry at i when its block was made, else null.
    const T* find(int64_t i) const
    {
        const T* block = blocks_[(size_t)(i >> kShift)];
        return block ? &block[i & ((1 << kShift) - 1)] : nullptr;
    }

private:
    static const int kShift = 10;
    T* blocks_[(kSpan >> kShift) + 1] = {};
};

// The local day (days since 1970-01-01) of Unix times, with localtime_r's answer. Within a UTC day
// whose offset is the same at its first and last second, the day follows from that offset;
// other UTC days (a daylight-saving change inside) ask localtime_r for every time. The first time
// of a UTC day is asked for alone (one call, where describing the day takes two: a span of one
// time a day, as an album of daily pictures, would pay twice); a second time of the day has it
// described, once. UTC days are kept in a dense table around the first day seen (a map beyond it).
class local_day_finder {
public:
    // The local day of t, and the times around it [lo, hi] (t among them) known to fall on the same
    // local day without asking again: the rest of the UTC day on that local day when the UTC day is
    // regular, t alone otherwise. 0 stays alone: it is undated, not a time of its local day.
    int64_t of(int64_t t, int64_t& lo, int64_t& hi)
    {
        lo = hi = t;
        if (t == 0)
            return 0;  // undated: 1970-01-01 in every zone
        int64_t day = floor_div(t, SECONDS_PER_DAY);
        utc_day& info = lookup(day);
        if (!info.seen) {
            info.seen = true;
            return exact(t);
        }
        if (!info.known)
            info = describe(day);
        if (!info.regular)
            return exact(t);
        int64_t local = floor_div(t + info.offset, SECONDS_PER_DAY);
        lo = std::max(day * SECONDS_PER_DAY, local * SECONDS_PER_DAY - info.offset);
        hi = std::min(day * SECONDS_PER_DAY + SECONDS_PER_DAY - 1, local * SECONDS_PER_DAY + SECONDS_PER_DAY - 1 - info.offset);
        if (lo <= 0 && 0 <= hi) {
            if (t > 0)
                lo = 1;
            else
                hi = -1;
        }
        return local;
    }

private:
    // All zero: not yet seen. Eight bytes: the table's pages are faulted in by the request.
    struct utc_day {
        bool seen;     // a time of the day was asked for
        bool known;    // described: regular and offset hold
        bool regular;
        int32_t offset;  // a zone's offset is within a day
    };
    static const int64_t kSpan = 1 << 16;  // about 180 years of days

    utc_day& lookup(int64_t day)
    {
        if (!based_) {
            base_ = day - kSpan / 2;
            based_ = true;
        }
        utc_day* slot = day >= base_ && day < base_ + kSpan ? dense_.at(day - base_) : nullptr;
        return slot ? *slot : sparse_[day];
    }

    static utc_day describe(int64_t day)
    {
        utc_day info{true, true, false, 0};
        time_t lo = (time_t)(day * SECONDS_PER_DAY), hi = lo + SECONDS_PER_DAY - 1;
        struct tm tlo, thi;
        if (!localtime_r(&lo, &tlo) || !localtime_r(&hi, &thi))
            return info;
        info.regular = tlo.tm_gmtoff == thi.tm_gmtoff;
        info.offset = (int32_t)tlo.tm_gmtoff;
        return info;
    }

    static int64_t exact(int64_t t)
    {
        time_t tt = (time_t)t;
        struct tm tm;
        if (!localtime_r(&tt, &tm))
            return floor_div(t, SECONDS_PER_DAY);
        return days_from_civil((int64_t)tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }

    zeroed_table<utc_day, kSpan> dense_;
    std::unordered_map<int64_t, utc_day> sparse_;
    int64_t base_ = 0;
    bool based_ = false;
};

// Counts per local day: a dense table around the first day counted, a map beyond it.
class day_counts {
public:
    void add(int64_t day, int64_t n)
    {
        if (!based_) {
            base_ = day - kSpan / 2;
            based_ = true;
        }
        int64_t* cell = day >= base_ && day < base_ + kSpan ? dense_.at(day - base_) : nullptr;
        if (!cell) {
            sparse_[day] += n;
            return;
        }
        *cell += n;
        low_ = std::min(low_, day - base_);
        high_ = std::max(high_, day - base_);
    }
    // Calls f(day, count) for each day counted, newest first. Days beyond the dense table lie above
    // or below all of it; the days themselves are never gathered into a list of their own.
    template <class F>
    void each_newest_first(F f)
    {
        std::vector<std::pair<int64_t, int64_t>> outside(sparse_.begin(), sparse_.end());
        std::sort(outside.begin(), outside.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        size_t k = 0;
        for (; k < outside.size() && outside[k].first >= base_ + kSpan; ++k)
            f(outside[k].first, outside[k].second);
        for (int64_t i = high_; i >= low_; --i) {
            const int64_t* cell = dense_.find(i);
            if (cell && *cell != 0)
                f(base_ + i, *cell);
        }
        for (; k < outside.size(); ++k)
            f(outside[k].first, outside[k].second);
    }

private:
    static const int64_t kSpan = 1 << 16;
    zeroed_table<int64_t, kSpan> dense_;
    std::unordered_map<int64_t, int64_t> sparse_;
    int64_t base_ = 0;
    bool based_ = false;
    int64_t low_ = kSpan;  // the dense cells counted lie in [low_, high_]
    int64_t high_ = -1;
};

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

// Counts of capture times per local day. Times come in runs that fall on one day (rows read in time
// order come day by day), so a time within the run's known interval is counted by one comparison,
// and the day is asked for, and the day table touched, once a run.
class day_runs {
public:
    void add(int64_t t)
    {
        if (t >= lo_ && t <= hi_) {
            ++run_;
            return;
        }
        flush();
        day_ = finder_.of(t, lo_, hi_);
        run_ = 1;
    }
    day_counts& counts()
    {
        flush();
        return counts_;
    }

private:
    void flush()
    {
        if (run_ > 0)
            counts_.add(day_, run_);
        run_ = 0;
    }

    local_day_finder finder_;
    day_counts counts_;
    int64_t lo_ = 1, hi_ = 0;  // empty until the first time
    int64_t day_ = 0;
    int64_t run_ = 0;
};

// Adds one key per period of the counted days to the object, newest first. A period's days come
// together, so each key is written once (as a text dictionary needs).
static void add_period_keys(day_counts& counts, int iShowMode, json_object* ptjTimespan)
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
    add_period_keys(runs.counts(), iShowMode, ptjTimespan);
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

// The span from the per-period counts (Create_Span_Counts): each pair of the view's rows gives its
// UTC days; a UTC day whose zone offset is the same at its first and last second (as day_runs
// takes it) falls on at most two local days, split at the local midnight inside it. When that
// midnight is on a whole hour the split is read from the day's hour counts; otherwise the rows of
// the cut hour (or, for an irregular day, of the whole day) are read one by one, so every zone is exact.
namespace {

struct value_free {
    void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using owned_value = std::unique_ptr<sqlite3_value, value_free>;

// A (share_folder, user) pair of the counts, its values as stored.
struct span_pair {
    owned_value share, user;
};

bool same_value(sqlite3_value* a, sqlite3_value* b)
{
    if (sqlite3_value_type(a) != sqlite3_value_type(b))
        return false;
    int n = sqlite3_value_bytes(a);
    return n == sqlite3_value_bytes(b) && memcmp(sqlite3_value_blob(a), sqlite3_value_blob(b), (size_t)n) == 0;
}

// Whether the value is this text, as SQL's = with a bound text answers on a VARCHAR column.
bool value_is(sqlite3_value* v, const std::string& text)
{
    return sqlite3_value_type(v) == SQLITE_TEXT && (size_t)sqlite3_value_bytes(v) == text.size() &&
           memcmp(sqlite3_value_text(v), text.data(), text.size()) == 0;
}

// How the local days of one zone cut a UTC day.
struct day_cut {
    enum kind_t : int8_t { unknown, whole, cut, irregular } kind = unknown;
    int64_t first_local = 0;  // the local day of the UTC day's first second
    int32_t second = 0;       // whole: 86400; cut: the second of the UTC day where the next local day begins
};

// The cuts of the UTC days asked for: a dense table around the first day (most spans), a map beyond.
class day_cuts {
public:
    const day_cut& of(int64_t day)
    {
        if (!based_) {
            base_ = day - kSpan / 2;
            based_ = true;
        }
        day_cut* slot = day >= base_ && day < base_ + kSpan ? dense_.at(day - base_) : nullptr;
        day_cut& c = slot ? *slot : sparse_[day];
        if (c.kind == day_cut::unknown)
            c = describe(day);
        return c;
    }

private:
    static day_cut describe(int64_t day)
    {
        day_cut c;
        c.kind = day_cut::irregular;
        if (day < -(1LL << 40) || day > (1LL << 40))
            return c;
        time_t lo = (time_t)(day * SECONDS_PER_DAY), hi = lo + SECONDS_PER_DAY - 1;
        struct tm tlo, thi;
        if (!localtime_r(&lo, &tlo) || !localtime_r(&hi, &thi) || tlo.tm_gmtoff != thi.tm_gmtoff)
            return c;
        int64_t offset = tlo.tm_gmtoff;
        c.first_local = floor_div((int64_t)lo + offset, SECONDS_PER_DAY);
        int64_t next = (c.first_local + 1) * SECONDS_PER_DAY - offset - (int64_t)lo;  // in (0, 86400]
        if (next <= 0 || next > SECONDS_PER_DAY)
            return c;
        c.kind = next == SECONDS_PER_DAY ? day_cut::whole : day_cut::cut;
        c.second = (int32_t)next;
        return c;
    }

    static const int64_t kSpan = 1 << 16;
    zeroed_table<day_cut, kSpan> dense_;  // all zero: kind unknown
    std::unordered_map<int64_t, day_cut> sparse_;
    int64_t base_ = 0;
    bool based_ = false;
};

// First and last second of a UTC day, held within 64 bits.
void day_bounds(int64_t day, int64_t& lo, int64_t& hi)
{
    __int128 l = (__int128)day * SECONDS_PER_DAY, h = l + SECONDS_PER_DAY - 1;
    lo = l < INT64_MIN ? INT64_MIN : (int64_t)l;
    hi = h > INT64_MAX ? INT64_MAX : (int64_t)h;
}

class counts_span {
public:
    explicit counts_span(sqlite3* db) : db_(db) {}

    // The statements over the counts; false on a catalogue without them.
    bool prepare()
    {
        std::string columns;
        for (int k = 1; k <= 23; ++k)
            columns += ", c" + std::to_string(k);
        std::string t = Lm_Sql_Capture_Time("m");
        // The rows of a pair near a time range (from the shared space's index, share and time), the
        // range tested in C on the capture time as read.
        return days_.Prepare(db_, "SELECT day, n" + columns + " FROM " LM_TABLE_SPAN_DAY
                                  " WHERE share_folder = ?1 AND user = ?2;") == 0 &&
               rows_.Prepare(db_, "SELECT " + t + " FROM LM_Media AS m WHERE m.share_folder = ?1 AND " + t + " >= ?3 AND " + t + " <= ?4 AND "
                                  "IFNULL(m.user, '') = ?2 AND " + Lm_Sql_Listable("m") + ";") == 0;
    }

    // Adds the pair's rows. 0 or a catalogue error.
    int add(const span_pair& pair)
    {
        days_.Reset();
        sqlite3_bind_value(days_.Get(), 1, pair.share.get());
        sqlite3_bind_value(days_.Get(), 2, pair.user.get());
        int rc;
        for (rc = days_.First(); rc == 1; rc = days_.Next()) {
            int64_t day = days_.Col_Int(0), n = days_.Col_Int(1);
            if (day == LM_SPAN_UNDATED_DAY) {
                counts().add(0, n);
                continue;
            }
            const day_cut& cut = cuts_.of(day);
            int64_t lo, hi;
            day_bounds(day, lo, hi);
            if (cut.kind == day_cut::irregular) {
                if ((rc = each_row(pair, lo, hi, [this](int64_t t) { runs_.add(t); })) < 0)
                    return rc;
                continue;
            }
            if (cut.kind == day_cut::whole) {
                counts().add(cut.first_local, n);
                continue;
            }
            int hour = cut.second / 3600;
            int64_t before = hour == 0 ? 0 : days_.Col_Int(1 + hour);
            if (cut.second % 3600 != 0) {
                int64_t extra = 0;
                rc = each_row(pair, lo + hour * 3600, lo + cut.second - 1, [&extra](int64_t) { ++extra; });
                if (rc < 0)
                    return rc;
                before += extra;
            }
            if (before > 0)
                counts().add(cut.first_local, before);
            if (n - before > 0)
                counts().add(cut.first_local + 1, n - before);
        }
        return rc < 0 ? rc : 0;
    }

    day_counts& counts() { return runs_.counts(); }

private:
    // Calls f(t) for each listable row of the pair whose capture time t (as read) lies in
    // [lo, hi] and is dated. The index range is widened by a second each way (a real time reads
    // as the integer toward zero), and left open where a bound is past 2^53 (a double would round it).
    template <class F>
    int each_row(const span_pair& pair, int64_t lo, int64_t hi, F f)
    {
        const int64_t exact = 1LL << 53;
        rows_.Reset();
        sqlite3_bind_value(rows_.Get(), 1, pair.share.get());
        sqlite3_bind_value(rows_.Get(), 2, pair.user.get());
        rows_.Double(3, lo > -exact && lo < exact ? (double)lo - 1 : -INFINITY);
        rows_.Double(4, hi > -exact && hi < exact ? (double)hi + 1 : INFINITY);
        int rc;
        for (rc = rows_.First(); rc == 1; rc = rows_.Next()) {
            int64_t t = rows_.Col_Int(0);
            if (t != 0 && t >= lo && t <= hi)
                f(t);
        }
        return rc < 0 ? rc : 0;
    }

    sqlite3* db_;
    Lm_Statement days_, rows_;
    day_cuts cuts_;
    day_runs runs_;
};

// Every pair of the counts, in key order, one seek each (there are a few per source and user).
int span_pairs(sqlite3* db, std::vector<span_pair>& pairs)
{
    Lm_Statement first, next;
    int rc = first.Prepare(db, "SELECT share_folder, user FROM " LM_TABLE_SPAN_FOLDER
                               " ORDER BY share_folder, user LIMIT 1;");
    if (rc == 0)
        rc = next.Prepare(db, "SELECT share_folder, user FROM " LM_TABLE_SPAN_FOLDER
                              " WHERE (share_folder, user) > (?1, ?2) ORDER BY share_folder, user LIMIT 1;");
    if (rc != 0)
        return rc;
    Lm_Statement* stmt = &first;
    while ((rc = stmt->First()) == 1) {
        sqlite3_stmt* row = stmt->Get();
        pairs.push_back({owned_value(sqlite3_value_dup(sqlite3_column_value(row, 0))),
                         owned_value(sqlite3_value_dup(sqlite3_column_value(row, 1)))});
        if (!pairs.back().share || !pairs.back().user)
            return LM_E_FAILED;
        next.Reset();
        sqlite3_bind_value(next.Get(), 1, pairs.back().share.get());
        sqlite3_bind_value(next.Get(), 2, pairs.back().user.get());
        stmt = &next;
    }
    return rc < 0 ? rc : 0;
}

// The pairs whose rows lie wholly in the member folders of view 2; false in *pblWhole when some
// pair has rows both in and outside them (its rows must then be read by folder). 0 or an error.
int view2_pairs(sqlite3* db, Lm_View2_Folders& folders, std::vector<span_pair>& pairs, bool* pblWhole)
{
    std::vector<std::pair<const std::string*, long long>> members;
    int rc = folders.Member_Folders(members);
    if (rc < 0)
        return rc;
    // Each storage has one text in the holder: members are compared by its address, never by text.
    std::sort(members.begin(), members.end());
    std::vector<const std::string*> storages;
    for (const auto& m : members)
        if (storages.empty() || storages.back() != m.first)
            storages.push_back(m.first);
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, "SELECT share_folder, user, storage, inPar FROM " LM_TABLE_SPAN_FOLDER ";")) != 0)
        return rc;
    *pblWhole = true;
    span_pair current;
    bool in = false, out = false;
    auto close = [&] {
        if (in && out)
            *pblWhole = false;
        else if (in)
            pairs.push_back(std::move(current));
        in = out = false;
    };
    std::string storage_text;
    const std::string* storage = nullptr;  // the members' text of storage_text, or null
    while ((rc = stmt.Next()) == 1) {
        sqlite3_stmt* row = stmt.Get();
        sqlite3_value* share = sqlite3_column_value(row, 0);
        sqlite3_value* user = sqlite3_column_value(row, 1);
        if (!current.share || !same_value(current.share.get(), share) || !same_value(current.user.get(), user)) {
            if (current.share)
                close();
            current.share.reset(sqlite3_value_dup(share));
            current.user.reset(sqlite3_value_dup(user));
            if (!current.share || !current.user)
                return LM_E_FAILED;
        }
        // As the folder statement binds them: a text storage and an integer folder.
        bool member = false;
        if (sqlite3_column_type(row, 2) == SQLITE_TEXT && sqlite3_column_type(row, 3) == SQLITE_INTEGER) {
            const char* text = (const char*)sqlite3_column_text(row, 2);
            size_t bytes = (size_t)sqlite3_column_bytes(row, 2);
            if (storage_text.size() != bytes || memcmp(storage_text.data(), text, bytes) != 0 ||
                storage_text.empty()) {
                storage_text.assign(text, bytes);
                storage = nullptr;
                for (const std::string* known : storages)
                    if (*known == storage_text)
                        storage = known;
            }
            member = storage && std::binary_search(members.begin(), members.end(),
                                                   std::make_pair(storage, (long long)sqlite3_column_int64(row, 3)));
        }
        (member ? in : out) = true;
    }
    if (rc < 0)
        return rc;
    if (current.share)
        close();
    return 0;
}

} // namespace

// The span over the chosen pairs. 0 or a catalogue error.
static int span_of_pairs(sqlite3* db, const std::vector<const span_pair*>& pairs, int mode, json_object* out)
{
    counts_span span(db);
    if (!span.prepare())
        return LM_E_FAILED;
    for (const span_pair* pair : pairs) {
        int rc = span.add(*pair);
        if (rc != 0)
            return rc;
    }
    add_period_keys(span.counts(), mode, out);
    return 0;
}

// Whether the catalogue keeps the span counts (a catalogue not yet upgraded reads its rows).
static bool has_span_counts(sqlite3* db)
{
    Lm_Statement stmt;
    return stmt.Prepare(db, "SELECT 1 FROM " LM_TABLE_SPAN_DAY ", " LM_TABLE_SPAN_FOLDER " LIMIT 0;") == 0;
}

// The span from the counts over every pair, each taken times(pair) times. 0 or a catalogue error.
template <class F>
static int counts_span_of(sqlite3* db, int mode, json_object* out, F times)
{
    std::vector<span_pair> pairs;
    int rc = span_pairs(db, pairs);
    if (rc != 0)
        return rc;
    std::vector<const span_pair*> chosen;
    for (const span_pair& pair : pairs)
        for (int k = times(pair); k > 0; --k)
            chosen.push_back(&pair);
    return span_of_pairs(db, chosen, mode, out);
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
    if (has_span_counts(db))
        return counts_span_of(db, mode, out, [&](const span_pair& pair) {
            // A source named twice is read twice, as the rows below are; the home part once.
            int times = 0;
            for (const std::string& source : view.vecSources)
                times += value_is(pair.share.get(), source);
            if (times == 0 && view.blHome && value_is(pair.user.get(), user))
                times = 1;
            return times;
        });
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
    add_period_keys(runs.counts(), mode, out);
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
    if (has_span_counts(db)) {
        std::vector<span_pair> pairs;
        bool whole = false;
        if ((rc = view2_pairs(db, folders, pairs, &whole)) != 0)
            return rc;
        if (whole) {
            std::vector<const span_pair*> chosen;
            for (const span_pair& pair : pairs)
                chosen.push_back(&pair);
            return span_of_pairs(db, chosen, mode, out);
        }
    }
    day_runs runs;
    Lm_Statement stmt;
    // Without the folder index (a catalogue not yet upgraded) the statement does not prepare.
    rc = stmt.Prepare(db, Lm_Timeline_Span_Folder_Sql()) == 0 ? view2_span_by_folder(stmt, folders, runs)
                                                                : view2_span_by_time(db, folders, runs);
    if (rc != 0)
        return rc;
    add_period_keys(runs.counts(), mode, out);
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
    if (has_span_counts(db)) {
        // The shared space's rows, when its share is readable (as Lm_Sql_View's condition for view 3).
        Lm_Read_Snapshot snapshot(db);
        static const std::string kShared = "Photos";
        bool readable = Lm_User_Can_Read_Source(pszUser, kShared.c_str()) == 1;
        return counts_span_of(db, iShowMode, ptjTimespan,
                              [&](const span_pair& pair) { return readable && value_is(pair.share.get(), kShared); });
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

// One page of full media items through the reader given.
static int time_part(const char* user, long start, long end, int view_type, int asc, int num, int offset,
                     Sqlite_Row_Callback reader, void* context)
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
    return stmt.Rows(reader, context);
}

int Timeline_Get_Time_Part(const char* pszUser, long tStart, long tEnd, int iViewType, int blAsc, int nNum,
                           int nOffset, json_object* ptjList)
{
    if (!ptjList)
        return LM_E_INVALID;
    return time_part(pszUser, tStart, tEnd, iViewType, blAsc, nNum, nOffset, Callback_Timerange_Image_List, ptjList);
}

int Timeline_Get_Time_Part(const char* pszUser, long tStart, long tEnd, int iViewType, int blAsc, int nNum,
                           int nOffset, Json_Text_Rows& rows)
{
    return time_part(pszUser, tStart, tEnd, iViewType, blAsc, nNum, nOffset, Lm_Read_Media_Text_Row, &rows);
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
