// The indexing and synchronisation engine in one include: indexing, removal, the removed-file list,
// and (where present) the file-event record, moves and the dispatcher.
#pragma once

#include "indexing.h"
#include "removal.h"
#include "removed_list.h"

#if __has_include("file_event.h")
#include "file_event.h"
#endif
#if __has_include("move_events.h")
#include "move_events.h"
#endif
#if __has_include("event_dispatcher.h")
#include "event_dispatcher.h"
#endif
