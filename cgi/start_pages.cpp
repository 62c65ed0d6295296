// The entry point of a CGI program linked as one static position-independent executable.
//
// The C library's start relocates the program's data (.data.rel.ro, .got, .data) page by page, and
// each page's first write is a fault that copies it from the file; the zero-filled data and the
// stack that a request reaches then fault in page by page as they are first written. On this
// appliance's virtual machine each fault costs far more than the page it brings (a request of
// lumaro: some thirty of its ninety faults). Here, before that start runs, those pages are made
// the process's own in one system call each (MADV_POPULATE_WRITE): the same pages, at once. The
// relocation and everything after it run as before. A kernel without that advice (before 5.14)
// refuses it, as it refuses a range it has not mapped, and the pages fault one by one, as they did.
//
// It runs before the thread pointer, the stack guard and the relocations exist: only position-
// relative addresses of linker-defined names, no C library call, no stack protector.

#if defined(__x86_64__)

#include <elf.h>

#include <cstdint>

namespace {

constexpr uintptr_t kPage = 4096;
// The stack a request reaches below the entry's (lumaro's timeline page: 68 kB, a file read's
// buffer and the JSON reader's frames). The kernel maps 128 kB below the arguments at exec.
constexpr uintptr_t kStackReach = 80u << 10;

__attribute__((no_stack_protector, always_inline)) inline void populate(uintptr_t first, uintptr_t end)
{
    constexpr long kSysMadvise = 28;
    constexpr long kMadvPopulateWrite = 23;
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(kSysMadvise), "D"(first), "S"(end - first), "d"(kMadvPopulateWrite)
                     : "rcx", "r11", "memory");
    (void)result;
}

}  // namespace

extern "C" {

extern const char __ehdr_start[] __attribute__((visibility("hidden")));

// entry_stack: the stack pointer the kernel started the process with.
__attribute__((visibility("hidden"), no_stack_protector, used)) void lm_cgi_populate_data(uintptr_t entry_stack)
{
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(__ehdr_start);
    const auto* segments = reinterpret_cast<const Elf64_Phdr*>(__ehdr_start + header->e_phoff);
    const uintptr_t base = reinterpret_cast<uintptr_t>(__ehdr_start);
    for (int i = 0; i < header->e_phnum; ++i) {
        const Elf64_Phdr& segment = segments[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) && segment.p_memsz != 0)
            populate((base + segment.p_vaddr) & ~(kPage - 1),
                     (base + segment.p_vaddr + segment.p_memsz + kPage - 1) & ~(kPage - 1));
    }
    const uintptr_t top = entry_stack & ~(kPage - 1);
    populate(top - kStackReach, top);
}

}  // extern "C"

// The kernel's entry state (the stack as it stands, and %rdx) is handed on to the C library's
// _start untouched.
__asm__(".pushsection .text.lm_cgi_start, \"ax\", @progbits\n"
        ".globl lm_cgi_start\n"
        ".type lm_cgi_start, @function\n"
        "lm_cgi_start:\n"
        "  endbr64\n"
        "  mov %rdx, %r12\n"
        "  mov %rsp, %r13\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call lm_cgi_populate_data\n"
        "  mov %r13, %rsp\n"
        "  mov %r12, %rdx\n"
        "  jmp _start\n"
        ".size lm_cgi_start, . - lm_cgi_start\n"
        ".popsection\n");

#endif  // __x86_64__
