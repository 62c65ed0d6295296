// Timeline spans from the per-period counts (Create_Span_Counts) in place of the rows: the same
// answers as the row scans of timeline.cpp, byte for byte, in every zone.
#include "catalogue/ops/timeline_counts.h"

#include "base/result_codes.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/span_days.h"
#include "catalogue/ops/sql_fragments.h"

#include <math.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using lm_span::day_counts;
using lm_span::day_runs;
using lm_span::floor_div;
using lm_span::zeroed_table;

// The span from the per-period counts (Create_Span_Counts): each pair of the view's rows gives its
// UTC days; a UTC day whose zone offset is the same at its first and last second (as day_runs
// takes it) falls on at most two local days, split at the local midnight inside it. When that
// midnight is on a whole hour the split is read from the day's hour counts; otherwise the rows of
// the cut hour are read one by one. A day whose offset changes within it (a daylight-saving change)
// is taken hour by hour the same way: an hour whose offset is the same at its first and last second
// and whose both ends fall on one local day is counted whole, the rows of another hour are read.
// So every zone is exact.
namespace {

struct value_free {
    void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using owned_value = std::unique_ptr<sqlite3_value, value_free>;

// A (share_folder, user) pair of the counts, its values as stored.
struct span_pair {
    owned_value share, user;
};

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

// The local day of each hour of an irregular UTC day, or kSplit where the hour's seconds do not
// all fall on one local day (or its offset changes within it): its rows are read.
struct hour_days {
    static const int64_t kSplit = INT64_MIN;
    bool known = false;  // false: the day's seconds do not fit a time_t; every row is read
    int64_t local[24];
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

    // The hours of an irregular day (a handful a year), described once.
    const hour_days& hours_of(int64_t day)
    {
        auto it = hours_.find(day);
        if (it == hours_.end())
            it = hours_.emplace(day, describe_hours(day)).first;
        return it->second;
    }

private:
    static bool fits(int64_t day) { return day >= -(1LL << 40) && day <= (1LL << 40); }

    static day_cut describe(int64_t day)
    {
        day_cut c;
        c.kind = day_cut::irregular;
        if (!fits(day))
            return c;
        time_t lo = (time_t)(day * LM_SECONDS_PER_DAY), hi = lo + LM_SECONDS_PER_DAY - 1;
        struct tm tlo, thi;
        if (!localtime_r(&lo, &tlo) || !localtime_r(&hi, &thi) || tlo.tm_gmtoff != thi.tm_gmtoff)
            return c;
        int64_t offset = tlo.tm_gmtoff;
        c.first_local = floor_div((int64_t)lo + offset, LM_SECONDS_PER_DAY);
        int64_t next = (c.first_local + 1) * LM_SECONDS_PER_DAY - offset - (int64_t)lo;  // in (0, 86400]
        if (next <= 0 || next > LM_SECONDS_PER_DAY)
            return c;
        c.kind = next == LM_SECONDS_PER_DAY ? day_cut::whole : day_cut::cut;
        c.second = (int32_t)next;
        return c;
    }

    static hour_days describe_hours(int64_t day)
    {
        hour_days h;
        if (!fits(day))
            return h;
        h.known = true;
        for (int k = 0; k < 24; ++k) {
            time_t lo = (time_t)(day * LM_SECONDS_PER_DAY + k * 3600), hi = lo + 3599;
            struct tm tlo, thi;
            h.local[k] = hour_days::kSplit;
            if (!localtime_r(&lo, &tlo) || !localtime_r(&hi, &thi) || tlo.tm_gmtoff != thi.tm_gmtoff)
                continue;
            int64_t first = floor_div((int64_t)lo + tlo.tm_gmtoff, LM_SECONDS_PER_DAY);
            if (first == floor_div((int64_t)hi + thi.tm_gmtoff, LM_SECONDS_PER_DAY))
                h.local[k] = first;
        }
        return h;
    }

    static const int64_t kSpan = 1 << 16;
    zeroed_table<day_cut, kSpan> dense_;  // all zero: kind unknown
    std::unordered_map<int64_t, day_cut> sparse_;
    std::unordered_map<int64_t, hour_days> hours_;
    int64_t base_ = 0;
    bool based_ = false;
};

// First and last second of a UTC day, held within 64 bits.
void day_bounds(int64_t day, int64_t& lo, int64_t& hi)
{
    __int128 l = (__int128)day * LM_SECONDS_PER_DAY, h = l + LM_SECONDS_PER_DAY - 1;
    lo = l < INT64_MIN ? INT64_MIN : (int64_t)l;
    hi = h > INT64_MAX ? INT64_MAX : (int64_t)h;
}

// A span that must read the rows of more days than 32 and one in 32 of the days it counted (a zone
// whose local midnight is off the whole hour, as a half-hour zone's every day) reads all its rows
// instead: day by day it would cost more.
const int kTooManyReads = 1;

// The hour counts of a day: cK of the table for 0 < K < 24, 0 at K = 0 and n at K = 24.
struct hour_counts {
    int64_t n = 0;
    int64_t below[25] = {};
};

class counts_span {
public:
    explicit counts_span(sqlite3* db) : db_(db) {}

    // The statements over the counts; false on a catalogue without them. The pairs' day rows are
    // read with the hour counts of the cut hours that the zone's offsets over their days give
    // (sampled): a day cut at another hour, or irregular, has its row read again whole.
    bool prepare(const std::vector<const span_pair*>& pairs)
    {
        std::string all;
        for (int k = 1; k <= 23; ++k)
            all += ", c" + std::to_string(k);
        std::string t = Lm_Sql_Capture_Time("m");
        // The rows of a pair near a time range (from the shared space's index, share and time), the
        // range tested in C on the capture time as read.
        // The first and the last dated day of a pair, a seek each (min and max in one statement read all its days).
        std::string dated = "FROM " LM_TABLE_SPAN_DAY " WHERE share_folder = ?1 AND user = ?2 AND day < " +
                            std::to_string(LM_SPAN_UNDATED_DAY);
        if (first_.Prepare(db_, "SELECT day " + dated + " ORDER BY day LIMIT 1;") != 0 ||
            last_.Prepare(db_, "SELECT day " + dated + " ORDER BY day DESC LIMIT 1;") != 0 ||
            whole_.Prepare(db_, "SELECT n" + all + " FROM " LM_TABLE_SPAN_DAY " WHERE share_folder = ?1 AND user = ?2 "
                                "AND day = ?3;") != 0 ||
            rows_.Prepare(db_, "SELECT " + t + " FROM LM_Media AS m WHERE m.share_folder = ?1 AND " + t + " >= ?3 AND " +
                               t + " <= ?4 AND IFNULL(m.user, '') = ?2 AND " + Lm_Sql_Listable("m") + ";") != 0)
            return false;
        bool hour[24] = {};
        if (!sample_cut_hours(pairs, hour))
            return false;
        std::string columns;
        int at = 2;
        for (int k = 0; k < 24; ++k) {
            column_[k] = -1;
            if (k > 0 && hour[k]) {
                columns += ", c" + std::to_string(k);
                column_[k] = at++;
            }
        }
        return days_.Prepare(db_, "SELECT day, n" + columns + " FROM " LM_TABLE_SPAN_DAY
                                  " WHERE share_folder = ?1 AND user = ?2;") == 0;
    }

    // Adds the pair's rows. 0, kTooManyReads, or a catalogue error.
    int add(const span_pair& pair)
    {
        bind(days_, pair);
        later_.clear();
        int rc;
        for (rc = days_.First(); rc == 1; rc = days_.Next()) {
            int64_t day = days_.Col_Int(0), n = days_.Col_Int(1);
            ++day_rows_;
            if (day == LM_SPAN_UNDATED_DAY) {
                counts().add(0, n);
                continue;
            }
            const day_cut& cut = cuts_.of(day);
            if (cut.kind == day_cut::whole) {
                counts().add(cut.first_local, n);
                continue;
            }
            int hour = cut.second / 3600;
            if (cut.kind == day_cut::cut && (hour == 0 || column_[hour] >= 0)) {
                hour_counts c;
                c.n = n;
                c.below[hour] = hour == 0 ? 0 : days_.Col_Int(column_[hour]);
                if ((rc = add_cut(pair, day, cut, c)) != 0)
                    return rc;
                continue;
            }
            later_.push_back(day);
        }
        if (rc < 0)
            return rc;
        for (int64_t day : later_)
            if ((rc = add_whole_row(pair, day)) != 0)
                return rc;
        return 0;
    }

    day_counts& counts() { return runs_.counts(); }

private:
    static void bind(Lm_Statement& stmt, const span_pair& pair)
    {
        stmt.Reset();
        sqlite3_bind_value(stmt.Get(), 1, pair.share.get());
        sqlite3_bind_value(stmt.Get(), 2, pair.user.get());
    }

    // The cut hours of the zone over the pairs' dated days, a day in about every 30 (at most 512
    // days asked about). false on a catalogue error.
    bool sample_cut_hours(const std::vector<const span_pair*>& pairs, bool hour[24])
    {
        bool any = false;
        int64_t first = 0, last = 0;
        for (const span_pair* pair : pairs) {
            bind(first_, *pair);
            bind(last_, *pair);
            int rc = first_.First();
            if (rc == 1 && (rc = last_.First()) == 1) {
                int64_t lo = first_.Col_Int(0), hi = last_.Col_Int(0);
                first = any ? std::min(first, lo) : lo;
                last = any ? std::max(last, hi) : hi;
                any = true;
            }
            if (rc < 0)
                return false;
        }
        first_.Reset();
        last_.Reset();
        if (!any)
            return true;
        __int128 range = (__int128)last - first;
        int64_t step = range / 512 > 30 ? (int64_t)(range / 512) : 30;
        for (__int128 day = first;; day += step) {
            int64_t d = day > last ? last : (int64_t)day;
            const day_cut& cut = cuts_.of(d);
            if (cut.kind == day_cut::cut)
                hour[cut.second / 3600] = true;
            if (d == last)
                break;
        }
        return true;
    }

    // A day read again with all its hour counts: a cut at an hour not read with the days, or an
    // irregular day.
    int add_whole_row(const span_pair& pair, int64_t day)
    {
        bind(whole_, pair);
        whole_.Int(3, day);
        int rc = whole_.First();
        if (rc <= 0)
            return rc < 0 ? rc : LM_E_FAILED;  // the row read a moment ago on the same snapshot
        hour_counts c;
        c.n = whole_.Col_Int(0);
        for (int k = 1; k <= 23; ++k)
            c.below[k] = whole_.Col_Int(k);
        c.below[24] = c.n;
        whole_.Reset();
        const day_cut& cut = cuts_.of(day);
        if (cut.kind == day_cut::cut)
            return add_cut(pair, day, cut, c);
        return add_irregular(pair, day, c);
    }

    // A day split at the local midnight inside it: the hours before the cut hour from the counts,
    // the cut hour's own rows before the midnight read when the midnight is off the whole hour.
    int add_cut(const span_pair& pair, int64_t day, const day_cut& cut, const hour_counts& c)
    {
        int64_t lo, hi;
        day_bounds(day, lo, hi);
        int hour = cut.second / 3600;
        int64_t before = c.below[hour];
        if (cut.second % 3600 != 0) {
            int64_t extra = 0;
            int rc = each_row(pair, lo + hour * 3600, lo + cut.second - 1, [&extra](int64_t) { ++extra; });
            if (rc != 0)
                return rc;
            before += extra;
        }
        if (before > 0)
            counts().add(cut.first_local, before);
        if (c.n - before > 0)
            counts().add(cut.first_local + 1, c.n - before);
        return 0;
    }

    // A day whose offset changes within it, hour by hour; runs of hours on one local day together.
    int add_irregular(const span_pair& pair, int64_t day, const hour_counts& c)
    {
        int64_t lo, hi;
        day_bounds(day, lo, hi);
        const hour_days& h = cuts_.hours_of(day);
        if (!h.known)
            return each_row(pair, lo, hi, [this](int64_t t) { runs_.add(t); });
        for (int k = 0; k < 24;) {
            if (h.local[k] == hour_days::kSplit) {
                int rc = each_row(pair, lo + k * 3600, lo + k * 3600 + 3599, [this](int64_t t) { runs_.add(t); });
                if (rc != 0)
                    return rc;
                ++k;
                continue;
            }
            int end = k + 1;
            while (end < 24 && h.local[end] == h.local[k])
                ++end;
            if (c.below[end] - c.below[k] > 0)
                counts().add(h.local[k], c.below[end] - c.below[k]);
            k = end;
        }
        return 0;
    }

    // Calls f(t) for each listable row of the pair whose capture time t (as read) lies in
    // [lo, hi] and is dated. The index range is widened by a second each way (a real time reads
    // as the integer toward zero), and left open where a bound is past 2^53 (a double would round it).
    template <class F>
    int each_row(const span_pair& pair, int64_t lo, int64_t hi, F f)
    {
        if (++reads_ > 32 + day_rows_ / 32)
            return kTooManyReads;
        const int64_t exact = 1LL << 53;
        bind(rows_, pair);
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
    int reads_ = 0;
    int64_t day_rows_ = 0;  // days counted so far
    Lm_Statement days_, first_, last_, whole_, rows_;
    int column_[24];  // the column of cK in days_, or -1
    std::vector<int64_t> later_;
    day_cuts cuts_;
    day_runs runs_;
};

// Every pair of the counts, in key order, one seek each (there are a few per source and user). The
// seeks compare one column each: a row value's comparison (share_folder, user) > (?, ?) steps over
// the folder rows of the pair before, where these seek past them.
int span_pairs(sqlite3* db, std::vector<span_pair>& pairs)
{
    Lm_Statement first, same_share, next_share;
    int rc = first.Prepare(db, "SELECT share_folder, user FROM " LM_TABLE_SPAN_FOLDER
                               " ORDER BY share_folder, user LIMIT 1;");
    if (rc == 0)
        rc = same_share.Prepare(db, "SELECT share_folder, user FROM " LM_TABLE_SPAN_FOLDER
                                    " WHERE share_folder = ?1 AND user > ?2 ORDER BY share_folder, user LIMIT 1;");
    if (rc == 0)
        rc = next_share.Prepare(db, "SELECT share_folder, user FROM " LM_TABLE_SPAN_FOLDER
                                    " WHERE share_folder > ?1 ORDER BY share_folder, user LIMIT 1;");
    if (rc != 0)
        return rc;
    Lm_Statement* stmt = &first;
    while (true) {
        rc = stmt->First();
        if (rc == 0 && stmt == &same_share) {
            next_share.Reset();
            sqlite3_bind_value(next_share.Get(), 1, pairs.back().share.get());
            stmt = &next_share;
            rc = stmt->First();
        }
        if (rc != 1)
            break;
        sqlite3_stmt* row = stmt->Get();
        pairs.push_back({owned_value(sqlite3_value_dup(sqlite3_column_value(row, 0))),
                         owned_value(sqlite3_value_dup(sqlite3_column_value(row, 1)))});
        if (!pairs.back().share || !pairs.back().user)
            return LM_E_FAILED;
        same_share.Reset();
        sqlite3_bind_value(same_share.Get(), 1, pairs.back().share.get());
        sqlite3_bind_value(same_share.Get(), 2, pairs.back().user.get());
        stmt = &same_share;
    }
    return rc < 0 ? rc : 0;
}

// The pairs whose rows lie wholly in the member folders of view 2; false in *pblWhole when some
// pair has rows both in and outside them (its rows must then be read by folder). Each pair's
// folders come in key order, as the folders read are kept. 0 or an error.
int view2_pairs(sqlite3* db, Lm_View2_Folders& folders, std::vector<span_pair>& pairs, bool* pblWhole)
{
    std::vector<span_pair> all;
    int rc = span_pairs(db, all);
    if (rc != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, "SELECT storage, inPar FROM " LM_TABLE_SPAN_FOLDER " WHERE share_folder = ?1 AND "
                               "user = ?2;")) != 0)
        return rc;
    *pblWhole = true;
    Lm_View2_Folders::Member_Cursor cursor;
    for (span_pair& pair : all) {
        stmt.Reset();
        sqlite3_bind_value(stmt.Get(), 1, pair.share.get());
        sqlite3_bind_value(stmt.Get(), 2, pair.user.get());
        bool in = false, out = false;
        while ((rc = stmt.Next()) == 1) {
            sqlite3_stmt* row = stmt.Get();
            // As the folder statement binds them: a text storage and an integer folder.
            bool member = sqlite3_column_type(row, 0) == SQLITE_TEXT && sqlite3_column_type(row, 1) == SQLITE_INTEGER &&
                          folders.Member_Read(cursor, (const char*)sqlite3_column_text(row, 0),
                                              (size_t)sqlite3_column_bytes(row, 0), sqlite3_column_int64(row, 1)) == 1;
            (member ? in : out) = true;
            if (in && out) {
                *pblWhole = false;
                return 0;
            }
        }
        if (rc < 0)
            return rc;
        if (in)
            pairs.push_back(std::move(pair));
    }
    return 0;
}

} // namespace

// The span over the chosen pairs. 0 or a catalogue error.
static int span_of_pairs(sqlite3* db, const std::vector<const span_pair*>& pairs, int mode, json_object* out,
                         bool* done)
{
    *done = false;
    counts_span span(db);
    if (!span.prepare(pairs))
        return LM_E_FAILED;
    for (const span_pair* pair : pairs) {
        int rc = span.add(*pair);
        if (rc == kTooManyReads)
            return 0;
        if (rc != 0)
            return rc;
    }
    lm_span::Add_Period_Keys(span.counts(), mode, out);
    *done = true;
    return 0;
}

bool Lm_Has_Span_Counts(sqlite3* db)
{
    Lm_Statement stmt;
    return stmt.Prepare(db, "SELECT 1 FROM " LM_TABLE_SPAN_DAY ", " LM_TABLE_SPAN_FOLDER " LIMIT 0;") == 0;
}

// The span from the counts over every pair, each taken times(pair) times. 0 or a catalogue error.
template <class F>
static int counts_span_of(sqlite3* db, int mode, json_object* out, bool* done, F times)
{
    *done = false;
    std::vector<span_pair> pairs;
    int rc = span_pairs(db, pairs);
    if (rc != 0)
        return rc;
    std::vector<const span_pair*> chosen;
    for (const span_pair& pair : pairs)
        for (int k = times(pair); k > 0; --k)
            chosen.push_back(&pair);
    return span_of_pairs(db, chosen, mode, out, done);
}

int Lm_Span_Counts_View1(sqlite3* pSqlite, const Lm_View_Sql& view, const char* pszUser, int iShowMode,
                         json_object* ptjTimespan, bool* pblDone)
{
    return counts_span_of(pSqlite, iShowMode, ptjTimespan, pblDone, [&](const span_pair& pair) {
        // A source named twice is read twice, as the rows are; the home part once, outside the sources.
        int times = 0;
        for (const std::string& source : view.vecSources)
            times += value_is(pair.share.get(), source);
        if (times == 0 && view.blHome && value_is(pair.user.get(), pszUser))
            times = 1;
        return times;
    });
}

int Lm_Span_Counts_Shared(sqlite3* pSqlite, bool blReadable, int iShowMode, json_object* ptjTimespan,
                          bool* pblDone)
{
    static const std::string kShared = "Photos";
    return counts_span_of(pSqlite, iShowMode, ptjTimespan, pblDone,
                          [&](const span_pair& pair) { return blReadable && value_is(pair.share.get(), kShared); });
}

int Lm_Span_Counts_View2(sqlite3* pSqlite, Lm_View2_Folders& folders, int iShowMode, json_object* ptjTimespan,
                         bool* pblDone)
{
    *pblDone = false;
    std::vector<span_pair> pairs;
    bool whole = false;
    int rc = view2_pairs(pSqlite, folders, pairs, &whole);
    if (rc != 0 || !whole)
        return rc;
    std::vector<const span_pair*> chosen;
    for (const span_pair& pair : pairs)
        chosen.push_back(&pair);
    return span_of_pairs(pSqlite, chosen, iShowMode, ptjTimespan, pblDone);
}
