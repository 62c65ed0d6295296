// The content type of a file, by its first bytes where the host knows them and by the magic
// database otherwise. libmagic is linked in (statically in the CGI programs), never opened at run time.
#include "host/host_util.h"

#include "base/result_codes.h"
#include "base/root_path.h"

#include <cerrno>
#include <fcntl.h>
#include <magic.h>
#include <memory>
#include <unistd.h>

// Whether content beginning with these bytes is of the one kind the host itself writes for every
// media file (its JPEG thumbnails, and the face crops cut from them). The database is large, and
// reading it costs a download request more than the rest of its work.
static bool known_jpeg(const unsigned char* head, ssize_t cbHead)
{
    return cbHead >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// The magic database's answer with these flags; pszJpeg is that answer for a JPEG.
static int magic_type(const char* pszPath, int nFlags, const char* pszJpeg, std::string& strType)
{
    if (!pszPath)
        return -EINVAL;
    std::string real = Lm_Path(pszPath);
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -errno;
    unsigned char head[4];
    ssize_t cbHead = read(fd, head, sizeof head);
    close(fd);
    if (known_jpeg(head, cbHead)) {
        strType = pszJpeg;
        return 0;
    }
    std::unique_ptr<struct magic_set, void (*)(magic_t)> cookie(magic_open(nFlags | MAGIC_SYMLINK), magic_close);
    if (!cookie)
        return -ENOMEM;
    if (magic_load(cookie.get(), nullptr) != 0)
        return LM_E_UNREADABLE;
    const char* type = magic_file(cookie.get(), real.c_str());
    if (!type || !*type)
        return LM_E_UNREADABLE;
    strType = type;
    return 0;
}

int Get_File_Mime_Type(const char* pszPath, std::string& strType)
{
    return magic_type(pszPath, MAGIC_MIME_TYPE, "image/jpeg", strType);
}

int Get_File_Mime_Type_And_Encoding(const char* pszPath, std::string& strType)
{
    return magic_type(pszPath, MAGIC_MIME_TYPE | MAGIC_MIME_ENCODING, "image/jpeg; charset=binary", strType);
}
