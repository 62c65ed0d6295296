// The event-record functions of the content-event interface: initialise, copy without links,
// release a chain.
#include "catalogue/indexing/file_event.h"

#include <cstdlib>
#include <cstring>

namespace libcontent {

void Initialize_Event(PT_EVENT ptEvent)
{
    if (!ptEvent)
        return;
    ptEvent->idEventType = idUnknown;
    ptEvent->idCookie = 0;
    ptEvent->idInode = 0;
    ptEvent->tEventTime = 0;
    ptEvent->ptPrev = nullptr;
    ptEvent->ptNext = nullptr;
    ptEvent->szFilePath[0] = '\0';
}

void Copy_Event(PT_EVENT ptSource, PT_EVENT ptDestination)
{
    if (!ptSource || !ptDestination || ptSource == ptDestination)
        return;
    ptDestination->idCookie = ptSource->idCookie;
    ptDestination->idEventType = ptSource->idEventType;
    ptDestination->idInode = ptSource->idInode;
    ptDestination->tEventTime = ptSource->tEventTime;
    // The source may come from a foreign writer: never read past its field.
    size_t cbPath = strnlen(ptSource->szFilePath, sizeof ptSource->szFilePath - 1);
    memcpy(ptDestination->szFilePath, ptSource->szFilePath, cbPath);
    ptDestination->szFilePath[cbPath] = '\0';
    ptDestination->ptPrev = nullptr;
    ptDestination->ptNext = nullptr;
}

void Release_Event(PT_EVENT ptEvent)
{
    while (ptEvent) {
        PT_EVENT ptNext = ptEvent->ptNext;
        free(ptEvent);
        ptEvent = ptNext;
    }
}

}  // namespace libcontent
