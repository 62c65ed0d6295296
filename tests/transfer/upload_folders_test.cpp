// Automatic upload folders and upload pools, called directly on a prepared host (alice and bob,
// the share "Photos"): device folders and the device map, month folders and their rollover, the
// pools of each user and device, and the capture-time entries of uploads.
#include "transfer/intake/upload_folders.h"

#include "base/root_path.h"
#include "catalogue/core/media_sources.h"
#include "catalogue/core/settings.h"
#include "catalogue/indexing/timezone_log.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/user_switch.h"
#include "tests/support/media_maker.h"
#include "tests/support/photos_host.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Calls the upload-folder code directly on a host prepared with alice, bob and the Photos share,
// then checks paths, ownership and modes on disk. A base folder is built from the user's
// destination, a Backup or SmartUpload kind folder, and a per-device folder whose name the device
// map file keeps per device id. The month folder below it is picked from the file's dates and from
// how full existing folders are. Month lookups run with alice's effective identity and are
// switched back to root afterwards. Success pools are JSON files kept per user and device, keyed
// by file UUID.
const char kAliceRoot[] = "/volume1/home/alice/ZeDuzov";

class Upload_Folders : public ::testing::Test {
protected:
    TestRoot root_;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Prepare_Photos_And_Alice(2001, 2001, 2));
        // bob, uid and gid 2002, is a second user whose pools must stay apart from alice's.
        HostUser bob;
        bob.strName = "bob";
        bob.uid = bob.gid = 2002;
        ASSERT_EQ(Host_Add_User(bob), 0);
        ASSERT_EQ(Initialize_Configure(), 0);
    }

    static std::string Base(const char* user, bool backup, const char* name, const char* id, int expect = 0)
    {
        // The shared flag is an output these tests leave unchecked; the returned path ends with a
        // slash.
        int shared = -1;
        std::string base;
        EXPECT_EQ(Get_Upload_Base_Folder_Path_Without_Date(user, backup, name, id, shared, base), expect)
            << (name ? name : "(null)");
        return base;
    }

    static std::string Map_Value(const char* device)
    {
        RAIIful_Json map(Json_From_File(LM_DEVICE_MAPPING_FILE));
        const char* value = nullptr;
        // Gives "" both when the device id is missing and when its value is null.
        return Json_Dict_Find_Str(map, device, &value) == 0 && value ? value : "";
    }

    // The month folder chosen for a file, as the upload core asks for it: as the user.
    static std::string Month(const std::string& received, const char* name, int64_t ctime, int64_t mtime,
                             const std::string& base, int expect = 0)
    {
        // The switch back to root comes before the result checks, and those checks are EXPECT, not
        // ASSERT, so a failing check never leaves the process running as alice.
        EXPECT_EQ(ChCurProc_Uid_and_Gid(-1, "alice"), 0);
        std::string folder;
        int rc = Get_Auto_Upload_Folder("alice", received.c_str(), name, ctime, mtime, base.c_str(), folder);
        EXPECT_EQ(ChCurProc_To_Root(), 0);
        EXPECT_EQ(rc, expect);
        return folder;
    }

    // count entries in a folder (made as needed).
    static void Fill(const std::string& folder, int count, const std::string& stem = "f")
    {
        std::error_code error;
        // Missing parents are made too, so Fill can run before any upload has made the month
        // folder.
        std::filesystem::create_directories(Lm_Path(folder), error);
        ASSERT_FALSE(error) << folder;
        for (int i = 0; i < count; ++i) {
            // Empty files are enough, since the fullness checks below only count entries.
            int fd = open(Lm_Path(folder + "/" + stem + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }

    static std::vector<std::string> Pool_Files() { return Folder_Names(Lm_Path(LM_UPLOAD_POOL_FOLDER)); }
};

TEST_F(Upload_Folders, DeviceFolderSitsUnderTheKindFolderOfTheHomeDestination)
{
    std::string base = Base("alice", false, "Phone", "D1");
    // For a home destination the base is kAliceRoot, then SmartUpload, then the device name, with
    // a trailing slash.
    EXPECT_EQ(base, std::string(kAliceRoot) + "/SmartUpload/Phone/");
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(base).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 2001u);  // made as the user, private in the home
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The first request records device id D1 against folder name Phone.
    EXPECT_EQ(Map_Value("D1"), "Phone");

    // backup=true swaps the kind folder to Backup.
    EXPECT_EQ(Base("alice", true, "Phone", "D1"), std::string(kAliceRoot) + "/Backup/Phone/");
    // Without a name the folder is "Unknown device" and the map is left alone.
    EXPECT_EQ(Base("alice", false, nullptr, "D7"), std::string(kAliceRoot) + "/SmartUpload/Unknown device/");
    EXPECT_EQ(Map_Value("D7"), "");
    // A null user is refused with -22 and an empty path.
    EXPECT_EQ(Base(nullptr, false, "Phone", "D1", -22), "");
}

TEST_F(Upload_Folders, ASharedDestinationKeepsAFolderPerUser)
{
    ASSERT_EQ(Set_User_Defualt_Upload_Destination("alice", 0, "Photos"), 0);
    // A shared destination puts ZeDuzov/<user> under the share so users on one share stay apart,
    // and the folder is still owned by alice.
    EXPECT_EQ(Base("alice", false, "Phone", "D1"), "/volume1/Photos/ZeDuzov/alice/SmartUpload/Phone/");
    struct stat st;
    ASSERT_EQ(stat(Lm_Path("/volume1/Photos/ZeDuzov/alice/SmartUpload/Phone").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 2001u);
}

TEST_F(Upload_Folders, ASecondDeviceOfTheSameNameGetsTheNextNumberedFolderAndKeepsIt)
{
    EXPECT_EQ(Base("alice", false, "Phone", "D1"), std::string(kAliceRoot) + "/SmartUpload/Phone/");
    // D2 reports the same name, but Phone already belongs to D1, so D2 gets Phone-1 and the map
    // records it. D3 then gets Phone-2.
    EXPECT_EQ(Base("alice", false, "Phone", "D2"), std::string(kAliceRoot) + "/SmartUpload/Phone-1/");
    EXPECT_EQ(Map_Value("D2"), "Phone-1");
    EXPECT_EQ(Base("alice", false, "Phone", "D3"), std::string(kAliceRoot) + "/SmartUpload/Phone-2/");
    // Later requests with the plain name keep the numbered folder; the first device keeps its own.
    EXPECT_EQ(Base("alice", false, "Phone", "D2"), std::string(kAliceRoot) + "/SmartUpload/Phone-1/");
    EXPECT_EQ(Base("alice", false, "Phone", "D1"), std::string(kAliceRoot) + "/SmartUpload/Phone/");
    // A device that reports a new name gets a new folder.
    EXPECT_EQ(Base("alice", false, "Tablet", "D2"), std::string(kAliceRoot) + "/SmartUpload/Tablet/");
    // The map entry follows the newly reported name.
    EXPECT_EQ(Map_Value("D2"), "Tablet");
    // The map is replaced whole: no temporary file stays beside it.
    for (const std::string& name : Folder_Names(Lm_Path(LM_INSTALL_ROOT "/etc")))
        EXPECT_EQ(name.find("device_mapping."), std::string::npos) << name;
}

TEST_F(Upload_Folders, OnlyTheNameAndANumberFromOneMatchAMappedFolder)
{
    // Folder names that merely begin with the device name are not its own.
    struct Case {
        const char* mapped;
        const char* expect;
    } cases[] = {
        {"Phone-3", "Phone-3"}, {"Phone", "Phone"}, {"Phone-0", "Phone"},  {"Phone-01", "Phone"},
        {"Phone-", "Phone"},    {"Phone-1a", "Phone"}, {"Phonebook", "Phone"}, {"Ph", "Phone"},
    };
    // Each case writes a fresh map holding only D9, so cases cannot affect each other. Phone-3 is
    // kept even though Phone-1 and Phone-2 were never made. Phone-0, Phone-01, Phone-, Phone-1a,
    // Phonebook and Ph all fall back to Phone.
    for (const Case& c : cases) {
        RAIIful_Json map(Json_Dict_Init());
        Json_Dict_Add_Str(map, "D9", c.mapped);
        ASSERT_EQ(Json_To_File(LM_DEVICE_MAPPING_FILE, map), 0);
        EXPECT_EQ(Base("alice", false, "Phone", "D9"), std::string(kAliceRoot) + "/SmartUpload/" + c.expect + "/")
            << c.mapped;
    }
}

TEST_F(Upload_Folders, DeviceNamesThatAreNoFileNamesAreRefused)
{
    // Empty, dot, dot-dot, a slash, a tab and an absolute path are each refused with -22.
    const char* names[] = {"../../x", "", ".", "..", "a/b", "tab\tname", "/abs"};
    for (const char* name : names)
        EXPECT_EQ(Base("alice", false, name, "D1", -22), "") << name;
    std::string long_name(256, 'n');
    // A 256-character name is refused as well.
    EXPECT_EQ(Base("alice", false, long_name.c_str(), "D1", -22), "");
    // Refusal comes before anything is written: no stray folder, no destination root and no map
    // file.
    EXPECT_EQ(access(Lm_Path("/volume1/home/x").c_str(), F_OK), -1);
    EXPECT_EQ(access(Lm_Path(kAliceRoot).c_str(), F_OK), -1);
    EXPECT_EQ(access(Lm_Path(LM_DEVICE_MAPPING_FILE).c_str(), F_OK), -1);
}

TEST_F(Upload_Folders, MonthFolderComesFromTheCaptureDateAndRollsOverWhenFull)
{
    // UTC fixes the conversion of epoch times into months.
    Zone_Guard zone("UTC");
    std::string base = Base("alice", false, "Phone", "D1");
    std::string photo = Make_Image("shot.jpg", {"-DateTimeOriginal=2021:03:04 10:00:00"});
    std::string month = std::string(kAliceRoot) + "/SmartUpload/Phone/2021/03";
    // The capture date 2021-03 wins over the client times, which would give 2023-11.
    EXPECT_EQ(Month(photo, "shot.jpg", 1700000000, 1700000000, base), month);
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(month).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 2001u);

    // 999 entries still leave room, so the same month is returned. The 1000th entry makes it full
    // and month-1 is used. Once month-1 also holds 1000 entries, month-2 follows.
    ASSERT_NO_FATAL_FAILURE(Fill(month, 999));
    EXPECT_EQ(Month(photo, "shot.jpg", 0, 0, base), month);
    ASSERT_NO_FATAL_FAILURE(Fill(month, 1, "last"));
    EXPECT_EQ(Month(photo, "shot.jpg", 0, 0, base), month + "-1");
    ASSERT_NO_FATAL_FAILURE(Fill(month + "-1", 1000));
    EXPECT_EQ(Month(photo, "shot.jpg", 0, 0, base), month + "-2");
}

TEST_F(Upload_Folders, AFileOfTheSameNameInAnyCaseSendsTheUploadToTheNextFolder)
{
    std::string base = Base("alice", false, "Phone", "D1");
    std::string photo = Make_Image("shot.jpg", {"-DateTimeOriginal=2021:03:04 10:00:00"});
    std::string month = std::string(kAliceRoot) + "/SmartUpload/Phone/2021/03";
    EXPECT_EQ(Month(photo, "other.jpg", 0, 0, base), month);
    // An existing SHOT.JPG clashes with shot.jpg despite the case difference, so shot.jpg moves to
    // month-1 while other.jpg still fits in the month.
    Write_File(Lm_Path(month + "/SHOT.JPG"), "x");
    EXPECT_EQ(Month(photo, "shot.jpg", 0, 0, base), month + "-1");
    EXPECT_EQ(Month(photo, "other.jpg", 0, 0, base), month);
}

TEST_F(Upload_Folders, WithoutACaptureDateTheClientTimesDecide)
{
    Zone_Guard zone("UTC");
    std::string base = Base("alice", false, "Phone", "D1");
    std::string plain = Make_Image("plain.png");
    std::string root = std::string(kAliceRoot) + "/SmartUpload/Phone/";
    // 1700000000 is 2023-11-14, 1600000000 2020-09-13 (UTC).
    EXPECT_EQ(Month(plain, "plain.png", 1600000000, 1700000000, base), root + "2020/09");
    // A zero ctime counts as not given, so the client mtime 1700000000 decides.
    EXPECT_EQ(Month(plain, "plain.png", 0, 1700000000, base), root + "2023/11");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};  // 2017-07-14
    ASSERT_EQ(utimensat(AT_FDCWD, Lm_Path(plain).c_str(), times, 0), 0);
    // With both client times at -1, the month comes from the received file's own mtime, set just
    // above while atime is left untouched.
    EXPECT_EQ(Month(plain, "plain.png", -1, -1, base), root + "2017/07");
    // An empty received path with a null name is refused with -22.
    EXPECT_EQ(Month("", nullptr, 0, 0, base, -22), "");
}

TEST_F(Upload_Folders, PoolsRecordEachUsersDeviceFilesApart)
{
    // Before any add, the lookup finds nothing and the log-file query returns 0, as no pool file
    // exists yet.
    EXPECT_EQ(Check_File_UUID_in_Success_Pool("alice", "D1", "u1"), 0);
    char* file = nullptr;
    EXPECT_EQ(Get_Device_User_Upload_Success_Log_File("alice", "D1", &file), 0);
    Add_File_UUID_into_Success_Pool("alice", "D1", "u1");
    Add_File_UUID_into_Success_Pool("alice", "D1", "u2");
    Add_File_UUID_into_Success_Pool("bob", "D1", "u3");
    // Two pool files result: alice and bob each get their own pool for D1 even though the device
    // id is the same.
    EXPECT_EQ(Pool_Files().size(), 2u);
    EXPECT_EQ(Check_File_UUID_in_Success_Pool("alice", "D1", "u1"), 1);
    EXPECT_EQ(Check_File_UUID_in_Success_Pool("alice", "D1", "u3"), 0);
    EXPECT_EQ(Check_File_UUID_in_Success_Pool("bob", "D1", "u3"), 1);
    EXPECT_EQ(Check_File_UUID_in_Success_Pool("alice", "D2", "u1"), 0);

    // Once a pool exists, the query returns 1 and hands over its path, which path then owns.
    ASSERT_EQ(Get_Device_User_Upload_Success_Log_File("alice", "D1", &file), 1);
    RAIIful_Char_Pointer path(file);
    RAIIful_Json pool(Json_From_File(path.Get()));
    // UUIDs are keys of file_uuid with empty values, stored beside the device and user they belong
    // to.
    EXPECT_STREQ(Json_To_Plain_String(pool),
                 "{\"device\":\"D1\",\"user_name\":\"alice\",\"file_uuid\":{\"u1\":\"\",\"u2\":\"\"}}");
    // A null user or a null device gives -161.
    EXPECT_EQ(Get_Device_User_Upload_Success_Log_File(nullptr, "D1", &file), -161);
    EXPECT_EQ(Check_File_UUID_in_Success_Pool("alice", nullptr, "u1"), -161);
}

TEST_F(Upload_Folders, ConcurrentFirstUploadsOfADeviceShareOnePoolFile)
{
    const int kChildren = 6;
    std::vector<pid_t> children;
    // Six forked children add distinct UUIDs for a user and device that have no pool yet, so they
    // race to create it.
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Add_File_UUID_into_Success_Pool("alice", "D1", ("u" + std::to_string(i)).c_str());
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    // Exactly one pool file must result, and none of the six additions may be lost.
    ASSERT_EQ(Pool_Files().size(), 1u);
    for (int i = 0; i < kChildren; ++i)
        EXPECT_EQ(Check_File_UUID_in_Success_Pool("alice", "D1", ("u" + std::to_string(i)).c_str()), 1) << i;
}

TEST_F(Upload_Folders, PoolLookupsRunAsRootAndGiveTheUserBack)
{
    Add_File_UUID_into_Success_Pool("alice", "D1", "u1");
    ASSERT_EQ(ChCurProc_Uid_and_Gid(-1, "alice"), 0);
    int found = Check_File_UUID_in_Success_Pool("alice", "D1", "u1");
    Add_File_UUID_into_Success_Pool("alice", "D1", "u2");
    // euid is read before the switch back and must still be 2001, so any identity change inside
    // the pool calls is undone before they return. found is checked only once the process is root
    // again.
    uid_t euid = geteuid();
    ASSERT_EQ(ChCurProc_To_Root(), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(euid, 2001u);
    EXPECT_EQ(Check_File_UUID_in_Success_Pool("alice", "D1", "u2"), 1);
}

TEST_F(Upload_Folders, TimeInfoIsRecordedUnderTheJoinedPath)
{
    // The directory and name are joined into the log key, and the offset string is stored with the
    // two times.
    Add_Upload_File_Time_Info("/home/Phone", "a.jpg", "GMT+08:00", 1700000000, 1690000000);
    json_object* entry = nullptr;
    ASSERT_EQ(Get_File_Time_Info_From_Time_Log("/home/Phone/a.jpg", &entry), 0);
    // The entry is handed to the caller and released by RAIIful_Json.
    RAIIful_Json held(entry);
    const char* offset = nullptr;
    EXPECT_EQ(Json_Dict_Find_Str(entry, "offset", &offset), 0);
    EXPECT_STREQ(offset, "GMT+08:00");
    // A name that is no file name is not recorded.
    Add_Upload_File_Time_Info("/home/Phone", "../b.jpg", nullptr, 1, 1);
    // The lookup uses /home/b.jpg, where the joined path would lead, and finds no entry.
    EXPECT_EQ(Get_File_Time_Info_From_Time_Log("/home/b.jpg", &entry), -61);
}

} // namespace
