// The synchronisation status file dbsync_status and the emptying of the synchronisation work
// tables (also used by the start tool).
#include "catalogue/indexing/full_sync.h"

#include "base/root_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "host/host_util.h"

#include <string>

void Set_Database_Sync_Status(const char* pszStatus)
{
    if (!pszStatus)
        return;
    std::string text = std::string(pszStatus) + "\n";
    // Without the syncs: a crash may bring back the status before this write, and either one is a
    // state a crash amid a run leaves anyway ("busy" with no run alive, which the next status read
    // or start ends; "idle" when no run is alive any more). A reader never sees a mix.
    Write_File_Atomically(LM_DBSYNC_STATUS_PATH, text.data(), text.size(), 0644, LM_EPHEMERAL);
}

int Clear_Database_Search_Sync_Data(int blClearSearch)
{
    static const char* const work_sql[] = {
        // The pairing and the apply phase look rows up by key; the work tables come without index.
        "CREATE INDEX IF NOT EXISTS lm_file_check_key ON File_Check (`storage`, `inFile`);",
        "CREATE INDEX IF NOT EXISTS lm_folder_check_key ON Folder_Check (`storage`, `inFile`);",
    };
    // Emptying a table that is empty already still rewrites its pages: a commit, and the syncs of it
    // and of the checkpoint, for nothing. A table is emptied only when it holds a row.
    static const struct {
        const char* probe;
        const char* empty;
    } work_tables[] = {
        {"SELECT 1 FROM Folder_Check LIMIT 1;", "DELETE FROM Folder_Check;"},
        {"SELECT 1 FROM File_Check LIMIT 1;", "DELETE FROM File_Check;"},
    };
    static const char* const search_sql[] = {
        "Update LM_Media SET `preserved` = '[0]';",
        "Update LM_Folder SET `search` = '[0]';",
        "Update LM_Album SET `search` = '[0]';",
    };
    // On a plain connection, so that a synchronisation's kept one serves here too (no open and no
    // last-close checkpoint of a connection of its own).
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    RAIIful_Sqlite_Transaction txn;
    rc = txn.Begin(db, "Clear_Database_Search_Sync_Data");
    if (rc < 0)
        return rc;
    // All or nothing: a half-emptied work table would mix old marks into this run. The transaction
    // is rolled back unless committed.
    for (const char* sql : work_sql)
        if ((rc = Sqlite_Exec_Statement(txn, sql)) < 0)
            return rc;
    for (const auto& table : work_tables) {
        int rows = Lm_Statement(txn, table.probe).First();
        if (rows < 0)
            return rows;
        if (rows > 0 && (rc = Sqlite_Exec_Statement(txn, table.empty)) < 0)
            return rc;
    }
    if (blClearSearch) {
        for (const char* sql : search_sql)
            if ((rc = Sqlite_Exec_Statement(txn, sql)) < 0)
                return rc;
    }
    return txn.Commit();
}
