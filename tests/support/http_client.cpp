// The tests' in-process HTTP client (see http_client.h). A request gets a fresh easy handle, as a curl
// run did: nothing (connection, cookies, DNS) is carried from one request to the next but the jar files.
#include "tests/support/http_client.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace {

struct Easy_Cleaner {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct List_Freer {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct Mime_Freer {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct File_Closer {
    void operator()(FILE* file) const { fclose(file); }
};

size_t append(char* data, size_t size, size_t count, void* to)
{
    static_cast<std::string*>(to)->append(data, size * count);
    return size * count;
}

// The read side of a form file: its next offset and the function that makes its bytes.
struct Form_Reader {
    const Http_Form_File* file;
    long long at = 0;
};

size_t read_form_file(char* into, size_t size, size_t count, void* from)
{
    Form_Reader* reader = static_cast<Form_Reader*>(from);
    long long left = reader->file->size - reader->at;
    size_t n = size * count;
    if ((long long)n > left)
        n = (size_t)left;
    if (n) {
        reader->file->bytes(reader->at, into, n);
        reader->at += (long long)n;
    }
    return n;
}

int seek_form_file(void* from, curl_off_t offset, int origin)
{
    Form_Reader* reader = static_cast<Form_Reader*>(from);
    if (origin != SEEK_SET || offset < 0 || offset > reader->file->size)
        return CURL_SEEKFUNC_CANTSEEK;
    reader->at = offset;
    return CURL_SEEKFUNC_OK;
}

// libcurl's global state is set up once, before the first handle, as the curl program does.
void global_init()
{
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}

}  // namespace

Http_Result Http_Send(const Http_Request& request)
{
    Http_Result result;
    global_init();
    std::unique_ptr<CURL, Easy_Cleaner> holder(curl_easy_init());
    CURL* easy = holder.get();
    if (!easy) {
        result.error = "curl_easy_init failed";
        return result;
    }
    std::unique_ptr<FILE, File_Closer> body_file;
    if (!request.body_file.empty()) {
        body_file.reset(fopen(request.body_file.c_str(), "wb"));
        if (!body_file) {
            result.error = "cannot write " + request.body_file;
            return result;
        }
    }
    std::unique_ptr<curl_slist, List_Freer> headers;
    for (const std::string& line : request.headers)
        headers.reset(curl_slist_append(headers.release(), line.c_str()));

    // What the curl program sets for these options beyond libcurl's defaults.
    static const std::string agent = std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &result.headers);
    if (body_file) {
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, body_file.get());  // libcurl's own fwrite
    } else {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &result.body);
    }
    if (request.post) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request.body.size());
    }
    std::unique_ptr<curl_mime, Mime_Freer> form;
    Form_Reader reader{&request.form_file};
    if (!request.form_file.name.empty()) {
        form.reset(curl_mime_init(easy));
        curl_mimepart* part = curl_mime_addpart(form.get());
        curl_mime_name(part, request.form_file.name.c_str());
        curl_mime_filename(part, request.form_file.filename.c_str());
        curl_mime_data_cb(part, (curl_off_t)request.form_file.size, read_form_file, seek_form_file, nullptr, &reader);
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, form.get());
    }
    if (!request.cookies_from.empty())
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, request.cookies_from.c_str());
    if (!request.cookies_to.empty())
        curl_easy_setopt(easy, CURLOPT_COOKIEJAR, request.cookies_to.c_str());
    if (headers)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (request.path_as_is)
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    if (request.timeout_ms > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.timeout_ms);

    CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    result.status = (int)status;
    result.ok = rc == CURLE_OK;
    if (!result.ok)
        result.error = curl_easy_strerror(rc);
    // The jar is written when the handle is cleaned up, as the curl program writes it at its end.
    holder.reset();
    if (body_file && fclose(body_file.release()) != 0 && result.ok) {
        result.ok = false;
        result.error = "cannot write " + request.body_file;
    }
    return result;
}
