// Readers of the row shapes that several smart-album queries share: a media record's columns and a
// period with its count. Internal to lmsmart.
#pragma once

#include "catalogue/core/sql_statement.h"
#include "smart/smartdb.h"

#include <string>
#include <vector>

namespace SmartDB {

// The file columns of an LM_Media row (alias pszAlias) as the file-info view holds them, from name to
// the favourite flag (:user), in the order Read_Media_Columns reads.
std::string Media_File_Columns(const char* pszAlias);

// Whether the connection holds a table form of the per-user view: 1, 0, or -1.
int View_Table_Exists(sqlite3* db);

// The media columns name, type, description, size, orientation, width, height, mtime, thumbnail,
// duration, timestamp, time text and favourite flag, read from column at onwards.
inline void Read_Media_Columns(Lm_Statement& row, int at, MediaInfo& info)
{
    info.strName = row.Col_Text(at);
    info.strType = row.Col_Text(at + 1);
    info.strDescription = row.Col_Text(at + 2);
    info.unSize = (uint64_t)row.Col_Int(at + 3);
    info.unOrientation = (uint32_t)row.Col_Int(at + 4);
    info.unWidth = (uint32_t)row.Col_Int(at + 5);
    info.unHeight = (uint32_t)row.Col_Int(at + 6);
    info.unMtime = (uint64_t)row.Col_Int(at + 7);
    info.unThumbnail = (uint32_t)row.Col_Int(at + 8);
    info.unDuration = (uint32_t)row.Col_Int(at + 9);
    info.unTimestamp = (uint64_t)row.Col_Int(at + 10);
    info.strTime = row.Col_Text(at + 11);
    info.bFavorite = row.Col_Text(at + 12) == "true";
}

// Every (period, count) row of a bound statement: SQLITE_DONE, or -1 when its first step fails.
inline int Read_Periods(Lm_Statement& periods, std::vector<AlbumTimespanInfo>& vATInfo)
{
    int rc = periods.Step();
    if (rc < 0)
        return -1;
    for (; rc == SQLITE_ROW; rc = periods.Step()) {
        AlbumTimespanInfo period;
        period.strTimeMode = periods.Col_Text(0);
        period.unCount = (uint32_t)periods.Col_Int(1);
        vATInfo.push_back(period);
    }
    return rc;
}

}  // namespace SmartDB
