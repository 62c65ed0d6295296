// A program linked with lmsmart that runs the engine, writes batches and reads the status, as the
// web programs do, but stores no faces (whose boxes need the thumbnail's size): what it needs at
// run time shows whether those services pull Exiv2 or MagickWand in. Built a second time with
// PROBE_FACES, which stores faces too.
#include "smart/recognition.h"

#include <string>
#include <vector>

int main(int argc, char**)
{
    // Only run when asked to: the probe is read by readelf, not executed by the tests.
    if (argc < 2)
        return 0;
    int keep = 1;
    std::vector<std::string> storages, dirs;
    std::vector<long> inodes;
    json_object* tasks = json_object_new_array();
    int rc = Execute_Recognition_Command("face", keep) + Write_Recognition_Files("face", storages, inodes, dirs, keep) +
             Update_Detect_Done("face", storages, inodes) + Get_AI_Recognition_Status(tasks) +
             (Get_Number_Of_Files_Not_Recognition_Exists("scene", nullptr) ? 1 : 0);
#ifdef PROBE_FACES
    rc += Update_Face_Result();
#endif
    json_object_put(tasks);
    return rc == 0 ? 0 : 1;
}
