// Folders of a user's media sources, found upward from each folder rather than by walking the whole tree:
// a page touches only the folders of the rows it reads, and every folder is looked up once per connection.
#include "view_folders.h"

#include "dbcontrol.h"

#include <string.h>

#include <set>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// Deepest parent chain followed; a longer one can only be a loop.
#define VIEW_FOLDER_CHAIN_MAX 2048

namespace {

// A folder: its storage as a small number (interned per connection) and its inode.
struct folder_key {
    int storage;
    long long inode;
    bool operator==(const folder_key& o) const { return storage == o.storage && inode == o.inode; }
};
struct folder_key_hash {
    size_t operator()(const folder_key& k) const
    {
        // Two keys with the same inode hash apart by the difference of their storage ids, since
        // the id is added after the inode's hash is scaled by 31.
        return std::hash<long long>()(k.inode) * 31u + (size_t)k.storage;
    }
};

// State of one registration of lm_view2_member, owned by SQLite from then on and freed by
// destroy_state. Answers in member are kept across calls and statements while the user and the
// data version stay the same.
struct view_state {
    sqlite3* db = nullptr;
    std::string user;
    bool loaded = false;
    // SQLITE_FCNTL_DATA_VERSION when member was filled; a different value on a later call drops
    // every answer.
    unsigned int data_version = 0;
    std::set<std::string> sources;
    std::unordered_map<folder_key, int, folder_key_hash> member;  // 0 or 1
    // Storage text to id, ids given in order of first sight: 0, 1, 2 and so on.
    std::unordered_map<std::string, int> storages;
    std::string last_storage;
    int last_storage_id = -1;
    // Prepared on the first load that gets this far and kept through later resets.
    RAIIful_Sqlite_Stmt folder_stmt;

    // Forgets everything when the user or the catalogue changed. false when the sources cannot be read.
    bool prepare_for(sqlite3* connection, const char* who)
    {
        unsigned int version = 0;
        sqlite3_file_control(connection, "main", SQLITE_FCNTL_DATA_VERSION, &version);
        if (loaded && user == who && version == data_version)
            return true;
        db = connection;
        user = who;
        data_version = version;
        // Everything is dropped and loaded cleared before the sources are read, so a failed read
        // leaves nothing half-used and the next call reads again.
        member.clear();
        storages.clear();
        last_storage.clear();
        last_storage_id = -1;
        sources.clear();
        loaded = false;
        RAIIful_Sqlite_Stmt stmt;
        if (sqlite3_prepare_v2(db, "SELECT source_name FROM LM_Media_Source WHERE user = ?;", -1, stmt.Out(),
                               nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_text(stmt, 1, who, -1, SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const char* name = (const char*)sqlite3_column_text(stmt, 0);
            if (name)
                sources.insert(name);
        }
        if (rc != SQLITE_DONE)
            return false;
        if (!folder_stmt && sqlite3_prepare_v2(db, "SELECT inPar, level, name, user FROM LM_Folder WHERE storage = ? "
                                                   "AND inFile = ?;", -1, folder_stmt.Out(), nullptr) != SQLITE_OK)
            return false;
        loaded = true;
        return true;
    }

    int storage_id(const char* storage)
    {
        if (last_storage_id >= 0 && last_storage == storage)
            return last_storage_id;
        // The size is read before emplace runs: with two storages known a new one gets id 2, while
        // a known storage keeps its id and the value passed is dropped.
        auto it = storages.emplace(storage, (int)storages.size()).first;
        last_storage = storage;
        last_storage_id = it->second;
        return last_storage_id;
    }

    // 1 member, 0 not, -1 failure.
    int of(const char* storage, long long inode)
    {
        int sid = storage_id(storage);
        {
            auto known = member.find(folder_key{sid, inode});
            if (known != member.end())
                return known->second;
        }
        // Each folder passed is remembered with the walk's answer. Example: 30 under 20 under 10,
        // a level-0 ownerless row named after one of the user's sources other than Photos, stores
        // 1 for all three; asking next about 25 under 20 reads one row and stops at 20.
        std::vector<folder_key> chain;
        int result = 0;
        for (int depth = 0; depth < VIEW_FOLDER_CHAIN_MAX; ++depth) {
            folder_key key{sid, inode};
            auto known = member.find(key);
            if (known != member.end()) {
                result = known->second;
                break;
            }
            chain.push_back(key);
            sqlite3_reset(folder_stmt);
            sqlite3_bind_text(folder_stmt, 1, storage, -1, SQLITE_STATIC);
            sqlite3_bind_int64(folder_stmt, 2, inode);
            int rc = sqlite3_step(folder_stmt);
            if (rc == SQLITE_DONE)
                break;  // no such folder: the chain ends outside every source
            if (rc != SQLITE_ROW)
                return -1;
            long long parent = sqlite3_column_int64(folder_stmt, 0);
            int level = sqlite3_column_int(folder_stmt, 1);
            const char* name = (const char*)sqlite3_column_text(folder_stmt, 2);
            const char* owner = (const char*)sqlite3_column_text(folder_stmt, 3);
            bool ownerless = !owner || !*owner;
            // Only a level-0 row can be a source root; a level-0 row that matches neither test is
            // passed through to its parent like any other.
            if (level == 0) {
                if (owner && user == owner && sources.count("Home")) {
                    result = 1;
                    break;
                }
                if (name && ownerless && strcmp(name, "Home") != 0 && sources.count(name)) {
                    // A "Photos" source root ends the walk with 0, so every folder below it
                    // answers 0.
                    result = strcmp(name, "Photos") != 0 ? 1 : 0;
                    break;
                }
            }
            inode = parent;
        }
        // Reached after a missing row, a root, a remembered folder or the depth limit (0 at the
        // limit); a failed step returns -1 above, storing nothing.
        for (const folder_key& key : chain)
            member[key] = result;
        return result;
    }
};

void view2_member(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    view_state* state = static_cast<view_state*>(sqlite3_user_data(ctx));
    const char* storage = (const char*)sqlite3_value_text(argv[0]);
    const char* user = (const char*)sqlite3_value_text(argv[2]);
    // A null storage, inPar or user, or an empty user, answers 0 rather than an error.
    if (!storage || !user || !*user || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    // Called on every row; it reads the sources again only when the user or the data version
    // differs from the last call's.
    if (!state->prepare_for(sqlite3_context_db_handle(ctx), user)) {
        sqlite3_result_error(ctx, "lm_view2_member: sources not readable", -1);
        return;
    }
    int member = state->of(storage, sqlite3_value_int64(argv[1]));
    if (member < 0) {
        sqlite3_result_error(ctx, "lm_view2_member: folders not readable", -1);
        return;
    }
    sqlite3_result_int(ctx, member);
}

void destroy_state(void* p)
{
    delete static_cast<view_state*>(p);
}

} // namespace

int Lm_Register_View_Folder_Function(sqlite3* pSqlite)
{
    view_state* state = new view_state;
    if (sqlite3_create_function_v2(pSqlite, "lm_view2_member", 3, SQLITE_UTF8, state, view2_member, nullptr,
                                   nullptr, destroy_state) != SQLITE_OK)
        return -161;  // SQLite has called destroy_state already
    return 0;
}
