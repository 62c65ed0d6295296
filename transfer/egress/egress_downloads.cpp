// egress's single-file answers: a media file (or an HEIC's full-size JPEG) with its byte range,
// and a background-music file; the file itself always goes from the web server, never through here.
#include "transfer/egress/egress_acts.h"

#include "base/holders.h"
#include "base/root_path.h"
#include "catalogue/core/real_path.h"
#include "catalogue/ops/transfer_files.h"
#include "host/cgi.h"
#include "host/host_session.h"
#include "host/thumbnail.h"
#include "transfer/egress/egress_ranges.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

static bool encode(const std::string& strText, std::string& strEncoded)
{
    RAIIful_Char_Pointer pszEncoded;
    if (Url_Encode(strText.c_str(), pszEncoded.Out()) != 0 || !pszEncoded.Get())
        return false;
    strEncoded = pszEncoded.Get();
    return true;
}

bool Egress_Encoded_Base_Name(const std::string& strPath, std::string& strEncoded)
{
    size_t slash = strPath.rfind('/');
    return encode(slash == std::string::npos ? strPath : strPath.substr(slash + 1), strEncoded);
}

// The download name (percent-encoded bytes) as the UTF-8 name of "filename*", percent-encoded: a
// name of bytes in another encoding keeps its well-formed part. "" when it cannot be made.
static std::string utf8_name(const std::string& strName)
{
    std::string strRaw, strExt;
    if (Hostapi_Cgi_Url_Decode(strName.data(), strName.size(), false, strRaw) != 0 ||
        !encode(Cgi_Utf8_Repaired(strRaw), strExt))
        return std::string();
    return strExt;
}

// Whether the web server can open the path an X-Sendfile header names: it decodes the header and
// refuses a path that is no UTF-8, and control characters do not survive its decoding.
static bool sendable_path(const std::string& strReal)
{
    for (unsigned char c : strReal)
        if (c < 0x20 || c == 0x7f)
            return false;
    return Cgi_Utf8_Repaired(strReal) == strReal;
}

// The bytes of the range, from the file opened without following a link, written by the program
// itself after the header block: for a name the web server cannot open. Whatever fails after the
// header block can only end the answer short.
static void write_range(int fd, const Egress_Range& range)
{
    off_t offset = (off_t)range.llFirst;
    long long left = range.llSize > 0 ? range.llLast - range.llFirst + 1 : 0;
    std::vector<char> buffer(64 * 1024);
    while (left > 0) {
        ssize_t n = pread(fd, buffer.data(), (size_t)std::min<long long>(left, (long long)buffer.size()), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(STDOUT_FILENO, buffer.data() + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return;
            done += w;
        }
        offset += n;
        left -= n;
    }
}

Cgi_Reply Egress_Send_File(const std::string& strPath, const std::string& strName, const char* pszSizeMember)
{
    long long llSize = 0;
    if (Get_File_Size(strPath.c_str(), &llSize) != 0)
        return Egress_Error(LM_CGI_NOT_FOUND, pszSizeMember, LM_CGI_NOT_FOUND);
    Egress_File_Headers file;
    file.strName = strName;
    file.strExtName = utf8_name(strName);
    // The web server opens the rooted path and percent-decodes the header, so every byte of the
    // name (a "%") arrives as itself; a path it cannot open is sent from here.
    Fd fdOwn;
    if (!sendable_path(Lm_Path(strPath))) {
        fdOwn.reset(open(Lm_Path(strPath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat stOwn;
        if (!fdOwn || fstat(fdOwn.get(), &stOwn) != 0 || !S_ISREG(stOwn.st_mode))
            return Egress_Error(LM_CGI_NOT_FOUND, pszSizeMember, LM_CGI_NOT_FOUND);
        llSize = stOwn.st_size;
    } else if (!encode(Lm_Path(strPath), file.strSendPath)) {
        return Egress_Error(EGRESS_TRANSFER_FAILED);
    }
    if (Get_File_Mime_Type(strPath.c_str(), file.strContentType) != 0)
        file.strContentType.clear();
    struct stat st;
    if (lstat(Lm_Path(strPath).c_str(), &st) == 0)
        file.strLastModified = Egress_Http_Date(st.st_mtime);
    Egress_Range range = Egress_Plan_Range(getenv("HTTP_RANGE"), llSize);
    fputs(Egress_Header_Block(range, file).c_str(), stdout);
    fflush(stdout);
    if (fdOwn && range.nStatus != 416) {
        signal(SIGPIPE, SIG_IGN);
        write_range(fdOwn.get(), range);
    }
    return Cgi_Reply();
}

// An HEIC asked for as JPEG becomes its full-size thumbnail under "<base>.jpg"; other names with
// an extension stay as they are.
static Cgi_Reply as_jpeg(std::string& strPath, std::string& strName)
{
    std::string strBase, strExtension;
    if (Lm_Name_Base_And_Extension(strPath.c_str(), strBase, strExtension) != 1)
        return Egress_Error(LM_CGI_UNEXPECTED);
    if (strcasecmp(strExtension.c_str(), "HEIC") != 0)
        return Cgi_Reply();
    libapp::Thumbnail handle;
    int rc = handle.Load_with_Physical_Path_Non_Blocking(strPath.c_str());
    if (rc == -115)
        return Egress_Error(EGRESS_STILL_MAKING);
    if (rc == -191)
        return Egress_Error(EGRESS_NOT_SUPPORTED);
    if (rc != 0)
        return Egress_Error(LM_CGI_UNEXPECTED);
    std::string strJpeg;
    if (handle.Find_The_Orisize_Thumbnail_Path(&strJpeg) != 0)
        return Egress_Error(LM_CGI_UNEXPECTED);
    if (!encode(strBase + ".jpg", strName))
        return Egress_Error(EGRESS_TRANSFER_FAILED);
    strPath = strJpeg;
    return Cgi_Reply();
}

Cgi_Reply Download_File(const Lm_Caller& caller)
{
    bool blJpeg = Lm_Param_Bool_Or("transfer_jpg", 0) == 1;
    Lm_Media_Param media;
    RAIIful_Char_Pointer pszPath;
    if (Cgi_Reply refused = Egress_Check_File_Access(caller, EGRESS_LOOK_ANY, media, pszPath))
        return refused;
    std::string strPath = pszPath.Get(), strName;
    if (!Egress_Encoded_Base_Name(strPath, strName))
        return Egress_Error(EGRESS_TRANSFER_FAILED);
    if (blJpeg) {
        if (Cgi_Reply refused = as_jpeg(strPath, strName))
            return refused;
    }
    return Egress_Send_File(strPath, strName);
}

Cgi_Reply Download_Music(const Lm_Caller& caller)
{
    if (caller.blVisitor || caller.strUser.empty())
        return Egress_Error(LM_CGI_MISSING_OPTION);
    long long llId = 0;
    // "id": a decimal inode number, 1 or more.
    if (Cgi_Reply refused =
            Lm_Param_Positive_Int64("id", llId, Egress_Refusal, LM_CGI_MISSING_OPTION, LM_CGI_BAD_PARAMETER))
        return refused;
    RAIIful_Char_Pointer pszDir;
    if (Get_User_Home_BGM_Path(caller.strUser.c_str(), pszDir.Out()) != 0 || !pszDir.Get())
        return Egress_Error(LM_CGI_UNEXPECTED);
    // The folder is the user's to write: only a bare name of a regular file in it is sent.
    std::string strName;
    if (Lm_Music_Link_Target(pszDir, llId, strName) != 0)
        return Egress_Error(LM_CGI_NOT_FOUND);
    std::string strFile = std::string(pszDir.Get()) + "/" + strName;
    if (Download_A_Single_File(strFile.c_str()) != 0)
        return Egress_Error(LM_CGI_UNEXPECTED);
    return Cgi_Reply();
}
