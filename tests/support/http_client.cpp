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
struct File_Closer {
    void operator()(FILE* file) const { fclose(file); }
};

size_t append(char* data, size_t size, size_t count, void* to)
{
    static_cast<std::string*>(to)->append(data, size * count);
    return size * count;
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
