// The capture-time log etc/file_timezone.json (upload offset and device times per virtual path) and
// the offset-text and user time-text helpers. The log is read and written whole under its file lock.
#pragma once

#include <json-c/json.h>

// Logical path of the log.
#define LM_FILE_TIMEZONE_LOG "/usr/local/Pkghub/lumaro/etc/file_timezone.json"
// Wait for the log's lock, in ms.
#define LM_FILE_TIMEZONE_LOCK_MS 3000

// Adds or replaces the entry of a virtual path: "offset" (the offset or ""), "mtime", and "ctime" (the
// smaller of the two when both are positive and mtime is smaller). A caller that is not root is switched
// to root for the write and back to its own identity before this returns. 0; -22 null path; -37 lock not
// obtained; -161 the log could not be written.
int Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log(const char* pszFilePath, const char* pszOffset,
                                                         long tModifyTimestamp, long tCreateTimestamp);

// *pptjoTime = a copy of the path's entry (the caller frees it), or null. 0 found; -61 no entry or no
// readable log; -37 lock not obtained; -22 null arguments. Identity handled as for adding.
int Get_File_Time_Info_From_Time_Log(const char* pszFilePath, json_object** pptjoTime);

// Removes the path's entry. 0 (also when there was none); -22 null path; -37 lock; -161 write failure.
int Remove_File_From_Temp_Time_Log(const char* pszFilePath);

// 1 when the text is an offset text "GMT(+|-)hh:mm" (hh 00 to 23, mm 00 to 59), else 0 (also for null).
int Is_Valid_Timezone_Format(const char* pszTimezone);

// The offset of an offset text in seconds east of Greenwich (GMT+08:00 gives 28800). 0, or -22.
int Get_Timezone_Offset_Seconds(const char* pszTimezone, long& tOffsetSeconds);

// The POSIX TZ form of an offset text, malloc'd in pszTzSet: every "+" and "-" swapped (GMT+08:00 gives
// GMT-08:00). Nothing for a null input. Only single-threaded programs (the CGI ones) may setenv TZ with it.
void Convert_Timezone_to_TZ_Environment_Variable(const char* pszTimezone, char*& pszTzSet);

// A user's capture time "year:month:day:hour:minute:second" as SQL text "%04d-%02d-%02d %02d:%02d:%02d"
// (malloc'd), or null when it is malformed, before 1902, or no real calendar date and time. The text is a
// wall-clock time at an offset given beside it, so it is checked without a zone: the process's zone,
// its daylight-saving gaps included, plays no part.
char* Check_Valid_Time_And_Format_To_Sql_Datatime(const char* pszTime);
