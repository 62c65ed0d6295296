// The host's file sender: the header block that hands a regular file to the web server, and
// nothing at all for anything else.
#include "host/cgi.h"

#include "base/root_path.h"
#include "host/host_util.h"
#include "tests/support/media_maker.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Runs Download_A_Single_File while gtest captures standard output, so the header block it prints
// lands in out and its return code is passed back.
static int send_file(const char* path, std::string& out)
{
    testing::internal::CaptureStdout();
    int rc = Download_A_Single_File(path);
    out = testing::internal::GetCapturedStdout();
    return rc;
}

// URL-encodes text into an owned pointer and gives an empty string when Url_Encode leaves it null,
// so a failed encoding shows up as a header mismatch.
static std::string encoded(const std::string& text)
{
    RAIIful_Char_Pointer out;
    EXPECT_EQ(Url_Encode(text.c_str(), out.Out()), 0);
    return out.Get() ? out.Get() : "";
}

TEST(FileSender, NamesTheTypeAndTheEncodedRootedPathOfARegularFile)
{
    TestRoot root;
    std::string jpeg = Make_Image("a b%41.jpg");
    Write_File(Lm_Path(MEDIA_FOLDER "/notes.txt"), "plain words\n");
    // The explicit length of 8 keeps the embedded zero byte and the bytes after it in the file.
    Write_File(Lm_Path(MEDIA_FOLDER "/blob.bin"), std::string("\x01\x9a\x00\xfe\x13\x37\x80\x81", 8));
    struct Case {
        std::string path;
        const char* type;
    } cases[] = {
        {jpeg, "image/jpeg"},
        {MEDIA_FOLDER "/notes.txt", "text/plain"},
        {MEDIA_FOLDER "/blob.bin", "application/octet-stream"},
    };
    // Each file must produce exactly one block: its type, X-Sendfile with the encoded real path,
    // then the blank line that ends the headers.
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(send_file(c.path.c_str(), out), 0) << c.path;
        EXPECT_EQ(out, std::string("Content-Type: ") + c.type + "\r\nX-Sendfile: " + encoded(Lm_Path(c.path)) +
                           "\r\n\r\n")
            << c.path;
    }
    // The server decodes the value: the name's own "%41" must reach it encoded.
    std::string out;
    send_file(jpeg.c_str(), out);
    // For the name "a b%41.jpg", the space becomes %20 and the literal percent becomes %25, so
    // "%41" arrives as "%2541".
    EXPECT_NE(out.find("%2Fa%20b%2541.jpg\r\n"), std::string::npos) << out;
}

TEST(FileSender, WritesNothingForAnythingButARegularFile)
{
    TestRoot root;
    std::string jpeg = Make_Image("a.jpg");
    ASSERT_EQ(symlink("a.jpg", Lm_Path(MEDIA_FOLDER "/link.jpg").c_str()), 0);
    ASSERT_EQ(mkfifo(Lm_Path(MEDIA_FOLDER "/pipe").c_str(), 0600), 0);
    // A symlink, a folder, a missing file, a fifo, a path below a regular file and null must each
    // fail with empty output.
    for (const char* path : {MEDIA_FOLDER "/link.jpg", MEDIA_FOLDER, MEDIA_FOLDER "/gone.jpg", MEDIA_FOLDER "/pipe",
                             MEDIA_FOLDER "/a.jpg/below", (const char*)nullptr}) {
        std::string out = "untouched";
        EXPECT_NE(send_file(path, out), 0) << (path ? path : "null");
        EXPECT_EQ(out, "") << (path ? path : "null");
    }
}
