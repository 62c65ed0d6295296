// Turning a still image in place, by its EXIF orientation or its pixels; its thumbnail is queued
// again (see thumbnail.h).
#include "host/thumbnail.h"

#include "base/atomic_file.h"
#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/processes.h"
#include "host/thumbnail_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace thumbnail_store;

// Quarter turns an EXIF orientation stands for; mirrored values count as upright.
static int orientation_degrees(int orientation)
{
    return orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
}

int Rotate_Media_File(const char* pszPath, int nDegree)
{
    if (!pszPath || nDegree % 90 != 0 || nDegree < -270 || nDegree > 270)
        return LM_E_INVALID;
    struct stat st;
    std::string real = Lm_Path(pszPath);
    if (lstat(real.c_str(), &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return LM_E_INVALID;
    int kind = TN_KIND_NONE;
    char format[TN_FORMAT_SIZE] = "";
    if (TN_File_Format_Type(pszPath, nullptr, &kind, format) != 0 ||
        (kind != TN_KIND_IMAGE && kind != TN_KIND_RAW))
        return LM_E_INVALID;

    int rc = 0;
    if (kind == TN_KIND_RAW || strcmp(format, "JPEG") == 0) {
        // These formats are turned by their EXIF orientation: lossless, and what the catalogue records.
        std::string report;
        rc = run_tool({"/usr/bin/exiftool", "-n", "-s3", "-Orientation", real}, &report);
        if (rc < 0)
            return rc;
        int current = atoi(report.c_str());
        int total = (orientation_degrees(current) + nDegree) % 360;
        if (total < 0)
            total += 360;
        static const int by_quarter[4] = {1, 6, 3, 8};
        rc = run_tool({"/usr/bin/exiftool", "-q", "-m", "-n", "-overwrite_original_in_place",
                       "-Orientation=" + std::to_string(by_quarter[total / 90]), real},
                      nullptr);
    } else {
        // Turned pixels are written outside the share (the volume's thumbnail folder), so no
        // watcher of the share sees a passing file, then copied over the original.
        std::string folder;
        if ((rc = Thumbnail_Folder_Of_Path(pszPath, folder)) < 0 || (rc = make_folder(folder)) < 0)
            return rc;
        std::string temp = Lm_Path(folder + "/rotate." + std::to_string(getpid()) + "." + format);
        rc = run_tool({"/usr/bin/convert", real, "-rotate", std::to_string(nDegree), temp}, nullptr);
        if (rc == 0)
            rc = copy_over(temp, real);
        unlink(temp.c_str());
    }
    if (rc < 0)
        return rc;
    Schedule_Thumbnail(pszPath, nullptr);
    return 0;
}
