// The removed-file list (see removed_list.h).
// Whoever holds the list's lock reads, changes and writes the whole file, so an append never
// interleaves with the recognition program taking the file over.
#include "catalogue/indexing/removed_list.h"

#include "base/result_codes.h"
#include "host/file_lock.h"
#include "host/json_layer.h"

#include <sys/stat.h>

int Add_Removed_FileIDs_To_File(const std::vector<LM_Removed_File>& vBatch)
{
    // The scan returns 0 for a batch with no usable entry before the lock is taken, so such a
    // batch never touches the file.
    bool any = false;
    for (const LM_Removed_File& entry : vBatch)
        any = any || (!entry.strStorage.empty() && entry.llInode > 0);
    if (!any)
        return 0;

    RAIIful::Lock lock;
    int rc = lock.Get(LM_REMOVED_FILE_LIST);
    if (rc < 0)
        return rc;

    RAIIful_Json list;
    struct stat st;
    // A file that cannot be stat'ed or has zero size starts a new array instead of being parsed.
    if (stat(Lm_Path(LM_REMOVED_FILE_LIST).c_str(), &st) != 0 || st.st_size < 1)
        list = Json_List_Init();
    else
        list = Json_From_File(LM_REMOVED_FILE_LIST);
    // A null list with an empty file means the array could not be created (-12); otherwise the
    // file did not parse.
    if (!list)
        return st.st_size < 1 ? LM_E_NO_MEMORY : LM_E_NO_SECTION;
    if (!Json_Is_List(list))
        return LM_E_NO_SECTION;

    for (const LM_Removed_File& entry : vBatch) {
        // The same filter as the scan above, so only the entries it counted are appended.
        if (entry.strStorage.empty() || entry.llInode <= 0)
            continue;
        RAIIful_Json item(Json_Dict_Init());
        if (!item || Json_Dict_Add_Str(item, "storage", entry.strStorage.c_str()) != 0 ||
            Json_Dict_Add_Int64(item, "inode", entry.llInode) != 0)
            return LM_E_NO_MEMORY;
        if (Json_List_Add_Dict(list, item.Release()) != 0)
            return LM_E_NO_MEMORY;
    }
    // Any earlier failure returns before this write, so the file never holds part of a batch.
    return Json_To_File(LM_REMOVED_FILE_LIST, list);
}

void Add_Removed_FileID_To_File(const char* pszStorage, long long llInode)
{
    // Checked here because a std::string cannot be built from a null pointer; the batch's result
    // is discarded.
    if (!pszStorage || llInode <= 0)
        return;
    Add_Removed_FileIDs_To_File({LM_Removed_File{pszStorage, llInode}});
}
