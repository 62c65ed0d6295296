// The album listing acts: the album overview, the place and duplicate sub-albums with the places'
// countries, and the covers of an album with its item number (or the cover of a folder).
#include "catalogue/ops/album_listing.h"
#include "catalogue/ops/folder_browsing.h"
#include "host/cgi.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"

#include <string.h>

// The answers of the acts' own checks; the library's results answer through the tables below.
#define MSG_BAD_ORDER "get album list order type error."
// The refusal text for a missing albumType in Cgi_Subalbum_List.
#define MSG_GET_TYPE "get album type error."  // listSubalbum

// The albumOrder values accepted by both listings. Cgi_Album_List defaults to "mtime".
// Cgi_Subalbum_List has no default and picks one per listing; the "time" it gives the countries is
// not in this list.
static const char* const kAlbumOrders[] = {"mtime", "name", "recently"};

// Shared by the album list, the places' countries and the folder cover.
static const Cgi_Answer kListFailed[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// A -22 from List_Subalbum answers 3202 "album type not support.", not a bad parameter.
static const Cgi_Answer kSubalbumFailed[] = {
    kCgiBusyRow,
    {-22, LM_CGI_NOT_SUPPORTED, "album type not support."},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// Answers the type lookup that opens getCover; -2 means no such album.
static const Cgi_Answer kTypeFailed[] = {
    kCgiBusyRow,
    {-2, LM_CGI_BAD_PARAMETER, LM_MSG_NO_ALBUM},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// Busy results and -11 both answer 5022 with their own short text rather than the shared busy
// message.
static const Cgi_Answer kCoverFailed[] = {
    {CGI_BUSY_RESULT, LM_CGI_BUSY, "try again later."},
    {-11, LM_CGI_BUSY, "try again later."},
    {-13, LM_CGI_NO_PERMISSION, LM_MSG_HAS_NO_PRIVILEGE},
    {-2, LM_CGI_BAD_PARAMETER, LM_MSG_NO_ALBUM},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// A single catch-all row: every failure of the item count, busy ones included, answers 5052
// "unexpected error.".
static const Cgi_Answer kNumberFailed[] = {
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// A boolean parameter that defaults to false (also when it is no boolean).
static int flag_param(const char* pszName)
{
    int nValue = 0;
    // A nonzero return means the value was absent or not a boolean; nValue is then ignored and 0
    // is returned.
    return Hostapi_Cgi_Get_Boolean_Param(pszName, &nValue) == 0 ? nValue : 0;
}

Cgi_Reply Cgi_Album_List(const Lm_Caller& caller)
{
    const char* pszOrder = nullptr;
    if (Cgi_Reply refused = Lm_Param_Choice("albumOrder", kAlbumOrders, "mtime", pszOrder, MSG_BAD_ORDER))
        return refused;
    int blAsc = flag_param("order");

    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json items(Json_Dict_Init());
    if (!answer.Get() || !items.Get())
        return Cgi_Result(-12);
    // The library fills items, a dictionary, in place; the answer is {"success": true, "items":
    // {...}}.
    int rc = List_All_Album(caller.User(), pszOrder, blAsc, items);
    if (rc < 0)
        return Cgi_Result(rc, kListFailed);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Dict(answer, "items", items.Release());
    return Cgi_Payload(answer.Release());
}

// The countries of the places, under "country" of the answer.
static Cgi_Reply add_countries(const Lm_Caller& caller, const char* pszLanguage, const char* pszOrder, int blAsc,
                               json_object* ptjoAnswer)
{
    // Builds {"total": n, "items": [...]} from the library's list and adds it to the caller's
    // answer. An empty reply means done; a failure reply is returned for the caller to send
    // instead of the answer.
    RAIIful_Json country(Json_Dict_Init());
    RAIIful_Json countries(Json_List_Init());
    if (!country.Get() || !countries.Get())
        return Cgi_Result(-12);
    int rc = List_All_Country_Of_Album(caller.User(), pszLanguage, pszOrder ? pszOrder : "time", blAsc, countries);
    if (rc < 0)
        return Cgi_Result(rc, kListFailed);
    // total is the length of the list just read; for example, three countries give "total": 3.
    Json_Dict_Add_Int(country, "total", Json_List_Size(countries));
    Json_Dict_Add_List(country, "items", countries.Release());
    Json_Dict_Add_Dict(ptjoAnswer, "country", country.Release());
    return Cgi_Reply();
}

Cgi_Reply Cgi_Subalbum_List(const Lm_Caller& caller)
{
    const char* pszType = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumType", pszType, MSG_GET_TYPE))
        return refused;
    // Without an order the places go by name and their countries by time.
    const char* pszOrder = nullptr;
    if (Cgi_Reply refused = Lm_Param_Choice("albumOrder", kAlbumOrders, nullptr, pszOrder, MSG_BAD_ORDER))
        return refused;
    int blAsc = flag_param("order");
    // language defaults to "en-US" and is passed to both the places and their countries.
    const char* pszLanguage = Hostapi_Cgi_Get_Param("language");
    if (!pszLanguage)
        pszLanguage = "en-US";

    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json items(Json_List_Init());
    if (!answer.Get() || !items.Get())
        return Cgi_Result(-12);
    int rc = List_Subalbum(caller.User(), pszLanguage, pszOrder ? pszOrder : "name", blAsc, pszType, -1, items);
    if (rc < 0)
        return Cgi_Result(rc, kSubalbumFailed);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Int(answer, "total", Json_List_Size(items));
    Json_Dict_Add_List(answer, "items", items.Release());
    // Countries are added only for the exact, case-sensitive type "location". If reading them
    // fails, the places already in the answer are dropped and the failure is answered alone, since
    // answer is still held and not yet released.
    if (strcmp(pszType, "location") == 0) {
        if (Cgi_Reply failed = add_countries(caller, pszLanguage, pszOrder, blAsc, answer))
            return failed;
    }
    return Cgi_Payload(answer.Release());
}

// getCover without an album: the cover of a folder.
static Cgi_Reply folder_cover(const Lm_Caller& caller)
{
    const char* pszFolderID = nullptr;
    // A missing folderId is refused with the album ID message.
    if (Cgi_Reply refused = Lm_Param_Text("folderId", pszFolderID, LM_MSG_GET_ALBUM_ID))
        return refused;
    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json cover(Json_List_Init());
    if (!answer.Get() || !cover.Get())
        return Cgi_Result(-12);
    json_object* ptjCover = cover.Get();
    // Answers {"success": true, "cover": [...]} with the list Get_Folder_Cover filled; its
    // failures go through kListFailed.
    int rc = Get_Folder_Cover(pszFolderID, caller.User(), ptjCover);
    if (rc < 0)
        return Cgi_Result(rc, kListFailed);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_List(answer, "cover", cover.Release());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Get_Cover(const Lm_Caller& caller)
{
    const char* pszAlbumID = Hostapi_Cgi_Get_Param("albumId");
    // No albumId at all means a folder's cover, read from folderId instead.
    if (!pszAlbumID)
        return folder_cover(caller);
    RAIIful_Char_Pointer type;
    int blSubalbum = 0;
    // The three library steps run in order (type, cover, then count), each with its own table, and
    // the first failure ends the act.
    int rc = Get_Default_Album_Type(pszAlbumID, *type.Out(), blSubalbum);
    if (rc < 0)
        return Cgi_Result(rc, kTypeFailed);
    RAIIful_Json cover;
    if ((rc = Get_Album_Cover(caller.User(), pszAlbumID, cover.Out())) < 0)
        return Cgi_Result(rc, kCoverFailed);
    int nNumber = 0, blAscending = 0;
    if ((rc = Get_Album_Item_Number_Order(caller.User(), pszAlbumID, nNumber, blAscending)) < 0)
        return Cgi_Result(rc, kNumberFailed);

    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json items(Json_Dict_Init());
    if (!answer.Get() || !items.Get())
        return Cgi_Result(-12);
    Json_Dict_Add_Int(items, "numbers", nNumber);
    // Any nonzero order answers 1; for example, 5 becomes 1.
    Json_Dict_Add_Int(items, "order_ascending", blAscending ? 1 : 0);
    // A cover that is neither a list nor a dictionary, or no cover at all, is left out of items
    // rather than sent.
    if (Json_Is_List(cover) || Json_Is_Dict(cover))
        Json_Dict_Add_Obj(items, "cover", cover.Release());
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Dict(answer, "items", items.Release());
    // type sits beside items, not inside it.
    Json_Dict_Add_Str(answer, "type", type.Get());
    return Cgi_Payload(answer.Release());
}
