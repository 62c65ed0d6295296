// Indexing of files and folders: media rows from real JPEGs, videos and raw files, tags, time-zone
// rows, skip names, thumbnails asked for, and folder walks with their levels.
#include "tests/catalogue/indexing/catalogue_world.h"

#include "catalogue/exiv2/exiv2_readers.h"
#include "catalogue/indexing/image_metadata.h"
#include "catalogue/indexing/indexing.h"
#include "catalogue/indexing/probe_ahead.h"
#include "host/md5.h"
#include "host/thumbnail.h"
#include "catalogue/indexing/timezone_log.h"
#include "tests/support/kept_probe_reports.h"
#include "tests/support/side_by_side.h"

#include "host/json_layer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

class Indexing : public CatalogueWorld {
protected:
    // The same videos are probed again and again, in every case's root.
    Kept_Probe_Reports probes;

    static std::string Jpeg(const std::string& dest, const std::vector<std::string>& tags = {})
    {
        return Place(Make_Image("made.jpg", tags), dest);
    }
    static std::string Row(const std::string& column, const std::string& path)
    {
        return Query("SELECT " + column + " FROM LM_Media" + Media_Where("volume1", Inode(path)));
    }
};

TEST_F(Indexing, JpegGivesOneImageRowWithCapturePeriodSizeAndChecksum)
{
    std::string path = Jpeg("/volume1/Photos/trip/a.jpg", {"-DateTimeOriginal=2019:07:04 10:20:30",
                                                           "-Make=Acme", "-Orientation#=6"});
    ASSERT_EQ(Add_File_to_Table(path.c_str()), 0);

    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 1);
    EXPECT_EQ(Row("type", path), "image");
    EXPECT_EQ(Row("name", path), "a.jpg");
    EXPECT_EQ(Row("width || 'x' || height", path), "64x48");
    EXPECT_EQ(Row("orientation", path), "6");
    EXPECT_EQ(Row("timeYear || '|' || timeYearMon || '|' || timeYearMonDate", path),
              "2019|2019:07|2019:07:04");
    EXPECT_EQ(Row("EXIFmake", path), "Acme");
    EXPECT_EQ(Row("share_folder || '|' || user", path), "Photos|");
    EXPECT_EQ(Row("inPar", path), std::to_string(Inode("/volume1/Photos/trip")));
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(path).c_str(), &st), 0);
    EXPECT_EQ(Row("size", path), std::to_string(st.st_size));
    char md5[48];
    ASSERT_EQ(Get_File_Md5sum(path.c_str(), md5, sizeof md5), 0);
    EXPECT_EQ(Row("md5sum", path), md5);
    EXPECT_EQ(Row("country", path), "<null>");  // waits for the geocode queue

    // No thumbnail yet: the row says so and the file is queued for one.
    EXPECT_EQ(Row("thumbnail", path), "0");
    libapp::Thumbnail thumbnail;
    EXPECT_EQ(thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(path.c_str(), nullptr, nullptr, nullptr),
              TN_STATUS_MAKING);
}

TEST_F(Indexing, KeywordsIndexedTwiceGiveOneRowAndEachTagOnce)
{
    std::string path = Jpeg("/volume1/Photos/k.jpg", {"-XMP-dc:Subject=a, b;a", "-XMP-dc:Creator=Ann; Bo"});
    ASSERT_EQ(Add_File_to_Table(path.c_str()), 0);
    ASSERT_EQ(Add_File_to_Table(path.c_str()), 0);

    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 1);
    EXPECT_EQ(Row("tag", path), "[0,\"a\",\"b\"]");
    EXPECT_EQ(Row("creator", path), "[0,\"Ann\",\"Bo\"]");
    EXPECT_EQ(Query("SELECT group_concat(tag, ',') FROM (SELECT tag FROM LM_Tag_List ORDER BY tag)"), "a,b");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Tag WHERE storage = 'volume1' AND inode = " +
                    std::to_string(Inode(path))),
              2);
}

TEST_F(Indexing, SkipNamesGiveNoRowButHiddenNamesDo)
{
    struct Case {
        const char* name;
        int result;
        bool row;
    } cases[] = {
        {"._x.jpg", -22, false},
        {":2eDS_Store.jpg", -22, false},
        {".java_generated_tmp123.jpg", -22, false},
        {".lmtmp.x.jpg.77.0123456789abcdef", -22, false},  // the host's atomic-write temporaries
        {".hidden.jpg", 0, true},
    };
    for (const Case& c : cases) {
        std::string path = Jpeg(std::string("/volume1/Photos/") + c.name);
        EXPECT_EQ(Add_File_to_Table(path.c_str()), c.result) << c.name;
        EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE name = '" + std::string(c.name) + "'"), c.row ? 1 : 0)
            << c.name;
    }
}

TEST_F(Indexing, SkipNameRuleAndItsSqlFunction)
{
    EXPECT_TRUE(Is_Skip_Filename(nullptr));
    EXPECT_TRUE(Is_Skip_Filename("/volume1/Photos/"));
    EXPECT_TRUE(Is_Skip_Filename("/a/._b"));
    EXPECT_FALSE(Is_Skip_Filename("/a/._b/c.jpg"));  // only the base name counts
    EXPECT_FALSE(Is_Skip_Filename("/a/.hidden.jpg"));
    EXPECT_FALSE(Is_Skip_Filename("/a/_2e.jpg"));

    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    ASSERT_EQ(Register_Is_Removed_File_Function(db), 0);
    RAIIful_Sqlite_Stmt stmt;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT is_removed_file('/x/:2eabc'), is_removed_file('/x/a.jpg'), "
                                 "is_removed_file(NULL)",
                                 -1, stmt.Out(), nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
    EXPECT_EQ(sqlite3_column_int(stmt, 1), 0);
    EXPECT_EQ(sqlite3_column_int(stmt, 2), 1);
}

TEST_F(Indexing, FilesThatAreNoMediaOrUnreadableGiveNoRow)
{
    Make_Folder("/volume1/Photos");
    Write_File(Lm_Path("/volume1/Photos/notes.txt"), "just text\n");
    EXPECT_EQ(Add_File_to_Table("/volume1/Photos/notes.txt"), 0);
    Write_File(Lm_Path("/volume1/Photos/broken.jpg"), "no picture in here");
    EXPECT_EQ(Add_File_to_Table("/volume1/Photos/broken.jpg"), 0);
    EXPECT_EQ(Add_File_to_Table("/volume1/Photos/missing.jpg"), -22);
    // A link to a picture outside the share is not followed.
    std::string outside = Make_Image("outside.jpg");
    ASSERT_EQ(symlink(Lm_Path(outside).c_str(), Lm_Path("/volume1/Photos/link.jpg").c_str()), 0);
    EXPECT_EQ(Add_File_to_Table("/volume1/Photos/link.jpg"), -22);
    EXPECT_EQ(Add_File_to_Table("/volume1/Photos"), -22);
    EXPECT_EQ(Add_File_to_Table(nullptr), -22);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
}

TEST_F(Indexing, VideoRotatedByAQuarterTurnIsStoredWithSidesSwapped)
{
    std::string plain = Make_Video("plain.mp4", "1");
    struct Case {
        const char* name;
        int degree;
        const char* size;
    } cases[] = {{"r90.mp4", 90, "48x64"}, {"r270.mp4", 270, "48x64"}, {"r180.mp4", 180, "64x48"}};
    for (const Case& c : cases) {
        std::string path = Place(Make_Rotated_Copy(plain, c.name, c.degree), std::string("/volume1/Photos/") + c.name);
        ASSERT_EQ(Add_File_to_Table(path.c_str()), 0) << c.name;
        EXPECT_EQ(Row("width || 'x' || height", path), c.size) << c.name;
        EXPECT_EQ(Row("type || '|' || country || '|' || md5sum || '|' || duration", path), "video|||1") << c.name;
    }
}

TEST_F(Indexing, RawFileTakesItsSizeFromAReadyThumbnailOnly)
{
    Make_Folder("/volume1/Photos");
    std::string path = "/volume1/Photos/shot.orf";
    Write_File(Lm_Path(path), "not a raw any reader knows");
    EXPECT_EQ(Add_File_to_Table(path.c_str()), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
    libapp::Thumbnail thumbnail;
    ASSERT_EQ(thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(path.c_str(), nullptr, nullptr, nullptr),
              TN_STATUS_MAKING);

    // The thumbnail service finished it (as the worker writes it) and knows the original's size.
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(path).c_str(), &st), 0);
    std::string item = "/volume1/.@thumbnail/" + std::to_string(st.st_ino);
    Make_Folder(item);
    Write_File(Lm_Path(item + "/info.json"), "{\"mtime\":" + std::to_string(st.st_mtim.tv_sec) +
                                                 ",\"size\":" + std::to_string(st.st_size) +
                                                 ",\"width\":600,\"height\":400,\"orientation\":8}");
    unlink(Lm_Path("/volume1/.@thumbnail/queue/" + std::to_string(st.st_ino)).c_str());

    ASSERT_EQ(Add_File_to_Table(path.c_str()), 0);
    EXPECT_EQ(Row("width || 'x' || height || '|' || orientation || '|' || thumbnail", path), "600x400|8|1");
}

TEST_F(Indexing, MisreadAndDamagedHeadersGiveTheSizeTheHeaderStates)
{
    std::string bmp = Make_Bmp_Header("top-down.bmp", 64, -48, 64 * 3 * 48);
    std::string jpeg = Make_Damaged_Jpeg("damaged.jpg");
    // GIFs at the edge of their 16-bit sides and a BMP whose pixels are cut short: each header states
    // its size, but ImageMagick refuses them on its resource limits or the missing data.
    std::string wide = Make_Gif_Header("wide.gif", 40000, 10);
    std::string maxWidth = Make_Gif_Header("max-width.gif", 65535, 1);
    std::string maxHeight = Make_Gif_Header("max-height.gif", 1, 65535);
    std::string cut = Make_Bmp_Header("cut.bmp", 30000, -20000, 16);
    // What makes the cases real: Exiv2 gives the top-down picture a negative height and cannot read
    // the damaged JPEG, which ImageMagick reads when it goes by the name.
    Exiv2_Image_Ptr image;
    ASSERT_EQ(lm_exiv2::Read_Image_Info_By_Exiv2_Physical_Path(bmp.c_str(), image), 0);
    ASSERT_EQ(image->pixelHeight(), -48);
    ASSERT_NE(lm_exiv2::Read_Image_Info_By_Exiv2_Physical_Path(jpeg.c_str(), image), 0);
    std::string out, err;
    ASSERT_EQ(Run_Program({"/usr/bin/identify", "-format", "%w %h", Lm_Path(jpeg)}, &out, &err), 0) << err;
    ASSERT_EQ(out, "64 48");

    struct Case {
        std::string made;
        const char* name;
        const char* size;
    } cases[] = {{bmp, "top-down.bmp", "64x48"},         {jpeg, "damaged.jpg", "64x48"},
                 {wide, "wide.gif", "40000x10"},          {maxWidth, "max-width.gif", "65535x1"},
                 {maxHeight, "max-height.gif", "1x65535"}, {cut, "cut.bmp", "30000x20000"}};
    for (const Case& c : cases) {
        std::string path = Place(c.made, std::string("/volume1/Photos/") + c.name);
        ASSERT_EQ(Add_File_to_Table(path.c_str()), 0) << c.name;
        EXPECT_EQ(Row("width || 'x' || height", path), c.size) << c.name;
        // The reader of modified files agrees.
        int w = 0, h = 0, o = 0;
        Get_Image_Resolution_Orientation(path.c_str(), w, h, o);
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), c.size) << c.name;
    }
}

TEST_F(Indexing, UploadOffsetFromTheTimeLogGivesATimeZoneRow)
{
    std::string path = Jpeg("/volume1/Photos/up.jpg", {"-DateTimeOriginal=2020:01:02 03:04:05"});
    ASSERT_EQ(Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log("/Photos/up.jpg", "GMT+08:00", 1577905445,
                                                                  1577905445),
              0);
    ASSERT_EQ(Add_File_to_Table(path.c_str()), 0);
    EXPECT_EQ(Query("SELECT timezone FROM LM_Timezone" + Media_Where("volume1", Inode(path))), "GMT+08:00");
    // 03:04:05 at GMT+08:00 is 19:04:05 UTC the day before.
    EXPECT_EQ(Row("time", path), "1577905445");
    EXPECT_EQ(Row("timeYearMonDate", path), "2020:01:02");
}

// Every row of a table but importTime (the time of the insert), in key order, as text.
static std::string Dump(sqlite3* db, const std::string& sql)
{
    std::string text;
    char* error = nullptr;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int n, char** values, char** names) {
            std::string& into = *static_cast<std::string*>(out);
            for (int i = 0; i < n; ++i)
                if (strcmp(names[i], "importTime") != 0)
                    into += std::string(names[i]) + "=" + (values[i] ? values[i] : "<null>") + "|";
            into += "\n";
            return 0;
        },
        &text, &error);
    EXPECT_EQ(error, nullptr) << (error ? error : "");
    sqlite3_free(error);
    return text;
}

// The folder indexer against single files indexed one by one: the same results, the same rows,
// and every image without a thumbnail queued, through one queue file for the folder's requests.
TEST_F(Indexing, FolderIndexerWritesWhatSingleFileIndexingWrites)
{
    struct Case {
        const char* folder;
        const char* name;
        std::vector<std::string> tags;  // none: written by the case itself
    } cases[] = {
        {"/volume1/Photos/trip", "a.jpg", {"-DateTimeOriginal=2019:07:04 10:20:30", "-Make=Acme", "-Flash#=1",
                                           "-Orientation#=6", "-XMP-dc:Subject=sea, sun", "-XMP-dc:Creator=Ann"}},
        {"/volume1/Photos/trip", "b.jpg", {"-Model=Plain"}},  // no flash: NULL after a row that had one
        {"/volume1/Photos/trip", "up.jpg", {"-DateTimeOriginal=2020:01:02 03:04:05"}},
        {"/volume1/Photos/trip", "v.mp4", {}},
        {"/volume1/Photos/trip", "v2.mp4", {}},   // turned, with a creation time: probed with v.mp4
        {"/volume1/Photos/trip", "cut.mp4", {}},  // the probe run stops at it: probed alone
        {"/volume1/Photos/trip", "v3.mp4", {}},
        {"/volume1/Photos/trip", "h.heic", {}},
        {"/volume1/Photos/trip", "notes.txt", {}},
        {"/volume1/Photos/trip", "broken.jpg", {}},
        {"/volume1/home/alice/ZeDuzov", "me.jpg", {"-Make=Home"}},
    };
    // The media are made side by side, each under a name of its own, and then placed.
    const std::vector<std::string> made = Side_By_Side(std::size(cases), [&](size_t i) -> std::string {
        const Case& c = cases[i];
        const std::string name = std::to_string(i) + "-" + c.name;
        if (!c.tags.empty())
            return Make_Image(name, c.tags);
        if (strcmp(c.name, "v.mp4") == 0 || strcmp(c.name, "v3.mp4") == 0)
            return Make_Video(name, "1");
        if (strcmp(c.name, "v2.mp4") == 0)
            return Make_Rotated_Copy(
                Make_Video(name + ".src.mp4", "2", {"-metadata", "creation_time=2021-03-04T05:06:07Z"}), name, 90);
        if (strcmp(c.name, "cut.mp4") == 0)
            return Make_Truncated_Copy(Make_Video(name + ".src.mp4", "2"), name, 1500);
        if (strcmp(c.name, "h.heic") == 0)
            return Make_Heic(name, {"-DateTimeOriginal=2022:02:03 04:05:06", "-Make=Pear", "-Orientation#=6"});
        return "";
    });
    std::vector<std::string> videos;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string path = std::string(c.folder) + "/" + c.name;
        if (!made[i].empty()) {
            Place(made[i], path);
        } else {
            Make_Folder(c.folder);
            Write_File(Lm_Path(path), strcmp(c.name, "notes.txt") == 0 ? "just text\n" : "no picture in here");
        }
        if (strstr(c.name, ".mp4"))
            videos.push_back(path);
    }
    // Each video's probe report is kept before the indexers run, by probes side by side: the lists
    // the indexers probe are answered from those (ffmpeg-mini).
    Side_By_Side(videos.size(), [&](size_t i) {
        std::string err;
        Run_Program({Program("ffmpeg-mini"), "-i", Lm_Path(videos[i]), "-hide_banner"}, nullptr, &err);
        return err;
    });
    ASSERT_EQ(Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log("/Photos/trip/up.jpg", "GMT+08:00", 1577905445,
                                                                  1577905445),
              0);
    const std::string tables[] = {"SELECT * FROM LM_Media ORDER BY inFile", "SELECT * FROM LM_Tag ORDER BY inode, tag",
                                  "SELECT * FROM LM_Timezone ORDER BY inFile"};
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);

    std::vector<std::string> single;
    for (const Case& c : cases) {
        bool unreadable = true;
        std::string path = std::string(c.folder) + "/" + c.name;
        single.push_back(std::to_string(LM_Add_File_Inner(db, path.c_str(), "volume1", &unreadable)) +
                         (unreadable ? " unreadable" : ""));
    }
    std::string rows;
    for (const std::string& table : tables)
        rows += Dump(db, table);
    ASSERT_EQ(Count("SELECT count(*) FROM LM_Media"), 8);

    Exec("DELETE FROM LM_Media; DELETE FROM LM_Tag; DELETE FROM LM_Timezone;");
    std::string queue = Lm_Path("/volume1/.@thumbnail/queue");
    for (const std::string& name : Folder_Names(queue))
        ASSERT_EQ(unlink((queue + "/" + name).c_str()), 0);
    std::vector<std::string> together;
    {
        LM_Folder_Indexer indexer;
        std::string open;
        for (const Case& c : cases) {
            if (open != c.folder) {
                ASSERT_EQ(indexer.Open(db, c.folder, "volume1"), 0) << c.folder;
                open = c.folder;
                std::vector<std::string> names;
                for (const Case& later : cases)
                    if (strcmp(later.folder, c.folder) == 0)
                        names.push_back(later.name);
                indexer.Expect(names);
            }
            bool unreadable = true;
            together.push_back(std::to_string(indexer.Add_File(c.name, &unreadable)) +
                               (unreadable ? " unreadable" : ""));
        }
    }
    EXPECT_EQ(together, single);
    std::string again;
    for (const std::string& table : tables)
        again += Dump(db, table);
    EXPECT_EQ(again, rows);

    // As the synchronisation adds them: the videos probed ahead across folders, the files of both
    // folders read before any row is written.
    Exec("DELETE FROM LM_Media; DELETE FROM LM_Tag; DELETE FROM LM_Timezone;");
    for (const std::string& name : Folder_Names(queue))
        ASSERT_EQ(unlink((queue + "/" + name).c_str()), 0);
    std::vector<std::string> prepared;
    {
        Video_Probe_Ahead ahead;
        ahead.Start(videos);
        LM_Folder_Indexer indexer;
        indexer.Probe_Ahead(&ahead);
        auto write_all = [&]() {
            while (indexer.Prepared_Files() > 0) {
                bool unreadable = true;
                prepared.push_back(std::to_string(indexer.Write_Next(&unreadable)) +
                                   (unreadable ? " unreadable" : ""));
            }
        };
        std::string open;
        for (const Case& c : cases) {
            if (open != c.folder) {
                ASSERT_EQ(indexer.Open(db, c.folder, "volume1"), 0) << c.folder;
                open = c.folder;
            }
            indexer.Prepare_File(c.name);
        }
        write_all();
    }
    EXPECT_EQ(prepared, single);
    std::string third;
    for (const std::string& table : tables)
        third += Dump(db, table);
    EXPECT_EQ(third, rows);

    // The images of one folder share one queue file, linked under each inode.
    struct stat a, b;
    ASSERT_EQ(stat((queue + "/" + std::to_string(Inode("/volume1/Photos/trip/a.jpg"))).c_str(), &a), 0);
    ASSERT_EQ(stat((queue + "/" + std::to_string(Inode("/volume1/Photos/trip/b.jpg"))).c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    for (const char* image : {"/volume1/Photos/trip/a.jpg", "/volume1/Photos/trip/up.jpg",
                              "/volume1/Photos/trip/broken.jpg", "/volume1/home/alice/ZeDuzov/me.jpg"}) {
        libapp::Thumbnail thumbnail;
        EXPECT_EQ(thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(image, nullptr, nullptr, nullptr),
                  TN_STATUS_MAKING)
            << image;
    }
}

// The probe stand-in's kept reports: a list answered from its inputs' reports alone, and an input
// answered alone from a list's report, read as ffmpeg's own run reads (its addresses aside), without
// a run of ffmpeg (no new report is kept).
TEST(ProbeStandIn, KeptReportsOfAListAndOfItsInputsAreTheOnesFfmpegGives)
{
    TestRoot root;
    const std::string plain = Make_Video("plain.mp4", "1");
    const std::string turned = Make_Rotated_Copy(plain, "turned.mp4", 90);
    const std::string cut = Make_Truncated_Copy(plain, "cut.mp4", 1500);
    const std::vector<std::string> alone[] = {{plain}, {turned}, {cut}};
    // The second list stops at the file ffmpeg cannot read.
    const std::vector<std::string> lists[] = {{plain, turned, plain}, {turned, cut, plain}};
    const size_t nRead[] = {3, 2};
    // The report on standard error and the exit status, with each log line's address left out.
    auto probe = [](const std::vector<std::string>& inputs, const std::string& keep) {
        std::vector<std::string> argv = {Program("ffmpeg-mini")};
        for (const std::string& input : inputs)
            argv.insert(argv.end(), {"-i", Lm_Path(input)});
        argv.push_back("-hide_banner");
        std::string err;
        int status = Run_Program(argv, nullptr, &err, {"LUMARO_FFMPEG_MINI_KEEP=" + keep});
        for (size_t at = 0; (at = err.find(" @ 0x", at)) != std::string::npos;) {
            size_t end = err.find(']', at);
            err.erase(at + 5, end == std::string::npos ? 0 : end - at - 5);
            at += 5;
        }
        return std::to_string(status) + "\n" + err;
    };
    // A folder of kept reports for the inputs probed alone, and one for each list: their first probes
    // run ffmpeg, side by side, and print its report.
    const std::string alones = root.path("/alones"), listKeeps[] = {root.path("/list0"), root.path("/list1")};
    for (const std::string& folder : {alones, listKeeps[0], listKeeps[1]})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    const std::vector<std::string> own = Side_By_Side(5, [&](size_t i) {
        return i < 3 ? probe(alone[i], alones) : probe(lists[i - 3], listKeeps[i - 3]);
    });
    EXPECT_NE(own[3].find("Input #2, "), std::string::npos) << own[3];
    EXPECT_NE(own[4].find("cut.mp4: "), std::string::npos) << own[4];
    EXPECT_EQ(own[4].find("Input #2, "), std::string::npos) << own[4];
    const size_t kept[] = {Folder_Names(alones).size(), Folder_Names(listKeeps[0]).size(),
                           Folder_Names(listKeeps[1]).size()};
    // Then each list from the inputs' reports alone, and each input it reads from the list's report.
    struct Again {
        const std::vector<std::string>* inputs;
        std::string keep;
        size_t own;
    };
    std::vector<Again> again;
    for (size_t l = 0; l < 2; ++l) {
        again.push_back({&lists[l], alones, 3 + l});
        for (size_t i = 0; i < nRead[l]; ++i) {
            const size_t a = lists[l][i] == plain ? 0 : lists[l][i] == turned ? 1 : 2;
            again.push_back({&alone[a], listKeeps[l], a});
        }
    }
    const std::vector<std::string> answers =
        Side_By_Side(again.size(), [&](size_t i) { return probe(*again[i].inputs, again[i].keep); });
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(answers[i], own[again[i].own]) << again[i].keep << " " << again[i].inputs->front();
    EXPECT_EQ(Folder_Names(alones).size(), kept[0]);
    EXPECT_EQ(Folder_Names(listKeeps[0]).size(), kept[1]);
    EXPECT_EQ(Folder_Names(listKeeps[1]).size(), kept[2]);
}

TEST_F(Indexing, HomeFilesBelongToTheirUser)
{
    std::string path = Jpeg("/volume1/home/alice/ZeDuzov/me.jpg");
    ASSERT_EQ(Add_File_to_Table(path.c_str()), 0);
    EXPECT_EQ(Row("share_folder || '|' || user", path), "Home|alice");
}

TEST_F(Indexing, BatchFolderIndexesAShareTreeWithLevelsAndLeavesBinsAndLostFoundOut)
{
    Jpeg("/volume1/Photos/top.jpg");
    Jpeg("/volume1/Photos/a/b/deep.jpg");
    Jpeg("/volume1/Photos/.hid/h.jpg");
    Jpeg("/volume1/Photos/lost+found/lost.jpg");
    Jpeg("/volume1/Photos/@Recycle/binned.jpg");

    ASSERT_EQ(Batch_Folder("/volume1/Photos"), 0);

    EXPECT_EQ(Query("SELECT group_concat(name, ',') FROM (SELECT name FROM LM_Media ORDER BY name)"),
              "deep.jpg,h.jpg,top.jpg");
    EXPECT_EQ(Query("SELECT group_concat(name || ':' || level, ',') FROM (SELECT name, level FROM LM_Folder "
                    "ORDER BY level, name)"),
              "Photos:0,.hid:1,a:1,b:2");
    // Every walk finished: no folder keeps the time 0 of an unfinished walk.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Folder WHERE time = 0"), 0);
    EXPECT_EQ(Query("SELECT inPar FROM LM_Media WHERE name = 'deep.jpg'"),
              std::to_string(Inode("/volume1/Photos/a/b")));
}

TEST_F(Indexing, BatchFolderBelowAnUncataloguedParentIndexesTheAncestorAndAsksAgain)
{
    Jpeg("/volume1/Photos/x/y/z/f.jpg");
    EXPECT_EQ(Batch_Folder("/volume1/Photos/x/y"), -61);
    // The climb reached the share root, whose walk took in the whole tree.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE name = 'f.jpg'"), 1);
    EXPECT_EQ(Batch_Folder("/volume1/Photos/x/y"), 0);
    EXPECT_EQ(Query("SELECT level FROM LM_Folder WHERE name = 'y'"), "2");
}

TEST_F(Indexing, BatchFolderOnZeDuzovWithTrailingSlashIsTheHomeSourceRoot)
{
    Jpeg("/volume1/home/alice/ZeDuzov/sub/me.jpg");
    Make_Folder("/volume1/home/alice/Other");
    EXPECT_EQ(Batch_Folder("/volume1/home/alice/ZeDuzov/"), 0);
    EXPECT_EQ(Query("SELECT level || '|' || user FROM LM_Folder WHERE name = 'ZeDuzov'"), "0|alice");
    EXPECT_EQ(Query("SELECT user FROM LM_Media WHERE name = 'me.jpg'"), "alice");
    EXPECT_EQ(Batch_Folder("/volume1/home/alice/Other"), -153);
}

// Makes a chain of folders whose real path outgrows PATH_MAX, below a logical folder.
static void make_deep_chain(const std::string& logical)
{
    int fd = open(Lm_Path(logical).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string name(200, 'd');
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
}

static void remove_deep_chain(int fdParent, const std::string& name, int depth)
{
    int fd = openat(fdParent, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    if (depth < 30)
        remove_deep_chain(fd, std::string(200, 'd'), depth + 1);
    close(fd);
    unlinkat(fdParent, name.c_str(), AT_REMOVEDIR);
}

TEST_F(Indexing, AFolderThatCannotBeResolvedDoesNotEndTheWalk)
{
    Jpeg("/volume1/Photos/keep/k.jpg");
    make_deep_chain("/volume1/Photos/keep");
    Jpeg("/volume1/Photos/keep/z/z.jpg");

    EXPECT_EQ(Batch_Folder("/volume1/Photos"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE name IN ('k.jpg', 'z.jpg')"), 2);
    EXPECT_NE(Query("SELECT time FROM LM_Folder WHERE name = 'keep'"), "0");

    int fd = open(Lm_Path("/volume1/Photos/keep").c_str(), O_RDONLY | O_DIRECTORY);
    remove_deep_chain(fd, std::string(200, 'd'), 0);
    close(fd);
}

TEST_F(Indexing, InsertFolderWritesOneRowUnderACataloguedParent)
{
    Jpeg("/volume1/Photos/new/inside.jpg");
    EXPECT_EQ(Insert_Folder("/volume1/Photos/new"), -61);  // parent not catalogued, no source root
    ASSERT_EQ(Insert_Folder("/volume1/Photos"), 0);
    ASSERT_EQ(Insert_Folder("/volume1/Photos/new"), 0);
    EXPECT_EQ(Query("SELECT group_concat(name || ':' || level, ',') FROM (SELECT * FROM LM_Folder ORDER BY level)"),
              "Photos:0,new:1");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
}

} // namespace
