// Indexes of the read model, each one kept because EXPLAIN QUERY PLAN of the query it serves uses it.
// No index names a collation: transaction connections do not register "natcompare" and must still write.
#include "read_indexes.h"

#include "dbcontrol.h"

int Create_Read_Indexes(sqlite3* pSqlite)
{
    static const char* const statements[] = {
        // Same expression as Lm_Sql_Capture_Time: the planner matches it structurally.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_CAPTURE_TIME " ON LM_Media (IFNULL(time+0,0));",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_FOLDER " ON LM_Media (storage, inPar);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_FOLDER_PARENT " ON LM_Folder (storage, inPar);",
    };
    for (const char* sql : statements) {
        int rc = Sqlite_Exec_Statement(pSqlite, sql);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Analyze_Read_Indexes(sqlite3* pSqlite)
{
    return Sqlite_Exec_Statement(pSqlite, "ANALYZE LM_Media; ANALYZE LM_Folder;");
}
