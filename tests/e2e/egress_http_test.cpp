// egress over HTTP on a served root of the demo's accounts, through lighttpd and its fcgiwrap workers
// with the host's thumbnail worker running: ranges byte for byte, thumbnails and their refusals, zips,
// visitors, music, video, upgrade.
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/http_client.h"

#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/ops/transfer_files.h"
#include "tests/support/dated_photo.h"
#include "tests/support/media_maker.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kAlbum[] = "GE:1700000001";
const char kNoSession[] = "{\"error_code\":5000}";
const char kRunning[] = "{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n";

std::string Error(int code) { return "{ \"error_code\": " + std::to_string(code) + " }"; }

// The bytes of a file from first, count of them.
std::string Bytes(const std::string& path, long long first, long long count)
{
    return Read_File(path).substr((size_t)first, (size_t)count);
}

// The target of a symbolic link.
std::string Read_Link(const std::string& path)
{
    char buf[256];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, (size_t)n);
}

// A client of its own in the background: curl writes the body into a pipe the test leaves unread, so
// the answer cannot end, however slow the machine, until Take reads it to the end. The curl program,
// not the in-process client: the held reader has to be a process of its own beside the test's requests.
class Held_Curl {
public:
    explicit Held_Curl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-g", "-o", "-"};
        argv.insert(argv.end(), args.begin(), args.end());
        int ends[2];
        if (pipe(ends) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            close(ends[1]);
            std::vector<char*> raw;
            for (std::string& arg : argv)
                raw.push_back(&arg[0]);
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(127);
        }
        close(ends[1]);
        body_ = ends[0];
    }
    ~Held_Curl() { Take(); }

    // Whether the first bytes of the body have come within the given milliseconds.
    bool Started(int ms)
    {
        pollfd ready = {body_, POLLIN, 0};
        return body_ >= 0 && poll(&ready, 1, ms) == 1;
    }

    bool Running()
    {
        if (pid_ <= 0 || reaped_)
            return false;
        if (waitpid(pid_, &status_, WNOHANG) == 0)
            return true;
        reaped_ = true;
        return false;
    }

    // Reads the body to its end; the exit status of curl, -1 when it never ran.
    int Take(std::string* body = nullptr)
    {
        char buf[65536];
        ssize_t n;
        while (body_ >= 0 && ((n = read(body_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0 && body)
                body->append(buf, (size_t)n);
        if (body_ >= 0)
            close(body_);
        body_ = -1;
        if (pid_ > 0 && !reaped_ && waitpid(pid_, &status_, 0) == pid_)
            reaped_ = true;
        int status = reaped_ ? status_ : -1;
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int body_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};

class EgressHttp : public ::testing::Test {
protected:
    // One worker for egress; a case that holds several of its requests at once sets more.
    EgressHttp() { server.egress_workers = 1; }

    // The files a case sends: each case makes only its own, so the thumbnail worker it waits on has
    // only those to make.
    enum Media : unsigned {
        kTwoA = 1,         // two a.jpg of different folders
        kOddNames = 2,     // a name lighttpd would decode, beside the file it would then open
        kHeic = 4,         // an HEIC named with two dots
        kRanges = 8,       // a file of exactly 1000 bytes, and one emptied after cataloguing
        kBig = 16,         // a large incompressible one, for a zip that streams for a while
        kUnopenable = 32,  // names the web server cannot open from an X-Sendfile header
        // The demo's media that cases name: a photo in alice's home, two in "Photos", a video.
        kGarden = 64,
        kChristmas = 128,
        kSpring = 256,
        kClip = 512,
    };

    // The case's files made, the root served (first use, upgrade gate, synchronisation) with the
    // host's thumbnail worker running, and alice's and bob's sessions.
    void Serve(unsigned media)
    {
        if (media & kGarden)
            server.Photo("/volume1/home/alice/ZeDuzov/garden.jpg", "2021:06:01 12:00:00", "olive");
        if (media & kChristmas)
            server.Photo("/volume1/Photos/2019/christmas.jpg", "2019:12:25 10:00:00", "firebrick");
        if (media & kSpring)
            server.Photo("/volume1/Photos/2023/spring.jpg", "2023:04:02 09:15:00", "seagreen");
        if (media & kClip)
            server.Video("/volume1/home/alice/ZeDuzov/clip.mp4", "2022-05-05T12:00:00Z");
        if (media & kTwoA) {
            Photo("/volume1/Photos/one/a.jpg", "2021:06:01 12:00:00", "teal");
            Photo("/volume1/Photos/two/a.jpg", "2021:06:02 12:00:00", "navy");
        }
        if (media & kOddNames) {
            Photo("/volume1/Photos/odd/a b%41.jpg", "2021:06:03 12:00:00", "orange");
            Photo("/volume1/Photos/odd/a bA.jpg", "2021:06:03 12:00:00", "purple");
        }
        if (media & kHeic) {
            // The JPEG lies outside every share: the worker has one file less to make before the HEIC.
            const std::string source = server.root.dir() + "/phone.jpg";
            Make_Dated_Photo(source, "2021:06:04 12:00:00", "pink");
            ASSERT_EQ(Make_Folders(server.root.path("/volume1/Photos/phone")), 0);
            Media_Tool({"/usr/bin/heif-enc", "-q", "50", "-o", server.root.path("/volume1/Photos/phone/x.y.HEIC"), source});
        }
        if (media & kRanges) {
            ASSERT_EQ(Make_Folders(server.root.path("/volume1/Photos/ranges")), 0);
            Media_Tool({"/usr/bin/convert", "-size", "8x8", "xc:red",
                        server.root.path("/volume1/Photos/ranges/thousand.jpg")});
            Pad(server.root.path("/volume1/Photos/ranges/thousand.jpg"), 1000);
            Photo("/volume1/Photos/ranges/empty.jpg", "2021:06:05 12:00:00", "teal");
        }
        if (media & kBig) {
            Photo("/volume1/Photos/big/big.jpg", "2021:06:06 12:00:00", "teal");
            Pad(server.root.path("/volume1/Photos/big/big.jpg"), 6 << 20);
        }
        if (media & kUnopenable) {
            Photo("/volume1/Photos/odd/ctl\x01.jpg", "2021:06:07 12:00:00", "olive");
            Photo("/volume1/Photos/odd/bad\xff.jpg", "2021:06:08 12:00:00", "maroon");
        }
        ASSERT_EQ(Make_Folders(server.root.path("/volume1/Photos")), 0);
        ASSERT_EQ(Open_To_All({server.root.path("/volume1/Photos")}), 0);
        server.Serve();
        if (media & kRanges) {
            ASSERT_EQ(truncate(server.root.path("/volume1/Photos/ranges/empty.jpg").c_str(), 0), 0);
        }
        server.Start();
        server.Start_Thumbnail_Daemon();
        alice = "sid=" + server.Login("alice") + "&";
        bob = "sid=" + server.Login("bob") + "&";
    }

    // A dated JPEG at a logical path; folders made.
    void Photo(const std::string& logical, const std::string& captured, const std::string& colour)
    {
        const std::string real = server.root.path(logical);
        ASSERT_EQ(Make_Folders(real.substr(0, real.rfind('/'))), 0) << logical;
        Make_Dated_Photo(real, captured, colour);
    }

    // Appends random bytes until the file is size bytes long (JPEG readers ignore them).
    void Pad(const std::string& path, long long size)
    {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        ASSERT_LE(st.st_size, size) << path;
        std::string pad((size_t)(size - st.st_size), '\0');
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (size_t at = 0; at < pad.size();) {
            ssize_t n = read(fd, &pad[at], pad.size() - at);
            ASSERT_GT(n, 0) << "/dev/urandom";
            at += (size_t)n;
        }
        close(fd);
        Write_File(path, Read_File(path) + pad);
    }

    std::string Id(const std::string& name)
    {
        std::string id = server.Media_Id(name);
        EXPECT_FALSE(id.empty()) << name;
        return id;
    }

    // The item folder of a file's thumbnails (real path).
    std::string Thumb_Dir(const std::string& logical)
    {
        struct stat st {};
        EXPECT_EQ(stat(server.root.path(logical).c_str(), &st), 0) << logical;
        return server.root.path("/volume1/.@thumbnail/" + std::to_string((long long)st.st_ino));
    }

    // egress's answer; the body written to a file of the root's folder when toFile.
    E2eAnswer Egress(const std::string& query, const std::vector<std::string>& headers = {}, const std::string& jar = "",
                     bool toFile = false)
    {
        E2eRequest request;
        request.jar = jar;
        request.headers = headers;
        if (toFile)
            request.body_file = Body_File();
        E2eAnswer answer = server.Call("egress", query, request);
        EXPECT_TRUE(answer.Header("X-Sendfile").empty()) << query;
        EXPECT_TRUE(answer.Header("X-Sendfile2").empty()) << query;
        return answer;
    }

    std::string Body_File() const { return server.root.dir() + "/egress-body"; }

    // Waits (up to 60 s) for the worker to make a thumbnail; its real path.
    // The worker renames each thumbnail into place and writes the item's info.json after the last
    // one: until then egress answers that the thumbnails are still being made, so a test that asks
    // for one as soon as its file appears fails on a loaded machine.
    std::string Await(const std::string& logical, const std::string& name)
    {
        std::string path = Thumb_Dir(logical) + "/" + name, info = Thumb_Dir(logical) + "/info.json";
        for (int i = 0; i < 600 && (access(path.c_str(), R_OK) != 0 || access(info.c_str(), R_OK) != 0); ++i)
            usleep(100000);
        EXPECT_EQ(access(path.c_str(), R_OK), 0) << path << "\n" << Read_File(server.root.dir() + "/thumbnail.log");
        EXPECT_EQ(access(info.c_str(), R_OK), 0) << info << "\n" << Read_File(server.root.dir() + "/thumbnail.log");
        return path;
    }

    E2eServer server;
    std::string alice, bob;
};

TEST_F(EgressHttp, RangesAndNamesArriveByteForByte)
{
    ASSERT_NO_FATAL_FAILURE(Serve(kRanges | kOddNames | kHeic));
    const std::string file = server.root.path("/volume1/Photos/ranges/thousand.jpg");
    const std::string query = alice + "act=download_single_file&imageID=" + Id("thousand.jpg");
    struct Case {
        std::string range;  // "" sends no Range header
        int status;
        long long first, count;
        std::string contentRange;
    } cases[] = {
        {"", 200, 0, 1000, ""},
        {"bytes=0-", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=100-199", 206, 100, 100, "bytes 100-199/1000"},
        {"bytes=100-", 206, 100, 900, "bytes 100-999/1000"},
        {"bytes=010-019", 206, 10, 10, "bytes 10-19/1000"},
        {"bytes=0-1,5-6", 206, 0, 2, "bytes 0-1/1000"},
        {"bytes=0-1000", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=-500", 206, 500, 500, "bytes 500-999/1000"},
        // Headers egress ignores: the whole file, though lighttpd would refuse them.
        {"bytes=200-100", 200, 0, 1000, ""},
        {"bytes=0-1,200-100", 200, 0, 1000, ""},
        {"items=0-9", 200, 0, 1000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        std::vector<std::string> headers;
        if (!c.range.empty())
            headers.push_back("Range: " + c.range);
        E2eAnswer answer = Egress(query, headers, "", true);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.Header("Content-Length"), std::vector<std::string>{std::to_string(c.count)});
        EXPECT_EQ(answer.Header("Content-Disposition"),
                  std::vector<std::string>{"attachment;filename=\"thousand.jpg\";filename*=UTF-8''thousand.jpg"});
        std::vector<std::string> contentRange;
        if (!c.contentRange.empty())
            contentRange.push_back(c.contentRange);
        EXPECT_EQ(answer.Header("Content-Range"), contentRange);
        EXPECT_TRUE(Read_File(Body_File()) == Bytes(file, c.first, c.count)) << "the bytes differ from the file's";
    }
    for (const char* range : {"bytes=1200-", "bytes=1000-1001"}) {
        E2eAnswer refused = Egress(query, {std::string("Range: ") + range});
        EXPECT_EQ(refused.status, 416) << range;
        EXPECT_EQ(refused.Header("Content-Range"), std::vector<std::string>{"bytes */1000"}) << range;
        EXPECT_EQ(refused.body, "") << range;
    }
    E2eAnswer empty = Egress(alice + "act=download_single_file&imageID=" + Id("empty.jpg"), {"Range: bytes=0-"});
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.Header("Accept-Ranges"), std::vector<std::string>{"none"});
    EXPECT_EQ(empty.body, "");

    // "%41" stays in the name: lighttpd opens this file, not "a bA.jpg".
    E2eAnswer odd = Egress(alice + "act=download_single_file&imageID=" + Id("a b%41.jpg"), {}, "", true);
    EXPECT_EQ(odd.status, 200);
    EXPECT_TRUE(Read_File(Body_File()) == Read_File(server.root.path("/volume1/Photos/odd/a b%41.jpg")));
    EXPECT_EQ(odd.Header("Content-Disposition"),
              std::vector<std::string>{"attachment;filename=\"a%20b%2541.jpg\";filename*=UTF-8''a%20b%2541.jpg"});

    // transfer_jpg sends an HEIC's full-size JPEG thumbnail as "<base>.jpg".
    const std::string heic = "/volume1/Photos/phone/x.y.HEIC";
    std::string orisize = Await(heic, "orisize.jpg");
    E2eAnswer jpeg = Egress(alice + "act=download_single_file&transfer_jpg=true&imageID=" + Id("x.y.HEIC"), {}, "", true);
    EXPECT_EQ(jpeg.status, 200);
    EXPECT_EQ(jpeg.Header("Content-Disposition"),
              std::vector<std::string>{"attachment;filename=\"y.jpg\";filename*=UTF-8''y.jpg"});
    EXPECT_EQ(jpeg.Header("Content-Type"), std::vector<std::string>{"image/jpeg; charset=binary"});
    EXPECT_TRUE(Read_File(Body_File()) == Read_File(orisize));
}

TEST_F(EgressHttp, ThumbnailsTheirRefusalsAndTheUpgradeGate)
{
    ASSERT_NO_FATAL_FAILURE(Serve(kGarden | kSpring));
    const std::string garden = "/volume1/home/alice/ZeDuzov/garden.jpg";
    const std::string of = alice + "act=thumbnail_from_inode&imageID=" + Id("garden.jpg");
    std::string small = Await(garden, "256.jpg"), large = Await(garden, "1080.jpg");
    E2eAnswer eq256 = Egress(of + "&preferred_short_side_length=eq256", {}, "", true);
    EXPECT_EQ(eq256.status, 200);
    EXPECT_TRUE(Read_File(Body_File()) == Read_File(small));
    Egress(of + "&preferred_short_side_length=eq720", {}, "", true);
    EXPECT_TRUE(Read_File(Body_File()) == Read_File(large));
    // A ready thumbnail needs no wait.
    E2eAnswer ready = Egress(alice + "act=thumbnail_immediate&wait_timeout=0&preferred_short_side_length=256&imageID=" +
                                 Id("garden.jpg"),
                             {}, "", true);
    EXPECT_EQ(ready.status, 200);
    EXPECT_TRUE(Read_File(Body_File()) == Read_File(small));

    struct Case {
        std::string query;
        std::string body;
    } cases[] = {
        {of + "&preferred_short_side_length=eq300", Error(5302)},
        {of, Error(5303)},
        {alice + "act=slide_from_inode&imageID=" + Id("garden.jpg"), Error(5016)},
        {bob + "act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=" + Id("garden.jpg"), Error(5025)},
        {alice + "act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=v1:999999999", Error(5028)},
        {"", kNoSession},
        {alice, kNoSession},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Egress(c.query).body, c.body) << c.query;

    // The worker's results forced for one file: still being made, then not supported.
    const std::string spring = "/volume1/Photos/2023/spring.jpg";
    const std::string springOf = alice + "act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=" + Id("spring.jpg");
    server.Hostctl({"thumbnail-force", spring, "load", "-115"});
    EXPECT_EQ(Egress(springOf).body, Error(5008));
    server.Hostctl({"thumbnail-force", spring, "load", "-191"});
    EXPECT_EQ(Egress(springOf).body, Error(5016));
    server.Hostctl({"thumbnail-force", spring, "clear"});

    // A photo whose thumbnails are gone: thumbnail_immediate queues it and waits for the worker.
    std::string err;
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-free", spring}, nullptr, &err), 0) << err;
    E2eAnswer made = Egress(alice + "act=thumbnail_immediate&wait_timeout=30&preferred_short_side_length=256&imageID=" +
                                Id("spring.jpg"),
                            {}, "", true);
    EXPECT_EQ(made.status, 200);
    EXPECT_TRUE(Read_File(Body_File()) == Read_File(Thumb_Dir(spring) + "/256.jpg"));

    ASSERT_EQ(Update_Database_Upgrade_Status("upgrading", 9), 0);
    for (const char* act : {"thumbnail_from_inode", "slide_from_inode", "thumbnail_immediate", "download_single_file",
                            "download_multiple_files", "download_BGM", "get_transcode_status", "preview_video"})
        EXPECT_EQ(Egress(alice + "act=" + act + "&imageID=" + Id("garden.jpg")).body, kRunning) << act;
    ASSERT_EQ(Update_Database_Upgrade_Status("complete", 9), 0);
}

TEST_F(EgressHttp, ZipsStreamWholeAndLeaveNoStagingFolder)
{
    // A zip held by a client that stops reading keeps a worker while a thumbnail is asked for.
    server.egress_workers = 4;
    ASSERT_NO_FATAL_FAILURE(Serve(kTwoA | kBig | kGarden | kChristmas));
    std::vector<std::string> both;
    std::string ids = Id("a.jpg");
    for (size_t at = 0; at <= ids.size();) {
        size_t end = ids.find('\n', at);
        both.push_back(ids.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? ids.size() + 1 : end + 1;
    }
    ASSERT_EQ(both.size(), 2u) << ids;
    // A folder a crashed process left, with a link to a file of bob's: swept, never zipped.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    std::string staging = server.root.path(LM_STAGING_PARENT);
    std::string planted = staging + "/" + std::to_string(gone) + "-abcdef";
    ASSERT_EQ(Make_Folders(planted), 0);
    Write_File(server.root.dir() + "/bobs.txt", "not alice's");
    ASSERT_EQ(symlink((server.root.dir() + "/bobs.txt").c_str(), (planted + "/foreign.jpg").c_str()), 0);

    E2eAnswer zip = Egress(alice + "act=download_multiple_files&zip_name=pics&imageID=" + Url_List(both), {}, "", true);
    EXPECT_EQ(zip.status, 200);
    EXPECT_EQ(zip.Header("Content-Type"), std::vector<std::string>{"application/zip"});
    EXPECT_EQ(zip.Header("Content-Disposition"), std::vector<std::string>{"attachment;filename=\"pics.zip\""});
    std::string listing;
    EXPECT_EQ(Run_Program({"/usr/bin/unzip", "-t", Body_File()}, &listing), 0) << listing;
    EXPECT_NE(listing.find("testing: a.jpg "), std::string::npos) << listing;
    EXPECT_NE(listing.find("testing: a_1.jpg "), std::string::npos) << listing;
    EXPECT_EQ(listing.find("foreign"), std::string::npos) << listing;
    EXPECT_EQ(Folder_Names(staging), std::vector<std::string>{});

    const std::string named = alice + "act=download_multiple_files&imageID=" + Url_List(both) + "&zip_name=";
    for (const std::string& name : {std::string("a%2Fb"), std::string("%20x"), std::string(256, 'n')})
        EXPECT_EQ(Egress(named + name).body, Error(5302)) << name;
    EXPECT_EQ(Egress(alice + "act=download_multiple_files&zip_name=z&imageID=" + Url("[]")).body, Error(5303));

    // A visitor's zip holding a file outside its album: refused before anything is staged.
    server.Sql("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
               "('GE:1700000001', 4, 'general', 'Shared', 1700000001, 'alice', 2);");
    server.Sql("UPDATE LM_Media SET general_album = '[0,1700000001]' WHERE name = 'garden.jpg';");
    std::string visitor = server.Jar("visitor", {{kAlbum, Visitor_Session(kAlbum)}});
    EXPECT_EQ(Egress("act=download_multiple_files&zip_name=z" + Visitor_Query(kAlbum) + "&imageID=" +
                         Url_List({Id("garden.jpg"), Id("christmas.jpg")}),
                     {}, visitor)
                  .body,
              Error(5025));
    EXPECT_EQ(Folder_Names(staging), std::vector<std::string>{});

    // A zip held back by a client that stops reading keeps one worker; a thumbnail still arrives meanwhile.
    std::string small = Await("/volume1/home/alice/ZeDuzov/garden.jpg", "256.jpg");
    Held_Curl slow({server.Cgi_Url("egress", alice + "act=download_multiple_files&zip_name=big&imageID=" +
                                                 Url_List({Id("big.jpg")}))});
    ASSERT_TRUE(slow.Started(60000)) << "the zip never began";
    E2eAnswer thumb = Egress(alice + "act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=" +
                                 Id("garden.jpg"),
                             {}, "", true);
    EXPECT_TRUE(slow.Running()) << "the held zip ended before it was read";
    EXPECT_EQ(thumb.status, 200);
    EXPECT_TRUE(Read_File(Body_File()) == Read_File(small));
    std::string held;
    EXPECT_EQ(slow.Take(&held), 0);
    const std::string slowZip = server.root.dir() + "/slow.zip";
    Write_File(slowZip, held);
    EXPECT_EQ(Run_Program({"/usr/bin/unzip", "-t", slowZip}, &listing), 0) << listing;
    EXPECT_NE(listing.find("testing: big.jpg "), std::string::npos) << listing;
    EXPECT_EQ(Folder_Names(staging), std::vector<std::string>{});
}

TEST_F(EgressHttp, VisitorsMusicAndVideo)
{
    ASSERT_NO_FATAL_FAILURE(Serve(kGarden | kClip));
    // A link visitor of an album holding garden.jpg: its thumbnails, nothing outside (not even the
    // video beside it in its folder), nothing after the link is removed, and never the music of a
    // user. The worker has the photo and the video to make, nothing else before the transcode.
    server.Sql("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
               "('GE:1700000001', 4, 'general', 'Shared', 1700000001, 'alice', 2);");
    server.Sql("UPDATE LM_Media SET general_album = '[0,1700000001]' WHERE name = 'garden.jpg';");
    std::string visitor = server.Jar("visitor", {{kAlbum, Visitor_Session(kAlbum)}});
    const std::string share = "act=thumbnail_from_inode&preferred_short_side_length=eq256" + Visitor_Query(kAlbum) +
                              "&imageID=";
    std::string small = Await("/volume1/home/alice/ZeDuzov/garden.jpg", "256.jpg");
    EXPECT_EQ(Egress(share + Id("garden.jpg"), {}, visitor, true).status, 200);
    EXPECT_TRUE(Read_File(Body_File()) == Read_File(small));
    EXPECT_EQ(Egress(share + Id("clip.mp4"), {}, visitor).body, Error(5025));
    EXPECT_EQ(Egress("act=download_BGM&id=12" + Visitor_Query(kAlbum), {}, visitor).body, kNoSession);
    std::string aliceJar = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
    EXPECT_EQ(server.Get("act=removeShare&albumId=" + Url(kAlbum), aliceJar), "{ \"success\": true }\n");
    EXPECT_EQ(Egress(share + Id("garden.jpg"), {}, visitor).body, kNoSession);

    // Music by the numbered links of alice's music folder; a link leaving the folder sends nothing.
    const std::string music = server.root.path("/volume1/home/alice/.@lm3_music");
    ASSERT_EQ(Make_Folders(music), 0);
    Write_File(music + "/a.mp3", "first tune " + std::string(3000, 'a'));
    Write_File(music + "/b.mp3", "second tune " + std::string(5000, 'b'));
    Write_File(server.root.path("/volume1/home/alice/x"), "outside the music folder");
    ASSERT_EQ(symlink("b.mp3", (music + "/12").c_str()), 0);
    ASSERT_EQ(symlink("a.mp3", (music + "/7").c_str()), 0);
    ASSERT_EQ(symlink("../x", (music + "/13").c_str()), 0);
    for (const char* link : {"12", "7"}) {
        E2eAnswer tune = Egress(alice + "act=download_BGM&id=" + link, {}, "", true);
        EXPECT_EQ(tune.status, 200) << link;
        EXPECT_TRUE(Read_File(Body_File()) == Read_File(music + "/" + Read_Link(music + "/" + link))) << link;
    }
    E2eAnswer outside = Egress(alice + "act=download_BGM&id=13");
    EXPECT_EQ(outside.body, Error(5028));
    EXPECT_EQ(Egress(alice + "act=download_BGM&id=0").body, Error(5302));

    // Video: an image has no transcode; a video's is made by the worker, then previewed with ranges.
    EXPECT_EQ(Egress(alice + "act=get_transcode_status&imageID=" + Id("garden.jpg")).body, Error(5016));
    const std::string status = alice + "act=get_transcode_status&imageID=" + Id("clip.mp4");
    EXPECT_EQ(Egress(status).body, Error(5008));
    // The worker records the transcode's end in the video's item folder (normal.json, or normal-failed):
    // egress, a run of its own each time, is asked again once one of them is there.
    const std::string item = Thumb_Dir("/volume1/home/alice/ZeDuzov/clip.mp4");
    for (int i = 0; i < 1200 && access((item + "/normal.json").c_str(), F_OK) != 0 &&
                    access((item + "/normal-failed").c_str(), F_OK) != 0;
         ++i)
        usleep(50000);
    std::string done;
    for (int i = 0; i < 600 && done != "{ \"success\": true }"; ++i) {
        usleep(100000);
        done = Egress(status).body;
    }
    EXPECT_EQ(done, "{ \"success\": true }") << Read_File(server.root.dir() + "/thumbnail.log");
    const std::string preview = alice + "act=preview_video&imageID=" + Id("clip.mp4");
    E2eAnswer whole = Egress(preview, {}, "", true);
    EXPECT_EQ(whole.status, 200);
    std::string video = Read_File(Body_File());
    ASSERT_GT(video.size(), 200u);
    E2eAnswer part = Egress(preview + "&wait_timeout=5", {"Range: bytes=100-199"}, "", true);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.Header("Content-Range"),
              std::vector<std::string>{"bytes 100-199/" + std::to_string(video.size())});
    EXPECT_TRUE(Read_File(Body_File()) == video.substr(100, 100));
    EXPECT_EQ(Egress(preview + "&wait_timeout=abc").body, Error(5302));
}

// A POST to egress that announces a body within its bound and sends almost none of it; the open
// connection.
int Stalled_Post(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0)
        return -1;
    const std::string head = "POST /apps/lumaro/cgi/egress HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\nact=";
    ssize_t sent = write(fd, head.data(), head.size());
    (void)sent;
    return fd;
}

TEST_F(EgressHttp, HostileClientsHoldNoWorkerAndOddNamesArrive)
{
    // Two zips held by leaving clients and a thumbnail at once.
    server.egress_workers = 4;
    ASSERT_NO_FATAL_FAILURE(Serve(kUnopenable | kBig | kGarden));
    for (const std::string name : {"ctl\x01.jpg", "bad\xff.jpg"}) {
        E2eAnswer got = Egress(alice + "act=download_single_file&imageID=" + Id(name), {}, "", true);
        EXPECT_EQ(got.status, 200) << name;
        EXPECT_TRUE(Read_File(Body_File()) == Read_File(server.root.path("/volume1/Photos/odd/" + name))) << name;
    }

    // Zips whose clients leave after a second, and eight strangers that announce bodies and send none:
    // as many as egress has workers. Alice's thumbnail still comes (within the bound that its client
    // sets), and no staging folder stays.
    std::string small = Await("/volume1/home/alice/ZeDuzov/garden.jpg", "256.jpg");
    const std::string zip = server.Cgi_Url("egress", alice + "act=download_multiple_files&zip_name=big&imageID=" +
                                                         Url_List({Id("big.jpg")}));
    std::vector<std::unique_ptr<Held_Curl>> leaving;
    for (int i = 0; i < 2; ++i)
        leaving.emplace_back(new Held_Curl({"-m", "1", "--limit-rate", "10k", zip}));
    for (auto& curl : leaving)
        curl->Take();
    std::vector<int> stalled;
    for (int i = 0; i < 8; ++i)
        stalled.push_back(Stalled_Post(server.Port()));
    Http_Request request;
    request.url = server.Cgi_Url("egress", alice + "act=thumbnail_from_inode&preferred_short_side_length=eq256"
                                                    "&imageID=" + Id("garden.jpg"));
    request.body_file = Body_File();
    request.timeout_ms = 15000;
    Http_Result answer = Http_Send(request);
    EXPECT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(Read_File(Body_File()) == Read_File(small));
    for (int fd : stalled)
        close(fd);
    const std::string staging = server.root.path(LM_STAGING_PARENT);
    for (int i = 0; i < 300 && !Folder_Names(staging).empty(); ++i)
        usleep(100000);
    EXPECT_EQ(Folder_Names(staging), std::vector<std::string>{});
}

}  // namespace
