// Album sharing: general albums shared with users and by link, their share bits, recipients and
// listing flag in the catalogue, and the owner's view of them with the share-link store's settings.
#pragma once

#include <json-c/json.h>

// The writers take the owner and a general album ID ("GE:..."): -22 for a null argument or another
// ID, -13 when the user does not own the album; one transaction each, committed only whole.

// Switches sharing on (never off): bit 1 with blShareToAllUser or a user list (and the recipients'
// LM_Share row written anew), bit 2 with blShareLink; with a name, renames the album (-114 when
// another general album of the owner has it). 0 or a negative code.
int Share_General_Album(const char* pszUser, const char* pszAlbumID, const char* pszName, int blShareToAllUser,
                        json_object* ptjlShareUserList, int blShareLink);

// Rewrites the recipients (with blShareToAllUser or a user list; the bits stay) and, with a name,
// renames without a name test. 0 or a negative code.
int Edit_Album_Share_Setting(const char* pszUser, const char* pszAlbumID, const char* pszName, int blShareToAllUser,
                             json_object* ptjlShareUserList);

// Switches one share bit: "public", "password" and "share_link" bit 2, "login" bit 1; another type
// changes nothing and succeeds. Switching the link bit off ends the link's live sessions
// (End_Share_Link_Sessions). 0 or a negative code.
int Edit_Album_Share_Status(const char* pszUser, const char* pszAlbumID, const char* pszShareType, int blEnable);

// Sets whether the album is listed among the owner's general albums. 0 or a negative code.
int Set_Share_To_General_Album_Status(const char* pszUser, const char* pszAlbumID, int blShowInGeneral);

// Ends all sharing of the album (bits 0, recipients' row deleted) and keeps it as a listed general
// album (blAddIntoGeneral) or deletes it with its members' entries, covers and order row. The
// share-link store is not touched. 0 or a negative code.
int Remove_Album_Share_Setting_And_Add_Into_General(const char* pszUser, const char* pszAlbumID, int blAddIntoGeneral);

// Appends the owner's link settings from the share-link store, each with its album's name and
// share states. 0; -22; -193 when the store cannot be read; a catalogue error.
int List_Share_Album(const char* pszUser, json_object* ptjList);

// Fills one album's name and share states (when the user owns it) and its link setting. 0 (also
// without a setting); -22; -13 the setting is another user's; -37; a catalogue error.
int Get_Album_Share_Setting(const char* pszUser, const char* pszAlbumID, json_object* ptjoSetting);

// The album's share value (bits 1 and 2; 0 for an album without a row). -22 for an ID not beginning
// "GE:"; a catalogue error.
int Get_Album_Share_Status(const char* pszAlbumID);
