// Indexes of the read model: capture-time pages, folder listings and tags served without scanning their tables.
// Built when a catalogue is created and by the upgrade at install, never by a CGI request.
#pragma once

#include <sqlite3.h>

// Index names, for plans and tests.
#define LM_INDEX_MEDIA_CAPTURE_TIME "LM_Media_Time_Cover"
#define LM_INDEX_MEDIA_SHARE_TIME "LM_Media_Share_Cover"
#define LM_INDEX_MEDIA_OWNER_TIME "LM_Media_Owner_Cover"
#define LM_INDEX_MEDIA_FOLDER "LM_Media_Folder_Time"
#define LM_INDEX_FOLDER_PARENT "LM_Folder_Parent"
#define LM_INDEX_FOLDER_CHAIN "LM_Folder_Chain"
#define LM_INDEX_TAG_MEDIA "LM_Tag_Media"
#define LM_INDEX_TAG_TEXT "LM_Tag_List_Text"
#define LM_INDEX_MEDIA_CITY "LM_Media_City"
#define LM_INDEX_MEDIA_CHECKSUM "LM_Media_Checksum"
#define LM_INDEX_MEDIA_SEARCH "LM_Media_Search"
#define LM_INDEX_MEDIA_GENERAL_ALBUM "LM_Media_General_Album"
#define LM_INDEX_MEDIA_FAVORITE "LM_Media_Favorite"
#define LM_INDEX_MEDIA_IMPORT_TIME "LM_Media_Import_Time"
#define LM_INDEX_MEDIA_VIDEO "LM_Media_Video"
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
//   LM_Folder (storage, inPar)    child folders and their counts
//   LM_Folder (storage, inFile, inPar, level, name, user)
//                                 the walk from a folder up to its source root (view 2), table rows never read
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
// index on (storage, inPar) alone are dropped. Create_Smart_Indexes runs last.
int Create_Read_Indexes(sqlite3* pSqlite);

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

// Refreshes the planner's statistics (ANALYZE of the four tables). For the upgrade path after
// Create_Read_Indexes on a filled catalogue; 0, -37 or -161.
int Analyze_Read_Indexes(sqlite3* pSqlite);
