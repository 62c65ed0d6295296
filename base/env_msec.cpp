/*
 * Reads a millisecond count from an environment variable, falling back on unset, malformed,
 * negative or too-large text.
 */
#include "base/env_msec.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

int Lm_Env_MSec(const char* name, int fallback)
{
    const char* text = getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    // strtol sets errno only on overflow, so a stale value must be cleared first.
    errno = 0;
    long n = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < 0 || n > INT_MAX)
        return fallback;
    return (int)n;
}
