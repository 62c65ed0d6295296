// Access checks through general albums shared with users or by link, and a listing's own read rights.
// Album membership alone never grants: the album's owner must still be able to read the file.
#include "catalogue/ops/access_checks.h"

#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/accounts.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/shares.h"

#include <string.h>

#include <string>
#include <vector>

// The media's general-album list as parsed JSON, or null when it is not a list; in that case the
// row is repaired to "[0]" (once, without retries; its outcome is not looked at).
static int read_album_list(sqlite3* db, const Lm_Row_Key& media, RAIIful_Json& list)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, "SELECT general_album FROM LM_Media WHERE storage = :storage AND inFile = :inode;",
                          "read_album_list");
    if (rc != 0)
        return rc;
    RAIIful_Char_Pointer text;
    stmt.Text(":storage", media.strStorage).Int(":inode", media.llInode);
    if ((rc = stmt.Rows(Callback_String, text.Out())) != 0)
        return rc;
    list.Reset(Json_From_String(text.Get()));
    if (Json_Is_List(list))
        return 0;
    list.Reset();
    Lm_Statement repair;
    if (repair.Prepare(db, "UPDATE LM_Media SET general_album = '[0]' WHERE storage = :storage AND inFile = :inode;",
                       "read_album_list") == 0)
        repair.Text(":storage", media.strStorage).Int(":inode", media.llInode).Next();
    return 0;
}

// "GE:" and the element's integer value, as the album IDs of general albums are written.
static std::string general_album_id(json_object* element)
{
    return "GE:" + std::to_string((long long)json_object_get_int64(element));
}

// 1 when the album's owner (pszOwner) can read the file; 0 otherwise (a missing path included).
static int owner_can_read(sqlite3* db, const char* owner, const Lm_Row_Key& media)
{
    if (!owner || !*owner)
        return 0;
    int rc = Lm_User_Can_Read_File(db, owner, media.strStorage.c_str(), media.llInode);
    if (rc == LM_E_RETRIES_OUT || rc == LM_E_BUSY)
        return rc;
    return rc == 1 ? 1 : 0;
}

int Check_File_Login_Share_Permission(const char* pszImageID, const char* pszUser)
{
    if (!pszImageID || !pszUser)
        return LM_E_INVALID;
    Lm_Row_Read media;
    int rc = media.Open(pszImageID);
    if (rc != 0)
        return rc;
    RAIIful_Json albums;
    if ((rc = read_album_list(media.db, media.key, albums)) != 0 || !albums)
        return rc;

    // The share bit of this very album, and an exact recipient or the "all" flag of its own record.
    std::string sql = "SELECT a.user FROM LM_Album AS a WHERE a.albumID = :album AND " +
                      Lm_Sql_Album_Recipient("a", ":user") + ";";
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(media.db, sql, "Check_File_Login_Share_Permission")) != 0)
        return rc;
    int n = Json_List_Size(albums);
    for (int i = 0; i < n; ++i) {
        stmt.Reset();
        stmt.Text(":user", pszUser).Text(":album", general_album_id(Json_List_Child(albums, i)));
        RAIIful_Char_Pointer owner;
        if ((rc = stmt.Rows(Callback_String, owner.Out())) != 0)
            return rc;
        if (!owner.Get())
            continue;
        rc = owner_can_read(media.db, owner, media.key);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Check_File_In_Valid_Share_Link_Album(const char* pszImageID, const char* pszAlbumID)
{
    if (!pszImageID || !pszAlbumID)
        return LM_E_INVALID;
    Lm_Row_Read media;
    int rc = media.Open(pszImageID);
    if (rc != 0)
        return rc;
    Lm_Statement share;
    if ((rc = share.Prepare(media.db, "SELECT share FROM LM_Album WHERE albumID = :album;",
                            "Check_File_In_Valid_Share_Link_Album")) != 0)
        return rc;
    int status = 0;
    if ((rc = share.Text(":album", pszAlbumID).Rows(Callback_Int, &status)) != 0)
        return rc;
    if (!(status & 2))
        return 0;
    RAIIful_Json albums;
    if ((rc = read_album_list(media.db, media.key, albums)) != 0 || !albums)
        return rc;
    bool member = false;
    int n = Json_List_Size(albums);
    for (int i = 0; i < n && !member; ++i)
        member = general_album_id(Json_List_Child(albums, i)) == pszAlbumID;
    if (!member)
        return 0;
    Lm_Statement owner_stmt;
    RAIIful_Char_Pointer owner;
    if ((rc = owner_stmt.Prepare(media.db, "SELECT user FROM LM_Album WHERE albumID = :album;",
                                 "Check_File_In_Valid_Share_Link_Album")) != 0 ||
        (rc = owner_stmt.Text(":album", pszAlbumID).Rows(Callback_String, owner.Out())) != 0)
        return rc;
    return owner_can_read(media.db, owner, media.key);
}

// The user's privilege on a media source now; HOST_PRIVILEGE_NONE when it cannot be had.
static int source_privilege(const char* pszUser, const char* pszSource)
{
    if (!pszUser || !*pszUser || !pszSource || !*pszSource || strchr(pszSource, '/'))
        return HOST_PRIVILEGE_NONE;
    // A source is a share's root (its virtual path "/<Share>") or, for "Home", the user's own home.
    std::string path = strcmp(pszSource, "Home") == 0 ? std::string("/home/") + pszUser : std::string("/") + pszSource;
    int privilege = HOST_PRIVILEGE_NONE;
    if (Hostapi_Get_Share_Privilege(pszUser, 0, path.c_str(), &privilege) != 0)
        return HOST_PRIVILEGE_NONE;
    return privilege;
}

int Lm_User_Can_Read_Source(const char* pszUser, const char* pszSource)
{
    int privilege = source_privilege(pszUser, pszSource);
    return privilege == HOST_PRIVILEGE_READ_ONLY || privilege == HOST_PRIVILEGE_READ_WRITE ? 1 : 0;
}

int Lm_User_Can_Write_Source(const char* pszUser, const char* pszSource)
{
    return source_privilege(pszUser, pszSource) == HOST_PRIVILEGE_READ_WRITE ? 1 : 0;
}

// Paths this long go to the host, whose buffers decide what such a path gives.
#define LONGEST_JUDGED 4000

Lm_Listing_Access::Lm_Listing_Access(const char* pszUser) : m_user(pszUser) {}

// The account is read once: its IDs and whether it is an administrator. False when it cannot be.
bool Lm_Listing_Access::account()
{
    if (m_account == 1) {
        m_account = m_user ? Hostapi_Get_User_Ids(m_user, &m_uid, &m_gid) : LM_E_INVALID;
        if (m_account == 0) {
            int admin = Hostapi_Is_User_Administrator(m_user);
            m_account = admin < 0 ? admin : 0;
            m_admin = admin == 1 || m_uid == 0;
        }
    }
    return m_account == 0;
}

bool Lm_Listing_Access::share_folder(const std::string& strTop, std::string& strFolder)
{
    auto it = m_shares.find(strTop);
    if (it == m_shares.end()) {
        char folder[4096];
        std::string found;
        if (Hostapi_Get_Shared_Folder_Path(strTop.c_str(), 0, sizeof folder, folder) == 0)
            found = folder;
        it = m_shares.emplace(strTop, found).first;
    }
    strFolder = it->second;
    return !strFolder.empty();
}

// The rwx bits of a mode that apply to the account, as the host reads them.
int Lm_Listing_Access::class_bits(const struct stat& st) const
{
    if (st.st_uid == m_uid)
        return (st.st_mode >> 6) & 7;
    if (st.st_gid == m_gid)
        return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

// The share's folder is plain when it is its own real path; a folder below it when its parent is
// plain and it is a folder, not a link. One lstat for each folder of the listing, once.
const Lm_Listing_Access::Walked& Lm_Listing_Access::walk(const std::string& strShare, const std::string& strFolder)
{
    auto it = m_walked.find(strFolder);
    if (it != m_walked.end())
        return it->second;
    Walked walked;
    struct stat st;
    if (strFolder.size() <= strShare.size()) {
        std::string resolved;
        if (strFolder == strShare && Lm_Realpath(strShare, resolved) == 0 && resolved == strShare &&
            stat(Lm_Path(strShare).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            walked.bPlain = true;
            walked.nBits = class_bits(st);
            walked.bSearch = walked.nBits & 1;
        }
    } else {
        // std::map keeps its elements in place, so the parent's entry outlives this insertion.
        const Walked& up = walk(strShare, strFolder.substr(0, strFolder.rfind('/')));
        if (up.bPlain && lstat(Lm_Path(strFolder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            walked.bPlain = true;
            walked.nBits = class_bits(st);
            walked.bSearch = up.bSearch && (walked.nBits & 1);
        }
    }
    return m_walked.emplace(strFolder, walked).first->second;
}

// The privilege depends on the share and, in the home share, on the home the path lies in: the
// key is the share's folder with the first component below it.
int Lm_Listing_Access::privilege(const std::string& strKey, const std::string& strPath)
{
    auto it = m_privileges.find(strKey);
    if (it == m_privileges.end()) {
        int privilege = HOST_PRIVILEGE_NONE;
        int rc = Hostapi_Get_Share_Privilege(m_user, 1, strPath.c_str(), &privilege);
        it = m_privileges.emplace(strKey, rc < 0 ? rc : privilege).first;
    }
    return it->second;
}

// The components of a catalogue path as the host splits it: false when it would refuse it.
static bool split_virtual(const std::string& path, std::vector<std::string>& comps)
{
    if (path.empty() || path[0] != '/')
        return false;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        size_t start = i;
        while (i < path.size() && path[i] != '/')
            ++i;
        if (i == start)
            break;
        comps.emplace_back(path, start, i - start);
        if (comps.back() == "." || comps.back() == "..")
            return false;
    }
    return true;
}

int Lm_Listing_Access::Plain_Permission(const std::string& strVirtual, int& nPermission)
{
    std::vector<std::string> comps;
    std::string share;
    // The share's folder itself is left to the host.
    if (strVirtual.size() >= LONGEST_JUDGED || !split_virtual(strVirtual, comps) || comps.size() < 2 ||
        !account() || !share_folder(comps[0], share))
        return 0;
    std::string absolute = share;
    for (size_t i = 1; i < comps.size(); ++i)
        absolute += "/" + comps[i];
    if (absolute.size() >= LONGEST_JUDGED)
        return 0;
    const Walked& up = walk(share, absolute.substr(0, absolute.rfind('/')));
    if (!up.bPlain)
        return 0;
    // A folder is walked once whether it is judged or holds what is judged.
    int bits = 0;
    auto known = m_walked.find(absolute);
    if (known != m_walked.end()) {
        if (!known->second.bPlain)
            return 0;
        bits = known->second.nBits;
    } else {
        struct stat st;
        if (lstat(Lm_Path(absolute).c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            return 0;
        bits = class_bits(st);
        if (S_ISDIR(st.st_mode))
            m_walked.emplace(absolute, Walked{true, up.bSearch && (bits & 1), bits});
    }
    int granted = privilege(share + "/" + comps[1], absolute);
    if (granted < 0)
        return 0;
    nPermission = 0;
    if (granted == HOST_PRIVILEGE_NONE)
        return 1;
    int allowed = HOST_PERMISSION_READ | (granted == HOST_PRIVILEGE_READ_WRITE ? HOST_PERMISSION_WRITE : 0);
    if (m_admin) {
        nPermission = allowed;
        return 1;
    }
    if (!up.bSearch)
        return 1;
    nPermission = (((bits & 4) ? HOST_PERMISSION_READ : 0) | ((bits & 2) ? HOST_PERMISSION_WRITE : 0)) & allowed;
    return 1;
}

int Lm_Listing_Access::Can_Read(const std::string& strVirtual)
{
    int permission = 0;
    if (Plain_Permission(strVirtual, permission) != 1 &&
        (!m_user || Hostapi_Get_Effective_Permission(m_user, 0, strVirtual.c_str(), &permission) != 0))
        return 0;
    return (permission & HOST_PERMISSION_READ) ? 1 : 0;
}
