// Where a file event happens (see event_place.h): shared by the dispatcher and the move events,
// which must agree on a path's storage, share and home user.
#include "catalogue/indexing/event_place.h"

#include "base/result_codes.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/real_path.h"
#include "catalogue/indexing/path_parts.h"
#include "host/host_util.h"
#include "host/shares.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

// Copies at most LM_EVENT_PATH_SIZE bytes, so a path field without a terminator still ends at the
// field's edge.
std::string Event_Path(const libcontent::_file_event_* ptEvent)
{
    return std::string(ptEvent->szFilePath, strnlen(ptEvent->szFilePath, LM_EVENT_PATH_SIZE));
}

std::string Event_Storage(const std::string& strPath)
{
    RAIIful_Char_Pointer storage;
    // A failed look-up and a null answer both become "", which callers read as "on no storage".
    if (Get_Storage_From_Path(strPath.c_str(), *storage.Out()) < 0 || !storage.Get())
        return "";
    return storage.Get();
}

bool Event_Folders_Are_Real(const std::string& strPath)
{
    std::string folder = Lm_Path_Folder(strPath);
    struct stat st;
    // Climbs while the folder is missing: for "/v/a/b/x" with b gone, "/v/a/b" then "/v/a". Any
    // other lstat error stops the climb and leaves it to resolution; size 1 stops at "/".
    while (folder.size() > 1 && lstat(Lm_Path(folder).c_str(), &st) != 0 && errno == ENOENT)
        folder = Lm_Path_Folder(folder);
    RAIIful_Char_Pointer real;
    // Exact text comparison: any difference from the resolved form, such as a link or "..", gives
    // false.
    return Content_Real_Path(AT_FDCWD, folder.c_str(), *real.Out()) == 0 && real.Get() && folder == real.Get();
}

int Event_Place_Of(const std::string& strPath, Event_Place& place)
{
    RAIIful_Char_Pointer share;
    RAIIful_Char_Pointer user;
    int blPure = 0;
    int rc = Get_Share_Name_And_User_Name_If_Home_From_Path(1, strPath.c_str(), *share.Out(), user.Out(), blPure);
    // A success without a share name counts as no place.
    if (rc < 0 || !share.Get())
        return rc < 0 ? rc : LM_E_NO_PLACE;
    place.strShare = share.Get();
    // A user name alone marks a home; outside one, strUser and blPureUserHome keep whatever the
    // caller's struct held.
    place.blHome = user.Get() != nullptr;
    if (place.blHome) {
        place.strUser = user.Get();
        place.blPureUserHome = blPure != 0;
    }
    return 0;
}

int Event_Row_Place_Of(const std::string& strPath, Event_Place& place)
{
    // Works on a copy, so place is written only on success.
    Event_Place found;
    if (Event_Place_Of(strPath, found) < 0)
        return LM_E_NO_PLACE;
    // Only an answer of exactly 1 counts as a home share; any other answer takes the non-home
    // branch.
    if (Is_Home_Shared_Folder(found.strShare.c_str()) == 1) {
        if (!found.blHome)
            return LM_E_NO_PLACE;
        found.strShare = "Home";
    } else {
        found.strUser.clear();
        found.blPureUserHome = false;
    }
    place = found;
    return 0;
}

int Event_Media_Type(sqlite3* pSqlite, const std::string& strStorage, long long llInode, std::string& strType)
{
    Lm_Statement query(pSqlite, "SELECT `type` FROM LM_Media WHERE `storage` = ?1 AND `inFile` = ?2;");
    int rc = query.Text(1, strStorage).Int(2, llInode).First();
    // strType is written only when a row was found.
    if (rc == 1)
        strType = query.Col_Text(0);
    return rc;
}

int Event_Folder_Level(sqlite3* pSqlite, const std::string& strStorage, long long llInode, int* pnLevel)
{
    Lm_Statement query(pSqlite, "SELECT `level` FROM LM_Folder WHERE `storage` = ?1 AND `inFile` = ?2;");
    int rc = query.Text(1, strStorage).Int(2, llInode).First();
    if (rc == 1 && pnLevel)
        *pnLevel = (int)query.Col_Int(0);
    return rc;
}

int Event_Update_Row(Lm_Statement& update)
{
    int nChanged = 0;
    int rc = update.Run(&nChanged);
    if (rc < 0)
        return rc;
    // A successful UPDATE that matched no key changes no row and becomes -61.
    return nChanged == 0 ? LM_E_NO_ROW : 0;
}
