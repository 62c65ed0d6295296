// The host's memory figures: total and available memory in KB, as the kernel reports them.
#pragma once

// A record that pins both figures (a fixture switch, written by hostctl "memory set"): when it
// exists the host reads it in place of "/proc/meminfo", in the same form ("MemTotal: N kB" and
// "MemAvailable: N kB" lines). A served root's programs see only the environment their server
// started with, so the figures are pinned by a file rather than a variable.
#define HOST_MEMORY_RECORD "/etc/hostfix/meminfo"

// MemTotal and MemAvailable in KB. 1 when both were read; -22 for a null argument; -errno when
// the figures cannot be opened; -5 when either line is missing or malformed. Outputs are written
// only on success.
int Get_Total_Available_Memory(unsigned long long* pullTotalKB, unsigned long long* pullAvailableKB);
