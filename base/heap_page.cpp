// The heap of a short-lived process on one huge page. A CGI request or a host event touches some
// hundreds of kB of heap, and on this appliance a page fault costs more than the work done in the
// page: one fault that zeroes 2 MB costs less than the hundred 4 kB faults it replaces.
//
// How: glibc's main heap grows at the program break. A block is taken from the heap's top that ends
// 16 bytes short of the next 2 MB boundary, the break pushed at least 2 MB past that boundary, and
// the 2 MB beyond the boundary marked MADV_HUGEPAGE before anything writes there: the top's header
// lies in the 16 bytes before the boundary, so the first block handed out after this is the first
// write into the page. The block before the boundary is kept for the life of the process; only its
// header's page is ever touched.
#include "base/heap_page.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#if !defined(__SANITIZE_ADDRESS__)
namespace {

constexpr size_t kHugePage = 2u << 20;
// glibc's own values of the settings changed here for the one growth (its defaults).
constexpr int kDefaultTopPad = 128 << 10;
constexpr int kDefaultMmapThreshold = 128 << 10;
// A chunk's header: the previous chunk's size and its own.
constexpr size_t kChunkHeader = 16;

}  // namespace
#endif

void Lm_Heap_On_Huge_Page()
{
#if !defined(__SANITIZE_ADDRESS__)
    char* brk_now = (char*)sbrk(0);
    if (brk_now == (char*)-1)
        return;
    // The top chunk ends at the break while the heap is contiguous; keepcost is its size.
    struct mallinfo2 info = mallinfo2();
    char* top = brk_now - info.keepcost;
    if (info.keepcost == 0 || ((uintptr_t)top & 15) != 0)
        return;
    uintptr_t boundary = ((uintptr_t)brk_now + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    if (boundary - (uintptr_t)top < 4 * kChunkHeader)
        boundary += kHugePage;
    // The chunk [top, boundary - 16): a request of its size less the header is cut to exactly it.
    size_t chunk = boundary - kChunkHeader - (uintptr_t)top;
    // The filler must come from the top (not from mmap); the growth must reach past the page; and
    // the top above it, 2 MB or more, must not be trimmed back at the next free.
    mallopt(M_TRIM_THRESHOLD, (int)(4 * kHugePage));
    mallopt(M_MMAP_THRESHOLD, (int)(2 * kHugePage));
    mallopt(M_TOP_PAD, (int)(kHugePage + (64 << 10)));
    void* filler = malloc(chunk - kChunkHeader);
    mallopt(M_TOP_PAD, kDefaultTopPad);
    mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
    if (!filler)
        return;
    if ((char*)filler != top + kChunkHeader || (uintptr_t)sbrk(0) < boundary + kHugePage) {
        free(filler);
        return;
    }
    madvise((void*)boundary, kHugePage, MADV_HUGEPAGE);
#endif
}
