// The version steps of the schema chain and the working-copy machinery they share. Internal to the
// chain: nothing but db_upgrade.cpp calls a step, and nothing but a step runs a working copy.
#pragma once

#include <sqlite3.h>

#include <functional>

// The steps, in chain order: entry v leads to version v + 1. 0 or more on success.
int Database_Version_0_To_1();
int Database_Version_To_2();
int Database_Version_To_3();
int Database_Version_To_4();
int Database_Version_To_5();
int Database_Version_To_6();
int Database_Version_To_7();
int Database_Version_To_8();
int Database_Version_To_9();

typedef int (*Database_Upgrade_Func)();
#define LM_UPGRADE_STEP_COUNT 9
extern const Database_Upgrade_Func pUpgradeFuncArray[LM_UPGRADE_STEP_COUNT];

// Options of a step on the working copy.
struct Working_Copy_Options {
    int nVersion = 0;           // the version the step leads to
    bool bInsertData = true;    // passed to the schema step of the copy's open
    bool blForeignKeys = false; // the copy's transaction enforces foreign keys (no table rebuilds)
};

// One step on the working copy lumaro.db.upgrade:
//   the catalogue's write lock is taken; the copy is made with the online backup API; status
//   "upgrading"; work() runs on a transaction connection of the copy; the version row; commit;
//   status "moveback"; the copy is backed up into lumaro.db and the lock given back; status
//   "complete".
// Writers of other processes wait from before the copy-out to after the copy-back, so nothing
// they commit is overwritten. Any failure, a failed copy or commit included, leaves lumaro.db
// as it was and the status "failed" with the step's version. The working copy is removed at the
// end in every case. The result of the "complete" write, or the failing code.
int Run_Working_Copy_Step(const Working_Copy_Options& options, const std::function<int(sqlite3*)>& work);

// "INSERT OR REPLACE INTO Database_Version VALUES ('lumaro', N);" on the connection. 0, -37, -161.
int Write_Database_Version_Row(sqlite3* pSqlite, int nVersion);
