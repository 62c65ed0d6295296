// Time texts ("%04d:%02d:%02d:%02d:%02d:%02d"), the normaliser of every date text the system meets,
// and the capture-time rule. Nothing here changes TZ: offsets are applied by arithmetic, so it is safe in threads.
#pragma once

// A time text is 19 characters for years 1000 to 9999; buffers hold any int year.
#define LM_TIME_TEXT_SIZE 64

// Normalises an EXIF, ImageMagick or probe date text into a malloc'd time text in pszTimeBuf (a held text
// is freed first) and sets blGMTtimezone to 1 when the text ended in "Z". 0; -22 for a null or empty text,
// one that does not match or an implausible date (pszTimeBuf then untouched); -161 when a number cannot be
// converted. A day-first text (25:12:2019 10:00:00, 31/12/1999 ...) has its year and day swapped.
int Reformat_EXIF_DateTime(const char* psztTime, char*& pszTimeBuf, int& blGMTtimezone);

// Time text to Unix seconds: in the zone of pszTimeOffset when it is an offset text ("GMT+08:00"),
// else in the process's local zone. 0, or -22 for a text that is no time text (tShotTime untouched).
int Convert_DateTime_To_Timestamp(const char* pszTime, const char* pszTimeOffset, long& tShotTime);

// Unix seconds to a malloc'd time text in local time (a held text is freed first). Always 0.
int LM_iTime_to_String(long iTime, char*& pszTimeBuf);

// The capture-time rule of the indexer. Inputs: the metadata date pszTime (time text or null) with its
// GMT flag, and from the time log the offset (or null), mtime and ctime (-1 when absent); tFileMtime is
// the file's modification time. Output: tTime for the row's `time`, and in pszPeriodTime the malloc'd
// time text whose first 4, 7 and 10 characters are the period keys (a held text is freed first).
// A metadata date given in UTC or with a valid offset is stored as that instant; a local date gives way to
// a logged ctime; the period keys always stay those of the metadata date when there is one. 0 or -12.
int LM_Apply_Capture_Time_Rule(const char* pszTime, int blGMTtimezone, const char* pszOffset, long tLogMtime,
                               long tLogCtime, long tFileMtime, long& tTime, char*& pszPeriodTime);
