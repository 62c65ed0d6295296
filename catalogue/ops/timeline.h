// Timeline: period ranges, counts per period, pages of a time range, the preview sample of a period
// and the count of new files. "Local" is the process's TZ; undated media count under 1970-01-01 everywhere.
#pragma once

#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/json_layer.h"

#include <json-c/json.h>

#include <string>

// The first (blStart non-zero) or last (blStart 0) second of the period of pszTime ("Y[:M[:D[:h[:m[:s]]]]]")
// in show mode iMode (1 and 4 day, 2 month, 3 year), in local time. A month ends on its last
// calendar day. The text is decimal digits joined by colons; each field lies within year 1-9999,
// month 1-12, day 1-31, hour 0-23, minute and second 0-59. 0, or -22 (mode outside 1 to 4, null
// text, a text of another form, a field out of its bounds, a required field missing).
int String_to_Start_End_Time(int iMode, const char* pszTime, int blStart, long& tTimestamp);

// One key per period that holds media of the user's view, newest first, with its count.
// The user's default sources are created first when missing. 0, -22, or a catalogue error.
int Timeline_Span(const char* pszUser, int iShowMode, int iViewType, json_object* ptjTimespan);

// Appends one page of full media items whose capture time lies in [tStart, tEnd], by capture time
// (ascending when blAsc). A range that covers local 1970-01-01 00:00:00 also takes the undated media;
// no other range does. nNum < 0 means no limit. 0, -22, or a catalogue error.
int Timeline_Get_Time_Part(const char* pszUser, long tStart, long tEnd, int iViewType, int blAsc, int nNum,
                           int nOffset, json_object* ptjList);
// The same page as text rows, for an answer.
int Timeline_Get_Time_Part(const char* pszUser, long tStart, long tEnd, int iViewType, int blAsc, int nNum,
                           int nOffset, Json_Text_Rows& rows);

// Appends at most nFileWant overview items spread evenly over the period pszTime (its key in the
// show mode; undated media never take part), only media the user may read, oldest first.
// 0, -22, or a catalogue error.
int Timeline_Overview(const char* pszUser, int iShowMode, int iViewType, const char* pszTime, int nFileWant,
                      json_object* ptjlOut);

// The number of media imported after tStart (strictly); negative on a catalogue error.
int Get_Number_of_New_Files(long tStart);

// Counts per period of the capture times a bound statement yields in its first column (0 for
// undated), and adds one key per period to the object, newest first, as the timespan object of the
// web API. The periods are computed in C from the local zone, exact in every zone and year; the
// album timeline uses it too. The keys go through Json_Row: a text dictionary takes them as text.
// 0, -37 or -161.
int Lm_Fill_Timespan(Lm_Statement& stmt, int iShowMode, json_object* ptjTimespan);

// The condition that a time expression T lies in the range bound as :start and :end (the values
// given must be those bound): undated media (T = 0) belong to the range that covers local
// 1970-01-01 00:00:00 and to no other, whatever the zone.
std::string Lm_Sql_Time_Range(const std::string& t, long start, long end);

// The columns of a full media item of the LM_Media row (alias given), for Callback_Timerange_Image_List:
// key, names, sizes, the favourite flag of the user bound as :user, the local capture time text
// ("1970:01:01:00:00:00" when undated) as `time` and its seconds as `timestamp`.
std::string Lm_Sql_Full_Item_Columns(const char* pszAlias);

// The SQL of a span in view 1 or 3 (the view's parameters; the capture time as its one column), or of
// view 2 (no parameter; capture time, storage and folder of every listable row, the folder test
// left to the caller), in capture-time order. Views 1 and 2 read the capture-time index alone.
std::string Lm_Timeline_Span_Sql(int iViewType, const Lm_View_Sql& view);

// The span of view 1 reads its rows in parts that never overlap, each from its index in capture-time
// order: the rows of one source (parameter :source), then the user's own rows (:user) in none of
// his nSources readable sources (:source1 ... :sourceN).
std::string Lm_Timeline_Span_Source_Sql();
std::string Lm_Timeline_Span_Home_Sql(size_t nSources);

// The span of view 2 reads the listable rows of one member folder at a time (storage ?1, inode ?2),
// their capture time as the one column, from the folder index alone (named: the statement does not
// prepare on a catalogue without it, whose span of view 2 reads Lm_Timeline_Span_Sql instead).
std::string Lm_Timeline_Span_Folder_Sql();

// The SQL of a timeline page (parameters :user, :start, :end, :limit, :offset; functions of
// Lm_Register_Read_Functions), for the page itself and for plan checks.
std::string Lm_Timeline_Page_Sql(const Lm_View_Sql& view, long tStart, long tEnd, int blAsc);
