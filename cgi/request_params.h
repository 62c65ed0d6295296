// Parameter readers of the CGI programs. A reader of a required or checked value hands back an
// empty reply and the value, or the act's own refusal (5302 and the act's message) to return as is.
#pragma once

#include "host/json_layer.h"
#include "catalogue/ops/sql_fragments.h"
#include "cgi/answers.h"

#include <cstddef>
#include <cstdint>
#include <string>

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

// ---- Readers that answer in a program's own form ----

// A program's refusal of a parameter: the answer of an error code in that program's form (the
// download program's {"error_code": N}).
typedef Cgi_Reply (*Lm_Param_Refusal)(int nCode);

// A text that may be left out: null when absent.
const char* Lm_Param_Optional(const char* pszName);

// A text that must be present: refuse(nMissingCode) when absent.
Cgi_Reply Lm_Param_Text(const char* pszName, const char*& pszValue, Lm_Param_Refusal refuse, int nMissingCode);

// A decimal int that may be left out: nValue untouched when absent, refuse(nBadCode) when malformed.
Cgi_Reply Lm_Param_Int_If_Given(const char* pszName, int& nValue, Lm_Param_Refusal refuse, int nBadCode);

// A whole decimal number of 1 or more within 64 bits (digits only): refuse(nMissingCode) when
// absent, refuse(nBadCode) for anything else.
Cgi_Reply Lm_Param_Positive_Int64(const char* pszName, long long& llValue, Lm_Param_Refusal refuse,
                                  int nMissingCode, int nBadCode);

// A decimal number within 64 bits (an optional sign, digits, nothing after): iFallback when absent
// or malformed.
int64_t Lm_Param_Int64_Or(const char* pszName, int64_t iFallback);

// "true"/"1" or "false"/"0" (letters in any case): 1 or 0; nDefault when absent or any other text.
int Lm_Param_Bool_Or(const char* pszName, int nDefault);

// A media ID read once: the key of its catalogue row, and the ID as the catalogue writes it, which
// is what the request's ID names (the row's storage and inode).
struct Lm_Media_Param {
    Lm_Row_Key key;
    std::string strID;
    const char* ID() const { return strID.c_str(); }
};

// A media ID: refuse(nMissingCode) when absent, refuse(nBadCode) when it names no row key.
Cgi_Reply Lm_Param_Media_ID(const char* pszName, Lm_Media_Param& media, Lm_Param_Refusal refuse, int nMissingCode,
                            int nBadCode);

// A JSON list of one or more texts, sent as the text of one parameter: refuse(nCode) when absent,
// unparsable, empty, no list, or holding anything but texts.
Cgi_Reply Lm_Param_Text_List(const char* pszName, RAIIful_Json& list, Lm_Param_Refusal refuse, int nCode);
