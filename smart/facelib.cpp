// People services: a user's person groups as JSON, and his edits of them, each on a manager of its
// own. Every argument is checked before a manager opens the catalogue.
#include "smart/facelib.h"

#include "smart/media_items.h"
#include "smart/service_result.h"
#include "smart/smartdb.h"
#include "smart/smartlib.h"

#include "catalogue/core/media_id.h"
#include "catalogue/ops/media_edits.h"
#include "catalogue/ops/timeline.h"
#include "host/host_util.h"
#include "host/json_layer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

// Releases what the reference holds, as every json_object*& result does first.
static void release(json_object*& ptj)
{
    // Freeing first and nulling after means every early error return leaves the caller holding
    // null, not a stale object.
    Json_Free(ptj);
    ptj = nullptr;
}

// The request record of one face of a file: no quality, no box.
static int face_record(const char* pszImgID, long long idFace, int64_t nGid, SmartDB::FaceInfo& face)
{
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    // Only the ID parse is checked here; the face ID and group are copied in as given. An ID that
    // does not parse gives -22.
    if (Check_Valid_Image_ID_And_Get_Storage_Inode(pszImgID, storage.Out(), &inode) != 1)
        return -22;
    face.strStorage = storage.Get();
    face.unInode = (uint64_t)inode;
    face.unFid = (uint64_t)idFace;
    face.nGid = nGid;
    face.fQuality = -1.0;
    return 0;
}

static bool valid_image_id(const char* pszImgID)
{
    // Null outputs make this a pure validity check of the image ID.
    return Check_Valid_Image_ID_And_Get_Storage_Inode(pszImgID, nullptr, nullptr) == 1;
}

int Check_AI_Face_Album_Enabled_Exist()
{
    return 1;
}

// A list of group items (with their state when blState) stored in ptjList at once, so a list cut
// short by memory stays with the caller.
static int group_list(const std::vector<SmartDB::GroupInfo>& vGroups, bool blState, json_object*& ptjList)
{
    ptjList = Json_List_Init();
    if (!ptjList)
        return -12;
    for (const SmartDB::GroupInfo& group : vGroups) {
        RAIIful_Json item(Json_Dict_Init());
        if (!item)
            return -12;
        // Failures are OR-ed together, so any failed add makes rc nonzero and gives -12. For
        // example, gid 7 gets albumId "DE:face:7".
        int rc = Json_Dict_Add_Int64(item, "gid", (int64_t)group.unGid);
        rc |= Json_Dict_Add_Int(item, "count", (int)group.unCount);
        if (blState)
            rc |= Json_Dict_Add_Bool(item, "status", group.bShow);
        rc |= Json_Dict_Add_Str(item, "group_name", group.strName.c_str());
        rc |= Json_Dict_Add_Str(item, "albumId", ("DE:face:" + std::to_string(group.unGid)).c_str());
        if (rc != 0 || Json_List_Add_Dict(ptjList, item.Release()) != 0)
            return -12;
    }
    return 0;
}

int Get_User_Group_List(const char* pszUser, int nLimit, json_object*& ptjList)
{
    release(ptjList);
    if (!pszUser)
        return -22;
    std::vector<SmartDB::GroupInfo> groups;
    SmartDB::DBManager manager;
    int rc = Judge_Manager_Result(manager.Get_Groups_By_User(pszUser, nLimit, groups));
    return rc != 0 ? rc : group_list(groups, false, ptjList);
}

int Get_User_All_Group_List(const char* pszUser, json_object*& ptjList)
{
    release(ptjList);
    if (!pszUser)
        return -22;
    std::vector<SmartDB::GroupInfo> groups;
    SmartDB::DBManager manager;
    int rc = Judge_Manager_Result(manager.Get_All_Groups_By_User(pszUser, groups));
    return rc != 0 ? rc : group_list(groups, true, ptjList);
}

int Search_Group_By_Name(const char* pszUser, std::vector<std::string> vKeyword, json_object*& ptjList)
{
    release(ptjList);
    if (!pszUser || vKeyword.empty())
        return -22;
    std::vector<SmartDB::GroupInfo> groups;
    SmartDB::DBManager manager;
    int rc = Judge_Manager_Result(manager.Search_Face_Group_Name(pszUser, vKeyword, groups));
    return rc != 0 ? rc : group_list(groups, false, ptjList);
}

static bool valid_show_mode(int iShowMode)
{
    // Only show modes 1 through 4 are accepted; anything else is rejected as -22 before a manager
    // opens.
    return iShowMode >= 1 && iShowMode <= 4;
}

int Get_Face_Timespan(const char* pszUser, uint64_t idGroup, int iShowMode, json_object*& ptjObj)
{
    release(ptjObj);
    if (!pszUser || !valid_show_mode(iShowMode))
        return -22;
    std::vector<SmartDB::AlbumTimespanInfo> periods;
    SmartDB::DBManager manager;
    int rc = Judge_Manager_Result(manager.Get_Face_Group_Timespan(pszUser, idGroup, iShowMode, periods));
    if (rc != 0)
        return rc;
    RAIIful_Json span(Json_Dict_Init());
    if (!span)
        return -12;
    for (const SmartDB::AlbumTimespanInfo& period : periods)
        if (Json_Dict_Add_Int(span, period.strTimeMode.c_str(), (int)period.unCount) != 0)
            return -12;
    ptjObj = span.Release();
    return 0;
}

int Get_Face_Timeline_Media(const char* pszUser, uint64_t idGroup, int iShowMode, const char* pszTimeRange, int nShow,
                            int nOffset, bool bAsc, json_object*& ptjList)
{
    release(ptjList);
    if (!pszUser || !valid_show_mode(iShowMode))
        return -22;
    long tStart = 0, tEnd = 0;
    // The same range string is parsed twice: flag 1 gives the start time and flag 0 the end.
    if (String_to_Start_End_Time(iShowMode, pszTimeRange, 1, tStart) < 0 ||
        String_to_Start_End_Time(iShowMode, pszTimeRange, 0, tEnd) < 0)
        return -22;
    std::vector<SmartDB::MediaInfo> media;
    {
        // The scope closes the manager before the JSON list is built.
        SmartDB::DBManager manager;
        int rc = Judge_Manager_Result(manager.List_Media_In_Face_Album_By_Time(pszUser, idGroup, tStart, tEnd, bAsc, nShow, nOffset,
                                                                media));
        if (rc != 0)
            return rc;
    }
    RAIIful_Json list(Json_List_Init());
    if (!list)
        return -12;
    for (const SmartDB::MediaInfo& info : media) {
        json_object* item = New_Smart_Media_Item(info, true, false);
        if (!item || Json_List_Add_Dict(list, item) != 0)
            return -12;
    }
    ptjList = list.Release();
    return 0;
}

// A list of face items.
static json_object* face_list(const std::vector<SmartDB::FaceInfo>& vFaces)
{
    RAIIful_Json list(Json_List_Init());
    if (!list)
        return nullptr;
    for (const SmartDB::FaceInfo& face : vFaces) {
        RAIIful_Json item(Json_Dict_Init());
        if (!item)
            return nullptr;
        int rc = Json_Dict_Add_Int64(item, "fid", (int64_t)face.unFid);
        rc |= Json_Dict_Add_Int64(item, "gid", face.nGid);
        rc |= Json_Dict_Add_Int(item, "locx", (int)face.sBBox.unRecx);
        rc |= Json_Dict_Add_Int(item, "locy", (int)face.sBBox.unRecy);
        rc |= Json_Dict_Add_Int(item, "width", (int)face.sBBox.unWidth);
        rc |= Json_Dict_Add_Int(item, "height", (int)face.sBBox.unHeight);
        rc |= Json_Dict_Add_Bool(item, "status", face.bShow);
        if (rc != 0 || Json_List_Add_Dict(list, item.Release()) != 0)
            return nullptr;
    }
    return list.Release();
}

int Get_Faces_In_Photo(const char* pszUser, const char* pszImgID, json_object*& ptjList, json_object*& ptjRemoved)
{
    SmartDB::FaceInfo photo;
    // Group -1 is only a placeholder. The record is built just to turn the image ID into storage
    // and inode.
    if (!pszUser || !pszImgID || face_record(pszImgID, 0, -1, photo) != 0)
        return -22;
    if (Check_File_Read_Permission(pszUser, pszImgID) != 0)
        return -1;
    std::vector<SmartDB::FaceInfo> shown, removed;
    {
        SmartDB::DBManager manager;
        // Both listings run on one manager, and each drops its temp table on return, so the second
        // can create its own. The removed listing runs only after the shown one succeeds.
        int rc = Judge_Manager_Result(manager.Get_Face_By_Picture(pszUser, photo.strStorage, photo.unInode, shown));
        if (rc == 0)
            rc = Judge_Manager_Result(manager.Get_Removed_Face_By_Picture(pszUser, photo.strStorage, photo.unInode, removed));
        if (rc != 0)
            return rc;
    }
    ptjList = face_list(shown);
    if (!ptjList)
        return -12;
    ptjRemoved = face_list(removed);
    // When the removed list fails for memory, ptjList stays set and -12 is returned.
    return ptjRemoved ? 0 : -12;
}

// The cover record of one candidate face, or null when its file is not for this user (not
// readable, not described by the catalogue) or memory ran out (*pblMemory then).
static json_object* cover_record(const char* pszUser, const SmartDB::FaceInfo& face, bool* pblMemory)
{
    RAIIful_Char_Pointer id;
    if (Combine_Storage_Inode_to_Image_ID(face.strStorage.c_str(), (long long)face.unInode, id.Out()) != 0)
        return nullptr;
    if (Check_File_Read_Permission(pszUser, id) != 0)
        return nullptr;
    RAIIful_Json info(Json_Dict_Init());
    if (!info)
        return *pblMemory = true, nullptr;
    // A file the catalogue cannot describe skips this candidate rather than failing the request,
    // because pblMemory stays false.
    if (Get_File_Basic_Info(id, pszUser, nullptr, info) < 0)
        return nullptr;
    // An orientation the catalogue lacks reads as upright, as EXIF has it.
    int orientation = 1;
    int64_t mtime = 0;
    const char* checksum = nullptr;
    Json_Dict_Find_Int(info, "orientation", &orientation);
    Json_Dict_Find_Int64(info, "mtime", &mtime);
    Json_Dict_Find_Str(info, "md5sum", &checksum);
    RAIIful_Json cover(Json_Dict_Init());
    if (!cover)
        return *pblMemory = true, nullptr;
    int rc = Json_Dict_Add_Str(cover, "image_id", id);
    rc |= Json_Dict_Add_Int64(cover, "fid", (int64_t)face.unFid);
    rc |= Json_Dict_Add_Int64(cover, "gid", face.nGid);
    rc |= Json_Dict_Add_Int(cover, "locx", (int)face.sBBox.unRecx);
    rc |= Json_Dict_Add_Int(cover, "locy", (int)face.sBBox.unRecy);
    rc |= Json_Dict_Add_Int(cover, "width", (int)face.sBBox.unWidth);
    rc |= Json_Dict_Add_Int(cover, "height", (int)face.sBBox.unHeight);
    rc |= Json_Dict_Add_Int(cover, "orientation", orientation);
    rc |= Json_Dict_Add_Int64(cover, "mtime", mtime);
    rc |= Json_Dict_Add_Str(cover, "checksum", checksum ? checksum : "");
    if (rc != 0)
        return *pblMemory = true, nullptr;
    return cover.Release();
}

int Get_User_Group_Cover(const char* pszUser, uint64_t idGroup, json_object*& ptjObj)
{
    release(ptjObj);
    if (!pszUser)
        return -22;
    std::vector<SmartDB::FaceInfo> candidates;
    {
        SmartDB::DBManager manager;
        int r = manager.Get_Group_Cover_By_User(pszUser, idGroup, candidates);
        // Both -16 and 16 mean the group offers no candidate at all. That case is reported as -61
        // before the general mapping.
        if (std::abs(r) == 16)
            return -61;
        int rc = Judge_Manager_Result(r);
        if (rc != 0)
            return rc;
    }
    // Candidates are tried in the manager's order. The first one whose file this user can read
    // becomes the cover. Only a memory failure stops the search early.
    for (const SmartDB::FaceInfo& face : candidates) {
        bool blMemory = false;
        ptjObj = cover_record(pszUser, face, &blMemory);
        if (ptjObj)
            return 0;
        if (blMemory)
            return -12;
    }
    return -61;
}

int Remove_Face_From_Photo(const char* pszUser, const char* pszImgID, json_object* ptFid)
{
    if (!pszUser || !pszImgID || !ptFid || !valid_image_id(pszImgID) || !Json_Is_List(ptFid))
        return -22;
    // The loop ends at the first missing child, so an empty list returns 0. Elements that are not
    // integers, or are negative, are skipped without error.
    for (int i = 0;; ++i) {
        json_object* element = Json_List_Child(ptFid, i);
        if (!element)
            return 0;
        if (!json_object_is_type(element, json_type_int) || json_object_get_int64(element) < 0)
            continue;
        // Group -1 as the new group is what takes the face out of every group. Each face gets its
        // own manager, and the group cover is dropped after the face is removed.
        SmartDB::FaceInfo face;
        if (face_record(pszImgID, json_object_get_int64(element), SmartDB::DBManager::DB_VALUE_FACE_UNRECOGNIZE,
                        face) != 0)
            return -22;
        SmartDB::DBManager manager;
        int rc = Judge_Manager_Result(manager.Remove_Face_From_Group(pszUser, face), true);
        if (rc == 0)
            rc = Judge_Manager_Result(manager.Remove_Group_Cover(pszUser, face), true);
        if (rc != 0)
            return rc;
    }
}

int Relocate_Face_From_Photo(const char* pszUser, const char* pszImgID, int idFace, int idNewGroup)
{
    SmartDB::FaceInfo face;
    if (!pszUser || !pszImgID || idFace < 0 || idNewGroup < 0 || face_record(pszImgID, idFace, idNewGroup, face) != 0)
        return -22;
    SmartDB::DBManager manager;
    int rc = Judge_Manager_Result(manager.Relocate_Face(pszUser, face), true);
    // The cover is dropped only after the relocation succeeds.
    return rc != 0 ? rc : Judge_Manager_Result(manager.Remove_Group_Cover(pszUser, face), true);
}

int User_Merge_Group(const char* pszUser, std::vector<uint64_t> idGroups)
{
    if (!pszUser || idGroups.size() < 2)
        return -22;
    // The main ID comes back as an int: a larger ID would be merged and then reported as a failure.
    for (uint64_t id : idGroups)
        if (id > (uint64_t)INT_MAX)
            return -22;
    // Sorting makes the smallest ID the main group. For example, {9, 4, 7} merges 7 and then 9
    // into 4 and returns 4.
    std::sort(idGroups.begin(), idGroups.end());
    uint64_t main = idGroups[0];
    SmartDB::DBManager manager;
    for (size_t i = 1; i < idGroups.size(); ++i) {
        int r = manager.Group_Two_People(pszUser, main, idGroups[i]);
        // A constraint or done result counts as that pair's merge having taken place, and the loop
        // moves on. Busy or locked maps to -37; anything else maps to -161.
        if (r >= 0 || r == -SQLITE_CONSTRAINT || r == -SQLITE_DONE)
            continue;
        return r == -SQLITE_BUSY || r == -SQLITE_LOCKED ? -37 : -161;
    }
    return (int)main;
}

int User_Name_Group(const char* pszUser, int bCheckName, uint64_t idGroup, const char* pszName,
                    std::vector<uint64_t>& vDuplcateId)
{
    if (!pszUser || !pszName || !*pszName)
        return -22;
    SmartDB::DBManager manager;
    if (bCheckName) {
        std::vector<SmartDB::GroupInfo> named;
        int rc = Judge_Manager_Result(manager.Get_Groups_With_Name_By_User(pszUser, pszName, named));
        if (rc != 0)
            return rc;
        // Any group holding the name gives -114, even when the only one is idGroup itself. In that
        // case vDuplcateId comes back empty.
        if (!named.empty()) {
            vDuplcateId.clear();
            for (const SmartDB::GroupInfo& group : named)
                if (group.unGid != idGroup)
                    vDuplcateId.push_back(group.unGid);
            return -114;
        }
    }
    return Judge_Manager_Result(manager.Name_Group(pszUser, idGroup, pszName));
}

int Clear_Group_Name(const char* pszUser, uint64_t idGroup)
{
    if (!pszUser)
        return -22;
    SmartDB::DBManager manager;
    return Judge_Manager_Result(manager.Clear_Name(pszUser, idGroup));
}

int User_Set_Hide_Groups(const char* pszUser, std::vector<uint64_t> idGroups, bool bHide)
{
    if (!pszUser)
        return -22;
    SmartDB::DBManager manager;
    // Groups are set one by one and the loop stops at the first failure; groups set before it stay
    // changed. An empty list returns 0.
    for (uint64_t id : idGroups) {
        int rc = Judge_Manager_Result(manager.Set_Hide_Group_Status(pszUser, id, bHide));
        if (rc != 0)
            return rc;
    }
    return 0;
}

int User_Set_Group_Cover(const char* pszUser, int idGroup, const char* pszImgID, int idFace)
{
    SmartDB::FaceInfo face;
    if (!pszUser || !pszImgID || idGroup < 0 || idFace < 0 ||
        face_record(pszImgID, idFace, SmartDB::DBManager::DB_VALUE_FACE_UNRECOGNIZE, face) != 0)
        return -22;
    SmartDB::DBManager manager;
    // Get_File_Face_Gid overwrites the placeholder -1 with the face's group after the user's
    // merges. The cover is accepted only when that merged group is idGroup.
    int r = manager.Get_File_Face_Gid(pszUser, face);
    // A face not in the user's visible groups comes back as 16 or -16 and is reported as a bad
    // argument.
    if (std::abs(r) == 16)
        return -22;
    int rc = Judge_Manager_Result(r);
    if (rc != 0)
        return rc;
    if (face.nGid != (int64_t)idGroup)
        return -22;
    return Judge_Manager_Result(manager.Set_Group_Cover(pszUser, face));
}

int Update_BBox_After_Rotate(const char* pszFileID, int nDegree)
{
    SmartDB::FaceInfo photo;
    // Only -270, -180, -90, 0, 90, 180 and 270 pass. A zero rotation still rewrites each box
    // unchanged.
    if (!pszFileID || nDegree < -270 || nDegree > 270 || nDegree % 90 != 0 || face_record(pszFileID, 0, -1, photo) != 0)
        return -22;
    SmartDB::DBManager manager;
    return Judge_Manager_Result(manager.Rotate_BBox(photo.strStorage, photo.unInode, nDegree));
}
