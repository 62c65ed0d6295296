// What the thumbnail files of the stand-in share: the layout of a volume's ".@thumbnail" folder
// (thumbnail.h describes it), the worker's tool runs and claims. Not part of the platform seam: only
// host/thumbnail_*.cpp include it.
#pragma once

#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/thumbnail.h"

#include <string>
#include <vector>

#define TN_TOOL_TIMEOUT_MS 300000
#define TN_TRANSCODE_SUFFIX ".normal"
#define TN_TRANSCODE_FILE "normal.mp4"
#define TN_TRANSCODE_DONE "normal.json"
#define TN_TRANSCODE_FAILED "normal-failed"

namespace thumbnail_store {

// What identifies the content a thumbnail was made from.
struct File_Facts {
    long long inode = 0;
    long long mtime = 0;
    long long size = 0;
    int kind = TN_KIND_NONE;
};

// The folder layout (thumbnail_store.cpp).

// "/volume<N>", "/archive<N>" or "/volmain" at the start of a logical path: the length of that
// part, else 0.
size_t storage_prefix(const std::string& path);
bool all_digits(const char* name);
// mkdir of a logical folder, mode 0777 so that callers switched to a user queue too. 0 or -errno.
int make_folder(const std::string& logical);
// The facts of a media file and its volume's thumbnail folder. 0, -2, -22, -errno.
int file_facts(const char* pszPath, File_Facts& facts, std::string& folder);
std::string item_folder(const std::string& folder, long long inode);
// True when a record of info.json or failed names this very content.
bool same_content(json_object* record, const File_Facts& facts);
bool exists(const std::string& logical);
// info.json (blInfo; after the item folder's "width" and "height" links) or a record of the content
// alone ({"mtime", "size"}).
int write_record(const std::string& logical, const std::string& source, const File_Facts& facts,
                 int width, int height, int orientation, bool blInfo);
// Thumbnail folders of every storage that has one.
std::vector<std::string> thumbnail_folders();
// A transcode entry's name: "<inode>.normal".
bool transcode_entry(const char* name);
// The entry names of one of a thumbnail folder's lists ("queue", "work") that pass is_entry, sorted.
std::vector<std::string> entry_names(const std::string& list, bool (*is_entry)(const char*) = all_digits);
std::vector<std::string> queue_names(const std::string& folder, bool (*is_entry)(const char*) = all_digits);
// Copies a file's bytes over another file, which keeps its inode. 0 or -errno.
int copy_over(const std::string& realFrom, const std::string& realTo);

// The queue (thumbnail_queue.cpp).

// Queues an entry ("<inode>" thumbnails, "<inode>.normal" a transcode) in a thumbnail folder.
int queue_file(const std::string& folder, const std::string& name, const char* pszPath);

// The worker (thumbnail_making.cpp).

// Runs an image or video tool quietly, bounded by TN_TOOL_TIMEOUT_MS. 0, minus its exit status, or
// the run's negative code.
int run_tool(const std::vector<std::string>& argv, std::string* output);
// The real path a part is made under before it is settled.
std::string part_path(const std::string& item, const std::string& name);
// Moves finished parts into place, or drops them all when rc says the run failed. rc or -errno.
int settle_parts(const std::string& item, const std::vector<std::string>& names, int rc);
// Reads a claimed entry: true with the file's logical path and facts when the entry still names
// that file; a claim of a file gone or replaced is dropped.
bool claimed_file(const std::string& folder, const char* name, std::string& source, File_Facts& facts);
// Moves an entry from the queue to work; false when another worker took it first.
bool claim_entry(const std::string& folder, const std::string& name);
// Makes the thumbnails of a claimed entry ("<inode>") and ends the claim. 1 made, 0 dropped or failed.
int work_entry(const std::string& folder, const char* name, const Thumbnail_Finish_Hook& hook);

// The transcodes (thumbnail_transcode.cpp).

// Works the transcodes waiting in one thumbnail folder; true when it claimed any.
bool work_transcodes(const std::string& folder);

} // namespace thumbnail_store
