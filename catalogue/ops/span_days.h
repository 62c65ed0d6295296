// Counting capture times per local day of the process's zone, for the timeline spans: the day of a
// time as localtime_r gives it, asked for once per UTC day whose offset does not change within it.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include <json-c/json.h>

#define LM_SECONDS_PER_DAY 86400

namespace lm_span {

inline int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
inline int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

inline void civil_from_days(int64_t z, int64_t& y, int& m, int& d)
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
        int64_t day = floor_div(t, LM_SECONDS_PER_DAY);
        utc_day& info = lookup(day);
        if (!info.seen) {
            info.seen = true;
            return exact(t);
        }
        if (!info.known)
            info = describe(day);
        if (!info.regular)
            return exact(t);
        int64_t local = floor_div(t + info.offset, LM_SECONDS_PER_DAY);
        lo = std::max(day * LM_SECONDS_PER_DAY, local * LM_SECONDS_PER_DAY - info.offset);
        hi = std::min(day * LM_SECONDS_PER_DAY + LM_SECONDS_PER_DAY - 1, local * LM_SECONDS_PER_DAY + LM_SECONDS_PER_DAY - 1 - info.offset);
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
        // A day whose seconds do not fit a time_t is read row by row, as an irregular one.
        if (day <= INT64_MIN / LM_SECONDS_PER_DAY || day >= INT64_MAX / LM_SECONDS_PER_DAY - 1)
            return info;
        time_t lo = (time_t)(day * LM_SECONDS_PER_DAY), hi = lo + LM_SECONDS_PER_DAY - 1;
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
            return floor_div(t, LM_SECONDS_PER_DAY);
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


// Adds one key per period of the counted days to the object, newest first, with its count.
void Add_Period_Keys(day_counts& counts, int iShowMode, json_object* ptjTimespan);

} // namespace lm_span
