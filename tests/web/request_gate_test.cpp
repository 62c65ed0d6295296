// The gate's pure decisions, compiled in from the program's sources: the HTTPS test of the secure
// share-link URLs, the session class of each act, and which albums a caller may name.
#include "web/answers.cpp"
#include "web/request_gate.cpp"

#include <gtest/gtest.h>

TEST(RequestGate, IsSecuredOnlyForHttpsExactlyOn)
{
    struct Case {
        const char* value;  // null: unset
        int secured;
    } cases[] = {{"on", 1}, {"ON", 0}, {"on ", 0}, {"off", 0}, {"", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("HTTPS", c.value, 1);
        else
            unsetenv("HTTPS");
        EXPECT_EQ(Is_Secured(), c.secured) << (c.value ? c.value : "(unset)");
    }
    unsetenv("HTTPS");
}

TEST(RequestGate, SessionClassIsChosenByExactActName)
{
    EXPECT_EQ(Get_Act_Session_Class("albumTimespan"), LM_SESSION_SHARE_LINK);
    EXPECT_EQ(Get_Act_Session_Class("listAlbumMedia"), LM_SESSION_SHARE_LINK);
    EXPECT_EQ(Get_Act_Session_Class("getMediaInfo"), LM_SESSION_SHARE_LINK);
    EXPECT_EQ(Get_Act_Session_Class("setFRstatus"), LM_SESSION_ADMIN);
    EXPECT_EQ(Get_Act_Session_Class("setSRstatus"), LM_SESSION_ADMIN);
    EXPECT_EQ(Get_Act_Session_Class("getmediainfo"), LM_SESSION_USER);
    EXPECT_EQ(Get_Act_Session_Class("setFRstatus "), LM_SESSION_USER);
    EXPECT_EQ(Get_Act_Session_Class("timelineSpan"), LM_SESSION_USER);
    EXPECT_EQ(Get_Act_Session_Class(nullptr), LM_SESSION_USER);
}

TEST(RequestGate, VisitorMayNameOnlyItsOwnAlbum)
{
    Lm_Caller user;
    user.strUser = "bob";
    EXPECT_EQ(Lm_Caller_May_Name_Album(user, "GE:2"), 1);
    EXPECT_STREQ(user.User(), "bob");

    Lm_Caller visitor;
    visitor.blVisitor = true;
    visitor.strShareAlbumID = "GE:1";
    EXPECT_EQ(Lm_Caller_May_Name_Album(visitor, "GE:1"), 1);
    EXPECT_EQ(Lm_Caller_May_Name_Album(visitor, "GE:2"), 0);
    EXPECT_EQ(Lm_Caller_May_Name_Album(visitor, "GE:10"), 0);
    EXPECT_EQ(Lm_Caller_May_Name_Album(visitor, nullptr), 0);
    EXPECT_EQ(visitor.User(), nullptr);
}
