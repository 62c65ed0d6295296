// Fixture maker for bench/smart_web_bench.sh: alice's large smart-album library, written straight
// into the catalogue of the root LUMARO_ROOT names through the schema a smart-album manager makes,
// and a face-cover cache whose index holds 10,000 images, the measured group's cover among them.
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/settings.h"
#include "catalogue/core/sql_statement.h"
#include "base/atomic_file.h"
#include "base/root_path.h"
#include "host/json_layer.h"
#include "smart/facelib.h"
#include "smart/scene_translation_map.h"
#include "smart/smartdb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The shape the bench measures; the media are those of bench/web_bench.sh (one every 3000 s from
// 2010 on), so a month holds ~860 of them.
static const int kMedia = 100000, kPictures = 20000, kTwoFacePictures = 10000, kGroups = 200, kIndexImages = 10000;
static const long long kFirstInode = 900000001, kFirstTime = 1262304000, kStep = 3000;
// Group 1 holds every tenth face (3,000), so a year of it fills a page of 100; the label "Beach"
// is on every sixth media besides its share of the others, so a month of it does too.
static const int kMeasuredGroup = 1;
static const char kMeasuredLabel[] = "Beach";
// The cover photo's checksum, in its catalogue row and in the index.
static const char kCoverChecksum[] = "5e1f00d5c0ffee000000000000000001";

static int usage()
{
    fprintf(stderr, "usage: smart_web_setup fill COVER_MEDIA_ID COVER_FILE   (the catalogued photo of group 1's cover\n"
                    "       and its real path)\n");
    return 2;
}

static bool ok(int rc, const char* what)
{
    if (rc != 0)
        fprintf(stderr, "smart_web_setup: %s failed: %d\n", what, rc);
    return rc == 0;
}

static std::vector<std::string> scene_labels()
{
    std::vector<std::string> labels;
    for (const auto& entry : Scene_Translation_Map())
        labels.push_back(entry.first);
    std::sort(labels.begin(), labels.end());
    return labels;
}

// 100,000 media of "Photos" with two scene labels each.
static bool fill_media(sqlite3* db, long long llFolder)
{
    std::vector<std::string> labels = scene_labels();
    Lm_Statement media(db, "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, "
                           "height, time, timeYear, timeYearMon, timeYearMonDate, share_folder) VALUES ('volume1', ?1, "
                           "?2, ?3, 'image', ?4, 1000, ?4, 4000, 3000, ?4, strftime('%Y', ?4, 'unixepoch'), "
                           "strftime('%Y:%m', ?4, 'unixepoch'), strftime('%Y:%m:%d', ?4, 'unixepoch'), 'Photos');");
    Lm_Statement scene(db, "INSERT INTO scene VALUES ('volume1', ?1, ?2, ?3);");
    for (int i = 0; i < kMedia; ++i) {
        long long inode = kFirstInode + i;
        media.Reset();
        if (!ok(media.Int(1, inode).Int(2, llFolder).Text(3, "bulk" + std::to_string(i) + ".jpg")
                    .Int(4, kFirstTime + (long long)i * kStep).Run(),
                "media"))
            return false;
        std::string first = i % 6 == 0 ? kMeasuredLabel : labels[(size_t)i % labels.size()];
        std::string second = labels[((size_t)i * 7 + 5) % labels.size()];
        if (second == first)
            second = labels[((size_t)i * 7 + 6) % labels.size()];
        for (const std::string& label : {first, second}) {
            scene.Reset();
            if (!ok(scene.Int(1, inode).Text(2, label).Double(3, (1 + i % 999) / 1000.0).Run(), "scene"))
                return false;
        }
    }
    return true;
}

// 30,000 faces on 20,000 pictures spread over the years, in 200 groups, a tenth of them named; the
// cover photo's face is group 1's best.
static bool fill_faces(sqlite3* db, long long llCoverInode)
{
    Lm_Statement face(db, "INSERT INTO face VALUES ('volume1', ?1, ?2, ?3, ?4, 100, 100, 50, 50);");
    int k = 0;
    for (int p = 0; p < kPictures; ++p) {
        long long inode = kFirstInode + (long long)p * (kMedia / kPictures);
        for (int fid = 1; fid <= (p < kTwoFacePictures ? 2 : 1); ++fid, ++k) {
            int gid = k % 10 == 0 ? kMeasuredGroup : 2 + k % (kGroups - 1);
            face.Reset();
            if (!ok(face.Int(1, inode).Int(2, fid).Int(3, gid).Double(4, (k % 997) / 1000.0).Run(), "face"))
                return false;
        }
    }
    face.Reset();
    if (!ok(face.Int(1, llCoverInode).Int(2, 1).Int(3, kMeasuredGroup).Double(4, 1.0).Run(), "cover face"))
        return false;
    Lm_Statement name(db, "INSERT INTO group_name VALUES ('alice', ?1, ?2);");
    for (int g = 1; g <= kGroups; g += 10) {
        name.Reset();
        if (!ok(name.Int(1, g).Text(2, "person " + std::to_string(g)).Run(), "group name"))
            return false;
    }
    Lm_Statement checksum(db, "UPDATE LM_Media SET md5sum = ?1 WHERE storage = 'volume1' AND inFile = ?2;");
    return ok(checksum.Text(1, kCoverChecksum).Int(2, llCoverInode).Run(), "cover checksum");
}

// The synthetic media have no files, and a cover is the first candidate the user can read: the
// cover photo carries every label at distance 0, so each scene album's best candidate is readable,
// as in a library whose files exist (else a cover request would look at every member).
static bool label_cover_photo(sqlite3* db, long long llCoverInode)
{
    Lm_Statement scene(db, "INSERT INTO scene VALUES ('volume1', ?1, ?2, 0.0);");
    for (const std::string& label : scene_labels()) {
        scene.Reset();
        if (!ok(scene.Int(1, llCoverInode).Text(2, label).Run(), "cover scene"))
            return false;
    }
    return true;
}

// The index of kIndexImages images (the cover's last), each asked for now, and the cover's crop:
// a copy of the photo itself, which is all that sending it needs.
static bool fill_cover_cache(const std::string& strCoverID, const char* pszCoverFile)
{
    std::string stamp = std::to_string((long long)time(nullptr));
    std::string index = "{";
    for (int i = 0; i + 1 < kIndexImages; ++i) {
        long long inode = kFirstInode + (long long)i * (kMedia / kPictures);
        char checksum[33];
        snprintf(checksum, sizeof checksum, "%032llx", inode);
        index += "\"v1:" + std::to_string(inode) + "\":{\"checksum\":\"" + checksum + "\",\"atime\":" + stamp + "},";
    }
    index += "\"" + strCoverID + "\":{\"checksum\":\"" + kCoverChecksum + "\",\"atime\":" + stamp + "}}\n";
    if (!ok(Write_File_Atomically(LM_FACE_COVER_INDEX, index.data(), index.size(), 0644), "cover index"))
        return false;

    std::ifstream photo(pszCoverFile, std::ios::binary);
    std::stringstream bytes;
    bytes << photo.rdbuf();
    std::string crop = bytes.str();
    std::string name = strCoverID + "_1_" + kCoverChecksum;
    if (crop.empty()) {
        fprintf(stderr, "smart_web_setup: the cover photo cannot be read\n");
        return false;
    }
    return ok(Write_File_Atomically((std::string(LM_FACE_COVER_DIR) + "/" + name).c_str(), crop.data(), crop.size(),
                                    0644),
              "cover crop");
}

static int fill(const char* pszCoverID, const char* pszCoverFile)
{
    long long llCoverInode = 0;
    if (strncmp(pszCoverID, "v1:", 3) != 0 || (llCoverInode = atoll(pszCoverID + 3)) <= 0)
        return usage();
    {
        SmartDB::DBManager manager;  // makes the smart-album tables and triggers
        if (!manager.Initialised()) {
            fprintf(stderr, "smart_web_setup: no smart-album manager\n");
            return 1;
        }
    }
    {
        RAIIful_Sqlite db;
        if (!ok(Sqlite_Open_Lumaro(db.Out()), "open"))
            return 1;
        Lm_Statement folder(db, "SELECT inFile FROM LM_Folder WHERE level = 0 AND name = 'Photos' AND "
                                "ifnull(user, '') = '';");
        if (folder.Step() != SQLITE_ROW) {
            fprintf(stderr, "smart_web_setup: no share folder Photos in the catalogue\n");
            return 1;
        }
        long long llFolder = folder.Col_Int(0);
        if (!ok(Sqlite_Exec_Statement(db, "BEGIN IMMEDIATE;"), "begin") || !fill_media(db, llFolder) ||
            !fill_faces(db, llCoverInode) || !label_cover_photo(db, llCoverInode) ||
            !ok(Sqlite_Exec_Statement(db, "COMMIT;"), "commit") ||
            !ok(Sqlite_Exec_Statement(db, "ANALYZE;"), "analyze"))
            return 1;
    }
    if (!ok(Sqlite_Checkpoint_Lumaro(), "checkpoint") || !fill_cover_cache(pszCoverID, pszCoverFile))
        return 1;
    if (!ok(Set_AI_Album_Enabled("face", 1), "face switch") || !ok(Set_AI_Album_Enabled("scene", 1), "scene switch"))
        return 1;
    printf("group %d\nlabel %s\n", kMeasuredGroup, kMeasuredLabel);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "fill") == 0)
        return fill(argv[2], argv[3]);
    return usage();
}
