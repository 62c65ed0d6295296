// Indexes of the read model and the tags, each one kept because EXPLAIN QUERY PLAN of the query it serves uses it.
// No index names a collation: transaction connections do not register "natcompare" and must still write.
#include "catalogue/core/read_indexes.h"

#include "catalogue/core/dbcontrol.h"

int Create_Read_Indexes(sqlite3* pSqlite)
{
    static const char* const statements[] = {
        // The capture time is the same expression as Lm_Sql_Capture_Time (the planner matches it
        // structurally). The columns after it are those of the view conditions: SQLite tests them
        // in the index and seeks the table row only for a row that is listed. `time` itself makes
        // the index cover a statement that reads the capture time alone (the planner covers only
        // with plain columns), so a span read in time order never reads a table row.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_CAPTURE_TIME " ON LM_Media (IFNULL(time+0,0), storage, inPar, "
        "share_folder, user, width, height, time);",
        // The shared space's part, in capture-time order; `time` for the same reason, and so that
        // the span of view 3 keeps to this index rather than scan the one above.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_SHARE_TIME " ON LM_Media (share_folder, IFNULL(time+0,0), "
        "width, height, time);",
        // The rows of homes alone (a share's rows have no user): the span of view 1 reads a user's own
        // rows here, in capture-time order, and each of his sources from the index above, so it never
        // passes over the rows of sources he does not have.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_OWNER_TIME " ON LM_Media (user, IFNULL(time+0,0), share_folder, "
        "width, height, time) WHERE user != '';",
        // A folder's media in capture-time order with what the listable test and the capture time
        // read: the span of view 2 walks it once per member folder, never a table row.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_FOLDER " ON LM_Media (storage, inPar, IFNULL(time+0,0), width, "
        "height, time);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_FOLDER_PARENT " ON LM_Folder (storage, inPar);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_FOLDER_CHAIN " ON LM_Folder (storage, inFile, inPar, level, name, "
        "user);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_TAG_MEDIA " ON LM_Tag (storage, inode);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_TAG_TEXT " ON LM_Tag_List (tag);",
        // Place and duplicate listings group by the first column(s) and read visibility, frame
        // size and time from the index, never a table row: the planner covers a statement only
        // with plain columns, so `time` itself is there (the place index keeps the capture-time
        // expression too, so a place's newest media is found in index order).
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_CITY " ON LM_Media (city, IFNULL(time+0,0), share_folder, user, "
        "width, height, time);",
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_CHECKSUM " ON LM_Media (md5sum, size, share_folder, user, width, "
        "height, time, type);",
        // Only rows a search has marked, few beside the catalogue: the listings of a search read
        // its hits here, in capture-time order, instead of every media row.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_SEARCH " ON LM_Media (IFNULL(time+0,0), share_folder, user, "
        "preserved) WHERE preserved != '[0]';",
        // Only rows that some general album holds: a general album's periods and pages read its
        // members' candidates here, in capture-time order, instead of every media row. Rows outside
        // every album keep the default '[0]', so a media row written by the synchronisation costs
        // this index nothing until it joins an album.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_GENERAL_ALBUM " ON LM_Media (IFNULL(time+0,0), share_folder, "
        "user, width, height, general_album, time) WHERE general_album != '[0]';",
        // Only rows some user marked as a favourite, with the columns of the capture-time index
        // and the marks: the favourites' span and the keys of their pages read these entries
        // alone, never a table row nor every media row. Rows the synchronisation writes are
        // unmarked ('[0]') and cost it nothing.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_FAVORITE " ON LM_Media (IFNULL(time+0,0), storage, inPar, "
        "share_folder, user, width, height, time, favorite) WHERE favorite != '[0]';",
        // The videos alike, `type` (the same in every entry) in place of the marks. The
        // synchronisation adds an entry for each video it writes, none for an image.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_VIDEO " ON LM_Media (IFNULL(time+0,0), storage, inPar, "
        "share_folder, user, width, height, time, type) WHERE type = 'video';",
        // The import time with what the recent album's test reads: its span and the keys of its
        // pages read the last 30 days of imports here alone. A new row's import time is the
        // latest, so the synchronisation adds its entries at the index's end.
        "CREATE INDEX IF NOT EXISTS " LM_INDEX_MEDIA_IMPORT_TIME " ON LM_Media (importTime+0, share_folder, user, "
        "width, height, importTime);",
        // The capture-time indexes of earlier catalogues, replaced by the first two: on the time
        // alone, then without `time` as a column.
        "DROP INDEX IF EXISTS LM_Media_Capture_Time;",
        "DROP INDEX IF EXISTS LM_Media_Time_View;",
        "DROP INDEX IF EXISTS LM_Media_Share_Time;",
        // The folder index of earlier catalogues, on (storage, inPar) alone.
        "DROP INDEX IF EXISTS LM_Media_Folder;",
    };
    for (const char* sql : statements) {
        int rc = Sqlite_Exec_Statement(pSqlite, sql);
        if (rc != 0)
            return rc;
    }
    return Create_Smart_Indexes(pSqlite);
}

int Create_Smart_Indexes(sqlite3* pSqlite)
{
    static const struct {
        const char* table;
        const char* sql;
    } indexes[] = {
        {"face", "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_FACE_GROUP " ON face (group_id);"},
        {"scene", "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_SCENE_MEDIA " ON scene (storage, inode);"},
        {"scene_image_ui",
         "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_SCENE_IMAGE_MEDIA " ON scene_image_ui (storage, inode);"},
        {"scene_cover_ui",
         "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_SCENE_COVER_MEDIA " ON scene_cover_ui (storage, inode);"},
        {"group_cover", "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_GROUP_COVER_MEDIA " ON group_cover (storage, inode);"},
        {"face_relocate",
         "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_FACE_RELOCATE_MEDIA " ON face_relocate (storage, inode);"},
        {"scene", "CREATE INDEX IF NOT EXISTS " LM_INDEX_SMART_SCENE_LABEL " ON scene (scene_id, storage, inode);"},
    };
    for (const auto& index : indexes) {
        int exists = Sqlite_Table_Exists(pSqlite, index.table);
        if (exists < 0)
            return exists;
        if (exists == 0)
            continue;
        int rc = Sqlite_Exec_Statement(pSqlite, index.sql);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Analyze_Read_Indexes(sqlite3* pSqlite)
{
    return Sqlite_Exec_Statement(pSqlite, "ANALYZE LM_Media; ANALYZE LM_Folder; ANALYZE LM_Tag; ANALYZE LM_Tag_List;");
}
