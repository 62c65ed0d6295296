// Share-link passwords: salted one-way hashes ("$y$", yescrypt) and their constant-time check.
// The hash work area is large (struct crypt_data), so it lives on the heap and is wiped after use.
#include "catalogue/core/share_link_password.h"

#include <crypt.h>
#include <errno.h>
#include <nettle/memops.h>
#include <string.h>

#include <memory>

namespace {

struct crypt_area {
    crypt_area() { memset(&data, 0, sizeof data); }
    ~crypt_area() { explicit_bzero(&data, sizeof data); }
    struct crypt_data data;
};

} // namespace

int Share_Password_Hash(const char* pszPassword, std::string& strHash)
{
    if (!pszPassword || !*pszPassword)
        return -22;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null random source makes libxcrypt draw the salt from the kernel.
    errno = 0;
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting))
        return errno ? -errno : -161;
    std::unique_ptr<crypt_area> area(new (std::nothrow) crypt_area);
    if (!area)
        return -12;
    const char* hash = crypt_rn(pszPassword, setting, &area->data, sizeof area->data);
    if (!hash || hash[0] != '$')
        return -161;
    strHash = hash;
    return 0;
}

int Share_Password_Matches(const char* pszPassword, const char* pszStored)
{
    if (!pszPassword || !*pszPassword || !pszStored || pszStored[0] != '$')
        return 0;
    std::unique_ptr<crypt_area> area(new (std::nothrow) crypt_area);
    if (!area)
        return 0;
    const char* hash = crypt_rn(pszPassword, pszStored, &area->data, sizeof area->data);
    if (!hash || hash[0] != '$')
        return 0;
    size_t cbStored = strlen(pszStored);
    if (strlen(hash) != cbStored)
        return 0;
    return memeql_sec(hash, pszStored, cbStored) ? 1 : 0;
}
