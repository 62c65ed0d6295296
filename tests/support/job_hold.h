// A long job's worker read during its hold: it is stopped as soon as its result file is there, so the
// first read falls inside the hold however slow the machine; let go, it sleeps out the rest.
#pragma once

#include "catalogue/ops/long_jobs.h"
#include "host/processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// read() once while the worker pid holds its finished record, and once after the worker is gone.
template <class Read>
std::pair<std::string, std::string> Read_During_And_After_Job_Hold(int pid, int nWaitTicks, Read read)
{
    // A pid of 0 or below would stop the whole process group, the test runner included.
    if (pid <= 0) {
        ADD_FAILURE() << "no worker pid: " << pid;
        return {read(), read()};
    }
    int result = 0;
    for (int i = 0; i < nWaitTicks && Lm_Job_Read_Result(pid, &result) != 1; ++i)
        usleep(10000);
    EXPECT_EQ(kill(pid, SIGSTOP), 0) << "the worker's hold ran out before it could be stopped";
    std::string during = read();
    std::vector<pid_t> workers = Find_Processes_By_Name("lumaro");
    EXPECT_NE(std::find(workers.begin(), workers.end(), pid), workers.end()) << "the worker is gone";
    kill(pid, SIGCONT);
    for (int i = 0; i < 1000 && Check_Process(pid) == 0; ++i)
        usleep(10000);
    EXPECT_NE(Check_Process(pid), 0) << "the worker outlived its hold";
    return {during, read()};
}
