// SQLite's blocks in a CGI process. Every block is preceded by 8 bytes holding its usable size:
// a class's size for a small block, the size asked for (above every class) for a large one, which
// tells free and realloc which it is. Blocks are 8-byte aligned, as SQLite requires. Small blocks
// are never given back to malloc: a freed one waits on its class's list for the next request of
// that class, so a process holds at most its peak of each class.
#include "cgi/sqlite_heap.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeader = 8;
// Usable sizes of the classes: steps of 16 bytes to 128, then four steps per doubling to 4 kB.
// A page of the page cache (4 kB and its header) is above them all.
constexpr size_t kClassSizes[] = {16,  32,  48,  64,   80,   96,   112,  128,  160,  192,  224,  256,  320,  384,
                                  448, 512, 640, 768,  896,  1024, 1280, 1536, 1792, 2048, 2560, 3072, 3584, 4096};
constexpr int kClasses = (int)(sizeof kClassSizes / sizeof kClassSizes[0]);
constexpr size_t kLargest = kClassSizes[kClasses - 1];
// Small blocks are cut from runs of this size, taken from malloc one at a time.
constexpr size_t kRun = 64u << 10;

// A freed small block holds the next one of its list.
struct free_block {
    free_block* next;
};

free_block* free_lists[kClasses];
char* run_next = nullptr;
char* run_end = nullptr;

int class_of(size_t n)
{
    if (n <= 128)
        return n == 0 ? 0 : (int)((n - 1) / 16);
    int c = 8;
    while (kClassSizes[c] < n)
        ++c;
    return c;
}

size_t size_of(void* p)
{
    size_t size;
    memcpy(&size, (char*)p - kHeader, sizeof size);
    return size;
}

void* with_header(char* block, size_t size)
{
    memcpy(block, &size, sizeof size);
    return block + kHeader;
}

void* large_malloc(size_t n)
{
    char* block = (char*)malloc(kHeader + n);
    return block ? with_header(block, n) : nullptr;
}

void* small_malloc(int c)
{
    if (free_block* block = free_lists[c]) {
        free_lists[c] = block->next;
        return block;
    }
    size_t need = kHeader + kClassSizes[c];
    if ((size_t)(run_end - run_next) < need) {
        // The rest of the run, less than one block of this class, is left unused.
        char* run = (char*)malloc(kRun);
        if (!run)
            return nullptr;
        run_next = run;
        run_end = run + kRun;
    }
    char* block = run_next;
    run_next += need;
    return with_header(block, kClassSizes[c]);
}

void* heap_malloc(int n)
{
    if (n <= 0)
        return nullptr;
    return (size_t)n <= kLargest ? small_malloc(class_of((size_t)n)) : large_malloc((size_t)n);
}

void heap_free(void* p)
{
    if (!p)
        return;
    size_t size = size_of(p);
    if (size > kLargest) {
        free((char*)p - kHeader);
        return;
    }
    free_block* block = (free_block*)p;
    int c = class_of(size);
    block->next = free_lists[c];
    free_lists[c] = block;
}

void* heap_realloc(void* p, int n)
{
    if (!p)
        return heap_malloc(n);
    if (n <= 0)
        return nullptr;
    size_t size = size_of(p);
    if ((size_t)n <= size && (size <= kLargest || (size_t)n > kLargest))
        return p;
    void* moved = heap_malloc(n);
    if (!moved)
        return nullptr;
    memcpy(moved, p, size < (size_t)n ? size : (size_t)n);
    heap_free(p);
    return moved;
}

int heap_size(void* p)
{
    return p ? (int)size_of(p) : 0;
}

int heap_roundup(int n)
{
    if (n <= 0 || (size_t)n > kLargest)
        return (n + 7) & ~7;
    return (int)kClassSizes[class_of((size_t)n)];
}

int heap_init(void*)
{
    return SQLITE_OK;
}

void heap_shutdown(void*) {}

const sqlite3_mem_methods kMethods = {heap_malloc, heap_free,  heap_realloc,  heap_size,
                                      heap_roundup, heap_init, heap_shutdown, nullptr};

}  // namespace

int Lm_Sqlite_Heap_Start()
{
#if defined(__SANITIZE_ADDRESS__)
    return 0;
#else
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods);
#endif
}
