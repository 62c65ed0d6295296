// Share-link sessions: random session IDs kept in share_login.log (mode 0600) with their album
// and last use; a session lives while it is used within "HttpExpire" rough ticks (seconds).
#include "catalogue/core/share_sessions.h"

#include "base/root_path.h"
#include "host/accounts.h"
#include "host/file_lock.h"
#include "catalogue/core/conf_sections.h"
#include "catalogue/core/share_link_checks.h"
#include "catalogue/core/share_link_urls.h"
#include "catalogue/core/share_links.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Live sessions one album may hold; a flood of new visitors then costs only that album's
// visitors their sessions, never another album's.
static const size_t kSessionsPerAlbum = 500;
// Live sessions of one album made for one client address (Share_Fail_Client's form): a client
// that asks for more loses its own oldest, so that it cannot crowd the album's other visitors out.
// Room for a household or an office behind one address.
static const size_t kSessionsPerClient = 32;

// "HttpExpire" of the host's settings. 0, the host's error, or -22 when it is no number.
static int read_http_expire(uint32_t& expire)
{
    char text[32] = "";
    int rc = Hostapi_Get_Conf_File_String_Value(LM_NAS_CONF_PATH, LM_NAS_CONF_SECTION, "HttpExpire", text,
                                                sizeof text);
    if (rc < 0)
        return rc;
    char* end = nullptr;
    errno = 0;
    unsigned long value = strtoul(text, &end, 10);
    if (end == text || *end || errno || text[0] == '-' || value > UINT32_MAX)
        return -22;
    expire = (uint32_t)value;
    return 0;
}

// A session's text after its stamp: the key of its link (Share_Link_Session_Key), and a tab and the
// client it was made for when one was known.
static std::string_view key_of(std::string_view rest)
{
    return rest.substr(0, rest.find('\t'));
}

static std::string_view client_of(std::string_view rest)
{
    const size_t tab = rest.find('\t');
    return tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
}

// A client text of the form of an address (or a /64), the only texts kept with a session: no other
// may reach the file's syntax.
static bool is_client_form(const char* client)
{
    if (!client || !*client)
        return false;
    for (const char* c = client; *c; ++c)
        if (!isxdigit((unsigned char)*c) && *c != '.' && *c != ':' && *c != '/')
            return false;
    return true;
}

// The rest of a new session's value: the key, and the client when one of that form is known.
static std::string session_rest(const char* key, const char* client)
{
    return is_client_form(client) ? std::string(key) + "\t" + client : std::string(key);
}

// A session value "%08X\t<rest>": its stamp and rest. false when it does not parse.
static bool parse_session(const char* value, uint32_t& stamp, const char*& album)
{
    char* end = nullptr;
    if (!value || !isxdigit((unsigned char)value[0]))
        return false;
    unsigned long number = strtoul(value, &end, 16);
    if (end - value > 8 || *end != '\t' || !end[1])
        return false;
    stamp = (uint32_t)number;
    album = end + 1;
    return true;
}

static bool is_alive(uint32_t stamp, uint32_t expire)
{
    return Diff_Rough_Tick(stamp) <= expire;
}

// A session's value stamped now, with its rest (session_rest).
static std::string session_value(std::string_view rest)
{
    char stamp[16];
    snprintf(stamp, sizeof stamp, "%08X", Get_Rough_Tick());
    return std::string(stamp) + "\t" + std::string(rest);
}

// Unlinks a pair and frees it.
static void drop_pair(T_STR_PAIR_NODE** link)
{
    T_STR_PAIR_NODE* pair = *link;
    *link = pair->ptNext;
    pair->ptNext = nullptr;
    Release_Pair_List(pair);
}

// Drops every pair that does not parse as a session or is no longer alive.
static void purge_dead(T_STR_SECT_NODE* sect, uint32_t expire)
{
    T_STR_PAIR_NODE** link = &sect->ptspNode;
    while (*link) {
        T_STR_PAIR_NODE* pair = *link;
        uint32_t stamp = 0;
        const char* album = nullptr;
        if (parse_session(pair->pszValue, stamp, album) && is_alive(stamp, expire)) {
            link = &pair->ptNext;
            continue;
        }
        drop_pair(link);
    }
}

// 16 characters from 12 bytes of the kernel's random source: Base64 with "+" as "-" and "/"
// as ".". There is no fallback: without random bytes no session is made.
static int make_session_id(std::string& id)
{
    unsigned char bytes[12];
    int rc = Share_Random_Bytes(bytes, sizeof bytes);
    if (rc < 0)
        return rc;
    id = Base64_Encode(bytes, sizeof bytes);
    if (id.size() != LM_SHARE_SESSION_ID_LENGTH)
        return -5;
    for (char& c : id) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '.';
    }
    return 0;
}

// The read-modify-write of the session file: the whole file is written from the list read
// under the lock, one parse per change. Purging before each change keeps the file bounded by
// the sessions alive, however many visitors come. nMissing answers a missing file or section;
// CONF_MISSING_IS_EMPTY makes them instead. change gets the section and the host's expiry.
static int change_sessions(int nMissing, const std::function<int(T_STR_SECT_NODE* sect, uint32_t expire)>& change)
{
    uint32_t expire = 0;
    int rc = read_http_expire(expire);
    if (rc < 0)
        return rc;
    Conf_Change_Rules rules;
    rules.nMissing = nMissing;
    rules.mode = LM_SHARE_FILE_MODE;
    // Sessions lost in a crash (all of them, should it leave the file empty) cost their visitors
    // one more visit of the link; the two syncs of a durable write, or the write-out ext4 makes a
    // rename over the file wait for, would be most of every visitor request.
    rules.durability = LM_DISPOSABLE;
    return Conf_Change_File(LM_SHARE_LOGIN_LOG_PATH, rules, [&](T_STR_SECT_NODE** all) {
        T_STR_SECT_NODE* sect = Search_Sect_Node(*all, LM_SHARE_SESSION_SECTION);
        if (!sect && nMissing != CONF_MISSING_IS_EMPTY)
            return nMissing;
        if (!sect && !(sect = Create_Sect_Node(all, LM_SHARE_SESSION_SECTION)))
            return -12;
        purge_dead(sect, expire);
        return change(sect, expire);
    });
}

// One live session of the album that makes room: its age and its place among all sessions.
struct room_candidate {
    uint32_t age;
    size_t order;
};

// The places of the sessions to drop so that one more fits under cap, in increasing order: the least
// recently used ones: the oldest stamps, and on equal stamps (one second) the earlier in the list.
// Revival stamps a session and moves it to the end of the list, unless a cookie's revival finds it
// stamped this second already: within one second, sessions go in the order they were made or first
// revived.
static std::vector<size_t> least_recently_used(std::vector<room_candidate>& mine, size_t cap)
{
    std::vector<size_t> doomed;
    if (mine.size() < cap)
        return doomed;
    const size_t excess = mine.size() - cap + 1;
    std::partial_sort(mine.begin(), mine.begin() + excess, mine.end(),
                      [](const room_candidate& a, const room_candidate& b) {
                          return a.age != b.age ? a.age > b.age : a.order < b.order;
                      });
    for (size_t i = 0; i < excess; ++i)
        doomed.push_back(mine[i].order);
    std::sort(doomed.begin(), doomed.end());
    return doomed;
}

// The sessions to drop so that one more of the album, made for the client, fits: the client's own
// least recently used ones when it holds its share already, else the album's.
static std::vector<size_t> room_for(std::vector<room_candidate>& mine, std::vector<room_candidate>& clients)
{
    if (clients.size() >= kSessionsPerClient)
        return least_recently_used(clients, kSessionsPerClient);
    return least_recently_used(mine, kSessionsPerAlbum);
}

// Makes room for one more session of the album (its key) made for the client. Runs after
// purge_dead: all parse.
static void make_room(T_STR_SECT_NODE* sect, const char* albumId, const std::string& client)
{
    std::vector<room_candidate> mine, clients;
    const uint32_t now = Get_Rough_Tick();
    size_t order = 0;
    for (const T_STR_PAIR_NODE* pair = sect->ptspNode; pair; pair = pair->ptNext, ++order) {
        uint32_t stamp = 0;
        const char* album = nullptr;
        if (!parse_session(pair->pszValue, stamp, album) || key_of(album) != albumId)
            continue;
        mine.push_back({Diff_Rough_Tick(stamp, now), order});
        if (!client.empty() && client_of(album) == client)
            clients.push_back(mine.back());
    }
    const std::vector<size_t> doomed = room_for(mine, clients);
    T_STR_PAIR_NODE** link = &sect->ptspNode;
    size_t next = 0;
    for (order = 0; *link && next < doomed.size(); ++order) {
        if (order == doomed[next]) {
            drop_pair(link);
            ++next;
        } else {
            link = &(*link)->ptNext;
        }
    }
}

// Moves a pair to the end of the section, where the most recently used sessions are.
static void move_to_end(T_STR_SECT_NODE* sect, const char* key)
{
    T_STR_PAIR_NODE** link = &sect->ptspNode;
    while (*link && strcmp((*link)->szKey, key) != 0)
        link = &(*link)->ptNext;
    if (!*link || !(*link)->ptNext)
        return;
    T_STR_PAIR_NODE* pair = *link;
    *link = pair->ptNext;
    pair->ptNext = nullptr;
    T_STR_PAIR_NODE** tail = link;
    while (*tail)
        tail = &(*tail)->ptNext;
    *tail = pair;
}

// Classes of the characters of the session file's lines, looked up rather than compared in turn
// (thousands of lines are read for one change).
struct char_classes {
    bool id[256];     // may stand in a session ID: the Base64 alphabet with "-" and "."
    int8_t hex[256];  // a hex digit's value, -1 for any other character
    bool escape[256]; // ends a plain album: a character the parser would read otherwise
    constexpr char_classes() : id(), hex(), escape()
    {
        for (int c = 0; c < 256; ++c) {
            id[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
            hex[c] = (int8_t)(c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                          : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
            escape[c] = c == '\\' || c == '\r' || c == '\0';
        }
    }
};
static constexpr char_classes kChars;

// Whether a text has the form of the session IDs this file hands out (cookie values, keys).
static bool is_session_id_form(std::string_view value)
{
    if (value.size() != LM_SHARE_SESSION_ID_LENGTH)
        return false;
    for (char c : value)
        if (!kChars.id[(unsigned char)c])
            return false;
    return true;
}

// A line of the session file as this module writes it: "<ID> = <hex stamp>\t<album>".
struct plain_line {
    std::string_view text; // without its line break
    std::string_view id;
    uint32_t stamp;
    std::string_view album;
};

// Reads one such line: an ID, " = ", one to eight hex digits, a tab and an album holding no
// escape. The parser reads such a line as this, and the formatter writes its pair back as it was.
static bool parse_plain_line(std::string_view text, plain_line& line)
{
    const size_t n = LM_SHARE_SESSION_ID_LENGTH;
    const char* p = text.data();
    const char* end = p + text.size();
    if (text.size() < n + 3 || memcmp(p + n, " = ", 3) != 0 || !is_session_id_form(std::string_view(p, n)))
        return false;
    const char* value = p + n + 3;
    uint32_t stamp = 0;
    const char* at = value;
    for (; at < end && at - value <= 8; ++at) {
        const int digit = kChars.hex[(unsigned char)*at];
        if (digit < 0)
            break;
        stamp = stamp << 4 | (uint32_t)digit;
    }
    // One to eight digits, the tab, and an album of at least one character.
    if (at == value || at - value > 8 || at + 1 >= end || *at != '\t')
        return false;
    for (const char* c = at + 1; c < end; ++c)
        if (kChars.escape[(unsigned char)*c])
            return false;
    line.text = text;
    line.id = std::string_view(p, n);
    line.stamp = stamp;
    line.album = std::string_view(at + 1, (size_t)(end - at - 1));
    return true;
}

// The lines of a text: a count of its line breaks.
static size_t count_lines(std::string_view text)
{
    size_t lines = 0;
    for (const char* at = text.data(); (at = static_cast<const char*>(memchr(at, '\n', (size_t)(text.data() + text.size() - at))));
         ++at)
        ++lines;
    return lines;
}

// Whether an ID was seen before among those of one file: an open-addressed set of their places
// in the text, at most three quarters full for the lines the text holds.
class seen_ids {
public:
    seen_ids(std::string_view text, size_t lines) : m_text(text)
    {
        size_t slots = 64;
        while (slots * 3 < lines * 4)
            slots *= 2;
        m_slots.assign(slots, 0);
    }
    // Adds an ID viewed in the text; false when it was there already.
    bool Add(std::string_view id)
    {
        size_t i = find(id);
        if (m_slots[i])
            return false;
        m_slots[i] = (uint32_t)(id.data() - m_text.data()) + 1;
        return true;
    }
    // Whether an ID (of the form of the IDs) is among those added.
    bool Has(std::string_view id) const { return m_slots[find(id)] != 0; }

private:
    // The slot of the ID, or the free slot where it would go.
    size_t find(std::string_view id) const
    {
        uint64_t a = 0, b = 0;
        memcpy(&a, id.data(), 8);
        memcpy(&b, id.data() + 8, 8);
        const size_t mask = m_slots.size() - 1;
        size_t i = (size_t)((a * 0x9E3779B97F4A7C15ull) ^ b) & mask;
        while (m_slots[i] && m_text.substr(m_slots[i] - 1, id.size()) != id)
            i = (i + 1) & mask;
        return i;
    }

    std::string_view m_text;
    std::vector<uint32_t> m_slots; // place + 1 of an ID in the text; 0 free
};

// The session file read in place under its lock, for a change that keeps, drops and appends whole
// lines: the file then reads as it would through the conf parser, purge_dead and the formatter,
// without a node per session, and the new file is written from views of the old one's text rather
// than a copy (with thousands of sessions a copy is dozens of fresh pages). Holds only when the file
// is in this module's own form (its one section, every line a session line, no ID twice);
// otherwise the file is parsed.
struct plain_sessions {
    Conf_File_Text file;
    std::vector<std::string_view> dead; // the lines purge_dead drops, in file order
    std::unique_ptr<seen_ids> ids;      // every ID of the file

    // Reads the file and hands each live line to live, in file order. 0 read; 1 the file is of
    // another form (or missing, or empty), and what live was handed counts for nothing; -37 no lock.
    int Read(RAIIful::Lock& lock, uint32_t expire, const std::function<void(const plain_line&)>& live)
    {
        if (lock.Get(LM_SHARE_LOGIN_LOG_PATH) != 0)
            return -37;
        static const std::string_view header = "[" LM_SHARE_SESSION_SECTION "]\n";
        if (file.Open(LM_SHARE_LOGIN_LOG_PATH) != 0)
            return 1;
        const std::string_view text = file.Text();
        if (text.substr(0, header.size()) != header || text.back() != '\n')
            return 1;
        if (text.size() > UINT32_MAX)
            return 1;
        ids.reset(new seen_ids(text, count_lines(text)));
        const uint32_t now = Get_Rough_Tick();
        for (size_t pos = header.size(); pos < text.size();) {
            const size_t end = text.find('\n', pos);
            plain_line line;
            // The parser would fold a repeated ID into one pair.
            if (!parse_plain_line(text.substr(pos, end - pos), line) || !ids->Add(line.id))
                return 1;
            pos = end + 1;
            if (Diff_Rough_Tick(line.stamp, now) <= expire)
                live(line);
            else
                dead.push_back(line.text);
        }
        return 0;
    }

    // Writes the file without its dead lines and the lines dropped (views of its text, in file
    // order), and then the line of the session given, stamped now, with its rest. 0 or -errno.
    int Write(const std::vector<std::string_view>& dropped, const std::string& id, std::string_view rest) const
    {
        const std::string_view text = file.Text();
        const std::string last = id + " = " + session_value(rest) + "\n";
        std::vector<struct iovec> pieces;
        pieces.reserve(dead.size() + dropped.size() + 2);
        const char* from = text.data();
        auto piece = [&pieces](const char* data, size_t size) {
            pieces.push_back({const_cast<char*>(data), size});
        };
        // The two lists merged in file order; each line leaves out its line break too.
        for (size_t d = 0, k = 0; d < dead.size() || k < dropped.size();) {
            const bool take_dead = k == dropped.size() || (d < dead.size() && dead[d].data() < dropped[k].data());
            const std::string_view line = take_dead ? dead[d++] : dropped[k++];
            piece(from, (size_t)(line.data() - from));
            from = line.data() + line.size() + 1;
        }
        piece(from, (size_t)(text.data() + text.size() - from));
        piece(last.data(), last.size());
        return Write_File_Pieces_Atomically(LM_SHARE_LOGIN_LOG_PATH, pieces.data(), pieces.size(),
                                            LM_SHARE_FILE_MODE, LM_DISPOSABLE);
    }
};

// Create_Share_Link_Session's change on the parsed file, for the link's key and the client (""
// when unknown). A missing file or section is made with the first session.
static int create_parsed(const char* albumId, const std::string& client, std::string& id)
{
    return change_sessions(CONF_MISSING_IS_EMPTY, [&](T_STR_SECT_NODE* sect, uint32_t) {
        const char* taken = nullptr;
        do {
            int made = make_session_id(id);
            if (made < 0)
                return made;
        } while (Get_Pair_String_Buffer(sect, id.c_str(), &taken) == 0);
        make_room(sect, albumId, client);
        return Set_Pair_String_Value(sect, id.c_str(), session_value(session_rest(albumId, client.c_str())).c_str());
    });
}

// The same change on a file of this module's form. 1 when the file is of
// another form (nothing done).
static int create_plain(const char* albumId, const std::string& client, uint32_t expire, std::string& id)
{
    RAIIful::Lock lock;
    plain_sessions sessions;
    std::vector<room_candidate> mine, clients; // order: the place in mine_lines
    std::vector<std::string_view> mine_lines;
    const uint32_t now = Get_Rough_Tick();
    int rc = sessions.Read(lock, expire, [&](const plain_line& line) {
        if (key_of(line.album) != albumId)
            return;
        mine.push_back({Diff_Rough_Tick(line.stamp, now), mine_lines.size()});
        mine_lines.push_back(line.text);
        if (!client.empty() && client_of(line.album) == client)
            clients.push_back(mine.back());
    });
    if (rc != 0)
        return rc;
    // A dead session's ID is passed over too: it is as unlikely as any other.
    do {
        if ((rc = make_session_id(id)) < 0)
            return rc;
    } while (sessions.ids->Has(id));
    std::vector<std::string_view> dropped;
    for (size_t order : room_for(mine, clients))
        dropped.push_back(mine_lines[order]);
    return sessions.Write(dropped, id, session_rest(albumId, client.c_str()));
}

// A new session under the link's key, for the client ("" when unknown).
static int create_session(const std::string& key, const char* pszClient, char** ppszSessionID)
{
    if (key.empty() || !ppszSessionID)
        return -22;
    uint32_t expire = 0;
    int rc = read_http_expire(expire);
    if (rc < 0)
        return rc;
    const std::string client = is_client_form(pszClient) ? pszClient : "";
    std::string id;
    if ((rc = create_plain(key.c_str(), client, expire, id)) == 1)
        rc = create_parsed(key.c_str(), client, id);
    if (rc < 0)
        return rc;
    *ppszSessionID = Clone_String(id.c_str());
    return *ppszSessionID ? 0 : -12;
}

// The key the album's sessions go under now: the album ID itself when it has no record.
static std::string current_key(const char* albumId)
{
    Lm_Link_Record record;
    return Read_Share_Link_Record(albumId, record) == 0 ? record.strSessionKey : std::string(albumId);
}

int Create_Share_Link_Session(const char* pszAlbumID, char** ppszSessionID)
{
    if (!pszAlbumID || !*pszAlbumID)
        return -22;
    return create_session(current_key(pszAlbumID), nullptr, ppszSessionID);
}

int Open_Share_Link_Session(const Lm_Link_Record& link, const char* pszClient, char** ppszSessionID)
{
    return create_session(link.strSessionKey, pszClient, ppszSessionID);
}

// Whether a stored session value is a live session of this album.
static bool live_session_of(const char* stored, const char* albumId, uint32_t expire)
{
    uint32_t stamp = 0;
    const char* album = nullptr;
    // A session of another album, or of this one's link before its last epoch, is no session of it.
    return parse_session(stored, stamp, album) && is_alive(stamp, expire) && key_of(album) == albumId;
}

// The live session of this album named by one cookie value, or false.
static bool cookie_session_ok(const T_STR_SECT_NODE* sect, const std::string& value, const char* albumId,
                              uint32_t expire)
{
    const char* stored = nullptr;
    if (value.empty() || Get_Pair_String_Buffer(sect, value.c_str(), &stored) != 0)
        return false;
    return live_session_of(stored, albumId, expire);
}

// Hands out a copy of the session ID: 0, or -12.
static int hand_out(const std::string& sessionId, char** ppszSessionID)
{
    *ppszSessionID = Clone_String(sessionId.c_str());
    return *ppszSessionID ? 0 : -12;
}

// The session file as this module writes it: its one section and nothing else, so that a line is
// found by its key without parsing the whole file (a value holds no line break, a key never
// starts with "["). False for a file of another form, which is then parsed.
static bool is_plain_session_text(std::string_view text)
{
    const std::string_view header = "[" LM_SHARE_SESSION_SECTION "]\n";
    if (text.substr(0, header.size()) != header)
        return false;
    // "[" is no ID character and rare in a value: look for it, not for every line break.
    for (size_t at = text.find('[', header.size()); at != std::string_view::npos; at = text.find('[', at + 1))
        if (text[at - 1] == '\n')
            return false;
    return true;
}

// The value of a session in plain session text, as the parser would read it (a repeated key: the
// later value). 1 found, 0 none, -1 a value with an escape (left to the parser).
static int plain_session_value(std::string_view text, const std::string& id, std::string& value)
{
    const std::string start = "\n" + id + " = ";
    // The last of its lines, each found by memmem rather than by a compare at every place.
    const char* found = nullptr;
    for (const char* from = text.data(); from < text.data() + text.size();) {
        const void* hit = memmem(from, (size_t)(text.data() + text.size() - from), start.data(), start.size());
        if (!hit)
            break;
        found = static_cast<const char*>(hit);
        from = found + 1;
    }
    if (!found)
        return 0;
    size_t at = (size_t)(found - text.data()) + start.size();
    size_t end = text.find('\n', at);
    value = std::string(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    return value.find('\\') == std::string::npos ? 1 : -1;
}

// A file as it stands: rewritten, it is another file (the writers rename a new one into place);
// changed in place, its size or time moves.
struct file_mark {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime = {0, 0};

    static file_mark Of(const char* path)
    {
        file_mark mark;
        struct stat st;
        if (stat(Lm_Path(path).c_str(), &st) == 0) {
            mark.dev = st.st_dev;
            mark.ino = st.st_ino;
            mark.size = st.st_size;
            mark.mtime = st.st_mtim;
        }
        return mark;
    }
    bool operator==(const file_mark& o) const
    {
        return size >= 0 && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// The session this process revived from its cookie last: the act that serves the request looks for
// the same session right after the gate revived it. While the second, the cookie, the session file
// and the link store are all as they were, the look would find what the revival found (a session
// stamped this second, of a link not expired this second), so it is answered from here.
struct revived_session {
    std::string album, id;
    uint32_t tick = 0;
    time_t second = 0;
    file_mark sessions, links;
};
static revived_session g_revived;

static void remember_revival(const char* albumId, const std::string& id)
{
    g_revived.album = albumId;
    g_revived.id = id;
    g_revived.tick = Get_Rough_Tick();
    g_revived.second = time(nullptr);
    g_revived.sessions = file_mark::Of(LM_SHARE_LOGIN_LOG_PATH);
    g_revived.links = file_mark::Of(LM_SHARE_ALBUM_CONF_PATH);
}

// Whether the request's one cookie of the album names the session revived this second, with both
// files untouched since.
static bool revived_just_now(const char* albumId, const std::vector<std::string>& values)
{
    return !g_revived.id.empty() && values.size() == 1 && values[0] == g_revived.id && g_revived.album == albumId &&
           g_revived.second == time(nullptr) && g_revived.tick == Get_Rough_Tick() &&
           file_mark::Of(LM_SHARE_LOGIN_LOG_PATH) == g_revived.sessions &&
           file_mark::Of(LM_SHARE_ALBUM_CONF_PATH) == g_revived.links;
}

int Get_AlbumID_SessionID_From_HTTP_Header(const char* pszAlbumID, const std::vector<std::string>& values,
                                           char** ppszSessionID)
{
    if (!pszAlbumID || !ppszSessionID)
        return -22;
    uint32_t expire = 0;
    int rc = read_http_expire(expire);
    if (rc < 0)
        return rc;
    Lm_Link_Record link;
    const bool recorded = Read_Share_Link_Record(pszAlbumID, link) == 0;
    const std::string key = recorded ? link.strSessionKey : std::string(pszAlbumID);
    if (revived_just_now(key.c_str(), values))
        return hand_out(values[0], ppszSessionID);
    Conf_File_Text file;
    if (file.Open(LM_SHARE_LOGIN_LOG_PATH) != 0)
        return -154;
    const std::string_view text = file.Text();
    const bool plain = is_plain_session_text(text);
    RAIIful_Sect_List sect;  // parsed only for a file of another form
    for (const std::string& value : values) {
        if (value.empty())
            continue;
        std::string stored;
        int found = plain && is_session_id_form(value) ? plain_session_value(text, value, stored) : -1;
        if (found < 0) {
            if (!sect && Get_Conf_File_Section(LM_SHARE_LOGIN_LOG_PATH, LM_SHARE_SESSION_SECTION, sect.Out()) != 0)
                return -154;
            if (!cookie_session_ok(sect, value, key.c_str(), expire))
                continue;
        } else if (found == 0 || !live_session_of(stored.c_str(), key.c_str(), expire)) {
            continue;
        }
        if ((rc = hand_out(value, ppszSessionID)))
            return rc;
        return !recorded || link.blExpired ? -62 : 0;
    }
    return -154;
}

// Refreshes a session known to be the album's: its stamp (its rest kept), and its place at the end
// of the list.
static int refresh(T_STR_SECT_NODE* sect, const char* sessionId)
{
    const char* stored = nullptr;
    uint32_t stamp = 0;
    const char* rest = nullptr;
    if (Get_Pair_String_Buffer(sect, sessionId, &stored) != 0 || !parse_session(stored, stamp, rest))
        return -62;
    const std::string value = session_value(rest);
    move_to_end(sect, sessionId);
    return Set_Pair_String_Value(sect, sessionId, value.c_str());
}

int Revive_Share_Link_Session(const char* pszAlbumID, const char* pszSessionID)
{
    if (!pszAlbumID || !pszSessionID)
        return -22;
    const std::string key = current_key(pszAlbumID);
    int rc = change_sessions(-74, [&](T_STR_SECT_NODE* sect, uint32_t) {
        const char* stored = nullptr;
        if (!*pszSessionID || Get_Pair_String_Buffer(sect, pszSessionID, &stored) != 0)
            return -62;
        uint32_t stamp = 0;
        const char* album = nullptr;
        if (!parse_session(stored, stamp, album))
            return -62;
        if (key_of(album) != key)
            return -42;
        return refresh(sect, pszSessionID);
    });
    return rc;
}

// Whether reviving one of these sessions would leave the file as it is but for its order: the file
// holds only the session section, and the first of them it holds is the album's, already stamped
// this second. Sessions stamped in one second count as equally recent, so such a session is not
// moved to the end either. The text is looked at, not parsed, so that a visitor's run of requests
// within one second reads thousands of sessions once each and writes none. Sets found to that
// session.
static bool revived_already(const char* albumId, const std::vector<std::string>& values, std::string& found)
{
    Conf_File_Text file;
    if (file.Open(LM_SHARE_LOGIN_LOG_PATH) != 0 || !is_plain_session_text(file.Text()))
        return false;
    for (const std::string& value : values) {
        std::string stored;
        const int present = is_session_id_form(value) ? plain_session_value(file.Text(), value, stored) : -1;
        if (present == 0)
            continue;
        uint32_t stamp = 0;
        const char* rest = nullptr;
        if (present < 0 || !parse_session(stored.c_str(), stamp, rest) || key_of(rest) != albumId ||
            stamp != Get_Rough_Tick())
            return false;
        found = value;
        return true;
    }
    return false;
}

// The cookie revival on the parsed file.
static int revive_parsed(const char* albumId, const std::vector<std::string>& values, std::string& found)
{
    return change_sessions(-154, [&](T_STR_SECT_NODE* sect, uint32_t expire) {
        for (const std::string& value : values) {
            if (!cookie_session_ok(sect, value, albumId, expire))
                continue;
            found = value;
            return refresh(sect, value.c_str());
        }
        return -154;
    });
}

// The same revival on a file of this module's form: the session moves to the end, stamped now.
// 1 when the file is of another form (nothing done).
static int revive_plain(const char* albumId, const std::vector<std::string>& values, uint32_t expire,
                        std::string& found)
{
    RAIIful::Lock lock;
    plain_sessions sessions;
    std::vector<std::string_view> lines(values.size()); // each cookie value's live line of the album
    std::vector<std::string_view> rests(values.size());
    int rc = sessions.Read(lock, expire, [&](const plain_line& line) {
        if (key_of(line.album) != albumId)
            return;
        for (size_t k = 0; k < values.size(); ++k)
            if (lines[k].empty() && line.id == values[k]) {
                lines[k] = line.text;
                rests[k] = line.album;
            }
    });
    if (rc != 0)
        return rc;
    for (size_t k = 0; k < values.size(); ++k) {
        if (lines[k].empty())
            continue;
        found = values[k];
        return sessions.Write({lines[k]}, found, rests[k]);
    }
    return -154;
}

int Revive_Share_Link_Session_From_Cookie(const Lm_Link_Record& link, const std::vector<std::string>& values,
                                          char** ppszSessionID)
{
    if (!ppszSessionID || link.strSessionKey.empty())
        return -22;
    if (values.empty())
        return -154;
    if (link.blExpired)
        return -62;
    const char* key = link.strSessionKey.c_str();
    // Held over the look and the change (the lock is reentrant), so that no other revival or
    // rewrite comes between them.
    RAIIful::Lock lock;
    if (lock.Get(LM_SHARE_LOGIN_LOG_PATH) != 0)
        return -37;
    std::string found;
    if (!revived_already(key, values, found)) {
        uint32_t expire = 0;
        int rc = read_http_expire(expire);
        if (rc < 0)
            return rc;
        if ((rc = revive_plain(key, values, expire, found)) == 1)
            rc = revive_parsed(key, values, found);
        if (rc < 0)
            return rc;
    }
    remember_revival(key, found);
    return hand_out(found, ppszSessionID);
}

int Revive_Share_Link_Session_From_Cookie(const char* pszAlbumID, const std::vector<std::string>& values,
                                          char** ppszSessionID)
{
    if (!pszAlbumID || !ppszSessionID)
        return -22;
    Lm_Link_Record link;
    if (Read_Share_Link_Record(pszAlbumID, link) != 0)
        return values.empty() ? -154 : -62;
    return Revive_Share_Link_Session_From_Cookie(link, values, ppszSessionID);
}
