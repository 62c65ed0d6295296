// Accepted share-link URL types: 1 relay service, 2 dynamic DNS, 3 WAN address, 4 LAN address.
// Internal linkage: every module that includes this header builds its own copy at start-up.
#pragma once

#include <algorithm>
#include <vector>

static const std::vector<int> vnSharelink_URL_type = {1, 2, 3, 4};

// 1 when type is one of the URL types, 0 otherwise.
static inline int Is_Sharelink_URL_Type_Valid(int type)
{
    return std::find(vnSharelink_URL_type.begin(), vnSharelink_URL_type.end(), type) !=
                   vnSharelink_URL_type.end()
               ? 1
               : 0;
}
