// The version chain's driver and the install helpers (the status file and the gate are in
// upgrade_gate.cpp, so that programs that only ask the gate do not link the upgrade steps).
#include "catalogue/indexing/db_upgrade.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "host/host_util.h"
#include "host/processes.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/indexing/upgrade_steps.h"

#include <cassert>
#include <string>

// Pause of the maintenance command before its one retry of a busy chain.
#define LM_UPGRADE_RETRY_PAUSE_MSEC 500

// The version row of a product in Database_Version, replaced when there is one. 0, -37, -161.
static int write_version_row(sqlite3* pSqlite, const char* pszDatabaseType, int nVersion)
{
    return Lm_Statement(pSqlite, "INSERT OR REPLACE INTO Database_Version VALUES (?1, ?2);")
        .Text(1, pszDatabaseType)
        .Int(2, nVersion)
        .Run();
}

int Write_Database_Version_Row(sqlite3* pSqlite, int nVersion)
{
    // Written in the transaction of the step whose version it records, so both commit together.
    assert(!sqlite3_get_autocommit(pSqlite));
    return write_version_row(pSqlite, LM_DATABASE_TYPE, nVersion);
}

int Update_Database_Version(const char* pszDatabaseType, int nVersion)
{
    if (!pszDatabaseType)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    return write_version_row(db, pszDatabaseType, nVersion);
}

int Prepare_Lumaro_Tables()
{
    RAIIful_Sqlite_Transaction txn;
    int rc = Sqlite_Open_Transaction_Lumaro(txn.Out());
    if (rc < 0)
        return rc;
    int end = txn.Close(1);
    return end < 0 ? end : rc;
}

int Database_Checkpoint()
{
    return Sqlite_Checkpoint_Lumaro();
}

const Database_Upgrade_Func pUpgradeFuncArray[LM_UPGRADE_STEP_COUNT] = {
    Database_Version_0_To_1, Database_Version_To_2, Database_Version_To_3,
    Database_Version_To_4,   Database_Version_To_5, Database_Version_To_6,
    Database_Version_To_7,   Database_Version_To_8, Database_Version_To_9,
};

// A catalogue without LM_Media is made now, at the current version: there is nothing to upgrade.
static int create_current_catalogue()
{
    RAIIful_Sqlite_Transaction txn;
    int rc = Sqlite_Open_Transaction_Lumaro(txn.Out());
    if (rc < 0)
        return rc;
    if ((rc = Record_New_Catalogue_Version(txn)) < 0)
        return rc;
    return txn.Close(1);
}

// The stored version: 0 without a Database_Version table or row. nVersion is set on 0.
int Read_Database_Version(sqlite3* db, int& nVersion)
{
    nVersion = 0;
    int rc = Sqlite_Table_Exists(db, "Database_Version");
    if (rc <= 0)
        return rc;
    Lm_Statement query(db, "SELECT `version` FROM Database_Version WHERE `name` = ?1;");
    if ((rc = query.Text(1, LM_DATABASE_TYPE).First()) < 0)
        return rc;
    if (rc == 1)
        nVersion = (int)query.Col_Int(0);
    return 0;
}

// Opens lumaro.db as it is (no pragmas, no schema step) and reads its version. A catalogue that
// has no LM_Media yet is created at the current version first.
static int current_version(int& nVersion)
{
    nVersion = 0;
    bool blBrandNew = false;
    {
        RAIIful_Sqlite db;
        int rc = Sqlite_Open_As_It_Stands(Lm_Path(LM_DATABASE_PATH), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db);
        if (rc != SQLITE_OK)
            return rc == SQLITE_BUSY ? LM_E_BUSY : LM_E_FAILED;
        int fresh = Is_Brand_New_Catalogue(db);
        if (fresh < 0)
            return fresh;
        blBrandNew = fresh == 1;
        if (!blBrandNew)
            return Read_Database_Version(db, nVersion);
    }
    int rc = create_current_catalogue();
    if (rc < 0)
        return rc;
    RAIIful_Sqlite db;
    if ((rc = Sqlite_Open_Lumaro(db.Out())) < 0)
        return rc;
    return Read_Database_Version(db, nVersion);
}

// The work tables of a catalogue at the current version made before they were part of the schema
// step. 0, or the open's or a statement's code.
static int ensure_work_tables()
{
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    return rc < 0 ? rc : Sqlite_Create_Lumaro_Work_Tables(db);
}

// The read-model indexes of a catalogue at the current version. They only speed reads up, so a
// failure is logged and does not fail the upgrade.
static void ensure_read_indexes()
{
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc == 0)
        rc = Create_Read_Indexes(db);
    if (rc == 0)
        rc = Analyze_Read_Indexes(db);
    if (rc < 0) {
        std::string log = "Database_Version_Maintenance\t\tread indexes not made. Return: " + std::to_string(rc);
        Sync_Retry_Log(log.c_str());
    }
}

int Database_Version_Maintenance()
{
    int version = 0;
    int rc = current_version(version);
    if (rc < 0)
        return rc;
    if (version > LM_DATABASE_CURRENT_VERSION)
        return 0;
    if (version < 0) {
        // No step knows where such a catalogue stands: it is left alone and reported.
        Update_Database_Upgrade_Status(LM_UPGRADE_STATUS_FAILED, 1);
        return LM_E_FAILED;
    }
    if (version == LM_DATABASE_CURRENT_VERSION) {
        if ((rc = ensure_work_tables()) < 0)
            return rc;
        ensure_read_indexes();
        return Update_Database_Upgrade_Status(LM_UPGRADE_STATUS_COMPLETE, LM_DATABASE_CURRENT_VERSION);
    }
    for (int entry = version; entry < LM_UPGRADE_STEP_COUNT; ++entry) {
        rc = pUpgradeFuncArray[entry]();
        if (rc < 0)
            return rc;
    }
    return rc;
}

int Run_Database_Upgrade_Chain()
{
    int rc = Database_Version_Maintenance();
    if (rc == LM_E_BUSY || rc == LM_E_RETRIES_OUT) {
        Sleep_MSec(LM_UPGRADE_RETRY_PAUSE_MSEC);
        rc = Database_Version_Maintenance();
    }
    Reload_All_Process("geocode");
    Reload_All_Process("visagent");
    Reload_All_Process("digester");
    return rc;
}
