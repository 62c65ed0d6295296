// Request parameters shared by the acts of lumaro: JSON lists sent as text, the folder orders and
// the `timezone` rule that sets the process's zone before any date arithmetic.
#pragma once

#include "host/json_layer.h"

// A JSON value sent as the text of one parameter. 0 and the parsed value; -2 absent; -22 unparsable.
int Lm_Get_Json_Param(const char* pszName, RAIIful_Json& value);

// An integer element of a JSON list (a number, or text holding one); nDefault for anything else.
int Lm_List_Int(json_object* ptjList, int idx, int nDefault);

// When `timezone` holds a valid offset text ("GMT+08:00"), sets TZ to its POSIX form and
// re-reads the zone. 1 when set, 0 when absent or invalid (the zone stays as it was).
int Lm_Apply_Timezone_Param();

// `folderOrder`: absent gives "name"; a value outside the act's set gives null.
// blFourOrders: "time", "recently", "name", "photo_time"; otherwise "time" and "name".
const char* Lm_Get_Folder_Order_Param(int blFourOrders);
