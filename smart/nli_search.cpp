// Natural-language search: one search end to end under the search lock, the engine run inside the
// calling process with the recognition daemon paused, the hits kept to the user's view and window.
#include "smart/nli_search.h"

#include "smart/engine_files.h"
#include "smart/json_object_scan.h"
#include "smart/media_items.h"
#include "smart/recognition.h"
#include "smart/service_result.h"
#include "smart/smartdb.h"

#include "catalogue/core/settings.h"
#include "catalogue/indexing/recognition_files.h"
#include "base/atomic_file.h"
#include "base/env_msec.h"
#include "host/file_lock.h"
#include "host/json_layer.h"
#include "host/memory.h"
#include "host/processes.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

// The lock's wait, in the host's unit (ms); LUMARO_NLI_LOCK_WAIT_MS shortens it for tests.
static int search_lock_wait_ms()
{
    static const int n = Lm_Env_MSec("LUMARO_NLI_LOCK_WAIT_MS", 60000);
    return n;
}
// Hits per catalogue query: the query binds three values per hit, and SQLite refuses a statement
// past its limit on parameters (32,766 by default), so a long hit list goes in parts whose rows
// are merged by distance, as one query would order them. A statement's making grows faster than
// its hits: parts of 1,000 cost half the time of parts of 10,000.
static const size_t kHitsPerQuery = 1000;

static const char kDaemon[] = "visagent";

typedef std::tuple<std::string, long, float> Hit;

// Tells the recognition daemon to resume and then gives the search lock back, whichever way the
// search ends. The signal goes to the daemon of this root through its lock file.
class Search_Hold {
public:
    ~Search_Hold()
    {
        Signal_Daemon(kDaemon, LM_VISAGENT_LOCK_FILE, SIGUSR2);
        if (fd > 0)
            Release_File_Lock(fd);
    }
    int fd = -1;
};

static std::string run_file(const char* pszName)
{
    return std::string(LM_AI_RUN_DIR) + "/" + pszName;
}

// Enough memory for the engine: available at least a fifth of the total plus 358400 KB, the total
// taken in single precision as the rule was set. 0, -5 figures unreadable, -12 too little.
static int memory_check()
{
    unsigned long long total = 0, available = 0;
    if (Get_Total_Available_Memory(&total, &available) != 1)
        return -5;
    return (double)available < 0.2 * (double)(float)total + 358400.0 ? -12 : 0;
}

// A distance the answer gives as a JSON number of either kind.
static bool read_distance(json_object* hit, float& distance)
{
    json_object* value = nullptr;
    if (Json_Dict_Find_Obj(hit, "distance", &value) != 0 ||
        !(json_object_is_type(value, json_type_double) || json_object_is_type(value, json_type_int)))
        return false;
    distance = (float)json_object_get_double(value);
    return true;
}

// The answer's hits in its order; an entry without storage, inode or distance is passed over.
static void read_hits(json_object* answer, std::vector<Hit>& vHits)
{
    json_object* list = nullptr;
    if (Json_Dict_Find_Obj(answer, "search_result_list", &list) != 0)
        return;
    int n = Json_List_Size(list);
    for (int i = 0; i < n; ++i) {
        json_object* hit = Json_List_Child(list, i);
        const char* storage = nullptr;
        int64_t inode = 0;
        float distance = 0;
        if (Json_Dict_Find_Str(hit, "storage", &storage) == 0 && Json_Dict_Find_Int64(hit, "inode", &inode) == 0 &&
            read_distance(hit, distance))
            vHits.emplace_back(storage, (long)inode, distance);
    }
}

// The last member of that key (offsets from base), as the JSON layer keeps the last of equal keys.
static const Json_Member_Span* last_member(const std::vector<Json_Member_Span>& vMembers, const char* base,
                                           const char* pszKey)
{
    size_t cbKey = strlen(pszKey);
    const Json_Member_Span* found = nullptr;
    for (const Json_Member_Span& member : vMembers)
        if (member.keyEnd - member.keyBegin == cbKey && memcmp(base + member.keyBegin, pszKey, cbKey) == 0)
            found = &member;
    return found;
}

static bool plain_keys(const std::vector<Json_Member_Span>& vMembers)
{
    for (const Json_Member_Span& member : vMembers)
        if (member.blKeyEscaped)
            return false;
    return true;
}

// The answer's hits read from its text, the same as read_hits finds them, without a JSON value per
// hit: the answer of a large library holds tens of thousands. false, vHits undefined, for a text
// this reader leaves to the JSON layer (not strict JSON, an escaped key or storage text).
static bool hits_from_text(const std::string& text, std::vector<Hit>& vHits)
{
    std::vector<Json_Member_Span> members;
    size_t close = 0;
    if (Json_Object_Members(text.data(), text.size(), members, close) != 0 || !plain_keys(members))
        return false;
    const Json_Member_Span* found = last_member(members, text.data(), "search_result_list");
    if (!found)
        return true;
    const char* list = text.data() + found->valueBegin;
    std::vector<std::pair<size_t, size_t>> elements;
    if (Json_Array_Elements(list, found->valueEnd - found->valueBegin, elements) != 0)
        return true;
    for (const std::pair<size_t, size_t>& element : elements) {
        const char* base = list + element.first;
        if (*base != '{')
            continue;
        Json_Object_Members(base, element.second - element.first, members, close);
        if (!plain_keys(members))
            return false;
        const Json_Member_Span* storage = last_member(members, base, "storage");
        const Json_Member_Span* inode = last_member(members, base, "inode");
        const Json_Member_Span* distance = last_member(members, base, "distance");
        if (!storage || !inode || !distance || base[storage->valueBegin] != '"')
            continue;
        std::string name(base + storage->valueBegin + 1, storage->valueEnd - storage->valueBegin - 2);
        if (name.find('\\') != std::string::npos)
            return false;
        // An integer token for the inode, any number for the distance; other values miss the hit.
        std::string number(base + inode->valueBegin, inode->valueEnd - inode->valueBegin);
        char first = base[distance->valueBegin];
        if (!(number[0] == '-' || isdigit((unsigned char)number[0])) || number.find_first_of(".eE") != std::string::npos ||
            !(first == '-' || isdigit((unsigned char)first)))
            continue;
        vHits.emplace_back(name, strtol(number.c_str(), nullptr, 10), (float)strtod(base + distance->valueBegin, nullptr));
    }
    return true;
}

// The hits that the manager's file-info view holds within the window, closest first: a manager
// result. Equal distances keep the order of the parts.
static int list_hits(SmartDB::DBManager& manager, long tStart, long tEnd, std::vector<Hit>& vHits,
                     std::vector<SmartDB::MediaInfo>& vMedia)
{
    for (size_t from = 0; from < vHits.size(); from += kHitsPerQuery) {
        std::vector<Hit> part(vHits.begin() + (long)from,
                              vHits.begin() + (long)std::min(vHits.size(), from + kHitsPerQuery));
        size_t had = vMedia.size();
        int rc = manager.List_NLI_Searched_Media(tStart, tEnd, part, vMedia);
        if (Judge_Manager_Result(rc) != 0)
            return rc;
        std::inplace_merge(vMedia.begin(), vMedia.begin() + (long)had, vMedia.end(),
                           [](const SmartDB::MediaInfo& a, const SmartDB::MediaInfo& b) {
                               return a.dDistance < b.dDistance;
                           });
    }
    return 0;
}

// Steps after the engine ran: the user's view, the answer's hits in it. Deletes the request and
// the answer when the catalogue answered.
static int searched_media(const char* pszUser, long tStart, long tEnd, std::vector<SmartDB::MediaInfo>& vMedia)
{
    SmartDB::DBManager manager;
    int rc = Judge_Manager_Result(manager.Use_User_Media_View(pszUser));
    if (rc != 0)
        return rc;
    std::vector<Hit> hits;
    std::string text;
    Json_Text_From_File(run_file(LM_AI_SEARCH_ANSWER).c_str(), text);
    if (!hits_from_text(text, hits)) {
        hits.clear();
        RAIIful_Json answer(Json_From_File(run_file(LM_AI_SEARCH_ANSWER).c_str()));
        if (!Json_Is_Dict(answer))
            return -161;
        read_hits(answer, hits);
    }
    rc = Judge_Manager_Result(list_hits(manager, tStart, tEnd, hits, vMedia));
    if (rc != 0)
        return rc;
    unlink(Lm_Path(run_file(LM_AI_SEARCH_REQUEST)).c_str());
    unlink(Lm_Path(run_file(LM_AI_SEARCH_ANSWER)).c_str());
    return 0;
}

int NLI_Search(const char* pszUser, const char* pszKeyword, int iSearchType, long tStart, long tEnd,
               json_object* ptjSearchedMediaList)
{
    Search_Hold hold;
    int rc = Get_File_Lock(LM_NLI_SEARCH_LOCK, search_lock_wait_ms(), hold.fd);
    if (rc != 0)
        return rc;
    int enabled = 0;
    Get_AI_Album_Enabled("scene", enabled);
    if (!enabled)
        return -153;
    rc = memory_check();
    if (rc != 0)
        return rc;
    if (!pszUser || !*pszUser || !pszKeyword || !*pszKeyword || (iSearchType != 0 && iSearchType != 1) ||
        !Json_Is_List(ptjSearchedMediaList))
        return -22;

    RAIIful_Json request(Json_Dict_Init());
    if (!request)
        return -161;
    Json_Dict_Add_Str(request, iSearchType == 1 ? "search_by_img" : "search_by_text", pszKeyword);
    Json_Dict_Add_Str(request, "CMD", LM_AI_CMD_SEARCH);
    // The request lives for one engine run: readers must see it whole, a crash may lose it.
    const char* text = Json_To_Plain_String(request);
    if (text)
        Write_File_Atomically(run_file(LM_AI_SEARCH_REQUEST).c_str(), text, strlen(text), LM_MODE_KEEP, LM_EPHEMERAL);

    Signal_Daemon(kDaemon, LM_VISAGENT_LOCK_FILE, SIGUSR1);
    // Only the scene switch may cancel a search: nothing here withdraws it.
    int keep = 1;
    rc = Execute_Recognition_Command("nli_search", keep);
    if (rc < 0)
        return rc;

    std::vector<SmartDB::MediaInfo> media;
    rc = searched_media(pszUser, tStart, tEnd, media);
    if (rc != 0)
        return rc;
    for (const SmartDB::MediaInfo& info : media) {
        json_object* item = New_Smart_Media_Item(info, false, true);
        if (!item || Json_List_Add_Dict(ptjSearchedMediaList, item) != 0)
            return -12;
    }
    return 0;
}
