// The album member rules as one builder sees them: each kind's rows, whole album numbers, a general
// album through its owner's eyes, the access rule, and album IDs read whole and bounded.
#include "catalogue/ops/album_members.h"
#include "tests/support/read_model_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Fixture with three media rows whose album lists, favourites, times and visibility differ. It
// adds GE:1 and GE:12 owned by alice and CU:1 owned by bob, and every table case below depends on
// exactly these rows.
class AlbumMembers : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos();
        add_user("carol", 2003);
        init_user("carol");
        Fx_Folder photos = share_root("Photos");
        Fx_Folder home = home_root("alice");
        Fx_Media m;
        // in12.jpg sits in the shared Photos root, belongs to album 12 only and carries bob's
        // favourite mark, so it is the only row DE:favorite gives bob.
        m.generalAlbum = "[0,12]";
        m.favorite = "[0,\"bob\"]";
        in12 = add_media(photos, "in12.jpg", m);
        m.generalAlbum = "[0,1]";
        // in1.mp4 lies in alice's home, belongs to album 1 and has a favourite list with no user
        // after its leading 0; as a video bob cannot see, DE:video shows it to alice alone.
        m.favorite = "[0]";
        m.type = "video";
        in1_video = add_media(home, "in1.mp4", m);
        // Reset to defaults so flat.jpg joins no album by number; width 0 makes it unlistable and
        // an import ten seconds ago puts it in DE:recent, which is why it appears there only with
        // listable false.
        m = Fx_Media();
        m.width = 0;
        m.importTime = std::to_string(time(nullptr) - 10);
        flat_recent = add_media(photos, "flat.jpg", m);
        // Copying general_album into custom_album makes CU:1 match the same rows as GE:1. The
        // shared city, checksum and size make DE:location:7 and DE:duplicate:abc:5 match all three
        // rows, subject to visibility and the listable flag.
        exec("UPDATE LM_Media SET custom_album = general_album, city = '7', md5sum = 'abc', size = 5;");
        // GE:12's share value 2 lets a link visitor in and GE:1's value 1 does not. CU:1 is bob's,
        // yet alice's members of it still include in1.mp4, since the member builder does not
        // decide who may open the album.
        exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
             "('GE:1', 4, 'general', 'one', 1, 'alice', 1), ('GE:12', 4, 'general', 'twelve', 12, 'alice', 2), "
             "('CU:1', 3, 'custom', 'c1', 1, 'bob', 0);");
        // Only GE:1 names bob as recipient, so bob may open GE:1 but not GE:12.
        exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:1', 'alice', '[0,\"bob\"]', 0);");
    }

    // The member IDs of an album for a caller, sorted; "error N" on a failure.
    std::vector<std::string> members(const char* album, const char* user, bool listable = true)
    {
        RAIIful_Sqlite db;
        EXPECT_EQ(0, Lm_Open_Read_Connection(db));
        Lm_Album_Members m;
        // The builder returns a WHERE fragment in strCondition written against the alias m; that
        // alias must match the one in the SELECT below, or the statement will not prepare.
        int rc = Lm_Sql_Album_Members(db, album, user, "m", listable, m);
        // A failure comes back as a one-element vector, so error codes sit in the same expected
        // column as names.
        if (rc != 0)
            return {"error " + std::to_string(rc)};
        Lm_Statement stmt;
        EXPECT_EQ(0, stmt.Prepare(db, "SELECT m.name FROM LM_Media AS m WHERE " + m.strCondition + ";"));
        std::vector<std::string> out;
        // The condition's placeholders are filled here, after Prepare and before stepping, with
        // the same user the condition was built for.
        Lm_Bind_Album_Members(stmt, m, user);
        EXPECT_EQ(0, stmt.Each_Row([&out](const Lm_Statement& row) { out.push_back(row.Col_Text(0)); }));
        // Sorted so each case compares as a set, since the condition carries no order.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string in12, in1_video, flat_recent;
};

using Names = std::vector<std::string>;

TEST_F(AlbumMembers, EachKindHoldsItsOwnRowsAsItsViewerSeesThem)
{
    // An upper-case checksum finds nothing, GE:0 and GE:1x are refused as ill-formed with -22,
    // GE:99 reads but does not exist with -2, and a visitor reaches a general album but not
    // DE:video.
    struct Case {
        const char* album;
        const char* user;
        bool listable;
        Names expected;
    } cases[] = {
        {"DE:video", "alice", true, {"in1.mp4"}},
        {"DE:video", "bob", true, {}},  // alice's home is not bob's to see
        {"DE:favorite", "bob", true, {"in12.jpg"}},
        {"DE:favorite", "alice", true, {}},
        {"DE:recent", "bob", false, {"flat.jpg"}},
        {"DE:recent", "bob", true, {}},
        {"DE:location:7", "alice", false, {"flat.jpg", "in1.mp4", "in12.jpg"}},
        {"DE:location:x", "alice", true, {}},
        {"DE:duplicate:abc:5", "alice", true, {"in1.mp4", "in12.jpg"}},
        {"DE:duplicate:ABC:5", "alice", true, {}},  // checksums are compared as stored
        {"DE:duplicate:abc:6", "alice", true, {}},
        // Whole numbers: album 1 never holds album 12's media.
        {"GE:1", "alice", true, {"in1.mp4"}},
        {"GE:12", "alice", true, {"in12.jpg"}},
        {"CU:1", "bob", true, {}},
        {"CU:1", "alice", true, {"in1.mp4"}},
        // A general album shows what its owner sees, to anybody, and to a visitor.
        {"GE:1", "bob", true, {"in1.mp4"}},
        {"GE:1", nullptr, true, {"in1.mp4"}},
        {"DE:video", nullptr, true, {"error -22"}},
        {"GE:0", "alice", true, {"error -22"}},
        {"GE:99", "alice", true, {"error -2"}},
        {"GE:1x", "alice", true, {"error -22"}},
        {"DE:people1", "alice", true, {"error -22"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, members(c.album, c.user, c.listable)) << c.album << " for " << (c.user ? c.user : "visitor");
}

// Lm_Album_Access answers 1 for allowed, 0 for refused and -2 for an unknown album. Owner and
// named recipient open GE:1, only a visitor opens GE:12, CU:1 is bob's alone, and user names
// compare exactly.
TEST_F(AlbumMembers, OwnerRecipientAndLinkVisitorMayOpenAnAlbum)
{
    RAIIful_Sqlite db;
    ASSERT_EQ(0, Lm_Open_Read_Connection(db));
    struct Case {
        const char* album;
        const char* user;
        int expected;
    } cases[] = {
        {"GE:1", "alice", 1}, {"GE:1", "bob", 1},  {"GE:1", "carol", 0}, {"GE:1", "BOB", 0},
        {"GE:1", nullptr, 0}, {"GE:12", nullptr, 1}, {"GE:12", "bob", 0}, {"CU:1", "alice", 0},
        {"CU:1", "bob", 1},   {"DE:video", "carol", 1}, {"GE:77", "alice", -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Lm_Album_Access(db, c.album, c.user)) << c.album << " " << (c.user ? c.user : "visitor");
}

// Returns 1 with the number in n only for the exact prefix followed by a positive decimal that
// fits; empty, zero, negative, space-padded, overflowing or wrongly prefixed IDs give 0.
TEST(AlbumIDs, NumbersAndDuplicateGroupsAreReadWholeAndBounded)
{
    long long n = 0;
    EXPECT_EQ(1, Lm_Read_Album_Number("GE:1700000000", "GE:", n));
    EXPECT_EQ(1700000000, n);
    for (const char* bad : {"GE:", "GE:0", "GE:-1", "GE:1 ", "GE: 1", "GE:99999999999999999999", "CU:1", "GE1"})
        EXPECT_EQ(0, Lm_Read_Album_Number(bad, "GE:", n)) << bad;

    std::string sum;
    // The duplicate ID splits into checksum and size; mixed-case hex is accepted here even though
    // member matching compares checksums as stored.
    EXPECT_EQ(0, Lm_Read_Duplicate_Album_ID("DE:duplicate:0123456789abcdefABCDEF0123456789:42", sum, n));
    EXPECT_EQ("0123456789abcdefABCDEF0123456789", sum);
    EXPECT_EQ(42, n);
    std::string long_sum = "DE:duplicate:" + std::string(10000, 'a') + ":1";
    // Missing parts, non-hex text, an extra field, an overflowing size and a 10,000-character
    // checksum are each refused with -22.
    for (const char* bad : {"DE:duplicate:", "DE:duplicate:abc", "DE:duplicate:abc:", "DE:duplicate:xyz:1",
                            "DE:duplicate:abc:1:2", "DE:duplicate:abc:99999999999999999999", long_sum.c_str()})
        EXPECT_EQ(-22, Lm_Read_Duplicate_Album_ID(bad, sum, n)) << bad;
}

}  // namespace

namespace {

// The plain-list reader must say what the JSON walk says wherever it answers, and leave every
// other text to the walk.
TEST(AlbumMemberLists, PlainReaderAgreesWithTheJsonWalk)
{
    // An in-memory database is enough: the query touches only the registered function and SQLite's
    // JSON functions, no catalogue table.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Registration must precede prepare, or lm_list_has is an unknown function and the statement
    // fails.
    ASSERT_EQ(Lm_Register_Read_Functions(db), 0);
    struct Case {
        const char* list;
        long long n;
        const char* plain;  // quote(lm_list_has): "1", "0" or "NULL"
    };
    // lm_list_has looks for n among the elements after the first, so [12,5] does not hold 12. It
    // answers NULL for text outside a plain list of decimal integers (012, 12.0, 1e1, a quoted
    // number, a stray comma or word, 19 digits); 18 digits and -0 still read.
    const Case cases[] = {
        {"[0,12]", 12, "1"},       {"[0,12]", 1, "0"},          {"[0, 7 ,\n12 ]", 12, "1"},
        {"[12,5]", 12, "0"},       {"[0]", 0, "0"},             {"[]", 1, "0"},
        {" [0,-3] ", -3, "1"},     {"[0,012]", 12, "NULL"},     {"[0,12,]", 12, "NULL"},
        {"[0,,12]", 12, "NULL"},   {"[0,\"12\"]", 12, "NULL"},  {"[0,12.0]", 12, "NULL"},
        {"[0,1e1]", 10, "NULL"},   {"[0,12] x", 12, "NULL"},    {"0,12", 12, "NULL"},
        {"", 12, "NULL"},          {"[0,1234567890123456789]", 1, "NULL"},
        {"[0,123456789012345678]", 123456789012345678LL, "1"},
        {"[0,-0]", 0, "1"},        {"[0,0]", 0, "1"},           {"[0,3]", -3, "0"},
        {"[0,-3]", 3, "0"},        {"[0,1700000001]", 170000000, "0"},
        {"[0,17000000010]", 1700000001, "0"},                   {"[0,-922337203685477580]", INT64_MIN, "0"},
        {"[0,-123456789012345678]", -123456789012345678LL, "1"},
    };
    for (const Case& c : cases) {
        sqlite3_stmt* stmt = nullptr;
        // Three columns over one list: the plain reader quoted, a JSON walk that skips element 0
        // and non-integers and treats invalid JSON as [0], and the builder's own member
        // expression.
        const std::string sql = "SELECT quote(lm_list_has(?1, ?2)), "
                                "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(?1) THEN ?1 ELSE '[0]' END) "
                                "WHERE key > 0 AND type = 'integer' AND value = ?2), " +
                                Lm_Sql_Album_Member_Read("l", "list", "?2") + " FROM (SELECT ?1 AS list) AS l;";
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_bind_text(stmt, 1, c.list, -1, SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 2, c.n);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        // quote() turns NULL into the text NULL, so all three outcomes compare as strings.
        const std::string plain = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const int walked = sqlite3_column_int(stmt, 1);
        EXPECT_EQ(plain, c.plain) << c.list;
        if (plain != "NULL") {
            EXPECT_EQ(plain, std::to_string(walked)) << c.list;
        }
        // The builder's expression must match the walk in every case, also where the plain reader
        // answers NULL.
        EXPECT_EQ(sqlite3_column_int(stmt, 2), walked) << c.list;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

} // namespace
