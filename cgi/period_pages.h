// Period answers: the counts per period of a span act, and the pages of the acts that list one page
// of media per requested period (a key, a page size and an offset each), whatever reads one page.
#pragma once

#include "base/result_codes.h"
#include "host/json_layer.h"
#include "cgi/answers.h"

#include <functional>

// Periods one request may ask for. Each costs a query, so the bound is what keeps one request from
// holding a core for a minute.
#define LM_PERIOD_PAGES_MAX 1000

// Reads one period's page into ptjPage: the media whose time lies in [tStart, tEnd], nNumber at most
// (negative: no limit) after nOffset. A library result: 0, or negative to end the answer.
typedef std::function<int(long tStart, long tEnd, int nNumber, int nOffset, json_object* ptjPage)>
    Lm_Period_Page_Reader;

// One request of period pages: the lists as the act read them (same lengths checked) and how the
// act answers a failure.
struct Lm_Period_Pages {
    Lm_Period_Pages(json_object* ptjKeys, json_object* ptjSizes, json_object* ptjSkips, int nShowMode,
                    Cgi_Answers failedAnswers)
        : ptjShowlist(ptjKeys), ptjNumbers(ptjSizes), ptjOffsets(ptjSkips), nMode(nShowMode), failed(failedAnswers)
    {
    }

    json_object* ptjShowlist;  // period keys
    json_object* ptjNumbers;   // page sizes, integers (Lm_Page_Sizes_Are_Integers)
    json_object* ptjOffsets;   // offsets; null for 0 everywhere
    int nMode;                 // the show mode of the keys
    Cgi_Answers failed;        // the reader's failures
    // The answer to a key whose period start cannot be had.
    Cgi_Answer badStart{LM_E_INVALID, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED};
};

// 5302 "parameter error." for a list of more than LM_PERIOD_PAGES_MAX entries (a null list passes).
Cgi_Reply Lm_Within_Period_Bound(json_object* ptjList);

// A list of periods or of their page sizes: Lm_Param_Json_List, then the period bound.
Cgi_Reply Lm_Param_Period_List(const char* pszName, RAIIful_Json& list, const char* pszBadMsg,
                               const char* pszNotListMsg);

// 5302 "parameter error." unless every page size is an integer within 32 bits.
Cgi_Reply Lm_Page_Sizes_Are_Integers(json_object* ptjNumbers);

// The page parameters of listAlbumMedia, and of the acts that read theirs as it does.
struct Lm_Album_Page_Params {
    RAIIful_Json numbers;   // showNumber
    int nOrder = 0;         // order: ascending when non-zero
    RAIIful_Json offsets;   // offset; null for 0 everywhere
    RAIIful_Json showlist;  // showlist
    int nMode = 0;          // timeMode
};

// Reads showNumber, order, offset, showlist and timeMode in that order with listAlbumMedia's
// messages, then checks the lists' lengths agree.
Cgi_Reply Lm_Param_Album_Pages(Lm_Album_Page_Params& params);

// The request of those parameters: a key whose period start cannot be had answers 5302
// "get timeline show mode error.".
Lm_Period_Pages Lm_Album_Pages_Request(const Lm_Album_Page_Params& params, Cgi_Answers failed);

// The answer: one key per period in list order, each {"total": items in the page, "items": the
// page}, then "success" true. Each period's start and end come from String_to_Start_End_Time in the
// process's zone; a key with no end answers 5052 "unexpected error.". The first failing period ends
// the act with its error answer alone.
Cgi_Reply Lm_Answer_Period_Pages(const Lm_Period_Pages& request, const Lm_Period_Page_Reader& fnPage);

// The answer of a span act: fnSpan fills the dictionary with one key per period and its count (a
// library result; negative answers through the failed table); then "success" true, "timespan" the
// number of periods and "time" the dictionary. The dictionary is a text one (Json_Text_Dict_Init):
// fnSpan writes it through Json_Row and never reads it.
Cgi_Reply Lm_Answer_Timespan(const std::function<int(json_object* ptjTime)>& fnSpan, Cgi_Answers failed);
