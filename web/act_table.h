// The act table of lumaro: one row per act, with its handler and the caller it admits, read by the
// request gate in dispatch order.
#pragma once

#include "cgi/request_gate.h"

const Lm_Act_Table& Lumaro_Acts();
// lumaro as the request gate runs it: its act table and its gate's steps.
const Lm_Program& Lumaro_Program();
