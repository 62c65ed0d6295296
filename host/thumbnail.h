// The host's thumbnail library and service: a media file's thumbnail state, the queue of files that
// wait for thumbnails, and the worker that makes them. All state lives in files of the volume's ".@thumbnail" folder.
#pragma once

#include "host/records.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Layout, for a file on /volume<N> (or /archive<N>, or /volmain, whose ".@tmp" holds query images),
// keyed by the file's inode (links followed):
//   /volume<N>/.@thumbnail/<inode>/info.json  written last, when the thumbnails are done:
//                                             {"path", "mtime", "size", "kind", "width", "height",
//                                              "orientation"} of the original
//   /volume<N>/.@thumbnail/<inode>/width, height  symbolic links whose targets are the original's
//                                             width and height of info.json in decimal, written
//                                             before it (Read_Soft_Link_Integer reads them)
//   /volume<N>/.@thumbnail/<inode>/256.jpg, 1080.jpg  the thumbnails (short side at most 256, 1080;
//                                             never larger than the original; turned upright by the
//                                             original's EXIF orientation)
//   /volume<N>/.@thumbnail/<inode>/orisize.jpg  the full-size JPEG of the original (HEIC too)
//   /volume<N>/.@thumbnail/<inode>/slides.jpg   a video's slide image (its first frame, full size)
//   /volume<N>/.@thumbnail/<inode>/normal.mp4   a video's "normal" transcode, for playback (H.264/AAC,
//                                             short side at most 720); made only when a load asks
//                                             for it (bVideoTranscode)
//   /volume<N>/.@thumbnail/<inode>/normal.json  {"mtime", "size"}: the content normal.mp4 was made from
//   /volume<N>/.@thumbnail/<inode>/normal-failed  {"mtime", "size", "code"}: no transcode of that
//                                             content (code -191 the tools failed, -28 no room)
//   /volume<N>/.@thumbnail/<inode>/failed     {"mtime", "size"}: the tools could not read that content
//   /volume<N>/.@thumbnail/queue/<inode>      waiting; holds the file's logical path, or (an entry
//                                             of a folder's requests, one file linked under each
//                                             inode's name) records "<inode>\0<logical path>\0"
//   /volume<N>/.@thumbnail/queue/<inode>.normal  a transcode waiting; holds the file's logical path
//   /volume<N>/.@thumbnail/work/<name>        being made (a worker claimed it by renaming it from queue)
// A thumbnail belongs to the content it was made from: another mtime or size makes it absent again.
// A finished thumbnail is reported as the content event on "/volume<N>/.@thumbnail/finish/<inode>", a
// path that never exists on disk.
#define TN_FOLDER_NAME ".@thumbnail"
#define TN_FINISH_MARKER "/.@thumbnail/finish"
// Answers forced for single files, keyed by inode: {"<inode>": {"load": code, "video": code}}.
// A load of such a file answers the code without looking ("load": Load_with_Physical_Path_Non_Blocking
// and Load_with_Physical_Path;
// "video": Load_Video_with_Physical_Path_Non_Blocking and Video_Status_and_File_Info_with_Physical_Path).
#define TN_FORCE_FILE HOST_FIXTURE_DIR "/thumbnail-force.json"
// The service's busy flag (first line "busy" while a worker runs, "idle" after; missing counts as busy).
#define TN_BUSY_FLAG "/var/run/thumbnail-busy-lock"

// Thumbnail states.
#define TN_STATUS_READY 0
#define TN_STATUS_MAKING 115  // queued or being made
#define TN_STATUS_NONE 61     // none for the file's present content
// Negative, as the recognition batches read it ("never possible"); every caller that tests for
// ready, making and none takes it for "any other".
#define TN_STATUS_FAILED (-191)  // the tools could not read the file's present content

// The host's media-information record given with a schedule request; the stand-in fills what it
// knows and never needs it.
struct _T_MEDIA_INFO_ {
    int nKind = -1;          // TN_File_Format_Type's kind
    char szFormat[16] = "";  // and format
    long long llInode = 0;
};

namespace libapp {

// What a load of a handle does beyond looking.
struct Thumbnail_Load_Options {
    bool bIgnoreThumbnailSchedule = false;  // queue the file whatever the host's schedule says
    bool bVideoTranscode = false;           // a video load asks for its "normal" transcode
};

// A thumbnail size request: "eq256", "ge 1080", "le720" or a bare number ("256"). Preferred is the
// comparison word ("eq", "ge", "le"; "" for a bare number), Value the number.
struct Preferred_Short_Side_Length_Parser {
    int Value = 0;
    std::string Preferred;
    // 0 and the fields; -22 for anything else (no number, a number below 1 or above 100000, other
    // words, text after the number).
    int Parse(const char* pszText);
};

// One handle per file asked about. After a load of a file on a storage, pszpDir holds the logical
// path of the file's item folder ("/volume1/.@thumbnail/<inode>"), whether or not thumbnails
// exist yet; the Find_ calls answer for the file of the last load.
class Thumbnail {
public:
    Thumbnail_Load_Options lo;
    char pszpDir[4096] = "";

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
    // Makes the thumbnails now, in this process, and waits for them (a file a worker is making is
    // waited for): 0 ready; -191 as above; -115 when a worker's run outlasts the wait; other
    // negative codes as above. No finish is reported.
    int Load_with_Physical_Path(const char* pszPath);

    // A video's transcode, with lo.bVideoTranscode: 0 when the "normal" transcode of the present
    // content is ready; -115 when it is queued (now, or before) or being made; -191 for a file that
    // is no video or that the tools cannot transcode; -28 when the volume has no room for it; other
    // negative codes as for the status. Without lo.bVideoTranscode it loads as
    // Load_with_Physical_Path_Non_Blocking does.
    int Load_Video_with_Physical_Path_Non_Blocking(const char* pszPath);

    // The transcode state of a video, without queuing anything unless lo.bVideoTranscode asks for
    // the transcode: 0 ready; -115 queued or being made; -61 none (and none asked for); -191 no
    // video, or the tools failed on it; -28 no room; -2 missing file; -22 as for the status.
    // The outputs are reserved (may be null).
    int Video_Status_and_File_Info_with_Physical_Path(const char* pszPath, void* pReserved1,
                                                      void* pReserved2);

    // The thumbnail of the last loaded file that a size request names: a bare number N or "eqN" the
    // file "N.jpg" (N being 256 or 1080); "geN" the smallest thumbnail whose short-side bound (256,
    // 1080) is at least N (orisize.jpg when neither is), "leN" the largest whose bound is at most N.
    // 0 and its logical path; -2 when no such thumbnail exists; -22 for a request the parser
    // refuses, or no loaded file.
    int Find_The_Proper_Thumbnail_By_Preferred_Short_Side_Length(std::string* pstrPath,
                                                                 const char* pszLength);
    // 0 and the logical path of the last loaded file's orisize.jpg; -2 when there is none.
    int Find_The_Orisize_Thumbnail_Path(std::string* pstrPath);
    // 0 and the logical path of the last loaded video's transcode of that quality ("normal" only);
    // -2 when there is none; -22 for another quality.
    int Find_The_Video_Trancode_Path(std::string* pstrPath, const char* pszQuality);
};

} // namespace libapp

// Queues a file for its thumbnails, also when they exist (a re-schedule makes them again). The
// record may be null. 0; -2 missing file; -22 as for the status; -errno when the queue cannot be written.
int Schedule_Thumbnail(const char* pszPath, _T_MEDIA_INFO_* ptMediaInfo);
// Queues every media file in a folder tree (folders whose name begins with ".@" or "@Recycle" are
// left out). The number queued, or -22 / -errno for the folder.
int Schedule_Thumbnail_Folder(const char* pszFolder);
// The thumbnail states of many files of one folder, and their requests written together: what a
// lookup of a single file learns per file (the volume's thumbnail folder, the claims being made)
// is learnt once per folder, and the requests of up to TN_FOLDER_QUEUE_BATCH files are one queue
// file linked under each file's inode (Flush; the destructor flushes what is left).
#define TN_FOLDER_QUEUE_BATCH 256
class Thumbnail_Folder_Queue {
public:
    Thumbnail_Folder_Queue() = default;
    ~Thumbnail_Folder_Queue();
    Thumbnail_Folder_Queue(const Thumbnail_Folder_Queue&) = delete;
    Thumbnail_Folder_Queue& operator=(const Thumbnail_Folder_Queue&) = delete;

    // The folder at a logical path that is its real one (requests of an earlier folder are
    // flushed first). 0; -22 on no storage; -errno when the thumbnail folder cannot be made.
    int Open(const char* pszFolder);
    // The state of a regular file of the folder (pszName, whose lstat is st), and the file queued
    // when it has none: TN_STATUS_READY with the outputs as
    // Thumbnail_Status_and_File_Info_with_Physical_Path gives them; TN_STATUS_MAKING when it is
    // queued (now, or before) or being made; TN_STATUS_FAILED; -22 for a name of no media kind.
    int Ask(const char* pszName, const struct stat& st, int* pnWidth, int* pnHeight, int* pnOrientation);
    // Writes the requests asked so far. 0 or -errno (the requests are dropped then: the next
    // lookup of their files asks again).
    int Flush();

private:
    struct Request {
        long long llInode;
        std::string strPath;
    };
    std::string folder_;     // logical, without a trailing "/"
    std::string thumbnails_; // the volume's thumbnail folder, logical
    int fdThumbnails_ = -1;
    int fdQueue_ = -1;
    std::vector<std::string> vClaimed_;  // work entries when the folder was opened, sorted
    std::vector<Request> vRequests_;
    void close_fds();
};

// Drops a file's thumbnails and queue entry. 0 (also when there were none), -2, -22.
int Free_Thumbnail(const char* pszPath);

// Turns a still image by a multiple of 90 degrees (-270 to 270; the sign says counter-clockwise),
// in place: the file keeps its inode, the catalogue's key. A JPEG, raw-class or HEIC file gets a new
// EXIF orientation (1, 6, 3 or 8 for the total turn; mirrored ones come out plain) through exiftool;
// any other image has its pixels turned through ImageMagick. Its thumbnail is queued again.
// 0; -22 bad degree, no regular file or no still image; -2 missing; a tool's failure (negative).
int Rotate_Media_File(const char* pszPath, int nDegree);

// The thumbnail folder of the volume that holds a logical path ("/volume1/.@thumbnail",
// "/volmain/.@thumbnail"), from the path's real location. 0, -22 (null, or on no storage and not
// under /volmain), -errno of the path lookup.
int Thumbnail_Folder_Of_Path(const char* pszPath, std::string& strFolder);

// Reports one finished thumbnail: the finish event path and the media file's inode. Its result is
// only logged.
typedef std::function<int(const char* pszFinishPath, long long llInode)> Thumbnail_Finish_Hook;

// Works the queues of every volume until they are empty: claims each entry, makes the thumbnails
// with ImageMagick ("/usr/bin/convert"; a video's first frame through "/usr/bin/ffmpeg"), writes
// info.json and reports the finish through the hook (when given); then the waiting transcodes
// ("/usr/bin/ffmpeg", not reported). Writes "busy" into the busy flag first and "idle" when done.
// Result: the number of thumbnails made; entries whose file vanished or changed inode are dropped,
// unreadable ones marked failed.
int Thumbnail_Work_Queue(const Thumbnail_Finish_Hook& hook);

// The number of thumbnails the host scheduler still has to make: the entries waiting in every
// volume's queue and those a worker has claimed. 0 and the count; the first argument is reserved
// (null). -22 for a null count.
int Stat_Thumbnail_Schedule(void* pReserved, long long* pllCount);

// While this file exists the worker ("thumbnail -work", "-daemon") leaves the queues alone, so
// what was queued stays queued (a switch of the host's administration, set by hostctl).
#define TN_QUEUE_HOLD_FLAG "/var/run/thumbnail-queue-hold"
// A whole number of milliseconds in this file makes every "-schedule" and "-batch" run of the
// tool wait that long before it queues anything (a pace for the host's slower appliances).
#define TN_TOOL_PACE_FILE "/var/run/thumbnail-tool-pace-ms"

// Uploads that bring their own thumbnails. A destination (the logical path the uploaded file will
// have) is registered with a fresh folder in the ".@tmp" of its volume; the uploader puts the file
// there under the destination's name, with its thumbnails and an "attribute" file
// ({"width", "height", "orientation"}) in the sub-folder "@thumbnail". Placing hands the thumbnails
// to the file's item folder, keyed by the file's inode (which the uploader's final rename keeps), as
// the worker's files "orisize.jpg", "1080.jpg", "256.jpg" (a PNG is turned into JPEG) with info.json
// last. A registration belongs to the process that asked for it (the owner); one whose owner is gone
// is removed by the next registration on that volume.
#define TN_UPLOAD_PREFIX "tnup-"
#define TN_UPLOAD_SUB_FOLDER "@thumbnail"
// 0 and the registered folder; -114 when a living owner has the destination registered already;
// -22 (null, or a destination on no storage); -errno.
int Register_Thumbnail_Upload(const char* pszDestination, pid_t pidOwner, std::string& strFolder);
// 0 when the thumbnails are in the item folder; -2 not registered or no file; -22, -errno, or the
// image tool's failure.
int Place_Thumbnail_Upload(const char* pszDestination, pid_t pidOwner);
// Removes the owner's registration of the destination with its folder: 0, -2 when there is none.
int Unregister_Thumbnail_Upload(const char* pszDestination, pid_t pidOwner);
