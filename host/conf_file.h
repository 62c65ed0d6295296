// The host's conf files: "[section]" lines, each followed by its "key = value" lines.
// Order is kept; values are escaped so none can start a line; whole-file writes are atomic.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/host_util.h"

// Longest section name or key plus its NUL; longer ones are refused with -22.
#define CONF_NAME_SIZE 256

// One key and its value (malloc'd text). A list is linked through ptNext.
typedef struct _T_STR_PAIR_NODE_ {
    struct _T_STR_PAIR_NODE_* ptNext;
    char* pszValue;
    char szKey[CONF_NAME_SIZE];
} T_STR_PAIR_NODE, *PT_STR_PAIR_NODE;

// One section with its pairs (ptspNode). A list of sections is linked through ptNext.
typedef struct _T_STR_SECT_NODE_ {
    struct _T_STR_SECT_NODE_* ptNext;
    T_STR_PAIR_NODE* ptspNode;
    char szName[CONF_NAME_SIZE];
} T_STR_SECT_NODE, *PT_STR_SECT_NODE;

// File layout (ours):
//   [name]          a section; the name may hold anything but "]", CR and LF
//   key = value     a pair of the section above; the key may hold anything but "=", CR
//                   and LF and may not start with "["; the value is everything after the
//                   first " = ", with "\\", "\n" and "\r" written as \\, \n and \r
// Other lines are ignored. Booleans are written "true"/"false"; "true", "yes" and "1"
// read as true, "false", "no" and "0" as false (any case), anything else is -22.
//
// Result codes: -2 missing file (whole-file read), -74 section absent (or file missing)
// for a section read, -42 key absent, -22 invalid argument or name, -12 out of memory,
// -37 the file's lock not obtained, -errno for a failed system call.
//
// Writers: a file is rewritten whole through Write_File_Atomically; mode LM_MODE_KEEP keeps
// the mode of an existing file and gives a new one 0644; pass 0600 for private records.
// Functions that read, change and write a file hold the host lock on that file's path
// (RAIIful::Lock, reentrant, so a caller may already hold it).

// Reads every section of a file. The section count (0 and a null list for an empty file),
// -2 when the file is missing. The caller frees the list with Release_Sect_List.
int Read_Conf_File(const char* pszPath, T_STR_SECT_NODE** pptList);
// A copy of one section as a one-section list (ptNext null). 0, or -74 when the section or
// the file is missing. Free it with Release_Sect_List.
int Get_Conf_File_Section(const char* pszPath, const char* pszName, T_STR_SECT_NODE** pptSection);

// The first section of that name in a list, or null.
T_STR_SECT_NODE* Search_Sect_Node(T_STR_SECT_NODE* ptList, const char* pszName);
// Appends an empty section to the list (*pptList may be null: it becomes the new list)
// and returns it; when a section of that name already exists, that one is returned.
// Null for an invalid name or out of memory. With pptList null the new node stands alone.
T_STR_SECT_NODE* Create_Sect_Node(T_STR_SECT_NODE** pptList, const char* pszName);

// Reading pairs of one section. 0; -42 when the key is absent; -22 for null arguments or
// (integers, booleans) a value that is no decimal number or boolean / out of range.
// The string stays owned by the node.
int Get_Pair_String_Buffer(const T_STR_SECT_NODE* ptSect, const char* pszKey, const char** ppszValue);
int Get_Pair_Integer_Value(const T_STR_SECT_NODE* ptSect, const char* pszKey, int* pnValue);
int Get_Pair_Integer_Value(const T_STR_SECT_NODE* ptSect, const char* pszKey, long long* pllValue);
int Get_Pair_Boolean_Value(const T_STR_SECT_NODE* ptSect, const char* pszKey, bool* pblValue);
int Get_Pair_Boolean_Value(const T_STR_SECT_NODE* ptSect, const char* pszKey, int* pnValue);

// Changing pairs of one section in memory: replace the value, or append the key. 0, -22
// for null arguments or an invalid key, -12 out of memory. _If_Not_Exist leaves an
// existing key alone and then returns 1.
int Set_Pair_String_Value(T_STR_SECT_NODE* ptSect, const char* pszKey, const char* pszValue);
int Set_Pair_String_Value_If_Not_Exist(T_STR_SECT_NODE* ptSect, const char* pszKey, const char* pszValue);
int Set_Pair_Integer_Value(T_STR_SECT_NODE* ptSect, const char* pszKey, long long llValue);
int Set_Pair_Boolean_Value(T_STR_SECT_NODE* ptSect, const char* pszKey, bool blValue);
// Removes a key: 0, or -42 when absent.
int Remove_Pair(T_STR_SECT_NODE* ptSect, const char* pszKey);
// Sets a key in the named section of a list, appending the section when absent.
int Set_Sect_String_Value(T_STR_SECT_NODE** pptList, const char* pszSect, const char* pszKey,
                          const char* pszValue);

// A conf file's text mapped read-only as it stands, for a reader that looks for one line without
// parsing the whole file: it pays only for the pages it looks at, where a copy of a large file
// would first touch every page of its buffer.
class Conf_File_Text {
public:
    Conf_File_Text() = default;
    ~Conf_File_Text();
    Conf_File_Text(const Conf_File_Text&) = delete;
    Conf_File_Text& operator=(const Conf_File_Text&) = delete;
    // 0, or -errno (-ENOENT for a missing file). An empty file has an empty text.
    int Open(const char* pszPath);
    std::string_view Text() const { return std::string_view(static_cast<const char*>(m_pData), m_cbSize); }

private:
    void* m_pData = nullptr;
    size_t m_cbSize = 0;
};

// Writes all sections of the list as the whole file (a null list writes an empty file).
int Update_Conf_File(const char* pszPath, const T_STR_SECT_NODE* ptList, mode_t mode = LM_MODE_KEEP,
                     Lm_Durability eDurability = LM_DURABLE);
// Stores one section (its pairs replace those of the file's section of that name, which
// keeps its place; an absent section is added at the end; a missing file is created).
// The section node's own ptNext is ignored.
int Update_Conf_File_Section(const char* pszPath, const char* pszName, const T_STR_SECT_NODE* ptSection,
                             mode_t mode = LM_MODE_KEEP);
int Set_Conf_File_Section(const char* pszPath, const char* pszName, const T_STR_SECT_NODE* ptSection,
                          mode_t mode = LM_MODE_KEEP);
// Removes one section from the file: 0, -74 when absent.
int Remove_Conf_File_Section(const char* pszPath, const char* pszName, mode_t mode = LM_MODE_KEEP);

// One key of a file. Getters: 0; -74 section or file missing; -42 key absent; -22 as above.
// The string getter hands out a malloc'd copy; the buffer form gives -75 when it does not fit.
int Get_Conf_File_String_Value(const char* pszPath, const char* pszSect, const char* pszKey, char** ppszValue);
int Get_Conf_File_String_Value(const char* pszPath, const char* pszSect, const char* pszKey, char* pszBuf,
                               size_t cbBuf);
int Get_Conf_File_Int32_Value(const char* pszPath, const char* pszSect, const char* pszKey, int* pnValue);
int Get_Conf_File_Boolean_Value(const char* pszPath, const char* pszSect, const char* pszKey, bool* pblValue);
// Setters create the file and the section when missing.
int Set_Conf_File_String_Value(const char* pszPath, const char* pszSect, const char* pszKey, const char* pszValue,
                               mode_t mode = LM_MODE_KEEP);
int Set_Conf_File_Integer_Value(const char* pszPath, const char* pszSect, const char* pszKey, long long llValue,
                                mode_t mode = LM_MODE_KEEP);
int Set_Conf_File_Boolean_Value(const char* pszPath, const char* pszSect, const char* pszKey, bool blValue,
                                mode_t mode = LM_MODE_KEEP);

// Free whole lists; null is fine.
void Release_Sect_List(T_STR_SECT_NODE* ptList);
void Release_Pair_List(T_STR_PAIR_NODE* ptList);

// Owns a section list and frees it with Release_Sect_List.
class RAIIful_Sect_List {
public:
    RAIIful_Sect_List() = default;
    ~RAIIful_Sect_List() { Release_Sect_List(p_); }
    RAIIful_Sect_List(const RAIIful_Sect_List&) = delete;
    RAIIful_Sect_List& operator=(const RAIIful_Sect_List&) = delete;

    T_STR_SECT_NODE* Get() const { return p_; }
    operator T_STR_SECT_NODE*() const { return p_; }
    T_STR_SECT_NODE** Out()
    {
        Release_Sect_List(p_);
        p_ = nullptr;
        return &p_;
    }
    // The holder's own slot, for walking and unlinking sections in place.
    T_STR_SECT_NODE** Slot() { return &p_; }
    T_STR_SECT_NODE* Release()
    {
        T_STR_SECT_NODE* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T_STR_SECT_NODE* p_ = nullptr;
};
