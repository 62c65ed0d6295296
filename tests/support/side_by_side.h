// Many independent runs of a test's program side by side: each run is its own process (a CGI request
// as the web server starts one), so they share nothing but the root they read; the answers come back
// in the order asked, for the test to check one by one as it would have in a loop.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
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
