// The full synchronisation run: homes and configured shares are compared, moved shares re-catalogued,
// the work applied, then users and shares the host definitely no longer has are forgotten.
#include "catalogue/indexing/full_sync.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/kept_connection.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/lmsharelib.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/core/user_init.h"
#include "catalogue/indexing/folder_compare.h"
#include "catalogue/indexing/moved_share.h"
#include "catalogue/indexing/removal.h"
#include "catalogue/indexing/sync_apply.h"
#include "catalogue/indexing/sync_batch.h"
#include "host/accounts.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/shares.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The "path" list of "@General": 0 and the names, or -193.
int read_sources(std::vector<std::string>& vSources)
{
    RAIIful_Char_Pointer text;
    if (Get_Conf_File_String_Value(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL, "path", text.Out()) < 0 || !text.Get())
        return LM_E_NO_SETTINGS;
    RAIIful_Json list(Json_From_String(text.Get()));
    if (!list.Get() || !Json_Is_List(list.Get()))
        return LM_E_NO_SETTINGS;
    int count = Json_List_Size(list.Get());
    for (int i = 0; i < count; ++i) {
        json_object* item = Json_List_Child(list.Get(), i);
        if (item && json_object_is_type(item, json_type_string))
            vSources.emplace_back(json_object_get_string(item));
    }
    return 0;
}

struct Share_Root {
    std::string strStorage;
    long long llInode = 0;
};

// Share roots of the catalogue by folder name (ZeDuzov roots carry a user and are left out); of two
// roots with one name the later row wins.
int read_share_roots(std::map<std::string, Share_Root>& mapRoots)
{
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    return Lm_Statement(db, "SELECT `storage`, `inFile`, `name` FROM LM_Folder WHERE `level` = 0 AND (`user` IS "
                            "NULL OR length(trim(user)) = 0) ORDER BY rowid;")
        .Each_Row([&mapRoots](const Lm_Statement& root) {
            mapRoots[root.Col_Text(2)] = Share_Root{root.Col_Text(0), root.Col_Int(1)};
        });
}

void forget_share(const std::string& strShare, int* pnResult)
{
    Remove_Share_Folder_From_Database(strShare.c_str());
    int rc = Remove_Share_Folder_From_Conf(strShare.c_str());
    if (pnResult)
        *pnResult = rc;
}

// Compares one configured share (after the moved-share preparation); the share's name when it was
// compared, "" when it was skipped.
std::string sync_share(const std::string& strShare, const std::map<std::string, Share_Root>& mapRoots)
{
    char sharePath[4096];
    if (Hostapi_Get_Shared_Folder_Path(strShare.c_str(), 0, sizeof sharePath, sharePath) < 0)
        return "";
    RAIIful_Char_Pointer real, storage;
    if (Content_Real_Path(AT_FDCWD, sharePath, *real.Out()) < 0 || !real.Get())
        return "";
    if (Get_Storage_From_Path(real.Get(), *storage.Out()) < 0 || !storage.Get())
        return "";
    char realName[256];
    std::string name = Get_Share_Real_Name(strShare.c_str(), realName, sizeof realName) == 0 ? realName : strShare;
    auto found = mapRoots.find(name);
    const Share_Root* root = found == mapRoots.end() ? nullptr : &found->second;
    if (Prepare_Moved_Share(name.c_str(), storage.Get(), root ? root->strStorage.c_str() : nullptr,
                            root ? root->llInode : 0) < 0)
        return "";
    Check_Single_Media_Source(sharePath);
    return name;
}

int read_list(sqlite3* db, const char* pszSql, std::vector<std::string>& vValues)
{
    return Lm_Statement(db, pszSql).Each_Row([&vValues](const Lm_Statement& row) {
        if (!row.Col_Null(0) && !row.Col_Text(0).empty())
            vValues.push_back(row.Col_Text(0));
    });
}

// A commit that leaves the catalogue's log over the autocheckpoint size checkpoints it: two syncs, and
// a third when the log restarts. At the default 1000 pages a first synchronisation of 20,000 files
// paid 55 syncs, a fifth of its time on a busy disk; none of them is needed by its commits. While a
// synchronisation runs, its kept connection checkpoints at a larger size; the size it had comes back
// at the end (the host's connection lives on).
#define LM_SYNC_CHECKPOINT_PAGES 16384

class Checkpoint_Spacing {
public:
    Checkpoint_Spacing()
    {
        RAIIful_Sqlite db;
        if (Sqlite_Open_Lumaro(db.Out()) < 0)
            return;
        Lm_Statement current(db, "PRAGMA wal_autocheckpoint;");
        if (current.First() != 1)
            return;
        pages_ = current.Col_Int(0);
        current.Reset();
        if (pages_ < LM_SYNC_CHECKPOINT_PAGES && set(db, LM_SYNC_CHECKPOINT_PAGES) < 0)
            pages_ = -1;
    }
    ~Checkpoint_Spacing()
    {
        RAIIful_Sqlite db;
        if (pages_ >= 0 && pages_ < LM_SYNC_CHECKPOINT_PAGES && Sqlite_Open_Lumaro(db.Out()) >= 0)
            set(db, pages_);
    }
    Checkpoint_Spacing(const Checkpoint_Spacing&) = delete;
    Checkpoint_Spacing& operator=(const Checkpoint_Spacing&) = delete;

private:
    static int set(sqlite3* db, long long llPages)
    {
        std::string sql = "PRAGMA wal_autocheckpoint = " + std::to_string(llPages) + ";";
        return Sqlite_Exec_Statement(db, sql.c_str());
    }
    long long pages_ = -1;
};

}  // namespace

int Start_Media_Source_Sync()
{
    Lm_Kept_Connection_Scope keep;
    Checkpoint_Spacing spacing;
    std::vector<std::string> vSources;
    int rc = read_sources(vSources);
    if (rc < 0)
        return rc;
    // A run on half-emptied work tables would act on old marks: stop instead.
    rc = Clear_Database_Search_Sync_Data(0);
    if (rc < 0)
        return rc;
    Lm_Sync_Kill_Point();

    Each_Reachable_Home_Media_Folder([](Lm_User_Start& user, const char* pszFolder) {
        Ensure_User_Default_Sources(user);
        Check_Single_Media_Source(pszFolder);
    });

    std::map<std::string, Share_Root> mapRoots;
    read_share_roots(mapRoots);
    std::vector<std::string> vCompared;
    for (const std::string& source : vSources) {
        int exists = Is_Share_Exist(source.c_str());
        if (exists == 0) {
            forget_share(source, nullptr);
            continue;
        }
        // A lookup that failed is no answer: the share and its rows stay.
        if (exists != 1 || Is_Home_Shared_Folder(source.c_str()) == 1)
            continue;
        std::string compared = sync_share(source, mapRoots);
        if (!compared.empty())
            vCompared.push_back(compared);
    }
    Lm_Sync_Kill_Point();

    std::vector<std::string> vUsers, vShares;
    {
        RAIIful_Sqlite db;
        rc = Sqlite_Open_Lumaro(db.Out());
        if (rc < 0)
            return rc;
        Apply_Sync_Work(db);
        // Rows added since the last run by events and edits count as well as this run's: the check
        // is one small read, the ANALYZE only when a table outgrew its statistics.
        Analyze_Grown_Read_Tables(db);
    }
    // With the kept connection given back, the restore borrows it instead of opening its own.
    Restore_Moved_Shares(vCompared);
    {
        RAIIful_Sqlite db;
        rc = Sqlite_Open_Lumaro(db.Out());
        if (rc < 0)
            return rc;
        rc = read_list(db, "SELECT `user` FROM LM_Folder WHERE level = -1;", vUsers);
        if (rc < 0)
            return rc;
        rc = read_list(db, "SELECT DISTINCT `source_name` FROM LM_Media_Source WHERE `source_name` != 'Home';",
                       vShares);
        if (rc < 0)
            return rc;
    }

    int result = 0;
    for (const std::string& user : vUsers) {
        // Only a definite "no such account" removes a user; a failed lookup keeps everything.
        if (Get_Nas_User_Ids(-1, user.c_str(), nullptr, nullptr) != HOST_E_NO_USER)
            continue;
        Remove_User_From_Database(user.c_str());
        Remove_Share_By_User(user.c_str());
        Remove_User_From_Conf(user.c_str());
        result = 0;
    }
    for (const std::string& share : vShares)
        if (Is_Share_Exist(share.c_str()) == 0)
            forget_share(share, &result);
    return result;
}
