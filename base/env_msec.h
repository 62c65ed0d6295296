// Time windows that a test may shorten through the environment of the programs it runs.
#pragma once

// A time in milliseconds from the environment variable of that name: a decimal from 0 to INT_MAX,
// else the fallback. Callers read it once and keep it. No request can set one: a CGI program's
// environment is the web server's, and the server passes on only what it was started with.
int Lm_Env_MSec(const char* name, int fallback);
