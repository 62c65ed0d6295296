// The act table of lumaro: act name to handler, in dispatch order, matched exactly.
// An act whose handler has not been built is absent and answers as an unknown act.
#pragma once

#include "web/request_gate.h"

typedef void (*Lm_Act_Handler)(const Lm_Caller& caller);

struct Lm_Act {
    const char* pszAct;
    Lm_Act_Handler pfnHandler;
};

// The first entry whose name equals pszAct (case-sensitive), or null.
const Lm_Act* Lm_Find_Act(const char* pszAct);
