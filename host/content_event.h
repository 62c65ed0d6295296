// The host content-event service's record of one file-system event, shared byte for byte with
// libvisara, and the names under which the service finds libvisara's exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace libcontent {

// Size of the path field, terminator included.
#define LM_EVENT_PATH_SIZE 8196

// One event. Records of a service list are malloc'd one each and linked through ptPrev/ptNext.
// The layout is an interface with code built separately: never reorder or resize a field.
typedef struct _file_event_ {
    char szFilePath[LM_EVENT_PATH_SIZE]; // absolute logical path; the share name for idDeleteShare
    uint32_t idEventType;                // one of the kinds below
    uint32_t idCookie;                   // the service's own; carried, never read by the library
    uint64_t idInode;                    // inode of the file or folder the event is about
    time_t tEventTime;                   // carried, never read by the library
    struct _file_event_* ptPrev;
    struct _file_event_* ptNext;
} _file_event_, *PT_EVENT;

static_assert(sizeof(time_t) == 8, "the record carries a 64-bit time");
static_assert(sizeof(void*) == 8, "the record carries 64-bit links");
static_assert(offsetof(_file_event_, szFilePath) == 0, "record layout");
static_assert(offsetof(_file_event_, idEventType) == 8196, "record layout");
static_assert(offsetof(_file_event_, idCookie) == 8200, "record layout");
static_assert(offsetof(_file_event_, idInode) == 8208, "record layout");
static_assert(offsetof(_file_event_, tEventTime) == 8216, "record layout");
static_assert(offsetof(_file_event_, ptPrev) == 8224, "record layout");
static_assert(offsetof(_file_event_, ptNext) == 8232, "record layout");
static_assert(sizeof(_file_event_) == 8240, "record layout");

// Event kinds.
const unsigned int idCreate = 1;
const unsigned int idDelete = 2;
const unsigned int idDeleteSelf = 3;
const unsigned int idModified = 4;
const unsigned int idMoveFrom = 5;
const unsigned int idMoveTo = 6;
const unsigned int idOverflow = 7;
const unsigned int idUnknown = 8;
const unsigned int idMoveOut = 9;
const unsigned int idFolderCreate = 17;
const unsigned int idFolderDelete = 18;
const unsigned int idFolderModified = 19;
const unsigned int idFolderMoveFrom = 20;
const unsigned int idFolderMoveTo = 21;
const unsigned int idFolderMoveOut = 22;
const unsigned int idFolderSimpleAdd = 24;
const unsigned int idSyncStorage = 33;
const unsigned int idResyncStorage = 34;
const unsigned int idDBMaintenance = 35;
const unsigned int idDeleteShare = 36;

// The exports of libvisara the service calls, as function-pointer types. They have C++
// linkage; the service looks them up by their mangled names below.
typedef int (*PFN_Sync_LM_Database_Event)(PT_EVENT ptEvent, PT_EVENT ptMoveTo);
typedef void (*PFN_Initialize_Event)(PT_EVENT ptEvent);
typedef void (*PFN_Copy_Event)(PT_EVENT ptSource, PT_EVENT ptDestination);
typedef void (*PFN_Release_Event)(PT_EVENT ptEvent);

// int Sync_LM_Database_Event(libcontent::PT_EVENT, libcontent::PT_EVENT)
#define LM_SYM_SYNC_LM_DATABASE_EVENT "_Z22Sync_LM_Database_EventPN10libcontent12_file_event_ES1_"
// void libcontent::Initialize_Event(libcontent::PT_EVENT)
#define LM_SYM_INITIALIZE_EVENT "_ZN10libcontent16Initialize_EventEPNS_12_file_event_E"
// void libcontent::Copy_Event(libcontent::PT_EVENT, libcontent::PT_EVENT)
#define LM_SYM_COPY_EVENT "_ZN10libcontent10Copy_EventEPNS_12_file_event_ES1_"
// void libcontent::Release_Event(libcontent::PT_EVENT)
#define LM_SYM_RELEASE_EVENT "_ZN10libcontent13Release_EventEPNS_12_file_event_E"

}  // namespace libcontent

// Where the service finds libvisara: this environment variable when set, otherwise
// LM_VISARA_LIB_RELATIVE from the folder of the running program.
#define LM_VISARA_LIB_ENV "LUMARO_VISARA_LIB"
#define LM_VISARA_LIB_RELATIVE "../lib/libvisara.so"
