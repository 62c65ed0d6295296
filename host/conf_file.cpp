// The host's conf files: "[section]" lines, each followed by its "key = value" lines.
// Order is kept; values are escaped so none can start a line; whole-file writes are atomic.
#include "host/conf_file.h"

#include "host/file_lock.h"
#include "base/root_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Names and values

// A section name is not empty, shorter than CONF_NAME_SIZE and holds no "]", line break nor NUL.
static bool valid_sect_name_view(std::string_view name)
{
    // The set of refused characters is given with its length, 4, so that the NUL byte counts as
    // one of them instead of ending the literal; "a]b", "a\nb" and an empty name are all refused.
    return !name.empty() && name.size() < CONF_NAME_SIZE &&
           name.find_first_of(std::string_view("]\r\n\0", 4)) == std::string_view::npos;
}

static bool valid_sect_name(const char* psz)
{
    // A null pointer is refused before a view is built from it, since a string_view cannot be made
    // from null.
    return psz && valid_sect_name_view(psz);
}

// A key is not empty, shorter than CONF_NAME_SIZE, does not start a section and holds no "=" nor
// line break (a key read from a file with a NUL byte is no key either).
static bool valid_key_view(std::string_view key)
{
    // A key may not start with "[" because walk_conf would then read a line such as "[x = y]" as a
    // section header, and it may not hold "=", because a line is split at its first " = ".
    return !key.empty() && key.size() < CONF_NAME_SIZE && key[0] != '[' &&
           key.find_first_of(std::string_view("=\r\n\0", 4)) == std::string_view::npos;
}

static bool valid_key(const char* psz)
{
    return psz && valid_key_view(psz);
}

// Appends a value with its backslashes and line breaks escaped.
static void append_escaped(std::string& out, const char* psz)
{
    // strcspn gives the run of ordinary characters up to the next backslash or line break; for
    // "a\nb" the output gains "a", then the two characters "\n", then "b". This way every stored
    // pair stays on one line.
    for (const char* p = psz; *p;) {
        size_t plain = strcspn(p, "\\\n\r");
        out.append(p, plain);
        p += plain;
        if (!*p)
            break;
        out += *p == '\\' ? "\\\\" : *p == '\n' ? "\\n" : "\\r";
        ++p;
    }
}

// This is the inverse of append_escaped. A backslash that is the last character, or one before any
// letter other than n or r, is kept as written. The input backslash, backslash, n gives backslash
// and n, so an escaped backslash followed by "n" is read back as written.
static std::string unescape_value(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\' || i + 1 == in.size()) {
            out += in[i];
            continue;
        }
        char c = in[i + 1];
        if (c == '\\')
            out += '\\';
        else if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else {
            out += '\\';
            out += c;
        }
        ++i;
    }
    return out;
}

// strtoll skips leading blanks, so " 42" gives 42. Trailing text, an empty text, no digits at all
// or a value outside long long (ERANGE) give -EINVAL, and *pll is left as it was.
static int parse_integer(const char* psz, long long* pll)
{
    if (!psz || !*psz)
        return -EINVAL;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(psz, &end, 10);
    if (errno || !end || *end || end == psz)
        return -EINVAL;
    *pll = v;
    return 0;
}

// The words match in any case, but the digits must match exactly, so "01" is refused.
static int parse_boolean(const char* psz, bool* pbl)
{
    if (!psz)
        return -EINVAL;
    if (!strcasecmp(psz, "true") || !strcasecmp(psz, "yes") || !strcmp(psz, "1")) {
        *pbl = true;
        return 0;
    }
    if (!strcasecmp(psz, "false") || !strcasecmp(psz, "no") || !strcmp(psz, "0")) {
        *pbl = false;
        return 0;
    }
    return -EINVAL;
}

// Lists in memory

void Release_Pair_List(T_STR_PAIR_NODE* ptList)
{
    // The next link is taken before the node is freed. The key needs no free of its own because it
    // lives inside the node.
    while (ptList) {
        T_STR_PAIR_NODE* next = ptList->ptNext;
        free(ptList->pszValue);
        free(ptList);
        ptList = next;
    }
}

void Release_Sect_List(T_STR_SECT_NODE* ptList)
{
    // Each section's pair list is released before its node.
    while (ptList) {
        T_STR_SECT_NODE* next = ptList->ptNext;
        Release_Pair_List(ptList->ptspNode);
        free(ptList);
        ptList = next;
    }
}

T_STR_SECT_NODE* Search_Sect_Node(T_STR_SECT_NODE* ptList, const char* pszName)
{
    // Names are compared exactly and case-sensitively, and the first section of that name wins.
    if (!pszName)
        return nullptr;
    for (; ptList; ptList = ptList->ptNext)
        if (strcmp(ptList->szName, pszName) == 0)
            return ptList;
    return nullptr;
}

// An existing section of the name is returned instead of a second one, and a new node goes to the
// end of the list, so file order is kept. With a null pptList the new node stands alone and
// belongs to the caller.
T_STR_SECT_NODE* Create_Sect_Node(T_STR_SECT_NODE** pptList, const char* pszName)
{
    if (!valid_sect_name(pszName))
        return nullptr;
    if (pptList) {
        T_STR_SECT_NODE* found = Search_Sect_Node(*pptList, pszName);
        if (found)
            return found;
    }
    T_STR_SECT_NODE* node = static_cast<T_STR_SECT_NODE*>(calloc(1, sizeof(T_STR_SECT_NODE)));
    if (!node)
        return nullptr;
    strcpy(node->szName, pszName);
    if (pptList) {
        T_STR_SECT_NODE** tail = pptList;
        while (*tail)
            tail = &(*tail)->ptNext;
        *tail = node;
    }
    return node;
}

static const T_STR_PAIR_NODE* find_pair(const T_STR_SECT_NODE* ptSect, const char* pszKey)
{
    // ptSect must not be null; every caller checks it first.
    for (const T_STR_PAIR_NODE* p = ptSect->ptspNode; p; p = p->ptNext)
        if (strcmp(p->szKey, pszKey) == 0)
            return p;
    return nullptr;
}

int Get_Pair_String_Buffer(const T_STR_SECT_NODE* ptSect, const char* pszKey, const char** ppszValue)
{
    // On success *ppszValue points into the node, so it stays valid only as long as the pair does.
    // A missing key gives -42.
    if (!ptSect || !pszKey || !ppszValue)
        return -EINVAL;
    const T_STR_PAIR_NODE* pair = find_pair(ptSect, pszKey);
    if (!pair)
        return -42;
    *ppszValue = pair->pszValue ? pair->pszValue : "";
    return 0;
}

int Get_Pair_Integer_Value(const T_STR_SECT_NODE* ptSect, const char* pszKey, long long* pllValue)
{
    const char* text = nullptr;
    // The key is looked up before pllValue is checked, so an absent key gives -42 even when
    // pllValue is null.
    int rc = Get_Pair_String_Buffer(ptSect, pszKey, &text);
    if (rc)
        return rc;
    if (!pllValue)
        return -EINVAL;
    return parse_integer(text, pllValue);
}

// A stored value as a 32-bit integer: 0, or -EINVAL for no number or one out of range.
static int parse_int32(const char* psz, int* pnValue)
{
    long long value = 0;
    // "3000000000" parses as a long long but is above INT_MAX, so it gives -EINVAL and *pnValue is
    // left untouched.
    int rc = parse_integer(psz, &value);
    if (rc)
        return rc;
    if (!pnValue || value < INT_MIN || value > INT_MAX)
        return -EINVAL;
    *pnValue = (int)value;
    return 0;
}

int Get_Pair_Integer_Value(const T_STR_SECT_NODE* ptSect, const char* pszKey, int* pnValue)
{
    const char* text = nullptr;
    int rc = Get_Pair_String_Buffer(ptSect, pszKey, &text);
    return rc ? rc : parse_int32(text, pnValue);
}

int Get_Pair_Boolean_Value(const T_STR_SECT_NODE* ptSect, const char* pszKey, bool* pblValue)
{
    const char* text = nullptr;
    int rc = Get_Pair_String_Buffer(ptSect, pszKey, &text);
    if (rc)
        return rc;
    if (!pblValue)
        return -EINVAL;
    return parse_boolean(text, pblValue);
}

int Get_Pair_Boolean_Value(const T_STR_SECT_NODE* ptSect, const char* pszKey, int* pnValue)
{
    // The text is read through the bool overload, so the same words are accepted and the result is
    // stored as 1 or 0.
    bool value = false;
    int rc = Get_Pair_Boolean_Value(ptSect, pszKey, &value);
    if (rc)
        return rc;
    if (!pnValue)
        return -EINVAL;
    *pnValue = value ? 1 : 0;
    return 0;
}

// A lone pair node holding copies of a valid key and a value; null when out of memory.
static T_STR_PAIR_NODE* new_pair(std::string_view key, const char* pszValue)
{
    // calloc zeroes the node, so ptNext is null and the key copied by memcpy is followed by a NUL
    // in szKey.
    T_STR_PAIR_NODE* node = static_cast<T_STR_PAIR_NODE*>(calloc(1, sizeof(T_STR_PAIR_NODE)));
    if (!node)
        return nullptr;
    node->pszValue = strdup(pszValue);
    if (!node->pszValue) {
        free(node);
        return nullptr;
    }
    memcpy(node->szKey, key.data(), key.size());
    return node;
}

// Sets or appends; blKeep leaves an existing value and returns 1.
static int set_pair(T_STR_SECT_NODE* ptSect, const char* pszKey, const char* pszValue, bool blKeep)
{
    if (!ptSect || !valid_key(pszKey) || !pszValue)
        return -EINVAL;
    // The walk keeps the address of each link, so when no key matches, tail is already the end
    // link where the new node is hung.
    T_STR_PAIR_NODE** tail = &ptSect->ptspNode;
    for (; *tail; tail = &(*tail)->ptNext) {
        if (strcmp((*tail)->szKey, pszKey) != 0)
            continue;
        // With blKeep set, 1 tells the caller that an existing value was left as it was.
        if (blKeep)
            return 1;
        // The copy is made before the old value is freed, so a failed strdup leaves the old value
        // in place.
        char* copy = strdup(pszValue);
        if (!copy)
            return -ENOMEM;
        free((*tail)->pszValue);
        (*tail)->pszValue = copy;
        return 0;
    }
    *tail = new_pair(pszKey, pszValue);
    return *tail ? 0 : -ENOMEM;
}

int Set_Pair_String_Value(T_STR_SECT_NODE* ptSect, const char* pszKey, const char* pszValue)
{
    return set_pair(ptSect, pszKey, pszValue, false);
}

int Set_Pair_String_Value_If_Not_Exist(T_STR_SECT_NODE* ptSect, const char* pszKey, const char* pszValue)
{
    return set_pair(ptSect, pszKey, pszValue, true);
}

int Set_Pair_Integer_Value(T_STR_SECT_NODE* ptSect, const char* pszKey, long long llValue)
{
    // The number is stored in decimal, so -5 is stored as "-5", which parse_integer reads back.
    std::string text = std::to_string(llValue);
    return set_pair(ptSect, pszKey, text.c_str(), false);
}

int Set_Pair_Boolean_Value(T_STR_SECT_NODE* ptSect, const char* pszKey, bool blValue)
{
    // "true" and "false" are words that parse_boolean reads back.
    return set_pair(ptSect, pszKey, blValue ? "true" : "false", false);
}

int Remove_Pair(T_STR_SECT_NODE* ptSect, const char* pszKey)
{
    if (!ptSect || !pszKey)
        return -EINVAL;
    // set_pair never makes two pairs with one key, so removing the first match removes the key.
    for (T_STR_PAIR_NODE** link = &ptSect->ptspNode; *link; link = &(*link)->ptNext) {
        if (strcmp((*link)->szKey, pszKey) != 0)
            continue;
        T_STR_PAIR_NODE* gone = *link;
        *link = gone->ptNext;
        // The node's link is cut so that Release_Pair_List frees this node alone and not the rest
        // of the list.
        gone->ptNext = nullptr;
        Release_Pair_List(gone);
        return 0;
    }
    return -42;
}

int Set_Sect_String_Value(T_STR_SECT_NODE** pptList, const char* pszSect, const char* pszKey,
                          const char* pszValue)
{
    // All arguments are checked before the section is made, so a bad key never leaves a new, empty
    // section behind. Because the name is already valid, a null result from Create_Sect_Node can
    // only mean out of memory.
    if (!pptList || !valid_sect_name(pszSect) || !valid_key(pszKey) || !pszValue)
        return -EINVAL;
    T_STR_SECT_NODE* sect = Create_Sect_Node(pptList, pszSect);
    if (!sect)
        return -ENOMEM;
    return Set_Pair_String_Value(sect, pszKey, pszValue);
}

// The keys of one section being read or copied, and its list's end: n pairs take O(n), not
// O(n^2) as through set_pair (the share-link session file holds thousands). The index views
// the keys inside their nodes, which never move.
struct parsed_section {
    // Each key maps to the node that holds it.
    std::unordered_map<std::string_view, T_STR_PAIR_NODE*> keys;
    // The link where the next new pair is hung.
    T_STR_PAIR_NODE** tail = nullptr;
};

// As set_pair: a repeated key takes the later value in the first key's place. The key is valid.
static int add_parsed_pair(parsed_section& sect, std::string_view key, const char* pszValue)
{
    // The pairs "a = 1" and then "a = 2" leave one pair, a = 2, in the place where "a" first
    // appeared.
    auto found = sect.keys.find(key);
    if (found != sect.keys.end()) {
        char* copy = strdup(pszValue);
        if (!copy)
            return -ENOMEM;
        free(found->second->pszValue);
        found->second->pszValue = copy;
        return 0;
    }
    T_STR_PAIR_NODE* node = new_pair(key, pszValue);
    if (!node)
        return -ENOMEM;
    *sect.tail = node;
    sect.tail = &node->ptNext;
    // The index views the node's own copy of the key, not the caller's view, so it stays valid
    // however long the source text lives.
    sect.keys.emplace(std::string_view(node->szKey, key.size()), node);
    return 0;
}

// A copy of a pair list; -12 out of memory.
static int copy_pairs(const T_STR_PAIR_NODE* ptFrom, T_STR_PAIR_NODE** pptTo)
{
    // A key that is not valid gives -EINVAL. On any failure the partial copy is freed and *pptTo
    // is left untouched. Duplicate keys in the source collapse into one pair, and a null value is
    // copied as "".
    T_STR_PAIR_NODE* copy = nullptr;
    parsed_section sect;
    sect.tail = &copy;
    for (; ptFrom; ptFrom = ptFrom->ptNext) {
        int rc = valid_key(ptFrom->szKey) ? 0 : -EINVAL;
        if (rc == 0)
            rc = add_parsed_pair(sect, ptFrom->szKey, ptFrom->pszValue ? ptFrom->pszValue : "");
        if (rc < 0) {
            Release_Pair_List(copy);
            return rc;
        }
    }
    *pptTo = copy;
    return 0;
}

// Files

static int read_whole(const char* pszPath, std::string& text)
{
    // A missing file gives -ENOENT, which the callers turn into their own "missing" codes.
    int fd = open(Lm_Path(pszPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    // One buffer of the file's size: growing it by doubling would touch its pages twice over.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        text.reserve((size_t)st.st_size + 1);
    char buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read cut short by a signal is retried rather than taken as the end of the file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int rc = -errno;
            close(fd);
            return rc;
        }
        if (n == 0)
            break;
        text.append(buf, (size_t)n);
    }
    close(fd);
    return 0;
}

// Walks a file's text line by line, in place. A line "[name]" with a valid name calls
// section(name) and opens that section; one with any other name closes the open one. A line
// "key = value" with a valid key, inside an open section, calls pair(key, raw value). Lines that are
// neither are skipped. A negative result of either call ends the walk with it.
template <class Section, class Pair>
static int walk_conf(std::string_view all, Section&& section, Pair&& pair)
{
    // open tells whether pairs belong to a section at that point. Before the first valid header it
    // is false, so pairs before any section are skipped.
    bool open = false;
    size_t pos = 0;
    while (pos < all.size()) {
        // Only "\n" ends a line. A line such as "[a]\r" does not end with "]", so it is not read
        // as a header.
        size_t end = all.find('\n', pos);
        if (end == std::string_view::npos)
            end = all.size();
        std::string_view line = all.substr(pos, end - pos);
        // When the last line has no newline, end is the size of the text, so pos goes past it and
        // the loop stops. A final "\n" adds no empty line.
        pos = end + 1;
        int rc = 0;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string_view name = line.substr(1, line.size() - 2);
            // A header with a name that is not valid, such as "[]", closes the open section, so
            // the pairs below it are not filed under the section before it.
            open = valid_sect_name_view(name);
            if (open && (rc = section(name)) < 0)
                return rc;
            continue;
        }
        // The line is split at the first " = ", so "a = b = c" gives the key "a" and the value "b
        // = c". A line such as "a=b", with no blanks, is skipped.
        size_t eq = line.find(" = ");
        if (!open || eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq);
        if (valid_key_view(key) && (rc = pair(key, line.substr(eq + 3))) < 0)
            return rc;
    }
    return 0;
}

// A raw value as stored: its escapes undone, and cut at a NUL byte as a C string is.
static std::string stored_value(std::string_view raw)
{
    // Only a value that holds a backslash is unescaped. The resize then cuts at the first NUL, so
    // the raw text "ab", NUL, "cd" is stored as "ab".
    std::string value = raw.find('\\') == std::string_view::npos ? std::string(raw) : unescape_value(raw);
    value.resize(strlen(value.c_str()));
    return value;
}

// Parses the whole text: repeated sections are one, a repeated key takes the later value.
static int parse_conf(const std::string& text, T_STR_SECT_NODE** pptList)
{
    T_STR_SECT_NODE* list = nullptr;
    // The key index and the tail are kept for each section node, so a header that repeats
    // continues adding to its section. References into an unordered_map stay valid when it
    // rehashes, so index may be kept across inserts.
    std::unordered_map<const T_STR_SECT_NODE*, parsed_section> sections;
    parsed_section* index = nullptr;
    // This counts distinct sections only; it is the result on success.
    int count = 0;
    int rc = walk_conf(
        text,
        [&](std::string_view name) {
            const std::string copy(name);
            T_STR_SECT_NODE* before = Search_Sect_Node(list, copy.c_str());
            T_STR_SECT_NODE* current = Create_Sect_Node(&list, copy.c_str());
            if (!current)
                return -ENOMEM;
            // before is null only the first time a name appears, so a repeated header is not
            // counted twice.
            if (!before)
                ++count;
            // index is set before any pair can arrive, because walk_conf calls pair only while a
            // section is open.
            index = &sections[current];
            if (!index->tail)
                index->tail = &current->ptspNode;
            return 0;
        },
        [&](std::string_view key, std::string_view raw) {
            return add_parsed_pair(*index, key, stored_value(raw).c_str()) < 0 ? -ENOMEM : 0;
        });
    // On failure the whole partial list is freed, and *pptList is not set.
    if (rc < 0) {
        Release_Sect_List(list);
        return rc;
    }
    *pptList = list;
    return count;
}

Conf_File_Text::~Conf_File_Text()
{
    // An empty file is never mapped, so m_pData is null and nothing is unmapped.
    if (m_pData)
        munmap(m_pData, m_cbSize);
}

int Conf_File_Text::Open(const char* pszPath)
{
    // A second Open of an object that already holds a mapping is refused.
    if (!pszPath || !*pszPath || m_pData)
        return -EINVAL;
    int fd = open(Lm_Path(pszPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOTDIR ? -ENOENT : -errno;
    struct stat st;
    int rc = fstat(fd, &st) == 0 ? 0 : -errno;
    if (rc == 0 && !S_ISREG(st.st_mode))
        rc = -EINVAL;
    // An empty regular file gives 0 with no mapping. A mapping stays valid after its descriptor is
    // closed.
    if (rc == 0 && st.st_size > 0) {
        void* data = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            rc = -errno;
        } else {
            m_pData = data;
            m_cbSize = (size_t)st.st_size;
        }
    }
    close(fd);
    return rc;
}

int Read_Conf_File(const char* pszPath, T_STR_SECT_NODE** pptList)
{
    // On success the result is the number of distinct sections, not 0, so callers test for a
    // negative result. *pptList is set to null first, so it is null after any failure.
    if (!pszPath || !*pszPath || !pptList)
        return -EINVAL;
    *pptList = nullptr;
    std::string text;
    int rc = read_whole(pszPath, text);
    if (rc)
        return rc == -ENOTDIR ? -ENOENT : rc;
    return parse_conf(text, pptList);
}

int Get_Conf_File_Section(const char* pszPath, const char* pszName, T_STR_SECT_NODE** pptSection)
{
    if (!pszPath || !pszName || !pptSection)
        return -EINVAL;
    *pptSection = nullptr;
    RAIIful_Sect_List all;
    int rc = Read_Conf_File(pszPath, all.Slot());
    // A missing file is reported as -74, the same as a missing section.
    if (rc == -ENOENT)
        return -74;
    if (rc < 0)
        return rc;
    for (T_STR_SECT_NODE** link = all.Slot(); *link; link = &(*link)->ptNext) {
        if (strcmp((*link)->szName, pszName) != 0)
            continue;
        // The found node is cut out of the list that all holds and handed over alone. The caller
        // then owns it and releases it with Release_Sect_List.
        T_STR_SECT_NODE* found = *link;
        *link = found->ptNext;
        found->ptNext = nullptr;
        *pptSection = found;
        return 0;
    }
    return -74;
}

static std::string format_conf(const T_STR_SECT_NODE* ptList)
{
    std::string out;
    for (const T_STR_SECT_NODE* s = ptList; s; s = s->ptNext) {
        // Sections are separated by one blank line, so "[a]\nk = v\n\n[b]\n" is the text of two
        // sections. An empty list gives an empty text.
        if (!out.empty())
            out += '\n';
        out += '[';
        out += s->szName;
        out += "]\n";
        for (const T_STR_PAIR_NODE* p = s->ptspNode; p; p = p->ptNext) {
            out += p->szKey;
            out += " = ";
            append_escaped(out, p->pszValue ? p->pszValue : "");
            out += '\n';
        }
    }
    return out;
}

// The arrays may have been filled by hand: a name without its NUL is refused too.
static bool valid_pairs(const T_STR_PAIR_NODE* ptPairs)
{
    // memchr makes sure a NUL lies inside szKey before valid_key measures the key as a C string.
    for (const T_STR_PAIR_NODE* p = ptPairs; p; p = p->ptNext)
        if (!memchr(p->szKey, '\0', sizeof p->szKey) || !valid_key(p->szKey))
            return false;
    return true;
}

static bool valid_list(const T_STR_SECT_NODE* ptList)
{
    for (const T_STR_SECT_NODE* s = ptList; s; s = s->ptNext)
        if (!memchr(s->szName, '\0', sizeof s->szName) || !valid_sect_name(s->szName) ||
            !valid_pairs(s->ptspNode))
            return false;
    return true;
}

int Update_Conf_File(const char* pszPath, const T_STR_SECT_NODE* ptList, mode_t mode, Lm_Durability eDurability)
{
    // The whole list is checked before anything is written, so every file written here reads back
    // as the same list. A null list passes the check and is written as an empty text.
    if (!pszPath || !*pszPath || !valid_list(ptList))
        return -EINVAL;
    std::string text = format_conf(ptList);
    return Write_File_Atomically(pszPath, text.data(), text.size(), mode, eDurability);
}

// Reads the file for a change under its lock; a missing file is an empty list.
static int read_for_change(const char* pszPath, RAIIful::Lock& lock, RAIIful_Sect_List& all)
{
    // The lock object belongs to the caller, so it stays held through the caller's write.
    if (lock.Get(pszPath) != 0)
        return -37;
    int rc = Read_Conf_File(pszPath, all.Slot());
    // A missing file reads as an empty list, so the first change to it creates it. The section
    // count of a successful read is turned into 0.
    if (rc == -ENOENT)
        return 0;
    return rc < 0 ? rc : 0;
}

int Update_Conf_File_Section(const char* pszPath, const char* pszName, const T_STR_SECT_NODE* ptSection,
                             mode_t mode)
{
    if (!pszPath || !*pszPath || !valid_sect_name(pszName) || !ptSection)
        return -EINVAL;
    // The new pairs are checked before the lock is taken or the file is read.
    if (!valid_pairs(ptSection->ptspNode))
        return -EINVAL;
    RAIIful::Lock lock;
    RAIIful_Sect_List all;
    int rc = read_for_change(pszPath, lock, all);
    if (rc < 0)
        return rc;
    T_STR_PAIR_NODE* pairs = nullptr;
    // The pairs are copied before the file's list is changed, so a failed copy leaves nothing
    // half-replaced.
    rc = copy_pairs(ptSection->ptspNode, &pairs);
    if (rc < 0)
        return rc;
    T_STR_SECT_NODE* sect = Create_Sect_Node(all.Slot(), pszName);
    if (!sect) {
        Release_Pair_List(pairs);
        return -ENOMEM;
    }
    // The section's old pairs are all replaced, not merged. A section that did not exist is added
    // at the end of the file.
    Release_Pair_List(sect->ptspNode);
    sect->ptspNode = pairs;
    return Update_Conf_File(pszPath, all.Get(), mode);
}

int Set_Conf_File_Section(const char* pszPath, const char* pszName, const T_STR_SECT_NODE* ptSection,
                          mode_t mode)
{
    return Update_Conf_File_Section(pszPath, pszName, ptSection, mode);
}

int Remove_Conf_File_Section(const char* pszPath, const char* pszName, mode_t mode)
{
    if (!pszPath || !*pszPath || !pszName)
        return -EINVAL;
    RAIIful::Lock lock;
    RAIIful_Sect_List all;
    int rc = read_for_change(pszPath, lock, all);
    if (rc < 0)
        return rc;
    // A missing section, or a missing file, gives -74, and the file is not rewritten.
    for (T_STR_SECT_NODE** link = all.Slot(); *link; link = &(*link)->ptNext) {
        if (strcmp((*link)->szName, pszName) != 0)
            continue;
        T_STR_SECT_NODE* gone = *link;
        *link = gone->ptNext;
        gone->ptNext = nullptr;
        Release_Sect_List(gone);
        return Update_Conf_File(pszPath, all.Get(), mode);
    }
    return -74;
}

// One key of a file, as stored: the text is walked for it, no list is built. 0; -74 section or file
// missing; -42 key absent; -22; the read's error.
static int file_value(const char* pszPath, const char* pszSect, const char* pszKey, std::string& value)
{
    if (!pszPath || !*pszPath || !pszSect || !pszKey)
        return -EINVAL;
    std::string text;
    int rc = read_whole(pszPath, text);
    if (rc)
        return rc == -ENOENT || rc == -ENOTDIR ? -74 : rc;
    const std::string_view sect(pszSect), key(pszKey);
    // wanted marks the open section as the one asked for, and found records whether it appeared at
    // all. A header that repeats is searched again, and a later value of the key replaces an
    // earlier one, as in parse_conf.
    bool wanted = false, found = false, have = false;
    std::string_view raw;
    // The callbacks here never return a negative value, so the result of the walk is not needed.
    // raw views into text, which lives until this function returns.
    walk_conf(
        text,
        [&](std::string_view name) {
            wanted = name == sect;
            found = found || wanted;
            return 0;
        },
        [&](std::string_view k, std::string_view v) {
            if (wanted && k == key) {
                have = true;
                raw = v;
            }
            return 0;
        });
    // The section is checked before the key, so a missing section gives -74 and not -42.
    if (!found)
        return -74;
    if (!have)
        return -42;
    value = stored_value(raw);
    return 0;
}

int Get_Conf_File_String_Value(const char* pszPath, const char* pszSect, const char* pszKey, char** ppszValue)
{
    if (!ppszValue)
        return -EINVAL;
    std::string value;
    int rc = file_value(pszPath, pszSect, pszKey, value);
    if (rc)
        return rc;
    // The caller owns the copy and frees it with free.
    char* copy = strdup(value.c_str());
    if (!copy)
        return -ENOMEM;
    *ppszValue = copy;
    return 0;
}

int Get_Conf_File_String_Value(const char* pszPath, const char* pszSect, const char* pszKey, char* pszBuf,
                               size_t cbBuf)
{
    if (!pszBuf || !cbBuf)
        return -EINVAL;
    RAIIful_Char_Pointer value;
    int rc = Get_Conf_File_String_Value(pszPath, pszSect, pszKey, value.Out());
    if (rc)
        return rc;
    size_t n = strlen(value.Get());
    // The value "abc" needs 4 bytes. With less room the result is -EOVERFLOW and pszBuf is left
    // untouched.
    if (n + 1 > cbBuf)
        return -EOVERFLOW;
    memcpy(pszBuf, value.Get(), n + 1);
    return 0;
}

int Get_Conf_File_Int32_Value(const char* pszPath, const char* pszSect, const char* pszKey, int* pnValue)
{
    // A null output is refused before the file is read.
    if (!pnValue)
        return -EINVAL;
    std::string value;
    int rc = file_value(pszPath, pszSect, pszKey, value);
    return rc ? rc : parse_int32(value.c_str(), pnValue);
}

int Get_Conf_File_Boolean_Value(const char* pszPath, const char* pszSect, const char* pszKey, bool* pblValue)
{
    if (!pblValue)
        return -EINVAL;
    std::string value;
    int rc = file_value(pszPath, pszSect, pszKey, value);
    return rc ? rc : parse_boolean(value.c_str(), pblValue);
}

int Set_Conf_File_String_Value(const char* pszPath, const char* pszSect, const char* pszKey, const char* pszValue,
                               mode_t mode)
{
    // The arguments are checked before the lock is taken. The read, the change and the write then
    // all happen under that one lock, so changes made by others in between are not lost.
    if (!pszPath || !*pszPath || !valid_sect_name(pszSect) || !valid_key(pszKey) || !pszValue)
        return -EINVAL;
    RAIIful::Lock lock;
    RAIIful_Sect_List all;
    int rc = read_for_change(pszPath, lock, all);
    if (rc < 0)
        return rc;
    rc = Set_Sect_String_Value(all.Slot(), pszSect, pszKey, pszValue);
    if (rc < 0)
        return rc;
    return Update_Conf_File(pszPath, all.Get(), mode);
}

int Set_Conf_File_Integer_Value(const char* pszPath, const char* pszSect, const char* pszKey, long long llValue,
                                mode_t mode)
{
    return Set_Conf_File_String_Value(pszPath, pszSect, pszKey, std::to_string(llValue).c_str(), mode);
}

int Set_Conf_File_Boolean_Value(const char* pszPath, const char* pszSect, const char* pszKey, bool blValue,
                                mode_t mode)
{
    return Set_Conf_File_String_Value(pszPath, pszSect, pszKey, blValue ? "true" : "false", mode);
}
