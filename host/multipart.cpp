// The host's streaming multipart/form-data reader. The body passes through one fixed buffer: a
// part's bytes go to their sink as soon as they cannot begin the boundary delimiter, so at most the
// delimiter's length less one byte is held back between reads, whatever the size of the part.
#include "host/multipart.h"
#include "host/cgi.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

// Room for a whole read after the part headers held whole.
constexpr size_t kBufferSize = 2 * HOST_MULTIPART_READ_SIZE;
static_assert(kBufferSize >= HOST_MULTIPART_READ_SIZE + HOST_MULTIPART_MAX_PART_HEADERS + 4,
              "a read must fit behind the longest part headers");

using Params = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// The characters a boundary may have (RFC 2046); a blank may not end it.
static bool is_boundary_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           strchr("'()+_,-./:=? ", c) != nullptr;
}

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The parameters of a header value from position i on: `; name=value` or `; name="quoted"`, where
// a backslash in quotes takes the quote or backslash after it literally. Names are lower-cased; a
// parameter twice, one without a value, or an unclosed quote is malformed.
static int parse_params(const std::string& v, size_t i, Params& out)
{
    size_t n = v.size();
    auto skip = [&] {
        while (i < n && is_blank(v[i]))
            ++i;
    };
    for (;;) {
        skip();
        if (i == n)
            return 0;
        if (v[i] != ';')
            return -EINVAL;
        ++i;
        skip();
        if (i == n)
            return 0;
        size_t start = i;
        while (i < n && v[i] != '=' && v[i] != ';' && !is_blank(v[i]))
            ++i;
        std::string name = v.substr(start, i - start);
        for (char& c : name)
            c = (char)tolower((unsigned char)c);
        skip();
        if (name.empty() || i == n || v[i] != '=')
            return -EINVAL;
        ++i;
        skip();
        std::string value;
        if (i < n && v[i] == '"') {
            bool blClosed = false;
            for (++i; i < n && !blClosed;) {
                char c = v[i++];
                if (c == '"')
                    blClosed = true;
                else if (c == '\\' && i < n && (v[i] == '"' || v[i] == '\\'))
                    value += v[i++];
                else
                    value += c;
            }
            if (!blClosed)
                return -EINVAL;
        } else {
            start = i;
            while (i < n && v[i] != ';' && !is_blank(v[i]))
                ++i;
            value = v.substr(start, i - start);
        }
        for (const auto& kv : out)
            if (kv.first == name)
                return -EINVAL;
        out.emplace_back(std::move(name), std::move(value));
    }
}

// The leading token of a header value ("form-data", "multipart/form-data") and where it ends.
static std::string leading_token(const std::string& v, size_t& i)
{
    i = 0;
    while (i < v.size() && is_blank(v[i]))
        ++i;
    size_t start = i;
    while (i < v.size() && v[i] != ';' && !is_blank(v[i]))
        ++i;
    return v.substr(start, i - start);
}

static const char* find_param(const Params& params, const char* pszName)
{
    for (const auto& kv : params)
        if (strcasecmp(kv.first.c_str(), pszName) == 0)
            return kv.second.c_str();
    return nullptr;
}

MultipartReader::MultipartReader() : m_nError(-EINVAL) {}

int MultipartReader::Stop(int nError)
{
    if (m_nError == 0)
        m_nError = nError;
    m_state = State::Closed;
    return m_nError;
}

int MultipartReader::Open(const char* pszContentType, int64_t cbBody,
                          HOST_MULTIPART_READ_FUNCTION fRead, void* sData)
{
    m_nError = 0;
    m_state = State::Closed;
    m_params.clear();
    m_strDisposition.clear();
    m_blFile = false;
    m_cbRead = 0;
    std::string type = pszContentType ? pszContentType : "";
    size_t i = 0;
    Params params;
    if (strcasecmp(leading_token(type, i).c_str(), "multipart/form-data") != 0 ||
        parse_params(type, i, params) < 0 || !fRead)
        return Stop(-EINVAL);
    const char* pszBoundary = find_param(params, "boundary");
    size_t cbBoundary = pszBoundary ? strlen(pszBoundary) : 0;
    if (cbBoundary < 1 || cbBoundary > HOST_MULTIPART_MAX_BOUNDARY ||
        !std::all_of(pszBoundary, pszBoundary + cbBoundary, is_boundary_char) ||
        pszBoundary[cbBoundary - 1] == ' ')
        return Stop(-EINVAL);
    if (cbBody < 0)
        return Stop(-E2BIG);
    m_strDelimiter = std::string("\r\n--") + pszBoundary;
    m_cbBody = cbBody;
    m_fRead = fRead;
    m_sData = sData;
    m_buffer.resize(kBufferSize);
    // The first boundary may open the body without a line break before it: the reader starts as
    // if one had come, so that every boundary is found as the same delimiter.
    memcpy(m_buffer.data(), "\r\n", 2);
    m_pos = 0;
    m_end = 2;
    m_state = State::Preamble;
    return 0;
}

// One more read after what is held (moved to the front first): 0, or -5 when the body is used up
// or cannot be read. Never asks for more than CONTENT_LENGTH has left.
int MultipartReader::fill()
{
    if (m_pos > 0) {
        memmove(m_buffer.data(), m_buffer.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    size_t cb = std::min(m_buffer.size() - m_end, (size_t)HOST_MULTIPART_READ_SIZE);
    cb = (size_t)std::min<int64_t>((int64_t)cb, m_cbBody - m_cbRead);
    if (cb == 0)
        return Stop(-EIO);
    for (;;) {
        ssize_t n = m_fRead(m_sData, m_buffer.data() + m_end, cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (size_t)n > cb)
            return Stop(-EIO);
        m_end += (size_t)n;
        m_cbRead += n;
        return 0;
    }
}

// Scans for the delimiter: the bytes before it go to fSink, the reader stops right after it. Bytes
// that might begin a delimiter split across reads are held back until the next read decides.
int MultipartReader::scan(int64_t (*fSink)(void*, const char*, int64_t), void* sData)
{
    const char* pbDelimiter = m_strDelimiter.data();
    size_t cbDelimiter = m_strDelimiter.size();
    for (;;) {
        const char* pb = m_buffer.data() + m_pos;
        size_t cbHeld = m_end - m_pos;
        const char* pbHit = (const char*)memmem(pb, cbHeld, pbDelimiter, cbDelimiter);
        size_t cbOut = pbHit ? (size_t)(pbHit - pb) : cbHeld >= cbDelimiter ? cbHeld - (cbDelimiter - 1) : 0;
        if (cbOut > 0 && fSink) {
            int64_t cbWritten = fSink(sData, pb, (int64_t)cbOut);
            if (cbWritten != (int64_t)cbOut)
                return Stop(cbWritten < 0 ? (int)cbWritten : -EIO);
        }
        m_pos += cbOut;
        if (pbHit) {
            m_pos += cbDelimiter;
            m_state = State::Delimiter;
            return 0;
        }
        int rc = fill();
        if (rc < 0)
            return rc;
    }
}

int MultipartReader::Read_Data(int64_t (*fSink)(void*, const char*, int64_t), void* sData)
{
    if (m_nError)
        return m_nError;
    return m_state == State::Data ? scan(fSink, sData) : 0;
}

namespace {
struct Field {
    std::string* pstrValue;
    size_t cbMax;
};
}  // namespace

static int64_t append_field(void* sData, const char* pb, int64_t cb)
{
    Field* field = (Field*)sData;
    size_t cbRoom = field->cbMax - field->pstrValue->size();
    // A value is handed out as a C string: a NUL byte would cut it. Whichever fault comes first in
    // the body is the one answered, however the reads fell.
    if (memchr(pb, '\0', std::min((size_t)cb, cbRoom)))
        return -EINVAL;
    if ((size_t)cb > cbRoom)
        return -E2BIG;
    field->pstrValue->append(pb, (size_t)cb);
    return cb;
}

int MultipartReader::Read_Field(std::string& strValue, size_t cbMax)
{
    strValue.clear();
    Field field = {&strValue, cbMax};
    return Read_Data(append_field, &field);
}

// At least cb bytes held from the current position on: 0 or the reader's failure.
int MultipartReader::need(size_t cb)
{
    while (m_end - m_pos < cb) {
        int rc = fill();
        if (rc < 0)
            return rc;
    }
    return 0;
}

int MultipartReader::Next_Part()
{
    if (m_nError)
        return m_nError;
    if (m_state == State::Closed)
        return 0;
    if (m_state != State::Delimiter) {
        // The preamble, or what the caller left of the current part.
        int rc = scan(nullptr, nullptr);
        if (rc < 0)
            return rc;
    }
    m_params.clear();
    m_strDisposition.clear();
    m_blFile = false;
    int rc = need(2);
    if (rc < 0)
        return rc;
    if (memcmp(m_buffer.data() + m_pos, "--", 2) == 0) {
        m_pos += 2;
        m_state = State::Closed;
        return 0;
    }
    rc = read_headers();
    if (rc < 0)
        return rc;
    m_state = State::Data;
    return 1;
}

// After a delimiter: blanks (transport padding), the line break, the header lines and the empty
// line that ends them, all within HOST_MULTIPART_MAX_PART_HEADERS.
int MultipartReader::read_headers()
{
    size_t cbPadding = 0;
    for (;;) {
        int rc = need(cbPadding + 2);
        if (rc < 0)
            return rc;
        const char* pb = m_buffer.data() + m_pos + cbPadding;
        if (pb[0] == '\r' && pb[1] == '\n')
            break;
        if (!is_blank(pb[0]))
            return Stop(-EINVAL);
        if (++cbPadding > HOST_MULTIPART_MAX_PART_HEADERS)
            return Stop(-E2BIG);
    }
    m_pos += cbPadding + 2;
    // The header lines end at the first empty line; a part has at least its Content-Disposition.
    const size_t cbWindow = HOST_MULTIPART_MAX_PART_HEADERS + 2;
    size_t cbScanned = 0;
    for (;;) {
        const char* pb = m_buffer.data() + m_pos;
        size_t cbHeld = std::min(m_end - m_pos, cbWindow);
        if (cbHeld >= 2 && memcmp(pb, "\r\n", 2) == 0)
            return Stop(-EINVAL);
        size_t from = cbScanned >= 3 ? cbScanned - 3 : 0;
        const char* pbEnd = (const char*)memmem(pb + from, cbHeld - from, "\r\n\r\n", 4);
        if (pbEnd) {
            size_t cbLines = (size_t)(pbEnd - pb) + 2;
            int rc = parse_headers(pb, cbLines);
            m_pos += cbLines + 2;
            return rc < 0 ? Stop(rc) : 0;
        }
        if (cbHeld == cbWindow)
            return Stop(-E2BIG);
        cbScanned = cbHeld;
        int rc = fill();
        if (rc < 0)
            return rc;
    }
}

// The header lines, each ending in CR LF; a line that starts with a blank continues the one before.
// Only Content-Disposition is kept.
int MultipartReader::parse_headers(const char* pb, size_t cb)
{
    std::string strName, strValue;
    bool blDisposition = false;
    auto take = [&]() {
        if (strcasecmp(strName.c_str(), "Content-Disposition") != 0)
            return 0;
        if (blDisposition)
            return -EINVAL;
        blDisposition = true;
        return parse_disposition(strValue);
    };
    for (size_t i = 0; i < cb;) {
        const char* pbLine = pb + i;
        size_t cbLine = (size_t)((const char*)memmem(pbLine, cb - i, "\r\n", 2) - pbLine);
        i += cbLine + 2;
        for (size_t k = 0; k < cbLine; ++k) {
            unsigned char c = (unsigned char)pbLine[k];
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return -EINVAL;
        }
        if (is_blank(pbLine[0])) {
            if (strName.empty())
                return -EINVAL;
            strValue += ' ';
            strValue.append(pbLine, cbLine);
            continue;
        }
        if (!strName.empty() && take() < 0)
            return -EINVAL;
        const char* pbColon = (const char*)memchr(pbLine, ':', cbLine);
        if (!pbColon || pbColon == pbLine)
            return -EINVAL;
        strName.assign(pbLine, (size_t)(pbColon - pbLine));
        strValue.assign(pbColon + 1, (size_t)(pbLine + cbLine - pbColon - 1));
    }
    if (take() < 0 || !blDisposition)
        return -EINVAL;
    return 0;
}

// Content-Disposition: form-data, with a "name" and, for a file part, a "filename".
int MultipartReader::parse_disposition(const std::string& strValue)
{
    size_t first = strValue.find_first_not_of(" \t");
    size_t last = strValue.find_last_not_of(" \t");
    m_strDisposition = first == std::string::npos ? "" : strValue.substr(first, last - first + 1);
    size_t i = 0;
    if (strcasecmp(leading_token(m_strDisposition, i).c_str(), "form-data") != 0)
        return -EINVAL;
    if (parse_params(m_strDisposition, i, m_params) < 0 || !find_param(m_params, "name"))
        return -EINVAL;
    m_blFile = find_param(m_params, "filename") != nullptr;
    return 0;
}

const char* MultipartReader::Param(const char* pszName) const
{
    return pszName ? find_param(m_params, pszName) : nullptr;
}

// The request's reader, driven by the functions of the upload program.
namespace {

struct Upload {
    MultipartReader reader;
    bool blStarted = false;  // the reader was opened on the request (successfully or not)
    bool blPending = false;  // the current part's headers are read, its bytes are not
    T_MULTIPART_FILE_HANDLER file = {};
    T_MULTIPART_HEADER_HANDLER header = {};
    HOST_MULTIPART_READ_FUNCTION fRead = nullptr;
    void* sData = nullptr;
};

Upload g_upload;

}  // namespace

static ssize_t read_standard_input(void*, char* pb, size_t cb)
{
    return Hostapi_Cgi_Read_Body(pb, cb);
}

// CONTENT_LENGTH as a whole decimal number, or -1.
static int64_t content_length()
{
    const char* text = getenv("CONTENT_LENGTH");
    size_t n = text ? strlen(text) : 0;
    if (n < 1 || n > 18 || strspn(text, "0123456789") != n)
        return -1;
    return strtoll(text, nullptr, 10);
}

void Hostapi_Cgi_Multipart_Set_Input(HOST_MULTIPART_READ_FUNCTION fRead, void* sData)
{
    g_upload.fRead = fRead;
    g_upload.sData = sData;
}

void Hostapi_Cgi_Multipart_Reset(void)
{
    g_upload = Upload();
}

int Hostapi_Cgi_Multipart_Read_Fields(std::vector<std::pair<std::string, std::string>>& fields)
{
    if (g_upload.blStarted)
        return g_upload.reader.Error();
    g_upload.blStarted = true;
    MultipartReader& reader = g_upload.reader;
    int rc = reader.Open(getenv("CONTENT_TYPE"), content_length(),
                         g_upload.fRead ? g_upload.fRead : read_standard_input, g_upload.sData);
    size_t cbFields = 0;
    while (rc >= 0) {
        rc = reader.Next_Part();
        if (rc <= 0)
            break;
        if (reader.Is_File()) {
            g_upload.blPending = true;
            return 0;
        }
        std::string strValue;
        rc = reader.Read_Field(strValue, HOST_MULTIPART_MAX_FIELD);
        if (rc < 0)
            break;
        const char* pszName = reader.Param("name");
        cbFields += strlen(pszName) + strValue.size();
        if (cbFields > HOST_MULTIPART_MAX_FIELDS || fields.size() >= HOST_MULTIPART_MAX_FIELD_COUNT)
            return reader.Stop(-E2BIG);
        fields.emplace_back(pszName, std::move(strValue));
    }
    return rc;
}

// The reader on the request; -22 when the request has no multipart body.
static int start_upload()
{
    if (!g_upload.blStarted)
        Hostapi_Cgi_Init(1, 0);
    return g_upload.blStarted ? g_upload.reader.Error() : -EINVAL;
}

int Hostapi_Cgi_Multipart_Parse_Until_Upload(void)
{
    MultipartReader& reader = g_upload.reader;
    int rc = start_upload();
    while (rc >= 0) {
        if (g_upload.blPending) {
            if (reader.Is_File())
                return 1;
            std::string strDropped;
            g_upload.blPending = false;
            rc = reader.Read_Field(strDropped, HOST_MULTIPART_MAX_FIELD);
            if (rc < 0)
                break;
        }
        rc = reader.Next_Part();
        if (rc <= 0)
            break;
        g_upload.blPending = true;
    }
    return rc;
}

const char* Hostapi_Cgi_Get_Multipart_Content_Disposition_Param(const char* pszName)
{
    return g_upload.blStarted ? g_upload.reader.Param(pszName) : nullptr;
}

void Hostapi_Cgi_Set_Upload_File_Callback_Perform(const T_MULTIPART_FILE_HANDLER* ptHandler)
{
    g_upload.file = ptHandler ? *ptHandler : T_MULTIPART_FILE_HANDLER{};
}

void Hostapi_Cgi_Set_Header_Callback_Perform(const T_MULTIPART_HEADER_HANDLER* ptHandler)
{
    g_upload.header = ptHandler ? *ptHandler : T_MULTIPART_HEADER_HANDLER{};
}

// The pending file part into the file handlers: fStart, fWrite for each piece, then fEnd, or
// fError once when anything fails.
static int stream_file_part()
{
    const T_MULTIPART_FILE_HANDLER& h = g_upload.file;
    MultipartReader& reader = g_upload.reader;
    g_upload.blPending = false;
    int rc = h.fStart ? h.fStart(h.sData, reader.Disposition()) : 0;
    if (rc < 0)
        reader.Stop(rc);
    else
        rc = reader.Read_Data(h.fWrite, h.sData);
    if (rc < 0) {
        if (h.fError)
            h.fError(h.sData, rc);
        return rc;
    }
    rc = h.fEnd ? h.fEnd(h.sData) : 0;
    return rc < 0 ? reader.Stop(rc) : 0;
}

int Hostapi_Cgi_Multipart_Parse_One_Part(int* pnError)
{
    int rc = Hostapi_Cgi_Multipart_Parse_Until_Upload();
    if (rc == 1)
        rc = stream_file_part();
    else if (rc == 0)
        rc = -ENODATA;
    if (pnError)
        *pnError = rc;
    return rc;
}

int Hostapi_Cgi_Multipart_Parse_All(int* pnError)
{
    MultipartReader& reader = g_upload.reader;
    int rc = start_upload();
    while (rc >= 0) {
        if (!g_upload.blPending) {
            rc = reader.Next_Part();
            if (rc <= 0)
                break;
            g_upload.blPending = true;
        }
        const T_MULTIPART_HEADER_HANDLER& h = g_upload.header;
        if (h.fCallback && (rc = h.fCallback(h.sData)) < 0) {
            reader.Stop(rc);
            break;
        }
        if (reader.Is_File()) {
            rc = stream_file_part();
        } else {
            std::string strDropped;
            g_upload.blPending = false;
            rc = reader.Read_Field(strDropped, HOST_MULTIPART_MAX_FIELD);
        }
    }
    if (rc > 0)
        rc = 0;
    if (pnError)
        *pnError = rc;
    return rc;
}
