// The gathering of a web module's list file: the files it names, in its order, in one buffer, so
// that the browser loads one resource per module.
#pragma once

// The host's web-application folder, one folder per web module.
#define LM_WEB_MODULE_FOLDER "/usr/webman/apps"

// Concatenates the files a list file names into a new malloc'd buffer the caller frees (NUL after
// the last byte; the content itself may hold any bytes). Lines are split at newlines; empty lines
// are dropped and not counted, the others numbered from 1 and trimmed of spaces, tabs and carriage
// returns. A line then empty or starting with "#" appends "/*skipLine: Line <n>*/"; any other names
// a file relative to the list file's folder (an absolute one is a logical path), whose content is
// appended, or "/*Cache file error: Line <n>*/" when it is missing, no regular file, unreadable or
// empty. The buffer is sized by a first pass over the lines and never written beyond: a file that
// grew since is cut. The number of bytes gathered; 0 and no buffer for an empty list file; -12 when
// the buffer cannot be had (nothing handed out); -errno when the list file cannot be read.
int Cache_Config_File(const char* szpPath, char*& pszCache);
// The same for the list file pszName (a path relative to the folder dirfd, whose lines are then
// relative to dirfd too).
int Cache_Config_File_At(int dirfd, const char* pszName, char*& pszCache);
