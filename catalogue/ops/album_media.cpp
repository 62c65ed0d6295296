// Album media: the album timeline and its pages, on the member rows each album kind holds for its
// viewer. The existence, access and member statements run in one read snapshot of one connection.
#include "catalogue/ops/album_media.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/album_members.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "catalogue/ops/timeline.h"

#include <string.h>
#include <strings.h>

#include <string>

// One album opened for reading: the connection, its snapshot and the album's members.
struct album_read : Lm_Listing_Read {
    Lm_Album_Members members;
};

// A visitor reaches a general album only (its share-link session of that album revived by the CGI
// gate, which hands on only the album of that session).
static int visitor_may_ask(const char* album)
{
    return strncasecmp(album, "GE", 2) != 0 ? LM_E_INVALID : 0;
}

// The member rule of an album is no indexed column, so its statements read every LM_Media page.
// Mapped, a page comes from the page cache with its neighbours, a run of them per fault; read into
// the connection's own cache, each is a fresh heap page and a fault of its own. SQLite maps the
// file read-only and only as far as it reaches; pages past this bound are read as before.
static const char kMapCatalogue[] = "PRAGMA mmap_size = 1073741824;";

// The common steps of both reads: the visitor's test, the album's existence, its kind, its members
// in the caller's eyes and the caller's access. 0 or the reads' result.
static int open_album(const char* user, const char* album, album_read& read)
{
    bool visitor = !user || !*user;
    int rc = 0;
    if (visitor && (rc = visitor_may_ask(album)) != 0)
        return rc;
    if ((rc = read.Open()) != 0)
        return rc;
    if ((rc = Sqlite_Exec_Statement(read.db, kMapCatalogue)) != 0)
        return rc;
    int exists = 0;
    if ((rc = Lm_Album_Exists(read.db, album, exists)) != 0)
        return rc;
    if (!exists)
        return LM_E_NO_ROW;
    // Its contents are places, not media.
    if (strcmp(album, "DE:location") == 0)
        return LM_E_REFUSED;
    rc = Lm_Sql_Album_Members(read.db, album, visitor ? nullptr : user, "m", true, read.members);
    if (rc != 0)
        return rc == LM_E_NOT_FOUND ? LM_E_NO_ROW : rc;
    rc = Lm_Album_Access(read.db, album, visitor ? nullptr : user);
    if (rc < 0)
        return rc == LM_E_NOT_FOUND ? LM_E_NO_ROW : rc;
    return rc == 1 ? 0 : LM_E_ACCESS;
}

int Album_Timeline_Span(const char* pszUser, const char* pszAlbumID, int iShowMode, json_object* ptjObj)
{
    if (!pszAlbumID || !ptjObj || iShowMode < 1 || iShowMode > 4)
        return LM_E_INVALID;
    album_read read;
    int rc = open_album(pszUser, pszAlbumID, read);
    if (rc != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(read.db, Lm_Album_Span_Sql(read.members), "Album_Timeline_Span")) != 0)
        return rc;
    return Lm_Fill_Timespan(Lm_Bind_Album_Members(stmt, read.members, pszUser), iShowMode, ptjObj);
}

std::string Lm_Album_Span_Sql(const Lm_Album_Members& m)
{
    return m.view.strWith + "SELECT " + m.strTime + " FROM LM_Media AS m WHERE " + m.strCondition + ";";
}

// The order of an album kind whose candidates lie in an index of their own (the recent album,
// the favourites, the videos), over the rows of alias a, with every tie named: the order in which
// the earlier plans gave equal times. Those read the table in row order and sorted (the recent
// album; a deep page), or served a range that takes the undated rows by an OR with two searches of
// the capture-time index and a sort (its ascending order), or walked that index in the page's
// direction.
static std::string keyed_order(const Lm_Album_Members& m, const std::string& a, bool deep, bool or_range, int asc)
{
    std::string dir = asc ? " ASC" : " DESC";
    std::string key = (m.blRecent ? a + ".importTime+0" : Lm_Sql_Capture_Time(a.c_str())) + dir;
    if (m.blRecent || deep)
        return key + ", " + a + ".rowid ASC";
    std::string tie_dir = or_range ? " ASC" : dir;
    for (const char* column : {"storage", "inPar", "share_folder", "user", "width", "height", "time", "rowid"})
        key += ", " + a + "." + column + tie_dir;
    return key;
}

std::string Lm_Album_Page_Sql(const Lm_Album_Members& m, long tStart, long tEnd, int blAsc, bool blDeep)
{
    std::string range = Lm_Sql_Time_Range(m.strTime, tStart, tEnd);
    if (m.blRecent || m.blOwnTimeIndex) {
        // The page's keys come from the kind's index alone (LM_INDEX_MEDIA_IMPORT_TIME,
        // LM_INDEX_MEDIA_FAVORITE, LM_INDEX_MEDIA_VIDEO cover the members' test and the order),
        // and only the page's own rows are then read whole: the rows a deep page passes over
        // cost an index entry each, not a table row.
        bool or_range = range.find(" OR ") != std::string::npos;
        return m.view.strWith + "SELECT " + Lm_Sql_Full_Item_Columns("p") +
               (m.blRecent ? ", lm_local_time(p.importTime+0, '1970:01:01:00:00:00') AS importTime" : "") +
               " FROM LM_Media AS p WHERE p.rowid IN (SELECT m.rowid FROM LM_Media AS m WHERE " + m.strCondition +
               " AND " + range + " ORDER BY " + keyed_order(m, "m", blDeep, or_range, blAsc) +
               " LIMIT :limit OFFSET :offset) ORDER BY " + keyed_order(m, "p", blDeep, or_range, blAsc) + ";";
    }
    // The page walks the album's time in order on the capture-time index. A unary plus is no
    // indexed expression, so a deep page reads the table in order instead. A general album's
    // candidates are the rows of its own index, which holds every column of their test: walked in
    // order at any depth.
    std::string t = blDeep && !m.blGeneral ? "+" + m.strTime : m.strTime;
    if (t != m.strTime)
        range = Lm_Sql_Time_Range(t, tStart, tEnd);
    return m.view.strWith + "SELECT " + Lm_Sql_Full_Item_Columns("m") + " FROM LM_Media AS m WHERE " +
           m.strCondition + " AND " + range + " ORDER BY " + t + (blAsc ? " ASC" : " DESC") +
           " LIMIT :limit OFFSET :offset;";
}

int List_Media_In_Album_By_Time(const char* pszUser, const char* pszAlbumID, long tStart, long tEnd, int blAsc,
                                int nNum, int nOffset, json_object* ptjList)
{
    if (!pszAlbumID || !ptjList)
        return LM_E_INVALID;
    album_read read;
    int rc = open_album(pszUser, pszAlbumID, read);
    if (rc != 0)
        return rc;
    Lm_Statement stmt;
    rc = stmt.Prepare(read.db, Lm_Album_Page_Sql(read.members, tStart, tEnd, blAsc, nOffset >= LM_ALBUM_DEEP_OFFSET),
                      "List_Media_In_Album_By_Time");
    if (rc != 0)
        return rc;
    Lm_Bind_Album_Members(stmt, read.members, pszUser).Int(":start", tStart).Int(":end", tEnd).Int(":limit", nNum);
    stmt.Int(":offset", nOffset);
    return stmt.Rows(Callback_Timerange_Image_List, ptjList);
}
