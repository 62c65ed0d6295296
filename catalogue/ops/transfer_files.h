// Files of the transfer programs: the upload folder map, the download staging folders of a zip, the
// music folder's numbered links, and the name rules they share.
#pragma once

#include <json-c/json.h>

#include <string>
#include <vector>

// The upload folder map "etc/upload.json" of the install root: {"<folder media ID>": "<virtual path>"}.
#define LM_UPLOAD_MAP_PATH "/usr/local/Pkghub/lumaro/etc/upload.json"
// The staging folders' parent, root-owned, mode 0711; each folder is "<pid>-XXXXXX", mode 0700.
#define LM_STAGING_PARENT "/usr/local/Pkghub/lumaro/etc/temp"

// Adds or replaces the folder's entry, as root, then switches the process back to the user. The
// caller holds the map's file lock. A missing map counts as empty; an unreadable or malformed one
// is never overwritten (-161). 0; -22 null argument; -192 malformed folder ID; -161 not written.
int Add_ID_Path_Mapping(int idAuthType, const char* pszUser, const char* pszID, const char* pszVirtualPath);
// Drops the folder's entry. 0 (also when it had none); -22; -192; -161.
int Remove_From_ID_Path_Mapping(const char* pszID);
// The virtual path of a folder ID, under the map's file lock, as a malloc'd copy the caller frees.
// 0; -22; -192; -37 lock not had; -61 no entry (a missing map has none); -161 unreadable map.
int Get_Path_From_Mapping(const char* pszID, char*& pszPathBuf);

// Builds the staging folder of a zip for the media IDs of the JSON list: every ID is checked first
// (its real path, then the user's read right: share privilege and the read bit, else an album
// shared with the user, then the row's own file at the path: -61 for a link or another file in
// its place); the first failure stops it before anything is made. Then a new folder
// (mkdtemp under LM_STAGING_PARENT, given to the user) with one link per distinct file in sorted
// path order; clashing names become "a_1.jpg", "a_2.jpg", a dotless "a_1". With blTransfer_to_JPG
// a HEIC links its full-size JPEG thumbnail as "<base>.jpg" (none: no link), and a file whose name
// has no extension gets no link. strTmpFolder is the folder's logical path, set only on success;
// the caller removes it with Remove_Files_Link_Folder. A program running as root calls it (and the
// removal) with root's identity: the parent is root's; the folder is given to the user by chown.
// The number of links made (0: nothing to send); -22 null arguments, no list or an element that is
// no valid media ID; -13 a file the user may not read; -37 busy; -161 a share lookup failed; the
// user lookup's or the path lookup's failure; -errno of making the folder or a link (the folder is
// then removed again).
int Build_Files_Link_Folder(int idAuthType, const char* pszUser, bool blTransfer_to_JPG,
                            json_object* ptjlImageID, std::string& strTmpFolder);
// Removes a staging folder in-process: its entries unlinked (links are never followed), then the
// folder. 0; -22 for a path that is not directly under LM_STAGING_PARENT; -errno (-2 none there).
int Remove_Files_Link_Folder(const std::string& strFolder);
// Removes the staging folders whose process is gone: "<pid>-XXXXXX", and the bare "<pid>" of
// older installs, whose pid no longer runs. The number removed (0 when the parent cannot be read).
int Sweep_Stale_Link_Folders();

// Appends {"id", "name"} per numbered link of the music folder, sorted by name (byte-wise). Only
// links whose name reads as a non-zero number and whose target is a bare name are listed. 0, -22;
// a folder that cannot be opened lists nothing.
int Get_Directory_Music_List(const char* pszDir, json_object* ptjlFiles);
// The music file a numbered link names: the target must be a bare name (no "/", not "." or "..")
// of a regular file in the folder (lstat). 0 and the name; -2 no such link or file; -22 a target
// that breaks the rule, or null arguments; -errno.
int Lm_Music_Link_Target(const char* pszDir, long long llId, std::string& strName);
// The same in the open music folder dirfd, telling a missing file from a missing link: -61 with
// strName set when the link names a bare name that no entry of the folder has.
int Lm_Music_Link_Target_At(int dirfd, long long llId, std::string& strName);

// The parts of a file name that the HEIC conversion reads, from the path's last component: the
// extension is one or more ASCII letters or digits after its last ".", up to the end; the base is
// the non-empty run of characters other than "." and "/" just before that "." ("x.y.HEIC" gives
// "y" and "HEIC"). 1 and the parts; 0 for a name without an extension (the parts emptied); -22 null.
int Lm_Name_Base_And_Extension(const char* pszPath, std::string& strBase, std::string& strExtension);

// The entry names of an open folder but "." and ".." (in the folder's order); the descriptor stays
// the caller's. 0 or -errno.
int Lm_Folder_Entry_Names(int dirfd, std::vector<std::string>& vstrNames);
