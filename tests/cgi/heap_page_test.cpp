// The heap laid out on a huge page: the blocks handed out next lie in a mapping marked for huge
// pages, and the heap stays sound through a workload far past the page (blocks filled, grown by
// realloc, freed and cut again). Each case runs in a child, whose heap it changes for good.
#include "base/heap_page.h"

#include "tests/support/child_case.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Whether the mapping that holds p carries the kernel's huge-page advice ("hg" in its VmFlags).
bool advised_huge(const void* p)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long low = 0, high = 0;
        // A mapping's first line begins "low-high "; no field line of it reads as two hex numbers so.
        if (sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2) {
            inside = (uintptr_t)p >= low && (uintptr_t)p < high;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return (" " + line + " ").find(" hg ") != std::string::npos;
    }
    return false;
}

unsigned char pattern(size_t block, size_t at)
{
    return (unsigned char)(block * 31 + at * 7);
}

// The child's steps: 0 when every one held, else the number of the first that did not.
int lay_out_and_use_heap()
{
    Lm_Heap_On_Huge_Page();
    void* first = malloc(200);
    if (!first)
        return 1;
    if (!advised_huge(first))
        return 2;
    // 6 MB of blocks of many sizes, three times the page, each filled with its own pattern.
    std::vector<unsigned char*> blocks;
    for (size_t i = 0; i < 3000; ++i) {
        size_t size = 16 + (i * 977) % 4000;
        auto* block = (unsigned char*)malloc(size);
        if (!block)
            return 3;
        for (size_t at = 0; at < size; ++at)
            block[at] = pattern(i, at);
        blocks.push_back(block);
    }
    // Every other block freed, a text grown by realloc past the page, then blocks cut again.
    for (size_t i = 0; i < blocks.size(); i += 2) {
        free(blocks[i]);
        blocks[i] = nullptr;
    }
    char* text = nullptr;
    for (size_t size = 64; size <= (3u << 20); size *= 2) {
        char* grown = (char*)realloc(text, size);
        if (!grown)
            return 4;
        memset(grown + size / 2, 'x', size / 2);
        text = grown;
    }
    free(text);
    for (size_t i = 0; i < blocks.size(); i += 2)
        blocks[i] = (unsigned char*)calloc(1, 100);
    for (size_t i = 1; i < blocks.size(); i += 2) {
        size_t size = 16 + (i * 977) % 4000;
        for (size_t at = 0; at < size; ++at)
            if (blocks[i][at] != pattern(i, at))
                return 5;
    }
    for (unsigned char* block : blocks)
        free(block);
    free(first);
    return 0;
}

TEST(HeapPage, BlocksAfterTheLayoutLieOnAdvisedHugePagesAndTheHeapStaysSound)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps its own heap";
#endif
    Expect_Child_Check_Holds(lay_out_and_use_heap);
}

}  // namespace
