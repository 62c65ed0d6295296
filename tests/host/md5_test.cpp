// The host's file checksum against known digests and against md5sum on a file of several read blocks.
#include "host/md5.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

TEST(Md5, KnownDigestsAndABlockCrossingFile)
{
    // Write_File gets root.path of each name while Get_File_Md5sum gets the bare name, so both
    // refer to the same file under the test root.
    TestRoot root;
    struct { const char* text; const char* digest; } known[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    char md5[LM_MD5_TEXT_SIZE];
    for (const auto& k : known) {
        // One file is rewritten for each case, so each digest covers only that case's text, and
        // the first case hashes a zero-length file.
        Write_File(root.path("/k.txt"), k.text);
        ASSERT_EQ(Get_File_Md5sum("/k.txt", md5, sizeof md5), 0) << k.text;
        EXPECT_STREQ(md5, k.digest) << k.text;
    }

    // 3 MiB and a bit: several 1 MiB reads and a short last one.
    std::string big;
    // The loop stops on the first append that brings the size to at least (3 << 20) + 12345 =
    // 3158073 bytes, and the comma-joined multiples of 7919 keep the content from repeating.
    for (long long i = 0; big.size() < (3u << 20) + 12345; ++i)
        big += std::to_string(i * 7919) + ",";
    Write_File(root.path("/big.bin"), big);
    std::string sum;
    ASSERT_EQ(Run_Program({"/usr/bin/md5sum", root.path("/big.bin")}, &sum), 0);
    ASSERT_EQ(Get_File_Md5sum("/big.bin", md5, sizeof md5), 0);
    // md5sum prints the 32 hex digits before the file name, so only that prefix is compared.
    EXPECT_EQ(std::string(md5), sum.substr(0, 32));

    // A buffer one short of LM_MD5_TEXT_SIZE is refused with -75 even though the file hashes fine.
    EXPECT_EQ(Get_File_Md5sum("/big.bin", md5, LM_MD5_TEXT_SIZE - 1), -75);
    EXPECT_EQ(Get_File_Md5sum("/", md5, sizeof md5), -22);
    EXPECT_LT(Get_File_Md5sum("/missing", md5, sizeof md5), 0);
    // After the failed calls the output holds the empty string rather than the earlier digest.
    EXPECT_STREQ(md5, "");
}

TEST(Md5, StreamFedInAnyPiecesGivesTheFileChecksum)
{
    TestRoot root;
    std::string text;
    for (long long i = 0; text.size() < 200000; ++i)
        text += std::to_string(i * 104729) + ";";
    Write_File(root.path("/t.bin"), text);
    char file[LM_MD5_TEXT_SIZE];
    ASSERT_EQ(Get_File_Md5sum("/t.bin", file, sizeof file), 0);
    Lm_Md5_Stream stream;
    // Piece sizes of 1, 63 and 64 fall around MD5's 64-byte block, so partial blocks are buffered
    // across Update calls; the last size feeds everything in one call.
    for (size_t piece : {(size_t)1, (size_t)63, (size_t)64, (size_t)4096, text.size()}) {
        for (size_t at = 0; at < text.size(); at += piece)
            stream.Update(text.data() + at, std::min(piece, text.size() - at));
        char streamed[LM_MD5_TEXT_SIZE];
        stream.Text(streamed);  // and starts anew for the next round
        EXPECT_STREQ(streamed, file) << piece;
    }
    // No Update since the previous Text, so this checks that Text left the stream in its initial
    // state.
    char empty[LM_MD5_TEXT_SIZE];
    stream.Text(empty);
    EXPECT_STREQ(empty, "d41d8cd98f00b204e9800998ecf8427e");
}
