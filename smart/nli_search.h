// Natural-language search: a user's images found by the recognition engine from a text or an
// example image, kept to what the user may see in a time window, closest first.
#pragma once

#include <json-c/json.h>

// The search lock, held for the whole search: one search at a time across processes.
#define LM_NLI_SEARCH_LOCK "/usr/local/Pkghub/lumaro/etc/fr/nli_search.lock"

// iSearchType 0: pszKeyword is the text; 1: the thumbnail folder of the query image. Appends one
// media item per hit ("id", "name", "type", "description", "orientation", "size", "width",
// "height", "thumbnail", "duration", "mtime", "timestamp", "time", "favorite", "distance") whose
// capture time lies in [tStart, tEnd], closest first.
// Checks in this order: the lock (its error), the scene switch (-153), the memory figures (-5
// unreadable, -12 available below a fifth of the total plus 358400 KB), the arguments (-22). Then
// the engine runs with the recognition daemon paused: a failed run gives its negative result;
// -37 the catalogue busy; -161 no answer or a catalogue failure (request and answer stay on disk;
// after a good search both are deleted); -12 no memory for an item. The daemon is told to resume
// on every return, also when the lock was not had.
int NLI_Search(const char* pszUser, const char* pszKeyword, int iSearchType, long tStart, long tEnd,
               json_object* ptjSearchedMediaList);
