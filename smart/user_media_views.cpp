// Per-user media views of the smart albums (TEMP temp_user_source_files), media IDs, recognition counts
// and natural-language search hits. The view holds what the user may read now, videos and frameless rows included.
#include "smart/media_rows.h"
#include "smart/smartdb.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"

namespace SmartDB {

// The user's rows of LM_Media (alias m): his readable media sources other than "Home" (a source
// spelled "home" is a share), and his own home rows while his home is readable. Frame size, type
// and name do not matter here.
static int visible_rows(sqlite3* db, const std::string& user, Lm_View_Sql& view)
{
    // Any nonzero result of the visibility builder becomes -1; on 0 the view holds a WHERE
    // condition on alias m whose parameters Lm_Bind_View binds for the same user.
    return Lm_Sql_Visible(db, user.c_str(), "m", view) == 0 ? 0 : -1;
}

// Fills the view with one INSERT ... SELECT: 101, the negated step code, or -1.
static int fill_view(sqlite3* db, const std::string& strSql, const Lm_View_Sql& view, const std::string& user)
{
    Lm_Statement insert(db, strSql);
    Lm_Bind_View(insert, view, user.c_str());
    // Success is SQLITE_DONE (101), not 0, and callers compare against it; any other step code
    // comes back negated (19 would give -19), and a negative step result becomes -1.
    int rc = insert.Step();
    if (rc < 0)
        return -1;
    return rc == SQLITE_DONE ? SQLITE_DONE : -rc;
}

// The short form's statements on a view condition of alias m.
static int fill_short_form(sqlite3* db, const Lm_View_Sql& view, const std::string& user)
{
    // IF NOT EXISTS lets a second fill reuse the table, and the INSERT OR IGNORE below skips rows
    // whose (storage, inode) key is already there, so refilling does not fail on duplicates.
    if (Sqlite_Exec_Statement(db, "CREATE TEMP TABLE IF NOT EXISTS temp_user_source_files (storage TEXT NOT "
                                  "NULL,inode INTEGER NOT NULL,time INTEGER NOT NULL,PRIMARY KEY (storage,inode)) "
                                  "WITHOUT ROWID;") != 0)
        return -1;
    return fill_view(db,
                     "INSERT OR IGNORE INTO temp_user_source_files SELECT m.storage, m.inFile AS inode, m.time FROM "
                     "LM_Media AS m WHERE " + view.strCondition + ";",
                     view, user);
}

std::string Media_File_Columns(const char* pszAlias)
{
    std::string a(pszAlias);
    // The thirteen columns come in the same order as the table branch of List_NLI_Searched_Media,
    // so Read_Media_Columns can read either from column 2. Duration is always 0, "+ 0" gives the
    // raw timestamp, and time is local text with the given fallback.
    return a + ".name, " + a + ".type, " + a + ".description, " + a + ".size, " + a + ".orientation, " + a +
           ".width, " + a + ".height, " + a + ".mtime, " + a + ".thumbnail, 0 AS duration, " + a +
           ".time + 0 AS timestamp, " + Sql_Local_Time((a + ".time").c_str(), "%Y:%m:%d:%H:%M:%S", "1970:01:01:00:00:00") +
           " AS time, " + Lm_Sql_Favorite_Flag(pszAlias) + " AS favorite";
}

int View_Table_Exists(sqlite3* db)
{
    Lm_Statement query(db, "SELECT 1 FROM sqlite_temp_master WHERE type = 'table' AND name = 'temp_user_source_files';");
    int rc = query.Step();
    if (rc < 0)
        return -1;
    // Returns 1 when the temp table exists, 0 when it does not, and -1 when the lookup fails.
    return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

int DBManager::Create_User_Temp_Media_Table(std::string strUser)
{
    Lm_View_Sql view;
    if (visible_rows(m_pDB, strUser, view) != 0)
        return -1;
    return fill_short_form(m_pDB, view, strUser);
}

int DBManager::Use_User_Media_View(std::string strUser)
{
    // A manager keeps only one view: a kept view, an existing temp table or a failed check all
    // refuse. The table is not built here; kept_view_table fills it on first need, and
    // m_bViewTable records whether it has been filled.
    if (m_pView || View_Table_Exists(m_pDB) != 0)
        return -1;
    auto view = std::make_shared<Lm_View_Sql>();
    if (visible_rows(m_pDB, strUser, *view) != 0)
        return -1;
    m_strViewUser = strUser;
    m_pView = view;
    m_bViewTable = false;
    // SQLITE_DONE is returned so that success reads the same as a fill's result.
    return SQLITE_DONE;
}

int DBManager::kept_view_table()
{
    // Without a kept view, or once the table is filled, there is nothing to do. A failed fill
    // leaves the flag false, so the next call tries again, and the result is fill_view's -1 or
    // negated code.
    if (!m_pView || m_bViewTable)
        return 0;
    int rc = fill_short_form(m_pDB, *m_pView, m_strViewUser);
    if (rc != SQLITE_DONE)
        return rc;
    m_bViewTable = true;
    return 0;
}

void DBManager::bind_kept_view(Lm_Statement& stmt) const
{
    // Statements that embed m_pView->strCondition need its parameters. When no view is kept, the
    // statement reads the temp table and has none.
    if (m_pView)
        Lm_Bind_View(stmt, *m_pView, m_strViewUser.c_str());
}

int DBManager::Create_User_Temp_Media_Table_With_File_Info(std::string strUser)
{
    // The plain CREATE without IF NOT EXISTS fails with -1 if either form of the table already
    // exists. The INSERT below has no OR IGNORE.
    if (m_pView)
        return -1;
    if (Sqlite_Exec_Statement(m_pDB, "CREATE TEMP TABLE temp_user_source_files (storage TEXT NOT NULL,inode "
                                     "INTEGER NOT NULL,name TEXT NOT NULL,type TEXT NOT NULL,description TEXT,size "
                                     "INTEGER NOT NULL,orientation INTEGER,width INTEGER,height INTEGER,mtime "
                                     "INTEGER,thumbnail INTEGER,timestamp INTEGER,time INTEGER NOT NULL,favorite "
                                     "TEXT,md5sum TEXT,theme INTEGER,PRIMARY KEY (storage,inode)) WITHOUT ROWID;") != 0)
        return -1;
    Lm_View_Sql view;
    if (visible_rows(m_pDB, strUser, view) != 0)
        return -1;
    return fill_view(m_pDB,
                     "INSERT INTO temp_user_source_files SELECT m.storage, m.inFile AS inode, m.name, m.type, "
                     "m.description, m.size, m.orientation, m.width, m.height, m.mtime, m.thumbnail, m.time + 0 AS "
                     "timestamp, " + Sql_Local_Time("m.time", "%Y:%m:%d:%H:%M:%S", "1970:01:01:00:00:00") +
                         " AS time, " + Lm_Sql_Favorite_Flag("m") + " AS favorite, m.md5sum, m.theme FROM LM_Media "
                         "AS m WHERE " + view.strCondition + ";",
                     view, strUser);
}

std::string DBManager::Generate_Image_ID(const std::string& strStorage, int64_t inoFile)
{
    // The storage name must be ASCII letters followed by at least one digit and nothing else; the
    // exact word "volume" maps to 'v' and "archive" to 'a'. For example, "volume1" with inode 42
    // gives "v1:42" and "archive12" with 7 gives "a12:7". "Volume1", "volume" and "volume1a" all
    // give "".
    size_t letters = 0;
    while (letters < strStorage.size() && ((strStorage[letters] >= 'a' && strStorage[letters] <= 'z') ||
                                           (strStorage[letters] >= 'A' && strStorage[letters] <= 'Z')))
        ++letters;
    if (letters == 0 || letters == strStorage.size())
        return "";
    for (size_t i = letters; i < strStorage.size(); ++i)
        if (strStorage[i] < '0' || strStorage[i] > '9')
            return "";
    std::string word = strStorage.substr(0, letters);
    char kind = word == "volume" ? 'v' : word == "archive" ? 'a' : 0;
    if (!kind)
        return "";
    return kind + strStorage.substr(letters) + ":" + std::to_string(inoFile);
}

int DBManager::Get_User_Media_list(std::vector<std::string>& vImageID)
{
    Lm_Statement query;
    // A kept view is queried through its condition on LM_Media; otherwise the temp table is read.
    // Rows whose storage gives no ID are skipped, and a step error ends the loop with 0.
    if (query.Prepare(m_pDB, m_pView ? "SELECT m.storage, m.inFile FROM LM_Media AS m WHERE " + m_pView->strCondition + ";"
                                     : std::string("SELECT storage, inode FROM temp_user_source_files;")) != 0)
        return -1;
    bind_kept_view(query);
    while (query.Step() == SQLITE_ROW) {
        std::string id = Generate_Image_ID(query.Col_Text(0), query.Col_Int(1));
        if (!id.empty())
            vImageID.push_back(id);
    }
    return 0;
}

int DBManager::Get_All_AI_Progress(AIRecognitionProgress& outProgress)
{
    // In LIKE, "%%" matches the same as "%", so each count covers non-.gif images. The second
    // count adds image_recog == 1 and the third adds theme == 1.
    static const char* const counts[] = {
        "SELECT COUNT(*) FROM LM_Media WHERE type = 'image' AND name NOT LIKE '%%.gif';",
        "SELECT COUNT(*) FROM LM_Media WHERE type = 'image' AND name NOT LIKE '%%.gif' AND image_recog == 1;",
        "SELECT COUNT(*) FROM LM_Media WHERE type = 'image' AND name NOT LIKE '%%.gif' AND theme == 1;",
    };
    int* fields[] = {&outProgress.nTotalFiles, &outProgress.nProcessedFR, &outProgress.nProcessedSR};
    for (int i = 0; i < 3; ++i) {
        Lm_Statement count;
        if (count.Prepare(m_pDB, counts[i]) != 0)
            return -1;
        // A count whose step yields no row leaves its field as the caller set it.
        if (count.Step() == SQLITE_ROW)
            *fields[i] = (int)count.Col_Int(0);
    }
    return 0;
}

int DBManager::List_NLI_Searched_Media(int64_t tStart, int64_t tEnd,
                                       std::vector<std::tuple<std::string, long, float>>& vSearchResults,
                                       std::vector<MediaInfo>& vSearchedMInfo)
{
    // An empty hit list returns early, before building a VALUES clause with no rows.
    if (vSearchResults.empty())
        return 0;
    std::string sql = "WITH SR(storage, inFile, distance) AS (VALUES ";
    // Each hit adds a triple, so 2 hits give parameters 1 to 6; the table branch then takes the
    // time range as 7 and 8.
    for (size_t k = 0; k < vSearchResults.size(); ++k)
        sql += k ? ", (?, ?, ?)" : "(?, ?, ?)";
    // The hits drive the join in their order, so equal distances come out as the hits list them.
    if (m_pView)
        sql += ") SELECT m.storage, m.inFile, " + Media_File_Columns("m") + ", SR.distance FROM SR CROSS JOIN LM_Media "
               "AS m ON m.storage = SR.storage AND m.inFile = SR.inFile AND " + m_pView->strCondition +
               " WHERE m.time + 0 BETWEEN :nli_from AND :nli_to ORDER BY SR.distance ASC;";
    else
        sql += ") SELECT TUSF.storage, TUSF.inode, TUSF.name, TUSF.type, TUSF.description, TUSF.size, TUSF.orientation, "
               "TUSF.width, TUSF.height, TUSF.mtime, TUSF.thumbnail, 0 AS duration, TUSF.timestamp, TUSF.time, "
               "TUSF.favorite, SR.distance FROM temp_user_source_files AS TUSF INNER JOIN SR ON SR.storage = "
               "TUSF.storage AND SR.inFile = TUSF.inode WHERE TUSF.timestamp BETWEEN ? AND ? ORDER BY SR.distance ASC;";
    Lm_Statement query;
    if (query.Prepare(m_pDB, sql) != 0)
        return -1;
    bind_kept_view(query);
    int n = (int)vSearchResults.size();
    for (int k = 0; k < n; ++k)
        query.Text(3 * k + 1, std::get<0>(vSearchResults[(size_t)k]))
            .Int(3 * k + 2, std::get<1>(vSearchResults[(size_t)k]))
            .Double(3 * k + 3, (double)std::get<2>(vSearchResults[(size_t)k]));
    // The view branch binds the range by name, so its numbering does not depend on the view's own
    // parameters.
    if (m_pView)
        query.Int(":nli_from", tStart).Int(":nli_to", tEnd);
    else
        query.Int(3 * n + 1, tStart).Int(3 * n + 2, tEnd);
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        MediaInfo info;
        info.strID = Generate_Image_ID(query.Col_Text(0), query.Col_Int(1));
        // Hits whose storage gives no ID are dropped, so the output can be shorter than the hit
        // list.
        if (info.strID.empty())
            continue;
        Read_Media_Columns(query, 2, info);
        // Distance sits at column 15, after the 2 key columns and the 13 file columns in both
        // branches.
        info.dDistance = query.Col_Double(15);
        vSearchedMInfo.push_back(info);
    }
    // A bind that failed shows as -1 at the first step.
    return rc < 0 ? -1 : 0;
}

}  // namespace SmartDB
