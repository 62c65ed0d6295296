// Fuzz target of the host's multipart reader, driven through the upload program's functions. An
// input that starts with "--" is a body as a client sent it: it is read twice, in whole reads and in
// reads of a few bytes, and the two readings must agree. Any other input is the recipe of a body
// built from random parts (near-matches of the boundary in the data, parts over one read, padding,
// preamble, a cut body), which must stream back exactly those parts, or fail as a cut body does.
#include "host/cgi.h"
#include "host/multipart.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fails the run with a message; the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            fprintf(stderr, "multipart_fuzz: check failed at line %d: %s\n", __LINE__, #cond);   \
            abort();                                                                             \
        }                                                                                        \
    } while (0)

// The recipe's bytes, taken in turn; zeros once used up.
struct Recipe {
    const uint8_t* pb;
    size_t cb;
    uint8_t Byte()
    {
        if (cb == 0)
            return 0;
        --cb;
        return *pb++;
    }
    size_t Number(size_t cbMax)
    {
        size_t v = (size_t)Byte() << 8 | Byte();
        return cbMax ? v % (cbMax + 1) : 0;
    }
};

// The body handed out in reads whose sizes cycle through a list. A read never asks past the
// declared length; a body shorter than declared is a client that left.
struct Source {
    std::string body;
    int64_t cbDeclared = 0;
    size_t off = 0;
    std::vector<size_t> sizes;
    size_t k = 0;
};

ssize_t source_read(void* sData, char* pb, size_t cb)
{
    Source* s = (Source*)sData;
    FUZZ_CHECK(cb > 0 && cb <= HOST_MULTIPART_READ_SIZE);
    FUZZ_CHECK(s->cbDeclared >= 0 && (int64_t)(s->off + cb) <= s->cbDeclared);
    size_t n = std::min(std::min(cb, s->sizes[s->k++ % s->sizes.size()]), s->body.size() - s->off);
    memcpy(pb, s->body.data() + s->off, n);
    s->off += n;
    return (ssize_t)n;
}

struct Part {
    std::string name, filename, bytes;
    bool blFile = false;
    int nEnd = 0;  // 1 ended, negative the failure handed to fError
};

// What the reader made of a body.
struct Outcome {
    int nInit = 0;
    std::vector<std::string> params;  // the values asked for, "(null)" when absent
    std::vector<Part> parts;          // the file parts streamed
    int nOffered = 0;                 // parts offered to the header handler
    int nFinal = 0;
    std::string Text() const
    {
        std::string t = "init " + std::to_string(nInit) + "\n";
        for (const auto& v : params)
            t += "param " + v + "\n";
        for (const auto& p : parts)
            t += "part " + p.name + "|" + p.filename + "|" + std::to_string(p.bytes.size()) + ":" +
                 p.bytes + "|" + std::to_string(p.nEnd) + "\n";
        return t + "offered " + std::to_string(nOffered) + "\nfinal " + std::to_string(nFinal) + "\n";
    }
};

int on_start(void* sData, const char* pszDisposition)
{
    Outcome* out = (Outcome*)sData;
    FUZZ_CHECK(pszDisposition != nullptr);
    const char* pszName = Hostapi_Cgi_Get_Multipart_Content_Disposition_Param("name");
    const char* pszFile = Hostapi_Cgi_Get_Multipart_Content_Disposition_Param("filename");
    FUZZ_CHECK(pszName && pszFile);
    Part part;
    part.name = pszName;
    part.filename = pszFile;
    part.blFile = true;
    out->parts.push_back(part);
    return 0;
}

int64_t on_write(void* sData, const char* pb, int64_t cb)
{
    Outcome* out = (Outcome*)sData;
    FUZZ_CHECK(!out->parts.empty() && out->parts.back().nEnd == 0 && cb > 0);
    out->parts.back().bytes.append(pb, (size_t)cb);
    return cb;
}

int on_end(void* sData)
{
    Outcome* out = (Outcome*)sData;
    FUZZ_CHECK(!out->parts.empty() && out->parts.back().nEnd == 0);
    out->parts.back().nEnd = 1;
    return 0;
}

int on_error(void* sData, int nError)
{
    Outcome* out = (Outcome*)sData;
    FUZZ_CHECK(!out->parts.empty() && out->parts.back().nEnd == 0 && nError < 0);
    out->parts.back().nEnd = nError;
    return nError;
}

struct Offer {
    Outcome* out;
    int nRefuseAt;  // the offer refused (1 the first), 0 none
};

const int kRefused = -1234;

int on_header(void* sData)
{
    Offer* offer = (Offer*)sData;
    return ++offer->out->nOffered == offer->nRefuseAt ? kRefused : 0;
}

// One request: the environment of a CGI POST, the body from source, then the upload program's
// calls. Bit i of steps chooses, at step i, Hostapi_Cgi_Multipart_Parse_All for the rest instead
// of one more Parse_Until_Upload and Parse_One_Part.
Outcome run(const std::string& strType, Source& source, const std::vector<std::string>& asks,
            unsigned steps, int nRefuseAt)
{
    Outcome out;
    Hostapi_Cgi_Reset();
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", strType.c_str(), 1);
    unsetenv("QUERY_STRING");
    if (source.cbDeclared >= 0)
        setenv("CONTENT_LENGTH", std::to_string(source.cbDeclared).c_str(), 1);
    else
        unsetenv("CONTENT_LENGTH");
    Hostapi_Cgi_Multipart_Set_Input(source_read, &source);
    out.nInit = Hostapi_Cgi_Init(1, 0);
    for (const auto& name : asks) {
        const char* v = Hostapi_Cgi_Get_Param(name.c_str());
        out.params.push_back(v ? v : "(null)");
    }
    T_MULTIPART_FILE_HANDLER file = {on_start, on_write, on_end, on_error, &out};
    Hostapi_Cgi_Set_Upload_File_Callback_Perform(&file);
    Offer offer = {&out, nRefuseAt};
    T_MULTIPART_HEADER_HANDLER header = {on_header, &offer};
    Hostapi_Cgi_Set_Header_Callback_Perform(&header);
    for (unsigned step = 0;; ++step) {
        int nError = 1;
        if (step >= 32 || (steps >> step & 1)) {
            out.nFinal = Hostapi_Cgi_Multipart_Parse_All(&nError);
            FUZZ_CHECK(nError == out.nFinal && out.nFinal <= 0);
            break;
        }
        int rc = Hostapi_Cgi_Multipart_Parse_Until_Upload();
        if (rc != 1) {
            out.nFinal = rc;
            break;
        }
        FUZZ_CHECK(Hostapi_Cgi_Multipart_Parse_Until_Upload() == 1);
        size_t cbParts = out.parts.size();
        rc = Hostapi_Cgi_Multipart_Parse_One_Part(&nError);
        FUZZ_CHECK(rc == nError && rc <= 0 && out.parts.size() == cbParts + 1);
        FUZZ_CHECK(out.parts.back().nEnd == (rc == 0 ? 1 : rc));
        if (rc < 0) {
            out.nFinal = rc;
            break;
        }
    }
    // A failure is final.
    if (out.nFinal < 0)
        FUZZ_CHECK(Hostapi_Cgi_Multipart_Parse_Until_Upload() == out.nFinal);
    Hostapi_Cgi_Reset();
    return out;
}

// A body as sent: whole reads and reads of 1 to 16 bytes must give the same outcome.
void replay_body(const uint8_t* pb, size_t cb)
{
    Source whole;
    whole.body.assign((const char*)pb, cb);
    whole.cbDeclared = (int64_t)cb;
    whole.sizes = {HOST_MULTIPART_READ_SIZE};
    size_t eol = whole.body.find("\r\n");
    std::string strBoundary = whole.body.substr(2, eol == std::string::npos ? 0 : eol - 2);
    std::string strType = "multipart/form-data; boundary=\"" + strBoundary + "\"";
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < cb; ++i)
        hash = (hash ^ pb[i]) * 16777619u;
    Source small = whole;
    small.sizes.clear();
    for (int i = 0; i < 7; ++i)
        small.sizes.push_back(1 + (hash >> (i * 4) & 15));
    std::vector<std::string> asks = {"act", "name", "fileName", "size", "info", "folderId"};
    std::string a = run(strType, whole, asks, hash >> 28, (int)(hash >> 24 & 3)).Text();
    std::string b = run(strType, small, asks, hash >> 28, (int)(hash >> 24 & 3)).Text();
    if (a != b) {
        fprintf(stderr, "whole reads:\n%s\nsmall reads:\n%s\n", a.c_str(), b.c_str());
        FUZZ_CHECK(a == b);
    }
}

const char kBoundaryChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=? ";

// Breaks every delimiter inside text (its last byte becomes one no delimiter has), so that text
// followed by the delimiter holds it once, at the end.
void break_delimiters(std::string& text, const std::string& delimiter, size_t from)
{
    for (;;) {
        size_t at = (text + delimiter).find(delimiter, from);
        if (at >= text.size())
            return;
        text[at + delimiter.size() - 1] = '\x01';
    }
}

// The data of a part: raw recipe bytes, beginnings of the delimiter (near-matches), long runs
// (parts over one read).
std::string make_data(Recipe& r, const std::string& delimiter)
{
    std::string data;
    for (size_t pieces = r.Byte() % 8; pieces > 0; --pieces) {
        uint8_t kind = r.Byte();
        switch (kind % 4) {
        case 0:
            for (size_t n = r.Byte() % 32; n > 0; --n)
                data += (char)r.Byte();
            break;
        case 1:
            data += delimiter.substr(0, 1 + r.Byte() % (delimiter.size() - 1));
            break;
        case 2:
            data.append(r.Number(kind & 0x80 ? HOST_MULTIPART_READ_SIZE + 512 : 300), (char)r.Byte());
            break;
        default:
            data += delimiter;
            data.back() = (char)r.Byte();
            break;
        }
    }
    break_delimiters(data, delimiter, 0);
    return data;
}

// A quoted header parameter value: quotes and backslashes escaped.
std::string quoted(const std::string& v)
{
    std::string q = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

void build_and_check(Recipe& r)
{
    std::string strBoundary;
    for (size_t n = 1 + r.Byte() % HOST_MULTIPART_MAX_BOUNDARY; n > 0; --n)
        strBoundary += kBoundaryChars[r.Byte() % (sizeof kBoundaryChars - 1)];
    if (strBoundary.back() == ' ')
        strBoundary.back() = 'z';
    std::string delimiter = "\r\n--" + strBoundary;
    bool blQuote = (r.Byte() & 1) || strBoundary.find(' ') != std::string::npos;
    std::string strType = "multipart/form-data; boundary=" + (blQuote ? quoted(strBoundary) : strBoundary);

    std::string body;
    if (r.Byte() % 4 == 0) {
        // A preamble, which the reader skips.
        std::string preamble = "\r\n" + make_data(r, delimiter);
        break_delimiters(preamble, delimiter, 0);
        body = preamble.substr(2) + "\r\n";
    }
    std::vector<Part> parts;
    std::vector<std::string> asks;
    bool blFileSeen = false;
    std::vector<std::string> expectedParams;
    for (size_t i = 0, n = r.Byte() % 6; i < n; ++i) {
        Part p;
        p.blFile = r.Byte() & 1;
        p.name = "n" + std::to_string(i);
        for (size_t k = r.Byte() % 4; k > 0; --k)
            p.name += (char)('a' + r.Byte() % 26);
        if (p.blFile)
            for (size_t k = r.Byte() % 12; k > 0; --k)
                p.filename += "ab\"\\ .\xC3\xA9/x"[r.Byte() % 10];
        p.bytes = make_data(r, delimiter);
        if (!p.blFile) {
            std::replace(p.bytes.begin(), p.bytes.end(), '\0', '0');
            if (p.bytes.size() > HOST_MULTIPART_MAX_FIELD)
                p.bytes.resize(HOST_MULTIPART_MAX_FIELD);
            break_delimiters(p.bytes, delimiter, 0);
            asks.push_back(p.name);
            expectedParams.push_back(blFileSeen ? "(null)" : p.bytes);
        }
        blFileSeen |= p.blFile;
        uint8_t style = r.Byte();
        body += "--" + strBoundary + std::string(style % 3, style & 8 ? '\t' : ' ') + "\r\n";
        std::string disposition = "form-data; name=" + quoted(p.name);
        if (p.blFile)
            disposition = style & 16 ? "form-data ; filename=" + quoted(p.filename) + ";name=" + p.name
                                     : disposition + "; filename=" + quoted(p.filename);
        body += std::string(style & 32 ? "content-disposition: " : "Content-Disposition:");
        body += disposition + "\r\n";
        if (style & 64)
            body += "Content-Type: application/octet-stream\r\n";
        body += "\r\n" + p.bytes + "\r\n";
        p.nEnd = 1;
        parts.push_back(p);
    }
    body += "--" + strBoundary + "--";
    size_t cbClosed = body.size();
    body += "\r\n" + std::string(r.Byte() % 4, 'e');

    Source source;
    source.body = body;
    source.cbDeclared = (int64_t)body.size();
    uint8_t cut = r.Byte();
    if (cut < 24) {
        // A cut body: CONTENT_LENGTH short of it, or the client gone before its end.
        size_t cbKept = r.Number(body.size());
        if (cut & 1)
            source.cbDeclared = (int64_t)cbKept;
        else
            source.body.resize(cbKept);
    } else if (cut < 28) {
        source.cbDeclared = -1;
    }
    for (size_t n = 1 + r.Byte() % 4; n > 0; --n) {
        uint8_t size = r.Byte();
        source.sizes.push_back(size == 255 ? HOST_MULTIPART_READ_SIZE
                               : size >= 192 ? 1 + size * 67 % 8192 : 1 + size % 64);
    }
    unsigned steps = r.Byte();
    int nRefuseAt = r.Byte() % 8;
    Outcome out = run(strType, source, asks, steps, nRefuseAt);

    std::vector<Part> files;
    for (const auto& p : parts)
        if (p.blFile)
            files.push_back(p);
    bool blWhole = source.cbDeclared >= (int64_t)cbClosed && source.body.size() >= cbClosed;
    if (source.cbDeclared < 0) {
        FUZZ_CHECK(out.nInit == -E2BIG && out.nFinal == -E2BIG && out.parts.empty());
        return;
    }
    FUZZ_CHECK(out.parts.size() <= files.size());
    for (size_t i = 0; i < out.parts.size(); ++i) {
        const Part& got = out.parts[i];
        const Part& want = files[i];
        FUZZ_CHECK(got.name == want.name && got.filename == want.filename);
        if (got.nEnd == 1)
            FUZZ_CHECK(got.bytes == want.bytes);
        else
            FUZZ_CHECK(want.bytes.compare(0, got.bytes.size(), got.bytes) == 0);
    }
    if (nRefuseAt > 0 && out.nOffered >= nRefuseAt) {
        FUZZ_CHECK(out.nFinal == kRefused);
        return;
    }
    if (!blWhole) {
        FUZZ_CHECK(out.nFinal == -EIO && (out.nInit == 0 || out.nInit == -EIO));
        return;
    }
    FUZZ_CHECK(out.nInit == 0 && out.nFinal == 0);
    FUZZ_CHECK(out.params == expectedParams);
    FUZZ_CHECK(out.parts.size() == files.size());
    for (const auto& p : out.parts)
        FUZZ_CHECK(p.nEnd == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    if (cb >= 2 && pb[0] == '-' && pb[1] == '-') {
        replay_body(pb, cb);
    } else {
        Recipe r = {pb, cb};
        build_and_check(r);
    }
    return 0;
}
