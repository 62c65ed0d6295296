// Parameter readers of the CGI programs. The returned strings point into the host CGI layer's
// request, or into the caller's fixed set, and live until the process ends.
#include "cgi/request_params.h"

#include "catalogue/core/media_id.h"
#include "catalogue/indexing/timezone_log.h"
#include "host/cgi.h"
#include "host/host_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Both outcomes set pszValue: the request's text when the parameter is present, or null alongside
// the LM_CGI_BAD_PARAMETER refusal carrying pszBadMsg.
Cgi_Reply Lm_Param_Text(const char* pszName, const char*& pszValue, const char* pszBadMsg)
{
    pszValue = Hostapi_Cgi_Get_Param(pszName);
    return pszValue ? Cgi_Reply() : Cgi_Error(LM_CGI_BAD_PARAMETER, pszBadMsg);
}

Cgi_Reply Lm_Param_Int(const char* pszName, int& nValue, const char* pszBadMsg)
{
    // Any nonzero result from the host's integer reader gets the same refusal, whether the
    // parameter is absent or malformed.
    if (Hostapi_Cgi_Get_Integer_Param(pszName, &nValue) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, pszBadMsg);
    return Cgi_Reply();
}

int Lm_Param_Int_Or(const char* pszName, int nDefault)
{
    int nValue = nDefault;
    // On any nonzero result nDefault is returned, whatever the reader may have left in nValue.
    return Hostapi_Cgi_Get_Integer_Param(pszName, &nValue) == 0 ? nValue : nDefault;
}

Cgi_Reply Lm_Param_Choice(const char* pszName, const char* const* ppszChoices, size_t nChoices,
                          const char* pszDefault, const char*& pszValue, const char* pszBadMsg)
{
    const char* pszText = Hostapi_Cgi_Get_Param(pszName);
    // Absence is not an error: pszDefault is handed back as is and need not be one of the choices.
    if (!pszText) {
        pszValue = pszDefault;
        return Cgi_Reply();
    }
    for (size_t i = 0; i < nChoices; ++i) {
        if (strcmp(pszText, ppszChoices[i]) == 0) {
            // pszValue points at the caller's element, not at the request's text. For example,
            // with choices {"asc","desc"} and a request of "desc", pszValue equals choices[1], so
            // callers may compare by pointer.
            pszValue = ppszChoices[i];
            return Cgi_Reply();
        }
    }
    // Matching is case-sensitive ("DESC" is refused), and pszValue is cleared before the refusal.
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
    // This second message is reached only by a value that parsed but is not a list, such as an
    // object.
    if (!Json_Is_List(list))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, pszNotListMsg);
    return Cgi_Reply();
}

RAIIful_Json Lm_Param_Json_List_Or_None(const char* pszName)
{
    RAIIful_Json list = json_param(pszName);
    // A parsed value that is not a list is dropped, so the caller gets the same empty holder as
    // for an absent parameter.
    if (list.Get() && !Json_Is_List(list))
        list.Reset();
    return list;
}

bool Lm_List_Int_At(json_object* ptjList, int idx, int& nValue)
{
    json_object* ptjItem = Json_List_Child(ptjList, idx);
    long long ll = 0;
    // JSON fractions are not json_type_int, so a value such as 3.5 falls through to the final
    // branch and is refused.
    if (ptjItem && json_object_is_type(ptjItem, json_type_int)) {
        ll = json_object_get_int64(ptjItem);
    } else if (ptjItem && json_object_is_type(ptjItem, json_type_string)) {
        const char* psz = json_object_get_string(ptjItem);
        char* pszEnd = nullptr;
        errno = 0;
        ll = strtoll(psz, &pszEnd, 10);
        // The whole text must be one base-10 integer within 64 bits: "42" gives 42, while "",
        // "42x" and an overflowing text are refused. strtoll itself accepts leading spaces and a
        // sign, so " -7" gives -7.
        if (pszEnd == psz || *pszEnd || errno != 0)
            return false;
    } else {
        return false;
    }
    // The range check serves both branches: 3000000000 is refused rather than wrapped into an int.
    if (ll < INT32_MIN || ll > INT32_MAX)
        return false;
    // nValue is written only on success, so on false it keeps whatever the caller held.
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
    // Only a result of exactly 1 counts as valid.
    if (!pszZone || Is_Valid_Timezone_Format(pszZone) != 1)
        return 0;
    char* pszTz = nullptr;
    Convert_Timezone_to_TZ_Environment_Variable(pszZone, pszTz);
    // The holder takes the converted text, so it is released on every return; setenv copies the
    // string, so TZ does not depend on it.
    RAIIful_Char_Pointer holder(pszTz);
    if (!pszTz || setenv("TZ", pszTz, 1) != 0)
        return 0;
    // Without tzset, the C library may keep using the zone it had already read for later
    // local-time conversions.
    tzset();
    return 1;
}

const char* Lm_Param_Optional(const char* pszName)
{
    return Hostapi_Cgi_Get_Param(pszName);
}

Cgi_Reply Lm_Param_Text(const char* pszName, const char*& pszValue, Lm_Param_Refusal refuse, int nMissingCode)
{
    pszValue = Hostapi_Cgi_Get_Param(pszName);
    // The refusal built by refuse is returned unchanged, so the answer takes the program's own
    // form.
    return pszValue ? Cgi_Reply() : refuse(nMissingCode);
}

Cgi_Reply Lm_Param_Int_If_Given(const char* pszName, int& nValue, Lm_Param_Refusal refuse, int nBadCode)
{
    int nRead = 0;
    int rc = Hostapi_Cgi_Get_Integer_Param(pszName, &nRead);
    // Only -ENOENT counts as left out; any other nonzero result is treated as malformed.
    if (rc == -ENOENT)
        return Cgi_Reply();
    if (rc != 0)
        return refuse(nBadCode);
    // The caller's value is overwritten only after a successful read, so it can serve as the
    // default.
    nValue = nRead;
    return Cgi_Reply();
}

Cgi_Reply Lm_Param_Positive_Int64(const char* pszName, long long& llValue, Lm_Param_Refusal refuse,
                                  int nMissingCode, int nBadCode)
{
    const char* pszText = Hostapi_Cgi_Get_Param(pszName);
    if (!pszText)
        return refuse(nMissingCode);
    char* pszEnd = nullptr;
    errno = 0;
    llValue = strtoll(pszText, &pszEnd, 10);
    // The first-character test rejects what strtoll would otherwise skip or accept: " 12", "+12",
    // "-5" and "" are all refused. Trailing text ("12a"), ERANGE and values of 0 or below ("000")
    // are refused too. llValue is written even when the text is refused.
    if (*pszText < '0' || *pszText > '9' || *pszEnd || errno == ERANGE || llValue <= 0)
        return refuse(nBadCode);
    return Cgi_Reply();
}

int64_t Lm_Param_Int64_Or(const char* pszName, int64_t iFallback)
{
    int64_t iValue = 0;
    const char* pszText = Hostapi_Cgi_Get_Param(pszName);
    // An absent parameter and a nonzero conversion result both give iFallback.
    return pszText && Convert_String_To_Integer(pszText, &iValue) == 0 ? iValue : iFallback;
}

int Lm_Param_Bool_Or(const char* pszName, int nDefault)
{
    int nValue = 0;
    // Any nonzero result from the host's boolean reader gives nDefault.
    return Hostapi_Cgi_Get_Boolean_Param(pszName, &nValue) == 0 ? nValue : nDefault;
}

Cgi_Reply Lm_Param_Media_ID(const char* pszName, Lm_Media_Param& media, Lm_Param_Refusal refuse, int nMissingCode,
                            int nBadCode)
{
    const char* pszText = Hostapi_Cgi_Get_Param(pszName);
    if (!pszText)
        return refuse(nMissingCode);
    RAIIful_Char_Pointer pszID;
    // Three failures share nBadCode: no row key could be derived, the ID could not be rebuilt from
    // the key, or the rebuilt ID came back null. media.key may already be filled when the refusal
    // is returned.
    if (Lm_Media_Key_Of(pszText, media.key) != 0 ||
        Combine_Storage_Inode_to_Image_ID(media.key.strStorage.c_str(), media.key.llInode, pszID.Out()) != 0 ||
        !pszID.Get())
        return refuse(nBadCode);
    // strID is rebuilt from the key rather than copied from the request's text, and it copies the
    // text so the holder can release its own.
    media.strID = pszID.Get();
    return Cgi_Reply();
}

Cgi_Reply Lm_Param_Text_List(const char* pszName, RAIIful_Json& list, Lm_Param_Refusal refuse, int nCode)
{
    list = json_param(pszName);
    // The checks run in order: "[]" is refused by the size test, and ["a",1] by the loop below.
    if (!list.Get() || !Json_Is_List(list) || Json_List_Size(list) < 1)
        return refuse(nCode);
    for (int i = 0; i < Json_List_Size(list); ++i)
        if (!json_object_is_type(Json_List_Child(list, i), json_type_string))
            return refuse(nCode);
    return Cgi_Reply();
}
