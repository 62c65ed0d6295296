// The nine version steps of the catalogue schema: 1 to 7 on the working copy, 8 and 9 in place.
// Every step rewrites only rows still in the older form, so running one again changes nothing.
#include "catalogue/indexing/db_upgrade.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/core/default_sources.h"
#include "catalogue/indexing/capture_time.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/indexing/image_metadata.h"
#include "catalogue/indexing/indexing.h"
#include "catalogue/core/lmsetting.h"
#include "host/media_format.h"
#include "host/processes.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/indexing/removal.h"
#include "catalogue/indexing/removed_list.h"
#include "host/shares.h"
#include "catalogue/indexing/upgrade_steps.h"
#include "catalogue/indexing/video_probe.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

#define LM_THUMBNAIL_TOOL "/usr/builtin/bin/thumbnail"
#define LM_PHOTOS_SHARE "Photos"

// The time texts of the older form ("YYYY:MM:DD HH:MM:SS") as Unix seconds: `importTime` holds local
// time, `time` UTC; a capture time that does not read as a time becomes the file's mtime.
#define LM_IMPORT_TIME_SECONDS                                                                              \
    "strftime('%s', REPLACE(SUBSTR(importTime, 1, 10),':','-') || ' ' || SUBSTR(importTime, 12) , 'utc')"
#define LM_OLD_TIMES_AS_SECONDS                                                                             \
    "`time` = (CASE when strftime('%s', REPLACE(SUBSTR(time, 1, 10),':','-') || ' ' || SUBSTR(time, 12)) " \
    "IS NOT NULL then strftime('%s', REPLACE(SUBSTR(time, 1, 10),':','-') || ' ' || SUBSTR(time, 12)) "    \
    "else `mtime` end), `importTime` = " LM_IMPORT_TIME_SECONDS

static int exec_all(sqlite3* db, const std::vector<const char*>& statements)
{
    for (const char* sql : statements) {
        int rc = Sqlite_Exec_Statement(db, sql);
        if (rc < 0)
            return rc;
    }
    return 0;
}

namespace {
struct Media_Key {
    std::string strStorage;
    long long llInode = 0;
    std::string strName;
};
}  // namespace

// Runs a statement about one medium: ?1 takes its storage, ?2 its inode. 0, -37, -161.
static int run_on_medium(sqlite3* db, const char* sql, const Media_Key& medium)
{
    return Lm_Statement(db, sql).Text(1, medium.strStorage).Int(2, medium.llInode).Run();
}

// Rows of a query whose columns are storage, inFile and (optionally) name.
static int list_media(sqlite3* db, const char* sql, std::vector<Media_Key>& rows)
{
    return Lm_Statement(db, sql).Each_Row([&](const Lm_Statement& row) {
        if (row.Col_Null(0))
            return;
        Media_Key key;
        key.strStorage = row.Col_Text(0);
        key.llInode = row.Col_Int(1);
        if (row.Col_Count() > 2)
            key.strName = row.Col_Text(2);
        rows.push_back(key);
    });
}

// Step 1: capture and import times become Unix seconds.

// The time texts of one video; the probe's creation time is its capture time when the file can be
// probed.
static int convert_video_time(sqlite3* db, const Media_Key& video)
{
    RAIIful_Char_Pointer path;
    int rc = Get_File_Path_Inner(db, video.strStorage.c_str(), video.llInode, 1, *path.Out());
    if (rc == 0 && path.Get()) {
        int width = 0, height = 0, duration = 0, degree = 0, gmt = 0;
        RAIIful_Char_Pointer text;
        long shot = 0;
        if (Get_Video_Property(path, width, height, duration, degree, *text.Out(), gmt) == 0 && text.Get() &&
            Convert_DateTime_To_Timestamp(text, gmt ? "GMT+00:00" : "", shot) == 0)
            return Lm_Statement(db, "UPDATE LM_Media SET `time` = ?3, `importTime` = " LM_IMPORT_TIME_SECONDS
                                    " WHERE `storage` = ?1 AND `inFile` = ?2;")
                .Text(1, video.strStorage)
                .Int(2, video.llInode)
                .Int(3, (long long)shot)
                .Run();
    }
    return run_on_medium(db, "UPDATE LM_Media SET " LM_OLD_TIMES_AS_SECONDS " WHERE `storage` = ?1 AND `inFile` = ?2;",
                         video);
}

static int step1_work(sqlite3* db)
{
    // Only rows still holding a time text: a row in the current form would be turned into
    // nonsense (or NULL, against NOT NULL) by the text conversion.
    std::vector<Media_Key> videos;
    int rc = list_media(db, "SELECT `storage`, `inFile` FROM LM_Media WHERE `type` = 'video' AND instr(time,':') > 0;",
                        videos);
    if (rc < 0)
        return rc;
    for (const Media_Key& video : videos)
        if ((rc = convert_video_time(db, video)) < 0)
            return rc;
    return exec_all(
        db,
        {"UPDATE LM_Media SET " LM_OLD_TIMES_AS_SECONDS " WHERE `type` = 'image' AND instr(time,':') > 0;",
         "CREATE TABLE IF NOT EXISTS LM_Album_New (`albumID` VARCHAR PRIMARY KEY NOT NULL, `flag` INTEGER NOT NULL, "
         "`type` VARCHAR, `name` VARCHAR, `condition` VARCHAR, `create_time` INTEGER NOT NULL, `user` VARCHAR NOT "
         "NULL DEFAULT 'admin', `is_general_album` INTEGER DEFAULT 1, `share` INTEGER DEFAULT 0, `search` DEFAULT "
         "'[0]');",
         "INSERT INTO LM_Album_New (albumID, flag, type, name, condition, create_time, user, is_general_album, "
         "share, search) SELECT albumID, flag, type, name, condition, create_time, user, 1, share, search FROM "
         "LM_Album;",
         "DROP TABLE LM_Album;", "ALTER TABLE LM_Album_New RENAME TO LM_Album;"});
}

int Database_Version_0_To_1()
{
    Working_Copy_Options options;
    options.nVersion = 1;
    return Run_Working_Copy_Step(options, step1_work);
}

// Step 2: location albums are rebuilt by the geocoding daemon.

static int step2_work(sqlite3* db)
{
    return exec_all(
        db, {"DROP TABLE LM_Location;", "DELETE FROM LM_Album WHERE `flag` = 2 AND `type` = 'location';",
             "CREATE TABLE IF NOT EXISTS LM_Location (`albumID` VARCHAR NOT NULL, `language` VARCHAR, "
             "`country_code` VARCHAR, `country` VARCHAR, `state` VARCHAR, `city` VARCHAR, PRIMARY KEY (`albumID`, "
             "`language`), FOREIGN KEY(albumID) REFERENCES LM_Album(albumID) ON DELETE CASCADE);",
             "UPDATE LM_Media SET `country` = NULL, `state` = NULL, `city` = NULL;"});
}

int Database_Version_To_2()
{
    Working_Copy_Options options;
    options.nVersion = 2;
    int rc = Run_Working_Copy_Step(options, step2_work);
    if (rc >= 0)
        Reload_All_Process("geocode");
    return rc;
}

// Steps 3 and 4: raw-class images measured again, thumbnails made anew.

static int list_raw_images(sqlite3* db, std::vector<Media_Key>& raws)
{
    std::vector<Media_Key> images;
    int rc = list_media(db, "SELECT `storage`, `inFile`, `name` FROM LM_Media WHERE `type` = 'image';", images);
    if (rc < 0)
        return rc;
    for (Media_Key& image : images) {
        int kind = TN_KIND_NONE;
        if (TN_File_Format_Type(image.strName.c_str(), nullptr, &kind, nullptr) == 0 && kind == TN_KIND_RAW)
            raws.push_back(std::move(image));
    }
    return 0;
}

// The file's path on the storage, formed without resolving it (the file may be gone). False when
// it cannot be formed.
static bool storage_path(sqlite3* db, const Media_Key& image, std::string& path)
{
    RAIIful_Char_Pointer catalogued;
    if (Get_File_Path_Inner(db, image.strStorage.c_str(), image.llInode, 0, *catalogued.Out()) != 0 ||
        !catalogued.Get())
        return false;
    char absolute[LM_PATH_BUFFER_SIZE];
    if (Hostapi_Virtual_Path_To_Absolute_Path(0, catalogued, sizeof absolute, absolute, 0) != 0)
        return false;
    path = absolute;
    return true;
}

// Removes one media row from the working copy with its covers, tags and (when it was the last
// member) its location album. The copy's connection enforces foreign keys, so its time-zone and
// smart-album rows go with it.
static int remove_from_copy(sqlite3* db, const Media_Key& image)
{
    int rc = run_on_medium(db, "DELETE FROM LM_Album_Cover WHERE `storage` = ?1 AND `inode` = ?2;", image);
    if (rc == 0)
        rc = Remove_Smart_Album_If_File_Last_One(db, image.strStorage.c_str(), image.llInode);
    if (rc == 0)
        rc = run_on_medium(db, "DELETE FROM LM_Tag WHERE `storage` = ?1 AND `inode` = ?2;", image);
    if (rc == 0)
        rc = run_on_medium(db, "DELETE FROM LM_Media WHERE `storage` = ?1 AND `inFile` = ?2;", image);
    return rc;
}

// The row takes the file's mtime and size, and the measures that can be read: width and height
// whenever the reader gave them, the orientation only when it read the whole image.
static int measure_again(sqlite3* db, const Media_Key& image, const std::string& path, const struct stat& st)
{
    int width = 0, height = 0, orientation = 1;
    int rc = Get_Image_Resolution_Orientation(path.c_str(), width, height, orientation);
    Lm_Statement update(db, "UPDATE LM_Media SET `mtime` = ?3, `size` = ?4, `width` = COALESCE(?5, `width`), "
                            "`height` = COALESCE(?6, `height`), `orientation` = COALESCE(?7, `orientation`) "
                            "WHERE `storage` = ?1 AND `inFile` = ?2;");
    update.Text(1, image.strStorage)
        .Int(2, image.llInode)
        .Int(3, (long long)st.st_mtime)
        .Int(4, (long long)st.st_size)
        .Null(5)
        .Null(6)
        .Null(7);
    if (rc == 0 || rc == LM_E_FAILED)
        update.Int(5, width).Int(6, height);
    if (rc == 0)
        update.Int(7, orientation);
    return update.Run();
}

// Steps 3 (blMeasure: sizes read again, thumbnail freed and scheduled) and 4 (scheduled only).
// Rows whose file is gone are removed from the copy and listed in vRemoved.
static int raw_images_work(sqlite3* db, bool blMeasure, std::vector<LM_Removed_File>& vRemoved)
{
    std::vector<Media_Key> raws;
    int rc = list_raw_images(db, raws);
    if (rc < 0)
        return rc;
    for (const Media_Key& image : raws) {
        std::string path;
        if (!storage_path(db, image, path))
            continue;
        struct stat st;
        bool present = lstat(Lm_Path(path).c_str(), &st) == 0;
        // A file that cannot be looked at for another reason (permissions, I/O) is not taken for gone.
        if (!present && errno != ENOENT && errno != ENOTDIR)
            continue;
        if (!present || !S_ISREG(st.st_mode)) {
            if ((rc = remove_from_copy(db, image)) < 0)
                return rc;
            vRemoved.push_back(LM_Removed_File{image.strStorage, image.llInode});
            continue;
        }
        if (blMeasure) {
            if ((rc = measure_again(db, image, path, st)) < 0)
                return rc;
            Execute(LM_THUMBNAIL_TOOL, "thumbnail", "-free", path);
        }
        // The host's tool takes paths in the host's own (logical) form.
        Execute(LM_THUMBNAIL_TOOL, "thumbnail", "-schedule", path);
    }
    return 0;
}

// The removals of a step reach the recognition program only once the copy is in place.
static int raw_images_step(int nVersion, bool blMeasure)
{
    Working_Copy_Options options;
    options.nVersion = nVersion;
    options.blForeignKeys = true;
    std::vector<LM_Removed_File> removed;
    int rc = Run_Working_Copy_Step(options, [&](sqlite3* db) {
        removed.clear();
        return raw_images_work(db, blMeasure, removed);
    });
    if (rc >= 0 && !removed.empty())
        Add_Removed_FileIDs_To_File(removed);
    return rc;
}

int Database_Version_To_3()
{
    return raw_images_step(3, true);
}

int Database_Version_To_4()
{
    return raw_images_step(4, false);
}

// Step 5: checksums lose a stray line end. Step 6: the old duplicates album goes.
int Database_Version_To_5()
{
    Working_Copy_Options options;
    options.nVersion = 5;
    return Run_Working_Copy_Step(options, [](sqlite3* db) {
        return Sqlite_Exec_Statement(db, "UPDATE LM_Media SET md5sum = REPLACE(md5sum, CHAR(10), '');");
    });
}

int Database_Version_To_6()
{
    Working_Copy_Options options;
    options.nVersion = 6;
    return Run_Working_Copy_Step(options, [](sqlite3* db) {
        return Sqlite_Exec_Statement(db, "DELETE FROM LM_Album WHERE `albumID` = 'DE:duplicate' AND `flag` = 1;");
    });
}

// Step 7: albums get their mtime, "Photos" becomes a media source.

// "Photos" as a source in the catalogue for every user of LM_Media_Source who may use the share.
static int add_photos_rows(sqlite3* db)
{
    std::vector<std::string> users;
    int rc = Lm_Statement(db, "SELECT DISTINCT `user` FROM LM_Media_Source;").Each_Row([&](const Lm_Statement& row) {
        if (!row.Col_Null(0))
            users.push_back(row.Col_Text(0));
    });
    if (rc < 0)
        return rc;
    for (const std::string& user : users) {
        if (Is_Default_Source_Usable_By_User(user.c_str(), LM_PHOTOS_SHARE) != 1)
            continue;
        rc = Lm_Statement(db, "INSERT OR IGNORE INTO LM_Media_Source (user, source_name) VALUES (?1, ?2);")
                 .Text(1, user)
                 .Text(2, LM_PHOTOS_SHARE)
                 .Run();
        if (rc < 0)
            return rc;
    }
    return 0;
}

// "Photos" into the source list of every user section whose user may use it, and into
// "@General" when any user got it. 0; -193 no settings file; the settings' failure.
static int add_photos_settings()
{
    RAIIful_Json users(Json_List_Init());
    if (!users)
        return LM_E_NO_MEMORY;
    int rc = Get_User_List_From_Conf(users);
    if (rc == LM_E_NOT_FOUND)
        return LM_E_NO_SETTINGS;
    if (rc < 0)
        return rc;
    bool added = false;
    int count = Json_List_Size(users);
    for (int i = 0; i < count; ++i) {
        const char* user = Json_Get_String(Json_List_Child(users, i));
        if (!user || Is_Default_Source_Usable_By_User(user, LM_PHOTOS_SHARE) != 1)
            continue;
        if ((rc = Add_Media_Source_Inner(user, LM_PHOTOS_SHARE)) < 0)
            return rc;
        added = true;
    }
    if (!added)
        return 0;
    if ((rc = Add_Media_Source_Inner(LM_SETTING_GENERAL, LM_PHOTOS_SHARE)) < 0)
        return rc;
    Reload_All_Process("lmsync");
    return 0;
}

static int step7_work(sqlite3* db)
{
    int rc = exec_all(
        db,
        {"CREATE TABLE IF NOT EXISTS LM_Album_New (`albumID` VARCHAR PRIMARY KEY NOT NULL, `flag` INTEGER NOT NULL, "
         "`type` VARCHAR, `name` VARCHAR, `condition` VARCHAR, `create_time` INTEGER NOT NULL, `mtime` INTEGER NOT "
         "NULL, `user` VARCHAR NOT NULL DEFAULT 'admin', `is_general_album` INTEGER DEFAULT 1, `share` INTEGER "
         "DEFAULT 0, `search` DEFAULT '[0]');",
         "INSERT INTO LM_Album_New (albumID, flag, type, name, condition, create_time, mtime, user, "
         "is_general_album, share, search) SELECT albumID, flag, type, name, condition, create_time, create_time, "
         "user, 1, share, search FROM LM_Album;",
         "DROP TABLE LM_Album;", "ALTER TABLE LM_Album_New RENAME TO LM_Album;"});
    if (rc < 0)
        return rc;
    if ((rc = add_photos_rows(db)) < 0)
        return rc;
    return add_photos_settings();
}

int Database_Version_To_7()
{
    Working_Copy_Options options;
    options.nVersion = 7;
    options.bInsertData = false;
    return Run_Working_Copy_Step(options, step7_work);
}

// Steps 8 and 9, in place.

// The version row and "db_version" of "@General" in one transaction; "complete" only after the
// commit. work() runs first on the transaction. The failing code, or the "complete" write's.
static int in_place_step(int nVersion, bool blForeignKeys, const std::function<int(sqlite3*)>& work)
{
    Update_Database_Upgrade_Status(LM_UPGRADE_STATUS_UPGRADING, nVersion);
    RAIIful_Sqlite_Transaction txn;
    int rc = 0;
    if (blForeignKeys)
        rc = Sqlite_Open_Transaction_FK_Lumaro(txn.Out());
    else
        rc = Sqlite_Open_Transaction_Database(txn.Out(), LM_DATABASE_PATH, false);
    if (rc == 0)
        rc = work(txn);
    if (rc == 0)
        rc = Write_Database_Version_Row(txn, nVersion);
    if (rc == 0)
        rc = Set_User_Lumaro_Integer_Setting(LM_SETTING_GENERAL, "db_version", nVersion);
    if (rc == 0)
        rc = txn.Close(1);
    if (rc < 0) {
        txn.Close(0);
        Update_Database_Upgrade_Status(LM_UPGRADE_STATUS_FAILED, nVersion);
        return rc;
    }
    return Update_Database_Upgrade_Status(LM_UPGRADE_STATUS_COMPLETE, nVersion);
}

int Database_Version_To_8()
{
    return in_place_step(8, false, [](sqlite3*) { return 0; });
}

// Rows of skip-named files go, with their covers and tags (time-zone and smart-album rows cascade:
// the transaction enforces foreign keys). The work tables and the read indexes are made in the same
// transaction; the indexes only speed reads up, so their failure is logged, not fatal.
static int step9_work(sqlite3* db)
{
    if (Register_Is_Removed_File_Function(db) != 0)
        return LM_E_FAILED;
    int rc = exec_all(db, {"DELETE FROM LM_Album_Cover WHERE EXISTS (SELECT 1 FROM LM_Media m WHERE m.`storage` = "
                           "LM_Album_Cover.`storage` AND m.`inFile` = LM_Album_Cover.`inode` AND "
                           "is_removed_file(m.`name`));",
                           "DELETE FROM LM_Tag WHERE EXISTS (SELECT 1 FROM LM_Media m WHERE m.`storage` = "
                           "LM_Tag.`storage` AND m.`inFile` = LM_Tag.`inode` AND is_removed_file(m.`name`));",
                           "DELETE FROM LM_Media WHERE is_removed_file(name);"});
    if (rc == 0)
        rc = Sqlite_Create_Lumaro_Work_Tables(db);
    if (rc < 0)
        return rc;
    int indexes = Create_Read_Indexes(db);
    if (indexes == 0)
        indexes = Analyze_Read_Indexes(db);
    if (indexes < 0)
        Sync_Retry_Log(("Database_Version_To_9\t\tread indexes not made. Return: " + std::to_string(indexes)).c_str());
    return 0;
}

int Database_Version_To_9()
{
    return in_place_step(9, true, step9_work);
}
