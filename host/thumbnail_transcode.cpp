// A video's "normal" transcode for playback, worked after the thumbnails waiting in the same
// thumbnail folder (see thumbnail.h).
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
#include <sys/statvfs.h>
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

// Transcodes one video's present content into the item folder. 0, -28 when the volume has less
// room than the source takes (a 720p transcode rarely needs more), or the tool's failure.
static int transcode_video(const std::string& source, const File_Facts& facts, const std::string& item)
{
    struct statvfs vfs;
    if (statvfs(Lm_Path(item).c_str(), &vfs) == 0 && (long long)vfs.f_bavail * (long long)vfs.f_frsize < facts.size)
        return -ENOSPC;
    // Fast over small: ultrafast, the short side cut to 720 (even, for 4:2:0), the first video
    // and sound streams only, the index in front so playback starts before the end arrives.
    std::string scale = "scale=w='if(gt(iw,ih),-2,min(720,trunc(iw/2)*2))':"
                        "h='if(gt(iw,ih),min(720,trunc(ih/2)*2),-2)'";
    int rc = run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + Lm_Path(source),
                       "-map", "0:v:0", "-map", "0:a:0?", "-sn", "-dn", "-vf", scale, "-c:v", "libx264",
                       "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                       "128k", "-movflags", "+faststart", "-f", "mp4", part_path(item, TN_TRANSCODE_FILE)},
                      nullptr);
    return settle_parts(item, {TN_TRANSCODE_FILE}, rc);
}

// Works one claimed transcode entry: the transcode and its record, or the failure's record.
static void work_transcode(const std::string& folder, const char* name)
{
    std::string source;
    File_Facts facts;
    if (!claimed_file(folder, name, source, facts))
        return;
    std::string item = item_folder(folder, facts.inode);
    make_folder(item);
    int rc = transcode_video(source, facts, item);
    if (rc < 0) {
        fprintf(stderr, "thumbnail: cannot transcode %s (%d)\n", source.c_str(), rc);
        RAIIful_Json record(Json_Dict_Init());
        if (record) {
            Json_Dict_Add_Int64(record, "mtime", facts.mtime);
            Json_Dict_Add_Int64(record, "size", facts.size);
            Json_Dict_Add_Int(record, "code", rc == -ENOSPC ? -ENOSPC : LM_E_UNSUPPORTED);
            Json_To_File((item + "/" TN_TRANSCODE_FAILED).c_str(), record, 0644);
        }
    } else {
        unlink(Lm_Path(item + "/" TN_TRANSCODE_FAILED).c_str());
        write_record(item + "/" TN_TRANSCODE_DONE, source, facts, 0, 0, 1, false);
    }
    unlink(Lm_Path(folder + "/work/" + name).c_str());
}

// Works the transcodes waiting in one thumbnail folder; true when it claimed any.
bool thumbnail_store::work_transcodes(const std::string& folder)
{
    bool found = false;
    for (const std::string& name : queue_names(folder, transcode_entry)) {
        if (!claim_entry(folder, name))
            continue;
        found = true;
        work_transcode(folder, name.c_str());
    }
    return found;
}
