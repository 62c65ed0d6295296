// MD5 of a file's content (see md5.h).
// The file is read with plain read(2) in blocks of at most 1 MiB, no larger than the file needs:
// a small file never pays for clearing and faulting in a large buffer.
#include "host/md5.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"

#include <nettle/md5.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

// The digest as 32 lower-case hexadecimal digits and a NUL; md5_digest starts the context anew.
static void digest_text(struct md5_ctx* ctx, char* pszBuffer)
{
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_digest(ctx, sizeof digest, digest);
    const unsigned int cbDigest = sizeof digest;
    static const char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < cbDigest; ++i) {
        pszBuffer[2 * i] = hex[digest[i] >> 4];
        pszBuffer[2 * i + 1] = hex[digest[i] & 15];
    }
    pszBuffer[2 * cbDigest] = '\0';
}

int Get_File_Md5sum(const char* pszPath, char* pszBuffer, int cbBuffer)
{
    if (!pszPath || !pszBuffer)
        return LM_E_INVALID;
    if (cbBuffer < LM_MD5_TEXT_SIZE) {
        if (cbBuffer > 0)
            pszBuffer[0] = '\0';
        return LM_E_TOO_LONG;
    }
    pszBuffer[0] = '\0';

    Fd file(open(Lm_Path(pszPath).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return -errno;
    struct stat st;
    if (fstat(file.get(), &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return LM_E_INVALID;
    posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    struct md5_ctx ctx;
    md5_init(&ctx);
    const size_t cbBlock = st.st_size >= (1 << 20) ? (size_t)1 << 20 : (size_t)st.st_size + 4096;
    std::unique_ptr<unsigned char[]> block(new unsigned char[cbBlock]);
    for (;;) {
        ssize_t n = read(file.get(), block.get(), cbBlock);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (n == 0)
            break;
        md5_update(&ctx, (size_t)n, block.get());
    }
    digest_text(&ctx, pszBuffer);
    return 0;
}

void Lm_Md5_Stream::Text(char* pszBuffer)
{
    digest_text(&ctx_, pszBuffer);
}
