// Access checks: may a user who received a general album, or a share-link visitor of one, open a
// media the host's own permission test refused? Each call opens and closes its own connection.
#pragma once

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
