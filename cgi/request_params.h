// Parameter readers of the CGI programs. A reader of a required or checked value hands back an
// empty reply and the value, or the act's own refusal (5302 and the act's message) to return as is.
#pragma once

#include "host/json_layer.h"
#include "cgi/answers.h"

#include <cstddef>

// A text that must be present.
Cgi_Reply Lm_Param_Text(const char* pszName, const char*& pszValue, const char* pszBadMsg);

// A decimal int that must be present and well formed.
Cgi_Reply Lm_Param_Int(const char* pszName, int& nValue, const char* pszBadMsg);

// A decimal int that may be left out: nDefault when absent or malformed.
int Lm_Param_Int_Or(const char* pszName, int nDefault);

// One text of a fixed set: pszDefault when absent; any other text is refused.
Cgi_Reply Lm_Param_Choice(const char* pszName, const char* const* ppszChoices, size_t nChoices,
                          const char* pszDefault, const char*& pszValue, const char* pszBadMsg);
template <size_t N>
Cgi_Reply Lm_Param_Choice(const char* pszName, const char* const (&choices)[N], const char* pszDefault,
                          const char*& pszValue, const char* pszBadMsg)
{
    return Lm_Param_Choice(pszName, choices, N, pszDefault, pszValue, pszBadMsg);
}

// A JSON list sent as the text of one parameter: pszBadMsg when absent or unparsable,
// pszNotListMsg when it is another JSON value.
Cgi_Reply Lm_Param_Json_List(const char* pszName, RAIIful_Json& list, const char* pszBadMsg,
                             const char* pszNotListMsg);

// A JSON list that may be left out: empty when absent, unparsable or no list.
RAIIful_Json Lm_Param_Json_List_Or_None(const char* pszName);

// An integer element of a JSON list (a number, or text holding one) within 32 bits: true with nValue
// set; false for anything else (a missing element, a fraction, null, a larger number).
bool Lm_List_Int_At(json_object* ptjList, int idx, int& nValue);

// The same element, or nDefault where Lm_List_Int_At finds none.
int Lm_List_Int(json_object* ptjList, int idx, int nDefault);

// When `timezone` holds a valid offset text ("GMT+08:00"), sets TZ to its POSIX form and
// re-reads the zone. 1 when set, 0 when absent or invalid (the zone stays as it was).
int Lm_Apply_Timezone_Param();
