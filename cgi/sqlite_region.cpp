// SQLite's memory in a CGI process: one region that the kernel may back with 2 MB pages. Reading the
// schema, the page cache and a request's statements touch a few hundred kB, which in 4 kB pages is
// a page fault every 4 kB, and a fault costs a request far more than the work done in the page.
// One thread: the blocks are handed out without a lock, as SQLite runs without its mutexes here.
#include "cgi/sqlite_region.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The sanitizer watches malloc's blocks, not blocks cut from a region: its builds keep malloc.
#if !defined(__SANITIZE_ADDRESS__)
namespace {

// The region is reserved whole and touched from its start as blocks are first handed out, so only
// the pages a request uses are ever backed.
constexpr size_t kHugePage = 2u << 20;
constexpr size_t kRegion = 4 * kHugePage;
// Each block begins with its size, header included; SQLite asks for 8-byte alignment only.
constexpr size_t kHeader = 8;
// Blocks up to here are cut from the region (the page cache's first bulk of twenty pages is ~85 kB);
// larger ones, and every block once the region is used up, come from malloc.
constexpr size_t kLargest = 256u << 10;
// Sizes up to 512 bytes in steps of 16, then four steps between powers of two, up to kLargest.
constexpr int kSmallClasses = 32;
constexpr int kClasses = kSmallClasses + 4 * 9;

struct Free_Block {
    Free_Block* next;
};

char* region_start = nullptr;
char* region_next = nullptr;
char* region_end = nullptr;
Free_Block* free_lists[kClasses];

// The size a block of n bytes (header included, 1 <= n <= kLargest) is cut to, and its class.
size_t class_of(size_t n, int& klass)
{
    if (n <= 512) {
        size_t size = (n + 15) & ~(size_t)15;
        klass = (int)(size / 16) - 1;
        return size;
    }
    int log2 = 63 - __builtin_clzll((unsigned long long)(n - 1));
    size_t power = (size_t)1 << log2;
    size_t step = power / 4;
    size_t size = (n + step - 1) / step * step;
    klass = kSmallClasses + (log2 - 9) * 4 + (int)((size - power) / step) - 1;
    return size;
}

bool in_region(const void* p)
{
    return p >= (const void*)region_start && p < (const void*)region_end;
}

size_t *header_of(void* p)
{
    return (size_t*)((char*)p - kHeader);
}

void* from_malloc(size_t total)
{
    size_t* block = (size_t*)malloc(total);
    if (!block)
        return nullptr;
    *block = total;
    return (char*)block + kHeader;
}

void* region_malloc(int n)
{
    if (n <= 0)
        n = 1;
    size_t total = (size_t)n + kHeader;
    if (total > kLargest || !region_start)
        return from_malloc(total);
    int klass = 0;
    size_t size = class_of(total, klass);
    char* block;
    if (Free_Block* reused = free_lists[klass]) {
        free_lists[klass] = reused->next;
        block = (char*)reused - kHeader;
    } else if ((size_t)(region_end - region_next) >= size) {
        block = region_next;
        region_next += size;
    } else {
        return from_malloc(total);
    }
    *(size_t*)block = size;
    return block + kHeader;
}

void region_free(void* p)
{
    if (!p)
        return;
    if (!in_region(p)) {
        free(header_of(p));
        return;
    }
    int klass = 0;
    class_of(*header_of(p), klass);
    Free_Block* block = (Free_Block*)p;
    block->next = free_lists[klass];
    free_lists[klass] = block;
}

int region_size(void* p)
{
    return p ? (int)(*header_of(p) - kHeader) : 0;
}

void* region_realloc(void* p, int n)
{
    if (!p)
        return region_malloc(n);
    if (n > 0 && (size_t)n <= (size_t)region_size(p))
        return p;
    void* moved = region_malloc(n);
    if (!moved)
        return nullptr;
    memcpy(moved, p, (size_t)region_size(p));
    region_free(p);
    return moved;
}

int region_roundup(int n)
{
    size_t total = (size_t)(n > 0 ? n : 1) + kHeader;
    if (total > kLargest)
        return (n + 7) & ~7;
    int klass = 0;
    return (int)(class_of(total, klass) - kHeader);
}

// The region, aligned to a huge page so that each 2 MB of it can be one; without it every block
// comes from malloc, as it would without this module.
int region_init(void*)
{
    void* reserved = mmap(nullptr, kRegion + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return SQLITE_OK;
    uintptr_t start = ((uintptr_t)reserved + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    madvise((void*)start, kRegion, MADV_HUGEPAGE);
    region_start = region_next = (char*)start;
    region_end = region_start + kRegion;
    return SQLITE_OK;
}

void region_shutdown(void*) {}

}  // namespace
#endif

void Lm_Cgi_Sqlite_Region()
{
#if !defined(__SANITIZE_ADDRESS__)
    static const sqlite3_mem_methods methods = {region_malloc, region_free,   region_realloc, region_size,
                                                region_roundup, region_init, region_shutdown, nullptr};
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
#endif
}
