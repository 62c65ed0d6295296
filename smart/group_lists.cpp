// People-group lists of one user (shown, all, found by name, equal to a name) and a group's files per
// period. A group is listed under its id after the user's merges, with two or more visible faces.
#include "smart/face_groups.h"
#include "smart/media_rows.h"
#include "smart/smartdb.h"

#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"

namespace SmartDB {

const char* Period_Expression(int iShowMode)
{
    if (iShowMode == 1 || iShowMode == 4)
        return DB_SQL_PERIOD_DAY;
    if (iShowMode == 2)
        return DB_SQL_PERIOD_MONTH;
    return DB_SQL_PERIOD_YEAR;
}

std::string Escape_Sqlite_Like_Pattern(std::string input, char escape_char)
{
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (c == escape_char || c == '%' || c == '_')
            out += escape_char;
        out += c;
    }
    return out;
}

// The shown groups of the base face table with their counts and names; binds 1-3 the user, 4 "hide".
static const char* const kListBody =
    "SELECT COALESCE(m.main, fg.group_id) AS gid, COUNT(*) AS number, gn.name FROM temp_face_group fg LEFT JOIN "
    "group_merge m ON m.user = ? AND fg.group_id = m.id LEFT JOIN group_name gn ON gn.user = ? AND gn.group_id = "
    "COALESCE(m.main, fg.group_id) LEFT JOIN group_ui gu ON gu.user = ? AND gu.group_id = COALESCE(m.main, "
    "fg.group_id) AND gu.status = ? WHERE gu.group_id IS NULL";
// Named groups first (ASCII case folded), then by face count, then id.
static const char* const kListOrder =
    " GROUP BY gid HAVING COUNT(*) > 1 ORDER BY CASE WHEN gn.name IS NOT NULL THEN 0 ELSE 1 END, gn.name COLLATE "
    "NOCASE ASC, number DESC, gid ASC";

int DBManager::list_groups(const std::string& strUser, const std::string& strSelect,
                           const std::vector<std::string>& vBinds, bool bStatus, std::vector<GroupInfo>& out)
{
    // Each face's file tested as the face is read: the faces are far fewer than the files a view
    // table would hold.
    Lm_View_Sql view;
    if (Lm_Sql_Visible(m_pDB, strUser.c_str(), "af", view) != 0)
        return -1;
    Face_Group_Form form;
    form.strVisible = view.strCondition;
    int rc = create_face_group(Face_Group_Create_Sql(form), strUser, &view);
    if (rc != 0)
        return rc;
    Lm_Statement list(m_pDB, strSelect);
    for (size_t i = 0; i < vBinds.size(); ++i)
        list.Text((int)i + 1, vBinds[i]);
    if (!list.Prepared() || list.Param_Count() != (int)vBinds.size())
        return -1;
    rc = list.Step();
    if (rc < 0)
        return -1;
    out.clear();
    for (; rc == SQLITE_ROW; rc = list.Step()) {
        GroupInfo group;
        group.unGid = (uint64_t)list.Col_Int(0);
        group.unCount = (uint32_t)list.Col_Int(1);
        group.strName = list.Col_Text(2);
        group.bShow = !bStatus || list.Col_Text(3) == DB_VALUE_GROUP_UI_SHOW;
        out.push_back(group);
    }
    return SQLITE_DONE;
}

int DBManager::Get_Groups_By_User(std::string strUser, int nLimit, std::vector<GroupInfo>& out)
{
    std::string sql = std::string(kListBody) + kListOrder;
    if (nLimit >= 1)
        sql += " LIMIT " + std::to_string(nLimit);
    return list_groups(strUser, sql + ";", {strUser, strUser, strUser, DB_VALUE_GROUP_UI_HIDE}, false, out);
}

int DBManager::Get_All_Groups_By_User(std::string strUser, std::vector<GroupInfo>& out)
{
    return list_groups(strUser,
                       "SELECT COALESCE(m.main, fg.group_id) AS gid, COUNT(*) AS number, gn.name, COALESCE(gu.status, "
                       "'show') as status FROM temp_face_group fg LEFT JOIN group_merge m ON m.user = ? AND "
                       "fg.group_id = m.id LEFT JOIN group_name gn ON gn.user = ? AND gn.group_id = COALESCE(m.main, "
                       "fg.group_id) LEFT JOIN group_ui gu ON gu.user = ? AND gu.group_id = COALESCE(m.main, "
                       "fg.group_id)" + std::string(kListOrder) + ";",
                       {strUser, strUser, strUser}, true, out);
}

int DBManager::Search_Face_Group_Name(std::string strUser, std::vector<std::string> vKeyword,
                                      std::vector<GroupInfo>& out)
{
    std::vector<std::string> binds = {strUser, strUser, strUser, DB_VALUE_GROUP_UI_HIDE};
    std::string sql = std::string(kListBody) + " AND (";
    for (size_t i = 0; i < vKeyword.size(); ++i) {
        sql += i ? " OR gn.name LIKE ? ESCAPE '\\'" : "gn.name LIKE ? ESCAPE '\\'";
        binds.push_back("%" + Escape_Sqlite_Like_Pattern(vKeyword[i], '\\') + "%");
    }
    // No keyword leaves "()", which does not prepare: -1, as the callers expect.
    sql += ") GROUP BY gid HAVING COUNT(*) > 1 ORDER BY (gn.name IS NOT NULL) DESC, number DESC, gid ASC;";
    return list_groups(strUser, sql, binds, false, out);
}

int DBManager::Get_Groups_With_Name_By_User(std::string strUser, std::string strName, std::vector<GroupInfo>& out)
{
    return list_groups(strUser,
                       std::string(kListBody) + " AND gn.name = ? COLLATE NOCASE GROUP BY gid HAVING COUNT(*) > 1;",
                       {strUser, strUser, strUser, DB_VALUE_GROUP_UI_HIDE, strName}, false, out);
}

int DBManager::Get_Face_Group_Timespan(std::string strUser, uint64_t unGid, int iShowMode,
                                       std::vector<AlbumTimespanInfo>& vATInfo)
{
    int rc = Create_User_Temp_Media_Table(strUser);
    if (rc != 0 && rc != SQLITE_DONE)
        return rc;
    Face_Group_Form form;
    form.bMerge = true;
    form.vExtra = {{"af.time", "time"}};
    rc = create_face_group(Face_Group_Create_Sql(form), strUser, nullptr);
    if (rc != 0)
        return rc;
    // One row per file showing the group: a file with two of its faces counts once.
    Lm_Statement periods(m_pDB, std::string("SELECT ") + Period_Expression(iShowMode) +
                                    " AS timeMode, count(*) AS num FROM (SELECT storage, inode, time FROM "
                                    "temp_face_group WHERE group_id = ? GROUP BY storage, inode) GROUP BY timeMode "
                                    "ORDER BY timeMode DESC;");
    periods.Int(1, (long long)unGid);
    if (Read_Periods(periods, vATInfo) < 0)
        return -1;
    return SQLITE_DONE;
}

}  // namespace SmartDB
