// Small steps the benchmark programs share: the time since a moment, a tool run whose failure is
// told on standard error, and a root with alice, her share Photos and the catalogue.
#pragma once

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/user_init.h"
#include "host/fixture/fixture.h"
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
