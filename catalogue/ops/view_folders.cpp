// Folders of a user's media sources, found upward from each folder rather than by walking the whole tree:
// a page touches only the folders of the rows it reads, and every folder is looked up once per statement.
#include "catalogue/ops/view_folders.h"

#include "base/result_codes.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/access_checks.h"

#include <assert.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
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
        return std::hash<long long>()(k.inode) * 31u + (size_t)k.storage;
    }
};

} // namespace

// A folder as the walk needs it: its parent, and what it decides when the walk reaches it.
struct folder_step {
    long long parent;
    int decides;  // 1 or 0: a source root that ends the walk with this answer; -1: the walk goes on up
};

struct Lm_View2_Folders::state {
    std::string user;
    std::set<std::string> sources;
    std::unordered_map<folder_key, int, folder_key_hash> member;  // 0 or 1
    std::unordered_map<std::string, int> storages;
    std::string last_storage;
    int last_storage_id = -1;
    Lm_Statement folder_stmt;  // prepared once per state, reset before each step of a walk
    int bound_storage = -1;    // the storage bound to folder_stmt; a binding outlasts Reset
    // Every folder, read at once (Read_All_Folders), by key (of equal keys the first read comes
    // first and is the one found): the walk then steps in memory. A sorted table rather than a
    // hash map: tens of thousands of folders cost one allocation, not one each.
    // 24 bytes: the table is most of a span's fresh memory, and each page of it a fault.
    struct folder_row {
        long long inode;
        long long parent;
        int storage;
        int8_t decides;    // as folder_step's
        int8_t root;       // mark_members: the answer of the root that decides the folder, or kNoRoot
        int16_t distance;  // mark_members: the steps to that root, held at VIEW_FOLDER_CHAIN_MAX and beyond
        folder_key key() const { return folder_key{storage, inode}; }
        folder_step step() const { return folder_step{parent, decides}; }
    };
    static const int8_t kNoRoot = -1, kUnknown = -2;
    std::vector<folder_row> folders;
    bool all_read = false;

    static bool before(const folder_row& a, const folder_key& b)
    {
        return a.storage != b.storage ? a.storage < b.storage : a.inode < b.inode;
    }
    // The position of the folder in the table, or -1.
    long find_read(const folder_key& key) const
    {
        auto it = std::lower_bound(folders.begin(), folders.end(), key, before);
        return it != folders.end() && it->key() == key ? (long)(it - folders.begin()) : -1;
    }
    std::vector<folder_key> walked;  // the folders of the walk under way, kept to spare an allocation a walk
    bool members_marked = false;
    void mark_members();  // once, after read_all
    static bool is_member(const folder_row& row)
    {
        return row.root == 1 && row.distance < VIEW_FOLDER_CHAIN_MAX;
    }
    // Whether row i of the table is a member: a folder read twice is answered by its first row.
    static bool member_row(const std::vector<folder_row>& table, size_t i)
    {
        return !(i > 0 && table[i].key() == table[i - 1].key()) && is_member(table[i]);
    }

    // The user's sources that he may read now, and the folder lookup. false when they cannot be read. Steps never wait
    // (Next, not First): they run inside the statement that called the function.
    bool load(sqlite3* db, const char* who)
    {
        user = who;
        Lm_Statement stmt;
        if (stmt.Prepare(db, "SELECT source_name FROM LM_Media_Source WHERE user = ?;") != 0)
            return false;
        stmt.Text(1, who);
        int rc;
        while ((rc = stmt.Next()) == 1) {
            const char* name = stmt.Col_Chars(0);
            if (name && Lm_User_Can_Read_Source(who, name) == 1)
                sources.insert(name);
        }
        if (rc != 0)
            return false;
        return folder_stmt.Prepare(db, LM_SQL_FOLDER_CHAIN_STEP) == 0 ||
               folder_stmt.Prepare(db, LM_SQL_FOLDER_CHAIN_STEP_COLUMNS LM_SQL_FOLDER_CHAIN_STEP_WHERE) == 0;
    }

    int storage_id(const char* storage)
    {
        if (last_storage_id >= 0 && last_storage == storage)
            return last_storage_id;
        auto it = storages.emplace(storage, (int)storages.size()).first;
        last_storage = storage;
        last_storage_id = it->second;
        return last_storage_id;
    }

    // What a folder row decides when the walk reaches it (see of()).
    int decides(int level, const char* name, const char* owner) const
    {
        bool ownerless = !owner || !*owner;
        if (level != 0)
            return -1;
        if (owner && user == owner && sources.count("Home"))
            return 1;
        if (name && ownerless && strcmp(name, "Home") != 0 && sources.count(name))
            return strcmp(name, "Photos") != 0 ? 1 : 0;
        return -1;
    }

    // Reads every folder row once. Only rows that a step's lookup could find are kept: a text
    // storage (compared byte for byte, as the bound text is) and an integer inode. The rows come in
    // key order from the folder chain index (the key is unique), so the table is made sorted, in
    // one allocation of the folders' number: tens of thousands of rows grown a doubling at a time
    // and sorted again through a buffer touch several times their pages.
    bool read_all(sqlite3* db)
    {
        Lm_Statement count, stmt;
        if (count.Prepare(db, "SELECT count(*) FROM LM_Folder;") != 0 || count.Next() != 1)
            return false;
        folders.reserve((size_t)count.Col_Int(0));
        if (stmt.Prepare(db, "SELECT storage, inFile, inPar, level, name, user FROM LM_Folder ORDER BY storage, "
                             "inFile;") != 0)
            return false;
        std::string storage;
        int sid = -1;
        int rc;
        while ((rc = stmt.Next()) == 1) {
            sqlite3_stmt* row = stmt.Get();
            if (sqlite3_column_type(row, 0) != SQLITE_TEXT || sqlite3_column_type(row, 1) != SQLITE_INTEGER)
                continue;
            // Rows come storage by storage: the text is looked up when it changes.
            const char* text = (const char*)sqlite3_column_text(row, 0);
            size_t bytes = (size_t)sqlite3_column_bytes(row, 0);
            if (sid < 0 || storage.size() != bytes || memcmp(storage.data(), text, bytes) != 0) {
                storage.assign(text, bytes);
                sid = storages.emplace(storage, (int)storages.size()).first->second;
            }
            // Name and owner decide at level 0 alone: other rows never read them.
            int level = (int)stmt.Col_Int(3);
            int8_t decided = (int8_t)(level != 0 ? -1 : decides(level, stmt.Col_Chars(4), stmt.Col_Chars(5)));
            folders.push_back({stmt.Col_Int(1), stmt.Col_Int(2), sid, decided, kUnknown, 0});
        }
        if (rc != 0)
            return false;
        // Storage numbers given before this read (a walk by steps) may not follow the text's order.
        auto by_key = [](const folder_row& a, const folder_row& b) { return before(a, b.key()); };
        if (!std::is_sorted(folders.begin(), folders.end(), by_key))
            std::stable_sort(folders.begin(), folders.end(), by_key);
        last_storage_id = -1;
        all_read = true;
        return true;
    }

    // One step up from the folder: 1 found, 0 no such folder, -1 failure.
    int step(const char* storage, int sid, long long inode, folder_step& out)
    {
        if (all_read) {
            long at = find_read(folder_key{sid, inode});
            if (at < 0)
                return 0;
            out = folders[(size_t)at].step();
            return 1;
        }
        assert(folder_stmt.Prepared());
        folder_stmt.Reset();
        // The text is copied into the statement: once per storage, not once per step.
        if (bound_storage != sid) {
            folder_stmt.Text(1, storage);
            bound_storage = sid;
        }
        int rc = folder_stmt.Int(2, inode).Next();
        if (rc <= 0)
            return rc;
        out.parent = folder_stmt.Col_Int(0);
        out.decides = decides((int)folder_stmt.Col_Int(1), folder_stmt.Col_Chars(2), folder_stmt.Col_Chars(3));
        return 1;
    }

    // 1 member, 0 not, -1 failure.
    int of(const char* storage, long long inode) { return of(storage, storage_id(storage), inode); }

    int of(const char* storage, int sid, long long inode)
    {
        {
            auto known = member.find(folder_key{sid, inode});
            if (known != member.end())
                return known->second;
        }
        std::vector<folder_key>& chain = walked;
        chain.clear();
        int result = 0;
        for (int depth = 0; depth < VIEW_FOLDER_CHAIN_MAX; ++depth) {
            folder_key key{sid, inode};
            auto known = member.find(key);
            if (known != member.end()) {
                result = known->second;
                break;
            }
            chain.push_back(key);
            folder_step up;
            int rc = step(storage, sid, inode, up);
            if (rc == 0)
                break;  // no such folder: the chain ends outside every source
            if (rc < 0)
                return -1;
            if (up.decides >= 0) {
                result = up.decides;
                break;
            }
            inode = up.parent;
        }
        for (const folder_key& key : chain)
            member[key] = result;
        return result;
    }
};

namespace {

using view_state = Lm_View2_Folders::state;

void destroy_state(void* p)
{
    delete static_cast<view_state*>(p);
}

// The state lives as auxiliary data of the user argument (a bound parameter), so it lasts for one
// statement and goes with it, its own folder statement included, before the connection closes.
void view2_member(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const char* storage = (const char*)sqlite3_value_text(argv[0]);
    const char* user = (const char*)sqlite3_value_text(argv[2]);
    if (!storage || !user || !*user || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    view_state* state = static_cast<view_state*>(sqlite3_get_auxdata(ctx, 2));
    bool fresh = !state || state->user != user;
    if (fresh) {
        state = new view_state;
        if (!state->load(sqlite3_context_db_handle(ctx), user)) {
            delete state;
            sqlite3_result_error(ctx, "lm_view2_member: sources not readable", -1);
            return;
        }
    }
    int member = state->of(storage, sqlite3_value_int64(argv[1]));
    // SQLite may free the state at once here (a user that is no constant): it is not used after.
    if (fresh)
        sqlite3_set_auxdata(ctx, 2, state, destroy_state);
    if (member < 0) {
        sqlite3_result_error(ctx, "lm_view2_member: folders not readable", -1);
        return;
    }
    sqlite3_result_int(ctx, member);
}

} // namespace

Lm_View2_Folders::Lm_View2_Folders() = default;
Lm_View2_Folders::~Lm_View2_Folders() = default;

int Lm_View2_Folders::Load(sqlite3* pSqlite, const char* pszUser)
{
    if (!pSqlite || !pszUser || !*pszUser)
        return LM_E_INVALID;
    m_state.reset(new state);
    if (!m_state->load(pSqlite, pszUser)) {
        m_state.reset();
        return LM_E_FAILED;
    }
    return 0;
}

int Lm_View2_Folders::Read_All_Folders(sqlite3* pSqlite)
{
    assert(m_state);
    return m_state->read_all(pSqlite) ? 0 : LM_E_FAILED;
}

int Lm_View2_Folders::Of(const char* pszStorage, long long llInPar)
{
    assert(m_state);
    return m_state->of(pszStorage, llInPar);
}

// The walk of of() over positions in the table, each folder's answer kept with its distance to
// the source root that decides it: a folder is a member when that root says so within the walk's
// bound, whichever folders were decided before it. A folder read twice is answered by its first row.
void Lm_View2_Folders::state::mark_members()
{
    if (members_marked)
        return;
    auto& table = folders;
    std::vector<size_t> chain;
    for (size_t i = 0; i < table.size(); ++i) {
        if (i > 0 && table[i].key() == table[i - 1].key())
            continue;  // the same folder read twice: the first row decides
        chain.clear();
        int answer = kUnknown, base = 0;  // the decided root's answer, and the distance of the chain's last folder
        long at = (long)i;
        while (chain.size() < VIEW_FOLDER_CHAIN_MAX) {
            if (table[(size_t)at].root != kUnknown) {
                answer = table[(size_t)at].root;
                base = table[(size_t)at].distance + 1;
                break;
            }
            chain.push_back((size_t)at);
            const folder_row& up = table[(size_t)at];
            if (up.decides >= 0) {
                answer = up.decides;
                break;
            }
            at = find_read(folder_key{up.storage, up.parent});
            if (at < 0) {
                answer = kNoRoot;  // no such folder: the chain ends outside every source
                break;
            }
        }
        if (answer == kUnknown) {
            table[i].root = kNoRoot;  // past the bound (or a loop): this folder alone is known to be outside
        } else {
            for (size_t k = chain.size(); k-- > 0;) {
                table[chain[k]].root = (int8_t)answer;
                table[chain[k]].distance =
                    (int16_t)std::min(base + (int)(chain.size() - 1 - k), VIEW_FOLDER_CHAIN_MAX);
            }
        }
    }
    members_marked = true;
}

int Lm_View2_Folders::Member_Folders(std::vector<std::pair<const std::string*, long long>>& members)
{
    assert(m_state && m_state->all_read);
    m_state->mark_members();
    std::vector<const std::string*> names(m_state->storages.size());
    for (const auto& storage : m_state->storages)
        names[(size_t)storage.second] = &storage.first;
    members.clear();
    const auto& table = m_state->folders;
    size_t count = 0;
    for (size_t i = 0; i < table.size(); ++i)
        count += state::member_row(table, i);
    members.reserve(count);
    // In the table's order, by storage number: no text copied per folder, no sort.
    for (size_t i = 0; i < table.size(); ++i)
        if (state::member_row(table, i))
            members.emplace_back(names[(size_t)table[i].storage], table[i].inode);
    return (int)members.size();
}

int Lm_View2_Folders::Member_Read(Member_Cursor& cursor, const char* pszStorage, size_t nBytes, long long llInode)
{
    assert(m_state && m_state->all_read);
    state& st = *m_state;
    st.mark_members();
    if (!cursor.known || cursor.text.size() != nBytes || memcmp(cursor.text.data(), pszStorage, nBytes) != 0) {
        cursor.text.assign(pszStorage, nBytes);
        auto it = st.storages.find(cursor.text);
        cursor.storage = it == st.storages.end() ? -1 : it->second;
        cursor.known = true;
    }
    if (cursor.storage < 0)
        return 0;
    // Asked in key order, the next folder lies a little past the last one found: a galloping
    // search from there, a plain one over the table otherwise.
    const auto& table = st.folders;
    folder_key key{cursor.storage, llInode};
    size_t lo = 0, hi = table.size();
    if (cursor.at < table.size() && state::before(table[cursor.at], key)) {
        size_t step = 1;
        lo = cursor.at + 1;
        while (lo + step < table.size() && state::before(table[lo + step], key)) {
            lo += step + 1;
            step *= 2;
        }
        hi = std::min(table.size(), lo + step + 1);
    }
    auto it = std::lower_bound(table.begin() + (long)lo, table.begin() + (long)hi, key, state::before);
    cursor.at = (size_t)(it - table.begin());
    return it != table.end() && it->key() == key && state::is_member(*it) ? 1 : 0;
}

int Lm_Register_View_Folder_Function(sqlite3* pSqlite)
{
    if (sqlite3_create_function(pSqlite, "lm_view2_member", 3, SQLITE_UTF8, nullptr, view2_member, nullptr,
                                nullptr) != SQLITE_OK)
        return LM_E_FAILED;
    return 0;
}
