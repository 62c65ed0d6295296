// The full synchronisation's record of files it could not read (see unreadable_files.h).
// Stored as a JSON list of {"storage", "inode", "name", "size", "mtime"}, written whole and atomically.
#include "catalogue/indexing/unreadable_files.h"

#include "host/json_layer.h"

#include <cerrno>

void Sync_Unreadable_Files::Load()
{
    previous_.clear();
    RAIIful_Json list(Json_From_File(LM_SYNC_UNREADABLE_PATH));
    if (!list || !Json_Is_List(list))
        return;
    int count = Json_List_Size(list);
    for (int i = 0; i < count; ++i) {
        json_object* entry = Json_List_Child(list, i);
        const char *storage = nullptr, *name = nullptr;
        int64_t inode = 0, size = 0, mtime = 0;
        if (Json_Dict_Find_Str(entry, "storage", &storage) != 0 || !storage ||
            Json_Dict_Find_Str(entry, "name", &name) != 0 || !name ||
            Json_Dict_Find_Int64(entry, "inode", &inode) != 0 || Json_Dict_Find_Int64(entry, "size", &size) != 0 ||
            Json_Dict_Find_Int64(entry, "mtime", &mtime) != 0)
            continue;
        previous_[Key(storage, (long long)inode, name)] = Facts((long long)size, (long long)mtime);
    }
}

bool Sync_Unreadable_Files::Known(const std::string& strStorage, long long llInode, const std::string& strName,
                                  long long llSize, long long llMtime)
{
    Key key(strStorage, llInode, strName);
    auto found = previous_.find(key);
    if (found == previous_.end() || found->second != Facts(llSize, llMtime))
        return false;
    next_[key] = found->second;
    return true;
}

void Sync_Unreadable_Files::Add(const std::string& strStorage, long long llInode, const std::string& strName,
                                long long llSize, long long llMtime)
{
    next_[Key(strStorage, llInode, strName)] = Facts(llSize, llMtime);
}

int Sync_Unreadable_Files::Save() const
{
    if (next_ == previous_)
        return 0;
    RAIIful_Json list(Json_List_Init());
    if (!list)
        return -ENOMEM;
    for (const auto& entry : next_) {
        json_object* item = Json_Dict_Init();
        if (!item)
            return -ENOMEM;
        Json_Dict_Add_Str(item, "storage", std::get<0>(entry.first).c_str());
        Json_Dict_Add_Int64(item, "inode", std::get<1>(entry.first));
        Json_Dict_Add_Str(item, "name", std::get<2>(entry.first).c_str());
        Json_Dict_Add_Int64(item, "size", entry.second.first);
        Json_Dict_Add_Int64(item, "mtime", entry.second.second);
        Json_List_Add_Dict(list, item);
    }
    return Json_To_File(LM_SYNC_UNREADABLE_PATH, list, 0600);
}
