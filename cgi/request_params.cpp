// Parameter readers of the CGI programs. The returned strings point into the host CGI layer's
// request, or into the caller's fixed set, and live until the process ends.
#include "cgi/request_params.h"

#include "catalogue/indexing/timezone_log.h"
#include "host/cgi.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

Cgi_Reply Lm_Param_Text(const char* pszName, const char*& pszValue, const char* pszBadMsg)
{
    pszValue = Hostapi_Cgi_Get_Param(pszName);
    return pszValue ? Cgi_Reply() : Cgi_Error(LM_CGI_BAD_PARAMETER, pszBadMsg);
}

Cgi_Reply Lm_Param_Int(const char* pszName, int& nValue, const char* pszBadMsg)
{
    if (Hostapi_Cgi_Get_Integer_Param(pszName, &nValue) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, pszBadMsg);
    return Cgi_Reply();
}

int Lm_Param_Int_Or(const char* pszName, int nDefault)
{
    int nValue = nDefault;
    return Hostapi_Cgi_Get_Integer_Param(pszName, &nValue) == 0 ? nValue : nDefault;
}

Cgi_Reply Lm_Param_Choice(const char* pszName, const char* const* ppszChoices, size_t nChoices,
                          const char* pszDefault, const char*& pszValue, const char* pszBadMsg)
{
    const char* pszText = Hostapi_Cgi_Get_Param(pszName);
    if (!pszText) {
        pszValue = pszDefault;
        return Cgi_Reply();
    }
    for (size_t i = 0; i < nChoices; ++i) {
        if (strcmp(pszText, ppszChoices[i]) == 0) {
            pszValue = ppszChoices[i];
            return Cgi_Reply();
        }
    }
    pszValue = nullptr;
    return Cgi_Error(LM_CGI_BAD_PARAMETER, pszBadMsg);
}

// A JSON value sent as the text of one parameter; empty when absent or unparsable.
static RAIIful_Json json_param(const char* pszName)
{
    const char* pszText = Hostapi_Cgi_Get_Param(pszName);
    return RAIIful_Json(pszText ? Json_From_String(pszText) : nullptr);
}

Cgi_Reply Lm_Param_Json_List(const char* pszName, RAIIful_Json& list, const char* pszBadMsg,
                             const char* pszNotListMsg)
{
    list = json_param(pszName);
    if (!list.Get())
        return Cgi_Error(LM_CGI_BAD_PARAMETER, pszBadMsg);
    if (!Json_Is_List(list))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, pszNotListMsg);
    return Cgi_Reply();
}

RAIIful_Json Lm_Param_Json_List_Or_None(const char* pszName)
{
    RAIIful_Json list = json_param(pszName);
    if (list.Get() && !Json_Is_List(list))
        list.Reset();
    return list;
}

bool Lm_List_Int_At(json_object* ptjList, int idx, int& nValue)
{
    json_object* ptjItem = Json_List_Child(ptjList, idx);
    long long ll = 0;
    if (ptjItem && json_object_is_type(ptjItem, json_type_int)) {
        ll = json_object_get_int64(ptjItem);
    } else if (ptjItem && json_object_is_type(ptjItem, json_type_string)) {
        const char* psz = json_object_get_string(ptjItem);
        char* pszEnd = nullptr;
        errno = 0;
        ll = strtoll(psz, &pszEnd, 10);
        if (pszEnd == psz || *pszEnd || errno != 0)
            return false;
    } else {
        return false;
    }
    if (ll < INT32_MIN || ll > INT32_MAX)
        return false;
    nValue = (int)ll;
    return true;
}

int Lm_List_Int(json_object* ptjList, int idx, int nDefault)
{
    int nValue = 0;
    return Lm_List_Int_At(ptjList, idx, nValue) ? nValue : nDefault;
}

int Lm_Apply_Timezone_Param()
{
    const char* pszZone = Hostapi_Cgi_Get_Param("timezone");
    if (!pszZone || Is_Valid_Timezone_Format(pszZone) != 1)
        return 0;
    char* pszTz = nullptr;
    Convert_Timezone_to_TZ_Environment_Variable(pszZone, pszTz);
    RAIIful_Char_Pointer holder(pszTz);
    if (!pszTz || setenv("TZ", pszTz, 1) != 0)
        return 0;
    tzset();
    return 1;
}
