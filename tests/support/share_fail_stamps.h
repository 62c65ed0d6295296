// For tests of a password link's wait after wrong passwords: time passing is shown by moving the
// recorded failures back in share_fail.json, so a test reads the product's own wait without
// sleeping through it. Call it while no request of the root runs.
#pragma once

#include "catalogue/core/share_link_throttle.h"
#include "host/json_layer.h"

#include <gtest/gtest.h>

#include <cstdint>

// Moves the last failure of every client of the album back by ms; the number of clients moved.
inline int Share_Fail_Move_Back(const char* album, int64_t ms)
{
    RAIIful_Json all(Json_From_File(LM_SHARE_FAIL_PATH));
    json_object* clients = nullptr;
    if (!all.Get() || Json_Dict_Find_Obj(all, album, &clients) != 0 || !Json_Is_Dict(clients))
        return 0;
    int moved = 0;
    // Replacing the value of a key already there leaves the walk's table as it is.
    json_object_object_foreach(clients, name, entry)
    {
        int64_t last = 0;
        if (Json_Dict_Find_Int64(entry, "last", &last) != 0)
            continue;
        EXPECT_EQ(Json_Dict_Add_Int64(entry, "last", last - ms), 0) << name;
        ++moved;
    }
    EXPECT_EQ(Json_To_File(LM_SHARE_FAIL_PATH, all, 0600), 0);
    return moved;
}
