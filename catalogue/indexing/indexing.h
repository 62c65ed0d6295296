// Indexing of files and folders: one LM_Media row per image or video (with its time-zone row and
// tags), LM_Folder rows with their levels, whole folder walks, and the skip-name rule shared with
// the full synchronisation. Every insert is INSERT OR IGNORE: indexing only adds.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

class Checksum_Ahead;
class Video_Probe_Ahead;

// A file or folder name that is never catalogued: the base name (text after the last "/") is
// empty, begins with ":2e", ".java_generated_tmp" or "._", or is a temporary file of the host's
// atomic writes. A null path counts as a skip name.
bool Is_Skip_Filename(const char* pszFile);

// SQL function "is_removed_file" (one argument, UTF-8): 1 for a skip name (NULL counts as one), 0
// otherwise; NULL for any other number of arguments.
void Sqlite_Is_Skip_Filename(sqlite3_context* pContext, int argc, sqlite3_value** argv);
// Registers "is_removed_file" on a connection. 0 or -161.
int Register_Is_Removed_File_Function(sqlite3* pSqlite);

// One file by logical path, on a connection of its own. -22 null path, no regular file or a skip
// name; 0 when the path is on no storage, cannot be classified or is no media; -22 for a symbolic
// link to a media file (never followed); the open's failure; otherwise LM_Add_File_Inner's result.
int Add_File_to_Table(const char* pszFile);

// One file on the caller's connection; pszStor is the file's storage name. -22 when its share (and
// home user) cannot be derived; 0 for no media; otherwise LM_Add_Image's or LM_Add_Video's result.
// *pblUnreadable (when given) as LM_Add_Image and LM_Add_Video set it; false for every other outcome.
int LM_Add_File_Inner(sqlite3* pSqlite, const char* pszFile, const char* pszStor, bool* pblUnreadable = nullptr);

// The rows of one image (read mode LM_READ_MODE_IMAGE, _RAW or _HEIC of image_metadata.h) or one
// video. pszUser may be null (stored as ''). 0 when written or already there; 0 without a row for
// an image with neither size nor thumbnail size, or a video the probe cannot read; -22 when the
// file or its folder cannot be stat'ed; -37 busy through every try; -161 another SQL failure.
// *pblUnreadable (when given) becomes true only for a file left without a row that no reader will
// read before its content changes: a video whose report has no duration or size, an image without
// a size whose thumbnail the service has given up on (or has, without a size). An image whose
// thumbnail is still to come is not unreadable: it gets its row once the thumbnail exists.
int LM_Add_Image(sqlite3* pSqlite, const char* pszStorage, const char* pszFile, int idReadMetadataType,
                 const char* pszShareName, const char* pszUser, bool* pblUnreadable = nullptr);
int LM_Add_Video(sqlite3* pSqlite, const char* pszStorage, const char* pszFile, const char* pszShareName,
                 const char* pszUser, bool* pblUnreadable = nullptr);

// The indexing of many files of one folder on the caller's connection, with what its files share
// learnt once: the folder's descriptor and status, its share, home user and virtual path, whether
// a time log exists, the thumbnail folder (requests written together), the prepared insert. An
// ordinary image or a HEIC is opened relative to the folder and read once for its metadata and its
// checksum; the expected videos are probed together; any other file, and any file when the folder
// could not be opened, goes through LM_Add_File_Inner.
class LM_Folder_Indexer {
public:
    LM_Folder_Indexer();
    ~LM_Folder_Indexer();  // writes the thumbnail requests left
    LM_Folder_Indexer(const LM_Folder_Indexer&) = delete;
    LM_Folder_Indexer& operator=(const LM_Folder_Indexer&) = delete;

    // The folder at a real logical path on storage pszStorage (the previous folder's thumbnail
    // requests are written first). 0, or negative when the folder cannot be opened or placed:
    // Add_File then indexes each file alone.
    int Open(sqlite3* pSqlite, const char* pszFolder, const char* pszStorage);
    // Names of the open folder's files that Add_File is about to be given (a hint; Open forgets
    // it): the videos among them are probed together, one run of the probe tool for many files,
    // when the first of them is added.
    void Expect(const std::vector<std::string>& vNames);
    // Videos probed ahead (kept by the caller, for every folder opened after): a video it answers for,
    // unchanged since, takes that answer; any other is probed as without it.
    void Probe_Ahead(Video_Probe_Ahead* pAhead);
    // Images' checksums taken ahead (kept by the caller, who must keep it past every Write_Next):
    // Prepare_File hands an image's bytes over instead of hashing them, Write_Next waits for the sum.
    void Checksums_Ahead(Checksum_Ahead* pAhead);
    // As LM_Add_File_Inner of the folder's file pszName, with the same results (none prepared).
    int Add_File(const char* pszName, bool* pblUnreadable = nullptr);
    // Add_File in two steps, so that a caller need not hold the catalogue's write lock while files are
    // read: Prepare_File reads a file of the open folder and learns all its row needs but the catalogue
    // (its checksum, metadata, probe answer, time and thumbnail state); Write_Next writes the oldest
    // prepared file as Add_File would have, with the same results (a file keeps the folder it was
    // prepared in, whatever folder is open when it is written; the connection stays the same).
    void Prepare_File(const char* pszName);
    size_t Prepared_Files() const;  // prepared and not written yet
    // The oldest prepared file goes the single file's way (LM_Add_File_Inner reads it when written).
    bool Next_Goes_Alone() const;
    int Write_Next(bool* pblUnreadable = nullptr);
    // Writes the thumbnail requests asked so far.
    void Flush();

    struct State;
    struct Prepared;

private:
    std::unique_ptr<State> p_;
};

// Indexes the folder pszPath (relative to the open folder fdBase) at level nLevel with every file
// and subfolder below it. A file or subfolder that vanishes or cannot be read during the walk is
// passed over; catalogue failures end the walk. 0; -22 not a folder; -errno; -37; -16; -161.
// A folder row holds time 0 until the walk of its whole subtree has finished.
int LM_Batch_Folder_Inner(sqlite3* pSqlite, int fdBase, const char* pszPath, const char* pszStorage,
                          const char* pszUser, int nLevel);

// Indexes the folder tree at a logical path below its catalogued parent. When the parent has no row
// and the folder is no media-source root, the highest uncatalogued ancestor is indexed instead and
// -61 is returned (call again). 0; -22; -12; -192 in no share; -153 a home folder outside ZeDuzov;
// -161; -16; -37; -errno.
int Batch_Folder(const char* pszSource);

// Writes the one LM_Folder row of the folder at a logical path. 0; -22; -12; -192; -61 parent not
// catalogued and no media-source root; -153; -161; -16 busy.
int Insert_Folder(const char* pszSource);

// Shared by the indexing files: steps a prepared statement while it answers busy or locked, pausing
// between tries, using at most *pnStepsLeft steps (at least one); the last SQLite answer. And the
// result code of such an answer: 0 done (or a row), -37 busy or locked, -161 any other.
int Index_Step_With_Budget(sqlite3_stmt* pStmt, int* pnStepsLeft);
int Index_Step_Result(int nSqliteResult);
