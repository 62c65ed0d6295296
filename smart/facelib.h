// People services of libvisara: a user's person groups listed, searched, paged and edited, the faces
// of one photo, a group's cover face, and the face-cover cache of cropped cover images.
#pragma once

// Every function but Check_AI_Face_Album_Enabled_Exist and the cache builds one SmartDB::DBManager
// for its call and destroys it before returning. Arguments are checked before any manager: -22.
// A manager result r counts by |r|: 0 and 101 succeed, 5 and 6 give -37 (busy), any other -161;
// departures are named at the function. Further results: -12 a JSON value not created, -61 no
// usable cover, -114 a group of that name exists, -1 the photo is not readable by the user.
//
// A json_object*& result is released first (unless said otherwise) and then holds a new value that
// the caller owns; null after a failure unless said otherwise.
//
// JSON values (keys in this order; "int" 32-bit, "int64" 64-bit):
//   group item       "gid" int64, "count" int, "group_name" text ("" unnamed), "albumId" "DE:face:<gid>"
//   with state       "gid", "count", "status" bool (shown), "group_name", "albumId"
//   face item        "fid" int64, "gid" int64, "locx", "locy", "width", "height" int, "status" bool
//   cover record     "image_id" text, "fid" int64, "gid" int64, "locx", "locy", "width", "height" int,
//                    "orientation" int, "mtime" int64, "checksum" text ("" when none is known)
//   media item       "id", "fid" int64, "name", "type", "description", "orientation" int, "size" int64,
//                    "width", "height", "thumbnail", "duration" int, "mtime", "timestamp" int64,
//                    "time" text, "favorite" bool

#include "catalogue/indexing/recognition_files.h"

#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

// Always 1: the people services are present.
int Check_AI_Face_Album_Enabled_Exist();

// The user's shown groups, at most nLimit when nLimit is 1 or more: a list of group items. A list
// that a group item could not join stays in ptjList with -12.
int Get_User_Group_List(const char* pszUser, int nLimit, json_object*& ptjList);
// Every group of the user, hidden ones included: a list of group items with state (-12 as above).
int Get_User_All_Group_List(const char* pszUser, json_object*& ptjList);
// The shown groups whose name contains any keyword: group items (-12 as above). -22 for no keyword.
int Search_Group_By_Name(const char* pszUser, std::vector<std::string> vKeyword, json_object*& ptjList);

// Files of the group per period of show mode 1-4 (1 and 4 day, 2 month, 3 year): a dictionary of
// period text -> count.
int Get_Face_Timespan(const char* pszUser, uint64_t idGroup, int iShowMode, json_object*& ptjObj);
// One page of the group's files within the period pszTimeRange of show mode 1-4: media items by
// capture time. -22 for a period the timeline refuses, before the catalogue is opened.
int Get_Face_Timeline_Media(const char* pszUser, uint64_t idGroup, int iShowMode, const char* pszTimeRange, int nShow,
                            int nOffset, bool bAsc, json_object*& ptjList);

// The faces of a photo the user may read: those under shown groups into ptjList and those the user
// took out of their groups into ptjRemoved, face items each. Neither reference is released first;
// -1 when the photo is missing or not readable by the user.
int Get_Faces_In_Photo(const char* pszUser, const char* pszImgID, json_object*& ptjList, json_object*& ptjRemoved);
// The cover record of the group: the user's chosen face, else the group's faces best first, the
// first whose file the user may read and the catalogue describes. -61 when none is usable.
int Get_User_Group_Cover(const char* pszUser, uint64_t idGroup, json_object*& ptjObj);

// Takes each face of the JSON list of face IDs out of its group and out of the user's covers, one
// manager per face; negative and non-integer elements are passed over. -22 when ptFid is no list.
// A constraint result (19) counts as success. The first failure ends the list; faces done stay.
int Remove_Face_From_Photo(const char* pszUser, const char* pszImgID, json_object* ptFid);
// Moves one face into idNewGroup and out of the user's covers; 19 counts as success.
int Relocate_Face_From_Photo(const char* pszUser, const char* pszImgID, int idFace, int idNewGroup);
// Merges every group into the smallest ID and returns that ID. Results 0 or more, -19 (merged
// before) and -101 count as success. -22 for fewer than two IDs or any ID above 2147483647, which
// the result could not carry, before anything is merged. The first failure ends the merges.
int User_Merge_Group(const char* pszUser, std::vector<uint64_t> idGroups);
// Names the group. With bCheckName, a shown group of the user that bears the name (letter case
// aside) stops it: -114, and vDuplcateId holds those groups other than idGroup.
int User_Name_Group(const char* pszUser, int bCheckName, uint64_t idGroup, const char* pszName,
                    std::vector<uint64_t>& vDuplcateId);
int Clear_Group_Name(const char* pszUser, uint64_t idGroup);
// Hides or shows each group in order; the first failure ends the list.
int User_Set_Hide_Groups(const char* pszUser, std::vector<uint64_t> idGroups, bool bHide);
// Makes the face the user's cover of idGroup: -22 unless the face shows under idGroup for the user.
int User_Set_Group_Cover(const char* pszUser, int idGroup, const char* pszImgID, int idFace);
// Turns the stored face boxes of a photo just rotated by nDegree (-270 to 270 in steps of 90).
int Update_BBox_After_Rotate(const char* pszFileID, int nDegree);

// Face-cover cache: LM_FACE_COVER_DIR and LM_FACE_COVER_INDEX (catalogue/indexing/recognition_files.h).

// The logical path of the crop of face idxFace of image pszFile made from the image's checksum,
// its bare name in strName. Moves the image's "atime" to now; a checksum other than the indexed one
// removes every crop of the image first. When the index lock is not had within a short wait the
// path comes back without the index touched. "" (strName and the index untouched) for a null
// image ID or a negative face ID.
std::string Face_Cover_Cache_Path(const char* pszFile, int idxFace, const char* pszChecksum, std::string& strName);
// Removes the crops and the entries of the images whose "atime" is 30 days (2592000 s) old or more;
// entries without a readable "atime", or one in the future, stay. 0; -37 when the lock is refused.
int Remove_Expired_Cover();
