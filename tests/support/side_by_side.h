// Many independent runs of a test's program side by side: each run is its own process (a CGI request
// as the web server starts one), so they share nothing but the root they read; the answers come back
// in the order asked, for the test to check one by one as it would have in a loop.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// run(i) for every i in [0, count) on up to eight threads; the results by index. run must touch no
// state of the test but what it returns (GoogleTest's assertions are safe from any thread).
inline std::vector<std::string> Side_By_Side(size_t count, const std::function<std::string(size_t)>& run)
{
    std::vector<std::string> results(count);
    std::atomic<size_t> next(0);
    auto work = [&] {
        for (size_t i; (i = next++) < count;)
            results[i] = run(i);
    };
    std::vector<std::thread> threads;
    for (unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency())); n > 0; --n)
        threads.emplace_back(work);
    for (std::thread& t : threads)
        t.join();
    return results;
}

// The same for results of any copyable type: run(i) for every i in [0, count), side by side as above,
// each result kept at its index (the thread that ran i writes only that slot).
template <typename T, typename Run>
std::vector<T> Side_By_Side_Values(size_t count, const Run& run)
{
    // std::vector<bool> packs its slots into shared words: no slot is a thread's own there.
    static_assert(!std::is_same<T, bool>::value, "a vector<bool> slot is no object of its own");
    std::vector<T> results(count);
    Side_By_Side(count, [&](size_t i) {
        results[i] = run(i);
        return std::string();
    });
    return results;
}
