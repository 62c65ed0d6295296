// intake run directly, the body on standard input: the gate, uploads into chosen folders with their
// refusals, folders for uploads, the music folder, the progress acts and the pool acts.
#include "tests/transfer/intake_world.h"
#include "tests/support/audio_bytes.h"

#include "catalogue/indexing/timezone_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test gets a fresh IntakeWorld holding one photo under Photos/old, an empty world-writable
// Photos/up, the running server, sid prefixes for alice and bob, and the folder ID of Photos/up.
class IntakeActs : public ::testing::Test {
protected:
    // The photo and the upload folder are put on disk before Serve; the logins and the folder ID
    // are taken after it.
    void SetUp() override
    {
        world.Photo("/volume1/Photos/old/kept.jpg", "2020:01:01 10:00:00", "navy");
        Settle("/volume1/Photos/up");
        world.Serve();
        alice = world.Sid("alice");
        bob = world.Sid("bob");
        photosUp = IntakeWorld::Folder_Id("/volume1/Photos/up");
    }

    // Makes the folder and any missing parents, then opens it to every account with mode 0777 so
    // the program's writes are not stopped by the folder's mode. A failed ASSERT here returns only
    // from this helper, not from the test.
    void Settle(const std::string& logical)
    {
        ASSERT_EQ(Make_Folders(world.root.path(logical)), 0);
        ASSERT_EQ(Run_Program({"/bin/chmod", "0777", world.root.path(logical)}), 0);
    }

    // An uploadFile request for a file of the given bytes into the folder ID.
    std::string Upload(const std::string& sid, const std::string& folderId, const std::string& name,
                       const std::string& data, const std::string& extra = "")
    {
        // sid already ends in "&", and extra is appended as is, so it must start with "&". size is
        // the real byte count, so the size check passes unless a test means it to fail. For
        // example, Upload(alice, "F", "a.jpg", "abc") asks
        // "sid=<token>&act=uploadFile&fileName=a.jpg&size=3&folderId=F".
        std::string query = sid + "act=uploadFile&fileName=" + Url(name) + "&size=" + std::to_string(data.size()) +
                            (folderId.empty() ? "" : "&folderId=" + Url(folderId)) + extra;
        // The body has no extra fields, only the file part, whose filename is the same name as the
        // query's fileName.
        return world.Answer(query, Multipart_Body({}, name, data));
    }

    std::string Read(const std::string& logical) { return Read_File(world.root.path(logical)); }
    // lstat does not follow a link, so a dangling symlink left at the path still counts as
    // existing.
    bool Exists(const std::string& logical)
    {
        struct stat st;
        return lstat(world.root.path(logical).c_str(), &st) == 0;
    }

    IntakeWorld world;
    std::string alice, bob, photosUp;
};

TEST_F(IntakeActs, GateAnswersSessionUpgradeAndActs)
{
    // Without a sid, or with an unknown one, the answer is 5000 before the act is looked at. With
    // a good sid, a missing act, an unknown act or a wrongly cased act all give 5301.
    EXPECT_EQ(world.Answer("act=event"), Intake_Error(5000));
    EXPECT_EQ(world.Answer("sid=nonsense&act=event"), Intake_Error(5000));
    EXPECT_EQ(world.Answer(alice), Intake_Error(5301));
    EXPECT_EQ(world.Answer(alice + "act=nosuch"), Intake_Error(5301));
    EXPECT_EQ(world.Answer(alice + "act=UploadFile"), Intake_Error(5301));
    // The upgrade check comes before the act is matched, so even an unknown act gets 6013 with the
    // target version. A failed upgrade gives 5035.
    world.Set_Upgrade_Status("upgrading", 9);
    EXPECT_EQ(world.Answer(alice + "act=event"),
              "{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n");
    EXPECT_EQ(world.Answer(alice + "act=nosuch"),
              "{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n");
    world.Set_Upgrade_Status("failed", 4);
    EXPECT_EQ(world.Answer(alice + "act=event"),
              "{ \"success\": false, \"error_code\": 5035, \"error_msg\": \"target_version (4)\" }\n");
    world.Set_Upgrade_Status("complete", 9);
}

TEST_F(IntakeActs, DisabledAccountAnswers5053)
{
    // The sid is taken while carol is enabled. She is then re-added with --disabled, so the
    // refusal shows the account state is checked on each request, not only at login.
    world.Hostctl({"user", "add", "carol", "--uid", "2003", "--gid", "100"});
    std::string carol = world.Sid("carol");
    world.Hostctl({"user", "add", "carol", "--uid", "2003", "--gid", "100", "--disabled"});
    EXPECT_EQ(world.Answer(carol + "act=event"), Intake_Error(5053));
}

TEST_F(IntakeActs, UploadFileStoresBytesTimesModeAndTimeLog)
{
    // The body carries a CRLF followed by a "--" line, which a multipart reader must not take for
    // a boundary. It also carries 200000 more bytes, and all of them must come through unchanged.
    std::string data = "\xff\xd8\xff\xe0 not quite a jpeg, but its bytes must arrive exactly\r\n--\r\n";
    data += std::string(200000, 'x');
    // mtime becomes the file's modification time. The timezone is URL-encoded, and it comes back
    // decoded as "GMT+08:00" in the time log.
    EXPECT_EQ(Upload(alice, photosUp, "a.jpg", data, "&mtime=1700000000&create_time=1600000000&timezone=GMT%2B08:00"),
              kIntakeSuccess);
    EXPECT_EQ(Read("/volume1/Photos/up/a.jpg"), data);
    struct stat st;
    ASSERT_EQ(stat(world.root.path("/volume1/Photos/up/a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000000);
    // The host's mode of a new file in a shared space: nobody else may write it.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask & ~(mode_t)S_IWOTH);
    EXPECT_EQ(st.st_uid, 2001u);
    json_object* entry = nullptr;
    // The time log is keyed by the share path "/Photos/up/a.jpg", without the volume prefix.
    ASSERT_EQ(Get_File_Time_Info_From_Time_Log("/Photos/up/a.jpg", &entry), 0);
    RAIIful_Json holder(entry);
    const char* offset = nullptr;
    Json_Dict_Find_Str(entry, "offset", &offset);
    EXPECT_STREQ(offset, "GMT+08:00");
    // No upload leaves a temporary file in the volume.
    EXPECT_EQ(world.Volume_Temp(), std::vector<std::string>{});
}

TEST_F(IntakeActs, UploadFileRefusalsLeaveNoFile)
{
    // The body always holds these 10 bytes. A size of 11, 9 or -1 gives 5019. Without a size, the
    // check moves on to the format check and the later ones. A size of 2^60 gives 5605 before any
    // size mismatch is reported.
    const std::string data = "0123456789";
    struct Case {
        std::string query;
        std::string filename;
        std::string answer;
    } cases[] = {
        {alice + "act=uploadFile&fileName=a.jpg&size=11&folderId=" + photosUp, "a.jpg",
         Intake_Error(5019, "size not matched!")},
        {alice + "act=uploadFile&fileName=a.jpg&size=9&folderId=" + photosUp, "a.jpg",
         Intake_Error(5019, "size not matched!")},
        {alice + "act=uploadFile&fileName=a.jpg&size=-1&folderId=" + photosUp, "a.jpg",
         Intake_Error(5019, "size not matched!")},
        {alice + "act=uploadFile&fileName=x.txt&folderId=" + photosUp, "x.txt",
         Intake_Error(5041, "File format is unknown!")},
        {alice + "act=uploadFile&folderId=" + photosUp, "a.jpg", Intake_Error(5302, "filename")},
        {alice + "act=uploadFile&fileName=a.jpg&folderId=" + photosUp, "../../evil.jpg",
         Intake_Error(5302, "filename")},
        {alice + "act=uploadFile&fileName=..%2F..%2Fevil.jpg&folderId=" + photosUp, "../../evil.jpg",
         Intake_Error(5302, "filename")},
        {alice + "act=uploadFile&fileName=a.jpg&folderId=" + photosUp, "b.jpg", Intake_Error(5302, "filename")},
        {alice + "act=uploadFile&fileName=a.jpg", "a.jpg", Intake_Error(5302, "get destination folder ID failed.")},
        {alice + "act=uploadFile&fileName=a.jpg&folderId=x1:5", "a.jpg", Intake_Error(5302, "image ID error")},
        {bob + "act=uploadFile&fileName=a.jpg&folderId=" + photosUp, "a.jpg", Intake_Error(5025, "lacked_acl.")},
        {bob + "act=uploadFile&fileName=a.jpg&folderId=" + IntakeWorld::Folder_Id("/volume1/home/alice/ZeDuzov"),
         "a.jpg", Intake_Error(5025, "lacked_acl.")},
        {alice + "act=uploadFile&fileName=a.jpg&size=" + std::to_string(1LL << 60) + "&folderId=" + photosUp, "a.jpg",
         Intake_Error(5605, "Destination data volume full.")},
    };
    for (const Case& c : cases) {
        // The query's fileName and the body's filename differ in three cases, and each such
        // difference is refused with 5302 "filename".
        EXPECT_EQ(world.Answer(c.query, Multipart_Body({}, c.filename, data)), c.answer) << c.query;
        EXPECT_EQ(Folder_Names(world.root.path("/volume1/Photos/up")), std::vector<std::string>{}) << c.query;
        // From Photos/up, a "../../" name would reach /volume1, so both that folder and the root
        // are checked for the escaped file.
        EXPECT_FALSE(Exists("/volume1/evil.jpg"));
        EXPECT_FALSE(Exists("/evil.jpg"));
        EXPECT_EQ(world.Volume_Temp(), std::vector<std::string>{}) << c.query;
    }
    // An upload with a body but no sid is still stopped at the gate with 5000.
    EXPECT_EQ(world.Answer("act=uploadFile&fileName=a.jpg&folderId=" + photosUp, Multipart_Body({}, "a.jpg", data)),
              Intake_Error(5000));
}

TEST_F(IntakeActs, OverwriteFlagKeepsOrReplacesTheOldFile)
{
    ASSERT_EQ(Upload(alice, photosUp, "a.jpg", "first"), kIntakeSuccess);
    // Skipping an existing file still answers success; only the contents show that nothing was
    // written.
    EXPECT_EQ(Upload(alice, photosUp, "a.jpg", "second", "&overwrite=false"), kIntakeSuccess);
    EXPECT_EQ(Read("/volume1/Photos/up/a.jpg"), "first");
    EXPECT_EQ(Upload(alice, photosUp, "a.jpg", "third", "&overwrite=true"), kIntakeSuccess);
    EXPECT_EQ(Read("/volume1/Photos/up/a.jpg"), "third");
    // Without the parameter the user's "upload" setting decides ("skip" by default).
    EXPECT_EQ(Upload(alice, photosUp, "a.jpg", "fourth"), kIntakeSuccess);
    EXPECT_EQ(Read("/volume1/Photos/up/a.jpg"), "third");
    // Neither a skip nor a replace makes a second, renamed copy.
    EXPECT_EQ(Folder_Names(world.root.path("/volume1/Photos/up")), std::vector<std::string>{"a.jpg"});
}

TEST_F(IntakeActs, CreateDirNamesRefusalsAndDefaults)
{
    // The returned folderId must match the ID IntakeWorld computes for the new path, and the
    // folder must appear in LM_Folder.
    json_object* made = world.Json_Answer(alice + "act=createDir&name=trip&folderId=" + photosUp);
    RAIIful_Json holder(made);
    const char* id = nullptr;
    ASSERT_EQ(Json_Dict_Find_Str(made, "folderId", &id), 0);
    EXPECT_EQ(id, IntakeWorld::Folder_Id("/volume1/Photos/up/trip"));
    EXPECT_EQ(WebWorld::Sql("SELECT name FROM LM_Folder WHERE name = 'trip';"), "trip");
    // A file can go into it at once, by its ID.
    EXPECT_EQ(Upload(alice, id, "in.jpg", "bytes"), kIntakeSuccess);
    EXPECT_EQ(Read("/volume1/Photos/up/trip/in.jpg"), "bytes");

    // The errno name and the negated number appear in the message: -17 for an existing folder, -22
    // for a name holding a slash.
    EXPECT_EQ(world.Answer(alice + "act=createDir&name=trip&folderId=" + photosUp),
              Intake_Error(5008, "File exists (-17)"));
    EXPECT_EQ(world.Answer(alice + "act=createDir&name=a%2Fb&folderId=" + photosUp),
              Intake_Error(5302, "Invalid argument (-22)"));
    EXPECT_EQ(world.Answer(bob + "act=createDir&name=x&folderId=" + photosUp), Intake_Error(5025, "no permission."));
    EXPECT_EQ(world.Answer(alice + "act=createDir&name=x&folderId=x1:5"), Intake_Error(5302, "image ID error"));

    // Without a name, the folder is named by the current two-digit local month, and later calls
    // add _1 and then _2. In March this gives "03", "03_1" and "03_2". The month is read once,
    // before the three requests.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char month[16];
    snprintf(month, sizeof month, "%02d", local.tm_mon + 1);
    for (const std::string& expected : {std::string(month), std::string(month) + "_1", std::string(month) + "_2"}) {
        RAIIful_Json answer(world.Json_Answer(alice + "act=createDir&folderId=" + photosUp));
        EXPECT_EQ(Error_Code(answer.Get()), 0);
        EXPECT_TRUE(Exists("/volume1/Photos/up/" + expected)) << expected;
    }
}

TEST_F(IntakeActs, FolderKnownOnlyToTheUploadMapIsAccepted)
{
    // A folder made after Serve has an ID the catalogue does not know, so the upload is refused
    // with "image ID error".
    Settle("/volume1/Photos/fresh");
    std::string id = IntakeWorld::Folder_Id("/volume1/Photos/fresh");
    EXPECT_EQ(Upload(alice, id, "a.jpg", "bytes"), Intake_Error(5302, "image ID error"));
    // upload.json maps a folder ID to a share path. With this one entry, the same ID is accepted
    // and the upload lands in that folder.
    Write_File(world.root.path(LM_INSTALL_ROOT "/etc/upload.json"), "{\"" + id + "\": \"/Photos/fresh\"}");
    EXPECT_EQ(Upload(alice, id, "a.jpg", "bytes"), kIntakeSuccess);
    EXPECT_EQ(Read("/volume1/Photos/fresh/a.jpg"), "bytes");
}

TEST_F(IntakeActs, CreateDirWithoutFolderMakesTheDayFolderOnce)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // With device_name and no folderId, the year/month folder is made without zero padding, and
    // the zero-padded month folder goes inside it. For example, March 2025 gives .../Phone/2025/3
    // holding "03" and then "03_1".
    std::string day = "/volume1/home/alice/ZeDuzov/SmartUpload/Phone/" + std::to_string(local.tm_year + 1900) + "/" +
                      std::to_string(local.tm_mon + 1);
    char month[16];
    snprintf(month, sizeof month, "%02d", local.tm_mon + 1);
    // The folders are made whatever the catalogue then says of them (it may refuse a folder of a
    // home outside the user's media sources: the answer then carries its code, the folder stays).
    for (int i = 0; i < 2; ++i)
        RAIIful_Json answer(world.Json_Answer(alice + "act=createDir&device_name=Phone"));
    EXPECT_EQ(Folder_Names(world.root.path(day)), (std::vector<std::string>{month, std::string(month) + "_1"}));
    // The day folder's quoted ID must appear exactly once in the map. The second search starts
    // just past the first hit and must find nothing, so the two calls do not add a duplicate
    // entry.
    std::string map = Read_File(world.root.path(LM_INSTALL_ROOT "/etc/upload.json"));
    std::string dayId = IntakeWorld::Folder_Id(day);
    ASSERT_NE(map.find("\"" + dayId + "\""), std::string::npos) << map;
    EXPECT_EQ(map.find("\"" + dayId + "\"", map.find("\"" + dayId + "\"") + 1), std::string::npos) << map;
}

TEST_F(IntakeActs, EventAndProgressAnswerTheQueues)
{
    // The photo of the set-up waits for its thumbnails.
    EXPECT_EQ(world.Answer(alice + "act=event"), "{ \"success\": true, \"number\": 1, \"status\": \"sync\" }");
    std::string err;
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-work", "--no-report"}, nullptr, &err), 0) << err;
    EXPECT_EQ(world.Answer(alice + "act=event"), "{ \"success\": true, \"status\": \"complete\", \"number\": 0 }");
    RAIIful_Json progress(world.Json_Answer(alice + "act=progress"));
    // Both counts start at -1, so a missing key can never match the SQL count, which is at least
    // 0.
    int md5 = -1, geocode = -1;
    Json_Dict_Find_Int(progress.Get(), "md5", &md5);
    Json_Dict_Find_Int(progress.Get(), "geocode", &geocode);
    EXPECT_EQ(std::to_string(md5), WebWorld::Sql("SELECT count(*) FROM LM_Media WHERE md5sum IS NULL OR md5sum = '';"));
    EXPECT_EQ(std::to_string(geocode),
              WebWorld::Sql("SELECT count(*) FROM LM_Media WHERE type = 'image' AND country IS NULL;"));
}

TEST_F(IntakeActs, PoolActsCheckTheirParameters)
{
    // The checks come in this order: device, then whether file_uuid is present, then whether it is
    // a non-empty JSON array. Both "x" and "[]" are refused. ["u1"] succeeds even though the pool
    // holds nothing.
    EXPECT_EQ(world.Answer(alice + "act=clearPoolAll"), Intake_Error(5302, "device"));
    EXPECT_EQ(world.Answer(alice + "act=removeFromPool"), Intake_Error(5302, "device"));
    EXPECT_EQ(world.Answer(alice + "act=removeFromPool&device=D1"), Intake_Error(5302, "file uuid"));
    EXPECT_EQ(world.Answer(alice + "act=removeFromPool&device=D1&file_uuid=x"), Intake_Error(5302, "file uuid format"));
    EXPECT_EQ(world.Answer(alice + "act=removeFromPool&device=D1&file_uuid=" + Url("[]")),
              Intake_Error(5302, "file uuid format"));
    EXPECT_EQ(world.Answer(alice + "act=removeFromPool&device=D1&file_uuid=" + Url("[\"u1\"]")), kIntakeSuccess);
    EXPECT_EQ(world.Answer(alice + "act=clearPoolAll&device=D1"), kIntakeSuccess);
}

TEST_F(IntakeActs, UploadBgmKeepsTheFileAndAnInodeLink)
{
    // Both audio bodies come from Silent_Wav with different arguments, so a replacement can be
    // seen in the contents.
    std::string query = alice + "act=uploadBGM&fileName=song.mp3";
    const std::string song = Silent_Wav(800), other = Silent_Wav(1600);
    EXPECT_EQ(world.Answer(query, Multipart_Body({}, "song.mp3", song)), kIntakeSuccess);
    const std::string folder = "/volume1/home/alice/.@lm3_music";
    EXPECT_EQ(Read(folder + "/song.mp3"), song);
    struct stat st;
    ASSERT_EQ(stat(world.root.path(folder + "/song.mp3").c_str(), &st), 0);
    // readlink does not add a terminator, so the buffer starts zeroed and at most size-1 bytes are
    // read. The link is named by the inode number and points at the relative name "song.mp3".
    char target[256] = "";
    std::string link = world.root.path(folder + "/" + std::to_string((unsigned long)st.st_ino));
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "song.mp3");
    // A second upload of the name replaces it.
    EXPECT_EQ(world.Answer(query, Multipart_Body({}, "song.mp3", other)), kIntakeSuccess);
    EXPECT_EQ(Read(folder + "/song.mp3"), other);
    // Music is audio by content: a page or a picture under a song's name neither lands nor replaces.
    const std::string picture = Read("/volume1/Photos/old/kept.jpg");
    for (const std::string& bytes : {std::string("<html><script>alert(1)</script></html>"), picture}) {
        EXPECT_EQ(world.Answer(query, Multipart_Body({}, "song.mp3", bytes)),
                  Intake_Error(5041, "File format is unknown!"));
        EXPECT_EQ(Read(folder + "/song.mp3"), other);
    }
    // A new name with non-audio bytes leaves no file behind.
    EXPECT_EQ(world.Answer(alice + "act=uploadBGM&fileName=page.mp3", Multipart_Body({}, "page.mp3", "la la la")),
              Intake_Error(5041, "File format is unknown!"));
    EXPECT_EQ(access(world.root.path(folder + "/page.mp3").c_str(), F_OK), -1);
    // The body's "../x.mp3" differs from fileName and is refused with "filename".
    EXPECT_EQ(world.Answer(alice + "act=uploadBGM&fileName=song.mp3", Multipart_Body({}, "../x.mp3", "x")),
              Intake_Error(5302, "filename"));
}

}  // namespace
