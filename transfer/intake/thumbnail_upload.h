// Uploads that bring their own thumbnails: the full file and up to four thumbnails of one request,
// checked against the image's size, missing sizes made by hard links, and handed to the host's
// thumbnail tool (register, place, unregister).
#pragma once

#include "transfer/intake/upload_core.h"

#include <json-c/json.h>

#include <string>

// 0 on success (also when the file was skipped), else a negative code (-193 a size that does not
// match, -196 a thumbnail or image missing, -192 info and parts disagree, ...).
int Upload_File_and_Thumbnails(json_object* ptjoInfo, int idAuthType, const char* pszUser, int blShared,
                               T_LM_FILE_UL_OP* ptOp, const char* pszFileName);
// 0, or -22, -161, -196.
int Check_Thumbnail_Files_and_Make_Link(int nWidth, int nHeight, const char* pszFileName, std::string strFolder);
// The bracketed value of pszKey in a tool's answer line ("Path: [/x], Status: [0, ok]"), malloc'd,
// or null.
char* Get_Response_Value_of_Key(const char* pszLine, const char* pszKey);
// 1 when the host image tool identifies the file (a null path too), else 0.
int Is_File_a_Image(const char* pszPath);
