// The album edit acts: covers, names, listing direction, the name test, creating general albums,
// adding and removing their media, and deleting albums with their share-link records.
#include "base/result_codes.h"
#include "catalogue/core/share_links.h"
#include "catalogue/ops/album_edits.h"
#include "host/cgi.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"

// The answers of the acts' own checks; the library's results answer through the tables below.
#define MSG_BAD_BOX "bbox in bad format."
// The refusal text that albumSetName hands to Lm_Param_Text, through album_text_edit, when its
// albumName parameter is missing.
#define MSG_GET_NAME "get album name error."                      // albumSetName
// The two trailing spaces are part of the text sent back.
#define MSG_NAME_TEST "album name  "                              // checkName
#define MSG_GENERAL_NAME "get general album name error."          // addGeneral
#define MSG_GENERAL_MEDIAS "get general album media list error."  // addGeneral
#define MSG_MEDIA_LIST "get media list error."                    // inviteMedia, kickMedia
#define MSG_ID_FORMAT "album id format."                          // delAlbum

// setCover, albumSetName and albumSetMediaOrder: a bad box comes only from the first, a taken name
// only from the second.
static const Cgi_Answer kAlbumEdit[] = {
    {LM_E_COVER_BOX, LM_CGI_BAD_PARAMETER, MSG_BAD_BOX},
    {LM_E_ALBUM_NAME_TAKEN, LM_CGI_EXISTS, "duplicate album name."},
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER},
    {-153, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER},
    {-13, LM_CGI_NO_PERMISSION, LM_MSG_HAS_NO_PRIVILEGE},
    {-2, LM_CGI_BAD_PARAMETER, LM_MSG_NO_ALBUM},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// Only busy results get their own row here. Every other result, -13 included, ends in the
// catch-all and answers 5052 "unexpected error.", so the name test never reaches the default
// table's 5025 or 5402 rows.
static const Cgi_Answer kNameTest[] = {
    kCgiBusyShortRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// A taken name and a taken ID both answer 5044 and differ only in their message. A -13 from the
// library falls to 5052 here, because this table has no permission row.
static const Cgi_Answer kCreate[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER},
    {LM_E_ALBUM_NAME_TAKEN, LM_CGI_ALBUM_EXISTS, LM_MSG_ALBUM_NAME_TAKEN},
    {LM_E_ALBUM_ID_TAKEN, LM_CGI_ALBUM_EXISTS, LM_MSG_ALBUM_ID_TAKEN},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// Shared by inviteMedia and kickMedia, so both answer a failure the same way.
static const Cgi_Answer kMembers[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER},
    {-13, LM_CGI_NO_PERMISSION, LM_MSG_HAS_NO_PRIVILEGE},
    {-2, LM_CGI_BAD_PARAMETER, LM_MSG_NO_ALBUM},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// The last row is numbered: an unlisted result such as -5 answers 5052 with "unexpected error.
// (-5)".
static const Cgi_Answer kRemoveAlbums[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER},
    {-13, LM_CGI_NO_PERMISSION, LM_MSG_HAS_NO_PRIVILEGE},
    {-2, LM_CGI_BAD_PARAMETER, LM_MSG_NO_ALBUM},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED, true},
};

// Used only for the share-record step of delAlbum; its catch-all is numbered like the album
// step's.
static const Cgi_Answer kRemoveShareRecords[] = {
    kCgiFileBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED, true},
};

// A cover's box: a JSON list of exactly four numbers.
static bool four_numbers(json_object* list)
{
    // A missing or non-list value, or a list of three or five entries, fails here before any
    // element is looked at.
    if (!Json_Is_List(list) || Json_List_Size(list) != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        json_object* element = Json_List_Child(list, i);
        // Integers and doubles both pass, so [0, 0.5, 1, 1] is a box. Strings, booleans and nulls
        // do not pass, and the values' ranges are not checked.
        if (!json_object_is_type(element, json_type_int) && !json_object_is_type(element, json_type_double))
            return false;
    }
    return true;
}

// An edit of one album with one text parameter (a name, a media list): user, album, text.
typedef int (*album_text_edit_fn)(const char* pszUser, const char* pszAlbumID, const char* pszText);

// Reads albumId first and then the named text, so a request missing both is refused with the album
// ID message. The edit runs only when both are present, and any result of zero or above answers
// the plain success.
static Cgi_Reply album_text_edit(const Lm_Caller& caller, const char* pszParam, const char* pszMissingMsg,
                                 album_text_edit_fn edit, Cgi_Answers answers)
{
    const char* pszAlbumID = nullptr;
    const char* pszText = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", pszAlbumID, LM_MSG_GET_ALBUM_ID))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Text(pszParam, pszText, pszMissingMsg))
        return refused;
    int rc = edit(caller.User(), pszAlbumID, pszText);
    if (rc < 0)
        return Cgi_Result(rc, answers);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Album_Set_Cover(const Lm_Caller& caller)
{
    const char* pszAlbumID = nullptr;
    const char* pszMediaID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", pszAlbumID, LM_MSG_GET_ALBUM_ID))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Text("mediaId", pszMediaID, LM_MSG_GET_IMAGE_ID))
        return refused;
    RAIIful_Json bbox;
    // bbox is optional: it is parsed and checked only when present. Text such as "[1,2,3]", or
    // text that does not parse to a list, is refused with 5302 "bbox in bad format." before the
    // library is called.
    if (const char* pszBbox = Hostapi_Cgi_Get_Param("bbox")) {
        bbox = Json_From_String(pszBbox);
        if (!four_numbers(bbox))
            return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_BAD_BOX);
    }
    int rc = Set_Album_Cover(caller.User(), pszAlbumID, pszMediaID, bbox.Get());
    if (rc < 0)
        return Cgi_Result(rc, kAlbumEdit);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Album_Set_Name(const Lm_Caller& caller)
{
    // A taken name comes back through kAlbumEdit as 5008 "duplicate album name.".
    return album_text_edit(caller, "albumName", MSG_GET_NAME, Set_Album_Name, kAlbumEdit);
}

Cgi_Reply Cgi_Album_Set_Order(const Lm_Caller& caller)
{
    const char* pszAlbumID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", pszAlbumID, LM_MSG_GET_ALBUM_ID))
        return refused;
    int blAscending = 0;
    // A missing or unreadable order_ascending falls back to 0, whatever the call may have left in
    // blAscending.
    if (Hostapi_Cgi_Get_Boolean_Param("order_ascending", &blAscending) != 0)
        blAscending = 0;
    int rc = Set_Album_Order(caller.User(), pszAlbumID, blAscending);
    if (rc < 0)
        return Cgi_Result(rc, kAlbumEdit);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Check_Usable_Album_Name(const Lm_Caller& caller)
{
    const char* pszName = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumName", pszName, MSG_NAME_TEST))
        return refused;
    // Zero means the name is free. Any positive result marks it taken (for example, 1 answers
    // "usable": false), and only negative results are errors.
    int rc = Is_Album_Name_Exists(caller.User(), pszName);
    if (rc < 0)
        return Cgi_Result(rc, kNameTest);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Result(LM_E_NO_MEMORY, kNameTest);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Bool(answer, "usable", rc == 0);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Album_Create_General(const Lm_Caller& caller)
{
    const char* pszName = nullptr;
    const char* pszMedias = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumName", pszName, MSG_GENERAL_NAME))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Text("albumMediaList", pszMedias, MSG_GENERAL_MEDIAS))
        return refused;
    RAIIful_Char_Pointer id;
    // Not shared, to no user, without a link; listed among the user's general albums.
    int rc = Add_General_Album(pszName, pszMedias, caller.User(), 0, 0, nullptr, 0, 1, *id.Out());
    if (rc < 0)
        return Cgi_Result(rc, kCreate);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Result(LM_E_NO_MEMORY, kCreate);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Str(answer, "album_id", id.Get());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Album_Invite_Medias(const Lm_Caller& caller)
{
    // The media list goes to the library as sent, unparsed here.
    return album_text_edit(caller, "albumMediaList", MSG_MEDIA_LIST, Invite_Into_General_Album, kMembers);
}

Cgi_Reply Cgi_Album_Kick_Medias(const Lm_Caller& caller)
{
    return album_text_edit(caller, "albumMediaList", MSG_MEDIA_LIST, Kick_From_General_Album, kMembers);
}

Cgi_Reply Cgi_Album_Remove(const Lm_Caller& caller)
{
    const char* pszIDs = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", pszIDs, LM_MSG_GET_ALBUM_ID))
        return refused;
    RAIIful_Json ids(Json_From_String(pszIDs));
    // albumId here holds a JSON list of IDs, such as ["a","b"]. "[]", or a value that is not a
    // list, is refused with 5302 "album id format.".
    if (!Json_Is_List(ids) || Json_List_Size(ids) == 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_ID_FORMAT);
    // All albums go to Delete_Album in one call; share records are touched only after it succeeds.
    int rc = Delete_Album(caller.User(), ids);
    if (rc < 0)
        return Cgi_Result(rc, kRemoveAlbums);
    // Every ID is an album's text now: Delete_Album took no other.
    for (int i = 0; i < Json_List_Size(ids); ++i) {
        rc = Remove_Share_From_Conf(Json_Get_String(Json_List_Child(ids, i)));
        // LM_E_NO_SECTION is passed over and the loop goes on. Any other negative result stops the
        // loop, with the albums already deleted and the records of the later IDs left as they
        // were.
        if (rc < 0 && rc != LM_E_NO_SECTION)
            return Cgi_Result(rc, kRemoveShareRecords);
    }
    return Cgi_Plain_Success();
}
