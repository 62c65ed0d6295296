// Album edits as library calls on a real catalogue and real files: creation from readable media,
// member lists edited by whole element, covers, names, order, deletion all or nothing, the owner.
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/album_edits.h"
#include "tests/support/next_second.h"
#include "tests/support/read_model_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared setup for the edit tests: alice, bob and carol as users, beach and dunes in a "trip"
// folder of the shared "Photos", and bike in a folder of bob's home.
class AlbumEdits : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos();  // alice is no administrator here: bob's home is not hers to read
        add_user("carol", 2003);
        init_user("carol");
        Fx_Folder trip = add_folder(share_root("Photos"), "trip");
        beach = add_media(trip, "beach.jpg");
        dunes = add_media(trip, "dunes.jpg");
        // bike is the one media alice cannot read, so the tests use it to show that unreadable
        // media are dropped or refused.
        bike = add_media(add_folder(home_root("bob"), "bike"), "bike.jpg");
    }

    // Builds a JSON array of quoted IDs with no escaping, e.g. {"a","b"} gives ["a","b"] and an
    // empty vector gives "[]"; the size check is true only once something follows the opening
    // bracket, so the first element gets no comma.
    static std::string list(const std::vector<std::string>& ids)
    {
        std::string out = "[";
        for (const std::string& id : ids)
            out += (out.size() > 1 ? "," : "") + ("\"" + id + "\"");
        return out + "]";
    }

    // Creates a general album as the act does; its ID, or "error N".
    std::string create(const char* user, const char* name, const std::string& medias)
    {
        char* id = nullptr;
        // The eighth argument is 1 here and 0 in the sharing test, and the stored is_general_album
        // follows it (1 in the creation test, 0 there).
        int rc = Add_General_Album(name, medias.c_str(), user, 0, 0, nullptr, 0, 1, id);
        std::string out = rc == 0 ? std::string(id) : "error " + std::to_string(rc);
        // On failure id stays null, and free(nullptr) does nothing.
        free(id);
        return out;
    }

    // The inode is whatever follows the first colon of the media ID, so a malformed ID gives a
    // malformed query.
    std::string column(const std::string& id, const char* name)
    {
        std::string inode = id.substr(id.find(':') + 1);
        return one(std::string("SELECT ") + name + " FROM LM_Media WHERE inFile = " + inode + ";");
    }

    // flag >= 3 keeps the general (4) and custom (3) rows and leaves out people (1) and location
    // (2) rows; sorting by albumID makes the string comparable.
    std::string albums()
    {
        return one("SELECT group_concat(albumID || '/' || user || '/' || name, ' ') FROM "
                   "(SELECT * FROM LM_Album WHERE flag >= 3 ORDER BY albumID);");
    }

    // Every member list of every media, for "nothing changed" checks.
    std::string lists() { return one("SELECT group_concat(general_album || custom_album, ' ') FROM LM_Media;"); }

    // Any flag other than 4 is written as a custom album; create_time and mtime start at 1 so a
    // later edit's mtime change can be seen.
    void album(const std::string& id, const std::string& user, const std::string& name, int flag = 4)
    {
        exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user) VALUES (" + quote(id) + ", " +
             std::to_string(flag) + ", " + (flag == 4 ? "'general'" : "'custom'") + ", " + quote(name) + ", 1, 1, " +
             quote(user) + ");");
    }

    std::string beach, dunes, bike;
};

TEST_F(AlbumEdits, CreationKeepsTheReadableMediaUnderTheCreationSecond)
{
    long long before = time(nullptr);
    // The list mixes readable media with bob's unreadable bike, a malformed ID and a repeat of
    // beach; the call still succeeds.
    std::string trip = create("alice", "Trip", list({beach, bike, "not-an-id", dunes, beach}));
    long long after = time(nullptr);
    ASSERT_EQ(trip.compare(0, 3, "GE:"), 0) << trip;
    // The album ID is "GE:" plus the creation second, so t must lie between the two clock
    // readings.
    long long t = atoll(trip.c_str() + 3);
    EXPECT_TRUE(t >= before && t <= after) << trip;
    EXPECT_EQ(one("SELECT flag || ' ' || type || ' ' || user || ' ' || share || ' ' || is_general_album || ' ' || "
                  "create_time || ' ' || mtime FROM LM_Album WHERE albumID = '" +
                  trip + "';"),
              "4 general alice 0 1 " + std::to_string(t) + " " + std::to_string(t));
    // bob's home is not alice's to read; a malformed ID and a repeat are passed over.
    EXPECT_EQ(column(beach, "general_album"), "[0," + std::to_string(t) + "]");
    EXPECT_EQ(column(dunes, "general_album"), "[0," + std::to_string(t) + "]");
    // The leading 0 is the list's dummy first element, so "[0]" means no album at all.
    EXPECT_EQ(column(bike, "general_album"), "[0]");
    // With sharing off, creation writes no share row.
    EXPECT_EQ(one("SELECT COUNT(*) FROM LM_Share;"), "0");

    // A repeated name for the same owner fails with -114 and must leave every list and album row
    // as they were.
    std::string before_again = lists() + albums();
    EXPECT_EQ(create("alice", "Trip", list({dunes})), "error -114");
    EXPECT_EQ(lists() + albums(), before_again);
    EXPECT_EQ(Is_Album_Name_Exists("alice", "Trip"), 1);
    EXPECT_EQ(Is_Album_Name_Exists("carol", "Trip"), 0);
    // The name check is case-sensitive, and a null user is rejected with -22.
    EXPECT_EQ(Is_Album_Name_Exists("alice", "trip"), 0);
    EXPECT_EQ(Is_Album_Name_Exists(nullptr, "Trip"), -22);

    // An empty array, non-JSON text, an object and a bare string are all refused with -22, before
    // any name check.
    for (const char* bad : {"[]", "x", "{\"a\":1}", "\"v1:1\""})
        EXPECT_EQ(create("carol", "Trip", bad), "error -22") << bad;
    // carol reads nothing of "Photos": her album has no members, and "Trip" is hers to use.
    std::string carols;
    // carol's creation can land in the same second as alice's and find "GE:<second>" taken (-11),
    // so it waits for the next second and retries, at most 30 times.
    for (int i = 0; i < 30 && carols.compare(0, 3, "GE:") != 0; ++i) {
        carols = create("carol", "Trip", list({beach}));
        if (carols == "error -11")
            Wait_For_Next_Second();
    }
    ASSERT_EQ(carols.compare(0, 3, "GE:"), 0) << carols;
    // beach keeps only alice's album, because carol cannot read "Photos" and her album gets no
    // members.
    EXPECT_EQ(column(beach, "general_album"), "[0," + std::to_string(t) + "]");
    EXPECT_EQ(Is_Album_Name_Exists("carol", "Trip"), 1);
}

TEST_F(AlbumEdits, ASecondAlbumInTheSameSecondFindsItsIDTakenAndKeepsNothing)
{
    // bob's albums hold the next seconds, so alice's creation falls into one of them.
    long long now = time(nullptr);
    // bob's albums fill the 30 seconds starting now, so alice's creation finds its ID taken.
    for (long long t = now; t < now + 30; ++t)
        album("GE:" + std::to_string(t), "bob", "b" + std::to_string(t));
    // The snapshot includes the share row count, showing that a failed creation writes no share
    // row either.
    std::string state = lists() + albums() + one("SELECT COUNT(*) FROM LM_Share;");
    EXPECT_EQ(create("alice", "Trip", list({beach})), "error -11");
    EXPECT_EQ(lists() + albums() + one("SELECT COUNT(*) FROM LM_Share;"), state);
}

TEST_F(AlbumEdits, SharingBitsAndTheShareRowOfACreation)
{
    // share, all and link feed the matching arguments; users chooses between the names list and
    // null; bits is the stored share value.
    struct Case {
        int share, all, link;
        bool users;
        const char* bits;
        const char* row;  // share_to|all, or "none"
    } cases[] = {
        {0, 0, 0, true, "0", "[0,\"bob\",\"b_b\"]|0"},
        {1, 0, 1, true, "3", "[0,\"bob\",\"b_b\"]|0"},
        {1, 1, 0, false, "1", "[0]|1"},
        {1, 0, 1, false, "2", "none"},
        {0, 0, 1, false, "0", "none"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh names list per case, held by RAIIful_Json, which releases it at the end of the
        // iteration.
        RAIIful_Json names(Json_From_String("[\"bob\",\"b_b\"]"));
        char* id = nullptr;
        // Distinct names keep the cases from failing with -114 on an existing name.
        std::string name = "shared" + std::to_string(n++);
        int rc = -1;
        // Retries on -11 the same way as carol's creation above, since several creations can fall
        // in one second.
        for (int i = 0; i < 30 && rc != 0; ++i)
            if ((rc = Add_General_Album(name.c_str(), list({beach}).c_str(), "alice", c.share, c.all,
                                        c.users ? names.Get() : nullptr, c.link, 0, id)) == -11)
                Wait_For_Next_Second();
        ASSERT_EQ(rc, 0) << name;
        std::string album = id;
        free(id);
        // is_general_album is 0 here because the eighth argument is 0.
        EXPECT_EQ(one("SELECT share || ' ' || is_general_album FROM LM_Album WHERE albumID = '" + album + "';"),
                  std::string(c.bits) + " 0")
            << name;
        // IFNULL turns a missing share row into "none"; per the cases, a row exists only when
        // users are given or "all" is set.
        EXPECT_EQ(one("SELECT IFNULL((SELECT share_to || '|' || \"all\" FROM LM_Share WHERE albumID = '" + album +
                      "' AND user = 'alice'), 'none');"),
                  c.row)
            << name;
    }
}

TEST_F(AlbumEdits, MemberListsAreEditedByWholeElement)
{
    album("GE:1", "alice", "one");
    album("GE:12", "alice", "twelve");
    album("CU:1", "alice", "c1", 3);
    album("CU:12", "alice", "c12", 3);
    // Every media already sits in album 12 in both columns, so editing album 1 must not touch the
    // "1" inside "12".
    exec("UPDATE LM_Media SET general_album = '[0,12]', custom_album = '[0,12]';");

    // Adding: after the last element, once.
    EXPECT_EQ(Invite_Into_General_Album("alice", "GE:1", list({beach}).c_str()), 0);
    EXPECT_EQ(column(beach, "general_album"), "[0,12,1]");
    // Adding the same media again leaves its list unchanged.
    EXPECT_EQ(Invite_Into_General_Album("alice", "GE:1", list({beach}).c_str()), 0);
    EXPECT_EQ(column(beach, "general_album"), "[0,12,1]");
    // Removing album 1 leaves album 12 whole, in every list and every column.
    EXPECT_EQ(Kick_From_General_Album("alice", "GE:1", list({beach, dunes}).c_str()), 0);
    EXPECT_EQ(column(beach, "general_album"), "[0,12]");
    EXPECT_EQ(column(dunes, "general_album"), "[0,12]");
    // Deleting a custom album takes its number out of custom_album only.
    EXPECT_EQ(Delete_Single_Album("CU:1"), 0);
    EXPECT_EQ(column(beach, "custom_album"), "[0,12]");
    EXPECT_EQ(Delete_Single_Album("GE:1"), 0);
    // One entry per media, general_album then custom_album, for the three media of the fixture.
    EXPECT_EQ(lists(), "[0,12][0,12] [0,12][0,12] [0,12][0,12]");
    // A cover must be a member of album 1 itself, not of album 12.
    album("GE:1", "alice", "one");
    // The recreated album 1 has no members, since album 1's number was taken from every list
    // above.
    EXPECT_EQ(Set_Album_Cover("alice", "GE:1", beach.c_str(), nullptr), -22);
    EXPECT_EQ(Set_Album_Cover("alice", "GE:12", beach.c_str(), nullptr), 0);
    // A repeated number goes whole, and the dummy first element stays.
    exec("UPDATE LM_Media SET general_album = '[0,1,12,1]';");
    EXPECT_EQ(Delete_Single_Album("GE:1"), 0);
    EXPECT_EQ(column(beach, "general_album"), "[0,12]");
}

TEST_F(AlbumEdits, InviteKeepsWhatTheOwnerMayReadAndWritesAllOrNothing)
{
    album("GE:5", "alice", "five");
    // bike is left out because alice, the owner, cannot read bob's home; beach is still added.
    EXPECT_EQ(Invite_Into_General_Album("alice", "GE:5", list({beach, bike}).c_str()), 0);
    EXPECT_EQ(column(beach, "general_album"), "[0,5]");
    EXPECT_EQ(column(bike, "general_album"), "[0]");
    // A successful invite moves the album's mtime off the value 1 set by album().
    EXPECT_NE(one("SELECT mtime FROM LM_Album WHERE albumID = 'GE:5';"), "1");

    // Every case below fails and must leave all member lists as they are, including the readable
    // dunes of the first case.
    std::string state = lists();
    struct Case {
        const char* user;
        const char* album;
        std::string medias;
        int expected;
    } cases[] = {
        {"alice", "GE:5", list({dunes, "v1:x"}), -22},  // dunes stays out too
        {"alice", "GE:5", "[]", -22},
        {"alice", "GE:5", "nope", -22},
        {"bob", "GE:5", list({dunes}), -13},
        {"alice", "GE:77", list({dunes}), -2},
        {"alice", "DE:video", list({dunes}), -22},
        {"alice", "ge:5", list({dunes}), -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Invite_Into_General_Album(c.user, c.album, c.medias.c_str()), c.expected)
            << c.user << " " << c.album << " " << c.medias;
    EXPECT_EQ(lists(), state);
}

TEST_F(AlbumEdits, KickTakesEveryUsersCoverOfTheMediaWithIt)
{
    album("GE:5", "alice", "five");
    exec("UPDATE LM_Media SET general_album = '[0,5]';");
    ASSERT_EQ(Set_Album_Cover("alice", "GE:5", beach.c_str(), nullptr), 0);
    std::string inode = beach.substr(beach.find(':') + 1);
    // Adds two more covers of beach: bob's on GE:5 and alice's on DE:video, making three cover
    // rows with alice's own.
    exec("INSERT INTO LM_Album_Cover SELECT a, u, storage, inFile, '' FROM LM_Media, (SELECT 'GE:5' AS a, 'bob' AS u "
         "UNION ALL SELECT 'DE:video', 'alice') WHERE inFile = " +
         inode + ";");
    EXPECT_EQ(Kick_From_General_Album("bob", "GE:5", list({beach}).c_str()), -13);
    // A failing kick removes no covers: all three rows are still there.
    EXPECT_EQ(Kick_From_General_Album("alice", "GE:5", list({beach, "bad"}).c_str()), -22);
    EXPECT_EQ(one("SELECT COUNT(*) FROM LM_Album_Cover;"), "3");
    EXPECT_EQ(Kick_From_General_Album("alice", "gE:5", list({beach}).c_str()), -2);
    EXPECT_EQ(Kick_From_General_Album("alice", "GE:5", list({beach}).c_str()), 0);
    EXPECT_EQ(column(beach, "general_album"), "[0]");
    EXPECT_EQ(column(dunes, "general_album"), "[0,5]");
    // Only the cover on another album remains, so the successful kick removed every user's cover
    // of beach on GE:5.
    EXPECT_EQ(one("SELECT group_concat(albumID || '/' || user) FROM LM_Album_Cover;"), "DE:video/alice");
}

TEST_F(AlbumEdits, CoversFollowTheAlbumKind)
{
    album("GE:5", "alice", "five");
    // beach and dunes are members of album 5; bike is not.
    exec("UPDATE LM_Media SET general_album = '[0,5]' WHERE name != 'bike.jpg';");
    exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES ('DE:people7', 1, 'people', "
         "'p', 1, 'admin');");
    // A person cover needs a four-number bbox, which may hold non-integers; three numbers or none
    // are refused.
    RAIIful_Json four(Json_From_String("[1,2,3.5,4]"));
    RAIIful_Json three(Json_From_String("[1,2,3]"));
    struct Case {
        const char* user;
        const char* album;
        std::string media;
        json_object* bbox;
        int expected;
    } cases[] = {
        {"alice", "DE:video", beach, nullptr, 0},  // no membership test on the default albums
        {"bob", "DE:favorite", dunes, nullptr, 0},
        {"alice", "DE:recent", beach, nullptr, -153},
        {"alice", "DE:location", beach, nullptr, -153},
        {"alice", "DE:duplicate:abc:1", beach, nullptr, -2},
        {"alice", "DE:people7", beach, three.Get(), -22},
        {"alice", "DE:people7", beach, nullptr, -22},
        {"alice", "DE:people7", beach, four.Get(), 0},
        {"bob", "GE:5", beach, nullptr, -13},
        {"alice", "GE:5", "v1:", nullptr, -22},
        {"alice", "GE:5", bike, nullptr, -22},  // bob's file is no member of album 5
        {"alice", "GE:5", dunes, nullptr, 0},
        {"alice", "GE:6", dunes, nullptr, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Set_Album_Cover(c.user, c.album, c.media.c_str(), c.bbox), c.expected) << c.user << " " << c.album;
    // Only the four successful cases leave rows; the person album's bbox is stored as the JSON
    // text, and the others have an empty bbox.
    EXPECT_EQ(one("SELECT group_concat(albumID || '/' || user || '/' || bbox, ' ') FROM (SELECT * FROM LM_Album_Cover "
                  "ORDER BY albumID, user);"),
              "DE:favorite/bob/ DE:people7/alice/[1,2,3.5,4] DE:video/alice/ GE:5/alice/");
}

TEST_F(AlbumEdits, NamesAreBoundAndPersonAlbumsAreNamedPerUser)
{
    album("GE:5", "alice", "five");
    album("GE:6", "alice", "six");
    album("CU:3", "alice", "six", 3);
    album("GE:7", "carol", "seven");
    // "DE:people" is the aggregate of person albums, which cannot be renamed (-153), unlike a
    // single one such as "DE:people7".
    exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES ('DE:people7', 1, 'people', "
         "'p', 1, 'admin'), ('DE:people', 1, 'people', 'all', 1, 'admin');");
    struct Case {
        const char* user;
        const char* album;
        const char* name;
        int expected;
    } cases[] = {
        {"alice", "GE:5", "five", -114},  // its own current name
        {"alice", "GE:5", "six", -114},
        {"bob", "GE:5", "bob's", -13},
        {"alice", "DE:video", "v", -153},
        {"alice", "DE:people", "v", -153},
        {"alice", "GE:9", "v", -2},
        {"alice", "GE:5", nullptr, -22},
        {"alice", "GE:5", "seven", 0},  // carol's name
        {"alice", "CU:3", "five", 0},   // a custom album beside a general one
        {"alice", "GE:6", "x' WHERE 1=1; --", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Set_Album_Name(c.user, c.album, c.name), c.expected) << c.user << " " << c.album;
    // Only the three successful renames changed rows, and the name that looks like SQL is stored
    // as given, touching no other row.
    EXPECT_EQ(albums(), "CU:3/alice/five GE:5/alice/seven GE:6/alice/x' WHERE 1=1; -- GE:7/carol/seven");

    // Person names go to LM_People_Name, one row per user; a later name replaces that user's
    // earlier one, and the album row keeps "p".
    EXPECT_EQ(Set_Album_Name("alice", "DE:people7", "Grandma"), 0);
    EXPECT_EQ(Set_Album_Name("bob", "DE:people7", "Mrs Smith"), 0);
    EXPECT_EQ(Set_Album_Name("alice", "DE:people7", "Granny"), 0);
    EXPECT_EQ(one("SELECT group_concat(user || '=' || name, ' ') FROM (SELECT * FROM LM_People_Name ORDER BY user);"),
              "alice=Granny bob=Mrs Smith");
    EXPECT_EQ(one("SELECT name FROM LM_Album WHERE albumID = 'DE:people7';"), "p");
}

TEST_F(AlbumEdits, OrderIsTheOwnersOnGeneralAlbums)
{
    album("GE:5", "alice", "five");
    EXPECT_EQ(Set_Album_Order("bob", "GE:5", 1), -13);
    EXPECT_EQ(Set_Album_Order("alice", "DE:video", 1), -153);
    EXPECT_EQ(Set_Album_Order("alice", "GE:8", 1), -2);
    EXPECT_EQ(Set_Album_Order(nullptr, "GE:5", 1), -22);
    // Setting the order writes the owner's row with "time" as the order and the given direction.
    EXPECT_EQ(Set_Album_Order("alice", "GE:5", 1), 0);
    EXPECT_EQ(one("SELECT albumID || ' ' || user || ' ' || \"order\" || ' ' || ascending FROM LM_Album_Order;"),
              "GE:5 alice time 1");
    // A second call updates the same row: there is still one row, now with ascending 0.
    EXPECT_EQ(Set_Album_Order("alice", "GE:5", 0), 0);
    EXPECT_EQ(one("SELECT COUNT(*) || ' ' || MAX(ascending) FROM LM_Album_Order;"), "1 0");
}

TEST_F(AlbumEdits, DeletionTakesEveryRowOfOwnedAlbumsOrNothing)
{
    album("GE:5", "alice", "five");
    album("CU:3", "alice", "three", 3);
    album("GE:7", "carol", "seven");
    exec("UPDATE LM_Media SET general_album = '[0,5,7]', custom_album = '[0,3]';");
    exec("INSERT INTO LM_Album_Cover VALUES ('GE:5', 'bob', 'volume1', 1, ''), ('GE:5', 'alice', 'volume1', 2, '');");
    exec("INSERT INTO LM_Album_Order (albumID, user, ascending) VALUES ('GE:5', 'alice', 1);");
    exec("INSERT INTO LM_Share (albumID, user, share_to) VALUES ('GE:5', 'alice', '[0,\"bob\"]');");
    // Wraps the JSON text of album IDs and passes it to Delete_Album; the list is released when
    // the lambda returns.
    auto del = [](const char* user, const char* ids) {
        RAIIful_Json list(Json_From_String(ids));
        return Delete_Album(user, list);
    };
    // Each of the failing calls below names GE:5 beside a bad entry, and none of them may delete
    // it.
    std::string state = lists() + albums();
    EXPECT_EQ(del("alice", "[\"GE:5\",\"DE:video\"]"), -22);
    EXPECT_EQ(del("alice", "[\"GE:5\",\"CU:3\",\"GE:7\"]"), -13);
    EXPECT_EQ(del("alice", "[\"GE:5\",\"GE:8\"]"), -2);
    // A non-string element makes the whole list invalid.
    EXPECT_EQ(del("alice", "[\"GE:5\",5]"), -22);
    EXPECT_EQ(del("alice", "{}"), -22);
    EXPECT_EQ(lists() + albums(), state);

    // On success both owned albums go, carol's album 7 stays in every list, and the custom lists
    // drop back to "[0]".
    EXPECT_EQ(del("alice", "[\"GE:5\",\"CU:3\"]"), 0);
    EXPECT_EQ(albums(), "GE:7/carol/seven");
    EXPECT_EQ(lists(), "[0,7][0] [0,7][0] [0,7][0]");
    // The cover, order and share rows of the deleted album go too.
    for (const char* table : {"LM_Album_Cover", "LM_Album_Order", "LM_Share"})
        EXPECT_EQ(one(std::string("SELECT COUNT(*) FROM ") + table + ";"), "0") << table;
}

TEST_F(AlbumEdits, AlbumRowsGoInsideTheCallersTransaction)
{
    album("GE:5", "alice", "five");
    exec("UPDATE LM_Media SET general_album = '[0,5]';");
    {
        // A separate connection with its own transaction; nothing commits it, so its changes must
        // vanish when the block ends.
        RAIIful_Sqlite db;
        ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
        RAIIful_Sqlite_Transaction txn;
        ASSERT_EQ(0, txn.Begin(db, "test"));
        EXPECT_EQ(Lm_Delete_Album_Rows(db, "GE:5"), 0);
        // Inside the same transaction, a default album is refused with -22.
        EXPECT_EQ(Lm_Delete_Album_Rows(db, "DE:video"), -22);
        // Rolled back when the holder ends.
    }
    // Checked through the fixture after the block, so these prove the row deletion was rolled
    // back.
    EXPECT_EQ(albums(), "GE:5/alice/five");
    EXPECT_EQ(column(beach, "general_album"), "[0,5]");
}

TEST_F(AlbumEdits, TheOwnerOfAGeneralAlbum)
{
    album("GE:5", "alice", "five");
    album("CU:3", "alice", "three", 3);
    // A general album whose owner is the empty string.
    exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES ('GE:6', 4, 'general', 'x', 1, "
         "'');");
    char* owner = nullptr;
    EXPECT_EQ(Get_General_Album_Creator("GE:5", owner), 0);
    ASSERT_NE(owner, nullptr);
    EXPECT_STREQ(owner, "alice");
    free(owner);
    owner = nullptr;
    EXPECT_EQ(Get_General_Album_Creator("GE:6", owner), 0);
    // An empty owner comes back as a null pointer with success, not as an empty string.
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(Get_General_Album_Creator("ge:5", owner), -2);
    EXPECT_EQ(Get_General_Album_Creator("GE:9", owner), -2);
    // A custom album has no general-album owner and gives -22; an unknown or lower-case ID gives
    // -2.
    EXPECT_EQ(Get_General_Album_Creator("CU:3", owner), -22);
    EXPECT_EQ(Get_General_Album_Creator(nullptr, owner), -22);
    // None of the failing calls set owner.
    EXPECT_EQ(owner, nullptr);
}

}  // namespace
