// The music folder's numbered links ("7" -> "a.mp3"), read for the music list and the music download,
// and the name parts the HEIC conversion reads. The folder is one its user writes: a link target is
// trusted only as a bare name.
#include "catalogue/ops/transfer_files.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "host/json_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// Longest link target read: a file name.
#define MUSIC_NAME_MAX 255

static bool is_name_char(char c)
{
    return c != '.' && c != '/';
}

static bool is_extension_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int Lm_Name_Base_And_Extension(const char* pszPath, std::string& strBase, std::string& strExtension)
{
    strBase.clear();
    strExtension.clear();
    if (!pszPath)
        return LM_E_INVALID;
    const char* name = strrchr(pszPath, '/');
    name = name ? name + 1 : pszPath;
    const char* dot = strrchr(name, '.');
    if (!dot || dot[1] == '\0')
        return 0;
    for (const char* p = dot + 1; *p; ++p)
        if (!is_extension_char(*p))
            return 0;
    const char* base = dot;
    while (base > name && is_name_char(base[-1]))
        --base;
    if (base == dot)
        return 0;
    strBase.assign(base, dot - base);
    strExtension.assign(dot + 1);
    return 1;
}

// A link target names a file of the folder itself only as a bare name.
static bool is_bare_name(const char* target)
{
    return target[0] != '\0' && !strchr(target, '/') && strcmp(target, ".") != 0 && strcmp(target, "..") != 0;
}

// The target of the link at name in the folder: 1 and the text, 0 when the entry is no link or
// its target is longer than a file name can be.
static int link_target(int dirfd, const char* name, std::string& target)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return 0;
    char buffer[MUSIC_NAME_MAX + 2];
    ssize_t n = readlinkat(dirfd, name, buffer, sizeof buffer);
    if (n <= 0 || n > MUSIC_NAME_MAX)
        return 0;
    target.assign(buffer, n);
    return 1;
}

int Get_Directory_Music_List(const char* pszDir, json_object* ptjlFiles)
{
    if (!pszDir || !ptjlFiles)
        return LM_E_INVALID;
    Fd dir(open(Lm_Path(pszDir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    if (!dir || Lm_Folder_Entry_Names(dir.get(), names) != 0)
        return 0;
    std::vector<std::string> targets;
    std::map<std::string, long long> numbers;
    for (const std::string& name : names) {
        if (name == "lost+found")
            continue;
        long long number = strtoll(name.c_str(), nullptr, 10);
        std::string target;
        if (number == 0 || link_target(dir.get(), name.c_str(), target) != 1 || !is_bare_name(target.c_str()))
            continue;
        targets.push_back(target);
        // The first link read keeps its number for every link to the same name.
        numbers.emplace(target, number);
    }
    std::sort(targets.begin(), targets.end());
    for (const std::string& target : targets) {
        RAIIful_Json item(Json_Dict_Init());
        if (!item.Get())
            return LM_E_NO_MEMORY;
        int rc = Json_Dict_Add_Int64(item, "id", numbers[target]);
        if (rc == 0)
            rc = Json_Dict_Add_Str(item, "name", target.c_str());
        if (rc == 0)
            rc = Json_List_Add_Dict(ptjlFiles, item.Release());
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Lm_Music_Link_Target_At(int dirfd, long long llId, std::string& strName)
{
    strName.clear();
    if (dirfd < 0)
        return LM_E_INVALID;
    std::string link = std::to_string(llId);
    struct stat st;
    if (fstatat(dirfd, link.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? LM_E_NOT_FOUND : -errno;
    std::string target;
    if (link_target(dirfd, link.c_str(), target) != 1 || !is_bare_name(target.c_str()))
        return LM_E_INVALID;
    if (fstatat(dirfd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return -errno;
        strName = target;
        return LM_E_NO_ROW;
    }
    if (!S_ISREG(st.st_mode))
        return LM_E_INVALID;
    strName = target;
    return 0;
}

int Lm_Music_Link_Target(const char* pszDir, long long llId, std::string& strName)
{
    strName.clear();
    if (!pszDir)
        return LM_E_INVALID;
    Fd dir(open(Lm_Path(pszDir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR ? LM_E_NOT_FOUND : -errno;
    int rc = Lm_Music_Link_Target_At(dir.get(), llId, strName);
    if (rc == LM_E_NO_ROW) {
        strName.clear();
        return LM_E_NOT_FOUND;
    }
    return rc;
}
