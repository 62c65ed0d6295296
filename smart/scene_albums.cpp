// Scene albums as one user sees them, on the view his caller built: the album list, an album's
// periods, its cover candidates and its pages. Only fixed words and the named period expressions
// enter the statements' text; anything else is refused before a statement is made.
#include "smart/media_rows.h"
#include "smart/smartdb.h"

#include "catalogue/core/sql_statement.h"

#include <cstring>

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

int DBManager::Get_Scene_Album_Timespan(const char* pszUser, const char* pszSceneID, const char* pszSqlTimeMode,
                                        std::vector<AlbumTimespanInfo>& vATInfo)
{
    if (!is_period(pszSqlTimeMode))
        return -1;
    Lm_Statement periods(m_pDB, std::string("SELECT ") + pszSqlTimeMode + " AS timeMode, count(*) AS num" +
                                    kMembersOfOne + kShownFile + " GROUP BY timeMode ORDER BY timeMode DESC;");
    periods.Text(1, pszSceneID).Text(2, pszUser).Int(3, DB_VALUE_IMAGE_SCENE_SHOW).Int(4, DB_VALUE_IMAGE_SCENE_SHOW);
    if (Read_Periods(periods, vATInfo) < 0)
        return -1;
    return 0;
}

int DBManager::Get_Sub_Scene_Album_Cover(const char* pszUser, const char* pszSceneID,
                                         std::vector<AlbumCoverInfo>& vACInfo)
{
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

int DBManager::List_Media_In_Scene_Album_By_Time(const char* pszUser, const char* pszSceneID, int64_t tStart,
                                                 int64_t tEnd, const char* pszOrder, int nNum, int nOffset,
                                                 std::vector<MediaInfo>& vMInfo)
{
    if (!is_direction(pszOrder))
        return -1;
    // Equal capture times by (storage, inode): consecutive pages neither repeat nor skip a file.
    std::string order = pszOrder;
    Lm_Statement page(m_pDB, std::string("SELECT TUSF.storage, TUSF.inode, TUSF.name, TUSF.type, TUSF.description, "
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

}  // namespace SmartDB
