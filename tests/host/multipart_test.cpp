// The host's multipart reader as the upload program drives it: form fields as parameters, file
// parts streamed into the handlers whatever the sizes of the reads, the bounds, and the failures.
#include "host/cgi.h"
#include "host/multipart.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// In the body each delimiter is CR LF, "--", then this string; the first one may lack the CR LF.
const char kBoundary[] = "----b0und4ry";

// A body handed out in reads whose sizes cycle through a list; remembers the furthest byte asked.
struct Source {
    std::string bytes;
    // By default every read asks for up to HOST_MULTIPART_READ_SIZE.
    std::vector<size_t> sizes = {HOST_MULTIPART_READ_SIZE};
    size_t off = 0, k = 0, cbAsked = 0;
};

ssize_t source_read(void* sData, char* pb, size_t cb)
{
    Source* s = (Source*)sData;
    // cbAsked counts the full size requested, not just what is returned, so
    // BoundsAndTheRequestHeaders can check that the reader never asks past CONTENT_LENGTH.
    s->cbAsked = std::max(s->cbAsked, s->off + cb);
    // The sizes are used in turn, wrapping through k; once off reaches the end, n is 0 and the
    // read reports end of input.
    size_t n = std::min(std::min(cb, s->sizes[s->k++ % s->sizes.size()]), s->bytes.size() - s->off);
    memcpy(pb, s->bytes.data() + s->off, n);
    s->off += n;
    return (ssize_t)n;
}

// What the handlers saw: one line per file part ("name|filename|bytes|end", end the fError code
// or "end"), then "final <result>".
struct Seen {
    std::string text, bytes;
    int nStartResult = 0;
    int64_t nWriteResult = 0;  // 0: the count
};

// Gets the current part's name and filename from the parser, printing a missing one as "-", and
// clears the bytes of the previous part; a nonzero nStartResult refuses the part.
int on_start(void* sData, const char*)
{
    Seen* seen = (Seen*)sData;
    const char* pszName = Hostapi_Cgi_Get_Multipart_Content_Disposition_Param("name");
    const char* pszFile = Hostapi_Cgi_Get_Multipart_Content_Disposition_Param("filename");
    seen->text += std::string(pszName ? pszName : "-") + "|" + (pszFile ? pszFile : "-") + "|";
    seen->bytes.clear();
    return seen->nStartResult;
}

int64_t on_write(void* sData, const char* pb, int64_t cb)
{
    Seen* seen = (Seen*)sData;
    seen->bytes.append(pb, (size_t)cb);
    // Every chunk is appended before any refusal is returned, so a refused write still shows the
    // bytes it was offered.
    return seen->nWriteResult ? seen->nWriteResult : cb;
}

int on_end(void* sData)
{
    Seen* seen = (Seen*)sData;
    // A part that ends well appends its bytes and "end"; one that fails goes through on_error
    // below instead, with the code in place of "end".
    seen->text += seen->bytes + "|end\n";
    return 0;
}

int on_error(void* sData, int nError)
{
    Seen* seen = (Seen*)sData;
    seen->text += seen->bytes + "|" + std::to_string(nError) + "\n";
    // Hands the code back unchanged; Read_Parts then expects the return of Parse_One_Part to equal
    // nError.
    return nError;
}

// A CGI POST of body with this content type; CONTENT_LENGTH the body's size unless given (-1:
// none).
void Start_Request(Source& source, const std::string& strType, int64_t cbDeclared = -2)
{
    // Reset first so no parameters or parser state from an earlier case remain; the query string
    // supplies act and a fileName that a body field of the same name must not override.
    Hostapi_Cgi_Reset();
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", strType.c_str(), 1);
    setenv("QUERY_STRING", "act=uploadFile&fileName=query.jpg", 1);
    // -2 is the default and means the body's real size; -1 unsets CONTENT_LENGTH; any other value
    // is declared as given, even if shorter than the body.
    if (cbDeclared == -2)
        cbDeclared = (int64_t)source.bytes.size();
    if (cbDeclared >= 0)
        setenv("CONTENT_LENGTH", std::to_string(cbDeclared).c_str(), 1);
    else
        unsetenv("CONTENT_LENGTH");
    Hostapi_Cgi_Multipart_Set_Input(source_read, &source);
}

std::string Type()
{
    return std::string("multipart/form-data; boundary=") + kBoundary;
}

// Init, then each file part in turn through Parse_Until_Upload and Parse_One_Part.
std::string Read_Parts(Source& source, const std::string& strType = Type(), int64_t cbDeclared = -2,
                       Seen seen = Seen())
{
    Start_Request(source, strType, cbDeclared);
    // Init reads the fields before the first file part as parameters; its result opens the
    // transcript.
    std::string text = "init " + std::to_string(Hostapi_Cgi_Init(1, 0)) + "\n";
    T_MULTIPART_FILE_HANDLER h = {on_start, on_write, on_end, on_error, &seen};
    Hostapi_Cgi_Set_Upload_File_Callback_Perform(&h);
    int rc;
    // Parse_Until_Upload gives 1 once a file part's headers are read, 0 when the body ends without
    // another, and a negative code on failure; each 1 is followed by Parse_One_Part, which streams
    // that part's data into the handlers.
    while ((rc = Hostapi_Cgi_Multipart_Parse_Until_Upload()) == 1) {
        int nError = 1;
        rc = Hostapi_Cgi_Multipart_Parse_One_Part(&nError);
        EXPECT_EQ(rc, nError);
        // On a failure the part's code becomes the final result; otherwise rc ends as the value
        // that left the loop.
        if (rc < 0)
            break;
    }
    return text + seen.text + "final " + std::to_string(rc) + "\n";
}

std::string Part(const std::string& strHeaders, const std::string& strData)
{
    // The CR LF after the data belongs to the next delimiter, not to the data.
    return std::string("--") + kBoundary + "\r\n" + strHeaders + "\r\n\r\n" + strData + "\r\n";
}

std::string Field(const std::string& name, const std::string& value)
{
    return Part("Content-Disposition: form-data; name=\"" + name + "\"", value);
}

std::string File(const std::string& name, const std::string& filename, const std::string& data)
{
    return Part("Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
                    "\"\r\nContent-Type: application/octet-stream",
                data);
}

std::string Close()
{
    return std::string("--") + kBoundary + "--\r\n";
}

// Data with beginnings of the delimiter that are not one.
const std::string kNearMatches = std::string("a\r\n--") + "----b0und4rX" + "\r\n----b0und4r\r" +
                                 "\r\n--\r\n\r\n---b0und4ry" + "\r\n------b0und";

TEST(Multipart, BodiesStreamTheirFilePartsExactly)
{
    // Only file parts reach the handlers, so fields show in no line; a failure before the first
    // file part shows as a negative init and the same final code.
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    } cases[] = {
        {"fields then a file", Field("size", "3") + File("file", "a.jpg", "JPG") + Close(),
         "init 0\nfile|a.jpg|JPG|end\nfinal 0\n"},
        {"two file parts and a field between them",
         File("a.jpg", "a.jpg", "first") + Field("x", "y") + File("256.jpg", "256.jpg", "") + Close(),
         "init 0\na.jpg|a.jpg|first|end\n256.jpg|256.jpg||end\nfinal 0\n"},
        {"near-matches of the boundary in the data", File("file", "n.bin", kNearMatches) + Close(),
         "init 0\nfile|n.bin|" + kNearMatches + "|end\nfinal 0\n"},
        {"no file part", Field("a", "1") + Close(), "init 0\nfinal 0\n"},
        {"a preamble, padding after the boundary, a quoted name",
         "preamble\r\n--" + std::string(kBoundary) + " \t\r\n" +
             "Content-Disposition: form-data; name=\"f\"; "
             "filename=\"we\\\"ird \\\\ n\xC3\xA9.jpg\"\r\n\r\nD\r\n" +
             Close(),
         "init 0\nf|we\"ird \\ n\xC3\xA9.jpg|D|end\nfinal 0\n"},
        // The bytes held back in case they begin the boundary are not handed out.
        {"cut in the file data",
         File("file", "a.jpg", "JPEG-DATA").substr(0, File("file", "a.jpg", "").size() + 5),
         "init 0\nfile|a.jpg||-5\nfinal -5\n"},
        {"cut before the closing boundary", File("file", "a.jpg", "JPG"), "init 0\nfile|a.jpg||-5\nfinal -5\n"},
        {"a boundary line with junk after it", File("file", "a.jpg", "JPG") + "--" + kBoundary + "junk\r\n",
         "init 0\nfile|a.jpg|JPG|end\nfinal -22\n"},
        {"another boundary",
         std::string("--other\r\n") + "Content-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--other--",
         "init -5\nfinal -5\n"},
        {"a part without Content-Disposition", Part("Content-Type: text/plain", "x") + Close(),
         "init -22\nfinal -22\n"},
        {"a part without a name", Part("Content-Disposition: form-data; filename=\"a\"", "x") + Close(),
         "init -22\nfinal -22\n"},
        {"a name given twice", Part("Content-Disposition: form-data; name=a; name=b", "x") + Close(),
         "init -22\nfinal -22\n"},
        {"a NUL byte in a field", Field("a", std::string("x\0y", 3)) + Close(), "init -22\nfinal -22\n"},
    };
    // Each case gets a fresh Source with the default read size.
    for (const auto& c : cases) {
        Source source;
        source.bytes = c.body;
        EXPECT_EQ(Read_Parts(source), c.expected) << c.what;
    }
}

TEST(Multipart, ReadSizesMakeNoDifference)
{
    // The data of file b ends in CR LF "--" and the first five characters of the boundary, a
    // delimiter prefix right before the real delimiter, and the field after the files must not
    // show.
    std::string body = "\r\n" + Field("act", "uploadFile") + File("a", "a.jpg", kNearMatches) +
                       File("b", "b.jpg", "\r\n--" + std::string(kBoundary, 5)) + Field("late", "x") + Close();
    Source whole;
    whole.bytes = body;
    std::string expected = Read_Parts(whole);
    ASSERT_EQ(expected, "init 0\na|a.jpg|" + kNearMatches + "|end\nb|b.jpg|\r\n--" + std::string(kBoundary, 5) +
                            "|end\nfinal 0\n");
    // Every size from 1 to the whole body, evenly and as a first read of n followed by full reads,
    // places a delimiter split at every offset across two reads.
    for (size_t n = 1; n <= body.size(); ++n) {
        Source even, split;
        even.bytes = split.bytes = body;
        even.sizes = {n};
        split.sizes = {n, HOST_MULTIPART_READ_SIZE};
        EXPECT_EQ(Read_Parts(even), expected) << "reads of " << n;
        EXPECT_EQ(Read_Parts(split), expected) << "first read " << n;
    }
}

TEST(Multipart, FieldsBeforeTheFirstFileAreParameters)
{
    Source source;
    source.bytes = Field("fileName", "a.jpg") + Field("info", "{\"number\": 1}") +
                   File("a.jpg", "a.jpg", "JPG") +
                   Field("late", "x") + File("b", "b.jpg", "B") + Close();
    Start_Request(source, Type());
    ASSERT_EQ(Hostapi_Cgi_Init(1, 0), 0);
    EXPECT_STREQ(Hostapi_Cgi_Get_Param("act"), "uploadFile");
    // The query first, as for a url-encoded body.
    EXPECT_STREQ(Hostapi_Cgi_Get_Param("fileName"), "query.jpg");
    EXPECT_STREQ(Hostapi_Cgi_Get_Param("info"), "{\"number\": 1}");
    // Fields after the first file part never become parameters.
    EXPECT_EQ(Hostapi_Cgi_Get_Param("late"), nullptr);
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_Until_Upload(), 1);
    // A second call before the part's data is read stays on the same part, as the filename after
    // it shows.
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_Until_Upload(), 1);
    EXPECT_STREQ(Hostapi_Cgi_Get_Multipart_Content_Disposition_Param("filename"), "a.jpg");
    int nError = 1;
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_One_Part(&nError), 0);
    EXPECT_EQ(nError, 0);
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_Until_Upload(), 1);
    EXPECT_STREQ(Hostapi_Cgi_Get_Multipart_Content_Disposition_Param("name"), "b");
    // Passing the late field on the way to b still does not make it a parameter.
    EXPECT_EQ(Hostapi_Cgi_Get_Param("late"), nullptr);
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_One_Part(&nError), 0);
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_Until_Upload(), 0);
    // With the body read to its end, asking for another part's data gives -ENODATA.
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_One_Part(&nError), -ENODATA);

    // Not a multipart request at all.
    Hostapi_Cgi_Reset();
    setenv("REQUEST_METHOD", "GET", 1);
    // A GET has no multipart body to parse.
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_Until_Upload(), -EINVAL);
    Hostapi_Cgi_Reset();
}

TEST(Multipart, BoundsAndTheRequestHeaders)
{
    std::string longHeader = "Content-Disposition: form-data; name=\"f\"\r\nX-Pad: ";
    // longHeader carries the first line's CR LF and Part adds the CR LF that ends the pad line,
    // hence the 2 taken off; cbLines of 100 gives 100 - longHeader.size() - 2 pad bytes.
    auto padded = [&](size_t cbLines) {
        // Header lines of cbLines bytes in all, each with its CR LF.
        return Part(longHeader + std::string(cbLines - longHeader.size() - 2, 'p'), "v") + Close();
    };
    std::string maxField(HOST_MULTIPART_MAX_FIELD, 'v');
    std::string manyFields;
    // Runs while i * HOST_MULTIPART_MAX_FIELD is at most HOST_MULTIPART_MAX_FIELDS, giving one
    // more full field than fits, so each field is within its bound but the total is not.
    for (size_t i = 0; i * HOST_MULTIPART_MAX_FIELD <= HOST_MULTIPART_MAX_FIELDS; ++i)
        manyFields += Field("f" + std::to_string(i), maxField);
    // cbDeclared -2 declares the body's size and -1 declares none; the last case shows a quoted
    // boundary may hold a space and reach 70 characters, and that the media type is matched
    // without regard to case.
    struct Case {
        const char* what;
        std::string type;
        std::string body;
        int64_t cbDeclared;
        const char* expected;
    } cases[] = {
        {"headers at the bound", Type(), padded(HOST_MULTIPART_MAX_PART_HEADERS), -2, "init 0\nfinal 0\n"},
        {"headers over it", Type(), padded(HOST_MULTIPART_MAX_PART_HEADERS + 1), -2, "init -7\nfinal -7\n"},
        {"a field at the bound", Type(), Field("f", maxField) + Close(), -2, "init 0\nfinal 0\n"},
        {"a field over it", Type(), Field("f", maxField + "v") + Close(), -2, "init -7\nfinal -7\n"},
        {"fields over 1 MiB in all", Type(), manyFields + Close(), -2, "init -7\nfinal -7\n"},
        {"no CONTENT_LENGTH", Type(), Field("f", "v") + Close(), -1, "init -7\nfinal -7\n"},
        {"CONTENT_LENGTH short of the closing boundary", Type(), Field("f", "v") + Close(), 40,
         "init -5\nfinal -5\n"},
        {"no boundary", "multipart/form-data", Close(), -2, "init -22\nfinal -22\n"},
        {"a boundary of 71 characters", "multipart/form-data; boundary=" + std::string(71, 'b'), Close(), -2,
         "init -22\nfinal -22\n"},
        {"a boundary with a character outside the set", "multipart/form-data; boundary=a@b", Close(), -2,
         "init -22\nfinal -22\n"},
        {"a quoted boundary of 70 characters",
         "Multipart/Form-Data; charset=x; boundary=\"" + std::string(68, 'b') + " b\"",
         "--" + std::string(68, 'b') + " b--", -2, "init 0\nfinal 0\n"},
    };
    for (const auto& c : cases) {
        Source source;
        // Bytes past the declared body are appended, so a reader that ignored CONTENT_LENGTH would
        // consume them.
        source.bytes = c.body + "TRAILING BYTES NOT OF THE BODY";
        int64_t cbDeclared = c.cbDeclared == -2 ? (int64_t)c.body.size() : c.cbDeclared;
        EXPECT_EQ(Read_Parts(source, c.type, cbDeclared), c.expected) << c.what;
        // With no CONTENT_LENGTH the bound is 0, so such a request must not be read at all.
        EXPECT_LE((int64_t)source.cbAsked, std::max<int64_t>(cbDeclared, 0)) << c.what;
    }
}

TEST(Multipart, HandlersRefusingStopTheBody)
{
    std::string body = Field("act", "x") + File("a", "a.jpg", "AAAA") + File("b", "b.jpg", "BB") + Close();
    // The start refusal stops part a before any data; the write refusal comes after a's four bytes
    // were offered, and b is never started in either.
    Seen refuseStart, refuseWrite;
    refuseStart.nStartResult = -13;
    refuseWrite.nWriteResult = -193;
    Source s1, s2;
    s1.bytes = s2.bytes = body;
    EXPECT_EQ(Read_Parts(s1, Type(), -2, refuseStart), "init 0\na|a.jpg||-13\nfinal -13\n");
    EXPECT_EQ(Read_Parts(s2, Type(), -2, refuseWrite), "init 0\na|a.jpg|AAAA|-193\nfinal -193\n");

    // Parse_All: the header handler is offered each part left; a refusal ends the body.
    struct Offers {
        int n = 0, nRefuseAt = 0;
    };
    // The count starts at 1, so nRefuseAt 0 never refuses, 1 refuses part a before any handler
    // runs, and 2 refuses b after a has completed.
    auto refuse = [](void* sData) {
        Offers* o = (Offers*)sData;
        return ++o->n == o->nRefuseAt ? -1 : 0;
    };
    for (int nRefuseAt : {0, 1, 2}) {
        Source source;
        source.bytes = body;
        Start_Request(source, Type());
        Seen seen;
        T_MULTIPART_FILE_HANDLER h = {on_start, on_write, on_end, on_error, &seen};
        Hostapi_Cgi_Set_Upload_File_Callback_Perform(&h);
        Offers offers;
        offers.nRefuseAt = nRefuseAt;
        T_MULTIPART_HEADER_HANDLER header = {refuse, &offers};
        Hostapi_Cgi_Set_Header_Callback_Perform(&header);
        int nError = 1;
        // No Init is called here; Parse_All runs through the whole body itself.
        int rc = Hostapi_Cgi_Multipart_Parse_All(&nError);
        EXPECT_EQ(rc, nError);
        EXPECT_EQ(rc, nRefuseAt ? -1 : 0) << nRefuseAt;
        EXPECT_EQ(seen.text, nRefuseAt == 0   ? "a|a.jpg|AAAA|end\nb|b.jpg|BB|end\n"
                             : nRefuseAt == 2 ? "a|a.jpg|AAAA|end\n"
                                              : "")
            << nRefuseAt;
    }
    Hostapi_Cgi_Reset();
}

TEST(Multipart, BodySentByCurl)
{
    // Caught at a listener from: curl -F act=uploadFile -F fileName=a.jpg -F folderId=v1:12
    // -F size=286 -F mtime=1700000000 -F timezone=GMT+08:00 -F file=@a.jpg
    std::ifstream in(std::string(LUMARO_SOURCE_DIR) + "/tests/fuzz/corpus/fields_then_file", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Source source;
    source.bytes = text.str();
    // Reads alternate between 1000 and 7 bytes.
    source.sizes = {1000, 7};
    // The boundary is the body's first line with its leading "--" removed.
    std::string boundary = source.bytes.substr(2, source.bytes.find("\r\n") - 2);
    Start_Request(source, "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(Hostapi_Cgi_Init(1, 0), 0);
    EXPECT_STREQ(Hostapi_Cgi_Get_Param("folderId"), "v1:12");
    EXPECT_STREQ(Hostapi_Cgi_Get_Param("timezone"), "GMT+08:00");
    ASSERT_EQ(Hostapi_Cgi_Multipart_Parse_Until_Upload(), 1);
    EXPECT_STREQ(Hostapi_Cgi_Get_Multipart_Content_Disposition_Param("filename"), "a.jpg");
    Seen seen;
    T_MULTIPART_FILE_HANDLER h = {on_start, on_write, on_end, on_error, &seen};
    Hostapi_Cgi_Set_Upload_File_Callback_Perform(&h);
    int nError = 1;
    ASSERT_EQ(Hostapi_Cgi_Multipart_Parse_One_Part(&nError), 0);
    // The size field sent with the form must equal the bytes streamed, so no delimiter byte was
    // counted and none dropped.
    EXPECT_EQ(std::to_string(seen.bytes.size()), Hostapi_Cgi_Get_Param("size"));
    // The first two and last two data bytes are checked at each edge of the file data.
    EXPECT_EQ(seen.bytes.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(seen.bytes.substr(seen.bytes.size() - 2), "\xFF\xD9");
    // The curl body holds only the one file part.
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_Until_Upload(), 0);
    Hostapi_Cgi_Reset();
}

}  // namespace
