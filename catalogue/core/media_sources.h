// Media sources and upload destination in the settings file: per-user "path" lists, "@General"
// as their union, and the upload keys. Every change of a list ends with a reload of "lmsync".
#pragma once

// Every read-modify-write holds the lock on the settings file's path for the whole cycle (the
// lock is reentrant, so these functions call each other freely).

// Appends the share to that section's "path" (section created when missing) and stores it.
// 0 (also when already listed, or when the list text is no JSON list); -22 null; -37; or the
// conf-library result.
int Add_Media_Source_Inner(const char* pszSection, const char* pszShare);
// Deletes the first equal element of that section's "path" and stores it (also when absent).
// 0; -22 null; -37; -193 section, key or list missing; or the store result.
int Remove_Media_Source_Inner(const char* pszSection, const char* pszShare);

// A user adds a source: "@General" then the user's section, then a reload of "lmsync".
// 0; -22 null or no such share; the error of Initialize_Configure; -37; -161 a list update failed.
int Add_Media_Source_To_Conf(const char* pszUser, const char* pszShare);
// A user drops a source; "@General" drops it too when no user lists it any more (then
// "lmsync" is reloaded). 0; -22 null or no such share; -193 no settings file; -37; -161.
int Remove_Media_Source_From_Conf(const char* pszUser, const char* pszShare);

// Adds the share to / removes it from every section, then reloads "lmsync". 0; -22 null;
// -193 no settings file or a section without a path list (nothing written); -37; or a read
// or write error.
int Add_Default_Media_Source(const char* pszShare);
int Remove_Share_Folder_From_Conf(const char* pszShare);

// Deletes the user's section and withdraws the user's sources from "@General" where no other
// user lists them (reloading "lmsync" then). 0; -22 null; -193 no file, section or path list;
// -37; -161; or a read or write error.
int Remove_User_From_Conf(const char* pszUser);

// 1 when uploads go to the user's home (also when the section cannot be had), 0 when not;
// -161 null user. Missing upload keys are stored with their defaults.
int Is_Default_Upload_Destinaiton_Home(const char* pszUser);
// The "is_upload_dest_shared_space" flag (0 or 1; 0 when unreadable); -161 null user.
int Is_Default_Upload_Destinaiton_Public_Share_Space(const char* pszUser);
// The destination share (malloc'd; "Photos" when the shared-space flag is set) and the flag.
// 0; -22 null arguments; -161 section not available; -37; or the read error. When an upload
// key was missing the defaults are stored, "Home" is handed out and blShared is not written.
int Get_User_Defualt_Upload_Destination(const char* pszUser, int& blShared, char** ppszShare);
// Sets destination and flag. 0; -22 null; -161 section or path list unreadable; -163 the
// share is not among the user's sources; -37; or the store result.
int Set_User_Defualt_Upload_Destination(const char* pszUser, int blShared, const char* pszShare);
