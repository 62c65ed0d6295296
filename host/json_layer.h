// The host's JSON layer over json-c, and the holder RAIIful_Json.
// Paths are logical; added containers belong to their parent; found values stay owned by theirs.
#pragma once

#include <json-c/json.h>
#include <stdint.h>
#include <sys/types.h>

#include "host/host_util.h"

#include <string>
#include <vector>

// Owns one json_object* and puts it when it ends.
class RAIIful_Json {
public:
    RAIIful_Json() = default;
    explicit RAIIful_Json(json_object* p) : p_(p) {}
    ~RAIIful_Json();
    RAIIful_Json(const RAIIful_Json&) = delete;
    RAIIful_Json& operator=(const RAIIful_Json&) = delete;
    RAIIful_Json(RAIIful_Json&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    RAIIful_Json& operator=(RAIIful_Json&& o) noexcept;
    // Frees the held value and takes p.
    RAIIful_Json& operator=(json_object* p);

    json_object* Get() const { return p_; }
    operator json_object*() const { return p_; }
    // Frees the held value and hands out the holder's slot.
    json_object** Out();
    // Gives the value up without freeing it (e.g. before adding it to a parent).
    json_object* Release();
    void Reset(json_object* p = nullptr);

private:
    json_object* p_ = nullptr;
};

// New empty dictionary or list; null when out of memory.
json_object* Json_Dict_Init();
json_object* Json_List_Init();

// Set a key of a dictionary, replacing a previous value. 0; -22 when the dictionary is
// null or no dictionary, or the key is null; -12 out of memory. A null string value is
// stored as "". The _List, _Dict and _Obj forms take the child over in every case: it
// belongs to the parent afterwards, or is freed when the call fails (a null child is
// stored as JSON null).
int Json_Dict_Add_Str(json_object* pDict, const char* pszKey, const char* pszValue);
int Json_Dict_Add_Int(json_object* pDict, const char* pszKey, int nValue);
int Json_Dict_Add_Int64(json_object* pDict, const char* pszKey, int64_t llValue);
int Json_Dict_Add_Bool(json_object* pDict, const char* pszKey, bool blValue);
int Json_Dict_Add_Double(json_object* pDict, const char* pszKey, double dValue);
int Json_Dict_Add_List(json_object* pDict, const char* pszKey, json_object* pList);
int Json_Dict_Add_Dict(json_object* pDict, const char* pszKey, json_object* pChild);
int Json_Dict_Add_Obj(json_object* pDict, const char* pszKey, json_object* pChild);

// Append to a list; same rules as above (-22 when pList is no list).
int Json_List_Add_Str(json_object* pList, const char* pszValue);
int Json_List_Add_Int(json_object* pList, int nValue);
int Json_List_Add_Int64(json_object* pList, int64_t llValue);
int Json_List_Add_Dict(json_object* pList, json_object* pChild);
int Json_List_Add_Obj(json_object* pList, json_object* pChild);

// Look a key up. 0 when the key exists with a value of that type; the value stays owned
// by the dictionary (a string lives as long as its dictionary is unchanged). -2 when the
// key is absent, -22 for a null or non-dictionary argument or a value of another type
// (JSON null included; an integer outside the int range for _Int). _Obj accepts any
// value, JSON null included (then *ppObj is null). Outputs are untouched on failure.
int Json_Dict_Find_Str(json_object* pDict, const char* pszKey, const char** ppszValue);
int Json_Dict_Find_Int(json_object* pDict, const char* pszKey, int* pnValue);
int Json_Dict_Find_Int64(json_object* pDict, const char* pszKey, int64_t* pllValue);
int Json_Dict_Find_Bool(json_object* pDict, const char* pszKey, bool* pblValue);
int Json_Dict_Find_Double(json_object* pDict, const char* pszKey, double* pdValue);
int Json_Dict_Find_Obj(json_object* pDict, const char* pszKey, json_object** ppObj);

// The element at idx, owned by the list; null past the end, for idx < 0 or a non-list.
json_object* Json_List_Child(json_object* pList, int idx);
// Removes (and frees) the element at idx: 0, or -22 out of range or not a list.
int Json_List_Remove(json_object* pList, int idx);
// Number of elements, or -22 when pList is null or no list.
int Json_List_Size(json_object* pList);
bool Json_Is_List(json_object* pObj);
bool Json_Is_Dict(json_object* pObj);
// The text of a JSON string, owned by the value; null for null or any other type.
const char* Json_Get_String(json_object* pObj);

// Parsing: the whole text must be one JSON value (trailing non-space refused). Null on
// failure, for a null text and for a missing, unreadable or empty file. The caller owns
// the result.
json_object* Json_From_String(const char* pszText);
json_object* Json_From_File(const char* pszPath);

// Writes compact text and a newline atomically (Write_File_Atomically, same mode rule).
// 0, -22 for null arguments, -12 out of memory, or -errno.
int Json_To_File(const char* pszPath, json_object* pObj, mode_t mode = LM_MODE_KEEP);

// Text of a value, owned by the value and valid until it changes or is freed; null for
// null. Plain: compact ({"a":1}); Json_To_String: spaced ({ "a": 1 }), the form of the
// CGI answers. Neither escapes "/".
const char* Json_To_Plain_String(json_object* pObj);
const char* Json_To_String(json_object* pObj);

// Deep copy owned by the caller; null for null or out of memory.
json_object* Json_Obj_Dup(json_object* pObj);
// Puts a value; null is fine.
void Json_Free(json_object* pObj);

// The members of one row of a listing, written either into a json-c dictionary or straight as
// text in the form Json_To_String prints (spaced, "/" unescaped), byte for byte what json-c would
// print for the same dictionary. One filler serves both. A text row takes each key once: a
// second member under a key already written would stand twice in the text where the dictionary
// keeps one, so fillers write distinct keys. The handle writes into storage it does not own.
class Json_Row {
public:
    // A dictionary made by Json_Text_Dict_Init takes the members as text.
    explicit Json_Row(json_object* pDict);
    explicit Json_Row(std::string& strText) : m_text(&strText) {}

    void Str(const char* pszKey, const char* pszValue);  // null stored as ""
    void Int(const char* pszKey, int64_t llValue);
    void Bool(const char* pszKey, bool blValue);
    // Takes the child over (null: JSON null).
    void Obj(const char* pszKey, json_object* pChild);
    // A list of the one row pOne (its kind the same as this row's), or an empty list for null.
    void Row_List(const char* pszKey, const Json_Row* pOne);

private:
    void key(const char* pszKey);

    json_object* m_dict = nullptr;
    std::string* m_text = nullptr;
    int* m_members = nullptr;  // a text dictionary's count of members
};

// A new empty dictionary whose members Json_Row writes as text: it prints as json-c would print
// the dictionary of those members, and reads as empty (no key is found in it; Json_Dict_Members
// gives their number). An answer's dictionary of many keys without a json-c value per member.
// Null when out of memory.
json_object* Json_Text_Dict_Init();
// The number of members of a dictionary, a text one's too; -22 for null or no dictionary.
int Json_Dict_Members(json_object* pDict);

// Rows written as text (Json_Row), in order: a listing's items without a json-c value per row or
// per member. Json_List_Take_Rows gives them to an answer's list.
class Json_Text_Rows {
public:
    // A new empty row at the end, and its writer (valid until the next Add).
    Json_Row Add();
    // A new empty row at the end as its text, for a caller that writes the members itself as
    // Json_Row writes them: "{", then for each member " \"key\": value", led by "," after the first
    // (valid until the next Add).
    std::string& Add_Text();
    Json_Row At(size_t i) { return Json_Row(m_rows[i]); }
    size_t Size() const { return m_rows.size(); }
    // Keeps the rows of the given indexes, ascending, and drops the others.
    void Keep(const std::vector<size_t>& vKept);

private:
    friend int Json_List_Take_Rows(json_object* pList, Json_Text_Rows&& rows);
    std::vector<std::string> m_rows;  // each "{" and its members, unclosed
};

// Appends a string value as Json_Row writes it: quoted, escaped as json-c prints it.
void Json_Append_String(std::string& strOut, const char* pszText);

// Gives the rows to an empty list: its size is then their number and it prints as json-c would
// print the list of their dictionaries; its elements read as null (the rows are no json-c values).
// A list that holds values already gets the rows as dictionaries, parsed from their text.
// 0, -22 for no list, -12 out of memory.
int Json_List_Take_Rows(json_object* pList, Json_Text_Rows&& rows);
