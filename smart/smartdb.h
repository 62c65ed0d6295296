// The smart-album database: record types, and SmartDB::DBManager, the one way to the face, group and
// scene tables that live inside the catalogue and hang off LM_Media (storage, inFile) by foreign keys.
#pragma once

// A DBManager is one catalogue connection for one operation of a caller: built on the stack, used for
// one or a few queries, destroyed. Its results: 0 (rows read, a script run, a COMMIT), 101 (SQLite's
// done code of an operation whose last step is one data-changing statement), a positive rowid where
// an operation returns one, the negated SQLite code of a failed step, BEGIN or COMMIT (-19 constraint,
// -5 busy, -6 locked), -1 when a statement does not prepare or bind, -16 when a per-user face query
// finds nothing. Every value is bound; statements are composed from the named constants only.
// A write transaction that fails is rolled back at once, so the manager's next statement starts
// afresh. Close drops the manager's TEMP tables: a connection lent by a process that keeps one
// (kept_connection.h) goes back without them.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class Lm_Statement;
struct Lm_View_Sql;

namespace SmartDB {

// All four fields with every bit set: no box given.
struct BoundingBox {
    uint32_t unRecx = UINT32_MAX;
    uint32_t unRecy = UINT32_MAX;
    uint32_t unWidth = UINT32_MAX;
    uint32_t unHeight = UINT32_MAX;
};

// One face of a picture; a record that carries no full row holds the markers (group -1, quality -1.0,
// box all bits set).
struct FaceInfo {
    std::string strStorage;
    bool bShow = false;
    uint64_t unInode = 0;
    uint64_t unFid = 0;
    int64_t nGid = -1;
    double fQuality = -1.0;
    BoundingBox sBBox;
};

struct GroupInfo {
    bool bShow = false;
    uint32_t unCount = 0;
    uint64_t unGid = 0;
    std::string strName;
};

struct SceneInfo {
    std::string strStorage;
    uint64_t unInode = 0;
    std::vector<std::string> vSceneLabel;
    std::vector<double> vDistance;
};

struct AlbumCoverInfo {
    std::string strImageID;
    uint64_t unMtime = 0;
    uint32_t unOrientation = 0;
    uint32_t unThumbnail = 0;
};

struct AlbumTimespanInfo {
    std::string strTimeMode;
    uint32_t unCount = 0;
};

struct MediaInfo {
    std::string strID;
    std::string strName;
    std::string strType;
    std::string strDescription;
    std::string strTime;
    uint64_t unFid = UINT64_MAX;
    uint64_t unMtime = 0;
    uint64_t unTimestamp = 0;
    uint64_t unSize = 0;
    uint32_t unOrientation = 0;
    uint32_t unWidth = 0;
    uint32_t unHeight = 0;
    uint32_t unThumbnail = 0;
    uint32_t unDuration = 0;
    bool bFavorite = false;
    double dDistance = 0.0;
};

struct SceneAlbumInfo {
    std::string strSceneID;
    uint32_t unStatus = 0;
    uint32_t unCount = 0;
};

struct AIRecognitionProgress {
    int nTotalFiles = 0;
    int nProcessedFR = 0;
    int nProcessedSR = 0;
};

// The box after turning its W x H frame clockwise by nDegree (90/-270, 180/-180, 270/-90; any other
// angle keeps it). 32-bit arithmetic that wraps: a box reaching past the frame gets a coordinate
// near 2^32, nothing is clamped.
BoundingBox Transform_Box(const BoundingBox& box, int cbWidth, int cbHeight, int nDegree);

// The SQL expression of a capture-time column as local time text in the process's zone (the C
// library's localtime, right in every year), or pszFallback when the value is no number. 0 gives the
// local epoch. pszFormat and pszFallback are fixed texts of the caller (a strftime format and a key),
// placed quoted into the statement. Valid on a manager's connection only.
std::string Sql_Local_Time(const char* pszColumn, const char* pszFormat, const char* pszFallback);

// The period keys of a capture-time column named time (Unix seconds): the local day, month or year
// through the C library's local time; a value that is no number falls into the 1970 key. The group
// timespan reads them by show mode, and Get_Scene_Album_Timespan accepts no other expression.
// Each equals Sql_Local_Time("time", <format>, <fallback>).
constexpr const char* DB_SQL_PERIOD_DAY = "IFNULL(smart_local_time(time, '%Y:%m:%d'), '1970:01:01')";
constexpr const char* DB_SQL_PERIOD_MONTH = "IFNULL(smart_local_time(time, '%Y:%m'), '1970:01')";
constexpr const char* DB_SQL_PERIOD_YEAR = "IFNULL(smart_local_time(time, '%Y'), '1970')";

// The period expression of a show mode: 1 or 4 day, 2 month, any other year.
const char* Period_Expression(int iShowMode);

// The text with escape_char put before every escape_char, "%" and "_", for a LIKE pattern that
// names ESCAPE escape_char. Every other byte passes unchanged.
std::string Escape_Sqlite_Like_Pattern(std::string input, char escape_char);

class DBManager {
public:
    static constexpr int DB_VALUE_FACE_UNRECOGNIZE = -1;

    DBManager();
    ~DBManager();
    DBManager(const DBManager&) = delete;
    DBManager& operator=(const DBManager&) = delete;

    // Gives the connection back (its TEMP tables dropped first); later calls do nothing.
    void Close();
    // Whether construction completed every step (tables, triggers, version row).
    bool Initialised() const { return m_bInit; }

    // Per-user media views (user_media_views.cpp). The short form (storage, inode, time) may be built
    // again, adding what is missing; the file-info form once per connection, and never after the
    // short one (-1). 101, the negated step code, or -1.
    int Create_User_Temp_Media_Table(std::string strUser);
    int Create_User_Temp_Media_Table_With_File_Info(std::string strUser);
    // The view kept as the user's visibility condition (Lm_Sql_Visible) instead of a table: each
    // query below tests it on the rows it reads, and the file columns (the local time text among
    // them) are made for the rows it hands out, so a request pays for what it reads rather than
    // for the user's whole library. The queries' results are those on the table forms; a query of
    // every album (List_Scene_Album) fills the short form from the kept condition at its first
    // call. 101, or -1 when the user's sources cannot be read or a view exists already.
    int Use_User_Media_View(std::string strUser);
    // The media IDs of the view, appended in no order. 0, or -1 when the view cannot be read.
    int Get_User_Media_list(std::vector<std::string>& vImageID);
    // Images of the whole catalogue (no GIF) and how many of them face and scene recognition have
    // done. 0 or -1.
    int Get_All_AI_Progress(AIRecognitionProgress& outProgress);
    // The hits (storage, inode, distance) that the file-info view holds with a capture time in
    // [tStart, tEnd], closest first, appended. 0 (also for no hits, nothing run) or -1.
    int List_NLI_Searched_Media(int64_t tStart, int64_t tEnd,
                                std::vector<std::tuple<std::string, long, float>>& vSearchResults,
                                std::vector<MediaInfo>& vSearchedMInfo);

    // Face records (face_records.cpp).
    // The new row's rowid; -19 for a face stored already or a picture LM_Media lacks; -1.
    int Add_Face_Info(FaceInfo& in);
    // The face's group set to in.nGid: 101 (also when no such face), the negated step code, -1.
    int Update_Face_Info(FaceInfo& in);
    int Get_Unrecognaized_Face_Number(int& nCount);
    // The faces no clustering placed, by picture; out is replaced. 0 or -1.
    int Get_Unrecognaized_Face_List(std::vector<FaceInfo>& out);
    // Turns every stored box of the picture with the picture just rotated by nDegree, in one
    // transaction. 0 (also without a media row or faces), the negated step or COMMIT code, -1.
    int Rotate_BBox(std::string strStorage, uint64_t unInode, int nDegree);

    // People-group edits of one user (group_edits.cpp).
    int Remove_Face_From_Group(std::string strUser, FaceInfo& in);
    int Relocate_Face(std::string strUser, FaceInfo& in);
    // Shows the larger group as part of the smaller (main), which takes other's cover and name when
    // it has none. main; -19 when other was merged before; -1 when main does not fit an int (nothing
    // stored); the id itself, nothing stored, for a group merged with itself.
    int Group_Two_People(std::string strUser, uint64_t nGid1, uint64_t nGid2);
    int Name_Group(std::string strUser, uint64_t nGid, std::string strName);
    int Clear_Name(std::string strUser, uint64_t nGid);
    int Set_Hide_Group_Status(std::string strUser, uint64_t nGid, bool bHide);
    int Set_Group_Cover(std::string strUser, FaceInfo& cover);
    // Drops the face as the user's cover of every group that had it. 101.
    int Remove_Group_Cover(std::string strUser, FaceInfo& cover);

    // Effective face groups of one user (face_groups.cpp). A face's group for the user is his
    // relocation of it (none when he took it out), else the engine's group (none while unclustered),
    // then the main of his merge of that group. Only faces on files he may see take part.
    // The face's effective group into face.nGid: 101; -16 when it has none. Leaves the merged face
    // table on the connection, so a later query that creates it again gives -1.
    int Get_File_Face_Gid(std::string strUser, FaceInfo& face);
    // The picture's faces under a shown group of two or more faces, named groups first (ASCII case
    // folded), then by the group's face count, then face id; appended. 101.
    int Get_Face_By_Picture(std::string strUser, std::string strStorage, uint64_t unInode, std::vector<FaceInfo>& out);
    // The picture's faces the user took out of their group, nGid the engine's group; appended. 101.
    int Get_Removed_Face_By_Picture(std::string strUser, std::string strStorage, uint64_t unInode,
                                    std::vector<FaceInfo>& out);
    // The user's chosen cover face of the group (0), else its visible faces best first (101); -16 when
    // coverlist stays empty.
    int Get_Group_Cover_By_User(std::string strUser, uint64_t unGid, std::vector<FaceInfo>& coverlist);

    // People-group lists (group_lists.cpp): groups of two or more visible faces, after merges. out is
    // replaced; 101. One list per manager: the next gives -1.
    int Search_Face_Group_Name(std::string strUser, std::vector<std::string> vKeyword, std::vector<GroupInfo>& out);
    int Get_Groups_With_Name_By_User(std::string strUser, std::string strName, std::vector<GroupInfo>& out);
    int Get_All_Groups_By_User(std::string strUser, std::vector<GroupInfo>& out);
    // nLimit 1 or more caps the list; 0 or less gives all.
    int Get_Groups_By_User(std::string strUser, int nLimit, std::vector<GroupInfo>& out);
    // Files showing the group per period of the show mode, newest first, appended. 101.
    int Get_Face_Group_Timespan(std::string strUser, uint64_t unGid, int iShowMode,
                                std::vector<AlbumTimespanInfo>& vATInfo);

    // One page of a person album (person_album.cpp): one record per file, by capture time, equal
    // times by (storage, inode); appended. 101.
    int List_Media_In_Face_Album_By_Time(std::string strUser, uint64_t unGid, int64_t tStart, int64_t tEnd, bool bAsc,
                                         int nNum, int nOffset, std::vector<MediaInfo>& vMInfo);

    // Scene records and states (scene_records.cpp). One file's labels in one transaction, a label the
    // file has already skipped: 101; 0 without labels; -1 for lists of unequal length (nothing
    // written); the negated step or COMMIT code (-19 for a key LM_Media lacks), the file rolled back.
    int Add_Scene_Info(SceneInfo& in);
    int Set_Single_Scene_Album_Cover(const char* pszUser, const char* pszSceneID, const char* pszStorage,
                                     long long inoFile);
    int Set_Single_Scene_Album_State(const char* pszUser, const char* pszSceneID, int iShowState);
    int Set_Single_File_Scene_State(const char* pszUser, const char* pszSceneID, const char* pszStorage,
                                    long long inoFile, int iShowState);

    // Scene albums on the view the caller built, a table or a kept one (scene_albums.cpp). A file is
    // in the album of label L when the view holds it, it carries L and the user's state of it there
    // is none or 1. 0, or -1 (no view, or an order, direction or period expression other than those
    // named); List_Scene_Album on a kept view also the short form's code when it must fill it.
    int Get_Scene_Album_Timespan(const char* pszUser, const char* pszSceneID, const char* pszSqlTimeMode,
                                 std::vector<AlbumTimespanInfo>& vATInfo);
    // pszOrderBy "name" or "count"; pszOrder "ASC" or "DESC".
    int List_Scene_Album(const char* pszUser, const char* pszOrderBy, const char* pszOrder,
                         std::vector<SceneAlbumInfo>& vSAInfo);
    int Get_Sub_Scene_Album_Cover(const char* pszUser, const char* pszSceneID, std::vector<AlbumCoverInfo>& vACInfo);
    // The candidates Get_Sub_Scene_Album_Cover lists, in its order, handed one at a time to
    // fnCandidate until it answers false: a caller after the first good one reads no further.
    int Walk_Sub_Scene_Album_Cover(const char* pszUser, const char* pszSceneID,
                                   const std::function<bool(const AlbumCoverInfo&)>& fnCandidate);
    // Whether List_Scene_Album would list the label: a file of the view carries it and is shown in
    // it. 0 with bExists set, the negated step code (busy among them), or -1.
    int Scene_Album_Exists(const char* pszUser, const char* pszSceneID, bool& bExists);
    int List_Media_In_Scene_Album_By_Time(const char* pszUser, const char* pszSceneID, int64_t tStart, int64_t tEnd,
                                          const char* pszOrder, int nNum, int nOffset, std::vector<MediaInfo>& vMInfo);

    // Catalogue media columns.
    static constexpr const char* DB_FIELD_IMAGE_STORAGE = "storage";
    static constexpr const char* DB_FIELD_IMAGE_INODE = "inode";
    static constexpr const char* DB_FIELD_IMAGE_NAME = "name";
    static constexpr const char* DB_FIELD_IMAGE_ORIENT = "orientation";
    static constexpr const char* DB_FIELD_IMAGE_WIDTH = "width";
    static constexpr const char* DB_FIELD_IMAGE_HEIGHT = "height";
    static constexpr const char* DB_FIELD_TYPE = "type";
    static constexpr const char* DB_FIELD_USER = "user";
    static constexpr const char* DB_FIELD_TIME = "time";
    static constexpr const char* DB_FIELD_TIMESTAMP = "timestamp";
    static constexpr const char* DB_FIELD_MTIME = "mtime";
    static constexpr const char* DB_FIELD_SIZE = "size";
    static constexpr const char* DB_FIELD_DESCRIPTION = "description";
    static constexpr const char* DB_FIELD_FAVORITE = "favorite";
    static constexpr const char* DB_FIELD_THUMBNAIL = "thumbnail";
    static constexpr const char* DB_FIELD_CHECKSUM = "md5sum";
    static constexpr const char* DB_FIELD_IMAGE_RECOG = "image_recog";
    static constexpr const char* DB_FIELD_THEME = "theme";

private:
    // A plain "BEGIN" (deferred: the first write takes the lock, through the busy handler) that is
    // rolled back unless committed.
    class Transaction {
    public:
        explicit Transaction(sqlite3* pDB) : m_pDB(pDB) {}
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        // SQLite's code of "BEGIN" / "COMMIT"; a COMMIT that fails leaves the rollback to the holder.
        int Begin();
        int Commit();

    private:
        sqlite3* m_pDB;
        bool m_bOpen = false;
    };

    int Init();
    int Is_Trigger_Exists(const std::string strTriggerName, bool& bExists);
    int Create_Triggers(const std::string strTriggerName);
    int Update_Version();
    // "v"/"a" + the digits of a storage named volume or archive plus digits, ":" and the inode;
    // "" for any other storage.
    std::string Generate_Image_ID(const std::string& strStorage, int64_t inoFile);
    // The relocation shared by Remove_Face_From_Group and Relocate_Face.
    int relocate(const std::string& strUser, const FaceInfo& in, int64_t nGid);
    // One bound statement in a transaction of its own: "BEGIN", one step, "COMMIT". 0; the negated
    // BEGIN, step or COMMIT code; -1 for a statement that did not prepare or bind. Rolled back on
    // every failure.
    int step_in_transaction(Lm_Statement& stmt);

    // Creates temp_face_group by one statement of face_groups.h, its names bound (:user, :unrec, the
    // view's sources when pView, :storage, :inode, :gid where the text has them). 0; -1 for a prepare
    // or bind failure; the negated step code.
    int create_face_group(const std::string& strSql, const std::string& strUser, const Lm_View_Sql* pView,
                          const std::string& strStorage = "", long long nInode = 0, long long nGid = 0);
    // The group lists' steps: the base face table (each face's file tested as it is read), then
    // strSelect (bound by list_groups).
    int list_groups(const std::string& strUser, const std::string& strSelect, const std::vector<std::string>& vBinds,
                    bool bStatus, std::vector<GroupInfo>& out);
    // The two picture listings: the picture's faces as the user sees them, those under a shown group
    // or those taken out.
    int list_picture_faces(const std::string& strUser, const std::string& strStorage, uint64_t unInode, bool bRemoved,
                           std::vector<FaceInfo>& out);

    // The view kept by Use_User_Media_View: the user, his visibility condition on alias m (null
    // while no view is kept) and whether the short form has been filled from it.
    int kept_view_table();
    // Binds the kept view's values in a statement that holds its condition; nothing without one.
    void bind_kept_view(Lm_Statement& stmt) const;
    // Which rows drive a page of a scene album on the kept view: 1 the files of the time window
    // (fewer of them than the album's rows), 0 the album's rows; -1.
    int kept_page_driver(const char* pszSceneID, int64_t tStart, int64_t tEnd);
    // List_Scene_Album on the kept view without the short form (scene_albums.cpp).
    int kept_album_list(const char* pszUser, bool bByName, bool bAsc, std::vector<SceneAlbumInfo>& vSAInfo);
    std::string m_strViewUser;
    std::shared_ptr<Lm_View_Sql> m_pView;
    bool m_bViewTable = false;

    bool m_bInit = false;
    sqlite3* m_pDB = nullptr;

    static constexpr int DB_VERSION = 1;
    static constexpr int DB_VALUE_ALBUM_SCENE_HIDE = 0;
    static constexpr int DB_VALUE_ALBUM_SCENE_SHOW = 1;
    static constexpr int DB_VALUE_IMAGE_SCENE_HIDE = 0;
    static constexpr int DB_VALUE_IMAGE_SCENE_SHOW = 1;

    static constexpr const char* DB_TABLE_VERSION = "smart_version";
    static constexpr const char* DB_FIELD_VERSION_VER = "ver";
    static constexpr const char* DB_TABLE_FACE = "face";
    static constexpr const char* DB_FIELD_FACE_ID = "face_id";
    static constexpr const char* DB_FIELD_FACE_GROUP = "group_id";
    static constexpr const char* DB_FIELD_FACE_QUALITY = "quality";
    static constexpr const char* DB_FIELD_FACE_RECT_X = "locx";
    static constexpr const char* DB_FIELD_FACE_RECT_Y = "locy";
    static constexpr const char* DB_FIELD_FACE_RECT_WIDTH = "width";
    static constexpr const char* DB_FIELD_FACE_RECT_HEIGHT = "height";
    static constexpr const char* DB_TABLE_FACE_GROUP_NAME = "group_name";
    static constexpr const char* DB_FIELD_FACE_NAME = "name";
    static constexpr const char* DB_TABLE_FACE_GROUP_MERGE = "group_merge";
    static constexpr const char* DB_FIELD_GROUP_MERGE_MAIN = "main";
    static constexpr const char* DB_FIELD_GROUP_MERGE_ID = "id";
    static constexpr const char* DB_TABLE_GROUP_UI = "group_ui";
    static constexpr const char* DB_FIELD_GROUP_UI_STATUS = "status";
    static constexpr const char* DB_VALUE_GROUP_UI_HIDE = "hide";
    static constexpr const char* DB_VALUE_GROUP_UI_SHOW = "show";
    static constexpr const char* DB_TABLE_GROUP_COVER = "group_cover";
    static constexpr const char* DB_TABLE_FACE_RELOCATE = "face_relocate";
    static constexpr const char* DB_TABLE_SCENE = "scene";
    static constexpr const char* DB_FIELD_SCENE_ID = "scene_id";
    static constexpr const char* DB_FIELD_SCENE_DISTANCE = "scene_distance";
    static constexpr const char* DB_TABLE_SCENE_UI = "scene_ui";
    static constexpr const char* DB_FIELD_SCENE_UI_STATUS = "status";
    static constexpr const char* DB_TABLE_SCENE_IMAGE_UI = "scene_image_ui";
    static constexpr const char* DB_FIELD_SCENE_IMAGE_UI_STATUS = "status";
    static constexpr const char* DB_TABLE_SCENE_COVER_UI = "scene_cover_ui";
    static constexpr const char* DB_VALUE_ORDER_BY_NAME = "name";
    static constexpr const char* DB_VALUE_ORDER_BY_COUNT = "count";
    static constexpr const char* DB_TABLE_USER_QUERY_TEMP = "temp_user_source_files";
    static constexpr const char* DB_FACE_TRIGGER_UPDATE_GROUP_MAIN_AFTER_INSERT = "update_group_merge_main_after_insert";
    static constexpr const char* DB_FACE_TRIGGER_UPDATE_GROUP_MAIN_BEFORE_DELETE = "update_group_merge_main_before_delete";
    static constexpr const char* DB_FACE_TRIGGER_CLEAN_GROUP_AFTER_FACE_DELETE = "cleanup_group_when_face_deleted";

    // Stored catalogues hold these texts: never change a character.
    static constexpr const char* DB_VERSION_SCHEMA = "CREATE TABLE IF NOT EXISTS smart_version (ver INTEGER PRIMARY KEY);";
    static constexpr const char* DB_FACE_SCHEMA =
        "CREATE TABLE IF NOT EXISTS face (storage TEXT NOT NULL,inode INTEGER NOT NULL,face_id INTEGER NOT "
        "NULL,group_id INTEGER DEFAULT -1,quality REAL NOT NULL,locx INTEGER NOT NULL,locy INTEGER NOT NULL,width "
        "INTEGER NOT NULL,height INTEGER NOT NULL, PRIMARY KEY (storage,inode,face_id), FOREIGN KEY (storage,inode) "
        "REFERENCES LM_Media(storage,inFile)  ON DELETE CASCADE); CREATE TABLE IF NOT EXISTS group_name (user TEXT "
        "NOT NULL,group_id INTEGER NOT NULL,name TEXT NOT NULL, PRIMARY KEY (user,group_id));CREATE TABLE IF NOT "
        "EXISTS group_merge (user TEXT NOT NULL,main INTEGER NOT NULL,id INTEGER NOT NULL,PRIMARY KEY (user,id)); "
        "CREATE TABLE IF NOT EXISTS group_ui (user TEXT NOT NULL,group_id INTEGER NOT NULL,status TEXT NOT "
        "NULL,PRIMARY KEY (user,group_id)); CREATE TABLE IF NOT EXISTS group_cover (user TEXT NOT NULL,group_id "
        "INTEGER NOT NULL,storage TEXT NOT NULL,inode INTEGER NOT NULL,face_id INTEGER NOT NULL,PRIMARY KEY "
        "(user,group_id), FOREIGN KEY (storage,inode) REFERENCES LM_Media(storage,inFile)  ON DELETE CASCADE); "
        "CREATE TABLE IF NOT EXISTS face_relocate (user TEXT NOT NULL,storage TEXT NOT NULL,inode INTEGER NOT "
        "NULL,face_id INTEGER NOT NULL,group_id INTEGER NOT NULL,PRIMARY KEY (user,storage,inode,face_id), FOREIGN "
        "KEY (storage,inode) REFERENCES LM_Media(storage,inFile)  ON DELETE CASCADE); ";
    static constexpr const char* DB_SCENE_SCHEMA =
        "CREATE TABLE IF NOT EXISTS scene (storage TEXT NOT NULL,inode INTEGER NOT NULL,scene_id TEXT NOT "
        "NULL,scene_distance REAL NOT NULL,FOREIGN KEY (storage,inode) REFERENCES LM_Media(storage,inFile)  ON "
        "DELETE CASCADE); CREATE TABLE IF NOT EXISTS scene_ui (user TEXT NOT NULL,scene_id TEXT NOT NULL,status "
        "INTEGER NOT NULL,PRIMARY KEY (user,scene_id));CREATE TABLE IF NOT EXISTS scene_image_ui (user TEXT NOT "
        "NULL,storage TEXT NOT NULL,inode INTEGER NOT NULL,scene_id TEXT NOT NULL,status INTEGER NOT NULL,PRIMARY "
        "KEY (user,storage,inode,scene_id), FOREIGN KEY (storage,inode) REFERENCES LM_Media(storage,inFile)  ON "
        "DELETE CASCADE);CREATE TABLE IF NOT EXISTS scene_cover_ui (user TEXT NOT NULL,storage TEXT NOT NULL,inode "
        "INTEGER NOT NULL,scene_id TEXT NOT NULL,PRIMARY KEY (user,scene_id), FOREIGN KEY (storage,inode) "
        "REFERENCES LM_Media(storage,inFile)  ON DELETE CASCADE);";
    static constexpr const char* DB_TRIGGER_SCHEMA_UPDATE_GROUP_MAIN_AFTER_INSERT =
        "CREATE TRIGGER update_group_merge_main_after_insert AFTER INSERT ON group_merge FOR EACH ROW BEGIN UPDATE "
        "group_merge SET main = NEW.main WHERE user = NEW.user AND main = NEW.id;  END; ";
    static constexpr const char* DB_TRIGGER_SCHEMA_UPDATE_GROUP_MAIN_BEFORE_DELETE =
        "CREATE TRIGGER update_group_merge_main_before_delete BEFORE DELETE ON group_merge FOR EACH ROW BEGIN UPDATE "
        "group_merge SET main = OLD.id WHERE user = OLD.user AND main = OLD.main AND id != OLD.id AND (SELECT "
        "COUNT(*) FROM group_merge WHERE user = OLD.user AND main = OLD.main) > 1; END;";
    static constexpr const char* DB_TRIGGER_SCHEMA_CLEAN_GROUP_AFTER_FACE_DELETE =
        "CREATE TRIGGER cleanup_group_when_face_deleted AFTER DELETE ON face FOR EACH ROW WHEN NOT EXISTS (SELECT 1 "
        "FROM face WHERE group_id = OLD.group_id) BEGIN  DELETE FROM group_merge WHERE id = OLD.group_id; DELETE "
        "FROM group_merge WHERE (user, id) IN (  SELECT user, MIN(id) FROM group_merge WHERE main = OLD.group_id "
        "GROUP BY user); DELETE FROM group_cover WHERE group_id = OLD.group_id; DELETE FROM group_name WHERE "
        "group_id = OLD.group_id; DELETE FROM group_ui WHERE group_id = OLD.group_id AND status = 'hide'; END;";
};

}  // namespace SmartDB
