// Who may read or write a catalogued media or folder, decided here for every program: a user by
// the host's rights on the item (or an album shared with him), a share-link visitor only within
// the album of its session (the CGI gate revived that session). Also whether a catalogued folder
// lies on a CIFS drive.
#pragma once

#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/access_checks.h"

#include <memory>
#include <optional>

// Levels of Get_User_File_Folder_Permission.
#define LM_LEVEL_NONE 0
#define LM_LEVEL_READ 1
#define LM_LEVEL_READ_WRITE 2

// The user's level on a catalogued file (blFile non-zero) or folder: 2 read and write, 1 read only,
// 0 no read right (also when the host's permission query fails). Negative when the item's path
// cannot be had: the path lookup's code (-22 malformed ID, -61 not catalogued, -219 conversion
// failed, -37 busy, ...), or -61 when the path no longer exists on disk.
int Get_User_File_Folder_Permission(const char* pszUser, const char* pszID, int blFile);

// The same for the folders of one listing: one catalogue connection and one read of it for all of
// them, the paths of their common parents looked up once (or known already: pPaths, the folder
// paths the listing found), and their permissions judged by the listing's judge (given, or one of
// its own). Of(id) gives what Get_User_File_Folder_Permission(user, id, 0) gives (the open's
// failure when the catalogue cannot be opened).
class Lm_Folder_Levels {
public:
    explicit Lm_Folder_Levels(const char* pszUser, Lm_Listing_Access* pAccess = nullptr,
                              Lm_Path_Memo* pPaths = nullptr);
    int Of(const char* pszFolderID);

private:
    const char* m_user;
    Lm_Listing_Access m_ownAccess;
    Lm_Listing_Access& m_access;
    Lm_Path_Memo* m_known;
    RAIIful_Sqlite m_db;
    std::optional<Lm_Read_Snapshot> m_snapshot;  // after m_db: it ends before the connection goes back
    bool m_tried = false;
    int m_open = 0;
    std::unique_ptr<Lm_Path_Finder> m_paths;  // last: its lookups are finalized first
};

// A share-link visitor's right to one media: the media lies in the album, which is shared by link.
// 1 yes, 0 no, negative catalogue errors (-22 a malformed ID, -37 or -16 busy).
int Lm_Visitor_May_Read_Media(const char* pszImageID, const char* pszAlbumID);

// Whether a user may learn where a media lies and what exactly it holds (its path, its checksum):
// by his own read right on the file (its catalogue path, pszVirtualPath) as the host judges it.
// An album shared with him, or a visitor's link, shows him the media, never that. 1 yes; 0 no
// read right; -1 the host could not judge (no right either).
int Lm_User_May_Know_Media_Path(const char* pszUser, const char* pszVirtualPath);

// How a user's read right to one media is looked at besides the host's share privilege.
enum Lm_Read_Look {
    LM_READ_BIT,   // the user's effective permission on the file must hold the read bit
    LM_READ_STAT,  // only a stat of the file refused to the user (EACCES) counts against him
};

// A user's right to read one media whose real path (logical) is known: a privilege on its share
// and, as eLook says, its read bit or a stat as the user (the process switches to the user, of
// host auth type nAuthType, and back); without a privilege on the share, the media received in an
// album shared with him. 0 allows; -13 refused; -16 the catalogue was busy; -1 the process could
// not switch to the user or back.
int Lm_User_May_Read_Media(const char* pszUser, int nAuthType, Lm_Read_Look eLook, const char* pszImageID,
                           const char* pszPath);

// A user's read right to one catalogued media on an open catalogue (a loop over many passes one
// path finder): his own read bit on the file, or an album shared with him that holds it. 1 yes, 0
// no (also when the host cannot answer); the path lookup's code (-61 not catalogued, -37 busy ...).
int Lm_User_Can_Read_Media(Lm_Path_Finder& finder, const char* pszUser, const char* pszStorage, long long llInode);

// A user's right to remove files from one folder (absolute paths; pszPath a file in pszFolder):
// the file system is writable, the user holds read-write privilege on the share and the write bit
// on the folder. 0 yes; -30 a read-only file system; -13 no; the host's code when it cannot answer.
// Removals run as root through the recycle bin, so this is the user's whole right to them.
int Lm_User_May_Remove_In(const char* pszUser, const char* pszPath, const char* pszFolder);

// 1 when the catalogued folder lies on a CIFS drive, 0 when not; -16 when the catalogue was busy
// (-37 or -16), -161 for any other failure.
int Check_If_Folder_Under_CIFS_Drive(const char* pszFolderID);
