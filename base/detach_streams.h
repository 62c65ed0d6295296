// A daemon's standard streams pointed at /dev/null once it has left its caller's terminal or pipe.
#pragma once

// Points standard input, output and error at /dev/null, so that a file the daemon opens later can
// never take descriptor 0, 1 or 2 and receive what is written to a standard stream. The streams stay
// as they were when /dev/null cannot be opened.
void Lm_Detach_Standard_Streams();
