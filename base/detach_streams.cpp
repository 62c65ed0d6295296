// A daemon's standard streams pointed at /dev/null: one descriptor duplicated onto 0, 1 and 2.
#include "base/detach_streams.h"

#include <fcntl.h>
#include <unistd.h>

void Lm_Detach_Standard_Streams()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        return;
    for (int target = 0; target <= 2; ++target)
        if (fd != target)
            dup2(fd, target);
    if (fd > 2)
        close(fd);
}
