// Access checks: may a user who received a general album, or a share-link visitor of one, open a
// media the host's own permission test refused? Each call opens and closes its own connection.
// And the user's own read right on the many places of one listing, judged once per listing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>

// 1 when the media belongs to a general album that is shared with users (album share bit 1), whose
// share record names pszUser exactly or is for all users, and whose owner can read the file now;
// 0 when not; -22 for a null argument or a malformed media ID; an open or query error unchanged.
// A media whose album list is no JSON list has it repaired to "[0]" (answer 0).
int Check_File_Login_Share_Permission(const char* pszImageID, const char* pszUser);

// 1 when the album pszAlbumID has the link bit (2), the media belongs to it, and the album's owner
// can read the file now; 0 when not; -22 for a null argument or a malformed media ID; an open or
// query error unchanged. The caller has checked the visitor's share-link session first.
int Check_File_In_Valid_Share_Link_Album(const char* pszImageID, const char* pszAlbumID);

// 1 when the user may read a media source of his now: "Home" his own home, any other source the
// share of that name with privilege read-only or read-write; 0 when the privilege is none, the share
// is gone or the host's records cannot be read. The timeline views drop a source that gives 0.
int Lm_User_Can_Read_Source(const char* pszUser, const char* pszSource);
// Its write twin: 1 when the user holds read-write privilege on the source now (uploads into it
// need that), else 0.
int Lm_User_Can_Write_Source(const char* pszUser, const char* pszSource);

// The user's effective permission on the many files and folders of one listing, as the host's
// Hostapi_Get_Effective_Permission gives it for one path, from what is learnt once per listing: the
// account, the share's privilege for each top folder, and every folder already walked (no link on
// the way, and the search bit of the user's class). A place the walk cannot judge alike - a link, a
// missing step, a path the host would refuse - goes to the host's own test, so that every answer is
// the host's. Holds no state across listings: one object serves one request, and nothing it learnt
// is trusted longer.
class Lm_Listing_Access {
public:
    explicit Lm_Listing_Access(const char* pszUser);

    // 1 when the permission on the catalogue (virtual) path has the read bit, 0 when not or when
    // the host cannot answer: what Hostapi_Get_Effective_Permission(user, 0, path) tells.
    int Can_Read(const std::string& strVirtual);

    // The permission on a place whose catalogue path leads, with no link on the way, to an existing
    // file or folder on a share: 1 and the bits (what Hostapi_Get_Effective_Permission gives on its
    // real path, which is then its absolute path), or 0 when the walk cannot tell; the caller then
    // asks the host.
    int Plain_Permission(const std::string& strVirtual, int& nPermission);

private:
    // A folder already walked: it and every folder above it up to the share's folder exist with no
    // link among them; bSearch when the user's class may search each of them; nBits the rwx bits
    // of its own mode for the user's class.
    struct Walked {
        bool bPlain = false;
        bool bSearch = false;
        int nBits = 0;
    };
    bool account();
    bool share_folder(const std::string& strTop, std::string& strFolder);
    const Walked& walk(const std::string& strShare, const std::string& strFolder);
    int privilege(const std::string& strKey, const std::string& strPath);
    int class_bits(const struct stat& st) const;

    const char* m_user;
    int m_account = 1;  // 1 not read yet, 0 read, negative the lookup's failure
    bool m_admin = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::map<std::string, std::string> m_shares;  // first component of a catalogue path -> share folder ("" none)
    std::map<std::string, int> m_privileges;      // share folder and first component below it -> privilege
    std::map<std::string, Walked> m_walked;       // absolute folder -> what its walk found
};
