// Schema version chain of the catalogue, the upgrade status file and the upgrade gate every
// program asks before it touches the catalogue; also the install tool's catalogue-wide helpers.
#pragma once

#include "catalogue/core/dbcontrol.h"
#include "base/root_path.h"

#include <json-c/json.h>
#include <sqlite3.h>

// Files (logical). The working copy of a version step lives beside the catalogue.
#define LM_DB_UPGRADE_STATUS_PATH LM_INSTALL_ROOT "/etc/db_upgrade.json"
#define LM_DATABASE_UPGRADE_PATH LM_INSTALL_ROOT "/etc/lumaro.db.upgrade"

// Keys and values of db_upgrade.json ("lastest_version" is the file's own spelling).
#define LM_UPGRADE_KEY_STATUS "status"
#define LM_UPGRADE_KEY_TARGET "target_version"
#define LM_UPGRADE_KEY_LATEST "lastest_version"
#define LM_UPGRADE_STATUS_UPGRADING "upgrading"
#define LM_UPGRADE_STATUS_MOVEBACK "moveback"
#define LM_UPGRADE_STATUS_COMPLETE "complete"
#define LM_UPGRADE_STATUS_FAILED "failed"

// The upgrade gate (upgrade_gate.cpp, with the status file's reader and writer). nTargetVersion is set to 0, then to the target read from the status file.
// 1 "complete" with target 9; 0 any other status with a target (running, or between steps);
// -162 "failed"; -161 status or target missing, target 0, or no readable file; -11 the file's
// lock was not obtained.
int Is_Database_Upgrading_Complete(int& nTargetVersion);

// The parsed status file (null when absent or unparsable; the caller owns it), read under the
// lock on its path. 0, or -37 when the lock was not obtained.
int Get_Database_Upgrade_Status(json_object*& ptjoStatusBuf);

// Sets "status", "target_version" and "lastest_version" (9) under the lock, keeping other keys.
// A missing or unparsable file starts from an empty object. 0; -22 null status; -37 lock; -161
// the write failed.
int Update_Database_Upgrade_Status(const char* pszStatus, int nTargetVersion);

// Brings the catalogue to version 9 (steps 1 to 7 on a working copy that is copied back into
// lumaro.db under the catalogue's write lock, 8 and 9 in place; 9 makes the work tables). A
// catalogue already at 9 gets the work tables it lacks (Sqlite_Create_Lumaro_Work_Tables) and the
// read indexes. 0 nothing to do; the last step's result; the first negative result; -16 busy at the
// open, -161 cannot be opened, -37 the version query stayed busy.
int Database_Version_Maintenance();

// The maintenance command of the host (event kind 35): the chain, run once more after 500 ms when
// it answered -16 or -37, then reloads of "geocode", "visagent" and "digester" in this order
// whatever it answered. The chain's result.
int Run_Database_Upgrade_Chain();

// The install tool's helpers.

// The catalogue's version on an open connection: 0 and nVersion (0 when the table or its row is
// missing), or the statement's failure.
int Read_Database_Version(sqlite3* db, int& nVersion);

// "INSERT OR REPLACE INTO Database_Version VALUES (type, version)" on a plain connection of the
// catalogue. 0, -22 null type, the open's or the statement's failure.
int Update_Database_Version(const char* pszDatabaseType, int nVersion);

// Creates the missing catalogue tables and default rows in one transaction. The open's result,
// or the commit's failure.
int Prepare_Lumaro_Tables();

// Sqlite_Checkpoint_Lumaro().
int Database_Checkpoint();

