// peopleweb's edits of the user's own view of faces and groups: a face taken out of its group or
// moved to another, groups merged, named, unnamed, hidden or shown, a group's cover face chosen.
#include "smartapps/peopleweb/peopleweb_acts.h"

#include "cgi/request_params.h"
#include "host/json_layer.h"
#include "smart/facelib.h"

#include <climits>
#include <cstdint>
#include <vector>

static const Cgi_Answer kEditFailed[] = {
    {-37, LM_CGI_BUSY, "db"},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 1"},
};

static const Cgi_Answer kSetCoverFailed[] = {
    {-37, LM_CGI_BUSY, "db"},
    {-22, LM_CGI_BAD_PARAMETER, nullptr},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 1"},
};

static Cgi_Reply edit_answer(int rc, Cgi_Answers failed = kEditFailed)
{
    return rc == 0 ? Cgi_Plain_Success() : Cgi_Result(rc, failed);
}

Cgi_Reply Cgi_Remove_Face_From_Group(const Lm_Caller& caller)
{
    const char* pszImageID = nullptr;
    RAIIful_Json faces;
    if (Cgi_Reply refused = Lm_Param_Text("image_id", pszImageID, nullptr))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Json_List("fid", faces, nullptr, nullptr))
        return refused;
    return edit_answer(Remove_Face_From_Photo(caller.User(), pszImageID, faces));
}

// The photo, its face and a group, all required: "image_id", "fid" and "gid".
static Cgi_Reply face_in_group(const char*& pszImageID, int& idFace, int& idGroup)
{
    if (Cgi_Reply refused = Lm_Param_Text("image_id", pszImageID, nullptr))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Int("fid", idFace, nullptr))
        return refused;
    return Lm_Param_Int("gid", idGroup, nullptr);
}

Cgi_Reply Cgi_Relocate_Face_Group(const Lm_Caller& caller)
{
    const char* pszImageID = nullptr;
    int idFace = 0, idGroup = 0;
    if (Cgi_Reply refused = face_in_group(pszImageID, idFace, idGroup))
        return refused;
    return edit_answer(Relocate_Face_From_Photo(caller.User(), pszImageID, idFace, idGroup));
}

// The main group comes back as an int: a list naming a group beyond the int range is refused
// whole, before anything is merged, as a malformed list is.
Cgi_Reply Cgi_Merge_Group(const Lm_Caller& caller)
{
    const char* pszIDs = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("gid", pszIDs, nullptr))
        return refused;
    const std::vector<uint64_t> groups = String_To_Vector(pszIDs);
    if (groups.size() < 2)
        return Cgi_Error(LM_CGI_BAD_PARAMETER);
    for (uint64_t id : groups)
        if (id > (uint64_t)INT_MAX)
            return Cgi_Error(LM_CGI_BAD_PARAMETER);

    int rc = User_Merge_Group(caller.User(), groups);
    if (rc < 0)
        return Cgi_Result(rc, kEditFailed);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get() || Json_Dict_Add_Bool(answer, "success", true) != 0 ||
        Json_Dict_Add_Int(answer, "main_id", rc) != 0)
        return Cgi_Error(LM_CGI_NO_MEMORY);
    return Cgi_Payload(answer.Release());
}

// The name is in use: {"success": false, "error_code": 5008, "id": [the other groups bearing it]}.
static Cgi_Reply duplicate_answer(const std::vector<uint64_t>& clashing)
{
    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json ids(Json_List_Init());
    if (!answer.Get() || !ids.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY);
    for (uint64_t id : clashing)
        if (Json_List_Add_Int64(ids, (int64_t)id) != 0)
            return Cgi_Error(LM_CGI_NO_MEMORY);
    if (Json_Dict_Add_Bool(answer, "success", false) != 0 ||
        Json_Dict_Add_Int(answer, "error_code", LM_CGI_EXISTS) != 0 ||
        Json_Dict_Add_List(answer, "id", ids.Release()) != 0)
        return Cgi_Error(LM_CGI_NO_MEMORY);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Name_Group(const Lm_Caller& caller)
{
    uint64_t idGroup = 0;
    const char* pszName = nullptr;
    if (Cgi_Reply refused = Peopleweb_Param_Group("gid", idGroup))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Text("group_name", pszName, nullptr))
        return refused;
    const int blCheck = Lm_Param_Bool_Or("check", 0);

    std::vector<uint64_t> clashing;
    int rc = User_Name_Group(caller.User(), blCheck, idGroup, pszName, clashing);
    if (rc == -114)
        return duplicate_answer(clashing);
    return edit_answer(rc);
}

Cgi_Reply Cgi_Clear_Name(const Lm_Caller& caller)
{
    uint64_t idGroup = 0;
    if (Cgi_Reply refused = Peopleweb_Param_Group("gid", idGroup))
        return refused;
    return edit_answer(Clear_Group_Name(caller.User(), idGroup));
}

// "show" before "hide": a failure while showing hides nothing.
Cgi_Reply Cgi_Set_Group_Display_Status(const Lm_Caller& caller)
{
    const char* pszShow = Lm_Param_Optional("show");
    const char* pszHide = Lm_Param_Optional("hide");
    if (!pszShow && !pszHide)
        return Cgi_Error(LM_CGI_BAD_PARAMETER);
    if (pszShow) {
        int rc = User_Set_Hide_Groups(caller.User(), String_To_Vector(pszShow), false);
        if (rc != 0)
            return Cgi_Result(rc, kEditFailed);
    }
    if (pszHide)
        return edit_answer(User_Set_Hide_Groups(caller.User(), String_To_Vector(pszHide), true));
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Set_Face_Cover(const Lm_Caller& caller)
{
    const char* pszImageID = nullptr;
    int idFace = 0, idGroup = 0;
    if (Cgi_Reply refused = face_in_group(pszImageID, idFace, idGroup))
        return refused;
    return edit_answer(User_Set_Group_Cover(caller.User(), idGroup, pszImageID, idFace), kSetCoverFailed);
}
