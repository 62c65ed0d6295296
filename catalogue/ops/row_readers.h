// Row readers of the catalogue operations: sqlite3_exec-form callbacks that turn result rows into the
// JSON item records of the web API (chosen by column name) or into plain values.
#pragma once

#include "catalogue/core/child_programs.h"  // Callback_String, Callback_Int, Callback_Long_Long_Int

#include "host/json_layer.h"

#include <json-c/json.h>

// Every reader has the form reader(context, column count, values, column names), walks the columns,
// applies the rule of each column name it knows (exact, case-sensitive) and passes over the others.
// All return 0 except Callback_Long_Int. The caller owns the context.
//
// Callback_Int and Callback_String are the ones of child_programs.h. Callback_Int leaves its target
// unchanged for a null value: a caller that wants null read as 0 sets the target to 0 first.

// Media item (context: JSON list; one new object per row). Columns: storage+inFile -> "id";
// name, type, importTime, description, time, path -> strings (null ""); mtime, size, timestamp ->
// int64; favorite -> bool ("true"); width, height -> int, left out when null or empty;
// orientation, duration, thumbnail -> int (null 0); general_album -> list without the dummy.
int Callback_Timerange_Image_List(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);
// The same rule into a row of either kind, and the reader that writes its rows as text (context:
// Json_Text_Rows). The rules read distinct column names, as a text row asks.
void Lm_Fill_Media_Item(Json_Row& item, int iCount, char** ppszValues, char** ppszColumnName);
int Lm_Read_Media_Text_Row(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);

// Folder item (context: JSON list). storage+inFile -> "id" (left out for a null storage);
// media_num, subfolder_number -> int; is_home -> bool (exactly "1"); name -> cut to 254 bytes on a
// UTF-8 boundary, "Home/ZeDuzov" for a home source. Every item gets "name" and "is_home".
int Callback_Media_Source_Info_List(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);
void Lm_Fill_Folder_Item(Json_Row& item, int iCount, char** ppszValues, char** ppszColumnName);

// Album item (context: JSON list). albumID, type, user, order -> strings; name, country_code,
// country, state, city -> strings (null ""); ascending, number -> int; is_general_album -> bool;
// share -> the four share keys.
int Callback_List_Album(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);

// Album information (context: JSON object filled): "name", the four share keys, "is_general_album".
int Callback_Album_Info(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);

// Cover (context: JSON object filled): "id", "mtime", "thumbnail", "orientation" and, when
// selected, "bbox" (the text parsed; text that does not parse is left out).
int Callback_Cover_Info(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);
int Callback_Album_Cover_Info(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);
// Cover list (context: JSON list): the cover keys plus "albumID", one object per row.
int Callback_Album_Four_Cover_List(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);

// Timespan object (context: JSON object): key = `timeMode` (at most 23 bytes; null gives ""),
// value = int of `num` (0 when absent).
int Callback_Timespan_Object(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);

// Tag item (context: JSON list): {"tag_id": int64 of `id`, "tag": `tag`}.
int Callback_Media_Tag_ID_List(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);

// Place item (context: JSON list): "country_code", "country", "state", "city" for the columns
// that are neither null nor empty.
int Callback_List_Country_State(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);

// Folder path (context: JSON object holding lists "name" and "id"): appends the row's `name` and
// its folder ID ("" when the storage has no ID form, so the two lists stay parallel).
int Callback_Folder_Hierarchical_Path(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);

// Context long long*: set to 0, then the first column. An empty or null value, or one outside the
// 64-bit range (stored saturated), returns 1 and so stops the statement (the query fails, -161).
int Callback_Long_Int(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);

// Context: JSON list. Appends the first column when it is named `user` and is not null.
int Callback_Source_User(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);
