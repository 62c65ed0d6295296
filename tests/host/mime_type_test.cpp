// The content type with its encoding: the magic database's answer, and the same answer without the
// database for the JPEGs the host writes itself.
#include "host/host_util.h"

#include "base/root_path.h"
#include "tests/support/media_maker.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <magic.h>

#include <string>

// What the database itself says with the MIME type and encoding flags.
static std::string database_says(const std::string& path)
{
    magic_t cookie = magic_open(MAGIC_MIME_TYPE | MAGIC_MIME_ENCODING);
    std::string type = cookie && magic_load(cookie, nullptr) == 0 ? magic_file(cookie, Lm_Path(path).c_str()) : "";
    if (cookie)
        magic_close(cookie);
    return type;
}

TEST(MimeType, TypeAndEncodingAsTheDatabaseWritesThem)
{
    TestRoot root;
    std::string jpeg = Make_Image("face.jpg");
    Media_Tool({"/usr/bin/convert", "-size", "4x4", "xc:red", Lm_Path(MEDIA_FOLDER "/dot.png")});
    Write_File(Lm_Path(MEDIA_FOLDER "/notes.txt"), "plain words\n");
    struct Case {
        std::string path;
        const char* type;
    } cases[] = {
        {jpeg, "image/jpeg; charset=binary"},
        {MEDIA_FOLDER "/dot.png", "image/png; charset=binary"},
        {MEDIA_FOLDER "/notes.txt", "text/plain; charset=us-ascii"},
    };
    for (const Case& c : cases) {
        std::string type;
        EXPECT_EQ(Get_File_Mime_Type_And_Encoding(c.path.c_str(), type), 0) << c.path;
        EXPECT_EQ(type, c.type) << c.path;
        EXPECT_EQ(type, database_says(c.path)) << c.path;
        EXPECT_EQ(Get_File_Mime_Type(c.path.c_str(), type), 0) << c.path;
        EXPECT_EQ(type + "; ", std::string(c.type).substr(0, type.size() + 2)) << c.path;
    }
    std::string type = "kept";
    EXPECT_LT(Get_File_Mime_Type_And_Encoding(MEDIA_FOLDER "/missing.jpg", type), 0);
    EXPECT_EQ(type, "kept");
}
