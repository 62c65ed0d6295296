// Rotation in two passes: check and collect every ID, then, under each image's lock, turn the image,
// update its row and have visagent turn the face boxes, which it turns by the row it reads.
#include "catalogue/ops/rotation.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/sync_wrapper.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/file_lock.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/media_format.h"

#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// One image to turn, in request order.
struct Rotate_Item {
    std::string strID;  // as the caller wrote it
    std::string strStorage;
    long long llInode = 0;
    std::string strPath;  // the real file, logical
    bool blOrientation = false;  // turned by its EXIF orientation, else by width and height
};

// The new EXIF orientation by total quarter turns; mirrored orientations come out plain.
static const int kOrientationByQuarter[4] = {1, 6, 3, 8};

// The turn an EXIF orientation stands for, in degrees; mirrored values count as upright.
static int current_rotation(int orientation)
{
    return orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
}

static int new_orientation(int orientation, int degree)
{
    int total = (current_rotation(orientation) + degree) % 360;
    if (total < 0)
        total += 360;
    return kOrientationByQuarter[total / 90];
}

// Checks one ID and fills its item. 1 to turn it; 0 to pass it over (no still image); a failure,
// with listed set when the failure puts the ID on the skip list.
static int collect_one(Lm_Path_Finder& finder, const char* user, const char* id, Rotate_Item& item, bool& listed)
{
    listed = true;
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    if (Check_Valid_Image_ID_And_Get_Storage_Inode(id, storage.Out(), &inode) != 1)
        return LM_E_INVALID;
    std::string catalogue_path;
    int rc = finder.File_Path(storage, inode, catalogue_path);
    if (rc < 0)
        return rc;
    RAIIful_Char_Pointer real;
    if ((rc = Lm_Real_Path_Of(catalogue_path, *real.Out())) < 0)
        return rc;
    rc = Lm_User_Can_Write_File(finder, user, storage, inode);
    if (rc <= 0)
        return rc < 0 ? rc : LM_E_ACCESS;

    listed = false;
    int kind = TN_KIND_NONE;
    char format[TN_FORMAT_SIZE] = "";
    if ((rc = TN_File_Format_Type(real, nullptr, &kind, format)) < 0)
        return rc;
    if (kind != TN_KIND_IMAGE && kind != TN_KIND_RAW)
        return 0;
    item.strID = id;
    item.strStorage = storage.Get();
    item.llInode = inode;
    item.strPath = real.Get();
    item.blOrientation = kind == TN_KIND_RAW || strcasecmp(format, "JPEG") == 0;
    return 1;
}

// Pass 1: every ID of the list in order. 0, or without skip mode the first failure.
static int collect(sqlite3* db, const char* user, json_object* list, int skip_failed, json_object* skip_list,
                   std::vector<Rotate_Item>& items)
{
    Lm_Path_Finder finder(db);
    for (int i = 0; i < Json_List_Size(list); ++i) {
        const char* id = Json_Get_String(Json_List_Child(list, i));
        Rotate_Item item;
        bool listed = false;
        int rc = collect_one(finder, user, id, item, listed);
        if (rc == 1)
            items.push_back(item);
        if (rc >= 0)
            continue;
        if (listed)
            Json_List_Add_Str(skip_list, id ? id : "");
        if (!skip_failed)
            return rc;
    }
    return 0;
}

// The row's orientation, 1 when it gives none. 0 or the query's failure.
static int read_orientation(Lm_Statement& read, const Rotate_Item& item, int& orientation)
{
    orientation = 1;
    read.Reset();
    int rc = read.Text(1, item.strStorage).Int(2, item.llInode).First();
    if (rc == 1 && !read.Col_Null(0))
        orientation = (int)read.Col_Int(0);
    read.Reset();  // holds no read snapshot while the file is turned and the row written
    return rc < 0 ? rc : 0;
}

// The checksum is cleared, which queues the file for the checksum daemon: the bytes it described are
// gone, and the modify event that follows finds this size and mtime already written, so it keeps
// whatever checksum the row holds.
static int update_row(sqlite3* db, const Rotate_Item& item, int orientation, int degree, const struct stat& st)
{
    const char* sql = "UPDATE LM_Media SET `mtime` = :mtime, `size` = :size, `md5sum` = '' "
                      "WHERE `storage` = :storage AND `inFile` = :inode;";
    if (item.blOrientation)
        sql = "UPDATE LM_Media SET `mtime` = :mtime, `size` = :size, `md5sum` = '', `orientation` = :orientation "
              "WHERE `storage` = :storage AND `inFile` = :inode;";
    else if ((degree / 90) % 2 != 0)
        sql = "UPDATE LM_Media SET `mtime` = :mtime, `size` = :size, `md5sum` = '', `width` = `height`, "
              "`height` = `width` WHERE `storage` = :storage AND `inFile` = :inode;";
    Lm_Statement update(db, sql);
    return update.Int(":mtime", (long long)st.st_mtime)
        .Int(":size", (long long)st.st_size)
        .Int(":orientation", new_orientation(orientation, degree))
        .Text(":storage", item.strStorage)
        .Int(":inode", item.llInode)
        .Run();
}

static bool on_list(json_object* list, const std::string& id)
{
    for (int i = 0; i < Json_List_Size(list); ++i) {
        const char* text = Json_Get_String(Json_List_Child(list, i));
        if (text && id == text)
            return true;
    }
    return false;
}

// Turns one image, updates its row and has visagent turn its face boxes, holding the image's lock
// from the orientation read to the end of that run: another request turning the image waits and then
// reads what this one wrote, and visagent, which takes the angle the picture stood at from the row
// and the degree, reads the row of this turn and of no later one. visagent leaves out an ID on
// skip_list when one is given. 0 or a failure, with listed set when the failure puts the ID on the
// skip list; the visagent run's result in boxes when it ran.
static int turn_one(sqlite3* db, Lm_Statement& read, const Rotate_Item& item, int degree, json_object* skip_list,
                    bool& listed, int& boxes)
{
    listed = true;
    RAIIful::Lock lock;
    int rc = lock.Get(LM_ROTATE_LOCK_PREFIX + item.strStorage + ":" + std::to_string(item.llInode));
    if (rc < 0)
        return rc;
    int orientation = 1;
    if ((rc = read_orientation(read, item, orientation)) < 0)
        return rc;
    std::string real = Lm_Path(item.strPath);
    struct stat st;
    if (lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return LM_E_FAILED;
    if ((rc = Execute(LM_ROTATE_TOOL, "thumbnail", "-rotate", std::to_string(degree), item.strPath)) != 0)
        return rc;

    listed = false;
    if (lstat(real.c_str(), &st) != 0)
        return LM_E_FAILED;
    if ((rc = update_row(db, item, orientation, degree, st)) < 0)
        return rc;
    if (!skip_list || !on_list(skip_list, item.strID))
        boxes = Execute(LM_VISAGENT_PROGRAM, LM_VISAGENT_PROGRAM, "-rotate_bbox", item.strID, std::to_string(degree));
    return rc;
}

// Pass 2: every collected image in order. 0, or without skip mode the first failure; the last
// visagent run's result in boxes, 0 when none ran. Without skip mode a failure still leaves the
// images turned before it with their face boxes turned too, so file, row and boxes agree.
static int turn_all(sqlite3* db, const std::vector<Rotate_Item>& items, int degree, int skip_failed,
                    json_object* skip_list, int& boxes)
{
    Lm_Statement read(db, "SELECT `orientation` FROM LM_Media WHERE `storage` = ?1 AND `inFile` = ?2;");
    for (const Rotate_Item& item : items) {
        bool listed = false;
        int rc = turn_one(db, read, item, degree, skip_failed ? skip_list : nullptr, listed, boxes);
        if (rc >= 0)
            continue;
        if (listed)
            Json_List_Add_Str(skip_list, item.strID.c_str());
        if (!skip_failed)
            return rc;
    }
    return 0;
}

int Rotate_Files(const char* pszUser, json_object* ptjImageList, int iDegree, int blSkipFailed,
                 json_object* ptjlSkipList)
{
    if (!pszUser || !Json_Is_List(ptjImageList) || !ptjlSkipList || iDegree < -270 || iDegree > 270 ||
        iDegree % 90 != 0)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    std::vector<Rotate_Item> items;
    if ((rc = collect(db, pszUser, ptjImageList, blSkipFailed, ptjlSkipList, items)) < 0)
        return rc;
    int boxes = 0;
    rc = turn_all(db, items, iDegree, blSkipFailed, ptjlSkipList, boxes);
    sqlite3* done = db.Release();
    Sqlite_Close_Lumaro(done);
    return rc < 0 ? rc : boxes;
}
