// The reference of the smart-album queries: each step as first written, on a connection of its own
// with SQLite's local time, compared with the queries on random catalogues: relocations into groups and
// out of every group, relocations of faces that do not exist, merges of merges, names, hidden groups,
// covers, invisible files, unclustered faces, scene states. Every source is readable, so the user's
// view is the reference view; capture times lie in 1971-2037, where both local times agree.
#pragma once

#include "tests/smart/face_world.h"

#include "catalogue/core/sql_statement.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The short view of the user's files: key and capture time only. IF NOT EXISTS leaves a table
// already made on this connection as it is, and the key drops duplicate files.
const char* const kShortView = "CREATE TEMP TABLE IF NOT EXISTS temp_user_source_files (storage TEXT NOT NULL,inode "
                               "INTEGER NOT NULL,time INTEGER NOT NULL,PRIMARY KEY (storage,inode)) WITHOUT ROWID;";
// A file is the user's when its share folder is one of the user's sources other than Home, or when
// its user column names the user; both binds are the user, and OR IGNORE keeps the first row of a
// file that matches twice.
const char* const kShortFill = "INSERT OR IGNORE INTO temp_user_source_files SELECT storage , inFile AS inode, time FROM "
                               "LM_Media WHERE `share_folder` IN (SELECT `source_name` FROM LM_Media_Source WHERE "
                               "`user` = ? AND `source_name` != 'Home') OR `user` = ?;";
// The long view: the same key plus the file details the album listings return; it has no IF NOT
// EXISTS, so info_view runs once per connection.
const char* const kInfoView = "CREATE TEMP TABLE temp_user_source_files (storage TEXT NOT NULL,inode INTEGER NOT NULL,name "
                              "TEXT NOT NULL,type TEXT NOT NULL,description TEXT,size INTEGER NOT NULL,orientation "
                              "INTEGER,width INTEGER,height INTEGER,mtime INTEGER,thumbnail INTEGER,timestamp INTEGER,time "
                              "INTEGER NOT NULL,favorite TEXT,md5sum TEXT,theme INTEGER,PRIMARY KEY (storage,inode)) "
                              "WITHOUT ROWID;";
// time becomes local Y:M:D:H:M:S text, with the raw seconds kept as timestamp, and a NULL time
// gives the 1970 text. favorite is true when the favorite text contains the first bind, which
// info_view makes a comma, a quote, the user and a quote, so a user whose name only starts another
// listed name is not matched.
const char* const kInfoFill =
    "INSERT INTO temp_user_source_files SELECT storage , inFile AS inode, name, type, description, size, orientation, "
    "width, height, mtime, thumbnail, time + 0 AS timestamp,  IFNULL(strftime('%Y:%m:%d:%H:%M:%S', datetime(time, "
    "'unixepoch', 'localtime')), '1970:01:01:00:00:00') AS time,  CASE WHEN instr(favorite, ?) = 0 THEN 'false' ELSE "
    "'true' END AS favorite, md5sum, theme FROM LM_Media WHERE `share_folder` IN (SELECT `source_name` FROM "
    "LM_Media_Source WHERE `user` = ? AND `source_name` != 'Home') OR `user` = ?;";

// One row per face of the user's files: the user's relocation where one exists, otherwise the
// engine's face row. Both branches drop the group bound as the second and fourth parameter (-1
// here). The relocation branch does not join face, so relocations of faces the engine never stored
// are kept.
const char* const kRelocatedBranch =
    "SELECT r.storage, r.inode, r.face_id, r.group_id FROM face_relocate r JOIN temp_user_source_files af ON r.storage "
    "= af.storage AND r.inode = af.inode WHERE r.user = ? AND r.group_id != ? UNION ALL SELECT f.storage, f.inode, "
    "f.face_id, f.group_id FROM face f JOIN temp_user_source_files af ON f.storage = af.storage AND f.inode = af.inode "
    "WHERE NOT EXISTS ( SELECT 1 FROM face_relocate r WHERE r.user = ? AND r.storage = f.storage AND r.inode = f.inode "
    "AND r.face_id = f.face_id ) AND f.group_id != ?;";
// The list queries' table, made fresh on each connection.
const std::string kBaseForm = std::string("CREATE TEMP TABLE temp_face_group AS ") + kRelocatedBranch;
// The picture query's table, left as is if this connection already has one.
const std::string kBaseFormIfNotExists = std::string("CREATE TEMP TABLE IF NOT EXISTS temp_face_group AS ") + kRelocatedBranch;
// Like the base form, but relocations are not filtered by group, so faces the user moved out of
// every group (group -1) stay for the removed-faces list.
const char* const kRemovalForm =
    "CREATE TEMP TABLE temp_face_group AS SELECT r.storage, r.inode, r.face_id, r.group_id FROM face_relocate r JOIN "
    "temp_user_source_files af ON r.storage = af.storage AND r.inode = af.inode WHERE r.user = ? UNION ALL SELECT "
    "f.storage, f.inode, f.face_id, f.group_id FROM face f JOIN temp_user_source_files af ON f.storage = af.storage AND "
    "f.inode = af.inode WHERE NOT EXISTS ( SELECT 1 FROM face_relocate r WHERE r.user = ? AND r.storage = f.storage AND "
    "r.inode = f.inode AND r.face_id = f.face_id ) AND f.group_id != ?;";
// The relocation branch here joins face, dropping relocations of faces that do not exist, and each
// group is then replaced by its merge target from group_merge when the user has one.
const char* const kMergedForm =
    "CREATE TEMP TABLE temp_face_group AS WITH face_with_relocate AS (SELECT r.storage, r.inode, r.face_id, r.group_id "
    "FROM face_relocate r JOIN temp_user_source_files af ON r.storage = af.storage AND r.inode = af.inode JOIN face f "
    "ON r.storage = f.storage AND r.inode = f.inode AND r.face_id = f.face_id WHERE r.user = ? AND r.group_id != ? "
    "UNION ALL SELECT f.storage, f.inode, f.face_id, f.group_id FROM face f JOIN temp_user_source_files af ON "
    "f.storage = af.storage AND f.inode = af.inode WHERE NOT EXISTS ( SELECT 1 FROM face_relocate r WHERE r.user = ? "
    "AND r.storage = f.storage AND r.inode = f.inode AND r.face_id = f.face_id ) AND f.group_id != ?) SELECT "
    "fw.storage, fw.inode, fw.face_id, COALESCE(gm.main, fw.group_id) AS group_id FROM face_with_relocate fw LEFT "
    "JOIN group_merge gm ON gm.user = ? AND fw.group_id = gm.id;";
// For covers: no merge mapping, and each row carries the file's capture time and the face's
// quality, by which the fallback cover is chosen.
const char* const kCoverForm =
    "CREATE TEMP TABLE temp_face_group AS SELECT r.storage, r.inode, r.face_id, r.group_id, af.time, f.quality FROM "
    "face_relocate r JOIN temp_user_source_files af ON r.storage = af.storage AND r.inode = af.inode JOIN face f ON "
    "r.storage = f.storage AND r.inode = f.inode AND r.face_id = f.face_id WHERE r.user = ? AND r.group_id != ? UNION "
    "ALL SELECT f.storage, f.inode, f.face_id, f.group_id, af.time, f.quality FROM face f JOIN temp_user_source_files "
    "af ON f.storage = af.storage AND f.inode = af.inode WHERE NOT EXISTS ( SELECT 1 FROM face_relocate r WHERE "
    "r.user = ? AND r.storage = f.storage AND r.inode = f.inode AND r.face_id = f.face_id ) AND f.group_id != ?;";
// For timespans: merged groups with the file's capture time; relocations are not joined with face,
// so a relocation of a missing face still counts its file.
const char* const kTimedForm =
    "CREATE TEMP TABLE temp_face_group AS WITH face_with_relocate AS ( SELECT r.storage, r.inode, r.face_id, "
    "r.group_id, af.time FROM face_relocate r JOIN temp_user_source_files af ON r.storage = af.storage AND r.inode = "
    "af.inode WHERE r.user = ? AND r.group_id != ? UNION ALL SELECT f.storage, f.inode, f.face_id, f.group_id, af.time "
    "FROM face f JOIN temp_user_source_files af ON f.storage = af.storage AND f.inode = af.inode WHERE NOT EXISTS ( "
    "SELECT 1 FROM face_relocate r WHERE r.user = ? AND r.storage = f.storage AND r.inode = f.inode AND r.face_id = "
    "f.face_id ) AND f.group_id != ?) SELECT fw.storage, fw.inode, fw.face_id, COALESCE(gm.main, fw.group_id) AS "
    "group_id, fw.time FROM face_with_relocate fw LEFT JOIN group_merge gm ON gm.user = ? AND fw.group_id = gm.id;";
// For the person album: merged groups with every detail of the long view.
const char* const kMediaForm =
    "CREATE TEMP TABLE temp_face_group AS WITH face_with_relocate AS ( SELECT r.storage, r.inode, r.face_id, "
    "r.group_id, af.name, af.type, af.description, af.size, af.orientation, af.width, af.height, af.mtime, "
    "af.thumbnail, af.timestamp, af.time, af.favorite FROM face_relocate r JOIN temp_user_source_files af ON r.storage "
    "= af.storage AND r.inode = af.inode WHERE r.user = ? AND r.group_id != ? UNION ALL SELECT f.storage, f.inode, "
    "f.face_id, f.group_id, af.name, af.type, af.description, af.size, af.orientation, af.width, af.height, af.mtime, "
    "af.thumbnail, af.timestamp, af.time, af.favorite FROM face f JOIN temp_user_source_files af ON f.storage = "
    "af.storage AND f.inode = af.inode WHERE NOT EXISTS ( SELECT 1 FROM face_relocate r WHERE r.user = ? AND r.storage "
    "= f.storage AND r.inode = f.inode AND r.face_id = f.face_id ) AND f.group_id != ?) SELECT fw.storage, fw.inode, "
    "fw.face_id, COALESCE(gm.main, fw.group_id) AS group_id, fw.name, fw.type, fw.description, fw.size, "
    "fw.orientation, fw.width, fw.height, fw.mtime, fw.thumbnail, fw.timestamp, fw.time, fw.favorite FROM "
    "face_with_relocate fw LEFT JOIN group_merge gm ON gm.user = ? AND fw.group_id = gm.id;";

// Faces of one file whose group after merging is not hidden for the user and holds more than one
// face in temp_face_group; named groups first, by name ignoring ASCII case, then by face count
// descending, then by face id. Binds: the user three times, the hidden status, storage, inode. Its
// last column, the count, is skipped when compared since face_line has no count.
const char* const kPictureList =
    "WITH face_with_final_group AS ( SELECT fg.storage, fg.inode, fg.face_id, COALESCE(gm.main, fg.group_id) AS "
    "final_group_id FROM temp_face_group fg LEFT JOIN group_merge gm ON gm.user = ? AND gm.id = fg.group_id), "
    "group_photo_count AS ( SELECT final_group_id, COUNT(*) AS photo_count FROM face_with_final_group GROUP BY "
    "final_group_id ) SELECT f.face_id, f.final_group_id, ff.locx, ff.locy, ff.width, ff.height, COALESCE(gu.status, "
    "'show') as status, gpc.photo_count FROM face_with_final_group f JOIN face ff ON ff.storage = f.storage AND "
    "ff.inode = f.inode AND ff.face_id = f.face_id LEFT JOIN group_name gn ON gn.user = ? AND gn.group_id = "
    "f.final_group_id LEFT JOIN group_ui gu ON gu.user = ? AND gu.group_id = f.final_group_id AND gu.status = ? LEFT "
    "JOIN group_photo_count gpc ON gpc.final_group_id = f.final_group_id WHERE f.storage = ? AND f.inode = ? AND "
    "gu.group_id IS NULL AND photo_count > 1 ORDER BY CASE WHEN gn.name IS NOT NULL THEN 0 ELSE 1 END, gn.name COLLATE "
    "NOCASE ASC, gpc.photo_count DESC, f.face_id ASC;";
// Faces of one file whose group is the bound one (-1 here), that is moved out of every group; the
// group reported is then the face's engine group from face, and the more-than-one filter of the
// picture list does not apply.
const char* const kRemovedList =
    "WITH face_with_final_group AS ( SELECT fg.storage, fg.inode, fg.face_id, COALESCE(gm.main, fg.group_id) AS "
    "final_group_id FROM temp_face_group fg LEFT JOIN group_merge gm ON gm.user = ? AND gm.id = fg.group_id), "
    "group_photo_count AS ( SELECT final_group_id, COUNT(*) AS photo_count FROM face_with_final_group GROUP BY "
    "final_group_id ) SELECT f.face_id, CASE WHEN f.final_group_id = ? THEN ff.group_id ELSE f.final_group_id END AS "
    "final_group_id, ff.locx, ff.locy, ff.width, ff.height, COALESCE(gu.status, 'show') as status, gpc.photo_count FROM "
    "face_with_final_group f JOIN face ff ON ff.storage = f.storage AND ff.inode = f.inode AND ff.face_id = f.face_id "
    "LEFT JOIN group_name gn ON gn.user = ? AND gn.group_id = f.final_group_id LEFT JOIN group_ui gu ON gu.user = ? AND "
    "gu.group_id = f.final_group_id AND gu.status = ? LEFT JOIN group_photo_count gpc ON gpc.final_group_id = "
    "f.final_group_id WHERE f.storage = ? AND f.inode = ? AND f.final_group_id = ? ORDER BY CASE WHEN gn.name IS NOT "
    "NULL THEN 0 ELSE 1 END, gn.name COLLATE NOCASE ASC, gpc.photo_count DESC, f.face_id ASC;";

// One row per group after merging: its face count and name, hidden groups left out. Callers add
// conditions, the grouping and the order. Binds: the user three times, then the hidden status.
const char* const kListBody =
    "SELECT COALESCE(m.main, fg.group_id) AS gid, COUNT(*) AS number, gn.name FROM temp_face_group fg LEFT JOIN "
    "group_merge m ON m.user = ? AND fg.group_id = m.id LEFT JOIN group_name gn ON gn.user = ? AND gn.group_id = "
    "COALESCE(m.main, fg.group_id) LEFT JOIN group_ui gu ON gu.user = ? AND gu.group_id = COALESCE(m.main, "
    "fg.group_id) AND gu.status = ? WHERE gu.group_id IS NULL";
// Day, month and year keys in local time, NULL times falling to 1970; index 0 to 2 is the
// product's time mode 1 to 3.
const char* const kPeriods[] = {
    "IFNULL(strftime('%Y:%m:%d', datetime(time, 'unixepoch', 'localtime')), '1970:01:01')",
    "IFNULL(strftime('%Y:%m', datetime(time, 'unixepoch', 'localtime')), '1970:01')",
    "IFNULL(strftime('%Y', datetime(time, 'unixepoch', 'localtime')), '1970')",
};
// The user's files with one label (first bind), each with the user's state for that file (second
// bind); a file with no state takes the third bind, and the state must equal the fourth. The tests
// pass 1 and 1, so files with no state count as state 1.
const char* const kSceneJoin = " FROM temp_user_source_files AS TUSF INNER JOIN scene AS S ON S.storage = TUSF.storage "
                               "AND S.inode = TUSF.inode AND S.scene_id = ? LEFT JOIN scene_image_ui AS SIU ON "
                               "SIU.storage = S.storage AND SIU.inode = S.inode AND SIU.scene_id = S.scene_id AND "
                               "SIU.user = ? WHERE COALESCE(SIU.status, ?) = ?";

const char* const kUsers[] = {"alice", "bob", "carol"};
const char* const kLabels[] = {"beach", "dog", "cat", "snow", "car"};
// Names with case pairs for NOCASE and LIKE, a name with non-ASCII bytes, and a name with a
// percent sign to test LIKE escaping.
const char* const kNames[] = {"anna", "Anna", "bob", "Bob", "carl", "\xc3\xa9mile", "50% off"};

// One reference connection: every value bound by position, each row read as text joined by "|".
class Reference {
public:
    // Each Reference has its own connection, so each holds its own temp tables under the same
    // names.
    Reference() { EXPECT_EQ(0, Sqlite_Open_Lumaro(&db_)); }
    ~Reference() { Sqlite_Close_Lumaro(db_); }

    // Binds the user twice to kShortFill.
    void short_view(const std::string& user)
    {
        EXPECT_EQ(0, Sqlite_Exec_Statement(db_, kShortView));
        run(kShortFill, {user, user});
    }
    void info_view(const std::string& user)
    {
        EXPECT_EQ(0, Sqlite_Exec_Statement(db_, kInfoView));
        // The first bind is the comma-quoted user that the favorite test searches for.
        run(kInfoFill, {",\"" + user + "\"", user, user});
    }
    // Runs one statement with its binds (texts; "#n" binds the integer n): its rows.
    Lines run(const std::string& sql, const std::vector<std::string>& binds, int skip_column = -1)
    {
        Lm_Statement stmt(db_, sql);
        for (size_t i = 0; i < binds.size(); ++i) {
            // Binds are 1-based; "#-1" binds the integer -1, while an empty string binds as empty
            // text.
            if (!binds[i].empty() && binds[i][0] == '#')
                stmt.Int((int)i + 1, atoll(binds[i].c_str() + 1));
            else
                stmt.Text((int)i + 1, binds[i]);
        }
        Lines rows;
        int rc;
        while ((rc = stmt.Step()) == SQLITE_ROW) {
            std::string line;
            // Every column is read as text, skip_column left out, so a row compares as one string.
            for (int c = 0; c < stmt.Col_Count(); ++c)
                if (c != skip_column)
                    line += (c ? "|" : "") + stmt.Col_Text(c);
            rows.push_back(line);
        }
        // The statement must end with SQLITE_DONE; an error ends the loop and fails here.
        EXPECT_EQ(SQLITE_DONE, rc) << sql;
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

// Product media as one line, fields in the order the reference's media queries select them after
// with_id.
std::string media_line(const SmartDB::MediaInfo& m)
{
    return m.strID + "|" + m.strName + "|" + m.strType + "|" + m.strDescription + "|" + std::to_string(m.unSize) + "|" +
           std::to_string(m.unOrientation) + "|" + std::to_string(m.unWidth) + "|" + std::to_string(m.unHeight) + "|" +
           std::to_string(m.unMtime) + "|" + std::to_string(m.unThumbnail) + "|" + std::to_string(m.unDuration) + "|" +
           std::to_string(m.unTimestamp) + "|" + m.strTime + "|" + (m.bFavorite ? "true" : "false");
}

// The media ID of a reference row that starts "storage|inode|...", with the rest of the row.
std::string with_id(const std::string& row)
{
    // For example "volume1|12|f12.jpg|..." becomes "v1:12|f12.jpg|...". A storage not starting
    // with volume, such as usb1 for file 7, gives an empty string, which callers drop.
    size_t a = row.find('|'), b = row.find('|', a + 1);
    std::string storage = row.substr(0, a), inode = row.substr(a + 1, b - a - 1);
    if (storage.rfind("volume", 0) != 0)
        return "";
    return "v" + storage.substr(6) + ":" + inode + row.substr(b);
}

class SmartQueriesDifferential : public FaceWorld {
protected:
    // Seeded per catalogue, so a seed always yields the same catalogue.
    std::mt19937 rng;
    int files = 0;
    std::vector<std::pair<long long, long long>> faces;  // (inode, face_id)
    // A number from 0 to n - 1; n must be positive.
    int pick(int n) { return (int)(rng() % (unsigned)n); }
    // A random file of volume1 (file 7 lies on a storage without a media ID).
    std::string volume_inode()
    {
        // Maps 7 to 8, so a pick of 6 gives inode "8".
        int inode = 1 + pick(files);
        return std::to_string(inode == 7 ? 8 : inode);
    }

    // The catalogue's writes, gathered and sent in one transaction before the next product call.
    std::string pending_;
    // Appends SQL text; nothing runs until flush.
    void later(const std::string& sql) { pending_ += sql; }
    void flush()
    {
        // Sends the gathered writes in one transaction, and only when there are some.
        if (!pending_.empty())
            exec("BEGIN; " + pending_ + " COMMIT;");
        pending_.clear();
    }

    // Forty files with faces, labels and per-user rows, all drawn from rng after seeding, so the
    // order of the pick calls fixes the catalogue.
    void random_catalogue(unsigned seed)
    {
        rng.seed(seed);
        files = 40;
        // The third user gets a Home source, which both fills exclude, so that user's Home files
        // count only through the user column.
        later("INSERT OR IGNORE INTO LM_Media_Source VALUES ('carol', 'Home');");
        for (long long inode = 1; inode <= files; ++inode) {
            Smart_Row r;
            r.inode = inode;
            // One file in four is an .mp4 and typed video by its last character.
            r.name = "f" + std::to_string(inode) + (pick(4) ? ".jpg" : ".mp4");
            r.type = r.name.back() == '4' ? "video" : "image";
            // Seven in ten files are in Photos, one in Private, two in Home and owned by the third
            // user.
            int where = pick(10);
            r.share = where < 7 ? "Photos" : where < 8 ? "Private" : "Home";
            r.user = where >= 8 ? "carol" : "";
            r.storage = inode == 7 ? "usb1" : "volume1";
            // 1971-04 to 2036; a few undated, a few sharing one second.
            r.time = pick(12) == 0 ? "x" : pick(8) == 0 ? "1300000000" : std::to_string(40000000 + (long long)(rng() % 2050000000));
            // One file in three lists the first two users as favorites.
            r.favorite = pick(3) == 0 ? "[0,\"alice\",\"bob\"]" : "[0]";
            r.orientation = 1 + pick(8);
            later(row_sql(r));
            // Zero to three faces per file, in group -1 with chance 1/7, otherwise a group from 1
            // to 10, with a quality in [0,1), a position below 500 and a 30 by 40 box. Only
            // volume1 faces enter faces, from which relocations are drawn.
            for (int fid = 1, n = pick(4); fid <= n; ++fid) {
                long long gid = pick(7) == 0 ? -1 : 1 + pick(10);
                later("INSERT INTO face VALUES (" + quote(r.storage) + ", " + std::to_string(inode) + ", " +
                      std::to_string(fid) + ", " + std::to_string(gid) + ", " + std::to_string(rng() % 100000 / 1e5) +
                      ", " + std::to_string(pick(500)) + ", " + std::to_string(pick(500)) + ", 30, 40);");
                if (r.storage == "volume1")
                    faces.emplace_back(inode, fid);
            }
            // Zero to three label rows per file, each a label from kLabels with a distance in
            // [0,1).
            for (int k = 0, n = pick(4); k < n; ++k)
                later("INSERT INTO scene SELECT " + quote(r.storage) + ", " + std::to_string(inode) + ", " +
                      quote(kLabels[pick(5)]) + ", " + std::to_string(rng() % 100000 / 1e5) +
                      " WHERE NOT EXISTS (SELECT 1 FROM scene WHERE storage = " + quote(r.storage) + " AND inode = " +
                      std::to_string(inode) + " AND scene_id = scene_id);");
        }
        for (const char* user : kUsers) {
            // Eight relocations of stored faces per user, to -1 with chance 1/5 or to a group from
            // 1 to 12, so groups 11 and 12 hold only relocated faces; the relocations below use
            // face id 9, which no file has since each has at most three faces.
            for (int k = 0; k < 8 && !faces.empty(); ++k) {
                auto f = faces[(size_t)pick((int)faces.size())];
                later("INSERT OR REPLACE INTO face_relocate VALUES (" + quote(user) + ", 'volume1', " +
                      std::to_string(f.first) + ", " + std::to_string(f.second) + ", " +
                      std::to_string(pick(5) == 0 ? -1 : 1 + pick(12)) + ");");
            }
            // Relocations of faces the engine never stored.
            for (int k = 0; k < 2; ++k)
                later("INSERT OR REPLACE INTO face_relocate VALUES (" + quote(user) + ", 'volume1', " +
                      volume_inode() + ", 9, " + std::to_string(1 + pick(12)) + ");");
            // Flushed here because the merges below go through the product; the reference then
            // reads the group_merge rows they leave.
            flush();
            // Five merges of random groups from 1 to 12 per user; the two groups may coincide, and
            // the return codes are not checked.
            for (int k = 0; k < 5; ++k) {
                SmartDB::DBManager manager;
                manager.Group_Two_People(user, (uint64_t)(1 + pick(12)), (uint64_t)(1 + pick(12)));
            }
            // Names, two hidden groups and three covers per user, all on random groups from 1 to
            // 12; a later draw may replace an earlier one.
            for (int k = 0; k < 5; ++k)
                later("INSERT OR REPLACE INTO group_name VALUES (" + quote(user) + ", " + std::to_string(1 + pick(12)) +
                      ", " + quote(kNames[pick(7)]) + ");");
            for (int k = 0; k < 2; ++k)
                later("INSERT OR REPLACE INTO group_ui VALUES (" + quote(user) + ", " + std::to_string(1 + pick(12)) +
                      ", 'hide');");
            // A cover names a face id from 1 to 3 on a random volume1 file, which may not exist;
            // the cover reference joins face and so falls back when it does not.
            for (int k = 0; k < 3; ++k)
                later("INSERT OR REPLACE INTO group_cover VALUES (" + quote(user) + ", " + std::to_string(1 + pick(12)) +
                      ", 'volume1', " + volume_inode() + ", " + std::to_string(1 + pick(3)) + ");");
            // Eight file states from 0 to 2 on random label rows, whatever their storage.
            for (int k = 0; k < 8; ++k)
                later("INSERT OR REPLACE INTO scene_image_ui SELECT " + quote(user) + ", storage, inode, scene_id, " +
                      std::to_string(pick(3)) + " FROM scene ORDER BY random() LIMIT 1;");
            // Per label, an album state 0 with chance 1/3 and, with chance 1/2, a cover drawn from
            // the files with that label.
            for (const char* label : kLabels) {
                if (pick(3) == 0)
                    later("INSERT OR REPLACE INTO scene_ui VALUES (" + quote(user) + ", " + quote(label) + ", 0);");
                if (pick(2) == 0)
                    later("INSERT OR REPLACE INTO scene_cover_ui SELECT " + quote(user) + ", storage, inode, " +
                          quote(label) + " FROM scene WHERE scene_id = " + quote(label) + " ORDER BY random() LIMIT 1;");
            }
        }
        // The last user's rows are written before any comparison.
        flush();
    }

    // The columns of kPictureList without its count, which it skips.
    static std::string face_line(const SmartDB::FaceInfo& f)
    {
        return std::to_string(f.unFid) + "|" + std::to_string(f.nGid) + "|" + std::to_string(f.sBBox.unRecx) + "|" +
               std::to_string(f.sBBox.unRecy) + "|" + std::to_string(f.sBBox.unWidth) + "|" +
               std::to_string(f.sBBox.unHeight) + "|" + (f.bShow ? "show" : "hide");
    }

    // The reference's group tables are made once per user, each on a connection of its own, and read
    // for every file: nothing writes the catalogue while the queries are compared.
    void compare_faces(const std::string& user)
    {
        // Three connections because all three forms create the same temp table name.
        Reference base, removal, merged;
        base.short_view(user);
        base.run(kBaseFormIfNotExists, {user, "#-1", user, "#-1"});
        removal.short_view(user);
        removal.run(kRemovalForm, {user, user, "#-1"});
        merged.short_view(user);
        merged.run(kMergedForm, {user, "#-1", user, "#-1", user});
        for (long long inode = 1; inode <= files; ++inode) {
            for (bool removed : {false, true}) {
                // Binds for the removed list: merge user, the out-of-every-group value, name user,
                // ui user, hidden status, the file, then the group to list.
                Lines expected = removed ? removal.run(kRemovedList, {user, "#-1", user, user, "hide", "volume1",
                                                                      "#" + std::to_string(inode), "#-1"}, 7)
                                         : base.run(kPictureList, {user, user, user, "hide", "volume1",
                                                                   "#" + std::to_string(inode)}, 7);
                SmartDB::DBManager manager;
                std::vector<SmartDB::FaceInfo> out;
                // The product lists either the picture's faces or its removed faces; both must
                // return 101.
                ASSERT_EQ(101, removed ? manager.Get_Removed_Face_By_Picture(user, "volume1", (uint64_t)inode, out)
                                       : manager.Get_Face_By_Picture(user, "volume1", (uint64_t)inode, out));
                Lines actual;
                for (const auto& f : out)
                    actual.push_back(face_line(f));
                EXPECT_EQ(expected, actual) << user << " picture " << inode << (removed ? " removed" : "");
            }
            // Face ids 1 to 4; files have at most three faces, so id 4 never has a row.
            for (long long fid = 1; fid <= 4; ++fid) {
                Lines expected = merged.run("SELECT group_id FROM temp_face_group WHERE storage = ? AND inode = ? AND "
                                            "face_id = ?;", {"volume1", "#" + std::to_string(inode), "#" + std::to_string(fid)});
                SmartDB::DBManager manager;
                SmartDB::FaceInfo f = face("volume1", inode, fid);
                int rc = manager.Get_File_Face_Gid(user, f);
                // No reference row (no such face, a file the user does not see, or group -1) must
                // give -16; a row gives 101 and its group.
                EXPECT_EQ(expected.empty() ? -16 : 101, rc) << user << " " << inode << "/" << fid;
                Lines got;
                if (rc == 101)
                    got.push_back(std::to_string(f.nGid));
                EXPECT_EQ(expected, got) << user << " " << inode << "/" << fid;
            }
        }
    }

    void compare_groups(const std::string& user)
    {
        // The reference's group tables, made once per user (see compare_faces).
        Reference cover, timed, album_ref;
        cover.short_view(user);
        cover.run(kCoverForm, {user, "#-1", user, "#-1"});
        timed.short_view(user);
        timed.run(kTimedForm, {user, "#-1", user, "#-1", user});
        album_ref.info_view(user);
        album_ref.run(kMediaForm, {user, "#-1", user, "#-1", user});
        // Groups 0 to 13, past the 1 to 12 used, so empty groups are compared too.
        for (long long gid = 0; gid <= 13; ++gid) {
            // The user's chosen cover, kept only when its face exists.
            Lines expected = cover.run("SELECT c.storage, c.inode, c.face_id, f.locx, f.locy, f.width, f.height FROM "
                                       "group_cover c JOIN face f ON c.storage = f.storage AND c.inode = f.inode AND "
                                       "c.face_id = f.face_id WHERE c.user = ? AND c.group_id = ?;",
                                       {user, "#" + std::to_string(gid)});
            int expected_rc = 0;
            // With no usable chosen cover, the product returns the group's faces from best to
            // worst quality, and -16 when the group has none; a chosen cover returns 0. For
            // example a cover naming face 3 of a file with two faces falls back here.
            if (expected.empty()) {
                expected = cover.run("SELECT fg.storage, fg.inode, fg.face_id, f.locx, f.locy, f.width, f.height FROM "
                                     "temp_face_group fg JOIN face f ON fg.storage = f.storage AND fg.inode = f.inode "
                                     "AND fg.face_id = f.face_id WHERE fg.group_id = ? ORDER BY fg.quality DESC;",
                                     {"#" + std::to_string(gid)});
                expected_rc = expected.empty() ? -16 : 101;
            }
            SmartDB::DBManager manager;
            std::vector<SmartDB::FaceInfo> out;
            EXPECT_EQ(expected_rc, manager.Get_Group_Cover_By_User(user, (uint64_t)gid, out)) << user << " " << gid;
            Lines actual;
            for (const auto& f : out)
                actual.push_back(f.strStorage + "|" + std::to_string(f.unInode) + "|" + std::to_string(f.unFid) + "|" +
                                 std::to_string(f.sBBox.unRecx) + "|" + std::to_string(f.sBBox.unRecy) + "|" +
                                 std::to_string(f.sBBox.unWidth) + "|" + std::to_string(f.sBBox.unHeight));
            EXPECT_EQ(expected, actual) << user << " cover " << gid;

            // Time modes 1 to 3; each period counts the group's distinct files, latest period
            // first.
            for (int mode = 0; mode < 3; ++mode) {
                Lines periods = timed.run(std::string("SELECT ") + kPeriods[mode] + " AS timeMode, count(*) AS num "
                                          "FROM (SELECT storage, inode, time FROM temp_face_group WHERE group_id = ? "
                                          "GROUP BY storage, inode) GROUP BY timeMode ORDER BY timeMode DESC;",
                                          {"#" + std::to_string(gid)});
                SmartDB::DBManager mine;
                std::vector<SmartDB::AlbumTimespanInfo> spans;
                // 101 even for an empty group, which the reference gives as no rows.
                ASSERT_EQ(101, mine.Get_Face_Group_Timespan(user, (uint64_t)gid, mode + 1, spans));
                Lines got;
                for (const auto& s : spans)
                    got.push_back(s.strTimeMode + "|" + std::to_string(s.unCount));
                EXPECT_EQ(periods, got) << user << " timespan " << gid << " mode " << mode + 1;
            }

            Lines pages;
            // Binds: the group, a range wide enough for every time, LIMIT -1 (no limit in SQLite)
            // and offset 0. Column 2, the face id, is skipped so rows start storage|inode, and
            // grouping by file lists a file once however many of its faces the group holds.
            for (const std::string& row :
                 album_ref.run("SELECT storage, inode, face_id, name, type, description, size, orientation, width, "
                               "height, mtime, thumbnail, 0 AS duration, timestamp, time, favorite FROM temp_face_group "
                               "WHERE group_id = ? AND timestamp BETWEEN ? AND ? GROUP BY storage, inode ORDER BY "
                               "timestamp ASC LIMIT ? OFFSET ?;",
                               {"#" + std::to_string(gid), "#-9000000000", "#9000000000", "#-1", "#0"}, 2))
                if (!with_id(row).empty())
                    pages.push_back(with_id(row));
            SmartDB::DBManager album;
            std::vector<SmartDB::MediaInfo> media;
            // Same range, limit and offset; ascending order is checked pairwise below, then the
            // lines are compared as sorted sets.
            ASSERT_EQ(101, album.List_Media_In_Face_Album_By_Time(user, (uint64_t)gid, -9000000000LL, 9000000000LL,
                                                                   true, -1, 0, media));
            Lines got;
            for (size_t i = 0; i < media.size(); ++i) {
                got.push_back(media_line(media[i]));
                if (i) {
                    EXPECT_LE(media[i - 1].unTimestamp, media[i].unTimestamp);
                }
            }
            // Equal capture times have no order in the reference.
            std::sort(pages.begin(), pages.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(pages, got) << user << " person album " << gid;
        }
    }

    void compare_lists(const std::string& user)
    {
        // status adds the shown or hidden flag, which only the all-groups list compares.
        auto listed = [](const std::vector<SmartDB::GroupInfo>& groups, bool status) {
            Lines out;
            for (const auto& g : groups)
                out.push_back(std::to_string(g.unGid) + "|" + std::to_string(g.unCount) + "|" + g.strName +
                              (status ? (g.bShow ? "|show" : "|hide") : ""));
            return out;
        };
        // The reference's group table, made once (see compare_faces).
        Reference base;
        base.short_view(user);
        base.run(kBaseForm, {user, "#-1", user, "#-1"});
        auto reference = [&base](const std::string& select, const std::vector<std::string>& binds) {
            return base.run(select, binds);
        };
        // The kListBody binds: merge user, name user, ui user, hidden status.
        std::vector<std::string> body = {user, user, user, "hide"};
        // Only groups with more than one face; named first, by name ignoring ASCII case, then by
        // count descending and group id.
        std::string order = " GROUP BY gid HAVING COUNT(*) > 1 ORDER BY CASE WHEN gn.name IS NOT NULL THEN 0 ELSE 1 "
                            "END, gn.name COLLATE NOCASE ASC, number DESC, gid ASC";
        // Limit 0 lists every group; 2 lists the first two in the order above.
        for (int limit : {0, 2}) {
            SmartDB::DBManager manager;
            std::vector<SmartDB::GroupInfo> out;
            ASSERT_EQ(101, manager.Get_Groups_By_User(user, limit, out));
            Lines expected = reference(std::string(kListBody) + order + (limit ? " LIMIT 2;" : ";"), body);
            // A line with a single separator gets a trailing one, to match listed's output for an
            // empty name.
            for (std::string& line : expected)
                if (std::count(line.begin(), line.end(), '|') == 1)
                    line += "|";
            EXPECT_EQ(expected, listed(out, false)) << user << " shown " << limit;
        }
        {
            SmartDB::DBManager manager;
            std::vector<SmartDB::GroupInfo> out;
            ASSERT_EQ(101, manager.Get_All_Groups_By_User(user, out));
            // Hidden groups included, each with its status.
            Lines expected = reference("SELECT COALESCE(m.main, fg.group_id) AS gid, COUNT(*) AS number, gn.name, "
                                       "COALESCE(gu.status, 'show') as status FROM temp_face_group fg LEFT JOIN "
                                       "group_merge m ON m.user = ? AND fg.group_id = m.id LEFT JOIN group_name gn ON "
                                       "gn.user = ? AND gn.group_id = COALESCE(m.main, fg.group_id) LEFT JOIN group_ui gu "
                                       "ON gu.user = ? AND gu.group_id = COALESCE(m.main, fg.group_id)" + order + ";",
                                       {user, user, user});
            EXPECT_EQ(expected, listed(out, true)) << user << " all";
        }
        // ann matches anna and Anna, since LIKE ignores ASCII case; with B and %, the percent is
        // escaped and matches literally; the empty keyword matches every named group; "50% "
        // matches 50% off only. Groups without a name never match.
        for (const std::vector<std::string>& keywords :
             std::vector<std::vector<std::string>>{{"ann"}, {"B", "%"}, {""}, {"50% "}}) {
            SmartDB::DBManager manager;
            std::vector<SmartDB::GroupInfo> out;
            ASSERT_EQ(101, manager.Search_Face_Group_Name(user, keywords, out));
            // One LIKE per keyword, joined by OR, each keyword escaped with a backslash and
            // wrapped in %.
            std::string sql = std::string(kListBody) + " AND (";
            std::vector<std::string> binds = body;
            for (size_t i = 0; i < keywords.size(); ++i) {
                sql += i ? " OR gn.name LIKE ? ESCAPE '\\'" : "gn.name LIKE ? ESCAPE '\\'";
                binds.push_back("%" + SmartDB::Escape_Sqlite_Like_Pattern(keywords[i], '\\') + "%");
            }
            // Named groups first but not by name, then count descending and group id.
            Lines expected = reference(sql + ") GROUP BY gid HAVING COUNT(*) > 1 ORDER BY (gn.name IS NOT NULL) DESC, "
                                             "number DESC, gid ASC;", binds);
            EXPECT_EQ(expected, listed(out, false)) << user << " search " << keywords[0];
        }
        // Exact names compared with NOCASE, which folds ASCII only; the order is unspecified, so
        // both sides are sorted.
        for (const char* name : {"anna", "BOB", "\xc3\x89mile"}) {
            SmartDB::DBManager manager;
            std::vector<SmartDB::GroupInfo> out;
            ASSERT_EQ(101, manager.Get_Groups_With_Name_By_User(user, name, out));
            std::vector<std::string> binds = body;
            binds.push_back(name);
            Lines expected = reference(std::string(kListBody) + " AND gn.name = ? COLLATE NOCASE GROUP BY gid HAVING "
                                       "COUNT(*) > 1;", binds);
            Lines got = listed(out, false);
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(expected, got) << user << " same name " << name;
        }
    }

    void compare_scenes(const std::string& user)
    {
        // The reference's two views of the user's files, made once (see compare_faces).
        Reference ref, info;
        ref.short_view(user);
        info.info_view(user);
        for (const char* order : {"ASC", "DESC"}) {
            // Counts per label the user's files whose state, 1 when unset, is 1; the album status
            // comes from scene_ui and defaults to 1.
            std::string head = "SELECT S.scene_id, COALESCE(SU.status, ?) AS status, count(*) AS num FROM "
                               "temp_user_source_files AS TUSF INNER JOIN scene AS S ON S.storage = TUSF.storage AND "
                               "S.inode = TUSF.inode LEFT JOIN scene_image_ui AS SIU ON SIU.storage = S.storage AND "
                               "SIU.inode = S.inode AND SIU.scene_id = S.scene_id AND SIU.user = ? LEFT JOIN scene_ui "
                               "AS SU ON SU.scene_id = S.scene_id AND SU.user = ? WHERE COALESCE(SIU.status, ?) = ? "
                               "GROUP BY S.scene_id ORDER BY ";
            for (const char* by : {"name", "count"}) {
                // Ordered by label or by count, ascending and descending.
                Lines expected = ref.run(head + (by[0] == 'n' ? "S.scene_id " : "num ") + order + ";",
                                         {"#1", user, user, "#1", "#1"});
                SmartDB::DBManager manager;
                // Each product call first builds the user's short view on its manager.
                ASSERT_EQ(101, manager.Create_User_Temp_Media_Table(user));
                std::vector<SmartDB::SceneAlbumInfo> out;
                // These scene queries return 0 on success, not 101.
                ASSERT_EQ(0, manager.List_Scene_Album(user.c_str(), by, order, out));
                Lines got;
                for (const auto& a : out)
                    got.push_back(a.strSceneID + "|" + std::to_string(a.unStatus) + "|" + std::to_string(a.unCount));
                if (by[0] == 'c') {
                    // Equal counts come in no order: the counts in order, then the albums as a set.
                    for (size_t i = 1; i < out.size(); ++i) {
                        if (order[0] == 'A')
                            EXPECT_LE(out[i - 1].unCount, out[i].unCount);
                        else
                            EXPECT_GE(out[i - 1].unCount, out[i].unCount);
                    }
                    std::sort(expected.begin(), expected.end());
                    std::sort(got.begin(), got.end());
                }
                EXPECT_EQ(expected, got) << user << " albums " << by << " " << order;
            }
        }
        for (const char* label : kLabels) {
            // The product's period constants, in the order of kPeriods.
            const char* mine[] = {SmartDB::DB_SQL_PERIOD_DAY, SmartDB::DB_SQL_PERIOD_MONTH, SmartDB::DB_SQL_PERIOD_YEAR};
            for (int mode = 0; mode < 3; ++mode) {
                Lines expected = ref.run(std::string("SELECT ") + kPeriods[mode] + " AS timeMode, count(*) AS num" +
                                         kSceneJoin + " GROUP BY timeMode ORDER BY timeMode DESC;",
                                         {label, user, "#1", "#1"});
                SmartDB::DBManager manager;
                ASSERT_EQ(101, manager.Create_User_Temp_Media_Table(user));
                std::vector<SmartDB::AlbumTimespanInfo> out;
                ASSERT_EQ(0, manager.Get_Scene_Album_Timespan(user.c_str(), label, mine[mode], out));
                Lines got;
                for (const auto& p : out)
                    got.push_back(p.strTimeMode + "|" + std::to_string(p.unCount));
                EXPECT_EQ(expected, got) << user << " " << label << " periods " << mode;
            }
            // Candidate covers: files with the label and state 1, nearest distance first, as media
            // IDs with mtime, orientation and thumbnail.
            Lines covers;
            for (const std::string& row : info.run(std::string("SELECT TUSF.storage, TUSF.inode, TUSF.mtime, "
                                                               "TUSF.orientation, TUSF.thumbnail") + kSceneJoin +
                                                       " ORDER BY S.scene_distance ASC;", {label, user, "#1", "#1"}))
                if (!with_id(row).empty())
                    covers.push_back(with_id(row));
            Lines chosen = info.run("SELECT storage, inode FROM scene_cover_ui WHERE user = ? AND scene_id = ?;", {user, label});
            // A chosen cover moves to the front if it is among the candidates: for candidates A,
            // B, C with C chosen, the rotate gives C, A, B. A cover on a file outside the
            // candidates leaves the order unchanged.
            if (!chosen.empty()) {
                // The chosen row plus "|" becomes an ID ending in |, for example "volume1|12|"
                // becomes "v1:12|", which then prefixes the matching candidate's line.
                std::string id = with_id(chosen[0] + "|");
                for (size_t i = 0; i < covers.size(); ++i)
                    if (!id.empty() && covers[i].rfind(id.substr(0, id.size() - 1) + "|", 0) == 0) {
                        std::rotate(covers.begin(), covers.begin() + (long)i, covers.begin() + (long)i + 1);
                        break;
                    }
            }
            // The album's media, latest first; rows are compared as sorted sets since equal
            // timestamps have no order.
            Lines pages;
            for (const std::string& row :
                 info.run(std::string("SELECT TUSF.storage, TUSF.inode, TUSF.name, TUSF.type, TUSF.description, "
                                      "TUSF.size, TUSF.orientation, TUSF.width, TUSF.height, TUSF.mtime, TUSF.thumbnail, 0 "
                                      "AS duration, TUSF.timestamp, TUSF.time, TUSF.favorite") + kSceneJoin +
                              " AND TUSF.timestamp BETWEEN ? AND ? ORDER BY TUSF.timestamp DESC LIMIT ? OFFSET ?;",
                          {label, user, "#1", "#1", "#-9000000000", "#9000000000", "#-1", "#0"}))
                if (!with_id(row).empty())
                    pages.push_back(with_id(row));

            SmartDB::DBManager manager;
            // The cover and media calls need the long view.
            ASSERT_EQ(101, manager.Create_User_Temp_Media_Table_With_File_Info(user));
            std::vector<SmartDB::AlbumCoverInfo> candidates;
            ASSERT_EQ(0, manager.Get_Sub_Scene_Album_Cover(user.c_str(), label, candidates));
            Lines got;
            for (const auto& c : candidates)
                got.push_back(c.strImageID + "|" + std::to_string(c.unMtime) + "|" + std::to_string(c.unOrientation) +
                              "|" + std::to_string(c.unThumbnail));
            EXPECT_EQ(covers, got) << user << " " << label << " covers";
            std::vector<SmartDB::MediaInfo> media;
            ASSERT_EQ(0, manager.List_Media_In_Scene_Album_By_Time(user.c_str(), label, -9000000000LL, 9000000000LL,
                                                                   "DESC", -1, 0, media));
            got.clear();
            for (const auto& m : media)
                got.push_back(media_line(m));
            std::sort(pages.begin(), pages.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(pages, got) << user << " " << label << " media";
        }
    }

    // Every query on every user, on the random catalogue of one seed.
    void compare_seed(unsigned seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Clears these tables and the collected faces before drawing this seed's catalogue.
        exec("DELETE FROM group_merge; DELETE FROM group_name; DELETE FROM group_ui; DELETE FROM scene_ui; "
             "DELETE FROM LM_Media;");
        faces.clear();
        random_catalogue(seed);
        for (const char* user : kUsers) {
            compare_faces(user);
            compare_groups(user);
            compare_lists(user);
            compare_scenes(user);
        }
    }

    // Every query on every user, on the random catalogue of each seed. Several seeds run side by side,
    // each in a child process of its own on a copy of this root (every catalogue connection here is
    // opened and closed per statement, so none is open across the fork); a child's failures come back
    // through a pipe and are reported here, where they occurred.
    void compare_all(const std::vector<unsigned>& seeds)
    {
        // Local time for both the reference and the product comes from this named zone for the
        // whole comparison.
        ScopedZone zone("America/New_York");
        // Thousands of connections open and close here, each freeing its page cache: with the default
        // threshold every close handed the heap's top back to the kernel, and that took half the run.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        // A single seed runs in this process, with no fork or copy.
        if (seeds.size() == 1) {
            compare_seed(seeds[0]);
            return;
        }
        // The current test's results, where the child finds the failures its seed added.
        const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        struct Child {
            unsigned seed;
            std::string root;
            pid_t pid;
            int from;
        };
        std::vector<Child> children;
        for (unsigned seed : seeds) {
            // Each seed gets its own copy of the root directory, taken before its child starts
            // writing.
            std::string copy = root.dir() + "-seed" + std::to_string(seed);
            ASSERT_EQ(Run_Program({"/bin/cp", "-a", root.dir(), copy}), 0);
            int link[2];
            // Close-on-exec keeps the pipe out of programs the process later runs, such as cp for
            // the next seed.
            ASSERT_EQ(pipe2(link, O_CLOEXEC), 0);
            // Failures recorded up to now, so the child reports only those after its fork.
            int before = result->total_part_count();
            pid_t pid = fork();
            if (pid == 0) {
                close(link[0]);
                // The child's catalogue is the copy, through LUMARO_ROOT.
                setenv("LUMARO_ROOT", copy.c_str(), 1);
                compare_seed(seed);
                // Each failure as "file\nline\nmessage\0".
                std::string report;
                for (int i = before; i < result->total_part_count(); ++i) {
                    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
                    if (part.failed())
                        report += std::string(part.file_name() ? part.file_name() : "") + "\n" +
                                  std::to_string(part.line_number()) + "\n" + part.message() + '\0';
                }
                for (size_t at = 0; at < report.size();) {
                    ssize_t n = write(link[1], report.data() + at, report.size() - at);
                    // A short write continues; an interrupted one retries; any other failure exits
                    // with status 2, which the parent reports.
                    if (n <= 0 && errno != EINTR)
                        _exit(2);
                    at += n > 0 ? (size_t)n : 0;
                }
                // _exit skips atexit handlers and static destructors, so the child never returns
                // into the test runner.
                _exit(0);
            }
            // The parent closes its write end, so the read below sees end of file once the child
            // exits.
            close(link[1]);
            // A failed fork ends the comparison.
            if (pid < 0) {
                close(link[0]);
                FAIL() << "fork for seed " << seed;
            }
            children.push_back({seed, copy, pid, link[0]});
        }
        // Reports are read one child at a time; a later child whose report exceeds the pipe's
        // capacity waits in write until its turn.
        for (Child& child : children) {
            std::string report;
            char buffer[4096];
            // Reads until end of file, retrying interrupted reads and stopping on other errors.
            for (ssize_t n; (n = read(child.from, buffer, sizeof buffer)) != 0;)
                if (n > 0)
                    report.append(buffer, (size_t)n);
                else if (errno != EINTR)
                    break;
            close(child.from);
            int status = 0;
            // Waits for the child, retrying when interrupted.
            while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
            // A nonzero exit, such as 2 from a failed write, or a crash fails the test for that
            // seed.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "seed " << child.seed << ": " << status;
            for (size_t at = 0; at < report.size();) {
                // Splits at each NUL; the report ends with one, so the loop stops after the last
                // record.
                size_t end = report.find('\0', at);
                std::string part = report.substr(at, end - at);
                at = end == std::string::npos ? report.size() : end + 1;
                // Each record is file, line, message: the failure is added at the child's file and
                // line.
                size_t a = part.find('\n'), b = part.find('\n', a + 1);
                ADD_FAILURE_AT(part.substr(0, a).c_str(), atoi(part.c_str() + a + 1)) << part.substr(b + 1);
            }
            // The seed's copy of the root is removed once its child is done.
            Remove_Tree(child.root);
        }
    }
};

}  // namespace
