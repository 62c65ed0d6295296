// The square crop of a cover face: its box in the 1080 thumbnail's pixels, and the crop cut by the
// host's image tool into the face-cover cache under a temporary name first.
#include "smartapps/portrait/portrait_acts.h"

#include "base/root_path.h"
#include "catalogue/core/child_programs.h"
#include "host/file_lock.h"
#include "host/processes.h"
#include "smart/facelib.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

// int(v), truncated toward zero; a value beyond the int range saturates instead of being undefined.
static int to_int(double v)
{
    if (v >= (double)INT_MAX)
        return INT_MAX;
    if (v <= (double)INT_MIN)
        return INT_MIN;
    return (int)v;
}

void Count_Thumbnail_Cover_BBox(double dTmbRatio, const Portrait_Box& bbox, Portrait_Box& newBox)
{
    // The face in thumbnail pixels.
    const int w1 = to_int(bbox.nW / dTmbRatio);
    const int h1 = to_int(bbox.nH / dTmbRatio);
    const int x1 = to_int(bbox.nX / dTmbRatio);
    const int y1 = to_int(bbox.nY / dTmbRatio);
    // 1.8 times its size about its centre: 0.4 of the size more on each side.
    Portrait_Box box;
    box.nX = to_int(x1 - 0.4 * w1);
    box.nY = to_int(y1 - 0.4 * h1);
    box.nW = to_int(1.8 * w1);
    box.nH = to_int(1.8 * h1);
    // Square on the larger side; the odd pixel of the difference goes right or down.
    if (box.nW > box.nH) {
        box.nY = to_int(box.nY - (double)((box.nW - (long long)box.nH) / 2));
        box.nH = box.nW;
    } else if (box.nH > box.nW) {
        box.nX = to_int(box.nX - (double)((box.nH - (long long)box.nW) / 2));
        box.nW = box.nH;
    }
    if (box.nX < 0)
        box.nX = 0;
    if (box.nY < 0)
        box.nY = 0;
    newBox = box;
}

// The tool's geometry text: "WxH+X+Y".
static std::string geometry(const Portrait_Box& box)
{
    return std::to_string(box.nW) + "x" + std::to_string(box.nH) + "+" + std::to_string(box.nX) + "+" +
           std::to_string(box.nY);
}

// Runs the image tool on the thumbnail into the temporary file (real paths): 0 when it ran once and
// exited 0. Its standard output goes to a pipe nobody reads: the tool writes its result to the file.
static int run_tool(const std::string& strThumbnail, const Portrait_Box& box, const std::string& strOut)
{
    RAIIful::Pipe out;
    int rc = out.Open();
    if (rc != 0)
        return rc;
    execpp::ExecObejct tool;
    tool.strExecutablePath = PORTRAIT_IMAGE_TOOL;
    tool.vArgument = {strThumbnail, "-auto-orient", "-crop", geometry(box), strOut};
    tool.fdOut = out.Write_End();
    rc = tool.Run();
    out.Close();
    if (rc != 0)
        return rc;
    return tool.vExitCode.size() == 1 && tool.vExitCode[0] == 0 ? 0 : -EIO;
}

int Crop_File(const std::string& strPath, const Portrait_Box& box, const std::string& strCache)
{
    int rc = Settle_Folder_Recursively(LM_FACE_COVER_DIR, 0777);
    if (rc != 0)
        return rc;
    std::string pattern = Lm_Path(LM_FACE_COVER_DIR "/XXXXXX");
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    // Without a file of its own the tool would write to the pattern's name, which every failed
    // request shares.
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return -errno;
    close(fd);
    rc = run_tool(Lm_Path(strPath), box, temp.data());
    const std::string crop = Lm_Path(strCache);
    if (rc == 0) {
        unlink(crop.c_str());
        if (rename(temp.data(), crop.c_str()) != 0)
            rc = -errno;
    }
    if (rc != 0)
        unlink(temp.data());
    return rc;
}
