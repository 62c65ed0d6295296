// The host's memory figures, from the kernel's "/proc/meminfo" or the record that pins them.
#include "host/memory.h"

#include "base/root_path.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

int Get_Total_Available_Memory(unsigned long long* pullTotalKB, unsigned long long* pullAvailableKB)
{
    if (!pullTotalKB || !pullAvailableKB)
        return -22;
    std::string record = Lm_Path(HOST_MEMORY_RECORD);
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(record.c_str(), "re"), fclose);
    // Falls back to the kernel only when the record is absent; any other failure to open it is
    // returned as -errno.
    if (!in && errno == ENOENT)
        in.reset(fopen("/proc/meminfo", "re"));
    if (!in)
        return -errno;
    bool total = false, available = false;
    unsigned long long totalKB = 0, availableKB = 0;
    char line[256];
    // Reading stops as soon as both lines are seen; the rest of the file is never read.
    while ((!total || !available) && fgets(line, sizeof line, in.get())) {
        unsigned long long value = 0;
        char unit[8] = "";
        // A line whose unit is not exactly "kB" is skipped, so a file with only such lines ends in
        // -5.
        if (sscanf(line, "MemTotal: %llu %7s", &value, unit) == 2 && strcmp(unit, "kB") == 0)
            total = true, totalKB = value;
        else if (sscanf(line, "MemAvailable: %llu %7s", &value, unit) == 2 && strcmp(unit, "kB") == 0)
            available = true, availableKB = value;
    }
    if (!total || !available)
        return -5;
    *pullTotalKB = totalKB;
    *pullAvailableKB = availableKB;
    return 1;
}
