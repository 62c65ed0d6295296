# Build helpers shared by every folder.

# lumaro_sources(VAR DIR): the .cpp files of a folder, picked up as they appear.
function(lumaro_sources var dir)
  file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# lumaro_library_headers(OWNER LIBS...): the standard headers most product files include, parsed
# once into a precompiled header of OWNER that the other libraries, compiled with the same flags,
# reuse; a library that is not built here is passed over. The header is included ahead of each
# file's own includes: nothing in these sources defines a macro before its first include, and every
# file still names what it uses (a build with LUMARO_PCH=OFF finds one that does not). CMake adds
# -Winvalid-pch: a file that cannot use it says so (and fails with LUMARO_WERROR).
function(lumaro_library_headers owner)
  if(NOT TARGET ${owner})
    return()
  endif()
  target_precompile_headers(${owner} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<algorithm$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<functional$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<map$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<memory$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>")
  foreach(library ${ARGN})
    if(TARGET ${library})
      target_precompile_headers(${library} REUSE_FROM ${owner})
    endif()
  endforeach()
endfunction()

# lumaro_test_folder(DIR LIBS...): one GoogleTest program for the *_test.cpp files of a folder
# and one for its *_slowtest.cpp files, every test case registered with CTest on its own and
# labelled with the folder's name, or "slow" (left out of the sanitizer pass). A program per folder
# rather than per file: linking and the GoogleTest main are paid once, not once a file. Suites named
# *_Child are the programs' own helpers that tests start as child processes: they are not registered.
# The folder's files named in LUMARO_UNSANITIZED_FILES (paths below tests/) form a third program,
# labelled "<folder>-unsanitized": they run in the normal pass only.
function(lumaro_test_folder dir)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB slow_tests CONFIGURE_DEPENDS ${dir}/*_slowtest.cpp)
  get_filename_component(area ${dir} NAME)
  # Program names follow the folder's path (tests/catalogue/core -> catalogue_core_tests).
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${dir})
  string(REPLACE "/" "_" stem ${rel})
  set(unsanitized_tests "")
  foreach(name ${LUMARO_UNSANITIZED_FILES})
    set(file ${PROJECT_SOURCE_DIR}/tests/${name})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "LUMARO_UNSANITIZED_FILES names ${name}, which is not there")
    endif()
    if(file IN_LIST tests)
      list(REMOVE_ITEM tests ${file})
      list(APPEND unsanitized_tests ${file})
    endif()
  endforeach()
  if(tests)
    lumaro_test_program(${stem}_tests ${area} "${tests}" ${ARGN})
  endif()
  if(unsanitized_tests)
    lumaro_test_program(${stem}_unsanitized_tests ${area}-unsanitized "${unsanitized_tests}" ${ARGN})
  endif()
  if(slow_tests)
    lumaro_test_program(${stem}_slowtests slow "${slow_tests}" ${ARGN})
  endif()
endfunction()

# lumaro_test_program(TARGET LABEL SOURCES LIBS...). The files compile as unity batches of
# LUMARO_TEST_UNITY_BATCH: GoogleTest's and the standard library's templates, most of a test file's
# compile time, are then made once a batch instead of once a file. A precompiled GoogleTest header
# no longer pays then (loading it costs about what parsing it does, once a batch), so it is made
# only without unity batches: once for each set of libraries, as programs that link the same ones
# compile with the same flags (MagickWand's -fopenmp comes with lmindexing), which it needs.
# -Winvalid-pch makes a program that cannot use it say so (and fail with LUMARO_WERROR).
#
# The sanitizer pass is "ctest -LE 'slow|unsanitized'". A program whose every case carries such a
# label is not built in the sanitizer tree (nor registered there: ctest would count a program that
# is not built as a failed case); one that is built there is not left out of "all", nor is any
# program its cases start.
function(lumaro_test_program target label sources)
  set(sanitized ON)
  if(label STREQUAL "slow" OR label MATCHES "-unsanitized$")
    set(sanitized OFF)
  endif()
  if(LUMARO_SANITIZE AND NOT sanitized)
    add_executable(${target} EXCLUDE_FROM_ALL ${sources})
  else()
    add_executable(${target} ${sources})
  endif()
  target_link_libraries(${target} PRIVATE ${ARGN} lmtestsupport GTest::gtest GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${LUMARO_TEST_CXX_FLAGS})
  if(LUMARO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMARO_TEST_UNITY_BATCH})
    # In a batch every test file is an included file, for which GCC warns of a fixture in an
    # anonymous namespace that a TEST_F class derives from; in a file of its own it does not.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  else()
    target_compile_options(${target} PRIVATE -Winvalid-pch)
    string(REPLACE ";" "+" libs "${ARGN}")
    get_property(pch_owner GLOBAL PROPERTY LUMARO_TEST_PCH_${libs})
    if(pch_owner)
      target_precompile_headers(${target} REUSE_FROM ${pch_owner})
    else()
      target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
      set_property(GLOBAL PROPERTY LUMARO_TEST_PCH_${libs} ${target})
    endif()
  endif()
  # One label per test: a list would be split into separate property arguments. The slow cases
  # are the longest; a higher cost makes ctest start them first, not at the tail of a run.
  set(cost 0)
  if(label STREQUAL "slow")
    set(cost 1000)
  endif()
  if(LUMARO_SANITIZE AND NOT sanitized)
    return()
  endif()
  # The leak check of the programs a case starts (lumaro_cgi_program), whoever runs ctest; options
  # of the caller's own ASAN_OPTIONS are kept before it.
  set(leaks "")
  if(LUMARO_SANITIZE)
    set(leaks ENVIRONMENT_MODIFICATION ASAN_OPTIONS=path_list_append:detect_leaks=1)
  endif()
  # A folder may name the only cases of its program that the sanitizer pass runs
  # (LUMARO_SANITIZED_<label>, GoogleTest patterns joined by ':'): the others are labelled
  # "<label>-unsanitized", in both trees.
  set(filter "-*_Child.*")
  if(DEFINED LUMARO_SANITIZED_${label})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_FILTER "-${LUMARO_SANITIZED_${label}}:*_Child.*"
                         PROPERTIES LABELS ${label}-unsanitized TIMEOUT 600 COST ${cost} ${leaks})
    set(filter "${LUMARO_SANITIZED_${label}}${filter}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
                       PROPERTIES LABELS ${label} TIMEOUT 600 COST ${cost} ${leaks})
endfunction()

# SQLite, json-c, libcrypt, nettle and libmagic from their static archives, for the programs whose
# target property LUMARO_STATIC_LIBS is true (lumaro_cgi_program sets it); every other program and
# the tests keep the shared libraries. Each library's archive (and what its pkg-config file names
# for a static link) stands in for its shared object only where both are found.
foreach(pkg SQLITE3 JSONC XCRYPT NETTLE LIBMAGIC)
  set(archives "")
  foreach(lib ${${pkg}_LIBRARIES})
    find_library(LUMARO_ARCHIVE_${lib} NAMES lib${lib}.a HINTS ${${pkg}_LIBRARY_DIRS})
    if(NOT LUMARO_ARCHIVE_${lib})
      set(archives "")
      break()
    endif()
    list(APPEND archives ${LUMARO_ARCHIVE_${lib}})
  endforeach()
  if(NOT archives)
    continue()
  endif()
  foreach(lib ${${pkg}_STATIC_LIBRARIES})
    if(NOT lib IN_LIST ${pkg}_LIBRARIES)
      list(APPEND archives ${lib})
    endif()
  endforeach()
  get_target_property(shared PkgConfig::${pkg} INTERFACE_LINK_LIBRARIES)
  set(chosen "")
  foreach(item ${shared})
    list(APPEND chosen "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:LUMARO_STATIC_LIBS>>>:${item}>")
  endforeach()
  foreach(item ${archives})
    list(APPEND chosen "$<$<BOOL:$<TARGET_PROPERTY:LUMARO_STATIC_LIBS>>:${item}>")
  endforeach()
  set_property(TARGET PkgConfig::${pkg} PROPERTY INTERFACE_LINK_LIBRARIES "${chosen}")
endforeach()

# The indexer's libraries are left out of the programs linked whole (LUMARO_STATIC_PIE, below): they
# never call them (--as-needed dropped them before), and one that began to would fail to link.
foreach(pkg EXIV2 MAGICKWAND)
  foreach(property INTERFACE_LINK_LIBRARIES INTERFACE_LINK_OPTIONS)
    get_target_property(items PkgConfig::${pkg} ${property})
    if(NOT items)
      continue()
    endif()
    set(chosen "")
    foreach(item ${items})
      list(APPEND chosen "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:LUMARO_STATIC_PIE>>>:${item}>")
    endforeach()
    set_property(TARGET PkgConfig::${pkg} PROPERTY ${property} "${chosen}")
  endforeach()
endforeach()

# lumaro_cgi_program(TARGET [STATIC_PIE]): how a CGI program links. A CGI process starts once per
# request, and in this appliance every page a process touches costs that start a fault: each shared
# library adds an open, its mappings and its relocations. --as-needed (also set for every program at
# the top level) keeps the indexer's libraries out; the C++ runtime, SQLite, json-c, libcrypt,
# nettle and libmagic are linked in. With STATIC_PIE the C library is too, and the dynamic loader's
# own work goes: one static position-independent executable (still loaded at a random address).
# Nothing in such a program may load a shared object at run time (dlopen, the C library's name
# services or iconv modules); the link warns of each. The one warning left is SQLite's extension
# loader, which stays off: nothing here enables extension loading. A program that reads metadata
# (intake) needs Exiv2 and MagickWand and cannot be linked so. Not with the sanitizers, whose runtime
# wants the shared libraries.
#
# The sanitizer runtime's defaults of every sanitized program. AddressSanitizer follows each
# thread's blocks of thread-local storage of the libraries loaded at run time (the metadata readers'
# module, MagickWand) by catching the C library's lookup of them, and guesses a block's bounds from
# where its address lies: a block that the runtime's own allocator placed 16 bytes past a page
# boundary is read as an old C library's block behind its header, and the "bounds" read from the 16
# bytes before it are garbage. The leak check then scans from address 0x50e and its tracer dies
# ("Tracer caught signal 11"), failing the program at its exit, always for the same run. Without the
# catching, the leak check still reaches those blocks: the thread's own vector of them lies in the
# heap, reachable from the thread's control block, which it scans.
set(LUMARO_SANITIZER_DEFAULTS "intercept_tls_get_addr=0")

# An object that gives a program the sanitizer runtime's defaults OPTIONS, made once as TARGET.
#
# It also gives the program's start (an entry of .preinit_array, run after the runtime's own and
# before any constructor) transparent huge pages where a sanitized run touches every page of a
# large zero-filled range: ASan's runtime's zero-initialised tables (5.5 MB: the stack depot's hash
# table, allocator caches), which the leak check at exit reads page by page, and the shadow of the
# program's image, where the globals' constructors poison the redzones of every instrumented global.
# On this appliance's virtual machine each fresh 4 kB page costs a fault of some 15 us (no shared
# zero page: a read allocates as a write does); a 2 MB page made at once (MADV_COLLAPSE) costs
# less than its first few dozen faults. A lumaro run with the leak check: 3,550 -> 2,180 page
# faults. Only whole 2 MB blocks inside each range are collapsed; the rest keep 4 kB pages. What is
# stored, checked and scanned is the same; where the kernel has no MADV_COLLAPSE (before 6.1) or no
# huge page to give, the call fails and the run goes on with 4 kB pages as before.
#
# Where the leak check will run at the exit (its options read as the runtime reads them), the start
# also maps at once (MADV_POPULATE_READ and _WRITE, one call each) the writable pages of the program
# and of the runtime that the check scans one by one: the program's zero-filled 1.1 MB (mostly the
# static UBSan runtime's tables), the runtime's outside its huge pages, and the program's 10 MB of
# data, one fault per 64 kB read. A lumaro run with the leak check: 1,940 -> 1,300 page faults;
# without it nothing changes. The pages hold what they would have held; a kernel without the advice
# (before 5.14) refuses it and the faults come as before.
#
# And it keeps UndefinedBehaviorSanitizer's own data out of AddressSanitizer's globals. GCC gives
# every check site of UBSan a static record of its source place and types ("*.Lubsan_data<N>",
# "*.Lubsan_type<N>") and AddressSanitizer pads and registers those records as it does the program's
# globals: in lumaro 80,419 of its 80,662 registered globals, each a node that the runtime
# allocates page by page (an mmap each few hundred) and redzones to poison. Only the UBSan runtime
# reads a record, through the pointer a failed check hands it, and that runtime is not instrumented:
# no access to a record's redzone is ever checked, so registering them detects nothing. The
# program's own globals are registered as before. A lumaro run: 2,270 -> 1,940 page faults with the
# leak check, 1,350 -> 1,025 without, 598 -> 281 system calls. The records are found by the name GCC
# gives them and their lack of a source place; a compiler that makes them otherwise registers them
# as before.
function(lumaro_sanitizer_defaults_object target options)
  if(TARGET ${target})
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/${target}.c)
  file(CONFIGURE OUTPUT ${source} @ONLY CONTENT
       "/* The sanitizer runtime's defaults, huge pages for its tables, and the globals it registers
   (cmake/lumaro.cmake). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/asan_interface.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#define MADV_POPULATE_WRITE 23
#endif

const char* __asan_default_options(void);
const char* __asan_default_options(void) { return \"@options@\"; }

#define HUGE_PAGE ((uintptr_t)2 << 20)

/* The whole 2 MB blocks of [begin, end) as huge pages now (the shadow is marked no-huge by the
   runtime: the mark is lifted for these blocks alone). */
static void collapse(uintptr_t begin, uintptr_t end)
{
    begin = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    end &= ~(HUGE_PAGE - 1);
    if (end <= begin)
        return;
    madvise((void*)begin, end - begin, MADV_HUGEPAGE);
    madvise((void*)begin, end - begin, MADV_COLLAPSE);
}

/* [begin, end) mapped now, in one call, rounded out to whole pages: read (a file's pages) or
   written (zero-filled ones). */
static void populate(uintptr_t begin, uintptr_t end, int advice)
{
    const uintptr_t page = (uintptr_t)getpagesize();
    begin &= ~(page - 1);
    end = (end + page - 1) & ~(page - 1);
    if (end > begin)
        madvise((void*)begin, end - begin, advice);
}

/* The last setting of detect_leaks in options, into on. */
static void leak_setting(const char* options, int* on)
{
    static const char flag[] = \"detect_leaks=\";
    for (const char* at = options; at && (at = strstr(at, flag)) != NULL; at += sizeof flag - 1) {
        if (at != options && !strchr(\": ,\\t\\n\", at[-1]))
            continue;
        const char* value = at + sizeof flag - 1;
        *on = !(value[0] == '0' || strncmp(value, \"false\", 5) == 0 || strncmp(value, \"no\", 2) == 0);
    }
}

/* The value of NAME in envp (the C library's environ is not set yet), or null. */
static const char* variable(char** envp, const char* name)
{
    const size_t length = strlen(name);
    for (; envp && *envp; ++envp)
        if (strncmp(*envp, name, length) == 0 && (*envp)[length] == '=')
            return *envp + length + 1;
    return NULL;
}

/* Whether the leak check will run at the exit, read as the runtime reads its options (defaults,
   then the environment; on unless set off). A wrong answer costs time, never a check. */
static int leak_check_at_exit(char** envp)
{
    int on = 1;
    leak_setting(__asan_default_options(), &on);
    leak_setting(variable(envp, \"ASAN_OPTIONS\"), &on);
    leak_setting(variable(envp, \"LSAN_OPTIONS\"), &on);
    leak_setting(variable(envp, \"UBSAN_OPTIONS\"), &on);
    return on;
}

static int collapse_module(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)size;
    const int leak_check = *(const int*)data;
    const int program = info->dlpi_name[0] == 0;
    const int runtime = strstr(info->dlpi_name, \"/libasan.so\") != NULL;
    if (!program && !runtime)
        return 0;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD)
            continue;
        uintptr_t begin = info->dlpi_addr + segment->p_vaddr, end = begin + segment->p_memsz;
        low = begin < low ? begin : low;
        high = end > high ? end : high;
        /* The runtime's zero-initialised part: the anonymous pages past the file's. */
        if (runtime && (segment->p_flags & PF_W))
            collapse(begin + segment->p_filesz, end);
        /* The leak check scans every writable page of both, one fault each for a zero-filled page
           (1.1 MB of the program's, the runtime's outside its huge pages) and one each 64 kB of
           the program's data (10 MB, most of it AddressSanitizer's and UBSan's records). */
        if (leak_check && (segment->p_flags & PF_W)) {
            populate(begin, begin + segment->p_filesz, MADV_POPULATE_READ);
            populate(begin + segment->p_filesz, end, MADV_POPULATE_WRITE);
        }
    }
    if (program && high > low) {
        size_t scale = 0, offset = 0;
        __asan_get_shadow_mapping(&scale, &offset);
        /* Rounded out: the program's image lies inside a few 2 MB blocks of shadow. */
        collapse(((low >> scale) + offset) & ~(HUGE_PAGE - 1), ((high >> scale) + offset + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
    }
    return 0;
}

static void huge_pages_for_sanitizer_tables(int argc, char** argv, char** envp)
{
    (void)argc;
    (void)argv;
    int leak_check = leak_check_at_exit(envp);
    dl_iterate_phdr(collapse_module, &leak_check);
}

__attribute__((section(\".preinit_array\"), used)) static void (*const lumaro_preinit_huge_pages)(int, char**, char**) =
    huge_pages_for_sanitizer_tables;

/* A module's descriptor of one global, as GCC emits the array it hands the runtime. */
struct asan_global {
    uintptr_t beg, size, size_with_redzone;
    const char* name;
    const char* module_name;
    uintptr_t has_dynamic_init;
    const void* location;
    uintptr_t odr_indicator;
};

typedef void (*globals_call)(struct asan_global*, uintptr_t);

/* A UBSan record: no source place of its own, and GCC's name for it. The descriptors are read
   uninstrumented: once registered, the runtime poisons them. */
__attribute__((no_sanitize_address)) static int ubsan_record(const struct asan_global* global)
{
    static const char prefix[] = \"*.Lubsan_\";
    if (global->location || !global->name)
        return 0;
    for (size_t i = 0; i + 1 < sizeof prefix; ++i)
        if (global->name[i] != prefix[i])
            return 0;
    return 1;
}

/* The runtime's call on each run of the program's globals in a module's array, in order. The array
   stays as it is (it is the module's file-backed data: a write would copy its pages). */
__attribute__((no_sanitize_address)) static void each_run(struct asan_global* globals, long n, globals_call* cached,
                                                          const char* name)
{
    for (long i = 0; i < n;) {
        if (ubsan_record(&globals[i])) {
            ++i;
            continue;
        }
        long end = i + 1;
        while (end < n && !ubsan_record(&globals[end]))
            ++end;
        if (!*cached)
            *cached = (globals_call)dlsym(RTLD_NEXT, name);
        (*cached)(globals + i, (uintptr_t)(end - i));
        i = end;
    }
}

/* Declared as GCC's built-in declares them. */
void __asan_register_globals(void* array, long n)
{
    static globals_call real;
    each_run((struct asan_global*)array, n, &real, \"__asan_register_globals\");
}

/* The bounds of the program's own image, as the linker names them. */
extern char __executable_start[], _end[];

/* A module's globals are forgotten when it is unloaded, and the program's at its exit, after its
   destructors: the program's image is never unmapped, so its globals stay registered (their redzones
   checked) to the end, and the exit does not read their descriptors a second time. A loaded
   library's are forgotten as before: its pages may be unmapped and reused. */
void __asan_unregister_globals(void* array, long n)
{
    static globals_call real;
    if ((char*)array >= __executable_start && (char*)array < _end)
        return;
    each_run((struct asan_global*)array, n, &real, \"__asan_unregister_globals\");
}
")
  add_library(${target} OBJECT ${source})
  # The start reads every global's descriptor through this object (80,662 in lumaro): built without
  # the sanitizers' checks and optimised, it does so at the speed of the memory it reads. It is the
  # runtime's own plumbing, not code under test.
  target_compile_options(${target} PRIVATE -fno-sanitize=all -O2)
endfunction()

# Links the common defaults into every sanitized program below DIR that has none of its own (the
# CGI programs have theirs). Called once, after every folder has made its targets.
#
# These programs, the test programs among them, link UBSan's runtime in as the CGI programs do
# (lumaro_cgi_program): the shared libubsan.so's own 6 MB of tables are scanned page by page by the
# leak check at every exit, half the page faults of a test program's bare start and exit (3,160 ->
# 1,660) and a fifth of its processor time. A program that loads a sanitized library at run time
# (the metadata readers' module, libvisara.so) loads libubsan.so with it, and each runtime reports
# the failed checks of the code linked to it, as before.
function(lumaro_link_sanitizer_defaults dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND NOT "lmcgi_sanitizer_defaults" IN_LIST libraries)
      lumaro_sanitizer_defaults_object(lmsanitizer_defaults "${LUMARO_SANITIZER_DEFAULTS}")
      target_link_libraries(${target} PRIVATE lmsanitizer_defaults)
      target_link_options(${target} PRIVATE -static-libubsan)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    lumaro_link_sanitizer_defaults(${subdir})
  endforeach()
endfunction()

# How a program linked whole lays out its code and relocations. Each 64 kB of code that a request
# first touches costs it a page fault (the kernel maps the pages around a fault 64 kB at a time), and
# on this appliance a fault costs as much as some thousands of instructions: a request of lumaro
# touched nearly every 64 kB of its 3.6 MB of code, 50 faults. With lld the functions of
# cmake/cgi_symbol_order.txt (scripts/cgi_symbol_order.sh: what common requests run, from the
# start through the gate, the catalogue's open and SQLite to the answer) are laid side by side at
# the head of the code, and the start's relative relocations are packed (DT_RELR: 2 kB to read in
# place of 188 kB): lumaro's timeline page of 100 items 110 -> 94 page faults, its cgi_version
# 87 -> 73. Without lld, the packed relocations alone.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" LUMARO_HAVE_LLD)
if(NOT LUMARO_HAVE_LLD)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" LUMARO_HAVE_PACKED_RELOCS)
endif()
# Every program and library links with lld where it is installed: a link takes about half the
# processor time and wall time of the default linker's (catalogue_ops_tests 3.2 -> 1.9 s, libvisara
# 3.0 -> 1.6 s), and the last links of a build are on its critical path. lld, unlike the default
# linker, resolves a name from an archive named before the one that needs it; --warn-backrefs names
# such a reference and --fatal-warnings fails the link on it, so a call that runs up the layers still
# fails to link.
if(LUMARO_HAVE_LLD)
  add_link_options(-fuse-ld=lld LINKER:--warn-backrefs LINKER:--fatal-warnings)
endif()
set(LUMARO_CGI_SYMBOL_ORDER ${CMAKE_CURRENT_LIST_DIR}/cgi_symbol_order.txt)
# The linker orders sections, not functions: without a section per function, each of this code's
# objects (timeline.cpp's 46 kB, the gate's, the catalogue's open) went whole to the place of its
# first listed function, its cold functions with it, and spread a request's code over the pages
# between. Only the layout changes; where nothing is ordered, the sections are merged in input order.
# With it (and the list naming the string and hash variants this processor runs, not valgrind's):
# lumaro's timeline page of 100 items 90 -> 72 page faults, its cgi_version 69 -> 60.
if(LUMARO_HAVE_LLD AND NOT LUMARO_SANITIZE)
  add_compile_options(-ffunction-sections)
endif()

function(lumaro_cgi_code_layout target)
  if(LUMARO_HAVE_LLD)
    # A name the program lacks (another program's, or one renamed since the list was made) is
    # passed over in silence.
    target_link_options(${target} PRIVATE -fuse-ld=lld LINKER:--pack-dyn-relocs=relr
                        LINKER:--symbol-ordering-file=${LUMARO_CGI_SYMBOL_ORDER} LINKER:--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${LUMARO_CGI_SYMBOL_ORDER})
  elseif(LUMARO_HAVE_PACKED_RELOCS)
    target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
endfunction()

# Sanitized, a CGI program checks for leaks at its exit only when ASAN_OPTIONS asks for it: the
# program tests start it so (lumaro_test_program gives every case ASAN_OPTIONS=detect_leaks=1), the
# web server of the end-to-end tests starts it with its own bare environment, and there the check,
# more than half of a sanitized run's start and exit, would repeat what the program tests checked.
# AddressSanitizer and UndefinedBehaviorSanitizer check every run.
function(lumaro_cgi_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC_PIE" "" "")
  target_link_options(${target} PRIVATE LINKER:--as-needed)
  if(LUMARO_SANITIZE)
    lumaro_sanitizer_defaults_object(lmcgi_sanitizer_defaults "detect_leaks=0:${LUMARO_SANITIZER_DEFAULTS}")
    target_link_libraries(${target} PRIVATE lmcgi_sanitizer_defaults)
    # UBSan's runtime linked in rather than loaded: its common part then resolves to the one in the
    # loaded ASan runtime, where libubsan.so brings a second copy with 6 MB of tables of its own that
    # the leak check scans page by page at every exit (1,200 page faults of a run). The checks and
    # their reports are the same. Only where nothing sanitized is loaded at run time, which would
    # bring the shared runtime back beside it.
    target_link_options(${target} PRIVATE -static-libubsan)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY LUMARO_STATIC_LIBS ON)
  if(arg_STATIC_PIE)
    target_link_options(${target} PRIVATE -static-pie)
    set_property(TARGET ${target} PROPERTY LUMARO_STATIC_PIE ON)
    lumaro_cgi_code_layout(${target})
    # Its own entry point (cgi/start_pages.cpp, taken from lmcgi by this name) makes the pages that
    # the start and a request first write (the relocated and the zero-filled data, the stack) at
    # once, then runs the C library's start.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
      target_link_options(${target} PRIVATE LINKER:-e,lm_cgi_start)
    endif()
  else()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
