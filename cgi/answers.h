// The answers of the system's CGI programs: the reply a handler hands back, the small tables that
// turn a library result into an answer, and the one printer of a reply (header first, one body).
#pragma once

#include "host/json_layer.h"
#include "cgi/cgi_table.h"

#include <climits>
#include <string>

// CGI error codes.
#define LM_CGI_NOT_SUPPORTED 3202
#define LM_CGI_NO_SESSION 5000
#define LM_CGI_SETTINGS_UNREADABLE 5005
#define LM_CGI_USER_UNREADABLE 5006
#define LM_CGI_PATH_TOO_LONG 5007
#define LM_CGI_EXISTS 5008
#define LM_CGI_HOST_FAILED 5011
#define LM_CGI_LOCK_FAILED 5012
#define LM_CGI_SYSTEM_ERROR 5018
#define LM_CGI_SHARE_NOT_USABLE 5019
#define LM_CGI_BUSY 5022
#define LM_CGI_UPGRADE_LOCK 5023
#define LM_CGI_NO_PERMISSION 5025
#define LM_CGI_READ_ONLY 5026
#define LM_CGI_NOT_FOUND 5028
#define LM_CGI_UPGRADE_FAILED 5035
#define LM_CGI_ALBUM_EXISTS 5044
#define LM_CGI_UNEXPECTED 5052
#define LM_CGI_SESSION_DISABLED 5053
#define LM_CGI_BAD_ACT 5301
#define LM_CGI_BAD_PARAMETER 5302
#define LM_CGI_MISSING_OPTION 5303
#define LM_CGI_NOT_APPLIED 5401
#define LM_CGI_NO_MEMORY 5402
#define LM_CGI_NO_SPACE 5605
#define LM_CGI_UPGRADING 6013

// The messages shared by many acts.
#define LM_MSG_DB_BUSY "database busy, try again later."
#define LM_MSG_DB_BUSY_SHORT "database busy"
#define LM_MSG_UNEXPECTED "unexpected error."
#define LM_MSG_NO_JSON "can't create the json object."
// Texts that the acts of several handler files answer with, word for word: each is written once,
// here; a text one file alone answers stays beside that file's answer tables.
#define LM_MSG_FILE_BUSY "file busy"
#define LM_MSG_PARAMETER "parameter error."
#define LM_MSG_PARAMETER_SHORT "parameter"
#define LM_MSG_CONF "conf"
#define LM_MSG_ACL "acl"
#define LM_MSG_FILE_NOT_EXISTS "file not exists"
#define LM_MSG_GET_IMAGE_ID "get image ID error."
#define LM_MSG_IMAGE_ID "image ID error."
#define LM_MSG_IMAGE_ID_NO_STOP "image ID error"
#define LM_MSG_GET_ALBUM_ID "get album id error."
#define LM_MSG_ALBUM_ID "album ID."
#define LM_MSG_BAD_ALBUM_ID "bad album ID."
#define LM_MSG_NO_ALBUM "no such album."
#define LM_MSG_ALBUM_NAME_TAKEN "album name already exists."
#define LM_MSG_ALBUM_ID_TAKEN "album ID already exists. maybe other user create at the same time."
#define LM_MSG_BAD_TIME_MODE "get timeline show mode error."
#define LM_MSG_UNEQUAL_LISTS "the number of showlist and show number not equal."
#define LM_MSG_HAS_NO_PRIVILEGE "has no privilege"
#define LM_MSG_NO_PRIVILEGE "no privilege"
#define LM_MSG_GET_PRIVILEGE "get privilege error."
#define LM_MSG_NO_PERMISSION "no permission"

// Keys of an answer row besides one library result: both busy results (-37 and -16), and every
// result no earlier row of the table matched. Neither is a result any library returns.
#define CGI_BUSY_RESULT INT_MIN
#define CGI_ANY_RESULT (INT_MIN + 1)

// One row of an answer table: the result it answers and the error answer it gives.
struct Cgi_Answer {
    int nResult;         // a library result, CGI_BUSY_RESULT or CGI_ANY_RESULT
    int nCode;           // "error_code"
    const char* pszMsg;  // "error_msg"; null for none
    bool blNumbered;     // "error_msg" ends in " (<result>)"

    constexpr Cgi_Answer(int nResultKey, int nErrorCode, const char* pszMessage, bool blWithResult = false)
        : nResult(nResultKey), nCode(nErrorCode), pszMsg(pszMessage), blNumbered(blWithResult)
    {
    }
};

// The busy rows of the answer tables, one for each wording: both busy results answer 5022 with
// "database busy, try again later." (most acts), "database busy", or "file busy" (a write of a
// settings file or of the share-link records). A table that words busy otherwise, or lets it fall
// to its last row, writes its own.
inline constexpr Cgi_Answer kCgiBusyRow(CGI_BUSY_RESULT, LM_CGI_BUSY, LM_MSG_DB_BUSY);
inline constexpr Cgi_Answer kCgiBusyShortRow(CGI_BUSY_RESULT, LM_CGI_BUSY, LM_MSG_DB_BUSY_SHORT);
inline constexpr Cgi_Answer kCgiFileBusyRow(CGI_BUSY_RESULT, LM_CGI_BUSY, LM_MSG_FILE_BUSY);

// An answer table, searched in order. A result no row matches gets the shared default: busy 5022
// "database busy, try again later.", -13 5025, -22 5302, -12 5402 "can't create the json object.",
// anything else 5052 "unexpected error.".
typedef Cgi_Table<Cgi_Answer> Cgi_Answers;

// What a handler, a parameter reader or one step of a handler hands back. Empty: nothing to
// answer, go on. Otherwise exactly one answer for Cgi_Print_Reply: the handler's success
// dictionary, a fixed body, or an error answer.
class Cgi_Reply {
public:
    Cgi_Reply() = default;
    explicit operator bool() const { return m_form != FORM_NONE; }

    friend Cgi_Reply Cgi_Payload(json_object* ptjoAnswer);
    friend Cgi_Reply Cgi_Body(const char* pszBody);
    friend Cgi_Reply Cgi_Typed_Body(const char* pszType, std::string strBytes);
    friend Cgi_Reply Cgi_Error(int nCode, const char* pszMsg);
    friend Cgi_Reply Cgi_Error_Num(int nCode, const char* pszMsg, int nNumber);
    friend Cgi_Reply Cgi_Bare_Error(int nCode);
    friend Cgi_Reply Cgi_Headed(std::string strHead, const char* pszBody);
    friend void Cgi_Print_Reply(const Cgi_Reply& reply);

private:
    enum Form { FORM_NONE, FORM_PAYLOAD, FORM_BODY, FORM_TYPED, FORM_ERROR, FORM_BARE_ERROR, FORM_HEADED };
    Form m_form = FORM_NONE;
    RAIIful_Json m_payload;
    const char* m_pszText = nullptr;  // the body, the typed body's content type, or the error's message
    std::string m_strBytes;           // the typed body, or the head of a headed answer
    int m_nCode = 0;
    bool m_blNumbered = false;
    int m_nNumber = 0;
};

// The handler's dictionary (holding "success" true), taken over; printed as the host JSON layer
// writes it, no newline. A null dictionary, or one that cannot be written, answers 5402.
Cgi_Reply Cgi_Payload(json_object* ptjoAnswer);
// A fixed body, printed as given.
Cgi_Reply Cgi_Body(const char* pszBody);
// A body of its own content type (a static text that must live until the reply is printed), printed
// byte for byte: any bytes, NUL and "%" included, and no UTF-8 repair. Its header forbids sniffing
// ("X-Content-Type-Options: nosniff") as the JSON answers' does.
Cgi_Reply Cgi_Typed_Body(const char* pszType, std::string strBytes);
// The plain success of an act that answers nothing else: "{ \"success\": true }\n".
Cgi_Reply Cgi_Plain_Success();
// "{ \"success\": false, \"error_code\": %d }\n", or with "error_msg" when pszMsg is not null
// (quotes, backslashes and control characters escaped, so a system error text cannot break the
// JSON). The reply keeps the pointer: the text must live until the reply is printed.
Cgi_Reply Cgi_Error(int nCode, const char* pszMsg = nullptr);
// The same with "error_msg": "<message> (<number>)".
Cgi_Reply Cgi_Error_Num(int nCode, const char* pszMsg, int nNumber);
// The bare error form of the download program's gate: "{\"error_code\":<code>}", no line feed.
Cgi_Reply Cgi_Bare_Error(int nCode);
// An answer that brings its own status line and headers (strHead, ending in the empty line) and a
// fixed body (a static text), both printed as given: no content-type header of the host's.
Cgi_Reply Cgi_Headed(std::string strHead, const char* pszBody);
// The error answer of a library result: the first matching row of the act's table, else the
// shared default.
Cgi_Reply Cgi_Result(int nResult, Cgi_Answers answers = Cgi_Answers());

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD, as the printer below writes it.
std::string Cgi_Utf8_Repaired(const std::string& strText);

// Prints the reply: the host's content-type header and its one body, valid UTF-8 whatever the
// texts held (each ill-formed sequence printed as U+FFFD). An empty reply prints nothing.
void Cgi_Print_Reply(const Cgi_Reply& reply);
