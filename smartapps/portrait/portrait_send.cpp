// The successful answer of portrait: no JSON, only the header block that hands the crop to the web
// server, which sends the file itself.
#include "smartapps/portrait/portrait_acts.h"

#include "base/root_path.h"
#include "host/host_util.h"

#include <ctime>
#include <string>

// The text percent-encoded; "" when it cannot be.
static std::string encoded(const std::string& strText)
{
    RAIIful_Char_Pointer pszEncoded;
    if (Url_Encode(strText.c_str(), pszEncoded.Out()) != 0 || !pszEncoded.Get())
        return std::string();
    return pszEncoded.Get();
}

// The time of the answer in UTC, as HTTP dates read.
static std::string now_utc()
{
    time_t now = time(nullptr);
    struct tm utc;
    char text[64] = "";
    if (!gmtime_r(&now, &utc) || strftime(text, sizeof text, "%a, %d %b %Y %X GMT", &utc) == 0)
        return std::string();
    return text;
}

Cgi_Reply Send_File(const char* pszPath, const char* pszName)
{
    // The server opens the rooted path and percent-decodes the header, so a "%" in a name still
    // names this file and no other.
    const std::string strSend = encoded(Lm_Path(pszPath));
    if (strSend.empty())
        return Cgi_Error(LM_CGI_UNEXPECTED, "unexpected");
    std::string strType;
    if (Get_File_Mime_Type_And_Encoding(pszPath, strType) != 0)
        strType = "application/octet-stream";
    std::string head = "Content-Disposition: attachment;filename=\"" + encoded(pszName) + "\"\n";
    head += "Last-Modified: " + now_utc() + "\n";
    head += "Content-type: " + strType + "\n";
    head += "X-Sendfile: " + strSend + "\n\n";
    return Cgi_Headed(head, "");
}
