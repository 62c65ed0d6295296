// A catalogue for the recognition tests: the settings file with both switches, the engine's run
// folder, answer and progress files written as the engine would, thumbnail folders with a 1080
// thumbnail made by ImageMagick and the size links beside it.
#pragma once

#include "tests/smart/smart_world.h"

#include "catalogue/core/settings.h"
#include "smart/engine_files.h"
#include "smart/recognition.h"
#include "tests/support/media_maker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

class RecognitionWorld : public SmartWorld {
protected:
    void SetUp() override
    {
        SmartWorld::SetUp();
        ASSERT_EQ(Initialize_Configure(), 0);
        first_manager();
    }

    static void switches(bool face, bool scene)
    {
        ASSERT_EQ(Set_AI_Album_Enabled("face", face), 0);
        ASSERT_EQ(Set_AI_Album_Enabled("scene", scene), 0);
    }

    static std::string run_file(const std::string& name) { return Lm_Path(LM_AI_RUN_DIR "/" + name); }
    static bool exists(const std::string& real) { return access(real.c_str(), F_OK) == 0; }

    // count images "volume1", inodes first .. first + count - 1, named p<inode>.jpg.
    void images(int count, long long first = 1)
    {
        exec("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(first + count - 1) +
             ") INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, height, "
             "orientation, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user, favorite) SELECT "
             "'volume1', i, 1, 'p' || i || '.jpg', 'image', 1600000000, 10, '1700000000', 400, 300, 1, '1700000000', "
             "'', '', '', 'Photos', '', '[0]' FROM n;");
    }

    // A thumbnail folder (logical) holding a 1080 thumbnail of that pixel size, and "width" and
    // "height" links to the original's size when given.
    static std::string thumbnail_folder(const std::string& name, const std::string& thumb_size, int width = 0,
                                        int height = 0)
    {
        std::string dir = "/volume1/thumbs/" + name;
        EXPECT_EQ(Host_Make_Folders(dir, 0755), 0);
        if (!thumb_size.empty())
            Media_Tool({"/usr/bin/convert", "-size", thumb_size, "xc:gray", Lm_Path(dir + "/1080.jpg")});
        if (width > 0) {
            EXPECT_EQ(symlink(std::to_string(width).c_str(), Lm_Path(dir + "/width").c_str()), 0);
            EXPECT_EQ(symlink(std::to_string(height).c_str(), Lm_Path(dir + "/height").c_str()), 0);
        }
        return dir;
    }
};
