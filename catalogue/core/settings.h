// The settings file: "@General" and one section per user, each with its defaults, single keys,
// the recognition switches of "@General" and the question whether a share is anybody's source.
#pragma once

#include "host/conf_file.h"
#include "host/file_lock.h"
#include "host/json_layer.h"
#include "catalogue/core/conf_sections.h"
#include "base/root_path.h"

#include <functional>
#include <string>
#include <vector>

// The file (logical path). It holds every user's sources and preferences, so it is private to
// its owner: a fresh file gets LM_SETTING_CONF_MODE, a rewrite keeps the file's mode. Programs
// read it before they switch to a user.
#define LM_SETTING_CONF_PATH LM_INSTALL_ROOT "/etc/setting.conf"
#define LM_SETTING_CONF_MODE 0600

// The section shared by everybody; its "path" is the union of the users' sources.
#define LM_SETTING_GENERAL "@General"
// The schema version a new "@General" records.
#define LM_SETTING_DEFAULT_DB_VERSION 9

// Every read-modify-write of the settings file holds the host lock on its path for the whole
// cycle (the lock is reentrant, so these functions call each other freely). Results: 0 or a
// count on success; negative codes as documented per function.

// Writes a fresh settings file: "@General" and a section for every host user whose home is
// available. 0, -37 lock not obtained, -161 "@General" not built, or the write error.
int Initialize_Configure();
// Takes the lock on the settings file's path into lock and, when there is no settings file,
// writes a fresh one (Initialize_Configure), so that the check and the first write are one
// step. 0; -37 lock not obtained; or Initialize_Configure's error.
int Hold_Settings_File(RAIIful::Lock& lock);

// Builds one section with every default for "@General" or a user and appends it to a list in
// memory (*pptTail may be null: the tail is then found). 0 or the conf-library error; the list
// is unchanged on failure.
int Create_Single_User_Setting_Node_Add_At_At_Tail(T_STR_SECT_NODE** pptHead, T_STR_SECT_NODE** pptTail,
                                                   const char* pszName);

// The user's section as a one-section list the caller frees (Release_Sect_List); a missing
// section is created with defaults at the end of the file. 0; -161 null user or section not
// built; -37; -2 no settings file; or the conf-library error.
int Get_User_Section_Create_If_Not_Exists(const char* pszUser, T_STR_SECT_NODE** pptSection);

// Conf_Change_Section on the user's section of the settings file, read (and created when
// missing) by Get_User_Section_Create_If_Not_Exists; nReadFailure (0: its own code) answers
// a failed read. Results as Conf_Change_Section.
int Change_User_Section(const char* pszUser, int nReadFailure,
                        const std::function<int(T_STR_SECT_NODE* ptSection)>& change);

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

// Appends the host's account names, in the order of its records. 0 or the host's error.
int Get_Host_User_Names(std::vector<std::string>& names);
