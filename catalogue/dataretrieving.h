// Catalogue operations: the reads and edits behind the web API. One include for the web service
// and the transfer programs; each concern lives in its own header.
#pragma once

#include "access_checks.h"
#include "folder_browsing.h"
#include "json_items.h"
#include "read_indexes.h"
#include "row_readers.h"
#include "source_folders.h"
#include "sql_fragments.h"
#include "timeline.h"
