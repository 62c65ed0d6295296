// The smart-album schema and the manager's life: open, tables, indexes, triggers and version row, close.
// A manager on an initialised catalogue writes nothing, so building one never waits for the write lock.
#include "smart/smartdb.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/sql_statement.h"

#include <cmath>
#include <ctime>

namespace SmartDB {

// The local-time function of the manager's connection, from the C library: SQLite's own 'localtime'
// applies the year 2000's daylight-saving rules outside 1971-2037, so its texts would disagree with
// the period ranges that mktime gives the callers. NULL for a value that is no number.
static void sql_local_time(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    time_t t = 0;
    switch (sqlite3_value_numeric_type(argv[0])) {
    case SQLITE_INTEGER:
        t = (time_t)sqlite3_value_int64(argv[0]);
        break;
    case SQLITE_FLOAT: {
        double d = sqlite3_value_double(argv[0]);
        if (!(d > -1e15 && d < 1e15))
            return;
        t = (time_t)std::floor(d);
        break;
    }
    default:
        return;
    }
    const char* format = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    struct tm tm;
    // Past year 9999 SQLite's datetime gives NULL too.
    if (!format || !localtime_r(&t, &tm) || tm.tm_year + 1900 > 9999)
        return;
    char text[64];
    size_t n = strftime(text, sizeof text, format, &tm);
    if (n > 0)
        sqlite3_result_text(ctx, text, (int)n, SQLITE_TRANSIENT);
}

std::string Sql_Local_Time(const char* pszColumn, const char* pszFormat, const char* pszFallback)
{
    return std::string("IFNULL(smart_local_time(") + pszColumn + ", '" + pszFormat + "'), '" + pszFallback + "')";
}

DBManager::Transaction::~Transaction()
{
    if (m_bOpen)
        sqlite3_exec(m_pDB, "ROLLBACK", nullptr, nullptr, nullptr);
}

int DBManager::Transaction::Begin()
{
    int rc = sqlite3_exec(m_pDB, "BEGIN", nullptr, nullptr, nullptr);
    m_bOpen = rc == SQLITE_OK;
    return rc;
}

int DBManager::Transaction::Commit()
{
    int rc = sqlite3_exec(m_pDB, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        m_bOpen = false;
    return rc;
}

int DBManager::step_in_transaction(Lm_Statement& stmt)
{
    Transaction txn(m_pDB);
    int rc = txn.Begin();
    if (rc != SQLITE_OK)
        return -rc;
    rc = stmt.Step();
    if (rc < 0)
        return -1;
    if (rc != SQLITE_DONE)
        return -rc;
    return -txn.Commit();
}

DBManager::DBManager()
{
    Init();
}

DBManager::~DBManager()
{
    Close();
}

void DBManager::Close()
{
    if (!m_pDB)
        return;
    // A kept connection goes back to its process with its TEMP schema; the next manager that
    // borrows it must find neither view. The TEMP schema is the connection's own: no lock to wait for.
    sqlite3_exec(m_pDB, "DROP TABLE IF EXISTS temp.temp_user_source_files; DROP TABLE IF EXISTS temp.temp_face_group;",
                 nullptr, nullptr, nullptr);
    Sqlite_Close_Lumaro(m_pDB);
}

// Whether any of the eleven tables is missing: one read of sqlite_master. 1, 0, or -1.
static int smart_table_missing(sqlite3* db)
{
    Lm_Statement count(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('smart_version', "
                           "'face', 'group_name', 'group_merge', 'group_ui', 'group_cover', 'face_relocate', "
                           "'scene', 'scene_ui', 'scene_image_ui', 'scene_cover_ui');");
    if (count.Step() != SQLITE_ROW)
        return -1;
    return count.Col_Int(0) < 11 ? 1 : 0;
}

int DBManager::Init()
{
    m_bInit = false;
    if (Sqlite_Open_Lumaro(&m_pDB) < 0)
        return -1;
    tzset();
    if (sqlite3_create_function(m_pDB, "smart_local_time", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                sql_local_time, nullptr, nullptr) != SQLITE_OK)
        return -1;
    int missing = smart_table_missing(m_pDB);
    if (missing < 0)
        return -1;
    for (const char* script : {DB_VERSION_SCHEMA, DB_FACE_SCHEMA, DB_SCENE_SCHEMA})
        if (Sqlite_Exec_Statement(m_pDB, script) != 0)
            return -1;
    // Tables made just now are empty, so their indexes cost nothing; on tables that existed they are
    // the upgrade's work (Create_Read_Indexes), never a request's.
    if (missing && Create_Smart_Indexes(m_pDB) != 0)
        return -1;
    for (const char* trigger : {DB_FACE_TRIGGER_UPDATE_GROUP_MAIN_AFTER_INSERT,
                                DB_FACE_TRIGGER_UPDATE_GROUP_MAIN_BEFORE_DELETE,
                                DB_FACE_TRIGGER_CLEAN_GROUP_AFTER_FACE_DELETE}) {
        bool exists = false;
        if (Is_Trigger_Exists(trigger, exists) != 0)
            return -1;
        if (!exists && Create_Triggers(trigger) != 0)
            return -1;
    }
    if (Update_Version() != 0)
        return -1;
    m_bInit = true;
    return 0;
}

int DBManager::Is_Trigger_Exists(const std::string strTriggerName, bool& bExists)
{
    bExists = false;
    Lm_Statement query(m_pDB, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name = ?;");
    query.Text(1, strTriggerName);
    int rc = query.Step();
    if (rc < 0)
        return -1;
    bExists = rc == SQLITE_ROW;
    return 0;
}

int DBManager::Create_Triggers(const std::string strTriggerName)
{
    const char* script = nullptr;
    if (strTriggerName == DB_FACE_TRIGGER_UPDATE_GROUP_MAIN_AFTER_INSERT)
        script = DB_TRIGGER_SCHEMA_UPDATE_GROUP_MAIN_AFTER_INSERT;
    else if (strTriggerName == DB_FACE_TRIGGER_UPDATE_GROUP_MAIN_BEFORE_DELETE)
        script = DB_TRIGGER_SCHEMA_UPDATE_GROUP_MAIN_BEFORE_DELETE;
    else if (strTriggerName == DB_FACE_TRIGGER_CLEAN_GROUP_AFTER_FACE_DELETE)
        script = DB_TRIGGER_SCHEMA_CLEAN_GROUP_AFTER_FACE_DELETE;
    if (!script)
        return 0;
    if (Sqlite_Exec_Statement(m_pDB, script) == 0)
        return 0;
    // Another process's first manager may have made it since we looked.
    bool exists = false;
    return Is_Trigger_Exists(strTriggerName, exists) == 0 && exists ? 0 : -1;
}

// The version as the last row of smart_version gives it, -1 without a row; false when unreadable.
static bool read_version(sqlite3* db, int& nVersion)
{
    nVersion = -1;
    Lm_Statement query(db, "SELECT ver FROM smart_version");
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW)
        nVersion = (int)query.Col_Int(0);
    return rc == SQLITE_DONE;
}

// Writes only when the row is not DB_VERSION already, under the write lock taken before the row is
// read again: a deferred transaction that read first could not take the lock once another writer
// committed, and would fail at once instead of waiting.
int DBManager::Update_Version()
{
    int nVersion = -1;
    if (!read_version(m_pDB, nVersion))
        return -1;
    if (nVersion == DB_VERSION)
        return 0;
    RAIIful_Sqlite_Transaction txn;
    if (txn.Begin(m_pDB, "SmartDB::DBManager::Update_Version") != 0)
        return -1;
    if (!read_version(m_pDB, nVersion))
        return -1;
    if (nVersion != DB_VERSION) {
        Lm_Statement write;
        if (nVersion <= 0) {
            write.Prepare(m_pDB, "INSERT INTO smart_version (ver) VALUES (?)");
            write.Int(1, DB_VERSION);
        } else {
            write.Prepare(m_pDB, "UPDATE smart_version SET ver = ? WHERE ver = ?");
            write.Int(1, DB_VERSION).Int(2, nVersion);
        }
        if (write.Step() != SQLITE_DONE)
            return -1;
    }
    return txn.Commit() == 0 ? 0 : -1;
}

}  // namespace SmartDB
