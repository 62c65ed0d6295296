// The geocode and checksum work queues, driven as the daemons drive them: through libvisara's
// exports (hostctl loads the library and binds them by name) and directly.
#include "tests/catalogue/indexing/upgrade_world.h"

#include "catalogue/core/catalogue_path.h"
#include "catalogue/indexing/checksum_queue.h"
#include "catalogue/indexing/geocode_queue.h"
#include "host/md5.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

// Exercises the geocode and checksum work queues on a current catalogue, both through direct calls
// and through hostctl subcommands whose printed "key value" lines are read back into a map. SetUp
// builds the catalogue and sets its status to "complete", which opens the queues; one test sets it
// back to "upgrading" to see them refuse. Image and Missing_Image add LM_Media rows with or
// without a file behind them, and Row reads columns of a row back by the inode inside its "v1:"
// media ID. The tests then check return codes, the stored rows and albums, and the stamp and lease
// pauses that hold failed items back.
class WorkQueuesTest : public Upgrade_World {
protected:
    void SetUp() override
    {
        Upgrade_World::SetUp();
        Make_Current_Catalogue();
        Set_Status("complete", 9);
    }

    // An image row for a file made in "Photos"; its media ID.
    std::string Image(const std::string& name)
    {
        // Put_File's inode becomes the row's inFile, so the ID "v1:<inode>" is what Row and the
        // queue calls use to find this row again.
        long long inode = Add_Media(name, "image", "1577268000", "1577836800", Put_File(name, "content of " + name));
        return "v1:" + std::to_string(inode);
    }

    // An image row whose file does not exist.
    std::string Missing_Image(const std::string& name, long long inode)
    {
        Add_Media(name, "image", "1577268000", "1577836800", inode);
        return "v1:" + std::to_string(inode);
    }

    // Runs hostctl with the words; its "key value" lines (and "exit").
    static std::map<std::string, std::string> Hostctl(const std::vector<std::string>& words)
    {
        std::vector<std::string> argv = {Program("hostctl")};
        argv.insert(argv.end(), words.begin(), words.end());
        std::string out, err;
        int status = Run_Program(argv, &out, &err);
        std::map<std::string, std::string> values;
        values["exit"] = std::to_string(status);
        std::istringstream lines(out);
        // Only the first blank splits a line, so values may hold spaces; lines without a blank are
        // dropped, and a repeated key keeps its last value.
        for (std::string line; std::getline(lines, line);) {
            size_t blank = line.find(' ');
            if (blank != std::string::npos)
                values[line.substr(0, blank)] = line.substr(blank + 1);
        }
        // Every run is expected to print "result"; without it the test fails, but the map, with
        // "exit", is still returned.
        if (values.find("result") == values.end())
            ADD_FAILURE() << "hostctl said nothing: " << err;
        return values;
    }

    static std::string Row(const std::string& id, const std::string& columns)
    {
        // substr(3) drops the "v1:" prefix, e.g. "v1:4711" selects inFile = 4711.
        return Query("SELECT " + columns + " FROM LM_Media WHERE inFile = " + id.substr(3) + ";");
    }
};

TEST_F(WorkQueuesTest, QueuesAnswerMinus11WhileTheGateIsClosed)
{
    Image("a.jpg");
    Set_Status("upgrading", 4);
    char path[256], id[64];
    EXPECT_EQ(Get_File_Has_Not_Geocode(path, sizeof path, id, sizeof id), -11);
    EXPECT_EQ(Get_File_Has_Not_Done_Md5(path, sizeof path, id, sizeof id), -11);
    // Both counts start at 7 so the check proves that a refused call still sets them to zero.
    int places = 7, checksums = 7;
    EXPECT_EQ(Get_Number_Of_Files_Has_Not_Done_Smart(places, checksums), -11);
    EXPECT_EQ(places, 0);
    EXPECT_EQ(checksums, 0);
    EXPECT_EQ(Hostctl({"queue", "count"})["result"], "-11");
}

TEST_F(WorkQueuesTest, PlacesFillLocationAlbumsThroughTheDaemonExports)
{
    std::string a = Image("a.jpg"), b = Image("b.jpg"), c = Image("c.jpg"), d = Image("d.jpg");
    auto count = Hostctl({"queue", "count"});
    EXPECT_EQ(count["geocode"], "4");

    auto next = Hostctl({"geocode", "next"});
    ASSERT_EQ(next["result"], "1");
    // Which of the four images comes first is not fixed, so the path is checked against the name
    // of whichever row the ID names.
    EXPECT_EQ(next["path"], PHOTOS_FOLDER "/" + Row(next["id"], "name"));

    // The padded " tw " is accepted; the first store of a place makes location album 1, with
    // multilang 0 because no other language is known yet.
    auto first = Hostctl({"geocode", "store", a, " tw ", "Taiwan", "Taipei", "Da'an"});
    EXPECT_EQ(first["result"], "0");
    EXPECT_EQ(first["album"], "DE:location:1");
    EXPECT_EQ(first["multilang"], "0");
    EXPECT_EQ(Query("SELECT flag || ' ' || type || ' ' || name || ' ' || user FROM LM_Album WHERE albumID = "
                    "'DE:location:1';"),
              "2 location Taiwan/Taipei/Da'an admin");
    // The city column of the stored row reads "1", the same number as the place's album,
    // DE:location:1.
    EXPECT_EQ(Row(a, "country || '|' || city"), "Taiwan|1");

    EXPECT_EQ(Hostctl({"geocode", "language", "DE:location:1", "en-US", "tw", "Taiwan", "Taipei", "Daan"})["result"],
              "0");
    // The same place, stored after en-US names were added for its album, reuses DE:location:1 and
    // now reports multilang 1.
    auto second = Hostctl({"geocode", "store", b, "tw", "Taiwan", "Taipei", "Da'an"});
    EXPECT_EQ(second["album"], "DE:location:1");
    EXPECT_EQ(second["multilang"], "1");

    EXPECT_EQ(Hostctl({"geocode", "store", c, "tw", "Taiwan", "Taipei", "Beitou"})["album"], "DE:location:2");
    // No state: the country is kept, no album.
    auto bare = Hostctl({"geocode", "store", d, "tw", " Taiwan ", "-"});
    EXPECT_EQ(bare["album"], "");
    EXPECT_EQ(Row(d, "country || '|' || city"), "Taiwan|");

    EXPECT_EQ(Hostctl({"queue", "count"})["geocode"], "0");
    EXPECT_EQ(Hostctl({"geocode", "next"})["result"], "0");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Album WHERE flag = 2;"), 2);
}

TEST_F(WorkQueuesTest, AlbumNamedLikeAPlaceOrAStrayPlaceRowDoesNotStallGeocoding)
{
    std::string a = Image("a.jpg"), b = Image("b.jpg");
    // A general album named like the place and an LM_Location row for DE:location:4 without an
    // album; the new location albums must be numbered after that row (5 and 6) and must not take
    // over GE:100.
    Exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user) VALUES "
         "('GE:100', 4, 'general', 'Taiwan/Taipei/Da''an', 1, 1, 'alice');"
         "INSERT INTO LM_Location VALUES ('DE:location:4', 'zh-TW', 'tw', 'x', 'y', 'z');");
    int multilang = 0;
    char* album = nullptr;
    ASSERT_EQ(Update_File_Geocode(a.c_str(), "tw", "Taiwan", "Taipei", "Da'an", multilang, &album), 0);
    ASSERT_NE(album, nullptr);
    EXPECT_STREQ(album, "DE:location:5");
    free(album);
    album = nullptr;
    ASSERT_EQ(Update_File_Geocode(b.c_str(), "tw", "Taiwan", "Taipei", "Beitou", multilang, &album), 0);
    ASSERT_NE(album, nullptr);
    EXPECT_STREQ(album, "DE:location:6");
    free(album);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Album WHERE flag = 2 AND albumID IN ('DE:location:5', "
                    "'DE:location:6');"),
              2);
    EXPECT_EQ(Query("SELECT name FROM LM_Album WHERE albumID = 'GE:100';"), "Taiwan/Taipei/Da'an");
}

TEST_F(WorkQueuesTest, NamesInALanguageAreCheckedAndKeptOnce)
{
    struct Case {
        const char* language;
        const char* state;
        int result;
    } cases[] = {{"en-US", "Taipei", 0}, {"en", "Taipei", -22}, {"zh-TW", nullptr, -22}, {nullptr, "x", -22}};
    for (const Case& c : cases)
        EXPECT_EQ(Update_Geocode_Muiltilanguage("DE:location:1", c.language, "tw", "Taiwan", c.state, "Daan"),
                  c.result)
            << (c.language ? c.language : "(null)");
    // A second set of names for the same album and language returns 0 but leaves the first one in
    // place, so there is still one row with country "Taiwan".
    EXPECT_EQ(Update_Geocode_Muiltilanguage("DE:location:1", "en-US", "tw", "Other", "Other", nullptr), 0);
    EXPECT_EQ(Query("SELECT country FROM LM_Location WHERE albumID = 'DE:location:1' AND language = 'en-US';"),
              "Taiwan");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Location;"), 1);
}

TEST_F(WorkQueuesTest, VanishedImageIsStampedAndHandedOutOnlyAfterItsPause)
{
    std::string a = Image("a.jpg");
    // a.jpg is away for a moment: the query stamps it and finds nothing else.
    ASSERT_EQ(rename(Lm_Path(PHOTOS_FOLDER "/a.jpg").c_str(), Lm_Path(PHOTOS_FOLDER "/away").c_str()), 0);
    char path[LM_PATH_BUFFER_SIZE], id[64];
    // The missing file is not handed out (0); its country column gets the current time as a stamp
    // instead, and a stamped row is left out of the count.
    EXPECT_EQ(Get_File_Has_Not_Geocode(path, sizeof path, id, sizeof id), 0);
    long long stamp = std::stoll(Row(a, "country"));
    EXPECT_LE(std::llabs(stamp - (long long)time(nullptr)), 5);
    ASSERT_EQ(rename(Lm_Path(PHOTOS_FOLDER "/away").c_str(), Lm_Path(PHOTOS_FOLDER "/a.jpg").c_str()), 0);
    EXPECT_EQ(Hostctl({"queue", "count"})["geocode"], "0") << "a stamped image is not counted";

    long long now = (long long)time(nullptr);
    // Only one row exists, so this UPDATE moves a.jpg's stamp alone: 7190 seconds back it is still
    // held, 7210 seconds back it is handed out again.
    Exec("UPDATE LM_Media SET country = '" + std::to_string(now - 7190) + "';");
    EXPECT_EQ(Get_File_Has_Not_Geocode(path, sizeof path, id, sizeof id), 0);
    Exec("UPDATE LM_Media SET country = '" + std::to_string(now - 7210) + "';");
    ASSERT_EQ(Get_File_Has_Not_Geocode(path, sizeof path, id, sizeof id), 1);
    EXPECT_EQ(std::string(id), a);
}

TEST_F(WorkQueuesTest, TenVanishedImagesInARowEndTheCall)
{
    for (int i = 0; i < 10; ++i)
        Missing_Image("gone" + std::to_string(i) + ".jpg", 990100 + i);
    char path[LM_PATH_BUFFER_SIZE], id[64];
    // Ten rows in a row whose files are gone end the call with -161, and each of the ten is
    // stamped on the way.
    EXPECT_EQ(Get_File_Has_Not_Geocode(path, sizeof path, id, sizeof id), -161);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE country GLOB '[0-9]*';"), 10);
}

TEST_F(WorkQueuesTest, TextsThatDoNotFitTheirBuffersGiveMinus75)
{
    std::string a = Image("a.jpg");
    std::string expected = PHOTOS_FOLDER "/a.jpg";
    char path[LM_PATH_BUFFER_SIZE], id[64];
    // The path buffer needs one byte more than the path for its terminator; exactly its length
    // gives -75.
    EXPECT_EQ(Get_File_Has_Not_Geocode(path, (int)expected.size(), id, sizeof id), -75);
    EXPECT_EQ(Get_File_Has_Not_Geocode(path, (int)expected.size() + 1, id, (int)a.size()), -75);
    EXPECT_EQ(std::string(path), expected) << "the path is written before the ID is found too long";
    // The calls that gave -75 did not use up the image: it is still handed out here.
    ASSERT_EQ(Get_File_Has_Not_Geocode(path, (int)expected.size() + 1, id, (int)a.size() + 1), 1);
    EXPECT_EQ(std::string(id), a);
    // With no buffers at all, the call only reports that an item is waiting.
    EXPECT_EQ(Get_File_Has_Not_Geocode(nullptr, 0, nullptr, 0), 1);
}

TEST_F(WorkQueuesTest, CountryNamesInTheirOwnLanguageOrInEnglish)
{
    struct Case {
        const char* code;
        const char* language;
        int result;
        const char* name;
    } cases[] = {
        {"tw", "local", 0, "台灣"}, {"tw", "LOCAL", 0, "台灣"}, {"tw", "en-US", 0, "Taiwan"},
        {"xx", "local", -61, nullptr}, {nullptr, "local", -22, nullptr}, {"tw", nullptr, -22, nullptr},
    };
    for (const Case& c : cases) {
        char* name = nullptr;
        EXPECT_EQ(Get_Country_Name_From_Country_Code(c.code, c.language, name), c.result);
        if (c.name) {
            EXPECT_STREQ(name, c.name);
        }
        free(name);
    }
    EXPECT_EQ(Hostctl({"geocode", "country", "de", "local"})["name"], "Deutschland");
}

TEST_F(WorkQueuesTest, ChecksumsAreTakenAndStoredThroughTheDaemonExports)
{
    std::string a = Image("a.jpg"), b = Image("b.jpg");
    // Image stores no checksum, so a.jpg and b.jpg, whose md5sum is set to empty, are both
    // counted.
    Exec("UPDATE LM_Media SET md5sum = '' WHERE name = 'b.jpg';");
    EXPECT_EQ(Hostctl({"queue", "count"})["md5"], "2");

    auto fill = Hostctl({"checksum", "fill"});
    ASSERT_EQ(fill["result"], "0");
    char md5[LM_MD5_TEXT_SIZE];
    // The checksum printed by "fill" and the one stored in the row must match one read straight
    // from the file.
    ASSERT_EQ(Get_File_Md5sum((PHOTOS_FOLDER "/" + Row(fill["id"], "name")).c_str(), md5, sizeof md5), 0);
    EXPECT_EQ(fill["md5"], md5);
    EXPECT_EQ(Row(fill["id"], "md5sum"), md5);
    EXPECT_EQ(Hostctl({"queue", "count"})["md5"], "1");

    auto next = Hostctl({"checksum", "next"});
    ASSERT_EQ(next["result"], "1");
    EXPECT_NE(next["id"], fill["id"]);
    // A mixed-case 32-digit hex text is taken as a checksum.
    EXPECT_EQ(Hostctl({"checksum", "store", next["id"], "0123456789ABCDEF0123456789abcdef"})["result"], "0");
    EXPECT_EQ(Hostctl({"queue", "count"})["md5"], "0");
    EXPECT_EQ(Hostctl({"checksum", "next"})["result"], "0");
}

TEST_F(WorkQueuesTest, UnreadableFileDoesNotStopTheChecksumQueue)
{
    // One medium is a folder (no checksum can be read), one has vanished, one is fine.
    ASSERT_EQ(Host_Make_Folders(PHOTOS_FOLDER "/folder.jpg", 0755), 0);
    Add_Media("folder.jpg", "image", "1577268000", "1577836800", Inode(PHOTOS_FOLDER "/folder.jpg"));
    Missing_Image("gone.jpg", 990200);
    std::string a = Image("a.jpg");

    int failed = 0, stored = 0;
    // Each "fill" takes the next medium; the folder and the vanished file exit non-zero, a.jpg is
    // stored.
    for (int i = 0; i < 3; ++i) {
        auto fill = Hostctl({"checksum", "fill"});
        (fill["exit"] == "0" ? stored : failed)++;
    }
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(Row(a, "length(md5sum)"), "32");
    // Leased failures are not handed out, yet the count still includes both.
    EXPECT_EQ(Hostctl({"checksum", "next"})["result"], "0") << "both failures are under lease";
    EXPECT_EQ(Hostctl({"queue", "count"})["md5"], "2");

    // Once its lease has run out, the folder comes back.
    Exec("UPDATE " LM_MD5_LEASE_TABLE " SET stamp = stamp - 7201 WHERE inFile = " +
         std::to_string(Inode(PHOTOS_FOLDER "/folder.jpg")) + ";");
    auto again = Hostctl({"checksum", "next"});
    EXPECT_EQ(again["result"], "1");
    EXPECT_EQ(again["id"], "v1:" + std::to_string(Inode(PHOTOS_FOLDER "/folder.jpg")));

    // The checksum column holds checksums and nothing else.
    EXPECT_EQ(Update_File_Md5(a.c_str(), "1765000000"), -22);
    EXPECT_EQ(Update_File_Md5(a.c_str(), nullptr), -22);
    EXPECT_EQ(Update_File_Md5(nullptr, "0123456789abcdef0123456789abcdef"), -22);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE length(md5sum) > 0 AND (length(md5sum) != 32 OR md5sum "
                    "GLOB '*[^0-9a-fA-F]*');"),
              0);
}

TEST_F(WorkQueuesTest, PlaceOfAnUncataloguedImageMakesNoAlbum)
{
    int multilang = 0;
    char* album = nullptr;
    // An unknown inode gives -61, a missing ID -22 and a prefix other than "v1:" -153; none of
    // them sets the album or writes an album or location row.
    EXPECT_EQ(Update_File_Geocode("v1:999999", "tw", "Taiwan", "Taipei", "Da'an", multilang, &album), -61);
    EXPECT_EQ(Update_File_Geocode(nullptr, "tw", "Taiwan", "Taipei", "Da'an", multilang, &album), -22);
    EXPECT_EQ(Update_File_Geocode("x1:5", "tw", "Taiwan", "Taipei", "Da'an", multilang, &album), -153);
    EXPECT_EQ(album, nullptr);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Album WHERE flag = 2;"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Location;"), 0);
}
