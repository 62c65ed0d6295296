// "hostctl event": one event record built from the command line, sent through the real libvisara,
// its result printed; inodes of vanished paths given by hand.
#include "event_world.h"

#include <unistd.h>

namespace {

// Adds nothing to EventToolWorld; the name only groups these tests.
class EventTool : public EventToolWorld {};

TEST_F(EventTool, ACopiedJpegAndACreateEventGiveOneImageRow)
{
    std::string made = Made_Jpeg("a.jpg");
    Shell({"/bin/cp", made, Lm_Path("/volume1/Photos/a.jpg")});
    std::string out;
    EXPECT_EQ(Hostctl({"event", "1", "/volume1/Photos/a.jpg"}, &out), 0);
    EXPECT_EQ(out, "0\n");
    // count, name, type and inFile are joined into one string, so the row must be the only one,
    // named a.jpg, of type image, with the file's inode as inFile.
    EXPECT_EQ(Query("SELECT count(*) || name || type || inFile FROM LM_Media"),
              "1a.jpgimage" + std::to_string(Inode("/volume1/Photos/a.jpg")));
    // A rooted path names the same file.
    EXPECT_EQ(Hostctl({"event", "1", Lm_Path("/volume1/Photos/a.jpg")}), 0);
    EXPECT_EQ(Query("SELECT count(*) FROM LM_Media"), "1");
}

TEST_F(EventTool, AMovePairRenamesTheRowAndADeleteNeedsTheVanishedInode)
{
    Shell({"/bin/cp", Made_Jpeg("a.jpg"), Lm_Path("/volume1/Photos/a.jpg")});
    ASSERT_EQ(Hostctl({"event", "1", "/volume1/Photos/a.jpg"}), 0);
    // The favorite set here must survive the move, showing the row is renamed rather than
    // replaced.
    Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]'");
    std::string inode = std::to_string(Inode("/volume1/Photos/a.jpg"));

    Shell({"/bin/mv", Lm_Path("/volume1/Photos/a.jpg"), Lm_Path("/volume1/Photos/b.jpg")});
    // Event 5 takes the old path, --inode with the inode read before the move, and the new path.
    ASSERT_EQ(Hostctl({"event", "5", "/volume1/Photos/a.jpg", "--inode", inode, "/volume1/Photos/b.jpg"}), 0);
    EXPECT_EQ(Query("SELECT name || favorite FROM LM_Media WHERE inFile = " + inode), "b.jpg[0,\"alice\"]");

    ASSERT_EQ(unlink(Lm_Path("/volume1/Photos/b.jpg").c_str()), 0);
    // Once the file is gone, a delete without --inode exits 2; with the inode it succeeds and
    // removes the row.
    EXPECT_EQ(Hostctl({"event", "2", "/volume1/Photos/b.jpg"}), 2);
    EXPECT_EQ(Hostctl({"event", "2", "/volume1/Photos/b.jpg", "--inode", inode}), 0);
    EXPECT_EQ(Query("SELECT count(*) FROM LM_Media"), "0");
}

TEST_F(EventTool, RefusalsAndUsageErrorsHaveTheirExitStatus)
{
    Run_Program({"/bin/sh", "-c", "echo text > " + Lm_Path("/volume1/Photos/notes.txt")});
    std::string out;
    // A text file is refused with exit 1, and the printed line carries the code the library
    // returned.
    EXPECT_EQ(Hostctl({"event", "1", "/volume1/Photos/notes.txt"}, &out), 1);
    EXPECT_EQ(out, "-153\n");
    EXPECT_EQ(Hostctl({"event", "7", "/volume1/Photos"}, &out), 0);  // overflow: ignored
    EXPECT_EQ(out, "0\n");

    // Usage errors exit 2: a non-numeric event, a missing path, an extra path for event 1 and a
    // negative inode; a LUMARO_VISARA_LIB pointing nowhere exits 3.
    EXPECT_EQ(Hostctl({"event", "one", "/volume1/Photos/notes.txt"}), 2);
    EXPECT_EQ(Hostctl({"event", "1"}), 2);
    EXPECT_EQ(Hostctl({"event", "1", "/volume1/Photos/notes.txt", "/volume1/Photos/x.jpg"}), 2);
    EXPECT_EQ(Hostctl({"event", "2", "/volume1/Photos/x.jpg", "--inode", "-3"}), 2);
    EXPECT_EQ(Hostctl({"event", "1", "/volume1/Photos/notes.txt"}, nullptr, {"LUMARO_VISARA_LIB=/nowhere/lib.so"}),
              3);
}

}  // namespace
