// The JSON item of one smart-album media record, shared by the person albums and the search.
#pragma once

#include "smart/smartdb.h"

#include <json-c/json.h>

// A new dictionary: "id", "fid" (with blFid), "name", "type", "description", "orientation",
// "size", "width", "height", "thumbnail", "duration", "mtime", "timestamp", "time", "favorite",
// "distance" (with blDistance). Null when out of memory.
json_object* New_Smart_Media_Item(const SmartDB::MediaInfo& info, bool blFid, bool blDistance);
