// Indexes of the read model: capture-time pages, folder listings and tags served without scanning their tables.
// Built when a catalogue is created and by the upgrade at install, never by a CGI request.
#pragma once

#include "catalogue/core/sql_statement.h"

#include <sqlite3.h>

// Index names, for plans and tests.
#define LM_INDEX_MEDIA_CAPTURE_TIME "LM_Media_Time_Cover"
#define LM_INDEX_MEDIA_SHARE_TIME "LM_Media_Share_Cover"
#define LM_INDEX_MEDIA_OWNER_TIME "LM_Media_Owner_Cover"
#define LM_INDEX_MEDIA_FOLDER "LM_Media_Folder_Time"
#define LM_INDEX_MEDIA_FOLDER_FILES "LM_Media_Folder_Files"
#define LM_INDEX_FOLDER_PARENT "LM_Folder_Parent"
#define LM_INDEX_FOLDER_CHAIN "LM_Folder_Chain"
#define LM_INDEX_FOLDER_USER_ROOTS "LM_Folder_User_Roots"
#define LM_INDEX_TAG_MEDIA "LM_Tag_Media"
#define LM_INDEX_TAG_TEXT "LM_Tag_List_Text"
#define LM_INDEX_MEDIA_CITY "LM_Media_City"
#define LM_INDEX_MEDIA_CHECKSUM "LM_Media_Checksum"
#define LM_INDEX_MEDIA_SEARCH "LM_Media_Search"
#define LM_INDEX_MEDIA_GENERAL_ALBUM "LM_Media_General_Album"
#define LM_INDEX_MEDIA_FAVORITE "LM_Media_Favorite"
#define LM_INDEX_MEDIA_IMPORT_TIME "LM_Media_Import_Time"
#define LM_INDEX_MEDIA_VIDEO "LM_Media_Video"
// The per-period counts of the timeline spans (Create_Span_Counts), their triggers, and the mark of a
// synchronisation batch that counts its own new rows (Lm_Span_Batch).
#define LM_TABLE_SPAN_DAY "LM_Span_Day"
#define LM_TABLE_SPAN_FOLDER "LM_Span_Folder"
#define LM_TABLE_SPAN_BATCH "LM_Span_Batch"
#define LM_TRIGGER_SPAN_INSERT "LM_Span_Tally_Insert"
#define LM_TRIGGER_SPAN_DELETE "LM_Span_Tally_Delete"
#define LM_TRIGGER_SPAN_UPDATE "LM_Span_Tally_Update"
#define LM_VIEW_SPAN_PASS "LM_Span_Pass"
#define LM_TRIGGER_SPAN_PASS "LM_Span_Tally_Pass"
// Takes the counts and their triggers away (a catalogue as before they were made: spans read rows),
// the triggers of earlier builds too (LM_Span_Insert, _Delete, _Update: their upserts could abort,
// which made every write of LM_Media keep a statement journal; LM_Span_Count_*: they counted the
// synchronisation's every row one by one; the views LM_Span_In and LM_Span_Out, one for each
// direction, with a trigger each: their text, parsed by every open, was twice the counting's).
#define LM_SQL_DROP_SPAN_COUNTS                                                                               \
    "DROP TRIGGER IF EXISTS " LM_TRIGGER_SPAN_INSERT "; DROP TRIGGER IF EXISTS " LM_TRIGGER_SPAN_DELETE       \
    "; DROP TRIGGER IF EXISTS " LM_TRIGGER_SPAN_UPDATE "; DROP TRIGGER IF EXISTS LM_Span_Insert; DROP "       \
    "TRIGGER IF EXISTS LM_Span_Delete; DROP TRIGGER IF EXISTS LM_Span_Update; DROP TRIGGER IF EXISTS "        \
    "LM_Span_Count_Insert; DROP TRIGGER IF EXISTS LM_Span_Count_Delete; DROP TRIGGER IF EXISTS "              \
    "LM_Span_Count_Update; DROP TABLE IF EXISTS " LM_TABLE_SPAN_DAY "; DROP TABLE IF EXISTS "                 \
    LM_TABLE_SPAN_FOLDER "; DROP TABLE IF EXISTS " LM_TABLE_SPAN_BATCH "; DROP VIEW IF EXISTS " LM_VIEW_SPAN_PASS \
    "; DROP VIEW IF EXISTS LM_Span_In; DROP VIEW IF EXISTS LM_Span_Out;"
// The day of the undated rows (capture time 0) in LM_Span_Day: beyond every day of a 64-bit time.
#define LM_SPAN_UNDATED_DAY 9000000000000000000LL
// Indexes of the smart-album tables (named here as text: the catalogue knows those tables only by name).
#define LM_INDEX_SMART_FACE_GROUP "face_group_id"
#define LM_INDEX_SMART_SCENE_MEDIA "scene_media"
#define LM_INDEX_SMART_SCENE_IMAGE_MEDIA "scene_image_ui_media"
#define LM_INDEX_SMART_SCENE_COVER_MEDIA "scene_cover_ui_media"
#define LM_INDEX_SMART_GROUP_COVER_MEDIA "group_cover_media"
#define LM_INDEX_SMART_FACE_RELOCATE_MEDIA "face_relocate_media"
#define LM_INDEX_SMART_SCENE_LABEL "scene_label"

// Creates the indexes that are missing (CREATE INDEX IF NOT EXISTS), on a plain or a transaction
// connection. On a large catalogue this takes seconds and the write lock: call it where the
// catalogue is created and in the upgrade path, not on a request. 0, -37 or -161.
//   LM_Media (IFNULL(time+0,0), storage, inPar, share_folder, user, width, height, time)
//                                 timeline pages of views 1 and 2, spans of a period, preview samples;
//                                 a span in time order (view 2 without the folder index), from the index alone
//   LM_Media (share_folder, IFNULL(time+0,0), width, height, time)
//                                 timeline pages and spans of the shared space (view 3), its
//                                 spans from the index alone; the span of view 1, one source at a time
//   LM_Media (user, IFNULL(time+0,0), share_folder, width, height, time) WHERE user != ''
//                                 home rows only: the span of view 1, the user's own rows outside his sources
//   LM_Media (storage, inPar, IFNULL(time+0,0), width, height, time)
//                                 the media of a folder, its counts and covers; the span of view 2,
//                                 one member folder at a time, from the index alone
//   LM_Media (storage, inPar, inFile, name, type, mtime, size) WHERE mtime IS NOT NULL
//                                 a folder's files as the synchronisation compares them with the
//                                 disk (LM_SQL_COMPARE_FOLDER_FILES, which names the term), from
//                                 the index alone; every row, but no other statement names it
//   LM_Folder (storage, inPar)    child folders and their counts
//   LM_Folder (storage, inFile, inPar, level, name, user)
//                                 the walk from a folder up to its source root (view 2), table rows never read
//   LM_Folder (user) WHERE level IN (0, -1)
//                                 a user's home and source roots, looked for before every span and
//                                 listing (LM_SQL_USER_ROOT_FOLDERS); a handful of rows
//   LM_Tag (storage, inode)       a media's tags, the tags of a list of media, a tag edit's link rows
//   LM_Tag_List (tag)             a tag text's row, looked up by every tag added
//   LM_Media (city, IFNULL(time+0,0), share_folder, user, width, height, time)
//                                 the places a user sees and their latest times, read from the
//                                 index alone; the newest listable media of one place
//   LM_Media (md5sum, size, share_folder, user, width, height, time, type)
//                                 a user's duplicate groups, read from the index alone; the copies
//                                 of one group
//   LM_Media (IFNULL(time+0,0), share_folder, user, preserved) WHERE preserved != '[0]'
//                                 the media marked by searches: a search's periods, pages and
//                                 clear read these rows alone, from the index
//   LM_Media (IFNULL(time+0,0), share_folder, user, width, height, general_album, time)
//            WHERE general_album != '[0]'
//                                 the rows in some general album: an album's periods, pages and
//                                 newest member read these rows alone, from the index, in time order
//   LM_Media (IFNULL(time+0,0), storage, inPar, share_folder, user, width, height, time, favorite)
//            WHERE favorite != '[0]'
//                                 the rows some user marked: the favourites' periods and the keys of
//                                 their pages, from the index alone
//   LM_Media (the same, with type in place of favorite) WHERE type = 'video'
//                                 the videos: the video album's periods and the keys of its pages
//   LM_Media (importTime+0, share_folder, user, width, height, importTime)
//                                 the recent album: its periods and the keys of its pages
// The capture-time indexes of earlier catalogues (on the time alone; without `time`) and their folder
// index on (storage, inPar) alone are dropped. Create_Span_Counts and Create_Smart_Indexes run last.
int Create_Read_Indexes(sqlite3* pSqlite);

// The counts of listable media rows (width and height not 0) that the timeline spans read in
// place of the rows, kept in the transaction of every write, so they never disagree with the rows
// (a killed write leaves neither). A row's part is its (share_folder, IFNULL(user, '')) pair: every
// view's condition on those columns answers alike for NULL and ''.
// T = CAST(IFNULL(time+0,0) AS INTEGER) is the capture time as a span reads it; undated (T = 0)
// rows count on LM_SPAN_UNDATED_DAY.
//   LM_Span_Day (share_folder, user, day, n, c1 .. c23)
//       the rows of a pair on a UTC day (floor(T / 86400)), n of them, cK of them before hour K
//       of that day: a local day of any zone whose offset is whole hours is two parts of UTC days
//   LM_Span_Folder (share_folder, user, storage, inPar, n)
//       the rows of a pair in a folder: which pairs lie wholly inside a user's folders (view 2)
//   LM_Span_Batch (first)
//       empty but inside a synchronisation batch's transaction (Lm_Span_Batch), where it holds the
//       rowid from which LM_Media's rows are the batch's own
// Triggers on LM_Media count every row image whose rowid is not the batch's (all of them outside a
// batch, every connection and client alike), by an insert into the view LM_Span_Pass, a row image
// with its step (+1 counted in, -1 counted out), whose own trigger writes the counts: SQLite
// allocates and clears a trigger's registers each time it fires, and those of the counting
// statements are many, so a row that is passed over pays only for the few of the test. Every
// connection parses the schema's text at its open, so the counting is written once, for both
// steps. The batch counts its own rows before it commits, a few statements a
// batch. A row's image counted by the triggers and one counted by the batch
// never meet: the batch's rows did not exist when it began, and a row whose rowid changes is
// counted out by its old image and in by its new, each on its side.
// Made with the tables filled from LM_Media and the triggers, all in one savepoint, when any of
// them is missing or a batch's mark was ever committed (a catalogue born with them and one given
// them later read the same).
// 0, -37 or -161.
int Create_Span_Counts(sqlite3* pSqlite);

// The counting of a synchronisation batch's own rows, on the writer's connection (one object a
// run of batches, its statements prepared once). Begin, inside the batch's transaction before its
// first insert into LM_Media, marks the batch: the triggers then pass over the rows that it inserts. End, right before its COMMIT, reads
// those of them still there (their images as they stand), adds them up per key, writes each key's
// count in one statement and takes the mark away. A batch
// rolled back, or killed, takes both its rows and its mark with it. Nothing happens on a
// catalogue without the counts. 0 or a catalogue error (-37, -161); after End's failure the
// caller rolls back.
class Lm_Span_Batch {
public:
    explicit Lm_Span_Batch(sqlite3* pSqlite) : db_(pSqlite) {}
    Lm_Span_Batch(const Lm_Span_Batch&) = delete;
    Lm_Span_Batch& operator=(const Lm_Span_Batch&) = delete;

    int Begin();
    int End();

private:
    // T of a row's stored capture time, as span_time reads it. 0 or -161.
    int Time(sqlite3_value* pTime, long long* pllT);

    sqlite3* db_;
    Lm_Statement mark_, rows_, time_, days_, folders_, unmark_;
    bool absent_ = false;  // the catalogue has no counts
    bool marked_ = false;
};

// A writer whose every write of LM_Media, while this lives, is an insert inside an Lm_Span_Batch
// (the synchronisation's additions) switches its connection's triggers off with it, and back on at
// its end: the batches count those rows, and an insert then pays nothing for the triggers, not
// even their test of the batch's mark. A write outside a batch in between switches them on for
// itself (On, then Off). No other trigger of the catalogue is on the tables such a writer writes
// (LM_Media, LM_Timezone, LM_Folder, the tags). SQLite prepares the connection's statements again
// at their next step after each switch.
class Lm_Span_Triggers_Off {
public:
    explicit Lm_Span_Triggers_Off(sqlite3* pSqlite) : db_(pSqlite) { Off(); }
    ~Lm_Span_Triggers_Off() { On(); }
    void Off() { sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr); }
    void On() { sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr); }
    Lm_Span_Triggers_Off(const Lm_Span_Triggers_Off&) = delete;
    Lm_Span_Triggers_Off& operator=(const Lm_Span_Triggers_Off&) = delete;

private:
    sqlite3* db_;
};

// The indexes of the smart-album tables that are missing, each only when its table exists (a
// catalogue that never had a smart-album manager has none of them). Without them every deleted or
// re-keyed media row scans each table below, and every deleted face scans `face`: deleting n media
// costs n full scans. Called by Create_Read_Indexes, and by the smart-album manager right after it
// has created the tables (empty then: instant). 0, -37 or -161.
//   face (group_id)                      the face-cleanup trigger's "any face of this group left?"
//   scene, scene_image_ui, scene_cover_ui, group_cover, face_relocate (storage, inode)
//                                        the ON DELETE CASCADE of a media row and the re-keying
//                                        UPDATE of a moved one (their keys do not lead with storage)
//   scene (scene_id, storage, inode)     one scene album's rows (its periods, covers and pages) found
//                                        by label, each then joined to the user's view by its key
int Create_Smart_Indexes(sqlite3* pSqlite);

// Refreshes the planner's statistics (ANALYZE of LM_Media, LM_Folder, LM_Tag and LM_Tag_List) and
// keeps none of a table that holds fewer than LM_STATISTICS_FEWEST_ROWS rows: numbers gathered on a
// nearly empty table (a new install's) would outlive its growth and steer the planner to scans;
// without them it plans for a large table. For the upgrade path after Create_Read_Indexes; 0, -37
// or -161.
#define LM_STATISTICS_FEWEST_ROWS 100
int Analyze_Read_Indexes(sqlite3* pSqlite);

// Gathers the statistics again (Analyze_Read_Indexes) when one of those tables now holds at least
// LM_STATISTICS_REGROWTH times the rows its statistics were gathered on: numbers kept from its 100
// rows would still describe a table that grew to 100,000. The check reads sqlite_stat1, then the
// largest rowid of each table it has numbers for (n rows have distinct positive rowids, the largest
// at least n), and counts a table's rows only when that says it may have grown so. The ANALYZE
// holds the write lock while it reads the tables: for the end of a synchronisation, never for a
// request. 1 when it gathered them, 0 when none had grown, -37 or -161.
#define LM_STATISTICS_REGROWTH 10
int Analyze_Grown_Read_Tables(sqlite3* pSqlite);
