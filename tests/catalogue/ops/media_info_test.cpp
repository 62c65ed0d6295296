// Media information read from files: short metadata keys, codec words from probe reports (canned and
// real, through the ffmpeg-mini stand-in), and the metadata dump on media made by the tests.
#include "catalogue/ops/media_info_text.h"
#include "catalogue/ops/media_metadata_dump.h"
#include "host/json_layer.h"
#include "tests/support/media_maker.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each key keeps only the text after its last '.' or ':', whichever comes later. For example,
// "exif:a.b:c" gives "c". A trailing separator gives an empty result, and an empty key gives an
// empty one.
TEST(MediaInfoText, KeySplitKeepsTheTextAfterTheLastColonOrStop)
{
    const struct {
        const char* key;
        const char* shortKey;
    } cases[] = {
        {"Exif.Photo.DateTimeOriginal", "DateTimeOriginal"},
        {"exif:Make", "Make"},
        {"Foo", "Foo"},
        {"Xmp.dc.subject", "subject"},
        {"exif:a.b:c", "c"},
        {"trailing.", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get_Metadata_Key_Split_Last_Part(c.key), c.shortKey) << c.key;
}

// The first field, up to the first comma outside brackets, must have its brackets closed and begin
// with a codec word after "Video: " or "Audio: ". Otherwise the result is -124, and an empty line
// is -22. In "h264 (High, x) yuv420p" the bracket closes after the comma, but no comma follows it,
// so the result is -124.
TEST(MediaInfoText, ParseCodecTakesTheFirstWordOfAClosedFirstField)
{
    const struct {
        const char* line;
        int rc;
        const char* codec;
    } cases[] = {
        {"Video: h264 (High), yuv420p", 0, "h264"},
        {"Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 64x48", 0, "h264"},
        {"Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp", 0, "aac"},
        {"Audio: pcm_s16le, 44100 Hz", 0, "pcm_s16le"},
        {"Video: hevc", -124, ""},                      // no comma
        {"Video: h264 (High, yuv420p", -124, ""},       // the bracket before the first comma never closes
        {"Video: h264 (High, x) yuv420p", -124, ""},    // closed after the first comma, no comma behind it
        {"Video: h264 (High, x), yuv420p", 0, "h264"},  // closed after it, a comma behind it
        {"Video: (High), yuv420p", -124, ""},           // no codec word
        {"Subtitle: mov_text, x", -124, ""},
        {"", -22, ""},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so the expected value is compared against only this case's
        // output.
        std::string codec;
        EXPECT_EQ(Parse_Codec(c.line, codec), c.rc) << c.line;
        EXPECT_EQ(codec, c.codec) << c.line;
    }
}

// The path quoted in each canned report's header and passed to Parse_Codec_Report with it.
const char kFile[] = "/r/volume1/media/x.mp4";

// Wraps the given stream lines in a header, file metadata and duration, then ends with the line
// that a probe without an output file prints.
std::string report(const std::string& streams)
{
    return std::string("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '") + kFile +
           "':\n  Metadata:\n    major_brand     : isom\n  Duration: 00:00:01.00, start: 0.000000\n" + streams +
           "At least one output file must be specified\n";
}

// A report must yield both codecs or neither. A stream line whose bracket never closes fails the
// whole report, even with a valid audio line after it.
TEST(MediaInfoText, CodecReportReadsOnlyStreamLines)
{
    const char* const kVideo = "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 64x48\n";
    const char* const kAudio = "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono\n";
    const struct {
        std::string text;
        int rc;
        const char* video;
        const char* audio;
    } cases[] = {
        {report(std::string(kVideo) + kAudio), 0, "h264", "aac"},
        {report(kVideo), -124, "", ""},  // no sound track: neither codec
        {report(kAudio), -124, "", ""},
        // The file's own metadata, printed indented after a colon, cannot add a sound track.
        {report(std::string(kVideo) + "    Metadata:\n      comment         : Stream #0:1: Audio: mp3, 1 Hz\n"),
         -124, "", ""},
        // Nor can its name, which the header line carries before the report proper.
        {"Input #0, from 'Stream #0:1: Audio: mp3, x':\n" + report(kVideo), -124, "", ""},
        {report(std::string("  Stream #0:0: Video: h264 (High, yuv420p\n") + kAudio), -124, "", ""},
    };
    for (const auto& c : cases) {
        // Both start as "old", so the expectations show that every failing case leaves them empty
        // rather than untouched.
        std::string video = "old", audio = "old";
        EXPECT_EQ(Parse_Codec_Report(c.text, kFile, video, audio), c.rc) << c.text;
        EXPECT_EQ(video, c.video) << c.text;
        EXPECT_EQ(audio, c.audio) << c.text;
    }
}

// Fixture giving each test its own root member, plus helpers that read the dump's nested
// dictionaries.
class MediaMetadata : public ::testing::Test {
protected:
    // The dump of a file as text keys: "<rc>" alone on failure.
    RAIIful_Json Dump(const std::string& logical, int blHeic, int expectRc = 0)
    {
        // Dump_Media_Metadata fills this dictionary. It is returned even when the return code
        // differs from the expected one, so callers can inspect a partial dump.
        RAIIful_Json out(Json_Dict_Init());
        EXPECT_EQ(Dump_Media_Metadata(logical.c_str(), blHeic, out), expectRc) << logical;
        return out;
    }
    // Gives "<absent>" when either the inner dictionary or its key is missing, so a failed
    // expectation shows which case occurred.
    static std::string Text(json_object* dict, const char* dictKey, const char* key)
    {
        json_object* inner = nullptr;
        const char* value = nullptr;
        if (Json_Dict_Find_Obj(dict, dictKey, &inner) != 0 || Json_Dict_Find_Str(inner, key, &value) != 0)
            return "<absent>";
        return value;
    }
    // Gives -1 when the entry is missing or not a dictionary, which keeps "absent" apart from
    // "present but empty" (0).
    static int Size(json_object* dict, const char* dictKey)
    {
        json_object* inner = nullptr;
        if (Json_Dict_Find_Obj(dict, dictKey, &inner) != 0 || !Json_Is_Dict(inner))
            return -1;
        return json_object_object_length(inner);
    }

    TestRoot root;
};

TEST_F(MediaMetadata, JpegGivesMimeTypeExifAndXmpUnderShortKeys)
{
    // Each argument is a tag assignment written into the new image. The dump is then read back
    // under the short key of each tag.
    std::string jpeg = Make_Image("camera.jpg", {"-DateTimeOriginal=2021:06:01 12:30:00", "-Make=Fujitsu",
                                                 "-XMP-dc:Subject=beach"});
    RAIIful_Json out = Dump(jpeg, 0);
    const char* mime = nullptr;
    ASSERT_EQ(Json_Dict_Find_Str(out, "mime_type", &mime), 0);
    EXPECT_STREQ(mime, "image/jpeg");
    EXPECT_EQ(Text(out, "exif", "DateTimeOriginal"), "2021:06:01 12:30:00");
    EXPECT_EQ(Text(out, "exif", "Make"), "Fujitsu");
    EXPECT_EQ(Text(out, "xmp", "subject"), "beach");
}

TEST_F(MediaMetadata, PngWithoutExifGivesEmptyDictionaries)
{
    RAIIful_Json out = Dump(Make_Image("plain.png"), 0);
    const char* mime = nullptr;
    ASSERT_EQ(Json_Dict_Find_Str(out, "mime_type", &mime), 0);
    EXPECT_STREQ(mime, "image/png");
    // A file with no such metadata still gets both dictionaries, only empty.
    EXPECT_EQ(Size(out, "exif"), 0);
    EXPECT_EQ(Size(out, "xmp"), 0);
}

TEST_F(MediaMetadata, UndefinedValuesFrom129BytesAreSuppressed)
{
    // A UserComment is of type undefined: 8 bytes of character set, then the text.
    std::string shown(120, 'c'), hidden(121, 'c');
    RAIIful_Json at128 = Dump(Make_Image("c128.jpg", {"-UserComment=" + shown}), 0);
    RAIIful_Json at129 = Dump(Make_Image("c129.jpg", {"-UserComment=" + hidden}), 0);
    // Only containment is checked, since the shown value may render the character-set prefix as
    // well.
    EXPECT_NE(Text(at128, "exif", "UserComment").find(shown), std::string::npos)
        << Text(at128, "exif", "UserComment");
    EXPECT_EQ(Text(at129, "exif", "UserComment"), LM_METADATA_BINARY_TEXT);
}

TEST_F(MediaMetadata, HeicGivesItsProfileExifAnEmptyXmpAndNoMimeType)
{
    std::string heic = Make_Heic("phone.heic", {"-DateTimeOriginal=2022:02:03 04:05:06", "-Make=Phonemaker"});
    // The second argument selects the HEIC path.
    RAIIful_Json out = Dump(heic, 1);
    EXPECT_EQ(Text(out, "exif", "DateTimeOriginal"), "2022:02:03 04:05:06");
    EXPECT_EQ(Text(out, "exif", "Make"), "Phonemaker");
    EXPECT_EQ(Size(out, "xmp"), 0);
    const char* mime = nullptr;
    // -2 from the lookup means the key is absent: the HEIC path writes no mime type.
    EXPECT_EQ(Json_Dict_Find_Str(out, "mime_type", &mime), -2);
}

TEST_F(MediaMetadata, UnreadableFilesFail)
{
    std::string jpeg = Make_Image("good.jpg", {"-Make=X"});
    // A copy of a valid image cut short, so the failure comes from the truncation and not from a
    // missing file.
    std::string broken = Make_Truncated_Copy(jpeg, "broken.heic", 10);
    Write_File(Lm_Path(Media_Path("noise.jpg")), std::string(300, 'x'));
    // A truncated copy, noise bytes and a missing file all fail with the same -162.
    Dump(broken, 1, -162);
    Dump(Media_Path("noise.jpg"), 0, -162);
    Dump(Media_Path("absent.jpg"), 0, -162);
}

TEST_F(MediaMetadata, ProbeNamesBothCodecsOrNeither)
{
    std::string video, audio;
    EXPECT_EQ(Probe_Media_Codecs(Make_Video_With_Sound("with sound.mp4", "1").c_str(), video, audio), 0);
    EXPECT_EQ(video, "h264");
    EXPECT_EQ(audio, "aac");
    // The same strings still hold "h264" and "aac" from the call above, so the empty results show
    // that a video without sound clears both.
    EXPECT_EQ(Probe_Media_Codecs(Make_Video("silent.mp4", "1").c_str(), video, audio), -124);
    EXPECT_EQ(video, "");
    EXPECT_EQ(audio, "");
}

}  // namespace
