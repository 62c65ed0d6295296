// Album sharing in the catalogue: share bits, recipients' rows and the listing flag of general
// albums, and the owner's view of them joined with the share-link store.
#include "catalogue/ops/album_sharing.h"

#include "base/result_codes.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"

#include <string.h>

int Get_Album_Share_Status(const char* pszAlbumID)
{
    if (!pszAlbumID || strncmp(pszAlbumID, "GE:", 3) != 0)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, "SELECT IFNULL(share, 0) FROM LM_Album WHERE albumID = ?1;", "Get_Album_Share_Status")) != 0)
        return rc;
    if ((rc = stmt.Text(1, pszAlbumID).First()) < 0)
        return rc;
    return rc == 1 ? (int)stmt.Col_Int(0) : 0;
}
