// The file a catalogue row names, checked without following a link at its last step.
#include "catalogue/ops/catalogued_file.h"

#include "base/result_codes.h"
#include "base/root_path.h"

#include <sys/stat.h>

#include <cerrno>

int Lm_Check_Catalogued_File(const char* pszPath, long long llInode)
{
    if (!pszPath)
        return LM_E_INVALID;
    struct stat st;
    if (lstat(Lm_Path(pszPath).c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? LM_E_NO_ROW : -errno;
    if (!S_ISREG(st.st_mode) || (long long)st.st_ino != llInode)
        return LM_E_NO_ROW;
    return 0;
}
