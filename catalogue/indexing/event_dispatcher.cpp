// The file-event dispatcher: pre-checks an event, picks the catalogue operation for its kind,
// retries it once when the catalogue stayed busy; and the small operations only it uses.
#include "catalogue/indexing/event_dispatcher.h"

#include "base/result_codes.h"
#include "catalogue/indexing/event_place.h"
#include "catalogue/indexing/path_parts.h"
#include "catalogue/core/sql_statement.h"
#include "host/accounts.h"
#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/kept_connection.h"
#include "catalogue/indexing/file_event.h"
#include "host/host_util.h"
#include "catalogue/indexing/image_metadata.h"
#include "catalogue/indexing/indexing.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/lmsharelib.h"
#include "host/media_format.h"
#include "catalogue/core/media_id.h"
#include "catalogue/indexing/move_events.h"
#include "catalogue/indexing/removal.h"
#include "base/root_path.h"
#include "host/shares.h"
#include "catalogue/indexing/sync_wrapper.h"
#include "host/thumbnail.h"
#include "catalogue/core/user_init.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using libcontent::_file_event_;

// Pause before the one retry of an operation that found the catalogue busy.
#define LM_EVENT_RETRY_PAUSE_MSEC 500
// Pause before the retry of the removal that precedes a file move.
#define LM_EVENT_MOVE_REMOVE_PAUSE_MSEC 100
// A modified file in an uncatalogued folder: Batch_Folder indexes one missing ancestor per call;
// a chain deeper than this cannot be anchored and is given up.
#define LM_EVENT_ANCHOR_TRIES 64

namespace {

// Runs an operation; when it answers -37 (busy through every statement retry), waits and runs it
// once more. The second answer stands.
int retried(const std::function<int()>& operation)
{
    int rc = operation();
    if (rc == LM_E_RETRIES_OUT) {
        Sleep_MSec(LM_EVENT_RETRY_PAUSE_MSEC);
        rc = operation();
    }
    return rc;
}

// The pre-check of events that index: a vanished path is dropped (1), a regular file of no media
// kind refused (-153); directories, links and other types pass (0) without the media test.
int precheck(const std::string& path)
{
    struct stat st;
    if (lstat(Lm_Path(path).c_str(), &st) != 0)
        return 1;
    if (!S_ISREG(st.st_mode))
        return 0;
    int nType = TN_KIND_NONE;
    char szFormat[TN_FORMAT_SIZE] = "";
    if (TN_File_Format_Type(path.c_str(), nullptr, &nType, szFormat) < 0 || nType == TN_KIND_NONE)
        return LM_E_REFUSED;
    return 0;
}

// Removes the row of one media key; no row is no failure.
int remove_media_key(const std::string& storage, long long llInode, bool bAdd2Log)
{
    int rc = Remove_File_Inner(storage.c_str(), llInode, bAdd2Log);
    return rc == LM_E_NO_ROW ? 0 : rc;
}

// Thumbnail flag of a file as the indexer decides it: 0 while being made or newly scheduled,
// 1 otherwise.
int thumbnail_flag(const std::string& path)
{
    libapp::Thumbnail thumbnail;
    int status = thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(path.c_str(), nullptr, nullptr, nullptr);
    if (status == 11 || status == TN_STATUS_MAKING)
        return 0;
    if (status == TN_STATUS_NONE) {
        _T_MEDIA_INFO_ info;
        Schedule_Thumbnail(path.c_str(), &info);
        return 0;
    }
    return 1;
}

// Writes what changed in a file to its row of that type: size and mtime from st, and for an image
// the measures that can be read from path (unreadable ones keep the row's). The thumbnail flag is
// written only when >= 0. The checksum is cleared when size or mtime differ from the row's.
// 0, -61 no row changed, -37, -161.
int update_media_facts(sqlite3* pSqlite, const std::string& storage, long long llInode, const std::string& type,
                       const std::string& path, const struct stat& st, int nThumbnail)
{
    Lm_Image_Measures measures;
    if (type == "image")
        Read_Image_Measures(path.c_str(), measures);
    Lm_Statement update(pSqlite,
                        "UPDATE LM_Media SET `md5sum` = CASE WHEN `size` IS ?3 AND `mtime` IS ?4 THEN `md5sum` "
                        "ELSE '' END, `size` = ?3, `mtime` = ?4, `width` = COALESCE(?5, `width`), "
                        "`height` = COALESCE(?6, `height`), `orientation` = COALESCE(?7, `orientation`), "
                        "`thumbnail` = COALESCE(?8, `thumbnail`) WHERE `storage` = ?1 AND `inFile` = ?2;");
    update.Text(1, storage).Int(2, llInode).Int(3, (long long)st.st_size).Int(4, (long long)st.st_mtime);
    // A measure not read and a flag not given leave the row's value.
    const struct {
        int idx, value, minimum;
    } optional[] = {{5, measures.nWidth, 1}, {6, measures.nHeight, 1}, {7, measures.nOrientation, 1}, {8, nThumbnail, 0}};
    for (const auto& o : optional) {
        if (o.value >= o.minimum)
            update.Int(o.idx, o.value);
        else
            update.Null(o.idx);
    }
    return Event_Update_Row(update);
}

// An event about an entry on disk: its path, its storage and its lstat. 0; 1 when the path lies on
// no storage (nothing for the catalogue to do); -22 a null record or a vanished path.
int event_entry(const _file_event_* ptEvent, std::string& path, std::string& storage, struct stat& st)
{
    if (!ptEvent)
        return LM_E_INVALID;
    path = Event_Path(ptEvent);
    storage = Event_Storage(path);
    if (storage.empty())
        return 1;
    return lstat(Lm_Path(path).c_str(), &st) == 0 ? 0 : LM_E_INVALID;
}

int on_create(const _file_event_& event, const std::string& path)
{
    // A stale row of a file that had this inode before goes first.
    Remove_File(&event, false);
    return retried([&] { return Add_File_to_Table(path.c_str()); });
}

int on_delete(const _file_event_& event)
{
    int rc = retried([&] { return Remove_File(&event, true); });
    Signal_Recognition_Removed();
    return rc;
}

int on_modified(const _file_event_& event, const std::string& path)
{
    int rc = retried([&] { return Update_File_Mtime_Size_Orientation(&event); });
    if (rc != LM_E_NO_ROW)
        return rc;
    // Not catalogued: anchor its folder first. Each -61 means a missing ancestor was indexed.
    std::string folder = Lm_Path_Folder(path), name = Lm_Path_Name(path);
    int nAnchor = Batch_Folder(folder.c_str());
    for (int i = 1; nAnchor == LM_E_NO_ROW && i < LM_EVENT_ANCHOR_TRIES; ++i)
        nAnchor = Batch_Folder(folder.c_str());
    if (nAnchor == LM_E_RETRIES_OUT) {
        Sleep_MSec(LM_EVENT_RETRY_PAUSE_MSEC);
        Batch_Folder(folder.c_str());
    }
    return retried([&] { return Add_File_to_Table(path.c_str()); });
}

int on_file_move(const _file_event_& from, const _file_event_& to)
{
    std::string fromPath = Event_Path(&from);
    std::string toPath = Event_Path(&to);
    std::string source = Event_Storage(fromPath);
    std::string target = Event_Storage(toPath);
    if (!target.empty()) {
        // A row still holding an inode that the target now uses belongs to a deleted file. A rename
        // keeps its inode: the row of the moved file itself is never dropped here.
        long long vInodes[2] = {(long long)to.idInode, 0};
        struct stat st;
        if (lstat(Lm_Path(toPath).c_str(), &st) == 0)
            vInodes[1] = (long long)st.st_ino;
        for (int i = 0; i < 2; ++i) {
            long long llInode = vInodes[i];
            if (llInode <= 0 || (i == 1 && llInode == vInodes[0]))
                continue;
            if (target == source && llInode == (long long)from.idInode)
                continue;
            int rc = remove_media_key(target, llInode, false);
            if (rc == LM_E_BUSY || rc == LM_E_RETRIES_OUT) {
                Sleep_At_Least_Millisecond(LM_EVENT_MOVE_REMOVE_PAUSE_MSEC);
                rc = remove_media_key(target, llInode, false);
                if (rc == LM_E_BUSY || rc == LM_E_RETRIES_OUT)
                    return rc;
            }
        }
        // A file renamed over a catalogued one replaces it.
        if (Remove_Files_Replaced_By_Move(&from, &to) > 0)
            Signal_Recognition_Removed();
    }
    int rc = retried([&] { return Update_File_Move_Event_Info(&from, &to); });
    if (rc == LM_E_NO_ROW)
        rc = retried([&] { return Add_File_to_Table(toPath.c_str()); });
    return rc;
}

int on_folder_create(const std::string& path)
{
    Event_Place place;
    if (Event_Place_Of(path, place) < 0)
        return 0;
    if (place.blPureUserHome) {
        if (place.strUser.empty() || !Hostapi_Is_App_Accessible(place.strUser.c_str(), "lumaro"))
            return 0;
        return Initial_Create_User_LM_Folder_Database(place.strUser.c_str());
    }
    return retried([&] { return Batch_Folder(path.c_str()); });
}

int on_folder_delete(const _file_event_& event, const std::string& path)
{
    Event_Place place;
    if (Event_Place_Of(path, place) < 0)
        return 0;
    if (place.blPureUserHome) {
        Remove_User_From_Database(place.strUser.c_str());
        Remove_Share_By_User(place.strUser.c_str());
        int rc = Remove_User_From_Conf(place.strUser.c_str());
        Signal_Recognition_Removed();
        return rc;
    }
    int rc = retried([&] { return Remove_Folder(&event); });
    if (rc < 0)
        return rc;
    // Only a definite "no such share" forgets it; a failed lookup keeps the settings.
    int nExists = Is_Share_Exist(place.strShare.c_str());
    if (nExists == 1) {
        rc = 1;
    } else if (nExists == 0) {
        rc = Remove_Share_Folder_From_Conf(place.strShare.c_str());
        if (rc < 0)
            return rc;
    } else {
        rc = nExists;
    }
    Signal_Recognition_Removed();
    return rc;
}

int on_folder_modified(const _file_event_& event, const std::string& path)
{
    Event_Place place;
    if (Event_Place_Of(path, place) < 0 || place.blPureUserHome)
        return 0;
    int rc = retried([&] { return Update_Folder_Mtime(&event); });
    if (rc == LM_E_NO_ROW)
        rc = retried([&] { return Batch_Folder(path.c_str()); });
    return rc;
}

int on_folder_move(const _file_event_& from, const _file_event_& to)
{
    int rc = retried([&] { return Update_Folder_Move_Event_Info(&from, &to); });
    if (rc >= 0)
        return rc;
    if (rc == LM_E_NO_ROW || rc == LM_E_REFUSED) {
        // The rows could not follow the folder: the old place must not keep them.
        int nRemoved = retried([&] { return Remove_Folder_Move_Source(&from); });
        if (nRemoved < 0)
            return nRemoved;
    }
    if (rc == LM_E_NO_ROW) {
        std::string toPath = Event_Path(&to);
        rc = retried([&] { return Batch_Folder(toPath.c_str()); });
    }
    return rc;
}

// "/volume1/.@thumbnail/finish/<inode>": the finished thumbnail of that file.
int on_thumbnail_finish(const std::string& path)
{
    std::string storage = Event_Storage(path);
    if (storage.empty())
        return 0;
    size_t marker = path.find(TN_FINISH_MARKER "/");
    if (marker == std::string::npos)
        return LM_E_INVALID;
    std::string digits = path.substr(marker + strlen(TN_FINISH_MARKER "/"));
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
        return LM_E_INVALID;
    errno = 0;
    char* end = nullptr;
    long long llInode = strtoll(digits.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0' || llInode <= 0)
        return LM_E_INVALID;

    int rc = retried([&] { return Is_File_In_Media_Source(storage.c_str(), llInode); });
    if (rc != 1)
        return rc;
    rc = retried([&] { return Update_File_Thumbnail_Mtime(storage.c_str(), llInode); });
    if (rc != LM_E_NO_ROW)
        return rc;
    RAIIful_Char_Pointer id;
    if (Combine_Storage_Inode_to_Image_ID(storage.c_str(), llInode, id.Out()) < 0 || !id.Get())
        return LM_E_FAILED;
    RAIIful_Char_Pointer file;
    rc = Get_File_Path_From_Id(id.Get(), *file.Out(), 1);
    if (rc < 0 || !file.Get())
        return rc < 0 ? rc : LM_E_FAILED;
    return Add_File_to_Table(file.Get());
}

// Full synchronisation (33, 34), the schema version chain (35) and forgetting a deleted share (36)
// are commands of the host rather than file events; they are answered like unknown kinds until
// their handling exists.
// Kinds 33 and 34: the whole synchronisation with its status writes and signals.
int on_full_sync(const _file_event_& /*event*/)
{
    return Run_Full_Sync_Wrapper();
}

// Kind 35: the schema version chain and the reloads that follow it.
int on_db_maintenance(const _file_event_& /*event*/)
{
    return Run_Database_Upgrade_Chain();
}

// Kind 36: a deleted share leaves the catalogue and the settings; the record names the share.
int on_delete_share(const _file_event_& event)
{
    return Forget_Deleted_Share(Event_Path(&event).c_str());
}

}  // namespace

int Sync_LM_Database_Event(libcontent::PT_EVENT ptEvent, libcontent::PT_EVENT ptMoveTo)
{
    if (!ptEvent)
        return LM_E_INVALID;
    // The host's event service lives long and calls once per event: its catalogue connection stays
    // open from one event to the next, so no event ends with the last close's checkpoint.
    Lm_Keep_Catalogue_Connection();
    // Work on copies: the records are the caller's, and their paths may lack a terminator.
    _file_event_ event;
    libcontent::Copy_Event(ptEvent, &event);
    _file_event_ moveTo;
    if (ptMoveTo)
        libcontent::Copy_Event(ptMoveTo, &moveTo);
    const _file_event_* pMoveTo = ptMoveTo ? &moveTo : nullptr;

    unsigned int kind = event.idEventType;
    switch (kind) {
    case libcontent::idSyncStorage:
    case libcontent::idResyncStorage:
        return on_full_sync(event);
    case libcontent::idDBMaintenance:
        return on_db_maintenance(event);
    case libcontent::idDeleteShare:
        return on_delete_share(event);
    default:
        break;
    }

    std::string path = Event_Path(&event);
    if (path.find(TN_FINISH_MARKER) != std::string::npos)
        return on_thumbnail_finish(path);

    // A path through a link names a place that lies elsewhere (a home folder linked into a share):
    // acting on it would re-key or remove that place's rows. Dropped like a vanished path.
    for (const _file_event_* record : {static_cast<const _file_event_*>(&event), pMoveTo}) {
        if (!record)
            continue;
        std::string recordPath = Event_Path(record);
        if (!Event_Storage(recordPath).empty() && !Event_Folders_Are_Real(recordPath))
            return 0;
    }

    switch (kind) {
    case libcontent::idCreate:
    case libcontent::idModified:
    case libcontent::idMoveTo:
    case libcontent::idFolderCreate:
    case libcontent::idFolderModified:
    case libcontent::idFolderMoveTo: {
        int rc = precheck(path);
        if (rc != 0)
            return rc > 0 ? 0 : rc;
        break;
    }
    case libcontent::idMoveFrom:
    case libcontent::idFolderMoveFrom:
        if (pMoveTo) {
            int rc = precheck(Event_Path(pMoveTo));
            if (rc != 0)
                return rc > 0 ? 0 : rc;
        }
        break;
    default:
        break;
    }

    switch (kind) {
    case libcontent::idCreate:
    case libcontent::idMoveTo:
        return on_create(event, path);
    case libcontent::idDelete:
        return on_delete(event);
    case libcontent::idModified:
        return on_modified(event, path);
    case libcontent::idMoveFrom:
        if (pMoveTo)
            return on_file_move(event, *pMoveTo);
        return retried([&] { return Remove_File(&event, true); });
    case libcontent::idMoveOut:
        return retried([&] { return Remove_File(&event, true); });
    case libcontent::idFolderCreate:
    case libcontent::idFolderMoveTo:
        return on_folder_create(path);
    case libcontent::idFolderDelete:
        return on_folder_delete(event, path);
    case libcontent::idFolderModified:
        return on_folder_modified(event, path);
    case libcontent::idFolderMoveFrom:
        if (pMoveTo)
            return on_folder_move(event, *pMoveTo);
        return retried([&] { return Remove_Folder(&event); });
    case libcontent::idFolderMoveOut:
        return retried([&] { return Remove_Folder(&event); });
    case libcontent::idFolderSimpleAdd:
        return retried([&] { return Insert_Folder(path.c_str()); });
    default:
        // idDeleteSelf, idOverflow, idUnknown and every kind without a meaning here.
        return 0;
    }
}

int Update_Folder_Mtime(const _file_event_* ptEvent)
{
    std::string path, storage;
    struct stat st;
    int rc = event_entry(ptEvent, path, storage, st);
    if (rc != 0)
        return rc > 0 ? 0 : rc;
    RAIIful_Sqlite db;
    if ((rc = Sqlite_Open_Lumaro(db.Out())) < 0)
        return rc;
    Lm_Statement update(db, "UPDATE LM_Folder SET `time` = ?1 WHERE `storage` = ?2 AND `inFile` = ?3;");
    update.Int(1, (long long)st.st_mtime).Text(2, storage).Int(3, (long long)st.st_ino);
    return Event_Update_Row(update);
}

int Remove_File(const _file_event_* ptEvent, bool bAdd2Log)
{
    if (!ptEvent)
        return LM_E_INVALID;
    std::string storage = Event_Storage(Event_Path(ptEvent));
    if (storage.empty())
        return 0;
    return remove_media_key(storage, (long long)ptEvent->idInode, bAdd2Log);
}

int Remove_Folder(const _file_event_* ptEvent)
{
    if (!ptEvent)
        return LM_E_INVALID;
    std::string path = Event_Path(ptEvent);
    std::string storage = Event_Storage(path);
    if (storage.empty())
        return 0;
    Event_Place place;
    if (Event_Place_Of(path, place) < 0)
        return LM_E_NO_PLACE;
    long long llInode = (long long)ptEvent->idInode;
    // Asked before the write lock is taken. Only a definite "no such share" forgets it.
    int nExists = Is_Share_Exist(place.strShare.c_str());

    std::vector<LM_Removed_File> vRemoved;
    {
        // One transaction with foreign keys on: the subtree goes whole or not at all, and the media
        // rows take their dependent rows along.
        RAIIful_Sqlite_Transaction db;
        int rc = Sqlite_Open_Transaction_FK_Lumaro(db.Out());
        if (rc < 0)
            return rc;
        if ((rc = Event_Folder_Level(db, storage, llInode, nullptr)) <= 0)
            return rc < 0 ? rc : LM_E_NO_ROW;
        if ((rc = Remove_Folder_Files_Batch(db, storage.c_str(), llInode, true, vRemoved)) < 0)
            return rc;
        if (nExists == 0) {
            rc = Lm_Statement(db, "DELETE FROM LM_Media_Source WHERE `source_name` = ?1;")
                     .Text(1, place.strShare)
                     .Run();
            if (rc < 0)
                return rc;
        }
        if ((rc = db.Commit()) < 0)
            return rc;
    }
    Add_Removed_FileIDs_To_File(vRemoved);
    Sqlite_Do_Vacuum_Lumaro();
    return nExists == 1 ? 1 : 0;
}

int Update_File_Mtime_Size_Orientation(const _file_event_* ptEvent)
{
    std::string path, storage;
    struct stat st;
    int rc = event_entry(ptEvent, path, storage, st);
    if (rc != 0)
        return rc > 0 ? 0 : rc;
    if (!S_ISREG(st.st_mode))
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    if ((rc = Sqlite_Open_Lumaro(db.Out())) < 0)
        return rc;
    long long llInode = (long long)ptEvent->idInode;
    std::string type;
    if ((rc = Event_Media_Type(db, storage, llInode, type)) < 0)
        return rc;
    // The flag is asked even without a row: asking schedules a missing thumbnail.
    int nThumbnail = thumbnail_flag(path);
    if (rc == 0)
        return LM_E_NO_ROW;
    return update_media_facts(db, storage, llInode, type, path, st, nThumbnail);
}

int Update_File_Thumbnail_Mtime(const char* pszStorage, long long llInode)
{
    if (!pszStorage)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    std::string storage = pszStorage;
    std::string type;
    if ((rc = Event_Media_Type(db, storage, llInode, type)) <= 0)
        return rc < 0 ? rc : LM_E_NO_ROW;
    RAIIful_Char_Pointer file;
    rc = Get_File_Path_Inner(db, pszStorage, llInode, 1, *file.Out());
    if (rc < 0 || !file.Get())
        return rc < 0 ? rc : LM_E_FAILED;
    struct stat st;
    if (stat(Lm_Path(file.Get()).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return LM_E_INVALID;
    // The event reports the thumbnail finished: the row says so too.
    return update_media_facts(db, storage, llInode, type, file.Get(), st, 1);
}
