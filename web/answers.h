// The answer forms of the lumaro program: every answer is the host's content-type header and one
// body, printed through exactly one of these printers; and the common mapping of library results.
#pragma once

#include <json-c/json.h>

// CGI error codes printed by lumaro.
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

// "{ \"success\": true }" and a newline.
void Cgi_Print_Success();
// The handler's dictionary (holding "success" true) as the host JSON layer writes it, no newline.
// A null dictionary, or one that cannot be written, answers 5402 instead.
void Cgi_Print_Payload(json_object* ptjoAnswer);
// "{ \"success\": false, \"error_code\": %d }\n".
void Cgi_Print_Error(int nCode);
// The same with "error_msg": the message (quotes, backslashes and control characters escaped, so a
// system error text cannot break the JSON).
void Cgi_Print_Error_Msg(int nCode, const char* pszMsg);
// The same with "error_msg": "<message> (<number>)".
void Cgi_Print_Error_Msg_Num(int nCode, const char* pszMsg, int nNumber);
// The fixed session error (5000) and the fixed act error (5301).
void Cgi_Print_Session_Error();
void Cgi_Print_Act_Error();

// The common rule for library results: -37/-16 5022, -13 5025, -22/-153/-2/-61 5302, -12 5402,
// anything else 5052.
int Cgi_Code_From_Result(int nResult);
// 1 for the busy results -37 and -16.
int Cgi_Is_Busy_Result(int nResult);
