// Face records of the recognition engine: storing, clustering, the unclustered list, and turning the
// boxes of a picture's faces with the picture. These rows belong to no user.
#include "smart/smartdb.h"

#include "catalogue/core/sql_statement.h"

namespace SmartDB {

BoundingBox Transform_Box(const BoundingBox& box, int cbWidth, int cbHeight, int nDegree)
{
    // Unsigned 32-bit on purpose: a box past the frame wraps as the stored values always have.
    uint32_t x = box.unRecx, y = box.unRecy, w = box.unWidth, h = box.unHeight;
    uint32_t W = (uint32_t)cbWidth, H = (uint32_t)cbHeight;
    BoundingBox out = box;
    if (nDegree == 90 || nDegree == -270) {
        out.unRecx = H - y - h;
        out.unRecy = x;
        out.unWidth = h;
        out.unHeight = w;
    } else if (nDegree == 180 || nDegree == -180) {
        out.unRecx = W - x - w;
        out.unRecy = H - y - h;
    } else if (nDegree == 270 || nDegree == -90) {
        out.unRecx = y;
        out.unRecy = W - x - w;
        out.unWidth = h;
        out.unHeight = w;
    }
    return out;
}

int DBManager::Add_Face_Info(FaceInfo& in)
{
    // Box values are stored as signed 32-bit casts of the unsigned fields. Rotate_BBox casts them
    // back the same way, so the round trip keeps every bit.
    Lm_Statement insert(m_pDB, "INSERT INTO face(storage,inode,face_id,group_id,quality,locx,locy,width,height) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
    insert.Text(1, in.strStorage)
        .Int(2, (long long)in.unInode)
        .Int(3, (long long)in.unFid)
        .Int(4, in.nGid)
        .Double(5, in.fQuality)
        .Int(6, (int32_t)in.sBBox.unRecx)
        .Int(7, (int32_t)in.sBBox.unRecy)
        .Int(8, (int32_t)in.sBBox.unWidth)
        .Int(9, (int32_t)in.sBBox.unHeight);
    int rc = insert.Step();
    if (rc < 0)
        return -1;
    if (rc != SQLITE_DONE)
        return -rc;
    // On success, returns the new row's rowid, which is positive. On failure, returns -1 or the
    // negated step result.
    return (int)sqlite3_last_insert_rowid(m_pDB);
}

int DBManager::Update_Face_Info(FaceInfo& in)
{
    // Only group_id changes. A face with no row still ends in SQLITE_DONE, because an UPDATE
    // matching nothing is not an error.
    Lm_Statement update(m_pDB, "UPDATE face SET group_id = ? WHERE storage = ? AND inode = ? AND face_id = ? ;");
    update.Int(1, in.nGid).Text(2, in.strStorage).Int(3, (long long)in.unInode).Int(4, (long long)in.unFid);
    int rc = update.Step();
    if (rc < 0)
        return -1;
    return rc == SQLITE_DONE ? SQLITE_DONE : -rc;
}

int DBManager::Get_Unrecognaized_Face_Number(int& nCount)
{
    Lm_Statement count(m_pDB, "SELECT COUNT(*) FROM face WHERE group_id= ?;");
    count.Int(1, DB_VALUE_FACE_UNRECOGNIZE);
    int rc = count.Step();
    if (rc < 0)
        return -1;
    if (rc == SQLITE_ROW)
        nCount = (int)count.Col_Int(0);
    return 0;
}

int DBManager::Get_Unrecognaized_Face_List(std::vector<FaceInfo>& out)
{
    Lm_Statement query(m_pDB, "SELECT storage, inode, face_id FROM face WHERE group_id= ? ORDER BY storage, inode ;");
    query.Int(1, DB_VALUE_FACE_UNRECOGNIZE);
    if (!query.Prepared())
        return -1;
    int rc = query.Step();
    if (rc < 0)
        return -1;
    // out is cleared only after the first step succeeds, so a failed query leaves the caller's
    // list as it was. Ordering by storage and inode keeps a file's faces next to each other.
    out.clear();
    for (; rc == SQLITE_ROW; rc = query.Step()) {
        FaceInfo face;
        face.strStorage = query.Col_Text(0);
        face.unInode = (uint64_t)query.Col_Int(1);
        face.unFid = (uint64_t)query.Col_Int(2);
        out.push_back(face);
    }
    return 0;
}

// The angle an EXIF orientation stands for; mirrored ones and unknown values count as upright.
static int orientation_angle(int nOrientation)
{
    // The EXIF orientation values 3, 6 and 8 are the plain rotations. The mirrored values 2, 4, 5
    // and 7 fall to the default.
    switch (nOrientation) {
    case 3:
        return 180;
    case 6:
        return 90;
    case 8:
        return 270;
    default:
        return 0;
    }
}

int DBManager::Rotate_BBox(std::string strStorage, uint64_t unInode, int nDegree)
{
    int cbWidth = 0, cbHeight = 0;
    {
        Lm_Statement picture(m_pDB, "SELECT width, height, orientation FROM LM_Media WHERE storage = ? AND inFile = ?;");
        picture.Text(1, strStorage).Int(2, (long long)unInode);
        int rc = picture.Step();
        if (rc < 0)
            return -1;
        // A picture missing from LM_Media has no frame to turn its boxes in, so nothing changes
        // and 0 is returned.
        if (rc != SQLITE_ROW)
            return 0;
        int width = (int)picture.Col_Int(0), height = (int)picture.Col_Int(1);
        // The angle the picture stood at before this rotation decides the frame its boxes lie in.
        int before = (orientation_angle((int)picture.Col_Int(2)) - nDegree + 360) % 360;
        bool turned = before == 90 || before == 270;
        cbWidth = turned ? height : width;
        cbHeight = turned ? width : height;
    }
    std::vector<std::pair<int64_t, BoundingBox>> vUpdatedFaces;
    {
        Lm_Statement faces(m_pDB, "SELECT face_id, locx, locy, width, height FROM face WHERE storage = ? AND inode = ?;");
        faces.Text(1, strStorage).Int(2, (long long)unInode);
        int rc = faces.Step();
        if (rc < 0)
            return -1;
        for (; rc == SQLITE_ROW; rc = faces.Step()) {
            BoundingBox box;
            // The values come back through int32 first to undo the signed casts used when they
            // were stored.
            box.unRecx = (uint32_t)(int32_t)faces.Col_Int(1);
            box.unRecy = (uint32_t)(int32_t)faces.Col_Int(2);
            box.unWidth = (uint32_t)(int32_t)faces.Col_Int(3);
            box.unHeight = (uint32_t)(int32_t)faces.Col_Int(4);
            vUpdatedFaces.emplace_back((int32_t)faces.Col_Int(0), Transform_Box(box, cbWidth, cbHeight, nDegree));
        }
    }
    if (vUpdatedFaces.empty())
        return 0;
    // One transaction for the picture: its faces turn together or not at all.
    Transaction txn(m_pDB);
    int rc = txn.Begin();
    if (rc != SQLITE_OK)
        return -rc;
    Lm_Statement update(m_pDB, "UPDATE face SET locx = ?, locy = ?, width = ?, height = ? WHERE storage = ? AND "
                               "inode = ? AND face_id = ?;");
    for (const auto& face : vUpdatedFaces) {
        // The one prepared statement is reused per face, so each pass resets it and clears the
        // previous face's bindings.
        update.Reset();
        sqlite3_clear_bindings(update.Get());
        update.Int(1, (int32_t)face.second.unRecx)
            .Int(2, (int32_t)face.second.unRecy)
            .Int(3, (int32_t)face.second.unWidth)
            .Int(4, (int32_t)face.second.unHeight)
            .Text(5, strStorage)
            .Int(6, (long long)unInode)
            .Int(7, (int32_t)face.first);
        rc = update.Step();
        if (rc < 0)
            return -1;
        if (rc != SQLITE_DONE)
            return -rc;
    }
    // Commit returns SQLITE_OK, which is 0, on success, so the result is 0 or a negated error
    // code.
    return -txn.Commit();
}

}  // namespace SmartDB
