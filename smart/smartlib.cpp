// Smart albums of libvisara on the smart-album database: one manager per call, built before any
// argument is judged, and each manager result judged by its absolute value (0 and 101 success).
#include "smart/smartlib.h"
#include "smart/facelib.h"

#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/settings.h"
#include "catalogue/ops/media_edits.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/shares.h"
#include "smart/media_items.h"
#include "smart/scene_translation_map.h"
#include "smart/service_result.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_set>

// The read check once the file's real path is had (a negative rc is the lookup's code).
static int read_permission_of_path(const char* pszUser, int rc, const char* pszPath)
{
    // Three checks run in order: a failed path lookup keeps its own code, a path that Check_File
    // does not answer with exactly 1 gives -61, then the host's effective permission for the user
    // decides.
    if (rc < 0)
        return rc;
    if (Check_File(pszPath) != 1)
        return -61;
    int permission = 0;
    // A failed permission query gives -1, the same code as a refused read, so a caller cannot tell
    // the two apart.
    if (Hostapi_Get_Effective_Permission(pszUser, 1, pszPath, &permission) < 0)
        return -1;
    // Only the lowest bit (value 1) of the mask decides. For example, a mask of 5 gives 0 and a
    // mask of 6 gives -1.
    return (permission & 1) ? 0 : -1;
}

int Check_File_Read_Permission(const char* pszUser, const char* pszImgID)
{
    RAIIful_Char_Pointer path;
    // This does one lookup per call. When a request checks many candidates, Read_Checks does the
    // same lookup on one shared connection instead.
    int rc = Get_File_Path_From_Id(pszImgID, *path.Out(), 1);
    return read_permission_of_path(pszUser, rc, path);
}

namespace {

// Check_File_Read_Permission for the candidates of one request, their paths looked up on one
// catalogue connection, opened at the first check.
class Read_Checks {
public:
    // The user text is kept as a pointer and not copied, so it must outlive the object.
    explicit Read_Checks(const char* pszUser) : m_user(pszUser) {}

    bool Readable(const std::string& strImageID)
    {
        RAIIful_Char_Pointer storage;
        long long inode = 0;
        // An ID that does not split into storage and inode is unreadable. It is rejected before
        // any connection is opened.
        if (Check_Valid_Image_ID_And_Get_Storage_Inode(strImageID.c_str(), storage.Out(), &inode) != 1)
            return false;
        // The connection is opened at most once, at the first valid ID. m_tried keeps a failed
        // open from being retried, so every later check on this object answers false.
        if (!m_tried) {
            m_tried = true;
            m_open = Sqlite_Open_Lumaro(m_db.Out());
        }
        if (m_open < 0)
            return false;
        RAIIful_Char_Pointer path;
        // This applies the same rule as Check_File_Read_Permission, but the path is found from
        // storage and inode on the shared connection.
        int rc = Get_File_Path_Inner(m_db, storage, inode, 1, *path.Out());
        return read_permission_of_path(m_user, rc, path) == 0;
    }

private:
    const char* m_user;
    RAIIful_Sqlite m_db;
    bool m_tried = false;
    // This holds Sqlite_Open_Lumaro's code. Only a negative value is treated as a failed open.
    int m_open = 0;
};

const char kFaceRoot[] = "DE:face";
const char kSceneRoot[] = "DE:scene";
// sizeof counts the terminating NUL, so subtracting one gives the prefix length: 7 for the face
// root and 8 for the scene root, which puts kLabelAt at 9.
const size_t kFacePrefix = sizeof kFaceRoot - 1;
const size_t kScenePrefix = sizeof kSceneRoot - 1;
// A sub-album's label starts after the prefix and one separator, which is not looked at.
const size_t kLabelAt = kScenePrefix + 1;
// A root album shows at most this many covers.
const size_t kRootCovers = 4;

bool is_people_id(const char* pszID)
{
    // This is a prefix test only, so the root ID and every ID that starts with it count as people
    // IDs.
    return strncmp(pszID, kFaceRoot, kFacePrefix) == 0;
}

bool is_scene_id(const char* pszID)
{
    // Like is_people_id, this matches the scene root itself as well as every sub-album ID that
    // starts with it.
    return strncmp(pszID, kSceneRoot, kScenePrefix) == 0;
}

// The label of a scene ID that is not the root: "" when the ID ends at its separator.
std::string scene_label(const char* pszID)
{
    // Example: "DE:scene:beach" has 14 characters, which is more than 9, so the label is "beach".
    // "DE:scene:" has exactly 9 characters and gives "".
    return strlen(pszID) > kLabelAt ? std::string(pszID + kLabelAt) : std::string();
}

bool kind_on(const char* pszKind)
{
    // The switch read's own result is ignored. If the call leaves on at 0, the kind counts as off.
    int on = 0;
    Get_AI_Album_Enabled(pszKind, on);
    return on != 0;
}

bool empty(const char* psz)
{
    // Both a null pointer and an empty text count as empty.
    return !psz || !*psz;
}

const char* direction(int blAsc)
{
    // Any nonzero blAsc means ascending.
    return blAsc ? "ASC" : "DESC";
}

// The existence check of one label, what Check_Scene_Existence finds for it alone: 0 when the user
// has the album, -61 when not, the manager's judged code when the catalogue could not tell (a busy
// catalogue is -37, never "no such album").
int label_check(SmartDB::DBManager& oDB, const char* pszUser, const std::string& strLabel)
{
    bool exists = false;
    int rc = Judge_Manager_Result(oDB.Scene_Album_Exists(pszUser, strLabel.c_str(), exists));
    // There are three outcomes. A nonzero judged code passes through; otherwise the flag picks 0
    // (album exists) or -61.
    return rc != 0 ? rc : exists ? 0 : -61;
}

// Appends the dictionary that fill builds (false: a member was not added); -12 when it cannot be
// made or filled, else the append's code.
int append_entry(json_object* ptjList, const std::function<bool(json_object*)>& fill)
{
    // The dictionary stays with entry until it is released. A fill that fails partway is therefore
    // never appended, so the list gets no half-built entry.
    RAIIful_Json entry(Json_Dict_Init());
    if (!entry || !fill(entry))
        return -12;
    // Release hands the dictionary to the list, and the append's own code is returned unchanged.
    return Json_List_Add_Dict(ptjList, entry.Release());
}

// The texts of a JSON list, in order; other values, JSON null among them, are taken as "".
std::vector<std::string> texts_of(json_object* ptjList)
{
    std::vector<std::string> out;
    // Positions are kept: out[i] belongs to list item i, and a value that is not text keeps its
    // place as an empty string.
    for (int i = 0, n = Json_List_Size(ptjList); i < n; ++i) {
        const char* text = Json_Get_String(Json_List_Child(ptjList, i));
        out.push_back(text ? text : "");
    }
    return out;
}

// The first candidate whose file the user may read; false when none is.
bool readable_first(Read_Checks& checks, const std::vector<SmartDB::AlbumCoverInfo>& vCandidates,
                    SmartDB::AlbumCoverInfo& cover)
{
    // Candidates are tried in the order given, so the database's cover order decides which
    // readable file wins. The first check may open the shared connection.
    for (const SmartDB::AlbumCoverInfo& candidate : vCandidates)
        if (checks.Readable(candidate.strImageID)) {
            cover = candidate;
            return true;
        }
    return false;
}

int append_scene_cover(json_object* ptjList, const SmartDB::AlbumCoverInfo& cover)
{
    return append_entry(ptjList, [&](json_object* entry) {
        return Json_Dict_Add_Str(entry, "id", cover.strImageID.c_str()) == 0 &&
               Json_Dict_Add_Int64(entry, "mtime", (int64_t)cover.unMtime) == 0 &&
               Json_Dict_Add_Int64(entry, "orientation", (int64_t)cover.unOrientation) == 0 &&
               Json_Dict_Add_Int(entry, "thumbnail", (int)cover.unThumbnail) == 0;
    });
}

// Only A to Z change: every byte of a multi-byte character stays, so a keyword in another script
// matches in its exact case.
std::string To_Lower_String(const std::string& strText)
{
    std::string out = strText;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return out;
}

bool names_contain(const std::string& strLabel, const std::string& strLowKeyword)
{
    // A label that is missing from the translation map matches no keyword, even when the label
    // text itself contains the keyword.
    const Scene_Translation_Table& table = Scene_Translation_Map();
    auto names = table.find(strLabel);
    if (names == table.end())
        return false;
    for (const auto& name : names->second)
        if (To_Lower_String(name.second).find(strLowKeyword) != std::string::npos)
            return true;
    return false;
}

// The people root: the covers of the user's first groups, each with the group's face count; a group
// without a cover leaves its place empty rather than letting a later group in.
int people_root_cover(const char* pszUser, json_object* ptjCoverList, int& nItemsInAlbum)
{
    // The manager lives only inside this block, so its connection is given back before
    // Get_User_Group_Cover runs for each group.
    std::vector<SmartDB::GroupInfo> groups;
    {
        SmartDB::DBManager oDB;
        // A limit of -1 asks for every group, so nItemsInAlbum counts all of them and not just the
        // four that get covers.
        int rc = Judge_Manager_Result(oDB.Get_Groups_By_User(pszUser, -1, groups));
        if (rc != 0)
            return rc;
    }
    nItemsInAlbum = (int)groups.size();
    // Only the first four groups are tried. If group 1 has no cover, groups 0, 2 and 3 give three
    // entries, and group 4 is never tried.
    for (size_t i = 0; i < groups.size() && i < kRootCovers; ++i) {
        json_object* made = nullptr;
        int found = Get_User_Group_Cover(pszUser, groups[i].unGid, made);
        RAIIful_Json cover(made);
        // A memory failure (-12) aborts the whole root. Any other nonzero result only leaves that
        // group's slot empty.
        if (found == -12)
            return -12;
        if (found != 0)
            continue;
        // Each cover entry also carries the group's face count.
        if (Json_Dict_Add_Int(cover, "count", (int)groups[i].unCount) != 0)
            return -12;
        int rc = Json_List_Add_Dict(ptjCoverList, cover.Release());
        if (rc != 0)
            return rc;
    }
    return 0;
}

int scene_root_cover(SmartDB::DBManager& oDB, const char* pszUser, json_object* ptjCoverList, int& nItemsInAlbum)
{
    std::vector<SmartDB::SceneAlbumInfo> albums;
    // Albums come largest first, so the covers are drawn from the biggest shown albums.
    int rc = Judge_Manager_Result(oDB.List_Scene_Album(pszUser, "count", "DESC", albums));
    if (rc != 0)
        return rc;
    std::vector<SmartDB::AlbumCoverInfo> covers;
    Read_Checks checks(pszUser);
    int shown = 0;
    for (const SmartDB::SceneAlbumInfo& album : albums) {
        // A hidden album (status 0) counts neither toward nItemsInAlbum nor toward the covers.
        if (album.unStatus == 0)
            continue;
        ++shown;
        // Once four covers are held, the loop continues only to count the shown albums.
        if (covers.size() == kRootCovers)
            continue;
        // The readable-first choice, walking the candidates only up to the one it keeps.
        SmartDB::AlbumCoverInfo cover;
        bool found = false;
        // The callback answers true to walk past an unreadable candidate and false to stop at the
        // first readable one.
        rc = Judge_Manager_Result(oDB.Walk_Sub_Scene_Album_Cover(
            pszUser, album.strSceneID.c_str(), [&](const SmartDB::AlbumCoverInfo& candidate) {
                if (!checks.Readable(candidate.strImageID))
                    return true;
                cover = candidate;
                found = true;
                return false;
            }));
        // A database failure during any album's walk aborts before anything has been added to the
        // list.
        if (rc != 0)
            return rc;
        // Unlike the people root, an album with no readable candidate takes no slot, so a later
        // shown album can fill that place.
        if (found)
            covers.push_back(cover);
    }
    nItemsInAlbum = shown;
    // Covers are appended only after every album has been read, so a failing walk leaves
    // ptjCoverList untouched.
    for (const SmartDB::AlbumCoverInfo& cover : covers)
        if ((rc = append_scene_cover(ptjCoverList, cover)) != 0)
            return rc;
    return 0;
}

int sub_album_cover(SmartDB::DBManager& oDB, const char* pszUser, const std::string& strLabel,
                    json_object* ptjCoverList, int& nItemsInAlbum)
{
    // The label must name an album the user has. Otherwise the code is -61, returned before any
    // candidates are read.
    int rc = label_check(oDB, pszUser, strLabel);
    if (rc != 0)
        return rc;
    std::vector<SmartDB::AlbumCoverInfo> candidates;
    rc = Judge_Manager_Result(oDB.Get_Sub_Scene_Album_Cover(pszUser, strLabel.c_str(), candidates));
    if (rc != 0)
        return rc;
    // This is the count of listed candidates, whether or not the user may read them.
    nItemsInAlbum = (int)candidates.size();
    SmartDB::AlbumCoverInfo cover;
    Read_Checks checks(pszUser);
    // When no candidate is readable, the result is still success, with nothing appended.
    if (!readable_first(checks, candidates, cover))
        return 0;
    return append_scene_cover(ptjCoverList, cover);
}

}  // namespace

bool Check_Scene_Existence(SmartDB::DBManager& oDB, const char* pszUser, const std::vector<std::string>& vSceneID,
                           std::vector<bool>& vExistFlag)
{
    // Existence is judged against the albums listed for the view, hidden ones (status 0) included.
    std::vector<SmartDB::SceneAlbumInfo> albums;
    // A failed listing returns false, which callers cannot tell apart from "no requested label
    // exists".
    if (Judge_Manager_Result(oDB.List_Scene_Album(pszUser, "count", "DESC", albums)) != 0)
        return false;
    // There is one flag per requested label, matched by index.
    vExistFlag.resize(vSceneID.size(), false);
    bool any = false;
    // Each requested label is compared with every album, so a label that appears twice in vSceneID
    // is flagged at both places.
    for (size_t i = 0; i < vSceneID.size(); ++i)
        for (const SmartDB::SceneAlbumInfo& album : albums)
            if (album.strSceneID == vSceneID[i]) {
                vExistFlag[i] = true;
                any = true;
                break;
            }
    // The result is true when at least one label exists. Set_Scene_Album_State turns false into
    // -61.
    return any;
}

int List_AI_Album(json_object* ptjAlbumList)
{
    if (!ptjAlbumList)
        return -22;
    // Face is listed before scene, and only kinds whose switch is on appear, so an empty list with
    // result 0 is possible.
    for (const char* kind : {"face", "scene"}) {
        if (!kind_on(kind))
            continue;
        int rc = append_entry(ptjAlbumList, [&](json_object* entry) {
            // The album ID is the kind's root ID, and both type and name carry the kind text.
            return Json_Dict_Add_Str(entry, "albumID", strcmp(kind, "face") == 0 ? kFaceRoot : kSceneRoot) == 0 &&
                   Json_Dict_Add_Str(entry, "type", kind) == 0 &&
                   Json_Dict_Add_Str(entry, "name", kind) == 0;
        });
        if (rc != 0)
            return rc;
    }
    return 0;
}

int List_Sub_AI_Album(const char* pszUser, const char* pszAlbumType, const char* pszOrderBy, int blAsc,
                      json_object* ptjAlbumList)
{
    SmartDB::DBManager oDB;
    if (!ptjAlbumList || empty(pszUser) || empty(pszAlbumType) || empty(pszOrderBy) ||
        (strcmp(pszOrderBy, "count") != 0 && strcmp(pszOrderBy, "name") != 0))
        return -22;
    // A kind that is switched off gives -61 before the user's view is built.
    if (!kind_on(pszAlbumType))
        return -61;
    // The view is built even for the face type, which then gets -61 below, because people
    // sub-albums are not listed here.
    int rc = Judge_Manager_Result(oDB.Use_User_Media_View(pszUser));
    if (rc != 0)
        return rc;
    if (strcmp(pszAlbumType, "scene") != 0)
        return -61;
    std::vector<SmartDB::SceneAlbumInfo> albums;
    // pszOrderBy was already checked to be "count" or "name", the only two values the manager
    // accepts.
    if ((rc = Judge_Manager_Result(oDB.List_Scene_Album(pszUser, pszOrderBy, direction(blAsc), albums))) != 0)
        return rc;
    for (const SmartDB::SceneAlbumInfo& album : albums) {
        rc = append_entry(ptjAlbumList, [&](json_object* entry) {
            // The sub-album ID is the root, ":" and the label. For example, "beach" becomes
            // "DE:scene:beach", which scene_label turns back into "beach".
            return Json_Dict_Add_Str(entry, "albumID", (std::string(kSceneRoot) + ":" + album.strSceneID).c_str()) == 0 &&
                   Json_Dict_Add_Str(entry, "name", album.strSceneID.c_str()) == 0 &&
                   Json_Dict_Add_Int(entry, "status", (int)album.unStatus) == 0 &&
                   Json_Dict_Add_Int(entry, "count", (int)album.unCount) == 0;
        });
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Get_AI_Album_Cover(const char* pszUser, const char* pszAlbumID, json_object* ptjCoverList, int& nItemsInAlbum,
                       char*& pszAlbumType)
{
    SmartDB::DBManager oDB;
    if (!pszAlbumID || !ptjCoverList || empty(pszUser))
        return -22;
    // An ID that is neither kind gives -61 and leaves pszAlbumType unset.
    const char* kind = is_people_id(pszAlbumID) ? "face" : is_scene_id(pszAlbumID) ? "scene" : nullptr;
    if (!kind)
        return -61;
    // The type is cloned before the switch is checked, so the caller receives it even when the
    // result is -61.
    pszAlbumType = Clone_String(kind);
    if (!pszAlbumType)
        return -12;
    if (!kind_on(kind))
        return -61;
    if (strcmp(kind, "face") == 0)
        return strcmp(pszAlbumID, kFaceRoot) == 0 ? people_root_cover(pszUser, ptjCoverList, nItemsInAlbum) : -153;
    int rc = Judge_Manager_Result(oDB.Use_User_Media_View(pszUser));
    if (rc != 0)
        return rc;
    // An exact match means the root. Any longer scene ID is a sub-album whose label follows the
    // separator.
    if (strcmp(pszAlbumID, kSceneRoot) == 0)
        return scene_root_cover(oDB, pszUser, ptjCoverList, nItemsInAlbum);
    return sub_album_cover(oDB, pszUser, scene_label(pszAlbumID), ptjCoverList, nItemsInAlbum);
}

int Get_AI_Album_Timespan(const char* pszUser, const char* pszAlbumID, int iShowMode, json_object* ptjTimeObj)
{
    SmartDB::DBManager oDB;
    // Only show modes 1 to 4 are accepted. Period_Expression maps 1 and 4 to day, 2 to month and 3
    // to year.
    if (iShowMode < 1 || iShowMode > 4 || !pszAlbumID || !ptjTimeObj || empty(pszUser))
        return -22;
    // People albums have no timespan here: they get -153, before the scene switch is checked.
    if (is_people_id(pszAlbumID))
        return -153;
    if (!is_scene_id(pszAlbumID) || !kind_on("scene"))
        return -61;
    // This is always one of the three named period expressions, the only ones
    // Get_Scene_Album_Timespan accepts.
    const char* period = SmartDB::Period_Expression(iShowMode);
    int rc = Judge_Manager_Result(oDB.Use_User_Media_View(pszUser));
    if (rc != 0)
        return rc;
    std::string label = scene_label(pszAlbumID);
    // The root has no timespan. This check comes after the view is built, so a -61 here follows a
    // successful view.
    if (strcmp(pszAlbumID, kSceneRoot) == 0)
        return -61;
    if ((rc = label_check(oDB, pszUser, label)) != 0)
        return rc;
    std::vector<SmartDB::AlbumTimespanInfo> periods;
    if ((rc = Judge_Manager_Result(oDB.Get_Scene_Album_Timespan(pszUser, label.c_str(), period, periods))) != 0)
        return rc;
    for (const SmartDB::AlbumTimespanInfo& p : periods)
        if ((rc = Json_Dict_Add_Int(ptjTimeObj, p.strTimeMode.c_str(), (int)p.unCount)) != 0)
            return rc;
    return 0;
}

int List_Media_In_AI_Album_By_Time(const char* pszUser, const char* pszAlbumID, long tStart, long tEnd, int blAsc,
                                   int nNum, int nOffset, json_object* ptjMediaList)
{
    SmartDB::DBManager oDB;
    if (!ptjMediaList || !pszAlbumID || empty(pszUser))
        return -22;
    if (is_people_id(pszAlbumID))
        return -153;
    if (!is_scene_id(pszAlbumID) || !kind_on("scene"))
        return -61;
    int rc = Judge_Manager_Result(oDB.Use_User_Media_View(pszUser));
    if (rc != 0)
        return rc;
    std::string label = scene_label(pszAlbumID);
    if (strcmp(pszAlbumID, kSceneRoot) == 0)
        return -61;
    if ((rc = label_check(oDB, pszUser, label)) != 0)
        return rc;
    std::vector<SmartDB::MediaInfo> media;
    // tStart and tEnd are widened from long, while nNum and nOffset are passed to the manager
    // unchanged.
    rc = Judge_Manager_Result(oDB.List_Media_In_Scene_Album_By_Time(pszUser, label.c_str(), tStart, tEnd,
                                                                    direction(blAsc), nNum, nOffset, media));
    if (rc != 0)
        return rc;
    for (const SmartDB::MediaInfo& m : media) {
        // A failed item gives -12, and the items appended before it stay in the list.
        json_object* item = New_Smart_Media_Item(m, false, false);
        if (!item)
            return -12;
        if ((rc = Json_List_Add_Dict(ptjMediaList, item)) != 0)
            return rc;
    }
    return 0;
}

int Set_Scene_Album_State(const char* pszUser, json_object* ptjAlbumIDList, int iShowState)
{
    SmartDB::DBManager oDB;
    // Only a null user is rejected here. An empty ID list, or anything whose list size is not
    // positive, gives -22.
    if (!pszUser || Json_List_Size(ptjAlbumIDList) <= 0)
        return -22;
    if (!kind_on("scene"))
        return -61;
    std::vector<std::string> labels;
    // IDs that are not scene IDs, or that are exactly the root, are dropped silently. For example,
    // "DE:scene:sky" yields "sky" and "DE:face:1" is skipped.
    for (const std::string& id : texts_of(ptjAlbumIDList))
        if (id.size() > kScenePrefix && is_scene_id(id.c_str()))
            labels.push_back(scene_label(id.c_str()));
    int rc = Judge_Manager_Result(oDB.Use_User_Media_View(pszUser));
    if (rc != 0)
        return rc;
    std::vector<bool> exists;
    // This gives -61 when none of the labels is an album the user has, which includes the case
    // where no label survived the filter.
    if (!Check_Scene_Existence(oDB, pszUser, labels, exists))
        return -61;
    // Labels that do not exist are skipped. The first failing write stops the loop, and the writes
    // made before it stay.
    for (size_t i = 0; i < labels.size(); ++i) {
        if (!exists[i])
            continue;
        if ((rc = Judge_Manager_Result(oDB.Set_Single_Scene_Album_State(pszUser, labels[i].c_str(), iShowState))) != 0)
            return rc;
    }
    return 0;
}

// The steps an edit of one scene sub-album begins with, after its argument check: the scene switch,
// the user's view, then a sub-album the user has. 0 with its label.
static int open_scene_sub_album(SmartDB::DBManager& oDB, const char* pszUser, const char* pszAlbumID,
                                std::string& strLabel)
{
    // The steps run in order: scene switch, user view, ID form, then label existence. Each step's
    // code is returned unchanged.
    if (!kind_on("scene"))
        return -61;
    int rc = Judge_Manager_Result(oDB.Use_User_Media_View(pszUser));
    if (rc != 0)
        return rc;
    // A non-scene ID or the bare root is -61, checked only after the view has been built.
    if (!is_scene_id(pszAlbumID) || strcmp(pszAlbumID, kSceneRoot) == 0)
        return -61;
    strLabel = scene_label(pszAlbumID);
    return label_check(oDB, pszUser, strLabel);
}

int Set_Scene_Album_Cover(const char* pszUser, const char* pszAlbumID, const char* pszImageID)
{
    SmartDB::DBManager oDB;
    if (!pszUser || !pszAlbumID || !pszImageID)
        return -22;
    std::string label;
    if (int rc = open_scene_sub_album(oDB, pszUser, pszAlbumID, label))
        return rc;
    // Every file of the album the user has not hidden in it, whatever its time.
    std::vector<SmartDB::MediaInfo> media;
    // Any failure of this listing is reported as -61 and not as its own code.
    if (Judge_Manager_Result(oDB.List_Media_In_Scene_Album_By_Time(pszUser, label.c_str(), 0, INT64_MAX, "DESC",
                                                                   INT_MAX, 0, media)) != 0)
        return -61;
    // The image must be one of the album's listed files, matched by exact ID text.
    if (std::none_of(media.begin(), media.end(), [&](const SmartDB::MediaInfo& m) { return m.strID == pszImageID; }))
        return -61;
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    // The ID must split into storage and inode; otherwise the result is -22 and nothing is
    // written.
    if (Check_Valid_Image_ID_And_Get_Storage_Inode(pszImageID, storage.Out(), &inode) != 1)
        return -22;
    return Judge_Manager_Result(oDB.Set_Single_Scene_Album_Cover(pszUser, label.c_str(), storage, inode));
}

int Set_Media_Scene_State(const char* pszUser, const char* pszAlbumID, json_object* ptjImageIDList, int iShowState)
{
    SmartDB::DBManager oDB;
    if (!pszUser || !pszAlbumID || Json_List_Size(ptjImageIDList) <= 0)
        return -22;
    std::string label;
    if (int rc = open_scene_sub_album(oDB, pszUser, pszAlbumID, label))
        return rc;
    std::vector<std::string> listed = texts_of(ptjImageIDList);
    std::vector<std::string> mine;
    // Visibility is taken from the view's ID list. A failure to read that list gives -61.
    if (oDB.Get_User_Media_list(mine) != 0)
        return -61;
    std::unordered_set<std::string> visible(mine.begin(), mine.end());
    std::vector<std::string> marked;
    for (const std::string& id : listed)
        if (visible.count(id))
            marked.push_back(id);
    if (marked.empty())
        return -61;
    for (const std::string& id : marked) {
        RAIIful_Char_Pointer storage;
        long long inode = 0;
        // The first ID that does not parse aborts with -22, and the states already written stay.
        if (Check_Valid_Image_ID_And_Get_Storage_Inode(id.c_str(), storage.Out(), &inode) != 1)
            return -22;
        if (int rc = Judge_Manager_Result(
                oDB.Set_Single_File_Scene_State(pszUser, label.c_str(), storage, inode, iShowState)))
            return rc;
    }
    return 0;
}

int Search_Scene_Album(const char* pszUser, const char* pszKeyword, json_object* ptjSceneAlbumList)
{
    SmartDB::DBManager oDB;
    if (empty(pszUser) || empty(pszKeyword) || !ptjSceneAlbumList)
        return -22;
    // Unlike the other scene calls, a switched-off scene kind gives success with an empty result.
    if (!kind_on("scene"))
        return 0;
    int rc = Judge_Manager_Result(oDB.Use_User_Media_View(pszUser));
    if (rc != 0)
        return rc;
    std::vector<SmartDB::SceneAlbumInfo> albums;
    if ((rc = Judge_Manager_Result(oDB.List_Scene_Album(pszUser, "count", "DESC", albums))) != 0)
        return rc;
    // The keyword is lowered once here, ASCII letters only, and each album's names are lowered
    // inside names_contain.
    std::string keyword = To_Lower_String(pszKeyword);
    for (const SmartDB::SceneAlbumInfo& album : albums) {
        // Hidden albums are skipped, and matching is done on the translated names only, never on
        // the raw label.
        if (album.unStatus == 0 || !names_contain(album.strSceneID, keyword))
            continue;
        rc = append_entry(ptjSceneAlbumList, [&](json_object* entry) {
            return Json_Dict_Add_Str(entry, "albumID", (std::string(kSceneRoot) + ":" + album.strSceneID).c_str()) == 0 &&
                   Json_Dict_Add_Str(entry, "name", album.strSceneID.c_str()) == 0 &&
                   Json_Dict_Add_Int(entry, "count", (int)album.unCount) == 0;
        });
        if (rc != 0)
            return rc;
    }
    return 0;
}
