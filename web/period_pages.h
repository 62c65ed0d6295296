// Period pages: the answer of the acts that list one page of media per requested period (a list of
// period keys, a page size and an offset for each), whatever reads the page of one period.
#pragma once

#include "base/result_codes.h"
#include "host/json_layer.h"
#include "web/cgi/answers.h"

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
    json_object* ptjShowlist = nullptr;  // period keys
    json_object* ptjNumbers = nullptr;   // page sizes, integers (Lm_Page_Sizes_Are_Integers)
    json_object* ptjOffsets = nullptr;   // offsets; null for 0 everywhere
    int nMode = 0;                       // the show mode of the keys
    Cgi_Answer badStart{LM_E_INVALID, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED};  // a key whose start cannot be had
    Cgi_Answers failed;                  // the reader's failures
};

// 5302 "parameter error." for a list of more than LM_PERIOD_PAGES_MAX entries (a null list passes).
Cgi_Reply Lm_Within_Period_Bound(json_object* ptjList);

// 5302 "parameter error." unless every page size is an integer within 32 bits.
Cgi_Reply Lm_Page_Sizes_Are_Integers(json_object* ptjNumbers);

// The answer: one key per period in list order, each {"total": items in the page, "items": the
// page}, then "success" true. Each period's start and end come from String_to_Start_End_Time in the
// process's zone; a key with no end answers 5052 "unexpected error.". The first failing period ends
// the act with its error answer alone.
Cgi_Reply Lm_Answer_Period_Pages(const Lm_Period_Pages& request, const Lm_Period_Page_Reader& fnPage);
