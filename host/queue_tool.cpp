// hostctl's work-queue commands (see queue_tool.h). libvisara is opened once per command; the
// exports are looked up by their C++ names, which fix both the name and the parameter types.
#include "queue_tool.h"

#include "visara_loader.h"

#include "content_event.h"
#include "md5.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Mangled names of the exports; a changed parameter type changes the name, so a daemon built
// against the old form fails to bind instead of calling with the wrong arguments.
#define SYM_GET_FILE_HAS_NOT_GEOCODE "_Z24Get_File_Has_Not_GeocodePciS_i"
#define SYM_UPDATE_FILE_GEOCODE "_Z19Update_File_GeocodePKcS0_S0_S0_S0_RiPPc"
#define SYM_UPDATE_GEOCODE_MUILTILANGUAGE "_Z29Update_Geocode_MuiltilanguagePKcS0_S0_S0_S0_S0_"
#define SYM_GET_COUNTRY_NAME "_Z34Get_Country_Name_From_Country_CodePKcS0_RPc"
#define SYM_GET_NUMBER_NOT_DONE "_Z38Get_Number_Of_Files_Has_Not_Done_SmartRiS_"
#define SYM_GET_FILE_HAS_NOT_DONE_MD5 "_Z25Get_File_Has_Not_Done_Md5PciS_i"
#define SYM_UPDATE_FILE_MD5 "_Z15Update_File_Md5PKcS0_"

typedef int (*PFN_Next)(char*, int, char*, int);
typedef int (*PFN_Update_File_Geocode)(const char*, const char*, const char*, const char*, const char*, int&,
                                       char**);
typedef int (*PFN_Update_Geocode_Muiltilanguage)(const char*, const char*, const char*, const char*, const char*,
                                                 const char*);
typedef int (*PFN_Get_Country_Name)(const char*, const char*, char*&);
typedef int (*PFN_Get_Number)(int&, int&);
typedef int (*PFN_Update_File_Md5)(const char*, const char*);

// Exit statuses of every command: 0 when the export's result is 0 or more, 1 when it is negative,
// 2 for a wrong argument count, 3 when libvisara or the export cannot be bound.
#define QUEUE_EXIT_OK 0
#define QUEUE_EXIT_FAILED 1
#define QUEUE_EXIT_USAGE 2
#define QUEUE_EXIT_NO_LIBRARY 3

// Sizes of the buffers the "next" exports fill; each call passes them with sizeof, so the export
// gets the same bound the buffer has.
#define QUEUE_PATH_BUFFER 4096
#define QUEUE_ID_BUFFER 64

namespace {

using Visara = Visara_Library;

}  // namespace

// Reports a wrong argument count on standard error and exits 2 without the "result" line, because
// no export was called.
static int usage(const char* text)
{
    fprintf(stderr, "hostctl: usage: hostctl %s\n", text);
    return QUEUE_EXIT_USAGE;
}

// Prints "result <n>" and maps it to the exit status. For example, 1 (an item found) and 0 both
// exit 0, while -5 exits 1.
static int finish(int result)
{
    printf("result %d\n", result);
    return result < 0 ? QUEUE_EXIT_FAILED : QUEUE_EXIT_OK;
}

// "-" stands for a null argument.
static const char* nullable(const char* text)
{
    return strcmp(text, "-") == 0 ? nullptr : text;
}

// Shared by "geocode next" and "checksum next", whose exports have the same parameter list. If the
// export cannot be bound, it returns 3 with nothing printed. The id and path lines appear only
// when the export returns 1, so any other result prints the "result" line alone.
static int next_item(const char* symbol)
{
    Visara visara;
    PFN_Next next = visara.Find<PFN_Next>(symbol);
    if (!next)
        return QUEUE_EXIT_NO_LIBRARY;
    char path[QUEUE_PATH_BUFFER] = "";
    char id[QUEUE_ID_BUFFER] = "";
    int rc = next(path, sizeof path, id, sizeof id);
    if (rc == 1)
        printf("id %s\npath %s\n", id, path);
    return finish(rc);
}

int Queue_Geocode_Next(int argc, const char* const*)
{
    if (argc != 0)
        return usage("geocode next");
    return next_item(SYM_GET_FILE_HAS_NOT_GEOCODE);
}

// The command takes four or five words: ID and CODE go through unchanged, COUNTRY and STATE become
// null when written as "-", and CITY is null when it is left out.
int Queue_Geocode_Store(int argc, const char* const* argv)
{
    if (argc < 4 || argc > 5)
        return usage("geocode store ID CODE COUNTRY STATE [CITY]");
    Visara visara;
    auto store = visara.Find<PFN_Update_File_Geocode>(SYM_UPDATE_FILE_GEOCODE);
    if (!store)
        return QUEUE_EXIT_NO_LIBRARY;
    // These are outputs of the export. If it sets no album, the album line prints empty. free runs
    // on every path after the call, and freeing a null pointer does nothing.
    int multilang = 0;
    char* album = nullptr;
    int rc = store(argv[0], argv[1], nullable(argv[2]), nullable(argv[3]), argc > 4 ? argv[4] : nullptr, multilang,
                   &album);
    if (rc >= 0)
        printf("album %s\nmultilang %d\n", album ? album : "", multilang);
    free(album);
    return finish(rc);
}

int Queue_Geocode_Language(int argc, const char* const* argv)
{
    if (argc < 5 || argc > 6)
        return usage("geocode language ALBUM LANGUAGE CODE COUNTRY STATE [CITY]");
    Visara visara;
    auto names = visara.Find<PFN_Update_Geocode_Muiltilanguage>(SYM_UPDATE_GEOCODE_MUILTILANGUAGE);
    if (!names)
        return QUEUE_EXIT_NO_LIBRARY;
    // The sixth word, CITY, is optional and becomes null when absent. The other five are passed as
    // written, with no "-" handling.
    return finish(names(argv[0], argv[1], argv[2], argv[3], argv[4], argc > 5 ? argv[5] : nullptr));
}

int Queue_Country_Name(int argc, const char* const* argv)
{
    if (argc != 2)
        return usage("geocode country CODE LANGUAGE");
    Visara visara;
    auto country = visara.Find<PFN_Get_Country_Name>(SYM_GET_COUNTRY_NAME);
    if (!country)
        return QUEUE_EXIT_NO_LIBRARY;
    char* name = nullptr;
    int rc = country(argv[0], argv[1], name);
    // The name line is skipped when the export succeeds but leaves the name null; "result" is
    // still printed.
    if (rc >= 0 && name)
        printf("name %s\n", name);
    free(name);
    return finish(rc);
}

int Queue_Checksum_Next(int argc, const char* const*)
{
    if (argc != 0)
        return usage("checksum next");
    return next_item(SYM_GET_FILE_HAS_NOT_DONE_MD5);
}

int Queue_Checksum_Store(int argc, const char* const* argv)
{
    if (argc != 2)
        return usage("checksum store ID MD5");
    Visara visara;
    auto store = visara.Find<PFN_Update_File_Md5>(SYM_UPDATE_FILE_MD5);
    if (!store)
        return QUEUE_EXIT_NO_LIBRARY;
    return finish(store(argv[0], argv[1]));
}

// Both exports are bound before anything is taken from the queue, so a missing export exits 3
// without leasing an item. The steps run in this order: take the item, compute the checksum of its
// path, then store it.
int Queue_Checksum_Fill(int argc, const char* const*)
{
    if (argc != 0)
        return usage("checksum fill");
    Visara visara;
    auto next = visara.Find<PFN_Next>(SYM_GET_FILE_HAS_NOT_DONE_MD5);
    auto store = visara.Find<PFN_Update_File_Md5>(SYM_UPDATE_FILE_MD5);
    if (!next || !store)
        return QUEUE_EXIT_NO_LIBRARY;
    char path[QUEUE_PATH_BUFFER] = "";
    char id[QUEUE_ID_BUFFER] = "";
    int rc = next(path, sizeof path, id, sizeof id);
    if (rc != 1)
        return finish(rc);
    // The id is printed before the checksum is read, so when the file cannot be read the output
    // still names the leased item next to the negative result.
    printf("id %s\n", id);
    char md5[LM_MD5_TEXT_SIZE] = "";
    if ((rc = Get_File_Md5sum(path, md5, sizeof md5)) < 0)
        return finish(rc);
    printf("md5 %s\n", md5);
    return finish(store(id, md5));
}

int Queue_Count(int argc, const char* const*)
{
    if (argc != 0)
        return usage("queue count");
    Visara visara;
    auto count = visara.Find<PFN_Get_Number>(SYM_GET_NUMBER_NOT_DONE);
    if (!count)
        return QUEUE_EXIT_NO_LIBRARY;
    // Both counts start at 0 and are printed only when the export does not fail.
    int geocode = 0, md5 = 0;
    int rc = count(geocode, md5);
    if (rc >= 0)
        printf("geocode %d\nmd5 %d\n", geocode, md5);
    return finish(rc);
}

// Builds a null-terminated argv of pointers into args, which stay valid while args lives. argc
// leaves out the terminator: for {"7", "abc"}, argc is 2 and argv[2] is null.
int Queue_Tool_Call(int (*pfnCommand)(int, const char* const*), const std::vector<std::string>& args)
{
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return pfnCommand((int)args.size(), argv.data());
}
