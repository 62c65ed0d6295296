// rotateMedia: a list of still images turned by a multiple of 90 degrees; the answer lists the IDs
// passed over. The library checks the write right on each image; skip mode is the default.
#include "catalogue/ops/rotation.h"
#include "host/cgi.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"

// The answers of the act's own checks; the library's results answer through the table below.
#define MSG_NO_DEGREE "rotate degree."
#define MSG_BAD_DEGREE "bad degree."

static const Cgi_Answer kRotateFailed[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID},
    {-13, LM_CGI_NO_PERMISSION, LM_MSG_GET_PRIVILEGE},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

Cgi_Reply Cgi_Rotate_Image(const Lm_Caller& caller)
{
    RAIIful_Json list;
    if (Cgi_Reply refused = Lm_Param_Json_List("mediaId", list, LM_MSG_GET_IMAGE_ID, LM_MSG_GET_IMAGE_ID))
        return refused;
    if (Json_List_Size(list) == 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, LM_MSG_GET_IMAGE_ID);
    int nDegree = 0;
    if (Cgi_Reply refused = Lm_Param_Int("degree", nDegree, MSG_NO_DEGREE))
        return refused;
    if (nDegree < -270 || nDegree > 270 || nDegree % 90 != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_BAD_DEGREE);
    int blSkip = 1;
    if (Hostapi_Cgi_Get_Boolean_Param("skip_no_permission", &blSkip) != 0)
        blSkip = 1;

    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json skipped(Json_List_Init());
    if (!answer.Get() || !skipped.Get())
        return Cgi_Result(-12);
    int rc = Rotate_Files(caller.User(), list, nDegree, blSkip, skipped);
    if (rc < 0)
        return Cgi_Result(rc, kRotateFailed);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_List(answer, "skip", skipped.Release());
    return Cgi_Payload(answer.Release());
}
