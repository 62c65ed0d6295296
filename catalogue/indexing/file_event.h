// The event-record functions libvisara exports for the host's content-event service: set a
// record to its empty state, copy one without its list links, and free a list of records.
#pragma once

#include "host/content_event.h"

namespace libcontent {

// A non-null record becomes kind idUnknown with cookie, inode, time, links and path empty.
void Initialize_Event(PT_EVENT ptEvent);
// When both are non-null: cookie, kind, inode, time and the path (bounded, always terminated)
// go to the destination, whose links become null.
void Copy_Event(PT_EVENT ptSource, PT_EVENT ptDestination);
// Frees the record and every record reached through ptNext (malloc'd records only).
void Release_Event(PT_EVENT ptEvent);

}  // namespace libcontent
