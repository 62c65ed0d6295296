// Pieces of the JSON item records of the web API: the media/folder ID of a row, numbers read from
// row text, UTF-8-safe cuts and the album share keys. The readers in row_readers.h build on them.
#pragma once

#include <json-c/json.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

// Longest media or folder ID an item carries.
#define LM_ITEM_ID_MAX 47
// Longest folder name in a folder item, in bytes (cut on a UTF-8 boundary).
#define LM_ITEM_NAME_MAX 254
// Longest period key of a timespan object.
#define LM_TIMESPAN_KEY_MAX 23
// The name a home source is shown under.
#define LM_HOME_SOURCE_DISPLAY_NAME "Home/ZeDuzov"

// The ID of a row: "v<N>:<inode>" for a storage "volume<N>", "a<N>:<inode>" for "archive<N>".
// The whole storage number is kept (storages numbered 100 and above keep every digit). false, and
// strID untouched, for a null storage or one of any other form.
bool Lm_Item_ID(const char* pszStorage, long long llInode, std::string& strID);

// Decimal text as the readers read it: leading digits (after an optional sign), trailing
// characters ignored; null or empty text is 0. The 32-bit form saturates at the int range.
int64_t Lm_Item_Int64(const char* pszText);
int Lm_Item_Int(const char* pszText);

// The longest prefix of the text of at most cbMax bytes that ends on a UTF-8 character boundary.
// Null gives "".
std::string Lm_Utf8_Prefix(const char* pszText, size_t cbMax);

// The four share keys of an album item or album information from the album's `share` column:
// "share_user", "is_share_to_user", "share_link", "is_share_link". A null value, text that is not
// a whole integer, or 0 gives "none", "none" and false twice.
void Lm_Item_Add_Share_Keys(json_object* pObj, const char* pszShare);

// Parses a member list ("[0,12,13]") and returns a new list without its leading dummy element;
// text that is not a JSON list gives an empty list. Null only when out of memory.
json_object* Lm_Item_Member_List(const char* pszText);
