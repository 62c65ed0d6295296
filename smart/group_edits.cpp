// One user's edits of the person groups: face removals and moves, merges, names, hidden groups, covers.
// The engine's face rows are never touched; a failed edit in a transaction is rolled back at once.
#include "smart/smartdb.h"

#include "catalogue/core/sql_statement.h"

#include <climits>

namespace SmartDB {

int DBManager::relocate(const std::string& strUser, const FaceInfo& in, int64_t nGid)
{
    // The conflict key (user, storage, inode, face_id) keeps one row per face and user: moving a
    // face again replaces its group_id. Bind 6 repeats nGid for the UPDATE branch.
    Lm_Statement upsert(m_pDB, "INSERT INTO face_relocate (user,storage,inode,face_id, group_id) VALUES (?, ?, ?, "
                               "?, ?) ON CONFLICT (user,storage,inode,face_id) DO UPDATE SET group_id = ?;");
    upsert.Text(1, strUser)
        .Text(2, in.strStorage)
        .Int(3, (long long)in.unInode)
        .Int(4, (long long)in.unFid)
        .Int(5, nGid)
        .Int(6, nGid);
    return step_in_transaction(upsert);
}

// A removal is stored as a move of the face into the group DB_VALUE_FACE_UNRECOGNIZE, so a later
// Relocate_Face of the same face overwrites it rather than adding a second row.
int DBManager::Remove_Face_From_Group(std::string strUser, FaceInfo& in)
{
    return relocate(strUser, in, DB_VALUE_FACE_UNRECOGNIZE);
}

int DBManager::Relocate_Face(std::string strUser, FaceInfo& in)
{
    // The target group is taken from in.nGid, so the caller sets it before the call.
    return relocate(strUser, in, in.nGid);
}

int DBManager::Group_Two_People(std::string strUser, uint64_t nGid1, uint64_t nGid2)
{
    // For example, merging 7 and 3 gives main 3 and other 7, stored as the row (user, 3, 7); the
    // order of the two arguments does not matter.
    uint64_t main = nGid1 < nGid2 ? nGid1 : nGid2;
    uint64_t other = nGid1 < nGid2 ? nGid2 : nGid1;
    // The result is main as an int: a larger one would come back cut after the merge was stored.
    if (main > (uint64_t)INT_MAX)
        return -1;
    // A row (user, g, g) would make every later merge of g into a smaller group fail on its key.
    if (main == other)
        return (int)main;
    // All three statements are prepared and bound before the transaction opens, so the transaction
    // holds only the steps.
    Lm_Statement merge(m_pDB, "INSERT INTO group_merge(user,main,id) VALUES (?, ?, ?);");
    merge.Text(1, strUser).Int(2, (long long)main).Int(3, (long long)other);
    // The cover and name of the other group are copied under main in the same transaction, so a
    // merged group keeps a cover and a name when main had none.
    Lm_Statement cover(m_pDB, "INSERT OR IGNORE INTO group_cover(user,group_id,storage,inode,face_id) SELECT ?, ?, "
                              "storage, inode, face_id FROM group_cover WHERE user = ? AND group_id = ?;");
    cover.Text(1, strUser).Int(2, (long long)main).Text(3, strUser).Int(4, (long long)other);
    Lm_Statement name(m_pDB, "INSERT OR IGNORE INTO group_name(user,group_id,name) SELECT ?, ?, name FROM group_name "
                             "WHERE user = ? AND group_id = ?;");
    name.Text(1, strUser).Int(2, (long long)main).Text(3, strUser).Int(4, (long long)other);

    // The merge row and both copies are committed together; a return before Commit leaves nothing
    // committed.
    Transaction txn(m_pDB);
    int rc = txn.Begin();
    if (rc != SQLITE_OK)
        return -rc;
    rc = merge.Step();
    // A negative step result becomes -1. Any other SQLite code is negated: a second merge of the
    // same other group gives a constraint result, -19, which User_Merge_Group counts as success.
    if (rc < 0)
        return -1;
    if (rc != SQLITE_DONE)
        return -rc;
    // The copies only fill what main lacks; the merge stands whatever they give.
    if (cover.Step() < 0 || name.Step() < 0)
        return -1;
    rc = txn.Commit();
    // On success the result is main itself, 3 in the example above.
    return rc == SQLITE_OK ? (int)main : -rc;
}

int DBManager::Name_Group(std::string strUser, uint64_t nGid, std::string strName)
{
    Lm_Statement upsert(m_pDB, "INSERT INTO group_name(user,group_id,name) VALUES (?, ?, ?) ON CONFLICT "
                               "(user,group_id) DO UPDATE SET name = ?;");
    upsert.Text(1, strUser).Int(2, (long long)nGid).Text(3, strName).Text(4, strName);
    int rc = upsert.Step();
    if (rc < 0)
        return -1;
    // Success is reported as SQLITE_DONE (101), not 0.
    return rc == SQLITE_DONE ? SQLITE_DONE : -rc;
}

int DBManager::Clear_Name(std::string strUser, uint64_t nGid)
{
    // Deleting a name the group never had still steps to SQLITE_DONE, which counts as success.
    Lm_Statement drop(m_pDB, "DELETE FROM group_name WHERE user = ? AND group_id = ?;");
    drop.Text(1, strUser).Int(2, (long long)nGid);
    int rc = drop.Step();
    if (rc < 0)
        return -1;
    return rc == SQLITE_DONE ? SQLITE_DONE : -rc;
}

int DBManager::Set_Hide_Group_Status(std::string strUser, uint64_t nGid, bool bHide)
{
    // Hiding adds a row with status "hide", and OR IGNORE makes a second hide do nothing. Showing
    // deletes only that row. Both statements take the same three binds in the same order, so one
    // binding serves either.
    Lm_Statement state(m_pDB, bHide ? "INSERT OR IGNORE INTO group_ui(user,group_id,status) VALUES (?, ?, ?);"
                                    : "DELETE FROM group_ui WHERE user = ? AND group_id = ? AND status = ?;");
    state.Text(1, strUser).Int(2, (long long)nGid).Text(3, DB_VALUE_GROUP_UI_HIDE);
    return step_in_transaction(state);
}

int DBManager::Set_Group_Cover(std::string strUser, FaceInfo& cover)
{
    // The conflict key (user, group_id) allows one cover per group and user; choosing a new face
    // overwrites storage, inode and face_id.
    Lm_Statement upsert(m_pDB, "INSERT INTO group_cover(user,group_id,storage,inode,face_id) VALUES (?, ?, ?, ?, ?) "
                               "ON CONFLICT (user,group_id) DO UPDATE SET storage = ?,inode = ?,face_id = ?;");
    upsert.Text(1, strUser)
        .Int(2, cover.nGid)
        .Text(3, cover.strStorage)
        .Int(4, (long long)cover.unInode)
        .Int(5, (long long)cover.unFid)
        .Text(6, cover.strStorage)
        .Int(7, (long long)cover.unInode)
        .Int(8, (long long)cover.unFid);
    int rc = upsert.Step();
    if (rc < 0)
        return -1;
    return rc == SQLITE_DONE ? SQLITE_DONE : -rc;
}

int DBManager::Remove_Group_Cover(std::string strUser, FaceInfo& cover)
{
    // group_id is not in the WHERE clause, so the face stops being a cover of every group of the
    // user.
    Lm_Statement drop(m_pDB, "DELETE FROM group_cover WHERE user = ? AND storage = ? AND inode = ? AND face_id = ?;");
    drop.Text(1, strUser).Text(2, cover.strStorage).Int(3, (long long)cover.unInode).Int(4, (long long)cover.unFid);
    int rc = drop.Step();
    if (rc < 0)
        return -1;
    return rc == SQLITE_DONE ? SQLITE_DONE : -rc;
}

}  // namespace SmartDB
