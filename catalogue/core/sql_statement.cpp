// Statements of the catalogue (see sql_statement.h).
// Only a statement's first step is retried: once rows were handed out, a retry would hand them out twice.
#include "catalogue/core/sql_statement.h"

#include "base/result_codes.h"

#include <string>
#include <vector>

// A failed prepare or step, named in the retry log when the statement has a caller.
int Lm_Statement::failed(const char* pszSql)
{
    if (caller_ && db_) {
        std::string log = std::string(caller_) + "\t\tSql failed! [" + (pszSql ? pszSql : "") + "]. " +
                          sqlite3_errmsg(db_);
        Sync_Retry_Log(log.c_str());
    }
    return LM_E_FAILED;
}

int Lm_Statement::Prepare(sqlite3* pSqlite, const char* pszSql, const char* pszCaller)
{
    db_ = pSqlite;
    caller_ = pszCaller;
    bind_failed_ = false;
    int rc = sqlite3_prepare_v2(pSqlite, pszSql, -1, stmt_.Out(), nullptr);
    if (rc == SQLITE_OK)
        return stmt_.Get() ? 0 : LM_E_FAILED;
    return failed(pszSql);
}

Lm_Statement& Lm_Statement::Text(const char* pszName, const char* text)
{
    int idx = sqlite3_bind_parameter_index(stmt_, pszName);
    return idx == 0 ? *this : Text(idx, text);
}

Lm_Statement& Lm_Statement::Text(const char* pszName, const std::string& text)
{
    int idx = sqlite3_bind_parameter_index(stmt_, pszName);
    return idx == 0 ? *this : Text(idx, text);
}

Lm_Statement& Lm_Statement::Int(const char* pszName, long long value)
{
    int idx = sqlite3_bind_parameter_index(stmt_, pszName);
    return idx == 0 ? *this : Int(idx, value);
}

int Lm_Statement::Run(int* pnChanged)
{
    if (!usable())
        return LM_E_FAILED;
    int rc = Sqlite_Step_With_Retry(stmt_);
    if (rc == LM_E_FAILED || (rc >= 0 && rc != SQLITE_DONE))
        return failed(sqlite3_sql(stmt_));
    if (rc < 0)
        return rc;
    if (pnChanged)
        *pnChanged = sqlite3_changes(db_);
    return 0;
}

int Lm_Statement::First()
{
    if (!usable())
        return LM_E_FAILED;
    int rc = Sqlite_Step_With_Retry(stmt_);
    if (rc == LM_E_FAILED)
        return failed(sqlite3_sql(stmt_));
    if (rc < 0)
        return rc;
    return rc == SQLITE_ROW ? 1 : 0;
}

int Lm_Statement::Next()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return 1;
    return rc == SQLITE_DONE ? 0 : failed(sqlite3_sql(stmt_));
}

int Lm_Statement::Step()
{
    if (!usable())
        return -1;
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && caller_)
        failed(sqlite3_sql(stmt_));
    return rc;
}

// The column names in cells[n, 2n), set once per result: they do not change from row to row.
static void name_cells(sqlite3_stmt* stmt, std::vector<char*>& cells)
{
    int n = sqlite3_column_count(stmt);
    cells.assign((size_t)n * 2, nullptr);
    for (int i = 0; i < n; ++i)
        cells[(size_t)(n + i)] = const_cast<char*>(sqlite3_column_name(stmt, i));
}

// The current row's values in cells[0, n), handed to the reader with the names.
static int hand_row(sqlite3_stmt* stmt, std::vector<char*>& cells, Sqlite_Row_Callback reader, void* context)
{
    int n = (int)(cells.size() / 2);
    for (int i = 0; i < n; ++i)
        cells[(size_t)i] = (char*)sqlite3_column_text(stmt, i);
    return reader(context, n, cells.data(), cells.data() + n);
}

int Lm_Statement::Row(Sqlite_Row_Callback pfnReader, void* pContext)
{
    std::vector<char*> cells;
    name_cells(stmt_, cells);
    return hand_row(stmt_, cells, pfnReader, pContext);
}

int Lm_Statement::Rows(Sqlite_Row_Callback pfnReader, void* pContext)
{
    std::vector<char*> cells;
    int rc = First();
    if (rc == 1)
        name_cells(stmt_, cells);
    for (; rc == 1; rc = Next())
        if (pfnReader && hand_row(stmt_, cells, pfnReader, pContext) != 0)
            return LM_E_FAILED;
    return rc;
}

int Lm_Statement::Each_Row(const std::function<void(const Lm_Statement&)>& fnRow)
{
    int rc = First();
    for (; rc == 1; rc = Next())
        fnRow(*this);
    return rc;
}

Lm_Read_Snapshot::Lm_Read_Snapshot(sqlite3* pSqlite)
    : m_db(pSqlite), m_open(pSqlite && sqlite3_get_autocommit(pSqlite) &&
                            sqlite3_exec(pSqlite, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK)
{
}

Lm_Read_Snapshot::~Lm_Read_Snapshot()
{
    // Nothing was written: ending the transaction only lets the snapshot go.
    if (m_open && sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
}
