// Parameter helpers of lumaro's acts. The returned strings point into the host CGI layer's request,
// which lives until the process ends.
#include "web/request_params.h"

#include "host/cgi.h"
#include "catalogue/indexing/timezone_log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

int Lm_Get_Json_Param(const char* pszName, RAIIful_Json& value)
{
    const char* pszText = Hostapi_Cgi_Get_Param(pszName);
    // -2 for an absent parameter is kept apart from -22 for one that is present but not JSON.
    if (!pszText)
        return -2;
    // value is replaced even when parsing fails, so a caller's earlier value is lost on -22.
    value = Json_From_String(pszText);
    return value.Get() ? 0 : -22;
}

int Lm_List_Int(json_object* ptjList, int idx, int nDefault)
{
    // An index past the end, or a null list, gives no child and so nDefault.
    json_object* ptjItem = Json_List_Child(ptjList, idx);
    if (!ptjItem)
        return nDefault;
    if (json_object_is_type(ptjItem, json_type_int)) {
        int64_t ll = json_object_get_int64(ptjItem);
        // A number outside 32 bits gives nDefault rather than a truncated value: 3000000000
        // returns nDefault.
        return ll < INT32_MIN || ll > INT32_MAX ? nDefault : (int)ll;
    }
    if (json_object_is_type(ptjItem, json_type_string)) {
        const char* psz = json_object_get_string(ptjItem);
        char* pszEnd = nullptr;
        long l = strtol(psz, &pszEnd, 10);
        // The whole text must be digits: "12x" and "" give nDefault; strtol skips leading
        // whitespace, so " 12" gives 12.
        if (pszEnd == psz || *pszEnd || l < INT32_MIN || l > INT32_MAX)
            return nDefault;
        return (int)l;
    }
    return nDefault;
}

int Lm_Apply_Timezone_Param()
{
    const char* pszZone = Hostapi_Cgi_Get_Param("timezone");
    // An absent or invalid zone leaves TZ untouched.
    if (!pszZone || Is_Valid_Timezone_Format(pszZone) != 1)
        return 0;
    char* pszTz = nullptr;
    Convert_Timezone_to_TZ_Environment_Variable(pszZone, pszTz);
    RAIIful_Char_Pointer holder(pszTz);
    // setenv copies the text, so the holder may free it when the function returns.
    if (!pszTz || setenv("TZ", pszTz, 1) != 0)
        return 0;
    // tzset makes the later local-time conversions read the new TZ.
    tzset();
    return 1;
}

const char* Lm_Get_Folder_Order_Param(int blFourOrders)
{
    // The returned pointers come from these static tables, not the request text.
    static const char* const kFour[] = {"time", "recently", "name", "photo_time"};
    static const char* const kTwo[] = {"time", "name"};
    const char* pszOrder = Hostapi_Cgi_Get_Param("folderOrder");
    if (!pszOrder)
        return "name";
    if (blFourOrders) {
        for (const char* name : kFour)
            if (strcmp(pszOrder, name) == 0)
                return name;
    } else {
        for (const char* name : kTwo)
            if (strcmp(pszOrder, name) == 0)
                return name;
    }
    // With blFourOrders 0, "photo_time" or "recently" gives null.
    return nullptr;
}
