// egress's acts run as the web server runs them, on real catalogued media and thumbnails the host's
// worker made: ranges and headers, thumbnails and their refusals, zips, music and video states.
#include "tests/transfer/egress_world.h"

#include "catalogue/ops/transfer_files.h"
#include "tests/support/media_maker.h"
#include "tests/support/side_by_side.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>

namespace {

// The album's key: it names the visitor's cookie and goes to Visitor_Session and Visitor_Query to
// build that cookie and the share part of the query.
const char kAlbum[] = "GE:1700000001";

// Each test gets a fresh world. SetUp catalogues seven files and one HEIC, then serves them.
// Afterwards it empties empty.jpg and takes sessions for alice and bob, whose sid strings are used
// as query prefixes with "act=..." appended straight after.
class EgressActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // one/a.jpg and two/a.jpg share a name on purpose: the zip test needs two files that would
        // clash inside one archive.
        world.Photo("/volume1/Photos/one/a.jpg", "2021:06:01 12:00:00", "teal");
        world.Photo("/volume1/Photos/two/a.jpg", "2021:06:02 12:00:00", "navy");
        // A space and a percent sign in one name. OddNamesAreEncodedWhereverTheyAppear expects
        // them as %20 and %25, while the 'A' after the percent stays as it is.
        world.Photo("/volume1/Photos/a b%41.jpg", "2021:06:03 12:00:00");
        world.Photo("/volume1/Photos/empty.jpg", "2021:06:04 12:00:00");
        world.Video("/volume1/Photos/clip.mp4", "2021-06-05T12:00:00Z");
        // garden.jpg lies in alice's home, so bob is refused it with 5025, and an album visitor is
        // refused it unless the album links it.
        world.Photo("/volume1/home/alice/ZeDuzov/garden.jpg", "2021:06:06 12:00:00");
        world.Photo("/volume1/Photos/phone.jpg", "2021:06:07 12:00:00");
        // The HEIC is made from phone.jpg before Serve runs. With transfer_jpg, the test expects
        // it to be answered under the name y.jpg from its thumbnail folder.
        Media_Tool({"/usr/bin/heif-enc", "-q", "50", "-o", world.root.path("/volume1/Photos/x.y.HEIC"),
                    world.root.path("/volume1/Photos/phone.jpg")});
        world.Serve();
        // Catalogued while it had content; sent empty.
        ASSERT_EQ(truncate(world.root.path("/volume1/Photos/empty.jpg").c_str(), 0), 0);
        // The sids are prefixes of a query: every request below is built as alice + "act=..." or
        // bob + "act=...".
        alice = world.Sid("alice");
        bob = world.Sid("bob");
    }

    // Looks up the catalogue's image ID for a file name. An unknown name fails the test but still
    // returns an empty ID, so the request is sent anyway and fails where it is used.
    std::string Id(const std::string& name)
    {
        std::string id = EgressWorld::Media_Id(name);
        EXPECT_FALSE(id.empty()) << name;
        return id;
    }

    // The item folder of a file's thumbnails.
    std::string Thumb_Dir(const std::string& logical)
    {
        struct stat st;
        EXPECT_EQ(stat(world.root.path(logical).c_str(), &st), 0) << logical;
        return "/volume1/.@thumbnail/" + std::to_string((long long)st.st_ino);
    }

    // Requests that change nothing, each an egress process of its own as the web server starts them:
    // run side by side, the outputs in the order asked. A request: its query and extra variables.
    struct Request {
        std::string query;
        std::vector<std::string> env;
    };
    // Side_By_Side calls the lambda once per index, and each call sends its request with an empty
    // cookie. Because outputs are kept by index, outs[i] answers requests[i] whatever order the
    // processes finish in.
    std::vector<std::string> Get_All(const std::vector<Request>& requests)
    {
        return Side_By_Side(requests.size(), [&](size_t i) { return world.Get(requests[i].query, "", requests[i].env); });
    }

    EgressWorld world;
    std::string alice, bob;
};

TEST_F(EgressActs, RangesAnswerAsTheTableSays)
{
    const std::string path = "/volume1/Photos/one/a.jpg";
    struct stat st;
    ASSERT_EQ(stat(world.root.path(path).c_str(), &st), 0);
    // n is the size of one/a.jpg on disk; the expected lengths and offsets below are built from
    // it.
    const long long n = st.st_size;
    const std::string N = std::to_string(n), P = Send_Path(path);
    const std::string query = alice + "act=download_single_file&imageID=" + Id("a.jpg");
    // Worked cases with n = 5000. "bytes=100-" sends 4900 bytes from 100 to the end.
    // "bytes=010-019" is read as 10-19, 10 bytes. Of two ranges, only the first (0-1) is answered.
    // "bytes=0-5000" runs past the end and is sent as the whole file. "bytes=-100" is the last 100
    // bytes, from 4900. The reversed "bytes=200-100" is ignored and answered with 200.
    struct Case {
        std::string range;  // "" for no Range header
        std::string status, length, send;
    } cases[] = {
        {"", "HTTP/1.1 200 OK", N, "X-Sendfile: " + P},
        {"bytes=0-", "HTTP/1.1 206 Partial Content", N, "X-Sendfile: " + P},
        {"bytes=100-199", "HTTP/1.1 206 Partial Content", "100", "X-Sendfile2: " + P + " 100-199"},
        {"bytes=100-", "HTTP/1.1 206 Partial Content", std::to_string(n - 100), "X-Sendfile2: " + P + " 100-"},
        {"bytes=010-019", "HTTP/1.1 206 Partial Content", "10", "X-Sendfile2: " + P + " 10-19"},
        {"bytes=0-1,5-6", "HTTP/1.1 206 Partial Content", "2", "X-Sendfile2: " + P + " 0-1"},
        {"bytes=0-" + N, "HTTP/1.1 206 Partial Content", N, "X-Sendfile: " + P},
        {"bytes=-100", "HTTP/1.1 206 Partial Content", "100", "X-Sendfile2: " + P + " " + std::to_string(n - 100) + "-"},
        {"bytes=200-100", "HTTP/1.1 200 OK", N, "X-Sendfile: " + P},
    };
    // Three ranges with no byte to send: a start 200 past the end, a start exactly at n (one past
    // the last byte), and a start of 2^63, which does not fit a signed 64-bit number.
    const std::string unsatisfiable[] = {"bytes=" + std::to_string(n + 200) + "-", "bytes=" + N + "-",
                                         "bytes=9223372036854775808-"};
    std::vector<Request> requests;
    for (const Case& c : cases)
        requests.push_back({query, c.range.empty() ? std::vector<std::string>() : std::vector<std::string>{"HTTP_RANGE=" + c.range}});
    // This extra whole-file range is checked apart from the cases, only for its Content-Range
    // header, which the case loop does not look at.
    requests.push_back({query, {"HTTP_RANGE=bytes=0-"}});
    for (const std::string& range : unsatisfiable)
        requests.push_back({query, {"HTTP_RANGE=" + range}});
    // The emptied file, asked for with a range, is expected to answer 200 with Accept-Ranges: none
    // and Content-Length: 0 rather than 206 or 416.
    requests.push_back({alice + "act=download_single_file&imageID=" + Id("empty.jpg"), {"HTTP_RANGE=bytes=0-"}});
    const std::vector<std::string> outs = Get_All(requests);
    // next walks outs in the order the requests were pushed: the cases, then the extra 0- request,
    // then the unsatisfiable ranges, then the empty file.
    size_t next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const std::string& out = outs[next++];
        // The status line must open the answer and end with a newline, so a longer status sharing
        // its prefix would not match.
        EXPECT_EQ(out.compare(0, c.status.size() + 1, c.status + "\n"), 0) << out;
        EXPECT_NE(out.find("\nContent-Disposition: attachment;filename=\"a.jpg\";filename*=UTF-8''a.jpg\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\nContent-Length: " + c.length + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nContent-Type: image/jpeg; charset=binary\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\nLast-Modified: "), std::string::npos) << out;
        // The send line must be the last header, followed by the blank line that ends the headers,
        // for example "X-Sendfile2: <path> 100-199\n\n".
        EXPECT_EQ(out.substr(out.size() - c.send.size() - 2), c.send + "\n\n") << out;
    }
    // For n = 5000, "bytes=0-" must answer with "Content-Range: bytes 0-4999/5000".
    EXPECT_NE(outs[next++].find("\nContent-Range: bytes 0-" + std::to_string(n - 1) + "/" + N + "\n"),
              std::string::npos);
    // An unsatisfiable range gets exactly this answer, with no other header and no body.
    for (const std::string& range : unsatisfiable)
        EXPECT_EQ(outs[next++], "HTTP/1.1 416 Range Not Satisfiable\nContent-Range: bytes */" + N + "\n\n")
            << range;

    const std::string& empty = outs[next++];
    EXPECT_EQ(empty.compare(0, 16, "HTTP/1.1 200 OK\n"), 0) << empty;
    EXPECT_NE(empty.find("\nAccept-Ranges: none\nContent-Length: 0\n"), std::string::npos) << empty;
}

TEST_F(EgressActs, OddNamesAreEncodedWhereverTheyAppear)
{
    std::string out = world.Get(alice + "act=download_single_file&imageID=" + Id("a b%41.jpg"));
    // The same encoded name appears in both filename and filename*.
    EXPECT_NE(out.find("filename=\"a%20b%2541.jpg\";filename*=UTF-8''a%20b%2541.jpg\n"), std::string::npos) << out;
    // The send path keeps the file's real name; only the header names are encoded.
    EXPECT_NE(out.find("\nX-Sendfile: " + Send_Path("/volume1/Photos/a b%41.jpg") + "\n\n"), std::string::npos)
        << out;
    // transfer_jpg leaves a JPEG as it is, turns an HEIC into its full-size JPEG under "<base>.jpg",
    // and refuses a name without an extension.
    const std::string jpeg = alice + "act=download_single_file&transfer_jpg=true&imageID=";
    EXPECT_NE(world.Get(jpeg + Id("a b%41.jpg")).find("X-Sendfile: " + Send_Path("/volume1/Photos/a b%41.jpg") + "\n"),
              std::string::npos);
    // Thumbnails are made only now, because the HEIC's JPEG is the orisize.jpg in its thumbnail
    // folder, while the plain JPEG above was sent without one.
    world.Make_Thumbnails();
    std::string heic = world.Get(jpeg + Id("x.y.HEIC"));
    EXPECT_NE(heic.find("filename=\"y.jpg\""), std::string::npos) << heic;
    EXPECT_NE(heic.find("X-Sendfile: " + Send_Path(Thumb_Dir("/volume1/Photos/x.y.HEIC") + "/orisize.jpg") + "\n"),
              std::string::npos)
        << heic;
    const std::string before = world.root.path("/volume1/Photos/empty.jpg");
    // The file and its catalogue row are both renamed, so the same ID still reaches it under a
    // name with no extension.
    ASSERT_EQ(rename(before.c_str(), world.root.path("/volume1/Photos/noext").c_str()), 0);
    EgressWorld::Sql("UPDATE LM_Media SET name = 'noext' WHERE name = 'empty.jpg';");
    EXPECT_EQ(world.Get(jpeg + Id("noext")), EgressWorld::Error(5052));
    // Without transfer_jpg, the extension-less file is still sent, with 200.
    std::string plain = world.Get(alice + "act=download_single_file&imageID=" + Id("noext"));
    EXPECT_EQ(plain.compare(0, 16, "HTTP/1.1 200 OK\n"), 0) << plain;
}

TEST_F(EgressActs, ThumbnailsAnswerTheirSizesAndStates)
{
    world.Make_Thumbnails();
    const std::string dir = Thumb_Dir("/volume1/Photos/one/a.jpg");
    const std::string a = alice + "act=thumbnail_from_inode&imageID=" + Id("a.jpg");
    // Worked mapping: eq128 and eq256 are answered by 256.jpg, and eq720 by 1080.jpg. eq300 and a
    // value without "eq" are refused with 5302. A missing length or a missing imageID gets 5303,
    // an unknown ID gets 5028, bob asking for alice's file gets 5025, and slide_from_inode on a
    // photo gets 5016.
    struct Case {
        std::string query, expected;  // expected: a send line, or the whole error answer
    } cases[] = {
        {a + "&preferred_short_side_length=eq256", "X-Sendfile: " + Send_Path(dir + "/256.jpg")},
        {a + "&preferred_short_side_length=eq128", "X-Sendfile: " + Send_Path(dir + "/256.jpg")},
        {a + "&preferred_short_side_length=eq720", "X-Sendfile: " + Send_Path(dir + "/1080.jpg")},
        {a + "&preferred_short_side_length=eq300", EgressWorld::Error(5302)},
        {a + "&preferred_short_side_length=big", EgressWorld::Error(5302)},
        {a, EgressWorld::Error(5303)},
        {alice + "act=thumbnail_from_inode&preferred_short_side_length=eq256", EgressWorld::Error(5303)},
        {alice + "act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=v1:999999",
         EgressWorld::Error(5028)},
        {bob + "act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=" + Id("garden.jpg"),
         EgressWorld::Error(5025)},
        {alice + "act=slide_from_inode&imageID=" + Id("a.jpg"), EgressWorld::Error(5016)},
        // Ready: no wait needed; an image needs its length.
        {alice + "act=thumbnail_immediate&wait_timeout=0&imageID=" + Id("a.jpg"), EgressWorld::Error(5303)},
        // One round of a second; the length passes unmapped, and an image needs one.
        {alice + "act=thumbnail_immediate&wait_timeout=1&preferred_short_side_length=256&imageID=" + Id("a.jpg"),
         "X-Sendfile: " + Send_Path(dir + "/256.jpg")},
        {alice + "act=thumbnail_immediate&wait_timeout=1&imageID=" + Id("a.jpg"), EgressWorld::Error(5303)},
        {alice + "act=thumbnail_immediate&wait_timeout=1&imageID=" + Id("clip.mp4"),
         "X-Sendfile: " + Send_Path(Thumb_Dir("/volume1/Photos/clip.mp4") + "/slides.jpg")},
        {alice + "act=get_transcode_status&imageID=" + Id("a.jpg"), EgressWorld::Error(5016)},
        {alice + "act=preview_video&wait_timeout=abc&imageID=" + Id("clip.mp4"), EgressWorld::Error(5302)},
    };
    std::vector<Request> requests;
    for (const Case& c : cases)
        requests.push_back({c.query, {}});
    // The video's slide request is pushed after every case, so it is outs.back() and the index
    // loop over the cases never reaches it.
    requests.push_back({alice + "act=slide_from_inode&imageID=" + Id("clip.mp4"), {}});
    const std::vector<std::string> outs = Get_All(requests);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& out = outs[i];
        // An expectation that starts with X-Sendfile is looked for as a line ending in "\r\n"
        // anywhere in the answer. Any other expectation is an error answer that must equal the
        // whole output.
        if (c.expected.compare(0, 10, "X-Sendfile") == 0)
            EXPECT_NE(out.find(c.expected + "\r\n"), std::string::npos) << c.query << "\n" << out;
        else
            EXPECT_EQ(out, c.expected) << c.query;
    }
    // A video's slide image, sent by the host's file sender.
    EXPECT_NE(outs.back().find("X-Sendfile: " + Send_Path(Thumb_Dir("/volume1/Photos/clip.mp4") + "/slides.jpg")),
              std::string::npos);
}

TEST_F(EgressActs, ForcedLoadResultsGiveTheirCodes)
{
    const std::string photo = "/volume1/Photos/one/a.jpg", clip = "/volume1/Photos/clip.mp4";
    const std::string thumb =
        alice + "act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=" + Id("a.jpg");
    const std::string status = alice + "act=get_transcode_status&imageID=" + Id("clip.mp4");
    const std::string preview = alice + "act=preview_video&wait_timeout=0&imageID=" + Id("clip.mp4");
    struct Case {
        // path and kind choose which of the host's results is forced, and code is the forced
        // return value. query is then sent, and answer is the whole output expected.
        std::string path, kind, code, query, answer;
    } cases[] = {
        {photo, "load", "-115", thumb, EgressWorld::Error(5008)},
        {photo, "load", "-191", thumb, EgressWorld::Error(5016)},
        {photo, "load", "-5", thumb, EgressWorld::Error(5052, "\"act\": \"load\"")},
        {clip, "video", "-115", status, EgressWorld::Error(5008)},
        {clip, "video", "-28", status, EgressWorld::Error(5043)},
        {clip, "video", "-152", status, EgressWorld::Error(5019)},
        {clip, "video", "-61", status, EgressWorld::Error(5005)},
        {clip, "video", "-7", status, EgressWorld::Error(5052)},
        {clip, "video", "0", status, std::string(kEgressJsonHeader) + "{ \"success\": true }"},
        {clip, "video", "-115", preview, EgressWorld::Error(5008)},
        {clip, "video", "-1", preview, EgressWorld::Error(5401)},
        {clip, "video", "-7", preview, EgressWorld::Error(5052, "\"return\": -7")},
    };
    // The cases run one after another rather than side by side, because each forces the host's
    // result for its path just before its own request.
    for (const Case& c : cases) {
        world.Hostctl({"thumbnail-force", c.path, c.kind, c.code});
        EXPECT_EQ(world.Get(c.query), c.answer) << c.kind << " " << c.code;
    }
    // Unforced, a photo without thumbnails is queued and still being made.
    world.Hostctl({"thumbnail-force", photo, "clear"});
    EXPECT_EQ(world.Get(thumb), EgressWorld::Error(5008));
}

TEST_F(EgressActs, ZipsHoldEachFileOnceUnderUnclashingNames)
{
    // Both files are named a.jpg: their IDs come from their rows.
    std::vector<std::string> ids;
    {
        // The IDs are built from storage and inFile of both a.jpg rows, because a lookup by name
        // alone cannot tell the two files apart.
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        Lm_Statement stmt(db, "SELECT storage, inFile FROM LM_Media WHERE name = 'a.jpg';");
        ASSERT_EQ(stmt.Each_Row([&ids](const Lm_Statement& row) {
            RAIIful_Char_Pointer id;
            Combine_Storage_Inode_to_Image_ID(row.Col_Text(0).c_str(), row.Col_Int(1), id.Out());
            // A null ID becomes "", so a failed combine still leaves one entry per row and the
            // size check below counts rows.
            ids.push_back(id.Get() ? id.Get() : "");
        }),
                  0);
    }
    ASSERT_EQ(ids.size(), 2u);
    // A folder a crashed process left, with a link to another user's file: swept, never zipped.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    std::string planted = world.root.path(LM_STAGING_PARENT "/" + std::to_string(gone) + "-abcdef");
    ASSERT_EQ(Make_Folders(planted), 0);
    ASSERT_EQ(symlink(world.root.path("/volume1/home/alice/ZeDuzov/garden.jpg").c_str(),
                      (planted + "/foreign.jpg").c_str()),
              0);
    std::string out = world.Get(alice + "act=download_multiple_files&zip_name=pics&imageID=" + Url_List(ids));
    const std::string head = "HTTP/1.1 200 OK\nContent-Type: application/zip\nContent-Transfer-Encoding: binary\n"
                             "Content-Disposition: attachment;filename=\"pics.zip\"\n\n";
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out.substr(0, 300);
    // The body after the headers is written to a file, and unzip -t checks it. The second a.jpg is
    // expected as a_1.jpg, and the planted foreign.jpg must not appear.
    std::string zip = world.root.path("/pics.zip");
    Write_File(zip, out.substr(head.size()));
    std::string listing;
    EXPECT_EQ(Run_Program({"/usr/bin/unzip", "-t", zip}, &listing), 0) << listing;
    EXPECT_NE(listing.find("testing: a.jpg "), std::string::npos) << listing;
    EXPECT_NE(listing.find("testing: a_1.jpg "), std::string::npos) << listing;
    EXPECT_EQ(listing.find("foreign"), std::string::npos) << listing;
    // Nothing of the staging folder stays.
    EXPECT_TRUE(Folder_Names(world.root.path(LM_STAGING_PARENT)).empty());

    const std::string zipAct = alice + "act=download_multiple_files&imageID=" + Url_List(ids) + "&zip_name=";
    // Three zip names are refused with 5302: "a%2Fb", which decodes to "a/b"; "%20x", which starts
    // with a space; and a name of 256 characters.
    for (const std::string& name : {std::string("a%2Fb"), std::string("%20x"), std::string(256, 'n')})
        EXPECT_EQ(world.Get(zipAct + name), EgressWorld::Error(5302)) << name;
    // An empty list of IDs gets 5303, the same answer as a missing parameter.
    EXPECT_EQ(world.Get(alice + "act=download_multiple_files&zip_name=z&imageID=" + Url("[]")),
              EgressWorld::Error(5303));
    EXPECT_EQ(world.Get(bob + "act=download_multiple_files&zip_name=z&imageID=" + Url_List({Id("garden.jpg")})),
              EgressWorld::Error(5025));
}

TEST_F(EgressActs, ZipOutputArrivesWholeAndItsFailureIsAppended)
{
    // zip stands in as a script writing three times the pipe's size: every byte passes the relay in
    // order, and only a failing zip gets the failure object after its bytes.
    struct Case {
        int exit;
        std::string appended;
    } cases[] = {{0, ""}, {3, "{ \"error_code\": 5011 }"}};
    std::string zip = world.root.path("/usr/builtin/bin/zip");
    const std::string head = "HTTP/1.1 200 OK\nContent-Type: application/zip\nContent-Transfer-Encoding: binary\n"
                             "Content-Disposition: attachment;filename=\"z.zip\"\n\n";
    std::string body;
    // 3 << 20 is 3145728 bytes of the letters a to z repeating, so a dropped, doubled or reordered
    // chunk changes the bytes that are compared.
    for (int i = 0; i < 3 << 20; ++i)
        body += (char)('a' + i % 26);
    Write_File(world.root.path("/body"), body);
    for (const Case& c : cases) {
        ASSERT_EQ(unlink(zip.c_str()), 0);
        // The script prints the body and then ends with the case's exit code. Code 0 expects
        // nothing after the bytes, and code 3 expects the 5011 object appended after them.
        Write_File(zip, "#!/bin/sh\n/bin/cat " + world.root.path("/body") + "\nexit " + std::to_string(c.exit) + "\n");
        ASSERT_EQ(chmod(zip.c_str(), 0755), 0);
        std::string out = world.Get(alice + "act=download_multiple_files&zip_name=z&imageID=" +
                                    Url_List({Id("garden.jpg")}));
        // == inside EXPECT_TRUE keeps a failure message to the exit code and a byte count instead
        // of printing megabytes of output.
        EXPECT_TRUE(out == head + body + c.appended) << c.exit << ": " << out.size() << " bytes";
        EXPECT_TRUE(Folder_Names(world.root.path(LM_STAGING_PARENT)).empty()) << c.exit;
    }
}

TEST_F(EgressActs, VisitorsReachOnlyTheirAlbumsMedia)
{
    world.Make_Thumbnails();
    world.Link_Album(kAlbum, {"a b%41.jpg"});
    // A visitor needs both the album's cookie and the share part of the query. Neither one carries
    // a user's sid.
    std::string cookie = std::string(kAlbum) + "=" + Visitor_Session(kAlbum);
    std::string share = Visitor_Query(kAlbum);
    std::string in = world.Get("act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=" +
                                   Id("a b%41.jpg") + share,
                               cookie);
    EXPECT_NE(in.find("X-Sendfile: "), std::string::npos) << in;
    // garden.jpg is not linked into the album, so the visitor is refused it even though it is
    // catalogued.
    EXPECT_EQ(world.Get("act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=" + Id("garden.jpg") +
                            share,
                        cookie),
              EgressWorld::Error(5025));
    // The zip runs as the album's creator, who reads garden.jpg; the visitor still may not.
    EXPECT_EQ(world.Get("act=download_multiple_files&zip_name=z&imageID=" +
                            Url_List({Id("a b%41.jpg"), Id("garden.jpg")}) + share,
                        cookie),
              EgressWorld::Error(5025));
    // The refused zip must leave no staging folder behind.
    EXPECT_TRUE(Folder_Names(world.root.path(LM_STAGING_PARENT)).empty());
    std::string zip =
        world.Get("act=download_multiple_files&zip_name=z&imageID=" + Url_List({Id("a b%41.jpg")}) + share, cookie);
    EXPECT_EQ(zip.compare(0, 16, "HTTP/1.1 200 OK\n"), 0) << zip.substr(0, 200);
}

TEST_F(EgressActs, MusicIsSentOnlyByABareNameOfTheFolder)
{
    const std::string music = "/volume1/home/alice/.@lm3_music";
    ASSERT_EQ(Make_Folders(world.root.path(music)), 0);
    Write_File(world.root.path(music + "/b.mp3"), "not really music");
    Write_File(world.root.path("/volume1/home/alice/x"), "outside");
    // The music folder is read by the bare name of an entry in it. 12 links to b.mp3 inside the
    // folder and is sent by its target's path, while 13 points out of the folder through ../x.
    ASSERT_EQ(symlink("b.mp3", world.root.path(music + "/12").c_str()), 0);
    ASSERT_EQ(symlink("../x", world.root.path(music + "/13").c_str()), 0);
    std::string sent = world.Get(alice + "act=download_BGM&id=12");
    EXPECT_NE(sent.find("X-Sendfile: " + Send_Path(music + "/b.mp3")), std::string::npos) << sent;
    struct Case {
        std::string query;
        int code;
    } cases[] = {
        {"act=download_BGM&id=13", 5028}, {"act=download_BGM&id=14", 5028}, {"act=download_BGM&id=0", 5302},
        {"act=download_BGM&id=-12", 5302}, {"act=download_BGM&id=99999999999999999999", 5302},
        {"act=download_BGM", 5303},
    };
    std::vector<Request> requests;
    for (const Case& c : cases)
        requests.push_back({alice + c.query, {}});
    const std::vector<std::string> outs = Get_All(requests);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(outs[i], EgressWorld::Error(cases[i].code)) << cases[i].query;
}

}  // namespace
