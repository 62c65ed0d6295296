// Media IDs and storage names (see media_id.h).
// Numbers are parsed digit by digit with bounds, so no text overflows an int or a long long.
#include "catalogue/core/media_id.h"

#include "base/result_codes.h"
#include "host/host_util.h"

#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>

// The decimal number of up to max_digits digits at p: its value, or -1 when there is no digit,
// -2 when more digits follow. *pend gets the first character after the digits.
static long long parse_number(const char* p, int max_digits, const char** pend)
{
    long long value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (digits == max_digits) {
            *pend = p;
            return -2;
        }
        value = value * 10 + (*p - '0');
        ++digits;
        ++p;
    }
    *pend = p;
    return digits ? value : -1;
}

// An inode: 1 to 19 digits that fit a long long and end the text; -1 when there is none, it does
// not fit, or anything follows it.
static long long parse_inode(const char* p)
{
    long long value = 0;
    if (*p < '0' || *p > '9')
        return -1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        if (value > (LLONG_MAX - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    return *p ? -1 : value;
}

static int storage_name(char letter, long long number, char** ppszStorage)
{
    *ppszStorage = Clone_Format_String("%s%lld", letter == 'v' ? "volume" : "archive", number);
    return *ppszStorage ? 0 : LM_E_NO_MEMORY;
}

int Get_Storage_From_Path(const char* pszPath, char*& pszStorage)
{
    pszStorage = nullptr;
    if (!pszPath)
        return LM_E_INVALID;
    const char* word;
    if (strncmp(pszPath, "/volume", 7) == 0)
        word = "volume";
    else if (strncmp(pszPath, "/archive", 8) == 0)
        word = "archive";
    else
        return LM_E_REFUSED;
    const char* end = nullptr;
    long long number = parse_number(pszPath + 1 + strlen(word), 4, &end);
    if (number == -2)
        return LM_E_TOO_LONG;
    pszStorage = Clone_Format_String("%s%lld", word, number < 0 ? 0 : number);
    return pszStorage ? 0 : LM_E_NO_MEMORY;
}

int Combine_Storage_Inode_to_Image_ID(const char* pszStorage, long long llInode, char** ppszID)
{
    if (!pszStorage || !ppszID)
        return LM_E_INVALID;
    *ppszID = nullptr;
    char letter;
    const char* rest;
    if (strncmp(pszStorage, "volume", 6) == 0) {
        letter = 'v';
        rest = pszStorage + 6;
    } else if (strncmp(pszStorage, "archive", 7) == 0) {
        letter = 'a';
        rest = pszStorage + 7;
    } else {
        return LM_E_REFUSED;
    }
    const char* end = nullptr;
    long long number = parse_number(rest, 4, &end);
    if (number < 1)
        return LM_E_REFUSED;
    *ppszID = Clone_Format_String("%c%d:%lld", letter, (int)number, llInode);
    return *ppszID ? 0 : LM_E_NO_MEMORY;
}

// The parts of an ID, checked in the order of Get_Storage_Inode_From_File_ID.
static int parse_id(const char* id, char* pletter, long long* pnumber, long long* pinode)
{
    const char* colon = strchr(id, ':');
    if (!colon)
        return LM_E_NO_PLACE;
    long long inode = parse_inode(colon + 1);
    if (inode <= 0)
        return LM_E_NO_PLACE;
    if (id[0] != 'v' && id[0] != 'a')
        return LM_E_REFUSED;
    const char* end = nullptr;
    long long number = parse_number(id + 1, 4, &end);
    if (number < 1 || end != colon)
        return LM_E_NO_PLACE;
    *pletter = id[0];
    *pnumber = number;
    *pinode = inode;
    return 0;
}

int Get_Storage_Inode_From_File_ID(const char* pszID, char** ppszStorage, long long* pllInode)
{
    if (!pszID)
        return LM_E_INVALID;
    char letter = 0;
    long long number = 0, inode = 0;
    int rc = parse_id(pszID, &letter, &number, &inode);
    if (rc < 0 || !ppszStorage || !pllInode)
        return rc;
    if ((rc = storage_name(letter, number, ppszStorage)) < 0)
        return rc;
    *pllInode = inode;
    return 0;
}

int Check_Valid_Image_ID_And_Get_Storage_Inode(const char* pszID, char** ppszStorage, long long* pllInode)
{
    if (!pszID || !*pszID)
        return LM_E_INVALID;
    char letter = 0;
    long long number = 0, inode = 0;
    if (parse_id(pszID, &letter, &number, &inode) < 0)
        return 0;
    if (ppszStorage && pllInode) {
        if (storage_name(letter, number, ppszStorage) < 0)
            return LM_E_NO_MEMORY;
        *pllInode = inode;
    }
    return 1;
}
