// The members of a JSON object's text located without building it: where each key and value
// lies, so one value can be read or replaced while the rest of the text is copied as it stands.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct Json_Member_Span {
    size_t keyBegin = 0, keyEnd = 0;      // the key's raw text, inside its quotes
    size_t valueBegin = 0, valueEnd = 0;  // the value's text
    bool blKeyEscaped = false;            // the raw key holds an escape: it is not the key's text
};

// 0 when the text is exactly one JSON object (white space around it allowed), strict RFC 8259
// syntax, nesting at most 64 deep: its members in text order (duplicate keys each) and closeAt,
// the offset of its closing brace. -22 for anything else (vMembers then undefined).
int Json_Object_Members(const char* pszText, size_t cbText, std::vector<Json_Member_Span>& vMembers, size_t& closeAt);

// The same for exactly one JSON array: the [begin, end) span of each element, in order.
int Json_Array_Elements(const char* pszText, size_t cbText, std::vector<std::pair<size_t, size_t>>& vElements);

// The whole text of a file (logical path) for the scanner. 0; -errno; -22 for no regular file.
int Json_Text_From_File(const char* pszPath, std::string& strText);
