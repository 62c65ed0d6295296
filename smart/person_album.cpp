// One page of a person album: the files showing one group as one user sees it, by capture time.
// The face table holds that group's faces alone, found through face(group_id) and each file tested
// as it is read, so a page costs the group's size and not the user's library.
#include "smart/face_groups.h"
#include "smart/media_rows.h"
#include "smart/smartdb.h"

#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"

namespace SmartDB {

int DBManager::List_Media_In_Face_Album_By_Time(std::string strUser, uint64_t unGid, int64_t tStart, int64_t tEnd,
                                                bool bAsc, int nNum, int nOffset, std::vector<MediaInfo>& vMInfo)
{
    if (View_Table_Exists(m_pDB) != 0)
        return -1;
    Lm_View_Sql view;
    if (Lm_Sql_Visible(m_pDB, strUser.c_str(), "af", view) != 0)
        return -1;
    Face_Group_Form form = Face_Group_Album_Form(view.strCondition);
    int rc = create_face_group(Face_Group_Create_Sql(form), strUser, &view, "", 0, (long long)unGid);
    if (rc != 0)
        return rc;
    // Equal capture times by (storage, inode): consecutive pages neither repeat nor skip a file.
    std::string order = bAsc ? "ASC" : "DESC";
    Lm_Statement page(m_pDB, "SELECT storage, inode, face_id, name, type, description, size, orientation, width, "
                             "height, mtime, thumbnail, 0 AS duration, timestamp, time, favorite FROM temp_face_group "
                             "WHERE group_id = ? AND timestamp BETWEEN ? AND ? GROUP BY storage, inode ORDER BY "
                             "timestamp " + order + ", storage " + order + ", inode " + order + " LIMIT ? OFFSET ?;");
    page.Int(1, (long long)unGid).Int(2, tStart).Int(3, tEnd).Int(4, nNum).Int(5, nOffset);
    rc = page.Step();
    if (rc < 0)
        return -1;
    for (; rc == SQLITE_ROW; rc = page.Step()) {
        MediaInfo info;
        info.strID = Generate_Image_ID(page.Col_Text(0), page.Col_Int(1));
        if (info.strID.empty())
            continue;
        info.unFid = (uint64_t)page.Col_Int(2);
        Read_Media_Columns(page, 3, info);
        vMInfo.push_back(info);
    }
    return SQLITE_DONE;
}

}  // namespace SmartDB
