// Small steps the benchmark programs share: the time since a moment, and a tool run whose failure
// is told on standard error.
#pragma once

#include "tests/support/test_root.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline bool run(const std::vector<std::string>& argv)
{
    std::string out, err;
    int status = Run_Program(argv, &out, &err);
    if (status != 0)
        fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), status, err.c_str());
    return status == 0;
}
