// The host's JSON layer over json-c, and the holder RAIIful_Json.
// Paths are logical; added containers belong to their parent; found values stay owned by theirs.
#include "host/json_layer.h"

#include "base/root_path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <json-c/printbuf.h>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

// Two print forms. FILE_FLAGS is compact and is used for files and Json_To_Plain_String.
// SPACED_FLAGS is the answers' form, and the prebuilt row and text-dictionary text is written
// directly in it. print_in_form compares flags with SPACED_FLAGS exactly, so any other flag set
// makes that text be parsed and printed again.
#define FILE_FLAGS (JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE)
#define SPACED_FLAGS (JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_NOSLASHESCAPE)

// Files larger than this are not JSON state of ours; refuse rather than exhaust memory.
#define JSON_FILE_LIMIT (256L * 1024 * 1024)

// Drops the one reference the holder owns.
RAIIful_Json::~RAIIful_Json()
{
    json_object_put(p_);
}

// The self-check matters: without it, the held object would be put and the same, now freed,
// pointer kept. The source is left empty, so only one holder ever puts the object.
RAIIful_Json& RAIIful_Json::operator=(RAIIful_Json&& o) noexcept
{
    if (this != &o) {
        json_object_put(p_);
        p_ = o.p_;
        o.p_ = nullptr;
    }
    return *this;
}

// Takes over the caller's reference to p; the old value is put unless it is the same object.
RAIIful_Json& RAIIful_Json::operator=(json_object* p)
{
    Reset(p);
    return *this;
}

// Empties the holder before handing out its slot, so a function that writes a new object through
// the pointer cannot leak the one held before.
json_object** RAIIful_Json::Out()
{
    Reset();
    return &p_;
}

// Hands the reference to the caller, who must put it; the holder is left empty and puts nothing on
// destruction.
json_object* RAIIful_Json::Release()
{
    json_object* p = p_;
    p_ = nullptr;
    return p;
}

// Resetting to the pointer already held is a no-op. Putting it and then storing it again would
// leave the holder with a freed object.
void RAIIful_Json::Reset(json_object* p)
{
    if (p == p_)
        return;
    json_object_put(p_);
    p_ = p;
}

json_object* Json_Dict_Init()
{
    return json_object_new_object();
}

json_object* Json_List_Init()
{
    return json_object_new_array();
}

// Null-tolerant type test; every add, find and list function guards on it or Json_Is_Dict.
bool Json_Is_List(json_object* pObj)
{
    return pObj && json_object_is_type(pObj, json_type_array);
}

bool Json_Is_Dict(json_object* pObj)
{
    return pObj && json_object_is_type(pObj, json_type_object);
}

// Stores pChild under the key; pChild is the parent's or freed afterwards.
static int dict_put(json_object* pDict, const char* pszKey, json_object* pChild, bool blMade)
{
    // dict_put consumes pChild on every path: it is either stored in the dictionary or put here.
    // blMade marks a value made by a json_object_new_* call, where null means the allocation
    // failed. A null child passed in by the caller is not refused here. Returns 0 or a negative
    // errno.
    if (!Json_Is_Dict(pDict) || !pszKey) {
        json_object_put(pChild);
        return -EINVAL;
    }
    if (blMade && !pChild)
        return -ENOMEM;
    if (json_object_object_add(pDict, pszKey, pChild) != 0) {
        json_object_put(pChild);
        return -ENOMEM;
    }
    return 0;
}

// The list counterpart of dict_put, with the same ownership and blMade rules.
static int list_put(json_object* pList, json_object* pChild, bool blMade)
{
    if (!Json_Is_List(pList)) {
        json_object_put(pChild);
        return -EINVAL;
    }
    if (blMade && !pChild)
        return -ENOMEM;
    if (json_object_array_add(pList, pChild) != 0) {
        json_object_put(pChild);
        return -ENOMEM;
    }
    return 0;
}

int Json_Dict_Add_Str(json_object* pDict, const char* pszKey, const char* pszValue)
{
    // Arguments are checked before the value is made, so nothing is allocated for a bad call. A
    // null string is stored as "".
    if (!Json_Is_Dict(pDict) || !pszKey)
        return -EINVAL;
    return dict_put(pDict, pszKey, json_object_new_string(pszValue ? pszValue : ""), true);
}

int Json_Dict_Add_Int(json_object* pDict, const char* pszKey, int nValue)
{
    if (!Json_Is_Dict(pDict) || !pszKey)
        return -EINVAL;
    return dict_put(pDict, pszKey, json_object_new_int(nValue), true);
}

int Json_Dict_Add_Int64(json_object* pDict, const char* pszKey, int64_t llValue)
{
    if (!Json_Is_Dict(pDict) || !pszKey)
        return -EINVAL;
    return dict_put(pDict, pszKey, json_object_new_int64(llValue), true);
}

int Json_Dict_Add_Bool(json_object* pDict, const char* pszKey, bool blValue)
{
    if (!Json_Is_Dict(pDict) || !pszKey)
        return -EINVAL;
    return dict_put(pDict, pszKey, json_object_new_boolean(blValue ? 1 : 0), true);
}

int Json_Dict_Add_Double(json_object* pDict, const char* pszKey, double dValue)
{
    if (!Json_Is_Dict(pDict) || !pszKey)
        return -EINVAL;
    return dict_put(pDict, pszKey, json_object_new_double(dValue), true);
}

// The child's type is not checked; the dictionary takes the caller's reference even when adding
// fails, because dict_put puts it.
int Json_Dict_Add_List(json_object* pDict, const char* pszKey, json_object* pList)
{
    return dict_put(pDict, pszKey, pList, false);
}

int Json_Dict_Add_Dict(json_object* pDict, const char* pszKey, json_object* pChild)
{
    return dict_put(pDict, pszKey, pChild, false);
}

int Json_Dict_Add_Obj(json_object* pDict, const char* pszKey, json_object* pChild)
{
    return dict_put(pDict, pszKey, pChild, false);
}

int Json_List_Add_Str(json_object* pList, const char* pszValue)
{
    // The check repeats list_put's so that no string is allocated for a non-list.
    if (!Json_Is_List(pList))
        return -EINVAL;
    return list_put(pList, json_object_new_string(pszValue ? pszValue : ""), true);
}

int Json_List_Add_Int(json_object* pList, int nValue)
{
    if (!Json_Is_List(pList))
        return -EINVAL;
    return list_put(pList, json_object_new_int(nValue), true);
}

int Json_List_Add_Int64(json_object* pList, int64_t llValue)
{
    if (!Json_Is_List(pList))
        return -EINVAL;
    return list_put(pList, json_object_new_int64(llValue), true);
}

// The list takes the caller's reference to pChild whether the add succeeds or not.
int Json_List_Add_Dict(json_object* pList, json_object* pChild)
{
    return list_put(pList, pChild, false);
}

int Json_List_Add_Obj(json_object* pList, json_object* pChild)
{
    return list_put(pList, pChild, false);
}

// The value under the key, or an error: -2 absent, -22 bad arguments.
static int dict_get(json_object* pDict, const char* pszKey, json_object** ppValue)
{
    // The value found stays owned by the dictionary; no reference is added, so callers must not
    // put it.
    if (!Json_Is_Dict(pDict) || !pszKey)
        return -EINVAL;
    if (!json_object_object_get_ex(pDict, pszKey, ppValue))
        return -ENOENT;
    return 0;
}

int Json_Dict_Find_Str(json_object* pDict, const char* pszKey, const char** ppszValue)
{
    // The string returned points into the dictionary's value and lives only as long as that value
    // stays in the dictionary. A present key of another type gives -EINVAL, not -ENOENT.
    json_object* v = nullptr;
    int rc = dict_get(pDict, pszKey, &v);
    if (rc)
        return rc;
    if (!json_object_is_type(v, json_type_string) || !ppszValue)
        return -EINVAL;
    *ppszValue = json_object_get_string(v);
    return 0;
}

int Json_Dict_Find_Int64(json_object* pDict, const char* pszKey, int64_t* pllValue)
{
    // A non-integer value or a null out-pointer gives -EINVAL.
    json_object* v = nullptr;
    int rc = dict_get(pDict, pszKey, &v);
    if (rc)
        return rc;
    if (!json_object_is_type(v, json_type_int) || !pllValue)
        return -EINVAL;
    // json-c keeps integers above INT64_MAX as unsigned; those do not fit.
    errno = 0;
    int64_t value = json_object_get_int64(v);
    // A stored integer above INT64_MAX reads back as INT64_MAX here. Its unsigned form then
    // differs: 9223372036854775808 gives INT64_MAX against 2^63, so it is refused, while a real
    // INT64_MAX passes.
    if (value == INT64_MAX && json_object_get_uint64(v) != (uint64_t)INT64_MAX)
        return -EINVAL;
    *pllValue = value;
    return 0;
}

int Json_Dict_Find_Int(json_object* pDict, const char* pszKey, int* pnValue)
{
    int64_t value = 0;
    // A null pnValue is passed on as a null pointer, so Json_Dict_Find_Int64 fails with -EINVAL
    // before *pnValue is touched.
    int rc = Json_Dict_Find_Int64(pDict, pszKey, pnValue ? &value : nullptr);
    if (rc)
        return rc;
    // Narrowing is checked: 3000000000 fits int64 but exceeds INT_MAX, so it gives -EINVAL and
    // *pnValue is left unchanged.
    if (value < INT_MIN || value > INT_MAX)
        return -EINVAL;
    *pnValue = (int)value;
    return 0;
}

int Json_Dict_Find_Bool(json_object* pDict, const char* pszKey, bool* pblValue)
{
    json_object* v = nullptr;
    int rc = dict_get(pDict, pszKey, &v);
    if (rc)
        return rc;
    if (!json_object_is_type(v, json_type_boolean) || !pblValue)
        return -EINVAL;
    *pblValue = json_object_get_boolean(v) != 0;
    return 0;
}

int Json_Dict_Find_Double(json_object* pDict, const char* pszKey, double* pdValue)
{
    json_object* v = nullptr;
    int rc = dict_get(pDict, pszKey, &v);
    if (rc)
        return rc;
    // Integers are accepted and widened: a stored 3 reads as 3.0.
    if (!pdValue || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int)))
        return -EINVAL;
    *pdValue = json_object_get_double(v);
    return 0;
}

int Json_Dict_Find_Obj(json_object* pDict, const char* pszKey, json_object** ppObj)
{
    json_object* v = nullptr;
    int rc = dict_get(pDict, pszKey, &v);
    if (rc)
        return rc;
    // Any type is returned, borrowed from the dictionary like every found value.
    if (!ppObj)
        return -EINVAL;
    *ppObj = v;
    return 0;
}

json_object* Json_List_Child(json_object* pList, int idx)
{
    // Out-of-range indexes give null instead of reaching json-c. The element is borrowed, and in a
    // list filled by Json_List_Take_Rows it may be a null slot.
    if (!Json_Is_List(pList) || idx < 0 || (size_t)idx >= json_object_array_length(pList))
        return nullptr;
    return json_object_array_get_idx(pList, (size_t)idx);
}

int Json_List_Remove(json_object* pList, int idx)
{
    if (!Json_Is_List(pList) || idx < 0 || (size_t)idx >= json_object_array_length(pList))
        return -EINVAL;
    // Deleting the element drops the list's reference to it.
    return json_object_array_del_idx(pList, (size_t)idx, 1) == 0 ? 0 : -EINVAL;
}

int Json_List_Size(json_object* pList)
{
    if (!Json_Is_List(pList))
        return -EINVAL;
    size_t n = json_object_array_length(pList);
    // Clamped so the length fits the int return.
    return n > INT_MAX ? INT_MAX : (int)n;
}

const char* Json_Get_String(json_object* pObj)
{
    // Null for a missing value or any type other than a string; the text is owned by pObj.
    if (!pObj || !json_object_is_type(pObj, json_type_string))
        return nullptr;
    return json_object_get_string(pObj);
}

static json_object* parse_text(const char* pszText, size_t cbText)
{
    json_tokener* tok = json_tokener_new();
    if (!tok)
        return nullptr;
    // json_tokener_parse_ex takes an int length, so longer text is refused rather than truncated.
    if (cbText > INT_MAX) {
        json_tokener_free(tok);
        return nullptr;
    }
    json_object* obj = json_tokener_parse_ex(tok, pszText, (int)cbText);
    // Only a complete value counts. Truncated input such as "{\"a\":1" leaves the tokener
    // unfinished, not successful, and gives null.
    bool ok = obj && json_tokener_get_error(tok) == json_tokener_success;
    size_t used = ok ? json_tokener_get_parse_end(tok) : 0;
    json_tokener_free(tok);
    if (!ok) {
        json_object_put(obj);
        return nullptr;
    }
    // One value only: what follows it may be white space and nothing else.
    for (size_t i = used; i < cbText; ++i) {
        char c = pszText[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            json_object_put(obj);
            return nullptr;
        }
    }
    return obj;
}

json_object* Json_From_String(const char* pszText)
{
    if (!pszText)
        return nullptr;
    return parse_text(pszText, strlen(pszText));
}

json_object* Json_From_File(const char* pszPath)
{
    if (!pszPath || !*pszPath)
        return nullptr;
    // The logical path goes through Lm_Path before opening.
    int fd = open(Lm_Path(pszPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string text;
    struct stat st;
    // Only regular files are read, so a FIFO or device cannot block or stream without end. The
    // size is checked up front and again while reading, because the file may grow in between.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > JSON_FILE_LIMIT) {
        close(fd);
        return nullptr;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried instead of failing the load.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return nullptr;
        }
        if (n == 0)
            break;
        text.append(buf, (size_t)n);
        if ((long)text.size() > JSON_FILE_LIMIT) {
            close(fd);
            return nullptr;
        }
    }
    close(fd);
    // A NUL inside would end the text early: such a file is no JSON of ours.
    if (text.empty() || memchr(text.data(), '\0', text.size()))
        return nullptr;
    return parse_text(text.data(), text.size());
}

int Json_To_File(const char* pszPath, json_object* pObj, mode_t mode)
{
    if (!pszPath || !*pszPath || !pObj)
        return -EINVAL;
    const char* text = json_object_to_json_string_ext(pObj, FILE_FLAGS);
    if (!text)
        return -ENOMEM;
    // The json-c text is copied because the newline must be appended to it. The whole body then
    // goes to Write_File_Atomically, whose result is returned as is.
    std::string body(text);
    body += '\n';
    return Write_File_Atomically(pszPath, body.data(), body.size(), mode);
}

const char* Json_To_Plain_String(json_object* pObj)
{
    // The text returned is owned by pObj and is valid until it is printed again or freed.
    return pObj ? json_object_to_json_string_ext(pObj, FILE_FLAGS) : nullptr;
}

const char* Json_To_String(json_object* pObj)
{
    return pObj ? json_object_to_json_string_ext(pObj, SPACED_FLAGS) : nullptr;
}

json_object* Json_Obj_Dup(json_object* pObj)
{
    if (!pObj)
        return nullptr;
    json_object* copy = nullptr;
    // The copy is a new object with its own reference, which the caller must put.
    if (json_object_deep_copy(pObj, &copy, nullptr) != 0)
        return nullptr;
    return copy;
}

void Json_Free(json_object* pObj)
{
    json_object_put(pObj);
}

// json-c's escaping of a string under SPACED_FLAGS: the two-letter escapes, \u00xx (lower-case
// hex) for the other control characters, every other byte as it is ("/" too).
static void append_escaped(std::string& out, const char* text)
{
    // The first scan looks for the first byte needing an escape. Bytes at or above 0x80 pass,
    // because the comparison is unsigned, so UTF-8 is copied unchanged.
    static const char hex[] = "0123456789abcdef";
    const char* p = text;
    while ((unsigned char)*p >= 0x20 && *p != '"' && *p != '\\')
        ++p;
    if (!*p) {
        // Nothing to escape, as in most values: the text and its quotes in one append.
        size_t size = (size_t)(p - text), at = out.size();
        out.resize(at + size + 2);
        char* d = &out[at];
        d[0] = '"';
        memcpy(d + 1, text, size);
        d[size + 1] = '"';
        return;
    }
    // Slow path: unescaped runs are appended whole between escapes. For a"b, "a" is appended, then
    // \", then the run restarts after the quote and "b" is appended at the end.
    out += '"';
    const char* run = text;
    for (; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, (size_t)(p - run));
        run = p + 1;
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\f': out += "\\f"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    out.append(run);
    out += '"';
}

void Json_Append_String(std::string& strOut, const char* pszText)
{
    // A null text is written as "".
    append_escaped(strOut, pszText ? pszText : "");
}

// The text of a dictionary made by Json_Text_Dict_Init: "{" and its members, unclosed.
struct text_dict {
    // Text always starts as "{" and holds members only, never the closing " }", which the printer
    // appends. members counts the keys written through Json_Row.
    std::string text = std::string(1, '{');
    int members = 0;
};

// The type check matters because lists given rows also carry user data, which is a vector of
// strings and not a text_dict.
static text_dict* text_dict_of(json_object* dict)
{
    // Only Json_Text_Dict_Init gives a dictionary user data.
    return json_object_get_type(dict) == json_type_object ? static_cast<text_dict*>(json_object_get_userdata(dict))
                                                          : nullptr;
}

// With a dictionary from Json_Text_Dict_Init, the row writes into that dictionary's text and
// member count. For any other dictionary, m_text stays unset and every method falls back to the
// Json_Dict_Add_* functions.
Json_Row::Json_Row(json_object* pDict) : m_dict(pDict)
{
    if (text_dict* held = text_dict_of(pDict)) {
        m_text = &held->text;
        m_members = &held->members;
    }
}

void Json_Row::key(const char* pszKey)
{
    // Only rows bound to a text dictionary keep a count; rows over plain strings have no
    // m_members.
    if (m_members)
        ++*m_members;
    // A row's text is "{" until its first member. A short key with nothing to escape (a span's
    // are dates, one per period) goes in with its separators in one append.
    const bool first = m_text->size() <= 1;
    // buf holds up to three leading bytes, the key, and the closing quote, colon and space. The
    // check p == buf + sizeof buf - 3 keeps room for those last three. For the key date after an
    // earlier member, ", \"date\": " is appended once.
    char buf[64];
    char* p = buf;
    if (!first)
        *p++ = ',';
    *p++ = ' ';
    *p++ = '"';
    for (const char* k = pszKey; *k; ++k) {
        unsigned char c = (unsigned char)*k;
        if (c < 0x20 || c == '"' || c == '\\' || p == buf + sizeof buf - 3) {
            // Fallback for a key that needs escaping or is too long: only the separator is
            // appended (" " or ", "), then the key is escaped with its own quotes, then the colon.
            m_text->append(buf, first ? 1 : 2);
            append_escaped(*m_text, pszKey);
            *m_text += ": ";
            return;
        }
        *p++ = (char)c;
    }
    memcpy(p, "\": ", 3);
    m_text->append(buf, (size_t)(p + 3 - buf));
}

// In text mode the value is appended right after its key; a null value becomes "".
void Json_Row::Str(const char* pszKey, const char* pszValue)
{
    if (!m_text) {
        Json_Dict_Add_Str(m_dict, pszKey, pszValue);
        return;
    }
    key(pszKey);
    append_escaped(*m_text, pszValue ? pszValue : "");
}

void Json_Row::Int(const char* pszKey, int64_t llValue)
{
    if (!m_text) {
        Json_Dict_Add_Int64(m_dict, pszKey, llValue);
        return;
    }
    key(pszKey);
    // The digits of "%lld" by hand: a span writes a number per period.
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    // The magnitude is taken in unsigned arithmetic, so INT64_MIN gives 9223372036854775808
    // without overflow. With the sign that is 20 characters, well within 24. For -42, the digits 4
    // and 2 are written from the end, then the minus sign.
    uint64_t magnitude = llValue < 0 ? 0 - (uint64_t)llValue : (uint64_t)llValue;
    do {
        *--p = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (llValue < 0)
        *--p = '-';
    m_text->append(p, (size_t)(end - p));
}

void Json_Row::Bool(const char* pszKey, bool blValue)
{
    if (!m_text) {
        Json_Dict_Add_Bool(m_dict, pszKey, blValue);
        return;
    }
    key(pszKey);
    *m_text += blValue ? "true" : "false";
}

void Json_Row::Obj(const char* pszKey, json_object* pChild)
{
    // Obj takes ownership of pChild in both modes: the dictionary holds it in one, and it is put
    // after being printed in the other.
    if (!m_text) {
        Json_Dict_Add_Obj(m_dict, pszKey, pChild);
        return;
    }
    key(pszKey);
    // Nested values print alike at any depth in the spaced form.
    const char* text = pChild ? json_object_to_json_string_ext(pChild, SPACED_FLAGS) : "null";
    *m_text += text ? text : "null";
    json_object_put(pChild);
}

void Json_Row::Row_List(const char* pszKey, const Json_Row* pOne)
{
    if (!m_text) {
        // Dictionary mode builds a one-element list. json_object_get gives the list its own
        // reference, so the row and the list both hold the child. If the add fails, list_put drops
        // that extra reference and the holder frees the empty list.
        RAIIful_Json list(json_object_new_array_ext(1));
        if (!list)
            return;
        if (pOne && Json_List_Add_Dict(list, json_object_get(pOne->m_dict)) != 0)
            return;
        Json_Dict_Add_List(m_dict, pszKey, list.Release());
        return;
    }
    key(pszKey);
    if (!pOne) {
        *m_text += "[ ]";
        return;
    }
    *m_text += "[ ";
    *m_text += *pOne->m_text;
    *m_text += " } ]";
}

Json_Row Json_Text_Rows::Add()
{
    // The row writes straight into the string just added to m_rows.
    return Json_Row(Add_Text());
}

std::string& Json_Text_Rows::Add_Text()
{
    // The rows of a listing are alike: a new one is given room for as much as the last one took
    // (and a little more), so it is written without being copied as it grows.
    size_t room = m_rows.empty() ? 0 : m_rows.back().size() + 32;
    m_rows.emplace_back(1, '{');
    m_rows.back().reserve(room);
    return m_rows.back();
}

void Json_Text_Rows::Keep(const std::vector<size_t>& vKept)
{
    // Compacts in place, so vKept must be ascending, distinct and in range. For kept {0, 2, 5},
    // rows 0, 2 and 5 become rows 0, 1 and 2 and the rest are dropped.
    size_t to = 0;
    for (size_t from : vKept) {
        if (from != to)
            m_rows[to] = std::move(m_rows[from]);
        ++to;
    }
    m_rows.resize(to);
}

// The rows as a list in the spaced form.
static void append_rows(const std::vector<std::string>& rows, std::string& out)
{
    // Each stored row is unclosed, so " }" is added per row. Two rows print as "[ { ... }, { ... }
    // ]".
    out += '[';
    for (size_t i = 0; i < rows.size(); ++i) {
        out += i ? ", " : " ";
        out += rows[i];
        out += " }";
    }
    out += " ]";
}

// Text in the answers' form as it stands for that form; for any other form parsed and printed
// again by json-c (the pretty form as at the top level).
static int print_in_form(std::string& text, printbuf* pb, int flags)
{
    // Any form other than the answers' costs a parse and a reprint; if the text does not parse,
    // printing fails with -1.
    if (flags != SPACED_FLAGS) {
        RAIIful_Json parsed(parse_text(text.data(), text.size()));
        const char* again = parsed ? json_object_to_json_string_ext(parsed, flags) : nullptr;
        if (!again)
            return -1;
        text.assign(again);
    }
    return printbuf_memappend(pb, text.data(), (int)text.size()) < 0 ? -1 : 0;
}

// The serializer of a list given rows.
static int print_rows(json_object* list, printbuf* pb, int, int flags)
{
    const auto* rows = static_cast<const std::vector<std::string>*>(json_object_get_userdata(list));
    std::string text;
    // The size is estimated before building so the text is not regrown row by row.
    size_t size = 2;
    for (const std::string& row : *rows)
        size += row.size() + 4;
    text.reserve(size + 2);
    append_rows(*rows, text);
    return print_in_form(text, pb, flags);
}

static void free_rows(json_object*, void* rows)
{
    // Called when the list is freed, so the rows live exactly as long as the list.
    delete static_cast<std::vector<std::string>*>(rows);
}

int Json_List_Take_Rows(json_object* pList, Json_Text_Rows&& rows)
{
    if (!Json_Is_List(pList))
        return -EINVAL;
    auto* held = static_cast<std::vector<std::string>*>(json_object_get_userdata(pList));
    // A list that already holds ordinary elements gets each row closed and parsed into a real
    // element. The text serializer would print only the rows and lose those elements. If one row
    // fails, the elements added before it stay in the list.
    if (!held && json_object_array_length(pList) > 0) {
        for (std::string& row : rows.m_rows) {
            row += " }";
            json_object* item = parse_text(row.data(), row.size());
            if (!item || json_object_array_add(pList, item) != 0) {
                json_object_put(item);
                return -ENOMEM;
            }
        }
        return 0;
    }
    // The slots only count the rows: null elements allocate nothing.
    for (size_t i = 0; i < rows.m_rows.size(); ++i)
        if (json_object_array_add(pList, nullptr) != 0)
            return -ENOMEM;
    // A list that already has rows gets the new ones appended after them. Otherwise the moved
    // vector becomes the list's user data with print_rows as its serializer.
    if (held) {
        for (std::string& row : rows.m_rows)
            held->push_back(std::move(row));
        return 0;
    }
    held = new std::vector<std::string>(std::move(rows.m_rows));
    json_object_set_serializer(pList, print_rows, held, free_rows);
    return 0;
}

static int print_text_dict(json_object* dict, printbuf* pb, int, int flags)
{
    const text_dict* held = text_dict_of(dict);
    // In the answers' form, the held text is written directly with its closing " }" and no copy is
    // made.
    if (flags == SPACED_FLAGS) {
        if (printbuf_memappend(pb, held->text.data(), (int)held->text.size()) < 0)
            return -1;
        return printbuf_memappend(pb, " }", 2) < 0 ? -1 : 0;
    }
    std::string text = held->text + " }";
    return print_in_form(text, pb, flags);
}

static void free_text_dict(json_object*, void* held)
{
    delete static_cast<text_dict*>(held);
}

json_object* Json_Text_Dict_Init()
{
    // Members written through Json_Row go only into the text, not into json-c's key table. The
    // Find functions therefore do not see them, and Json_Dict_Members reads the kept count
    // instead.
    json_object* dict = json_object_new_object();
    if (!dict)
        return nullptr;
    json_object_set_serializer(dict, print_text_dict, new text_dict, free_text_dict);
    return dict;
}

int Json_Dict_Members(json_object* pDict)
{
    if (!Json_Is_Dict(pDict))
        return -EINVAL;
    const text_dict* held = text_dict_of(pDict);
    // A text dictionary reports the members Json_Row wrote; any other dictionary reports json-c's
    // key count.
    return held ? held->members : json_object_object_length(pDict);
}
