// The host's thumbnail library and service: a media file's thumbnail state, the queue of files that
// wait for thumbnails, and the worker that makes them. All state lives in files of the volume's ".@thumbnail" folder.
#pragma once

#include <functional>
#include <string>

// Layout, for a file on /volume<N> (or /archive<N>), keyed by the file's inode (links followed):
//   /volume<N>/.@thumbnail/<inode>/info.json  written last, when the thumbnails are done:
//                                             {"path", "mtime", "size", "kind", "width", "height",
//                                              "orientation"} of the original
//   /volume<N>/.@thumbnail/<inode>/s160.jpg, s640.jpg   the thumbnails (long side at most 160, 640)
//   /volume<N>/.@thumbnail/<inode>/failed     {"mtime", "size"}: the tools could not read that content
//   /volume<N>/.@thumbnail/queue/<inode>      waiting; holds the file's logical path
//   /volume<N>/.@thumbnail/work/<inode>       being made (a worker claimed it by renaming it from queue)
// A thumbnail belongs to the content it was made from: another mtime or size makes it absent again.
// A finished thumbnail is reported as the content event on "/volume<N>/.@thumbnail/finish/<inode>", a
// path that never exists on disk.
#define TN_FOLDER_NAME ".@thumbnail"
#define TN_FINISH_MARKER "/.@thumbnail/finish"
// The service's busy flag (first line "busy" while a worker runs, "idle" after; missing counts as busy).
#define TN_BUSY_FLAG "/var/run/thumbnail-busy-lock"

// Thumbnail states.
#define TN_STATUS_READY 0
#define TN_STATUS_MAKING 115  // queued or being made
#define TN_STATUS_NONE 61     // none for the file's present content
#define TN_STATUS_FAILED 191  // the tools could not read the file's present content

// The host's media-information record given with a schedule request; the stand-in fills what it
// knows and never needs it.
struct _T_MEDIA_INFO_ {
    int nKind = -1;          // TN_File_Format_Type's kind
    char szFormat[16] = "";  // and format
    long long llInode = 0;
};

namespace libapp {

class Thumbnail {
public:
    // The state of a file's thumbnail (logical path, links followed): TN_STATUS_READY, with the
    // original's width and height and its EXIF orientation (1 for videos: their thumbnail frame is
    // upright) in the outputs that are given; TN_STATUS_MAKING; TN_STATUS_NONE; TN_STATUS_FAILED.
    // -2 when the file is missing; -22 for a null path, no regular file, a file on no storage, or
    // one of no media kind. Outputs are written only with TN_STATUS_READY.
    int Thumbnail_Status_and_File_Info_with_Physical_Path(const char* pszPath, int* pnWidth,
                                                          int* pnHeight, int* pnOrientation);
    // 0 when the thumbnail is ready; -115 when it is queued (now, or before) or being made;
    // -191 for a file of no media kind or one the tools cannot read; other negative codes as above.
    int Load_with_Physical_Path_Non_Blocking(const char* pszPath);
};

} // namespace libapp

// Queues a file for its thumbnails, also when they exist (a re-schedule makes them again). The
// record may be null. 0; -2 missing file; -22 as for the status; -errno when the queue cannot be written.
int Schedule_Thumbnail(const char* pszPath, _T_MEDIA_INFO_* ptMediaInfo);
// Queues every media file in a folder tree (folders whose name begins with ".@" or "@Recycle" are
// left out). The number queued, or -22 / -errno for the folder.
int Schedule_Thumbnail_Folder(const char* pszFolder);
// Drops a file's thumbnails and queue entry. 0 (also when there were none), -2, -22.
int Free_Thumbnail(const char* pszPath);

// Turns a still image by a multiple of 90 degrees (-270 to 270; the sign says counter-clockwise),
// in place: the file keeps its inode, the catalogue's key. A JPEG, raw-class or HEIC file gets a new
// EXIF orientation (1, 6, 3 or 8 for the total turn; mirrored ones come out plain) through exiftool;
// any other image has its pixels turned through ImageMagick. Its thumbnail is queued again.
// 0; -22 bad degree, no regular file or no still image; -2 missing; a tool's failure (negative).
int Rotate_Media_File(const char* pszPath, int nDegree);

// The thumbnail folder of the volume that holds a logical path ("/volume1/.@thumbnail"), from the
// path's real location. 0, -22 (null, or on no storage), -errno of the path lookup.
int Thumbnail_Folder_Of_Path(const char* pszPath, std::string& strFolder);

// Reports one finished thumbnail: the finish event path and the media file's inode. Its result is
// only logged.
typedef std::function<int(const char* pszFinishPath, long long llInode)> Thumbnail_Finish_Hook;

// Works the queues of every volume until they are empty: claims each entry, makes the thumbnails
// with ImageMagick ("/usr/bin/convert"; a video's first frame through "/usr/bin/ffmpeg"), writes
// info.json and reports the finish through the hook (when given). Writes "busy" into the busy flag
// first and "idle" when done. Result: the number of thumbnails made; entries whose file vanished or
// changed inode are dropped, unreadable ones marked failed.
int Thumbnail_Work_Queue(const Thumbnail_Finish_Hook& hook);
