// The face-cover cache: crop names and paths, the index and its checksums and access times, the
// removal of stale and expired crops, and a cover request that does not wait out another's lock.
#include "smart/facelib.h"

#include "base/root_path.h"
#include "host/file_lock.h"
#include "host/fixture/fixture.h"
#include "host/json_layer.h"
#include "tests/support/child_lock_holder.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

class FaceCoverCache : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, Host_Prepare(Program_Dir())); }

    std::string real(const std::string& name) { return root.path(std::string(LM_FACE_COVER_DIR) + "/" + name); }

    // A crop as the face-cover program leaves it.
    void crop(const std::string& name) { Write_File(real(name), "jpeg"); }

    std::vector<std::string> crops()
    {
        std::vector<std::string> out;
        for (const std::string& name : Folder_Names(real("")))
            if (name != "mapping")
                out.push_back(name);
        return out;
    }

    std::string index_text() { return Read_File(real("mapping")); }

    // The entry's member of the index, "" when it has none.
    std::string entry(const char* pszImage, const char* pszKey)
    {
        RAIIful_Json index(Json_From_File(LM_FACE_COVER_INDEX));
        json_object *item = nullptr, *value = nullptr;
        if (Json_Dict_Find_Obj(index, pszImage, &item) != 0 || Json_Dict_Find_Obj(item, pszKey, &value) != 0)
            return "";
        return json_object_get_string(value);
    }

    TestRoot root;
};

TEST_F(FaceCoverCache, NamesCropsByImageFaceAndChecksumAndDropsThemWhenTheChecksumChanges)
{
    std::string name = "untouched";
    EXPECT_EQ(LM_FACE_COVER_DIR "/v1:12_0_abc", Face_Cover_Cache_Path("v1:12", 0, "abc", name));
    EXPECT_EQ("v1:12_0_abc", name);
    EXPECT_EQ("abc", entry("v1:12", "checksum"));  // a missing index is made by the first call
    EXPECT_EQ(LM_FACE_COVER_DIR "/v1:12_1_abc", Face_Cover_Cache_Path("v1:12", 1, "abc", name));
    crop("v1:12_0_abc");
    crop("v1:12_1_abc");
    Face_Cover_Cache_Path("v1:123", 0, "abc", name);
    crop("v1:123_0_abc");

    // The same checksum keeps both crops; another one for either face removes both.
    Face_Cover_Cache_Path("v1:12", 1, "abc", name);
    EXPECT_EQ(3u, crops().size());
    Face_Cover_Cache_Path("v1:123", 0, "def", name);
    EXPECT_EQ((std::vector<std::string>{"v1:12_0_abc", "v1:12_1_abc"}), crops());
    Face_Cover_Cache_Path("v1:12", 1, "def", name);
    EXPECT_TRUE(crops().empty());
    EXPECT_EQ("def", entry("v1:12", "checksum"));

    // No checksum known: a name that ends in "_", an entry with an empty one.
    EXPECT_EQ(LM_FACE_COVER_DIR "/v1:7_3_", Face_Cover_Cache_Path("v1:7", 3, "", name));
    EXPECT_EQ("v1:7_3_", name);
    EXPECT_TRUE(index_text().find("\"v1:7\":{\"checksum\":\"\",\"atime\":") != std::string::npos) << index_text();

    // No image or no face: nothing named, the index as it was.
    std::string before = index_text();
    name = "untouched";
    EXPECT_EQ("", Face_Cover_Cache_Path(nullptr, 0, "abc", name));
    EXPECT_EQ("", Face_Cover_Cache_Path("v1:9", -1, "abc", name));
    EXPECT_EQ("untouched", name);
    EXPECT_EQ(before, index_text());
}

TEST_F(FaceCoverCache, EveryRequestMovesTheAccessTimeAndAMalformedIndexCountsAsEmpty)
{
    Write_File(real("mapping"), "[1, 2]");
    std::string name;
    Face_Cover_Cache_Path("v1:5", 0, "abc", name);
    EXPECT_EQ("abc", entry("v1:5", "checksum"));
    Write_File(real("mapping"), "{\"v1:5\":{\"atime\":100},\"v1:6\":{\"checksum\":\"x\",\"atime\":100}}");
    crop("v1:5_0_old");
    time_t before = time(nullptr);
    Face_Cover_Cache_Path("v1:5", 0, "abc", name);
    // An entry without a checksum takes the given one and keeps its crops.
    EXPECT_EQ("abc", entry("v1:5", "checksum"));
    EXPECT_GE(atoll(entry("v1:5", "atime").c_str()), (long long)before);
    EXPECT_EQ("100", entry("v1:6", "atime"));
    EXPECT_EQ(std::vector<std::string>{"v1:5_0_old"}, crops());
}

TEST_F(FaceCoverCache, OnlyTheRequestedEntryChangesInAnyIndexTheJsonLayerReads)
{
    // Our own form, a loose form the JSON layer still reads, and escaped keys: the same outcome.
    const char* indexes[] = {
        "{\"v1:1\":{\"checksum\":\"a\",\"atime\":5},\"v1:2\":{\"checksum\":\"b\",\"atime\":6,\"x\":[1]},\"v1:3\":7}\n",
        "{ /* hand-made */ \"v1:1\":{\"checksum\":\"a\",\"atime\":5},\"v1:2\":{\"checksum\":\"b\",\"atime\":6,\"x\":[1]},"
        "\"v1:3\":7,}",
        "{\"v1:\\u0031\":{\"checksum\":\"a\",\"atime\":5},\"v1:2\":{\"checksum\":\"b\",\"atime\":6,\"x\":[1]},\"v1:3\":7}",
    };
    for (const char* text : indexes) {
        Write_File(real("mapping"), text);
        crop("v1:2_0_b");
        crop("v1:1_0_a");
        std::string name;
        Face_Cover_Cache_Path("v1:2", 0, "c", name);
        Face_Cover_Cache_Path("v1:3", 1, "d", name);
        Face_Cover_Cache_Path("v1:4", 1, "e", name);
        EXPECT_EQ(std::vector<std::string>{"v1:1_0_a"}, crops()) << text;
        RAIIful_Json index(Json_From_File(LM_FACE_COVER_INDEX));
        ASSERT_TRUE(Json_Is_Dict(index)) << index_text();
        EXPECT_EQ(4, Json_Dict_Members(index)) << index_text();
        EXPECT_EQ("5", entry("v1:1", "atime")) << text;
        EXPECT_EQ("c", entry("v1:2", "checksum"));
        EXPECT_EQ("[ 1 ]", entry("v1:2", "x"));
        EXPECT_EQ("d", entry("v1:3", "checksum"));
        EXPECT_EQ("e", entry("v1:4", "checksum"));
        for (const std::string& crop : crops())
            unlink(real(crop).c_str());
    }
}

TEST_F(FaceCoverCache, EntriesExpireThirtyDaysAfterTheirLastRequest)
{
    // The run must fall within one second of the entries' making, or the edge moves: made again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const std::string& name : crops())
            unlink(real(name).c_str());
        time_t now = time(nullptr);
        std::string text = "{\"v1:1\":{\"checksum\":\"a\",\"atime\":" + std::to_string(now - 2592000) +
                           "},\"v1:2\":{\"checksum\":\"a\",\"atime\":" + std::to_string(now - 2591999) +
                           "},\"v1:3\":{\"checksum\":\"a\"},\"v1:4\":{\"checksum\":\"a\",\"atime\":" +
                           std::to_string(now + 1000000) + "},\"v1:5\":{\"atime\":\"old\"}}";
        Write_File(real("mapping"), text);
        for (const char* image : {"v1:1", "v1:2", "v1:3", "v1:4", "v1:5", "v1:9"})
            crop(std::string(image) + "_0_a");
        ASSERT_EQ(0, Remove_Expired_Cover());
        if (time(nullptr) != now)
            continue;
        EXPECT_EQ((std::vector<std::string>{"v1:2_0_a", "v1:3_0_a", "v1:4_0_a", "v1:5_0_a", "v1:9_0_a"}), crops());
        EXPECT_EQ("", entry("v1:1", "checksum"));
        EXPECT_EQ("a", entry("v1:2", "checksum"));
        EXPECT_EQ("a", entry("v1:3", "checksum"));
        return;
    }
    FAIL() << "no run fell within one second";
}

TEST_F(FaceCoverCache, AMissingIndexExpiresNothing)
{
    EXPECT_EQ(0, Remove_Expired_Cover());
    EXPECT_EQ("{}\n", Read_File(real("mapping")));
}

TEST_F(FaceCoverCache, ACoverRequestDoesNotWaitOutAnotherProcesssIndexLock)
{
    std::string name;
    Face_Cover_Cache_Path("v1:5", 0, "abc", name);
    crop("v1:5_0_abc");
    std::string before = index_text();
    Child_Lock_Holder holder([](const Child_Lock_Holder::Hold& hold) {
        RAIIful::Lock lock;
        hold(lock.Get(LM_FACE_COVER_INDEX, 0) == 0);
    });
    ASSERT_TRUE(holder.Held());

    EXPECT_EQ(LM_FACE_COVER_DIR "/v1:5_0_def", Face_Cover_Cache_Path("v1:5", 0, "def", name));
    EXPECT_EQ("v1:5_0_def", name);
    EXPECT_EQ(before, index_text());
    EXPECT_EQ(std::vector<std::string>{"v1:5_0_abc"}, crops());

    holder.Release();
    Face_Cover_Cache_Path("v1:5", 0, "def", name);
    EXPECT_TRUE(crops().empty());
}

}  // namespace
