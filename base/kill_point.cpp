// Named kill points for the kill tests (see kill_point.h).
#include "base/kill_point.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

static long positive_number(const char* text, long fallback)
{
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    return *end == '\0' && value > 0 ? value : fallback;
}

void Lm_Kill_Point(const char* pszName)
{
    const char* wanted = getenv("LUMARO_KILL_POINT");
    if (!wanted || !pszName)
        return;
    size_t length = strlen(pszName);
    if (strncmp(wanted, pszName, length) != 0 || (wanted[length] != '\0' && wanted[length] != ':'))
        return;
    long nth = wanted[length] == ':' ? positive_number(wanted + length + 1, 1) : 1;
    // Counted per process: a forked worker starts from its parent's count, which the parent (a test)
    // never advances, since it reaches none of these points itself.
    static long reached = 0;
    if (++reached == nth)
        raise((int)positive_number(getenv("LUMARO_KILL_SIGNAL"), SIGKILL));
}
