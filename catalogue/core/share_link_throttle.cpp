// Share-link password throttle: {"<album>": {"<client>": {"fails": n, "last": ms}}} in share_fail.json,
// read and rewritten whole under the file's lock; entries older than the longest wait are dropped.
#include "catalogue/core/share_link_throttle.h"

#include "base/result_codes.h"
#include "host/file_lock.h"
#include "host/json_layer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

int Share_Fail_First_Wait_MSec()
{
    static const int n = [] {
        const char* text = getenv("LUMARO_SHARE_FAIL_WAIT_MS");
        if (!text || !*text)
            return LM_SHARE_FAIL_FIRST_WAIT_MSEC;
        char* end = nullptr;
        errno = 0;
        long value = strtol(text, &end, 10);
        if (errno != 0 || *end != '\0' || value < 0 || value > INT_MAX / LM_SHARE_FAIL_WAIT_CAP)
            return LM_SHARE_FAIL_FIRST_WAIT_MSEC;
        return (int)value;
    }();
    return n;
}

static int64_t longest_wait()
{
    return (int64_t)Share_Fail_First_Wait_MSec() * LM_SHARE_FAIL_WAIT_CAP;
}

int64_t Share_Fail_Wait_MSec(int nFails)
{
    if (nFails < LM_SHARE_FAIL_FREE_TRIES)
        return 0;
    int64_t wait = Share_Fail_First_Wait_MSec();
    for (int i = LM_SHARE_FAIL_FREE_TRIES; i < nFails && wait < longest_wait(); ++i)
        wait *= 2;
    return wait < longest_wait() ? wait : longest_wait();
}

std::string Share_Fail_Client(const char* pszRemoteAddr)
{
    if (!pszRemoteAddr)
        return "";
    unsigned char addr[16];
    char text[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, pszRemoteAddr, addr) == 1)
        return inet_ntop(AF_INET, addr, text, sizeof text) ? text : pszRemoteAddr;
    if (inet_pton(AF_INET6, pszRemoteAddr, addr) != 1)
        return pszRemoteAddr;
    // A dual-stack server reports IPv4 clients as ::ffff:a.b.c.d; by their /64 they would all be one.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(addr, kMapped, sizeof kMapped) == 0)
        return inet_ntop(AF_INET, addr + 12, text, sizeof text) ? text : pszRemoteAddr;
    memset(addr + 8, 0, 8);
    if (!inet_ntop(AF_INET6, addr, text, sizeof text))
        return pszRemoteAddr;
    return std::string(text) + "/64";
}

static int64_t now_msec()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The counts as read; a missing or unreadable file counts as none.
static json_object* read_counts()
{
    json_object* ptjoAll = Json_From_File(LM_SHARE_FAIL_PATH);
    if (ptjoAll && Json_Is_Dict(ptjoAll))
        return ptjoAll;
    json_object_put(ptjoAll);
    return Json_Dict_Init();
}

static int64_t last_failure(json_object* ptjoEntry)
{
    int64_t llLast = 0;
    Json_Dict_Find_Int64(ptjoEntry, "last", &llLast);
    return llLast;
}

// Drops the clients whose last failure is older than the longest wait, and albums left empty.
static void purge_old(json_object* ptjoAll, int64_t llNow)
{
    std::vector<std::string> vAlbums;
    json_object_object_foreach(ptjoAll, album, clients)
    {
        (void)clients;
        vAlbums.push_back(album);
    }
    for (const std::string& album : vAlbums) {
        json_object* ptjoClients = nullptr;
        if (Json_Dict_Find_Obj(ptjoAll, album.c_str(), &ptjoClients) != 0 || !Json_Is_Dict(ptjoClients)) {
            json_object_object_del(ptjoAll, album.c_str());
            continue;
        }
        std::vector<std::string> vOld;
        json_object_object_foreach(ptjoClients, client, entry)
        {
            if (llNow - last_failure(entry) > longest_wait())
                vOld.push_back(client);
        }
        for (const std::string& client : vOld)
            json_object_object_del(ptjoClients, client.c_str());
        if (json_object_object_length(ptjoClients) == 0)
            json_object_object_del(ptjoAll, album.c_str());
    }
}

// Runs change on the counts read under the file's lock, old runs already dropped, and writes them
// back when it gives 0; its other results are returned as they are.
template <typename Change>
static int change_counts(Change change)
{
    RAIIful::Lock lock;
    int rc = lock.Get(LM_SHARE_FAIL_PATH);
    if (rc != 0)
        return rc;
    RAIIful_Json all(read_counts());
    if (!all.Get())
        return LM_E_NO_MEMORY;
    int64_t llNow = now_msec();
    purge_old(all, llNow);
    if ((rc = change(all.Get(), llNow)) != 0)
        return rc;
    return Json_To_File(LM_SHARE_FAIL_PATH, all, 0600);
}

// The dictionary under key, made when absent; null when it cannot be made.
static json_object* child_dict(json_object* ptjoParent, const char* pszKey)
{
    json_object* ptjoChild = nullptr;
    if (Json_Dict_Find_Obj(ptjoParent, pszKey, &ptjoChild) == 0 && Json_Is_Dict(ptjoChild))
        return ptjoChild;
    ptjoChild = Json_Dict_Init();
    return Json_Dict_Add_Dict(ptjoParent, pszKey, ptjoChild) == 0 ? ptjoChild : nullptr;
}

// The client's entry under the album, or null.
static json_object* client_entry(json_object* ptjoAll, const char* pszAlbumID, const char* pszClient)
{
    json_object* ptjoClients = nullptr;
    json_object* ptjoEntry = nullptr;
    if (Json_Dict_Find_Obj(ptjoAll, pszAlbumID, &ptjoClients) != 0 || !Json_Is_Dict(ptjoClients) ||
        Json_Dict_Find_Obj(ptjoClients, pszClient, &ptjoEntry) != 0)
        return nullptr;
    return ptjoEntry;
}

// Whether the entry's wait after its last failure still runs.
static bool waiting(json_object* ptjoEntry, int64_t llNow)
{
    int nFails = 0;
    Json_Dict_Find_Int(ptjoEntry, "fails", &nFails);
    return llNow < last_failure(ptjoEntry) + Share_Fail_Wait_MSec(nFails);
}

// One more failure of the client under the album (or LM_SHARE_LINK_GUESSES), stamped now.
static int count_failure(json_object* ptjoAll, const char* pszAlbumID, const char* pszClient, int64_t llNow)
{
    json_object* ptjoEntry = child_dict(child_dict(ptjoAll, pszAlbumID), pszClient);
    if (!ptjoEntry)
        return LM_E_NO_MEMORY;
    int nFails = 0;
    Json_Dict_Find_Int(ptjoEntry, "fails", &nFails);
    if (Json_Dict_Add_Int(ptjoEntry, "fails", nFails + 1) != 0 || Json_Dict_Add_Int64(ptjoEntry, "last", llNow) != 0)
        return LM_E_NO_MEMORY;
    return 0;
}

int Share_Password_Attempt(const char* pszAlbumID, const char* pszClient)
{
    if (!pszAlbumID || !pszClient)
        return LM_E_INVALID;
    return change_counts([&](json_object* ptjoAll, int64_t llNow) {
        json_object* ptjoEntry = client_entry(ptjoAll, pszAlbumID, pszClient);
        if (ptjoEntry && waiting(ptjoEntry, llNow))
            return LM_E_NOT_YET;
        return count_failure(ptjoAll, pszAlbumID, pszClient, llNow);
    });
}

int Share_Password_Attempt_Passed(const char* pszAlbumID, const char* pszClient)
{
    if (!pszAlbumID || !pszClient)
        return LM_E_INVALID;
    return change_counts([&](json_object* ptjoAll, int64_t) {
        json_object* ptjoClients = nullptr;
        if (Json_Dict_Find_Obj(ptjoAll, pszAlbumID, &ptjoClients) == 0 && Json_Is_Dict(ptjoClients))
            json_object_object_del(ptjoClients, pszClient);
        return 0;
    });
}

int Share_Link_Guess_Allowed(const char* pszClient)
{
    if (!pszClient)
        return LM_E_INVALID;
    // The file is rewritten atomically: read without the lock, it is a whole one.
    RAIIful_Json all(read_counts());
    json_object* ptjoEntry = all.Get() ? client_entry(all, LM_SHARE_LINK_GUESSES, pszClient) : nullptr;
    return ptjoEntry && waiting(ptjoEntry, now_msec()) ? LM_E_NOT_YET : 0;
}

int Share_Link_Guess_Wrong(const char* pszClient)
{
    if (!pszClient)
        return LM_E_INVALID;
    return change_counts([&](json_object* ptjoAll, int64_t llNow) {
        return count_failure(ptjoAll, LM_SHARE_LINK_GUESSES, pszClient, llNow);
    });
}
