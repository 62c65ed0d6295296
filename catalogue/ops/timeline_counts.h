// Timeline spans read from the per-period counts that triggers keep beside the media rows
// (Create_Span_Counts), for a catalogue that has them. Each is called on a read snapshot. When a
// span would have to read the rows of too many days itself (a zone whose local midnight is off the
// whole hour), or some pair of view 2 lies partly outside its folders, *pblDone is false and nothing
// was added: the caller reads the rows.
#pragma once

#include "catalogue/ops/sql_fragments.h"
#include "catalogue/ops/view_folders.h"

#include <json-c/json.h>
#include <sqlite3.h>

// Whether the catalogue keeps the span counts (one not yet upgraded reads its rows).
bool Lm_Has_Span_Counts(sqlite3* pSqlite);

// The span of view 1 over the sources and home of the view (Lm_Sql_View). 0 or a catalogue error.
int Lm_Span_Counts_View1(sqlite3* pSqlite, const Lm_View_Sql& view, const char* pszUser, int iShowMode,
                         json_object* ptjTimespan, bool* pblDone);

// The span of the shared space (view 3), nothing when the user cannot read it. 0 or a catalogue error.
int Lm_Span_Counts_Shared(sqlite3* pSqlite, bool blReadable, int iShowMode, json_object* ptjTimespan,
                          bool* pblDone);

// The span of view 2 over the member folders (after Read_All_Folders). 0 or a catalogue error.
int Lm_Span_Counts_View2(sqlite3* pSqlite, Lm_View2_Folders& folders, int iShowMode, json_object* ptjTimespan,
                         bool* pblDone);
