// The query images of the image search in the host's shared temporary folder. Every process and
// every user writes there, so a name is trusted only when it is the caller's own search ID, a file
// only when lstat finds a regular file, and a new one is never opened through a link.
#include "smartapps/vistaweb/vistaweb_acts.h"

#include "base/root_path.h"
#include "host/multipart.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

// The upload context the multipart reader hands each callback.
typedef struct _UPLOAD_DATA_ {
    int* piFD;                  // the open query image, -1 before
    const char* pszUploadFile;  // its logical path
} T_UPLOAD_DATA, *PT_UPLOAD_DATA;

std::string Vistaweb_Search_ID(const std::string& strUser, time_t tNow)
{
    return "nli-" + strUser + std::to_string((long long)tNow);
}

bool Vistaweb_Is_Own_Search_ID(const std::string& strUser, const char* pszID, time_t tNow, time_t* ptSearch)
{
    const std::string prefix = "nli-" + strUser;
    if (!pszID || strncmp(pszID, prefix.c_str(), prefix.size()) != 0)
        return false;
    const char* pszTime = pszID + prefix.size();
    // A leading zero, or a time after now, is the ID of a longer user name ("bob0...", "bob1...").
    size_t cbTime = strlen(pszTime);
    if (cbTime == 0 || cbTime > 19 || *pszTime == '0')
        return false;
    long long llTime = 0;
    for (const char* p = pszTime; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        if (llTime > (INT64_MAX - (*p - '0')) / 10)
            return false;
        llTime = llTime * 10 + (*p - '0');
    }
    if (llTime > (long long)tNow)
        return false;
    if (ptSearch)
        *ptSearch = (time_t)llTime;
    return true;
}

bool Vistaweb_Is_Query_Extension(const std::string& strExt)
{
    if (strExt.size() < 2 || strExt.size() > 11 || strExt[0] != '.')
        return false;
    for (size_t i = 1; i < strExt.size(); ++i) {
        char c = strExt[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

struct Dir_Closer {
    void operator()(DIR* ptDir) const { closedir(ptDir); }
};
typedef std::unique_ptr<DIR, Dir_Closer> Dir_Holder;

static bool is_regular(const std::string& strLogical)
{
    struct stat st;
    return lstat(Lm_Path(strLogical).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Vistaweb_Find_Query_Image(const std::string& strID)
{
    Dir_Holder dir(opendir(Lm_Path(VW_QUERY_FOLDER).c_str()));
    if (!dir)
        return std::string();
    const std::string stem = strID + ".";
    while (struct dirent* ptEntry = readdir(dir.get())) {
        const char* pszName = ptEntry->d_name;
        if (strncmp(pszName, stem.c_str(), stem.size()) != 0)
            continue;
        const char* pszExt = pszName + stem.size();
        if (!*pszExt || strchr(pszExt, '.'))
            continue;
        std::string path = std::string(VW_QUERY_FOLDER "/") + pszName;
        if (is_regular(path))
            return path;
    }
    return std::string();
}

void Vistaweb_Sweep_Old_Query_Images(const std::string& strUser, time_t tNow)
{
    Dir_Holder dir(opendir(Lm_Path(VW_QUERY_FOLDER).c_str()));
    if (!dir)
        return;
    while (struct dirent* ptEntry = readdir(dir.get())) {
        std::string name = ptEntry->d_name;
        size_t dot = name.rfind('.');
        time_t tSearch = 0;
        if (dot == std::string::npos || !Vistaweb_Is_Own_Search_ID(strUser, name.substr(0, dot).c_str(), tNow, &tSearch))
            continue;
        if (tNow - tSearch <= VW_QUERY_MAX_AGE)
            continue;
        std::string path = std::string(VW_QUERY_FOLDER "/") + name;
        if (is_regular(path))
            unlink(Lm_Path(path).c_str());
    }
}

// The multipart reader's handlers, this file's own (the upload program has handlers of these
// names for its own context).
static int Sigle_File_Start_Callback(void* sData, const char*)
{
    PT_UPLOAD_DATA ptData = (PT_UPLOAD_DATA)sData;
    *ptData->piFD = open(Lm_Path(ptData->pszUploadFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600);
    return *ptData->piFD < 0 ? -errno : 0;
}

static int64_t Single_File_Write_Callback(void* sData, const char* pbBytes, int64_t cbCount)
{
    PT_UPLOAD_DATA ptData = (PT_UPLOAD_DATA)sData;
    int64_t cbDone = 0;
    while (cbDone < cbCount) {
        ssize_t n = write(*ptData->piFD, pbBytes + cbDone, (size_t)(cbCount - cbDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        cbDone += n;
    }
    return cbDone;
}

static int close_query_image(PT_UPLOAD_DATA ptData)
{
    if (*ptData->piFD >= 0) {
        close(*ptData->piFD);
        *ptData->piFD = -1;
    }
    return 0;
}

static int Single_File_End_Callback(void* sData)
{
    return close_query_image((PT_UPLOAD_DATA)sData);
}

static int Single_File_Error_Callback(void* sData, int)
{
    return close_query_image((PT_UPLOAD_DATA)sData);
}

int Vistaweb_Receive_Query_Image(const std::string& strPath, int* pnError)
{
    // A second search of the user within one second replaces his own image; a link or anything
    // else planted at the name stays, and the exclusive open then fails on it.
    if (is_regular(strPath))
        unlink(Lm_Path(strPath).c_str());
    int fd = -1;
    T_UPLOAD_DATA data = {&fd, strPath.c_str()};
    T_MULTIPART_FILE_HANDLER handler = {Sigle_File_Start_Callback, Single_File_Write_Callback,
                                        Single_File_End_Callback, Single_File_Error_Callback, &data};
    Hostapi_Cgi_Set_Upload_File_Callback_Perform(&handler);
    *pnError = 0;
    int rc = Hostapi_Cgi_Multipart_Parse_One_Part(pnError);
    close_query_image(&data);
    return rc;
}
