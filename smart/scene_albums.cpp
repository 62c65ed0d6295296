// Scene albums as one user sees them, on the view his caller built: the album list, an album's
// periods, its cover candidates and its pages. Only fixed words, the named period expressions and
// the view's condition enter the statements' text; anything else is refused before a statement is
// made. On a kept view (Use_User_Media_View) one album's queries start from its label's rows and
// test each file's media row as they read it, so they cost that album, not the library.
#include "smart/media_rows.h"
#include "smart/smartdb.h"

#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace SmartDB {

// The album rows of the view: the file carries the label and the user's state of it there is none
// or exactly 1 (binds: the user, then 1 twice).
#define SCENE_MEMBERS(LABEL)                                                                                       \
    " FROM temp_user_source_files AS TUSF INNER JOIN scene AS S ON S.storage = TUSF.storage AND S.inode = "       \
    "TUSF.inode" LABEL " LEFT JOIN scene_image_ui AS SIU ON SIU.storage = S.storage AND SIU.inode = S.inode AND " \
    "SIU.scene_id = S.scene_id AND SIU.user = ?"
static const char* const kMembersOfAll = SCENE_MEMBERS("");
static const char* const kMembersOfOne = SCENE_MEMBERS(" AND S.scene_id = ?");
static const char* const kShownFile = " WHERE COALESCE(SIU.status, ?) = ?";

// The same rows of one album on a kept view of alias m (binds by name: the view's, :label,
// :scene_user, :shown). The label's rows drive the join: each file's media row is looked up by its
// key and tested.
static std::string kept_members(const std::string& strCondition)
{
    return " FROM scene AS S CROSS JOIN LM_Media AS m ON m.storage = S.storage AND m.inFile = S.inode AND " +
           strCondition + " LEFT JOIN scene_image_ui AS SIU ON SIU.storage = S.storage AND SIU.inode = S.inode AND "
           "SIU.scene_id = S.scene_id AND SIU.user = :scene_user WHERE S.scene_id = :label AND COALESCE(SIU.status, "
           ":shown) = :shown";
}

static bool is_direction(const char* pszOrder)
{
    return pszOrder && (strcmp(pszOrder, "ASC") == 0 || strcmp(pszOrder, "DESC") == 0);
}

static bool is_period(const char* pszSqlTimeMode)
{
    if (!pszSqlTimeMode)
        return false;
    for (const char* period : {DB_SQL_PERIOD_DAY, DB_SQL_PERIOD_MONTH, DB_SQL_PERIOD_YEAR})
        if (strcmp(pszSqlTimeMode, period) == 0)
            return true;
    return false;
}

int DBManager::List_Scene_Album(const char* pszUser, const char* pszOrderBy, const char* pszOrder,
                                std::vector<SceneAlbumInfo>& vSAInfo)
{
    if (!pszOrderBy || !is_direction(pszOrder))
        return -1;
    std::string order;
    if (strcmp(pszOrderBy, DB_VALUE_ORDER_BY_NAME) == 0)
        order = "S.scene_id ";
    else if (strcmp(pszOrderBy, DB_VALUE_ORDER_BY_COUNT) == 0)
        order = "num ";
    else
        return -1;
    if (m_pView) {
        int rc = kept_album_list(pszUser, strcmp(pszOrderBy, DB_VALUE_ORDER_BY_NAME) == 0,
                                 strcmp(pszOrder, "ASC") == 0, vSAInfo);
        if (rc <= 0)
            return rc;
        // The user sees too little of the library for the count by subtraction: the short form.
        if ((rc = kept_view_table()) != 0)
            return rc;
    }
    Lm_Statement list(m_pDB, std::string("SELECT S.scene_id, COALESCE(SU.status, ?) AS status, count(*) AS num") +
                                 kMembersOfAll + " LEFT JOIN scene_ui AS SU ON SU.scene_id = S.scene_id AND SU.user = ?" +
                                 kShownFile + " GROUP BY S.scene_id ORDER BY " + order + pszOrder + ";");
    list.Int(1, DB_VALUE_ALBUM_SCENE_SHOW)
        .Text(2, pszUser)
        .Text(3, pszUser)
        .Int(4, DB_VALUE_IMAGE_SCENE_SHOW)
        .Int(5, DB_VALUE_IMAGE_SCENE_SHOW);
    int rc = list.Step();
    if (rc < 0)
        return -1;
    for (; rc == SQLITE_ROW; rc = list.Step()) {
        SceneAlbumInfo album;
        album.strSceneID = list.Col_Text(0);
        album.unStatus = (uint32_t)list.Col_Int(1);
        album.unCount = (uint32_t)list.Col_Int(2);
        vSAInfo.push_back(album);
    }
    return 0;
}

// The album list on a kept view, counted by subtraction: each label's rows, less those of files the
// user does not see and those he hid in the album. Every scene row has its media row (the foreign
// key, enforced on every connection, deletes a media row's scene rows with it), so what is left is
// what the listing counts. Ordered as SQLite orders the listing: labels by name (BINARY), or by
// count with equal counts in name order (its sort keeps the order of the groups it is given).
// 0 with the albums appended; 1, nothing appended, when the files he does not see are more than half
// the library (the short form is the cheaper way then); -1.
int DBManager::kept_album_list(const char* pszUser, bool bByName, bool bAsc, std::vector<SceneAlbumInfo>& vSAInfo)
{
    // Half the library, counted at the first unseen file (a user who sees every file needs no count).
    long long cap = -1;
    auto past_half = [&](long long unseen) {
        if (cap < 0) {
            Lm_Statement media(m_pDB, "SELECT count(*) FROM LM_Media;");
            cap = media.Step() == SQLITE_ROW ? media.Col_Int(0) / 2 : 0;
        }
        return cap >= 0 && unseen > cap;
    };
    std::map<std::string, long long> gone;
    {
        // By rowid, which a covering index of the condition's columns gives without reading the rows.
        Lm_Statement unseen(m_pDB, "SELECT m.rowid FROM LM_Media AS m WHERE NOT IFNULL(" + m_pView->strCondition +
                                       ", 0);");
        bind_kept_view(unseen);
        Lm_Statement labels(m_pDB, "SELECT S.scene_id FROM LM_Media AS m CROSS JOIN scene AS S ON S.storage = "
                                   "m.storage AND S.inode = m.inFile WHERE m.rowid = ?;");
        long long seen = 0;
        int rc;
        while ((rc = unseen.Step()) == SQLITE_ROW) {
            if (past_half(++seen))
                return 1;
            labels.Reset();
            labels.Int(1, unseen.Col_Int(0));
            int step;
            while ((step = labels.Step()) == SQLITE_ROW)
                ++gone[labels.Col_Text(0)];
            if (step != SQLITE_DONE)
                return -1;
        }
        if (rc != SQLITE_DONE)
            return -1;
    }
    {
        Lm_Statement hidden(m_pDB, "SELECT S.scene_id, count(*) FROM scene_image_ui AS SIU CROSS JOIN scene AS S ON "
                                   "S.scene_id = SIU.scene_id AND S.storage = SIU.storage AND S.inode = SIU.inode "
                                   "CROSS JOIN LM_Media AS m ON m.storage = S.storage AND m.inFile = S.inode AND " +
                                       m_pView->strCondition + " WHERE SIU.user = :scene_user AND NOT "
                                       "(COALESCE(SIU.status, :shown) = :shown) GROUP BY S.scene_id;");
        bind_kept_view(hidden);
        hidden.Text(":scene_user", pszUser).Int(":shown", DB_VALUE_IMAGE_SCENE_SHOW);
        int rc;
        while ((rc = hidden.Step()) == SQLITE_ROW)
            gone[hidden.Col_Text(0)] += hidden.Col_Int(1);
        if (rc != SQLITE_DONE)
            return -1;
    }
    std::vector<SceneAlbumInfo> albums;
    Lm_Statement totals(m_pDB, "SELECT T.scene_id, COALESCE(SU.status, ?), T.n FROM (SELECT scene_id, count(*) AS n "
                               "FROM scene GROUP BY scene_id) AS T LEFT JOIN scene_ui AS SU ON SU.scene_id = "
                               "T.scene_id AND SU.user = ?;");
    totals.Int(1, DB_VALUE_ALBUM_SCENE_SHOW).Text(2, pszUser);
    int rc;
    while ((rc = totals.Step()) == SQLITE_ROW) {
        SceneAlbumInfo album;
        album.strSceneID = totals.Col_Text(0);
        auto less = gone.find(album.strSceneID);
        long long count = totals.Col_Int(2) - (less == gone.end() ? 0 : less->second);
        if (count <= 0)
            continue;
        album.unStatus = (uint32_t)totals.Col_Int(1);
        album.unCount = (uint32_t)count;
        albums.push_back(album);
    }
    if (rc != SQLITE_DONE)
        return -1;
    std::sort(albums.begin(), albums.end(),
              [](const SceneAlbumInfo& a, const SceneAlbumInfo& b) { return a.strSceneID < b.strSceneID; });
    if (bByName && !bAsc)
        std::reverse(albums.begin(), albums.end());
    else if (!bByName)
        std::stable_sort(albums.begin(), albums.end(), [bAsc](const SceneAlbumInfo& a, const SceneAlbumInfo& b) {
            return bAsc ? a.unCount < b.unCount : a.unCount > b.unCount;
        });
    vSAInfo.insert(vSAInfo.end(), albums.begin(), albums.end());
    return 0;
}

int DBManager::Get_Scene_Album_Timespan(const char* pszUser, const char* pszSceneID, const char* pszSqlTimeMode,
                                        std::vector<AlbumTimespanInfo>& vATInfo)
{
    if (!is_period(pszSqlTimeMode))
        return -1;
    Lm_Statement periods;
    if (m_pView) {
        periods.Prepare(m_pDB, std::string("SELECT ") + pszSqlTimeMode + " AS timeMode, count(*) AS num" +
                                   kept_members(m_pView->strCondition) + " GROUP BY timeMode ORDER BY timeMode DESC;");
        bind_kept_view(periods);
        periods.Text(":label", pszSceneID).Text(":scene_user", pszUser).Int(":shown", DB_VALUE_IMAGE_SCENE_SHOW);
    } else {
        periods.Prepare(m_pDB, std::string("SELECT ") + pszSqlTimeMode + " AS timeMode, count(*) AS num" +
                                   kMembersOfOne + kShownFile + " GROUP BY timeMode ORDER BY timeMode DESC;");
        periods.Text(1, pszSceneID).Text(2, pszUser).Int(3, DB_VALUE_IMAGE_SCENE_SHOW).Int(4, DB_VALUE_IMAGE_SCENE_SHOW);
    }
    if (Read_Periods(periods, vATInfo) < 0)
        return -1;
    return 0;
}

int DBManager::Get_Sub_Scene_Album_Cover(const char* pszUser, const char* pszSceneID,
                                         std::vector<AlbumCoverInfo>& vACInfo)
{
    if (m_pView)
        return Walk_Sub_Scene_Album_Cover(pszUser, pszSceneID, [&vACInfo](const AlbumCoverInfo& cover) {
            vACInfo.push_back(cover);
            return true;
        });
    {
        Lm_Statement candidates(m_pDB, std::string("SELECT TUSF.storage, TUSF.inode, TUSF.mtime, TUSF.orientation, "
                                                   "TUSF.thumbnail") +
                                           kMembersOfOne + kShownFile + " ORDER BY S.scene_distance ASC;");
        candidates.Text(1, pszSceneID).Text(2, pszUser).Int(3, DB_VALUE_IMAGE_SCENE_SHOW).Int(4, DB_VALUE_IMAGE_SCENE_SHOW);
        int rc = candidates.Step();
        if (rc < 0)
            return -1;
        for (; rc == SQLITE_ROW; rc = candidates.Step()) {
            AlbumCoverInfo cover;
            cover.strImageID = Generate_Image_ID(candidates.Col_Text(0), candidates.Col_Int(1));
            if (cover.strImageID.empty())
                continue;
            cover.unMtime = (uint64_t)candidates.Col_Int(2);
            cover.unOrientation = (uint32_t)candidates.Col_Int(3);
            cover.unThumbnail = (uint32_t)candidates.Col_Int(4);
            vACInfo.push_back(cover);
        }
    }
    Lm_Statement chosen(m_pDB, "SELECT storage, inode FROM scene_cover_ui WHERE user = ? AND scene_id = ?;");
    chosen.Text(1, pszUser).Text(2, pszSceneID);
    int rc = chosen.Step();
    if (rc < 0)
        return -1;
    if (rc != SQLITE_ROW)
        return 0;
    std::string id = Generate_Image_ID(chosen.Col_Text(0), chosen.Col_Int(1));
    if (id.empty())
        return 0;
    // The chosen cover to the front; the candidates before it move back one place, the rest stay.
    for (size_t i = 0; i < vACInfo.size(); ++i) {
        if (vACInfo[i].strImageID != id)
            continue;
        AlbumCoverInfo cover = vACInfo[i];
        vACInfo.erase(vACInfo.begin() + (long)i);
        vACInfo.insert(vACInfo.begin(), cover);
        break;
    }
    return 0;
}

// The order is the one of the listing (the chosen cover, then by scene distance, equal distances in
// the label index's order: SQLite's sort keeps the order rows come in), but the file tests run on
// the sorted label rows one at a time, so a walk that stops early looks at few files.
int DBManager::Walk_Sub_Scene_Album_Cover(const char* pszUser, const char* pszSceneID,
                                          const std::function<bool(const AlbumCoverInfo&)>& fnCandidate)
{
    if (!m_pView) {
        std::vector<AlbumCoverInfo> all;
        int rc = Get_Sub_Scene_Album_Cover(pszUser, pszSceneID, all);
        for (const AlbumCoverInfo& cover : all)
            if (!fnCandidate(cover))
                break;
        return rc;
    }
    // One file of the label: it is in the view and shown in the album; its cover columns.
    Lm_Statement file(m_pDB, "SELECT m.mtime, m.orientation, m.thumbnail FROM LM_Media AS m LEFT JOIN scene_image_ui AS "
                             "SIU ON SIU.storage = m.storage AND SIU.inode = m.inFile AND SIU.scene_id = :label AND "
                             "SIU.user = :scene_user WHERE m.storage = :storage AND m.inFile = :inode AND " +
                                 m_pView->strCondition + " AND COALESCE(SIU.status, :shown) = :shown;");
    auto candidate = [&](const std::string& strStorage, long long llInode, AlbumCoverInfo& cover) {
        file.Reset();
        bind_kept_view(file);
        file.Text(":label", pszSceneID)
            .Text(":scene_user", pszUser)
            .Int(":shown", DB_VALUE_IMAGE_SCENE_SHOW)
            .Text(":storage", strStorage)
            .Int(":inode", llInode);
        int rc = file.Step();
        if (rc != SQLITE_ROW)
            return rc < 0 ? -1 : 0;
        cover.strImageID = Generate_Image_ID(strStorage, llInode);
        cover.unMtime = (uint64_t)file.Col_Int(0);
        cover.unOrientation = (uint32_t)file.Col_Int(1);
        cover.unThumbnail = (uint32_t)file.Col_Int(2);
        return cover.strImageID.empty() ? 0 : 1;
    };
    std::string chosenStorage;
    long long chosenInode = 0;
    bool chosen = false;
    {
        Lm_Statement pick(m_pDB, "SELECT storage, inode FROM scene_cover_ui WHERE user = ? AND scene_id = ?;");
        pick.Text(1, pszUser).Text(2, pszSceneID);
        int rc = pick.Step();
        if (rc < 0)
            return -1;
        if (rc == SQLITE_ROW && !Generate_Image_ID(pick.Col_Text(0), pick.Col_Int(1)).empty()) {
            chosenStorage = pick.Col_Text(0);
            chosenInode = pick.Col_Int(1);
            chosen = true;
        }
    }
    // The chosen cover leads when it is a candidate: a file of the label that passes the tests.
    if (chosen) {
        Lm_Statement labelled(m_pDB, "SELECT 1 FROM scene WHERE scene_id = ? AND storage = ? AND inode = ? LIMIT 1;");
        labelled.Text(1, pszSceneID).Text(2, chosenStorage).Int(3, chosenInode);
        int rc = labelled.Step();
        if (rc < 0)
            return -1;
        AlbumCoverInfo cover;
        int found = rc == SQLITE_ROW ? candidate(chosenStorage, chosenInode, cover) : 0;
        if (found < 0)
            return -1;
        chosen = found == 1;
        if (chosen && !fnCandidate(cover))
            return 0;
    }
    Lm_Statement rows(m_pDB, "SELECT storage, inode FROM scene WHERE scene_id = ? ORDER BY scene_distance ASC;");
    rows.Text(1, pszSceneID);
    int rc = rows.Step();
    if (rc < 0)
        return -1;
    for (; rc == SQLITE_ROW; rc = rows.Step()) {
        std::string storage = rows.Col_Text(0);
        long long inode = rows.Col_Int(1);
        // The chosen cover's place in the order (its first row) is taken by its lead.
        if (chosen && inode == chosenInode && storage == chosenStorage) {
            chosen = false;
            continue;
        }
        AlbumCoverInfo cover;
        int found = candidate(storage, inode, cover);
        if (found < 0)
            return -1;
        if (found == 1 && !fnCandidate(cover))
            break;
    }
    return 0;
}

int DBManager::Scene_Album_Exists(const char* pszUser, const char* pszSceneID, bool& bExists)
{
    Lm_Statement any;
    if (m_pView) {
        any.Prepare(m_pDB, "SELECT 1" + kept_members(m_pView->strCondition) + " LIMIT 1;");
        bind_kept_view(any);
        any.Text(":label", pszSceneID).Text(":scene_user", pszUser).Int(":shown", DB_VALUE_IMAGE_SCENE_SHOW);
    } else {
        any.Prepare(m_pDB, std::string("SELECT 1") + kMembersOfOne + kShownFile + " LIMIT 1;");
        any.Text(1, pszSceneID).Text(2, pszUser).Int(3, DB_VALUE_IMAGE_SCENE_SHOW).Int(4, DB_VALUE_IMAGE_SCENE_SHOW);
    }
    int rc = any.Step();
    if (rc < 0)
        return -1;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return -rc;
    bExists = rc == SQLITE_ROW;
    return 0;
}

int DBManager::List_Media_In_Scene_Album_By_Time(const char* pszUser, const char* pszSceneID, int64_t tStart,
                                                 int64_t tEnd, const char* pszOrder, int nNum, int nOffset,
                                                 std::vector<MediaInfo>& vMInfo)
{
    if (!is_direction(pszOrder))
        return -1;
    // Equal capture times by (storage, inode): consecutive pages neither repeat nor skip a file.
    std::string order = pszOrder;
    Lm_Statement page;
    if (m_pView) {
        std::string sql = "SELECT m.storage, m.inFile, " + Media_File_Columns("m");
        int driver = kept_page_driver(pszSceneID, tStart, tEnd);
        if (driver < 0)
            return -1;
        if (driver == 1)
            // Fewer files in the window than in the album: the window's files drive, found by the
            // capture-time index (time is never null, so this is the capture time plus 0).
            sql += " FROM LM_Media AS m CROSS JOIN scene AS S ON S.storage = m.storage AND S.inode = m.inFile AND "
                   "S.scene_id = :label LEFT JOIN scene_image_ui AS SIU ON SIU.storage = S.storage AND SIU.inode = "
                   "S.inode AND SIU.scene_id = S.scene_id AND SIU.user = :scene_user WHERE " + Lm_Sql_Capture_Time("m") +
                   " BETWEEN :from AND :to AND " + m_pView->strCondition + " AND COALESCE(SIU.status, :shown) = :shown";
        else
            sql += kept_members(m_pView->strCondition) + " AND m.time + 0 BETWEEN :from AND :to";
        page.Prepare(m_pDB, sql + " ORDER BY timestamp " + order + ", m.storage " + order + ", m.inFile " + order +
                                " LIMIT :limit OFFSET :offset;");
        bind_kept_view(page);
        page.Text(":label", pszSceneID)
            .Text(":scene_user", pszUser)
            .Int(":shown", DB_VALUE_IMAGE_SCENE_SHOW)
            .Int(":from", tStart)
            .Int(":to", tEnd)
            .Int(":limit", nNum)
            .Int(":offset", nOffset);
    } else {
        page.Prepare(m_pDB, std::string("SELECT TUSF.storage, TUSF.inode, TUSF.name, TUSF.type, TUSF.description, "
                                        "TUSF.size, TUSF.orientation, TUSF.width, TUSF.height, TUSF.mtime, "
                                        "TUSF.thumbnail, 0 AS duration, TUSF.timestamp, TUSF.time, TUSF.favorite") +
                                kMembersOfOne + kShownFile + " AND TUSF.timestamp BETWEEN ? AND ? ORDER BY "
                                "TUSF.timestamp " + order + ", TUSF.storage " + order + ", TUSF.inode " + order +
                                " LIMIT ? OFFSET ?;");
        page.Text(1, pszSceneID)
            .Text(2, pszUser)
            .Int(3, DB_VALUE_IMAGE_SCENE_SHOW)
            .Int(4, DB_VALUE_IMAGE_SCENE_SHOW)
            .Int(5, tStart)
            .Int(6, tEnd)
            .Int(7, nNum)
            .Int(8, nOffset);
    }
    int rc = page.Step();
    if (rc < 0)
        return -1;
    for (; rc == SQLITE_ROW; rc = page.Step()) {
        MediaInfo info;
        info.strID = Generate_Image_ID(page.Col_Text(0), page.Col_Int(1));
        if (info.strID.empty())
            continue;
        Read_Media_Columns(page, 2, info);
        vMInfo.push_back(info);
    }
    return 0;
}

int DBManager::kept_page_driver(const char* pszSceneID, int64_t tStart, int64_t tEnd)
{
    Lm_Statement labelled(m_pDB, "SELECT count(*) FROM scene WHERE scene_id = ?;");
    if (labelled.Text(1, pszSceneID).Step() != SQLITE_ROW)
        return -1;
    long long inAlbum = labelled.Col_Int(0);
    // Counted from the index alone, and no further than the album's size.
    Lm_Statement dated(m_pDB, "SELECT count(*) FROM (SELECT 1 FROM LM_Media AS m WHERE " + Lm_Sql_Capture_Time("m") +
                                  " BETWEEN ? AND ? LIMIT ?);");
    if (dated.Int(1, tStart).Int(2, tEnd).Int(3, inAlbum).Step() != SQLITE_ROW)
        return -1;
    return dated.Col_Int(0) < inAlbum ? 1 : 0;
}

}  // namespace SmartDB
