// Pieces of the JSON item records: row IDs, numbers from row text, UTF-8-safe cuts, share keys.
// Row values arrive as text (sqlite3_exec form); every reader goes through these to read them alike.
#include "catalogue/ops/json_items.h"

#include "host/json_layer.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

bool Lm_Item_ID(const char* pszStorage, long long llInode, std::string& strID)
{
    if (!pszStorage)
        return false;
    char letter = 0;
    const char* digits = nullptr;
    if (strncmp(pszStorage, "volume", 6) == 0) {
        letter = 'v';
        digits = pszStorage + 6;
    } else if (strncmp(pszStorage, "archive", 7) == 0) {
        letter = 'a';
        digits = pszStorage + 7;
    } else {
        return false;
    }
    long long number = Lm_Item_Int64(digits);
    char buffer[LM_ITEM_ID_MAX + 1];
    int n = snprintf(buffer, sizeof(buffer), "%c%lld:%lld", letter, number, llInode);
    if (n < 0)
        return false;
    strID.assign(buffer);
    return true;
}

int64_t Lm_Item_Int64(const char* pszText)
{
    if (!pszText || !*pszText)
        return 0;
    errno = 0;
    long long value = strtoll(pszText, nullptr, 10);
    return value;
}

int Lm_Item_Int(const char* pszText)
{
    int64_t value = Lm_Item_Int64(pszText);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return (int)value;
}

std::string Lm_Utf8_Prefix(const char* pszText, size_t cbMax)
{
    if (!pszText)
        return std::string();
    size_t len = strlen(pszText);
    if (len <= cbMax)
        return std::string(pszText, len);
    size_t cut = cbMax;
    // Step back over continuation bytes (10xxxxxx) so the cut lands before a lead byte.
    while (cut > 0 && ((unsigned char)pszText[cut] & 0xC0) == 0x80)
        --cut;
    return std::string(pszText, cut);
}

// The share bits of a value that is a whole integer, else 0.
static long long share_bits(const char* text)
{
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return 0;
    return value;
}

void Lm_Item_Add_Share_Keys(json_object* pObj, const char* pszShare)
{
    long long bits = share_bits(pszShare);
    bool users = bits != 0 && (bits & 1);
    bool link = bits != 0 && (bits & 2);
    Json_Dict_Add_Str(pObj, "share_user", users ? "enable" : "none");
    Json_Dict_Add_Bool(pObj, "is_share_to_user", users);
    Json_Dict_Add_Str(pObj, "share_link", link ? "enable" : "none");
    Json_Dict_Add_Bool(pObj, "is_share_link", link);
}

json_object* Lm_Item_Member_List(const char* pszText)
{
    json_object* out = Json_List_Init();
    if (!out)
        return nullptr;
    RAIIful_Json parsed(Json_From_String(pszText));
    if (!Json_Is_List(parsed))
        return out;
    int n = Json_List_Size(parsed);
    for (int i = 1; i < n; ++i)
        Json_List_Add_Obj(out, Json_Obj_Dup(Json_List_Child(parsed, i)));
    return out;
}
