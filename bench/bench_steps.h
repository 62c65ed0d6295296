// Small steps the benchmark programs share: the time since a moment, p50 and p95 of repeated calls,
// a tool run whose failure is told on standard error, and a root with alice, her share Photos and
// the catalogue.
#pragma once

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/user_init.h"
#include "host/fixture/fixture.h"
#include "tests/support/test_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Call_Figures {
    double p50 = 0, p95 = 0;
};

// p50 and p95 of times in milliseconds.
inline Call_Figures Figures_Of(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    Call_Figures f;
    f.p50 = ms[ms.size() / 2];
    f.p95 = ms[std::min(ms.size() - 1, (size_t)((double)ms.size() * 0.95))];
    return f;
}

inline double Time_Call_Ms(const std::function<void()>& fn)
{
    auto start = std::chrono::steady_clock::now();
    fn();
    return seconds_since(start) * 1e3;
}

// p50 and p95 of `rounds` timed calls of fn(round).
inline Call_Figures Measure_Calls(int rounds, const std::function<void(int)>& fn)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i)
        ms.push_back(Time_Call_Ms([&] { fn(i); }));
    return Figures_Of(ms);
}

// The same for several calls taken in turn within each round, so a case and its floor share the
// machine's slower and faster moments: one figure per call, in their order.
inline std::vector<Call_Figures> Measure_In_Turn(int rounds, const std::vector<std::function<void()>>& calls)
{
    std::vector<std::vector<double>> ms(calls.size());
    for (int i = 0; i < rounds; ++i)
        for (size_t k = 0; k < calls.size(); ++k)
            ms[k].push_back(Time_Call_Ms(calls[k]));
    std::vector<Call_Figures> out;
    for (const std::vector<double>& one : ms)
        out.push_back(Figures_Of(one));
    return out;
}

inline void Print_Figures(const char* what, const Call_Figures& f, const char* note = "")
{
    printf("%-44s p50 %9.2f ms  p95 %9.2f ms%s\n", what, f.p50, f.p95, note);
}

inline bool run(const std::vector<std::string>& argv)
{
    std::string out, err;
    int status = Run_Program(argv, &out, &err);
    if (status != 0)
        fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), status, err.c_str());
    return status == 0;
}

// A root (under the TestRoot the caller made) with the user alice, the share Photos she may write
// and the catalogue with its read indexes, as the install leaves them (caretaker makes the indexes;
// the synchronisation's list queries use them).
inline bool prepare_host()
{
    if (Host_Prepare(Program_Dir()) != 0)
        return false;
    HostUser alice;
    alice.strName = "alice";
    alice.uid = alice.gid = 1501;
    HostShare photos;
    photos.strName = "Photos";
    photos.mapPrivilege["alice"] = 2;
    if (Host_Add_User(alice) != 0 || Host_Add_Share(photos) != 0 || Initialize_Configure() != 0 ||
        Initial_Create_User_LM_Folder_Database("alice") != 0)
        return false;
    RAIIful_Sqlite db;
    return Sqlite_Open_Lumaro(db.Out()) == 0 && Create_Read_Indexes(db) == 0;
}
