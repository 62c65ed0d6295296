// The metadata readers' module: mapped by the first event that reads a file's metadata, never by one
// that reads none; a program without it says why once and reads every file as unreadable.
#include "base/root_path.h"
#include "catalogue/core/dbcontrol.h"
#include "tests/support/served_root.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

namespace {

// A synchronisation through the host's entry; what the dynamic loader reported opening.
std::string loaded_by_sync_event()
{
    std::string out, err;
    EXPECT_EQ(Run_Program({Program("hostctl"), "event", "34", "/"}, &out, &err, {"LD_DEBUG=files"}), 0) << err;
    return err;
}

// width x height of the catalogued file of that name, "" when it has no row.
std::string catalogued_size(const std::string& name)
{
    sqlite3* db = nullptr;
    std::string size;
    if (sqlite3_open_v2(Lm_Path(LM_DATABASE_PATH).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT width || 'x' || height FROM LM_Media WHERE name = ?1", -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW)
                size = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return size;
}

TEST(Exiv2Module, AnEventMapsTheReadersOnlyWhenAFileNeedsItsMetadata)
{
    ServedRoot served;
    served.Photo("/volume1/Photos/2020/kept.jpg", "2020:05:06 07:08:09");
    served.Serve();
    ASSERT_NE(catalogued_size("kept.jpg"), "");

    // Unchanged: nothing is read, so neither the module nor Exiv2 is mapped.
    std::string unchanged = loaded_by_sync_event();
    EXPECT_NE(unchanged.find("libvisara"), std::string::npos) << unchanged;
    EXPECT_EQ(unchanged.find("liblumaro_exiv2"), std::string::npos) << unchanged;
    EXPECT_EQ(unchanged.find("libexiv2"), std::string::npos) << unchanged;

    served.Photo("/volume1/Photos/2021/new.jpg", "2021:01:02 03:04:05");
    std::string added = loaded_by_sync_event();
    EXPECT_NE(added.find("liblumaro_exiv2"), std::string::npos) << added;
    EXPECT_NE(added.find("libexiv2"), std::string::npos) << added;
    EXPECT_EQ(catalogued_size("new.jpg"), catalogued_size("kept.jpg"));
}

// A program whose folder has no ../lib beside it: one line names the cause, the file reads as unreadable.
TEST(Exiv2Module, WithoutTheModuleAProgramSaysSoOnceAndReadsNothing)
{
    ServedRoot served;
    served.Photo("/volume1/Photos/a.jpg", "2020:05:06 07:08:09");
    std::string lone = served.root.path("/lone/bin");
    ASSERT_EQ(Run_Program({"/bin/mkdir", "-p", lone}), 0);
    ASSERT_EQ(Run_Program({"/bin/cp", Program("lumaro_metadata"), lone + "/lumaro_metadata"}), 0);
    std::string out, err;
    EXPECT_EQ(Run_Program({lone + "/lumaro_metadata", "exiv2", served.root.path("/volume1/Photos/a.jpg")}, &out, &err),
              1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("lumaro: cannot load the metadata readers (", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;

    // The same program beside the build's lib/ reads the file.
    EXPECT_EQ(Run_Program({Program("lumaro_metadata"), "exiv2", served.root.path("/volume1/Photos/a.jpg")}, &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("\"mime_type\""), std::string::npos) << out;
    EXPECT_NE(out.find("jpeg"), std::string::npos) << out;
}

}  // namespace
