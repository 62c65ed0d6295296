// Settings of the library: the settings file with "@General" and one section per user, the
// users' media sources and upload destination kept in it, and the first-use guide flags.
#pragma once

#include "host/conf_file.h"
#include "host/json_layer.h"
#include "catalogue/core/lmsetting_tables.h"
#include "base/root_path.h"

// Files (logical paths). Both stay readable by programs that switched to a user: a rewrite
// keeps the file's mode, and a new file gets 0644.
#define LM_SETTING_CONF_PATH LM_INSTALL_ROOT "/etc/setting.conf"
#define LM_GUIDE_READ_PATH LM_INSTALL_ROOT "/etc/guide_read.json"

// The section shared by everybody; its "path" is the union of the users' sources.
#define LM_SETTING_GENERAL "@General"
// The schema version a new "@General" records.
#define LM_SETTING_DEFAULT_DB_VERSION 9

// Every read-modify-write of the settings file holds the host lock on its path for the whole
// cycle (the lock is reentrant, so these functions call each other freely). Results: 0 or a
// count on success; negative codes as documented per function.

// ---- settings file ----

// Writes a fresh settings file: "@General" and a section for every host user whose home is
// available. 0, -37 lock not obtained, -161 "@General" not built, or the write error.
int Initialize_Configure();

// Builds one section with every default for "@General" or a user and appends it to a list in
// memory (*pptTail may be null: the tail is then found). 0 or the conf-library error; the list
// is unchanged on failure.
int Create_Single_User_Setting_Node_Add_At_At_Tail(T_STR_SECT_NODE** pptHead, T_STR_SECT_NODE** pptTail,
                                                   const char* pszName);

// The user's section as a one-section list the caller frees (Release_Sect_List); a missing
// section is created with defaults at the end of the file. 0; -161 null user or section not
// built; -37; -2 no settings file; or the conf-library error.
int Get_User_Section_Create_If_Not_Exists(const char* pszUser, T_STR_SECT_NODE** pptSection);

// Set one key of the user's section (file and section created when missing). 0; the error of
// Initialize_Configure or of the section; -37; or the conf-library error.
int Set_User_Lumaro_String_Setting(const char* pszUser, const char* pszKey, const char* pszValue);
int Set_User_Lumaro_Integer_Setting(const char* pszUser, const char* pszKey, int nValue);
int Set_User_Lumaro_Boolean_Setting(const char* pszUser, const char* pszKey, int blValue);

// Fills the dictionary with the user's display, upload and slideshow settings (each only when
// present and of its type) and "face_recognition"/"scene_recognition" of "@General" (false
// when unreadable). 0, -22 null or not a dictionary, -37, or the section error.
int Get_User_Global_Setting_From_Conf(const char* pszUser, json_object* pDict);

// A malloc'd copy of one text key of the user's section. 0, -22 null argument, -42 key absent,
// -12, or the section error.
int Get_User_Setting_From_Conf(const char* pszUser, const char* pszKey, char** ppszValue);

// Appends the name of every section but "@General" to the list. 0, -22 not a list, or the
// read error (-2 no settings file).
int Get_User_List_From_Conf(json_object* pList);

// "face" or "scene": the switch of "@General" into nEnabled (0 when unreadable). Any other
// type leaves nEnabled unchanged.
void Get_AI_Album_Enabled(const char* pszType, int& nEnabled);
// Sets the "face" or "scene" switch of "@General". 0; -161 section not available; -154 not
// stored; -37. Another type stores the section unchanged and gives 0.
int Set_AI_Album_Enabled(const char* pszType, int blEnable);

// 1 when some user section lists the share in its "path", 0 when none, -22 null, -193
// unreadable file or a user section without a readable path list.
int Is_Share_Media_Source_of_Any_User(const char* pszShare);

// ---- media sources and upload destination ----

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

// ---- first-use guide flags ----

// A new object (caller owns it) with the five flags of the user; absent ones read true. The
// file is never written by reading. 0, -22 null user, -37 lock not obtained, -12.
int Get_User_Guid_Read_Status(const char* pszUser, json_object*& pStatus);
// Sets one flag of the user. 0; -22 null user or not one of the five keys (file untouched);
// -37; -12; or the write error.
int Set_User_Guide_Status(const char* pszUser, const char* pszKey, int blValue);
