// Scene records of the recognition engine and each user's scene-album states and covers.
// A file holds each label once: a batch the engine is sent again stores nothing twice.
#include "smart/smartdb.h"

#include "catalogue/core/sql_statement.h"

namespace SmartDB {

int DBManager::Add_Scene_Info(SceneInfo& in)
{
    if (in.vSceneLabel.size() != in.vDistance.size())
        return -1;
    if (in.vSceneLabel.empty())
        return 0;
    Lm_Statement insert(m_pDB, "INSERT INTO scene(storage,inode,scene_id,scene_distance) SELECT ?1, ?2, ?3, ?4 WHERE "
                               "NOT EXISTS (SELECT 1 FROM scene WHERE storage = ?1 AND inode = ?2 AND scene_id = ?3);");
    if (!insert.Prepared())
        return -1;
    // The file's labels go in together or not at all: readers never count half a file.
    Transaction txn(m_pDB);
    int rc = txn.Begin();
    if (rc != SQLITE_OK)
        return -rc;
    for (size_t i = 0; i < in.vSceneLabel.size(); ++i) {
        insert.Reset();
        insert.Text(1, in.strStorage).Int(2, (long long)in.unInode).Text(3, in.vSceneLabel[i]).Double(4, in.vDistance[i]);
        rc = insert.Step();
        if (rc < 0)
            return -1;
        if (rc != SQLITE_DONE)
            return -rc;
    }
    rc = txn.Commit();
    return rc == SQLITE_OK ? SQLITE_DONE : -rc;
}

// One upsert, stepped once: 101, the negated step code, or -1.
static int upsert(Lm_Statement& stmt)
{
    int rc = stmt.Step();
    if (rc < 0)
        return -1;
    return rc == SQLITE_DONE ? SQLITE_DONE : -rc;
}

int DBManager::Set_Single_Scene_Album_State(const char* pszUser, const char* pszSceneID, int iShowState)
{
    Lm_Statement state(m_pDB, "INSERT INTO scene_ui (user, scene_id, status) VALUES (?, ?, ?) ON CONFLICT (user, "
                              "scene_id) DO UPDATE SET status = excluded.status;");
    state.Text(1, pszUser).Text(2, pszSceneID).Int(3, iShowState);
    return upsert(state);
}

int DBManager::Set_Single_Scene_Album_Cover(const char* pszUser, const char* pszSceneID, const char* pszStorage,
                                            long long inoFile)
{
    Lm_Statement cover(m_pDB, "INSERT INTO scene_cover_ui (user, storage, inode, scene_id) VALUES (?, ?, ?, ?) ON "
                              "CONFLICT (user, scene_id) DO UPDATE SET storage = excluded.storage, inode = "
                              "excluded.inode;");
    cover.Text(1, pszUser).Text(2, pszStorage).Int(3, inoFile).Text(4, pszSceneID);
    return upsert(cover);
}

int DBManager::Set_Single_File_Scene_State(const char* pszUser, const char* pszSceneID, const char* pszStorage,
                                           long long inoFile, int iShowState)
{
    Lm_Statement state(m_pDB, "INSERT INTO scene_image_ui (user, storage, inode, scene_id, status) VALUES (?, ?, ?, "
                              "?, ?) ON CONFLICT (user, storage, inode, scene_id) DO UPDATE SET status = "
                              "excluded.status;");
    state.Text(1, pszUser).Text(2, pszStorage).Int(3, inoFile).Text(4, pszSceneID).Int(5, iShowState);
    return upsert(state);
}

}  // namespace SmartDB
