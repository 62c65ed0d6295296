// Conf-file sections changed under their file's lock, sections unlinked from a list, and the
// JSON name lists that conf values carry ("path" source lists, "share_to" recipient lists).
#pragma once

#include "host/conf_file.h"
#include "host/json_layer.h"

#include <functional>
#include <string>

// What a change gives to leave the file as it is; the change then gives 0.
#define CONF_UNCHANGED 1
// Conf_Change_Rules::nMissing of Conf_Change_File: a missing file reads as no section at all.
#define CONF_MISSING_IS_EMPTY 1

// Reads the section a change works on into a one-section list, with Get_Conf_File_Section's
// contract (0, or a negative code; -74 for a missing section).
using Conf_Section_Reader = std::function<int(T_STR_SECT_NODE** pptSection)>;

// How a change answers the failure of each step; 0 hands on the failing step's own code.
struct Conf_Change_Rules {
    int nMissing = 0;      // the read found no file (-2 for a whole file) or no section (-74)
    int nUnreadable = 0;   // any other read failure
    int nWriteFailure = 0; // the write failed
    mode_t mode = LM_MODE_KEEP;
    Lm_Durability durability = LM_DURABLE; // Conf_Change_File only
    Conf_Section_Reader read; // Conf_Change_Section only; empty: Get_Conf_File_Section
};

// The read-modify-write of one section. Holds the lock on the file's path for the whole cycle
// (reentrant: the caller may hold it already), reads the section, hands it to change and, when
// change gives 0, stores it with Update_Conf_File_Section (the file is rewritten whole and
// atomically). change gives 0, CONF_UNCHANGED (nothing written) or a negative code (nothing
// written; that code is the result). Results: 0; -37 lock not obtained; a read or write
// failure answered as the rules say; change's code.
int Conf_Change_Section(const char* pszPath, const char* pszName, const Conf_Change_Rules& rules,
                        const std::function<int(T_STR_SECT_NODE* ptSection)>& change);

// The same cycle for the whole file: change gets the list of every section (it may change,
// unlink or add sections) and the list is written whole with Update_Conf_File.
int Conf_Change_File(const char* pszPath, const Conf_Change_Rules& rules,
                     const std::function<int(T_STR_SECT_NODE** pptList)>& change);

// Unlinks the first section of that name from a list and hands it out alone (ptNext null;
// the caller frees it), or null when there is none.
T_STR_SECT_NODE* Conf_Unlink_Section(T_STR_SECT_NODE** pptList, const char* pszName);

// Parses a name list text: the list (caller owns it), or null when the text is no JSON list.
json_object* Conf_Name_List_Parse(const char* pszText);
// Index of the first element equal to the name (exact, case-sensitive), -1 when absent.
int Conf_Name_List_Find(json_object* pList, const char* pszName);
// Compact text of a list into strText. 0, or -12.
int Conf_Name_List_Text(json_object* pList, std::string& strText);
