// People services as the web programs call them: argument refusals, the JSON they build, merges,
// names, covers and face edits, on a real catalogue with real files behind the cover candidates.
#include "tests/smart/face_world.h"

#include "smart/facelib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Adds a real "Photos" share folder on top of FaceWorld, whose SetUp creates alice, bob and carol
// and the first manager.
class PeopleServices : public FaceWorld {
protected:
    void SetUp() override
    {
        FaceWorld::SetUp();
        photos = share_root("Photos");
    }

    // A catalogued photo with a real file in "Photos": its inode (its ID is "v1:<inode>").
    long long photo(const std::string& name, const Fx_Media& m = Fx_Media())
    {
        // add_media creates a real file and its catalogue row; substr(3) drops the "v1:" prefix of
        // the returned ID, leaving the inode.
        std::string id = add_media(photos, name, m);
        return atoll(id.substr(3).c_str());
    }

    static std::string id(long long inode) { return "v1:" + std::to_string(inode); }

    // Prints "<null>" for a null value, so a missing result shows up in the comparison instead of
    // crashing the test.
    static std::string text(json_object* value) { return value ? Json_To_Plain_String(value) : "<null>"; }

    std::string merges(const char* user)
    {
        return one(std::string("SELECT group_concat(main || '>' || id, ' ') FROM (SELECT main, id FROM group_merge "
                               "WHERE user = '") + user + "' ORDER BY main, id)");
    }

    Fx_Folder photos;
};

TEST_F(PeopleServices, MergesIntoTheSmallestIdAndRefusesIdsAnIntCannotCarry)
{
    // The three ids merge into the smallest, 4, stored as one row for each of the other ids.
    EXPECT_EQ(4, User_Merge_Group("alice", {9, 4, 7}));
    EXPECT_EQ("4>7 4>9", merges("alice"));

    // 5 went into 2 before: that merge is refused, the rest goes on.
    EXPECT_EQ(2, User_Merge_Group("bob", {5, 2}));
    // 5 already went into 2, so 3>5 is refused while 3>9 is still stored and 3 is returned.
    EXPECT_EQ(3, User_Merge_Group("bob", {3, 5, 9}));
    EXPECT_EQ("2>5 3>9", merges("bob"));

    // A single id, an id above 2147483647 and a null user are each refused with -22, and nothing
    // is stored for carol.
    EXPECT_EQ(-22, User_Merge_Group("carol", {5}));
    EXPECT_EQ(-22, User_Merge_Group("carol", {5, 2147483648ULL}));
    EXPECT_EQ(-22, User_Merge_Group(nullptr, {1, 2}));
    EXPECT_EQ("<none>", merges("carol"));
    // 2147483647 itself is accepted, and the main is still the smaller id, 1.
    EXPECT_EQ(1, User_Merge_Group("carol", {2147483647ULL, 1}));
}

TEST_F(PeopleServices, NamingChecksTheUsersVisibleGroupsLetterCaseAside)
{
    // Groups 4 and 6 get two faces each and are named "Ann" and "Bea" by alice.
    group(4, 2, 100, "alice", "Ann");
    group(6, 2, 200, "alice", "Bea");
    std::vector<uint64_t> clash = {99};
    // Giving group 4 its own name again returns -114 with an empty clash list: the earlier 99 is
    // cleared and group 4 is not listed against itself.
    EXPECT_EQ(-114, User_Name_Group("alice", 1, 4, "Ann", clash));
    EXPECT_TRUE(clash.empty());
    clash = {99};
    // "bEA" matches alice's "Bea" on group 6 without regard to letter case, and 6 is reported.
    EXPECT_EQ(-114, User_Name_Group("alice", 1, 4, "bEA", clash));
    EXPECT_EQ(std::vector<uint64_t>{6}, clash);
    // Bob sees the same groups but named none of them.
    EXPECT_EQ(0, User_Name_Group("bob", 1, 4, "Bea", clash));
    // With 0 as the second argument the name is stored despite the match with group 6.
    EXPECT_EQ(0, User_Name_Group("alice", 0, 4, "Bea", clash));
    EXPECT_EQ("Bea", one("SELECT name FROM group_name WHERE user = 'alice' AND group_id = 4"));
    // An empty or a null name is refused with -22.
    EXPECT_EQ(-22, User_Name_Group("alice", 0, 4, "", clash));
    EXPECT_EQ(-22, User_Name_Group("alice", 0, 4, nullptr, clash));
    EXPECT_EQ(0, Clear_Group_Name("alice", 4));
    EXPECT_EQ("<none>", one("SELECT name FROM group_name WHERE user = 'alice' AND group_id = 4"));
}

TEST_F(PeopleServices, ACoverFaceMustShowUnderTheGivenGroup)
{
    // Group 4's faces sit on inodes 100 and 101, group 6's on 200 and 201, all unnamed.
    group(4, 2, 100);
    group(6, 2, 200);
    // Alice moves face 1 of inode 100 from group 4 into 6, so for her that face now shows only
    // under 6.
    ASSERT_EQ(0, Relocate_Face_From_Photo("alice", id(100).c_str(), 1, 6));
    EXPECT_EQ(-22, User_Set_Group_Cover("alice", 4, id(100).c_str(), 1));
    EXPECT_EQ(0, User_Set_Group_Cover("alice", 6, id(100).c_str(), 1));
    EXPECT_EQ("100", one("SELECT inode FROM group_cover WHERE user = 'alice' AND group_id = 6"));
    // Bob did not move it; a face nobody has gives no group.
    EXPECT_EQ(0, User_Set_Group_Cover("bob", 4, id(100).c_str(), 1));
    // Face 7 does not exist on inode 100, group -1 is refused, and an ID that does not start with
    // "v1:" is refused, each with -22.
    EXPECT_EQ(-22, User_Set_Group_Cover("alice", 4, id(100).c_str(), 7));
    EXPECT_EQ(-22, User_Set_Group_Cover("alice", -1, id(100).c_str(), 1));
    EXPECT_EQ(-22, User_Set_Group_Cover("alice", 4, "x1:100", 1));
    // Moving the face again drops it as alice's cover.
    EXPECT_EQ(0, Relocate_Face_From_Photo("alice", id(100).c_str(), 1, 4));
    EXPECT_EQ("<none>", one("SELECT inode FROM group_cover WHERE user = 'alice'"));
    // A face id of -1 is refused before anything moves.
    EXPECT_EQ(-22, Relocate_Face_From_Photo("alice", id(100).c_str(), -1, 4));
}

TEST_F(PeopleServices, RemovalTakesTheListedFacesOnlyAndDropsThemAsCovers)
{
    file(1);
    // Inode 1 has three faces in group 5 and inode 2 has one more; alice's cover of 5 is face 2 of
    // inode 1.
    for (long long fid : {1, 2, 3})
        face_row(1, fid, 5);
    file(2);
    face_row(2, 1, 5);
    ASSERT_EQ(0, User_Set_Group_Cover("alice", 5, id(1).c_str(), 2));
    // Of -1, 2 and the string "3", only face 2 is recorded as removed, with group -1, so the
    // negative id and the non-integer element are skipped.
    json_object* fids = Json_From_String("[-1, 2, \"3\"]");
    EXPECT_EQ(0, Remove_Face_From_Photo("alice", id(1).c_str(), fids));
    Json_Free(fids);
    EXPECT_EQ("2:-1", one("SELECT group_concat(face_id || ':' || group_id) FROM face_relocate WHERE user = 'alice'"));
    // Removing face 2 also drops it as the group's cover.
    EXPECT_EQ("<none>", one("SELECT inode FROM group_cover"));

    RAIIful_Json empty(Json_List_Init()), dict(Json_Dict_Init());
    // An empty list succeeds with nothing to do. A JSON object instead of a list, or inode 0,
    // gives -22, and the single earlier relocation row stays.
    EXPECT_EQ(0, Remove_Face_From_Photo("alice", id(1).c_str(), empty));
    EXPECT_EQ(-22, Remove_Face_From_Photo("alice", id(1).c_str(), dict));
    EXPECT_EQ(-22, Remove_Face_From_Photo("alice", "v1:0", empty));
    EXPECT_EQ("1", one("SELECT count(*) FROM face_relocate"));
}

TEST_F(PeopleServices, RotationAdmitsQuarterTurnsWithinThreeQuarters)
{
    file(1);
    face_row(1, 1, 5);
    // 45, 100, 271 and the full turns 360 and -360 all give -22; only 0 and quarter turns up to
    // three quarters either way are accepted.
    for (int degree : {45, 360, -360, 271, 100})
        EXPECT_EQ(-22, Update_BBox_After_Rotate(id(1).c_str(), degree)) << degree;
    // An ID with no inode part is refused.
    EXPECT_EQ(-22, Update_BBox_After_Rotate("v1", 90));
    // A zero turn returns 0 and leaves the stored box as it was.
    EXPECT_EQ(0, Update_BBox_After_Rotate(id(1).c_str(), 0));
    EXPECT_EQ("10 20 30 40", one("SELECT locx || ' ' || locy || ' ' || width || ' ' || height FROM face"));
    // The picture stands 400 x 300 after turning three quarters back: its boxes lay in 300 x 400.
    EXPECT_EQ(0, Update_BBox_After_Rotate(id(1).c_str(), -270));
    SmartDB::BoundingBox box;
    box.unRecx = 10, box.unRecy = 20, box.unWidth = 30, box.unHeight = 40;
    SmartDB::BoundingBox turned = SmartDB::Transform_Box(box, 300, 400, -270);
    EXPECT_EQ(std::to_string(turned.unRecx) + " " + std::to_string(turned.unRecy) + " 40 30",
              one("SELECT locx || ' ' || locy || ' ' || width || ' ' || height FROM face"));
}

TEST_F(PeopleServices, GroupListsCarryTheirLayoutAndState)
{
    // Group 4 has three faces and a name, groups 6 and 8 have two each and no name, and 8 is then
    // hidden for alice.
    group(4, 3, 100, "alice", "Ann");
    group(6, 2, 200);
    group(8, 2, 300);
    User_Set_Hide_Groups("alice", {8}, true);
    // Each call replaces the object behind list, so one pointer serves all the calls below.
    json_object* list = Json_List_Init();  // released by the call
    // The shown list leaves out hidden group 8 and gives unnamed group 6 an empty group_name.
    ASSERT_EQ(0, Get_User_Group_List("alice", 0, list));
    EXPECT_EQ("[{\"gid\":4,\"count\":3,\"group_name\":\"Ann\",\"albumId\":\"DE:face:4\"},"
              "{\"gid\":6,\"count\":2,\"group_name\":\"\",\"albumId\":\"DE:face:6\"}]",
              text(list));
    // A second argument of 1 cuts the list to one group.
    ASSERT_EQ(0, Get_User_Group_List("alice", 1, list));
    EXPECT_EQ(1, Json_List_Size(list));
    // The full list includes hidden group 8 with status false.
    ASSERT_EQ(0, Get_User_All_Group_List("alice", list));
    EXPECT_EQ("[{\"gid\":4,\"count\":3,\"status\":true,\"group_name\":\"Ann\",\"albumId\":\"DE:face:4\"},"
              "{\"gid\":6,\"count\":2,\"status\":true,\"group_name\":\"\",\"albumId\":\"DE:face:6\"},"
              "{\"gid\":8,\"count\":2,\"status\":false,\"group_name\":\"\",\"albumId\":\"DE:face:8\"}]",
              text(list));
    // "nn" matches "Ann" as part of the name, and "x" matches nothing.
    ASSERT_EQ(0, Search_Group_By_Name("alice", {"x", "nn"}, list));
    EXPECT_EQ("DE:face:4", std::string(Json_Get_String(json_object_object_get(Json_List_Child(list, 0), "albumId"))));
    // An empty keyword list gives -22 and sets list to null.
    EXPECT_EQ(-22, Search_Group_By_Name("alice", {}, list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(-22, Get_User_Group_List(nullptr, 0, list));
    // An empty id list succeeds with nothing to change.
    EXPECT_EQ(0, User_Set_Hide_Groups("alice", {}, false));
}

TEST_F(PeopleServices, TimespanAndTimelinePagesOfAGroup)
{
    // UTC fixes the calendar day and month of each timestamp below.
    ScopedZone zone("UTC");
    file(1, "1700000000");  // 2023-11-14
    file(2, "1700100000");  // 2023-11-16
    file(3, "1600000000");  // 2020-09-13
    for (long long inode : {1, 2, 3})
        face_row(inode, 1, 5);
    json_object* span = nullptr;
    // Mode 2 counts files per month as "year:month", with the newest month first.
    ASSERT_EQ(0, Get_Face_Timespan("alice", 5, 2, span));
    EXPECT_EQ("{\"2023:11\":2,\"2020:09\":1}", text(span));
    // Mode 0 is refused, and span is set to null.
    EXPECT_EQ(-22, Get_Face_Timespan("alice", 5, 0, span));
    EXPECT_EQ(nullptr, span);

    json_object* page = nullptr;
    // Period "2023:11" in mode 2 holds inodes 1 and 2; inode 3, from 2020, is left out.
    ASSERT_EQ(0, Get_Face_Timeline_Media("alice", 5, 2, "2023:11", 10, 0, true, page));
    EXPECT_EQ(ids(page), (std::vector<std::string>{"v1:1", "v1:2"}));
    // "time" is the timestamp 1700000000 rendered in UTC, and "fid" is the face of the group on
    // that file.
    EXPECT_EQ("{\"id\":\"v1:1\",\"fid\":1,\"name\":\"f1.jpg\",\"type\":\"image\",\"description\":\"\","
              "\"orientation\":1,\"size\":10,\"width\":400,\"height\":300,\"thumbnail\":0,\"duration\":0,"
              "\"mtime\":1600000000,\"timestamp\":1700000000,\"time\":\"2023:11:14:22:13:20\",\"favorite\":false}",
              text(Json_List_Child(page, 0)));
    // Mode 3 takes a bare year as its period.
    ASSERT_EQ(0, Get_Face_Timeline_Media("alice", 5, 3, "2020", 10, 0, false, page));
    EXPECT_EQ(ids(page), std::vector<std::string>{"v1:3"});
    Json_Free(page);
}

TEST_F(PeopleServices, ModeAndPeriodAreRefusedBeforeTheCatalogueOpens)
{
    // A catalogue that cannot be opened: only a check that runs first can answer -22.
    ASSERT_EQ(0, rename(root.path(LM_DATABASE_PATH).c_str(), root.path(LM_DATABASE_PATH ".away").c_str()));
    ASSERT_EQ(0, mkdir(root.path(LM_DATABASE_PATH).c_str(), 0755));
    json_object* page = nullptr;
    // Mode 5, a year-only period under mode 2 and a null period each get -22, while valid
    // arguments reach the failing open and get -161.
    EXPECT_EQ(-22, Get_Face_Timeline_Media("alice", 5, 5, "2023:11", 10, 0, true, page));
    EXPECT_EQ(-22, Get_Face_Timeline_Media("alice", 5, 2, "2023", 10, 0, true, page));
    EXPECT_EQ(-22, Get_Face_Timeline_Media("alice", 5, 2, nullptr, 10, 0, true, page));
    EXPECT_EQ(-161, Get_Face_Timeline_Media("alice", 5, 2, "2023:11", 10, 0, true, page));
    // Rotation behaves the same way: the 45-degree turn is refused first, while 90 reaches the
    // open.
    EXPECT_EQ(-22, Update_BBox_After_Rotate("v1:1", 45));
    EXPECT_EQ(-161, Update_BBox_After_Rotate("v1:1", 90));
}

TEST_F(PeopleServices, CoverSkipsFilesTheUserCannotReadAndReportsTheChecksum)
{
    Fx_Media m;
    m.mtime = 1650000000;
    // Both photos share one mtime, so the cover's mtime field is the same whichever photo is
    // chosen.
    long long best = photo("best.jpg", m);
    long long second = photo("second.jpg", m);
    // best's face has the higher quality, 0.9, and would be chosen if its file could be read.
    face_row(best, 1, 5, 0.9);
    face_row(second, 2, 5, 0.8);
    ASSERT_EQ(0, chmod(root.path(photos.path + "/best.jpg").c_str(), 0640));  // no user's read bit

    json_object* cover = nullptr;
    // Alice cannot read best.jpg, so the cover falls to second: face 2, whose locx of 20 comes
    // from face_row's 10 * fid.
    ASSERT_EQ(0, Get_User_Group_Cover("alice", 5, cover));
    std::string head = "{\"image_id\":\"" + id(second) + "\",\"fid\":2,\"gid\":5,\"locx\":20,\"locy\":20,\"width\":30,"
                       "\"height\":40,";
    // With no md5sum in the row, checksum is an empty string.
    EXPECT_EQ(head + "\"orientation\":1,\"mtime\":1650000000,\"checksum\":\"\"}", text(cover));
    // Setting md5sum and orientation 6 in the row shows that both fields are read from the
    // catalogue on the next call.
    exec("UPDATE LM_Media SET md5sum = '900150983cd24fb0d6963f7d28e17f72', orientation = 6 WHERE inFile = " +
         std::to_string(second));
    ASSERT_EQ(0, Get_User_Group_Cover("bob", 5, cover));
    EXPECT_EQ(head + "\"orientation\":6,\"mtime\":1650000000,\"checksum\":\"900150983cd24fb0d6963f7d28e17f72\"}",
              text(cover));
    // Carol gets -61 and cover is set to null; an unknown group 77 gives the same -61.
    EXPECT_EQ(-61, Get_User_Group_Cover("carol", 5, cover));
    EXPECT_EQ(nullptr, cover);
    EXPECT_EQ(-61, Get_User_Group_Cover("alice", 77, cover));
}

TEST_F(PeopleServices, FacesOfAPhotoOnlyForAReader)
{
    long long p = photo("p.jpg");
    face_row(p, 1, 5);
    face_row(p, 2, 5);
    // Group 5 also gets a face on inode 100, giving it three faces.
    group(5, 1, 100);  // a third face makes 5 a group
    json_object* fids = Json_From_String("[2]");
    ASSERT_EQ(0, Remove_Face_From_Photo("alice", id(p).c_str(), fids));
    Json_Free(fids);

    json_object *shown = nullptr, *removed = nullptr;
    // shown holds face 1 and removed holds face 2, still reporting group 5; its locx of 20 comes
    // from 10 * fid.
    ASSERT_EQ(0, Get_Faces_In_Photo("alice", id(p).c_str(), shown, removed));
    EXPECT_EQ("[{\"fid\":1,\"gid\":5,\"locx\":10,\"locy\":20,\"width\":30,\"height\":40,\"status\":true}]",
              text(shown));
    EXPECT_EQ("[{\"fid\":2,\"gid\":5,\"locx\":20,\"locy\":20,\"width\":30,\"height\":40,\"status\":true}]",
              text(removed));
    Json_Free(shown);
    Json_Free(removed);
    shown = removed = nullptr;
    // Carol and an unknown inode get -1, an ID with nothing after "v1:" gets -22, and shown stays
    // null throughout.
    EXPECT_EQ(-1, Get_Faces_In_Photo("carol", id(p).c_str(), shown, removed));
    EXPECT_EQ(-1, Get_Faces_In_Photo("alice", "v1:424242", shown, removed));
    EXPECT_EQ(-22, Get_Faces_In_Photo("alice", "v1:", shown, removed));
    EXPECT_EQ(nullptr, shown);
}

}  // namespace
