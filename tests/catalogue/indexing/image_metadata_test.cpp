// Image metadata readers, the date normaliser and the capture-time rule, on media made by the tests.
// Time-zone dependent tables run under America/New_York and Asia/Taipei (set inside the test).
#include "catalogue/exiv2/exiv2_readers.h"
#include "catalogue/indexing/capture_time.h"
#include "catalogue/indexing/heif_layout.h"
#include "catalogue/indexing/image_metadata.h"
#include "host/json_layer.h"
#include "tests/support/media_maker.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using Zone = Zone_Guard;

// The two zones sit on opposite sides of UTC. On 2020-05-01 New York is four hours behind UTC and
// Taipei eight hours ahead, so a result that wrongly depends on the process zone differs between
// the two runs.
const char* const kZones[] = {"America/New_York", "Asia/Taipei"};

// The Make entry's TIFF type turned into 255, which Exiv2 warns about.
std::string malformed_copy(const std::string& source)
{
    // Read_File and Write_File take the real path from Lm_Path, while the path returned below
    // stays logical, like every other medium path.
    std::string bytes = Read_File(Lm_Path(source));
    size_t at = bytes.find(std::string("\x01\x0f\x00\x02", 4));
    size_t intel = bytes.find(std::string("\x0f\x01\x02\x00", 4));
    // Only the first pattern found is patched, and `at` is tried before `intel`. If neither is
    // found, the case is marked failed, but the unchanged bytes are still written and their path
    // returned.
    if (at != std::string::npos)
        bytes[at + 3] = '\xff';
    else if (intel != std::string::npos)
        bytes[intel + 2] = '\xff';
    else
        ADD_FAILURE() << "no Make entry found";
    std::string logical = Media_Path("malformed.jpg");
    Write_File(Lm_Path(logical), bytes);
    return logical;
}

// Each medium is made on first use, once per test program (ctest runs every case in its own process).
struct Media {
// Each accessor keeps its path in a function-local static. The medium is made by the first call,
// and later calls, also from other threads, get the same path; C++11 runs that first
// initialisation once even under concurrent calls. The paths live in these statics, not in the
// Media object, so they outlive deleting m_.
#define MEDIUM(name, ...)                     \
    const std::string& name()                 \
    {                                         \
        static const std::string path = __VA_ARGS__; \
        return path;                          \
    }
    // Each date medium sets two date tags in the order its name gives, so the tests can tell which
    // datum decides. Some media build on others: truncated() calls dateThenOriginal() and
    // rawNamed() calls pgm(), so asking for either also makes its source.
    MEDIUM(dateThenOriginal, Make_Image("date-then-original.jpg", {"-DateTime=2019:01:01 08:00:00",
                                                                  "-DateTimeOriginal=2018:06:30 12:00:00"}))
    MEDIUM(originalThenDigitized, Make_Image("original-digitized.jpg", {"-DateTimeOriginal=2018:06:30 12:00:00",
                                                                       "-CreateDate=2017:01:01 01:01:01"}))
    MEDIUM(dateThenDigitized,
           Make_Image("date-digitized.jpg", {"-DateTime=2019:01:01 08:00:00", "-CreateDate=2017:01:01 01:01:01"}))
    MEDIUM(zeroOriginal, Make_Image("zero.jpg", {"-DateTimeOriginal#=0000:00:00 00:00:00"}))
    MEDIUM(dateThenZeroOriginal, Make_Image("date-zero.jpg", {"-DateTime=2019:01:01 08:00:00",
                                                             "-DateTimeOriginal#=0000:00:00 00:00:00"}))
    MEDIUM(people, Make_Image("people.jpg", {"-Artist=Ann, Bob;  Cy", "-XMP-dc:Creator=Dan; Ann",
                                             "-XMP-dc:Subject=a, b;a", "-XMP-xmp:Rating=4", "-Make=Canon",
                                             "-Model=EOS", "-LensModel=EF 50", "-EXIF:Flash#=16",
                                             "-ImageDescription=Lake", "-Copyright=(c) Ann"}))
    MEDIUM(orientation6, Make_Image("rotated.jpg", {"-Orientation#=6"}))
    MEDIUM(png, Make_Image("plain.png"))
    MEDIUM(truncated, Make_Truncated_Copy(dateThenOriginal(), "truncated.jpg", 300))
    MEDIUM(heic, Make_Heic("camera.heic", {"-DateTimeOriginal=2021:07:04 09:30:00", "-Make=Apple"}))
    MEDIUM(pgm, Make_Image("plain.pgm"))
    MEDIUM(rawNamed, Make_Truncated_Copy(pgm(), "IMG_0001.CR2", std::string::npos))
    MEDIUM(malformed, malformed_copy(Make_Image("malformed-src.jpg", {"-Make=Canon"})))
#undef MEDIUM
};

// The suite-wide TestRoot and Media are made once before the first ImageMetadata case and freed
// after the last; cases reach them through root_ and m_.
class ImageMetadata : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new TestRoot();
        // Media's constructor makes nothing: each medium is made on its accessor's first call,
        // after the TestRoot exists.
        m_ = new Media();
    }
    static void TearDownTestSuite()
    {
        delete m_;
        delete root_;
    }

    static TestRoot* root_;
    static Media* m_;
};

TestRoot* ImageMetadata::root_ = nullptr;
Media* ImageMetadata::m_ = nullptr;

// Reads only the EXIF capture time through the Exiv2 path. It returns "(unreadable)" when no image
// object comes back and "(none)" when LM_Read_EXIF leaves the time null; the optional gmt pointer
// receives the flag the reader set.
std::string exif_time(const std::string& path, int* gmt = nullptr)
{
    Exiv2_Image_Ptr image;
    EXPECT_EQ(0, lm_exiv2::Read_Image_Info_By_Exiv2_Physical_Path(path.c_str(), image)) << path;
    if (!image)
        return "(unreadable)";
    // Every string out-parameter starts null, so each free below works whether or not the reader
    // filled it, since free(nullptr) does nothing.
    char *time = nullptr, *make = nullptr, *model = nullptr, *lens = nullptr, *desc = nullptr, *copy = nullptr;
    int g = 0, flash = -1, rating = 0, orientation = 1;
    // nullptr stands where an authors list would go, so no author pieces are collected by this
    // helper.
    lm_exiv2::LM_Read_EXIF(image->exifData(), time, g, make, model, lens, desc, copy, nullptr, flash, rating,
                           orientation);
    // The time is copied into result before the frees below release it.
    std::string result = time ? time : "(none)";
    for (char* p : {time, make, model, lens, desc, copy})
        free(p);
    if (gmt)
        *gmt = g;
    return result;
}

// Accepted forms all come out as "YYYY:MM:DD:hh:mm:ss", and gmt is 1 only for a trailing
// upper-case Z. "2019-12-25 10:00:00+08:00" keeps 10:00 with gmt 0, "31/12/1999 23:59:59" is
// reordered to 1999:12:31:23:59:59, and "9:05:07" is padded to 09:05:07. A two-digit year, a
// lower-case z, an all-zero date, month 00, hour 24 or minute 60 each give -22.
TEST(ReformatExifDateTime, NormalisesTheKnownFormsAndRefusesTheRest)
{
    struct {
        const char* in;
        int rc;
        const char* out;
        int gmt;
    } cases[] = {
        {"2019:12:25 10:00:00", 0, "2019:12:25:10:00:00", 0},
        {"2019-12-25T10:00:00Z", 0, "2019:12:25:10:00:00", 1},
        {"2019-12-25T10:00:00.000000Z", 0, "2019:12:25:10:00:00", 1},
        {"2019-12-25 10:00:00+08:00", 0, "2019:12:25:10:00:00", 0},
        {"  2019:12:25 10:00:00", 0, "2019:12:25:10:00:00", 0},
        {"31/12/1999 23:59:59", 0, "1999:12:31:23:59:59", 0},
        {"25:12:2019 10:00:00", 0, "2019:12:25:10:00:00", 0},
        {"2019:12:25 9:05:07", 0, "2019:12:25:09:05:07", 0},
        {"12/31/99 23:59:59", -22, nullptr, 0},
        {"2019-12-25T10:00:00.000000z", -22, nullptr, 0},
        {"0000:00:00 00:00:00", -22, nullptr, 0},
        {"2019:00:25 10:00:00", -22, nullptr, 0},
        {"2019:12:25 24:00:00", -22, nullptr, 0},
        {"2019:12:25 10:60:00", -22, nullptr, 0},
        {"not a date", -22, nullptr, 0},
        {"", -22, nullptr, 0},
    };
    for (const auto& c : cases) {
        char* out = nullptr;
        // 7 is neither 0 nor 1, so a successful call that never writes gmt is caught.
        int gmt = 7;
        EXPECT_EQ(c.rc, Reformat_EXIF_DateTime(c.in, out, gmt)) << c.in;
        if (c.rc == 0) {
            EXPECT_STREQ(c.out, out) << c.in;
            EXPECT_EQ(c.gmt, gmt) << c.in;
        } else {
            // A refused input must leave out null, so the free below is harmless on both paths.
            EXPECT_EQ(nullptr, out) << c.in;
        }
        free(out);
    }
    char* out = nullptr;
    int gmt = 0;
    // A null input string is refused the same way as an unparsable one.
    EXPECT_EQ(-22, Reformat_EXIF_DateTime(nullptr, out, gmt));
}

// Converts a colon-separated time plus an offset of the form GMT±hh:mm into a Unix timestamp, then
// turns a timestamp back into text in the process zone.
TEST(ConvertDateTime, OffsetsAreExactAndTheProcessZoneIsLeftAlone)
{
    for (const char* zone : kZones) {
        // The guard sets TZ for this iteration; the getenv("TZ") check below expects it to hold
        // the zone name.
        Zone z(zone);
        long t = 0;
        EXPECT_EQ(0, Convert_DateTime_To_Timestamp("2020:05:01:12:00:00", "GMT+02:00", t));
        // 1588334400 is 2020-05-01 12:00 UTC, so 12:00 at GMT+02:00 is that minus 7200 seconds.
        EXPECT_EQ(1588327200L, t) << zone;  // 2020-05-01 10:00:00 UTC
        EXPECT_EQ(0, Convert_DateTime_To_Timestamp("2020:05:01:12:00:00", "GMT-05:30", t));
        // 12:00 at GMT-05:30 is 17:30 UTC, which is 1588334400 plus 19800.
        EXPECT_EQ(1588354200L, t) << zone;  // 17:30 UTC
        EXPECT_EQ(0, Convert_DateTime_To_Timestamp("2020:05:01:12:00:00", "GMT+00:00", t));
        EXPECT_EQ(1588334400L, t) << zone;
        // No valid offset: local time of the process's zone.
        EXPECT_EQ(0, Convert_DateTime_To_Timestamp("2020:05:01:12:00:00", "UTC+08:00", t));
        // "UTC+08:00" is not read as an offset, so noon is taken in the process zone. In Taipei
        // (UTC+8) that is 04:00 UTC, 1588305600; in New York on daylight time (UTC-4) it is 16:00
        // UTC, 1588348800.
        EXPECT_EQ(std::string(zone) == "Asia/Taipei" ? 1588305600L : 1588348800L, t) << zone;
        // The conversion must leave the process TZ as it found it, or later local-time answers
        // would shift.
        EXPECT_STREQ(zone, getenv("TZ"));
        EXPECT_EQ(-22, Convert_DateTime_To_Timestamp("yesterday", nullptr, t));

        char* text = nullptr;
        EXPECT_EQ(0, LM_iTime_to_String(1588334400L, text));
        // Formatting goes through the process zone: 12:00 UTC shows as 20:00 in Taipei and 08:00
        // in New York.
        EXPECT_STREQ(std::string(zone) == "Asia/Taipei" ? "2020:05:01:20:00:00" : "2020:05:01:08:00:00", text);
        free(text);
    }
}

// The rule picks a capture timestamp and a period text from an EXIF time, its gmt flag, an offset
// text and three times m, c, f. A valid offset applied to a non-UTC date wins even when c is
// logged, and a UTC date is read as UTC, ignoring the offset. A local date without a valid offset
// yields c when c is positive, else local noon even with m set. With no date, the order is c when
// positive, then m when positive, then f.
TEST(CaptureTimeRule, ChoosesBetweenMetadataOffsetAndLoggedTimes)
{
    const char* T = "2020:05:01:12:00:00";
    for (const char* zone : kZones) {
        Zone z(zone);
        bool taipei = std::string(zone) == "Asia/Taipei";
        // These are the same noon-in-zone values as in the previous test.
        long localNoon = taipei ? 1588305600L : 1588348800L;
        char* lt = nullptr;
        // With no date, the period is the chosen timestamp as local text, so the expected text is
        // built here per zone from 7000.
        LM_iTime_to_String(7000, lt);
        std::string local7000 = lt;
        free(lt);
        struct {
            const char* what;
            const char* time;
            int gmt;
            const char* offset;
            long m, c, f;
            long expect;
            std::string period;
        } cases[] = {
            {"offset applies to the EXIF time", T, 0, "GMT+02:00", -1, -1, 9000, 1588327200L, T},
            {"offset applies even with a logged ctime", T, 0, "GMT+02:00", 4000, 5000, 9000, 1588327200L, T},
            {"UTC date ignores the offset", T, 1, "GMT+08:00", -1, 5000, 9000, 1588334400L, T},
            {"local date gives way to the ctime", T, 0, nullptr, 4000, 5000, 9000, 5000, T},
            {"invalid offset counts as none", T, 0, "GMT+8:00", -1, 5000, 9000, 5000, T},
            {"local date without log", T, 0, nullptr, -1, -1, 9000, localNoon, T},
            {"local date with only an mtime", T, 0, "", 4000, -1, 9000, localNoon, T},
            {"no date: logged ctime", nullptr, 0, "GMT+02:00", 6000, 7000, 9000, 7000, local7000},
            {"no date: logged mtime", nullptr, 0, nullptr, 7000, 0, 9000, 7000, local7000},
            {"no date: file mtime", nullptr, 0, nullptr, 0, -1, 7000, 7000, local7000},
        };
        for (const auto& c : cases) {
            // -5 and a null period are sentinels, so a case that leaves t unset fails.
            long t = -5;
            char* period = nullptr;
            EXPECT_EQ(0, LM_Apply_Capture_Time_Rule(c.time, c.gmt, c.offset, c.m, c.c, c.f, t, period));
            EXPECT_EQ(c.expect, t) << c.what << " in " << zone;
            // A null period is compared as an empty string.
            EXPECT_EQ(c.period, period ? period : "") << c.what << " in " << zone;
            free(period);
        }
    }
}

// DateTimeOriginal is preferred whether it comes after a plain DateTime or before a CreateDate.
TEST_F(ImageMetadata, DateTimeOriginalWinsOverEarlierAndLaterDates)
{
    EXPECT_EQ("2018:06:30:12:00:00", exif_time(m_->dateThenOriginal()));
    EXPECT_EQ("2018:06:30:12:00:00", exif_time(m_->originalThenDigitized()));
    // Without an original, the last date datum decides.
    EXPECT_EQ("2017:01:01:01:01:01", exif_time(m_->dateThenDigitized()));
}

TEST_F(ImageMetadata, ZeroDateLeavesNoCaptureTime)
{
    EXPECT_EQ("(none)", exif_time(m_->zeroOriginal()));
    // A failed date datum clears what an earlier one gave.
    EXPECT_EQ("(none)", exif_time(m_->dateThenZeroOriginal()));
    int year = 0, month = 0, gmt = 0;
    // Get_Image_Time reports the missing time as -61.
    EXPECT_EQ(-61, Get_Image_Time(m_->zeroOriginal().c_str(), year, month, gmt));
}

// The full reader merges authors from Artist and XMP Creator. "Ann, Bob;  Cy" and "Dan; Ann"
// become Ann, Bob, Cy, Dan: split at commas and semicolons, trimmed, with the second Ann dropped.
// Keywords "a, b;a" become a, b, and with no date tag strTime stays empty.
TEST_F(ImageMetadata, ReadsCameraFieldsAuthorsAndKeywords)
{
    LM_Image_Metadata info;
    ASSERT_EQ(0, LM_Read_Image_Metadata(m_->people().c_str(), LM_READ_MODE_IMAGE, info));
    EXPECT_EQ(64, info.nWidth);
    EXPECT_EQ(48, info.nHeight);
    EXPECT_EQ("Canon", info.strMake);
    EXPECT_EQ("EOS", info.strModel);
    EXPECT_EQ("EF 50", info.strLens);
    EXPECT_EQ(16, info.nFlash);
    EXPECT_EQ(4, info.nRating);
    EXPECT_EQ("Lake", info.strDescription);
    EXPECT_EQ("(c) Ann", info.strCopyright);
    EXPECT_EQ(std::vector<std::string>({"Ann", "Bob", "Cy", "Dan"}), info.vAuthors);
    EXPECT_EQ(std::vector<std::string>({"a", "b"}), info.vKeywords);
    EXPECT_EQ("", info.strTime);

    // The EXIF scan alone appends the Artist pieces to a JSON list.
    Exiv2_Image_Ptr image;
    ASSERT_EQ(0, lm_exiv2::Read_Image_Info_By_Exiv2_Physical_Path(m_->people().c_str(), image));
    RAIIful_Json authors(Json_List_Init());
    char *time = nullptr, *make = nullptr, *model = nullptr, *lens = nullptr, *desc = nullptr, *copy = nullptr;
    int gmt = 0, flash = -1, rating = 0, orientation = 1;
    lm_exiv2::LM_Read_EXIF(image->exifData(), time, gmt, make, model, lens, desc, copy, authors, flash, rating,
                           orientation);
    // Dan is absent because this call sees only the EXIF Artist, not the XMP Creator.
    EXPECT_STREQ("[\"Ann\",\"Bob\",\"Cy\"]", Json_To_Plain_String(authors));
    for (char* p : {time, make, model, lens, desc, copy})
        free(p);
}

// -161 means the size was found but no orientation, and the size still arrives in w and h. The
// rotated JPEG gives 0 with orientation 6.
TEST_F(ImageMetadata, SizeAndOrientation)
{
    int w = 0, h = 0, o = 0;
    EXPECT_EQ(0, Get_Image_Resolution_Orientation(m_->orientation6().c_str(), w, h, o));
    EXPECT_EQ(64, w);
    EXPECT_EQ(48, h);
    EXPECT_EQ(6, o);
    // A PNG has no EXIF orientation and ImageMagick reports none either.
    EXPECT_EQ(-161, Get_Image_Resolution_Orientation(m_->png().c_str(), w, h, o));
    EXPECT_EQ(64, w);
    EXPECT_EQ(48, h);
    // A format Exiv2 does not know is sized by ImageMagick.
    EXPECT_EQ(-161, Get_Image_Resolution_Orientation(m_->pgm().c_str(), w, h, o));
    EXPECT_EQ(64, w);
    EXPECT_EQ(48, h);
    // A path that does not exist gives -162, the same code a truncated JPEG gives below.
    EXPECT_EQ(-162, Get_Image_Resolution_Orientation(Media_Path("absent.jpg").c_str(), w, h, o));
}

TEST_F(ImageMetadata, TruncatedJpegGivesCleanErrors)
{
    int w = 0, h = 0, o = 0, year = 0, month = 0, gmt = 0;
    // For a truncated JPEG, the size reader fails with -162 and zeroes both sides, and the full
    // reader fails with -162 and leaves nWidth 0.
    EXPECT_EQ(-162, Get_Image_Resolution_Orientation(m_->truncated().c_str(), w, h, o));
    EXPECT_EQ(0, w);
    EXPECT_EQ(0, h);
    // EXPECT_GE(0, x) checks that x <= 0. Success or an error code is accepted for the time; only
    // a positive return fails.
    EXPECT_GE(0, Get_Image_Time(m_->truncated().c_str(), year, month, gmt));
    LM_Image_Metadata info;
    EXPECT_EQ(-162, LM_Read_Image_Metadata(m_->truncated().c_str(), LM_READ_MODE_IMAGE, info));
    EXPECT_EQ(0, info.nWidth);
}

TEST_F(ImageMetadata, ExivOpenErrorsMapToCodes)
{
    Exiv2_Image_Ptr image;
    // Opening through Exiv2 gives -1 for a missing file and -191 for a format Exiv2 does not know;
    // image is still empty after both calls.
    EXPECT_EQ(-1, lm_exiv2::Read_Image_Info_By_Exiv2_Physical_Path(Media_Path("absent.jpg").c_str(), image));
    EXPECT_EQ(-191, lm_exiv2::Read_Image_Info_By_Exiv2_Physical_Path(m_->pgm().c_str(), image));
    EXPECT_FALSE(image);
}

TEST_F(ImageMetadata, HeicTakesExifFromImageMagickProfile)
{
    LM_Image_Metadata info;
    ASSERT_EQ(0, LM_Read_Image_Metadata(m_->heic().c_str(), LM_READ_MODE_HEIC, info));
    EXPECT_EQ("2021:07:04:09:30:00", info.strTime);
    EXPECT_EQ("Apple", info.strMake);
    EXPECT_EQ(64, info.nWidth);
    EXPECT_EQ(48, info.nHeight);
    // gmt starts at 5, so Get_Image_Time must overwrite it with 0 for this local date.
    int year = 0, month = 0, gmt = 5;
    EXPECT_EQ(0, Get_Image_Time(m_->heic().c_str(), year, month, gmt));
    EXPECT_EQ(2021, year);
    EXPECT_EQ(7, month);
    EXPECT_EQ(0, gmt);
    int w = 0, h = 0, o = 0;
    // Only the size is checked here, not the return code.
    Get_Image_Resolution_Orientation(m_->heic().c_str(), w, h, o);
    EXPECT_EQ(64, w);
    EXPECT_EQ(48, h);
}

// A plain HEIC read whole is sized and described from its boxes, as the ping would: the same answers
// as the file's own reading, also for a grid (whose coded tiles are larger than the picture). A file
// the walk cannot vouch for is left to the ping.
TEST_F(ImageMetadata, HeicReadWholeGivesWhatThePingGives)
{
    std::string bare = Media_Path("bare.heic");
    // heif-enc, from libheif, encodes generated JPEGs: bare from a default image, and grid from a
    // 65x49 one with a Make tag. The table expects bare to carry no EXIF block in its boxes.
    Media_Tool({"/usr/bin/heif-enc", "-q", "50", "-o", Lm_Path(bare), Lm_Path(Make_Image("bare.src.jpg"))});
    std::string grid = Media_Path("grid.heic");
    Media_Tool({"/usr/bin/heif-enc", "-q", "50", "-o", Lm_Path(grid),
                Lm_Path(Make_Image("grid.src.jpg", {"-Make=Tiled"}, "65x49"))});
    struct {
        std::string path;
        int layout;  // Heif_Read_Layout's answer
        bool exif;
    } cases[] = {
        {m_->heic(), 0, true},
        {Make_Heic("turned.heic", {"-Orientation#=8", "-Model=Side", "-Flash#=9", "-Artist=Ann; Bob"}), 0, true},
        {bare, 0, false},
        {grid, 0, true},
        {Make_Truncated_Copy(m_->heic(), "cut.heic", 400), -1, false},
    };
    // For each file, Heif_Read_Layout's code and whether it found an EXIF block are checked. Then
    // the path reader and the byte reader must return the same code and the same fields, also for
    // the cut file, whose layout read fails with -1.
    for (const auto& c : cases) {
        std::string bytes = Read_File(Lm_Path(c.path));
        const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
        Heif_Layout layout;
        EXPECT_EQ(c.layout, Heif_Read_Layout(data, bytes.size(), layout)) << c.path;
        EXPECT_EQ(c.exif, layout.pExif != nullptr) << c.path;
        LM_Image_Metadata file, whole;
        EXPECT_EQ(LM_Read_Image_Metadata(c.path.c_str(), LM_READ_MODE_HEIC, file),
                  LM_Read_Image_Metadata_From_Bytes(c.path.c_str(), LM_READ_MODE_HEIC, data, bytes.size(), whole))
            << c.path;
        EXPECT_EQ(file.nWidth, whole.nWidth) << c.path;
        EXPECT_EQ(file.nHeight, whole.nHeight) << c.path;
        EXPECT_EQ(file.nOrientation, whole.nOrientation) << c.path;
        EXPECT_EQ(file.nFlash, whole.nFlash) << c.path;
        EXPECT_EQ(file.nRating, whole.nRating) << c.path;
        EXPECT_EQ(file.strTime, whole.strTime) << c.path;
        EXPECT_EQ(file.blGMTtimezone, whole.blGMTtimezone) << c.path;
        EXPECT_EQ(file.strMake + file.strModel + file.strLens + file.strDescription + file.strCopyright,
                  whole.strMake + whole.strModel + whole.strLens + whole.strDescription + whole.strCopyright)
            << c.path;
        EXPECT_EQ(file.vAuthors, whole.vAuthors) << c.path;
        EXPECT_EQ(file.vKeywords, whole.vKeywords) << c.path;
    }
    LM_Image_Metadata grid_info;
    ASSERT_EQ(0, LM_Read_Image_Metadata(grid.c_str(), LM_READ_MODE_HEIC, grid_info));
    // 65x49 is odd-sized, so matching it shows the picture's own size is reported, not a coded
    // tile's.
    EXPECT_EQ(65, grid_info.nWidth);
    EXPECT_EQ(49, grid_info.nHeight);
}

TEST_F(ImageMetadata, RawModeNeverAsksImageMagick)
{
    LM_Image_Metadata raw, ordinary;
    // rawNamed is made from the PGM medium under a .CR2 name. Raw mode fails with -162 and leaves
    // the size zero, while image mode on the same file sizes it at 64.
    EXPECT_EQ(-162, LM_Read_Image_Metadata(m_->rawNamed().c_str(), LM_READ_MODE_RAW, raw));
    EXPECT_EQ(0, raw.nWidth);
    EXPECT_EQ(0, raw.nHeight);
    EXPECT_EQ(0, LM_Read_Image_Metadata(m_->rawNamed().c_str(), LM_READ_MODE_IMAGE, ordinary));
    EXPECT_EQ(64, ordinary.nWidth);
}

// Whether a shared object whose name holds the text is mapped into this process.
bool mapped(const char* name)
{
    // Reads the Linux /proc/self/maps listing and matches the name as a substring anywhere in it.
    return Read_File("/proc/self/maps").find(name) != std::string::npos;
}

// Run as a fresh process by the case below, which names a JPEG and a PGM in the environment: 0
// when MagickWand was mapped by the PGM's read alone, else the step that found otherwise.
TEST(ImageMetadata_Child, ReadsAJpegWithoutImageMagickAndAPgmWithIt)
{
    const char* jpeg = getenv("LUMARO_METADATA_CHILD_JPEG");
    const char* pgm = getenv("LUMARO_METADATA_CHILD_PGM");
    // Both paths come from the parent case through the environment; when run directly, this case
    // is skipped.
    if (!jpeg || !pgm)
        GTEST_SKIP() << "only as a child of ImageMagickIsLoadedOnlyByAReadThatNeedsIt";
    // _exit ends the process at once with a code the parent can tell apart, bypassing gtest's exit
    // path. 1 means MagickWand was already mapped before any read.
    if (mapped("libMagickWand"))
        _exit(1);
    LM_Image_Metadata info;
    int w = 0, h = 0, o = 0;
    // The JPEG must read fully and be sized with code 0 without mapping MagickWand (exit 2).
    if (LM_Read_Image_Metadata(jpeg, LM_READ_MODE_IMAGE, info) != 0 ||
        Get_Image_Resolution_Orientation(jpeg, w, h, o) != 0 || mapped("libMagickWand"))
        _exit(2);
    // Exiv2 does not know the format: ImageMagick sizes it.
    if (Get_Image_Resolution_Orientation(pgm, w, h, o) != -161 || w != 64)
        _exit(3);
    // 0 only if the PGM read mapped the library, else 4.
    _exit(mapped("libMagickWand") ? 0 : 4);
}

// MagickWand is loaded by the first read that needs ImageMagick, not by the program's start nor by
// reads that Exiv2 and the file's header answer.
TEST_F(ImageMetadata, ImageMagickIsLoadedOnlyByAReadThatNeedsIt)
{
    std::string out, err;
    // The binary reruns itself with only the child case selected. The two media are made here
    // first, so the child only reads them, and its exit code is what rc is expected to carry.
    int rc = Run_Program({"/proc/self/exe", "--gtest_filter=ImageMetadata_Child.*"}, &out, &err,
                         {"LUMARO_METADATA_CHILD_JPEG=" + m_->orientation6(), "LUMARO_METADATA_CHILD_PGM=" + m_->pgm()});
    EXPECT_EQ(rc, 0) << out << err;
}

TEST_F(ImageMetadata, VideosNeverReachImageMagick)
{
    // A video under an image name: ImageMagick would hand it to its video delegate.
    std::string video = Make_Video("clip-as-image.jpg.mp4", "1");
    std::string disguised = Media_Path("clip.jpg");
    // The video's bytes are copied under a .jpg name, so only the content tells it apart.
    Write_File(Lm_Path(disguised), Read_File(Lm_Path(video)));
    int w = 0, h = 0, o = 0, year = 0, month = 0, gmt = 0;
    // Both readers refuse it: -162 for the size and -61 for the time.
    EXPECT_EQ(-162, Get_Image_Resolution_Orientation(disguised.c_str(), w, h, o));
    EXPECT_EQ(-61, Get_Image_Time(disguised.c_str(), year, month, gmt));
}

TEST_F(ImageMetadata, GetImageTimeGivesYearAndMonth)
{
    // gmt starts at 5, so the 0 written for a local date is seen; a PNG without EXIF then gives
    // -61.
    int year = 0, month = 0, gmt = 5;
    EXPECT_EQ(0, Get_Image_Time(m_->dateThenOriginal().c_str(), year, month, gmt));
    EXPECT_EQ(2018, year);
    EXPECT_EQ(6, month);
    EXPECT_EQ(0, gmt);
    EXPECT_EQ(-61, Get_Image_Time(m_->png().c_str(), year, month, gmt));
}

TEST_F(ImageMetadata, MalformedExifPrintsNothing)
{
    std::string errPath = root_->path("/stderr.txt");
    // Standard error is pointed at a file for the three reads. fd 2 is saved with dup, stderr is
    // flushed before each dup2 so buffered text lands on the right side of the switch, and fd 2 is
    // restored before any check.
    int saved = dup(2);
    int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    fflush(stderr);
    dup2(fd, 2);
    close(fd);
    int w = 0, h = 0, o = 0, year = 0, month = 0, gmt = 0;
    // Results are stored and checked only after stderr is restored, so failure messages still
    // reach the terminal.
    int sizeRc = Get_Image_Resolution_Orientation(m_->malformed().c_str(), w, h, o);
    int timeRc = Get_Image_Time(m_->malformed().c_str(), year, month, gmt);
    LM_Image_Metadata info;
    int readRc = LM_Read_Image_Metadata(m_->malformed().c_str(), LM_READ_MODE_IMAGE, info);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ("", Read_File(errPath));
    // Despite the broken Make entry, the size is found (-161, no orientation), no time is found
    // (-61), and the full read succeeds.
    EXPECT_EQ(-161, sizeRc);
    EXPECT_EQ(64, w);
    EXPECT_EQ(-61, timeRc);
    EXPECT_EQ(0, readRc);
}

// Six threads each run twenty rounds of both readers and the date normaliser. Even threads parse
// the ISO form with Z (gmt 1) and odd threads the day-first form (gmt 0).
TEST_F(ImageMetadata, ConcurrentReadersAgree)
{
    // The indexer reads in the host's threads: the readers share no unguarded state.
    std::vector<std::thread> threads;
    // Each thread increments only its own element of wrong, so no lock is needed, and the final
    // comparison shows which threads saw a wrong answer.
    std::vector<int> wrong(6, 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 20; ++i) {
                LM_Image_Metadata jpeg, heic;
                // The media accessors may first run in these threads; their function-local statics
                // make each medium's initialisation happen once.
                LM_Read_Image_Metadata(m_->dateThenOriginal().c_str(), LM_READ_MODE_IMAGE, jpeg);
                LM_Read_Image_Metadata(m_->heic().c_str(), LM_READ_MODE_HEIC, heic);
                char* text = nullptr;
                int gmt = 0;
                const char* in = t % 2 ? "31/12/1999 23:59:59" : "2019-12-25T10:00:00Z";
                Reformat_EXIF_DateTime(in, text, gmt);
                std::string expect = t % 2 ? "1999:12:31:23:59:59" : "2019:12:25:10:00:00";
                if (jpeg.strTime != "2018:06:30:12:00:00" || heic.strTime != "2021:07:04:09:30:00" || !text ||
                    expect != text || gmt != (t % 2 ? 0 : 1))
                    ++wrong[t];
                free(text);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(wrong.size(), 0), wrong);
}

}  // namespace
