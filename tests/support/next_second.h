// For tests whose records are keyed by the second they are made in (album IDs): the wait for the
// next second, polled in short steps, instead of a whole second slept.
#pragma once

#include <time.h>

// Returns once the wall clock has left the second it read on entry: at most a second (and the
// steps' slack) later. A record made in the second that was current before the call is older.
inline void Wait_For_Next_Second()
{
    const time_t entered = time(nullptr);
    // Bounded at two seconds of steps: a clock that does not move cannot hold a test.
    for (int i = 0; i < 400 && time(nullptr) == entered; ++i) {
        struct timespec step = {0, 5 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}
