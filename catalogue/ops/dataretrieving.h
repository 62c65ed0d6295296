// Catalogue operations: the reads and edits behind the web API. One include for the web service
// and the transfer programs; each concern lives in its own header.
#pragma once

#include "catalogue/ops/access_checks.h"
#include "catalogue/ops/album_edits.h"
#include "catalogue/ops/album_listing.h"
#include "catalogue/ops/album_media.h"
#include "catalogue/ops/album_members.h"
#include "catalogue/ops/album_share_states.h"
#include "catalogue/ops/album_sharing.h"
#include "catalogue/ops/duplicates.h"
#include "catalogue/ops/folder_browsing.h"
#include "catalogue/ops/json_items.h"
#include "catalogue/ops/media_edits.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/ops/rotation.h"
#include "catalogue/ops/search.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/source_folders.h"
#include "catalogue/ops/sql_fragments.h"
#include "catalogue/ops/tags.h"
#include "catalogue/ops/timeline.h"
