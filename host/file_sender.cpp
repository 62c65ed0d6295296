// The host's file sender: hands a regular file to the web server through an X-Sendfile header.
// The header names the rooted path percent-encoded, because the server decodes the value it opens.
#include "host/cgi.h"

#include "base/root_path.h"
#include "host/host_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

int Download_A_Single_File(const char* pszPath)
{
    if (!pszPath)
        return -EINVAL;
    std::string real = Lm_Path(pszPath);
    struct stat st;
    if (lstat(real.c_str(), &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return -EINVAL;
    std::string type;
    if (Get_File_Mime_Type(pszPath, type) != 0)
        type = "application/octet-stream";
    RAIIful_Char_Pointer encoded;
    int rc = Url_Encode(real.c_str(), encoded.Out());
    if (rc < 0)
        return rc;
    std::string header = "Content-Type: " + type + "\r\nX-Sendfile: " + encoded.Get() + "\r\n\r\n";
    // Whatever the caller left in stdio's buffer goes first, and the header block goes in one
    // write, so the server never sees half of it from this side.
    fflush(stdout);
    size_t done = 0;
    while (done < header.size()) {
        ssize_t n = write(STDOUT_FILENO, header.data() + done, header.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -errno : -EIO;
        done += (size_t)n;
    }
    return 0;
}
