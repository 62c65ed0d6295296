// How the smart-album services read a SmartDB::DBManager result: by its absolute value m, 0 and 101
// (SQLite's done code) succeed, 5 and 6 (busy, locked) give -37, any other value -161. Internal to
// the services of lmsmart.
#pragma once

#include <sqlite3.h>

#include <cstdlib>

// blConstraintOk: m = 19 (a constraint) succeeds too, for the face edits that meet a row already
// there.
inline int Judge_Manager_Result(int r, bool blConstraintOk = false)
{
    int m = std::abs(r);
    if (m == 0 || m == SQLITE_DONE || (blConstraintOk && m == SQLITE_CONSTRAINT))
        return 0;
    return m == SQLITE_BUSY || m == SQLITE_LOCKED ? -37 : -161;
}
