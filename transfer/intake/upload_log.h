// intake's upload log "upload_failed.log", and the thumbnail lengths of the uploads.
#pragma once

#include <vector>

// Appends "<function> (<line>) -->\t\t" and the formatted message to the upload log, as root
// (the process returns to the user effective before the call). A log that cannot be opened is
// skipped silently.
void Upload_Failed_Log(const char* pszFunction, int nLine, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
#define LM_UPLOAD_LOG(...) Upload_Failed_Log(__func__, __LINE__, __VA_ARGS__)

// The standard thumbnail short-side lengths {256, 1080}.
extern const std::vector<int> g_vipLength;
