// Tags of media: one media's tags, the tags several media share and the tags any of them has, and
// adding and deleting tags on lists of media. Texts compare byte for byte; unused texts stay listed.
#pragma once

#include <json-c/json.h>

// The statements, for plans and tests; values are bound by position.
// One media's tags: ?1 storage, ?2 inode.
#define LM_SQL_TAGS_OF_MEDIA                                                                                      \
    "SELECT LM_Tag_List.id AS id, LM_Tag_List.tag AS tag FROM LM_Tag_List, LM_Tag WHERE LM_Tag.storage = ?1 AND " \
    "LM_Tag.inode = ?2 AND LM_Tag.tag = LM_Tag_List.id;"
// The tags of a list of media: ?1 the list as JSON text ([[storage, inode], ...], each media once),
// read by json_each so that one statement serves any number of media; ?2 (intersection) the number of
// media in it. The list is materialised (parsed once) and is the outer loop (CROSS JOIN): each media's
// rows are searched, whatever the statistics say of LM_Tag, instead of every tag's rows being walked.
// A media may carry one tag in several rows (the indexer's and a user's), so the intersection counts
// media, not rows.
#define LM_SQL_KEPT_MEDIA                                                                             \
    "WITH kept(n, storage, inode) AS MATERIALIZED (SELECT key, json_extract(value, '$[0]'), json_extract(" \
    "value, '$[1]') FROM json_each(?1)) "
#define LM_SQL_KEPT_TAGS                                                                                  \
    "FROM kept CROSS JOIN LM_Tag AS t ON t.storage = kept.storage AND t.inode = kept.inode JOIN LM_Tag_List " \
    "AS l ON l.id = t.tag "
#define LM_SQL_TAGS_UNION \
    LM_SQL_KEPT_MEDIA "SELECT DISTINCT l.id AS id, l.tag AS tag " LM_SQL_KEPT_TAGS "ORDER BY l.id;"
#define LM_SQL_TAGS_INTERSECTION                                                                               \
    LM_SQL_KEPT_MEDIA "SELECT l.id AS id, l.tag AS tag " LM_SQL_KEPT_TAGS "GROUP BY l.id HAVING count(DISTINCT " \
                      "kept.n) = ?2 ORDER BY l.id;"
// A tag text's row, made when missing (?1 the text), and its ID.
#define LM_SQL_TAG_TEXT_ADD \
    "INSERT INTO LM_Tag_List (tag) SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM LM_Tag_List WHERE tag = ?1);"
#define LM_SQL_TAG_TEXT_ID "SELECT id FROM LM_Tag_List WHERE tag = ?1;"
// A media's link to a tag (?1 storage, ?2 inode, ?3 tag ID, ?4 user); the caller knows it has none.
#define LM_SQL_TAG_LINK_ADD "INSERT INTO LM_Tag (storage, inode, tag, user) VALUES (?1, ?2, ?3, ?4);"
// The tag IDs one media is linked to (?1 storage, ?2 inode).
#define LM_SQL_TAG_IDS_OF_MEDIA "SELECT tag FROM LM_Tag WHERE storage = ?1 AND inode = ?2;"
// Every link of a tag (?1) to a media (?2 storage, ?3 inode), whoever added it.
#define LM_SQL_TAG_LINK_DELETE "DELETE FROM LM_Tag WHERE tag = ?1 AND storage = ?2 AND inode = ?3;"

// Adds "general" = {"total": n, "items": tag items} for one media ({"tag_id", "tag"}).
// 0; -22 for a null argument or a malformed ID; a catalogue error.
int List_File_Tag(const char* pszImageID, json_object* ptjObj);

// Adds "intersection" (the tags every kept media has) and "union" (the tags any kept media has),
// each a list of tag items ordered by tag ID, over the listed media the user may read. A media
// without the read bit fails the call with -13, or is left out when blSkipNoPermission is set; none
// left gives -13. A media listed twice counts once. One statement per list, whatever the length.
// 0; -22 (null, not a list, a malformed ID); -13; a path lookup error (-61 not catalogued ...);
// a catalogue error.
int List_Files_Tag_Union_Intersection(const char* pszUser, json_object* ptjlImageList, int blSkipNoPermission,
                                      json_object* ptjObj);

// The most tags one edit may name, and the most links (media times tags) one edit may make: an edit
// holds the catalogue's write lock for all of them.
#define LM_TAG_EDIT_TAGS_MAX 1000
#define LM_TAG_EDIT_LINKS_MAX 100000

// Gives every listed media every listed tag text (a JSON list of texts), as added by the user; a
// media that has a tag already, from whoever, keeps its row; a text listed twice counts once. The
// work is linear in media and tags: each media's links are read once. More than LM_TAG_EDIT_TAGS_MAX
// tags, LM_MEDIA_LIST_MAX media or LM_TAG_EDIT_LINKS_MAX links give -22. The user needs the write right on each
// media: without it the media fails the call with -13, or is left out when blSkipNoPermission is set;
// none left gives -13. Rights and arguments are decided before the one write transaction: the media
// change all or none. 0; -22; -13; a path lookup error; -161 (a text without its ID); a catalogue error.
int Add_File_Tag_General(const char* pszUser, json_object* ptjlImageID, json_object* ptjlTag,
                         int blSkipNoPermission);

// Removes every listed tag ID (a JSON list of integers) from every listed media, whoever added it;
// the texts stay in LM_Tag_List. Rights and bounds as Add_File_Tag_General. 0; -22 (also a tag ID
// that is no integer); -13; a path lookup error; a catalogue error.
int Del_File_Tag_General(const char* pszUser, json_object* ptjlImageID, json_object* ptjlTag,
                         int blSkipNoPermission);
