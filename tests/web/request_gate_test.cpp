// The gate's pure decisions: the HTTPS test of the secure share-link URLs, the caller each row of
// lumaro's act table admits, and which albums a caller may name.
#include "web/act_table.h"
#include "cgi/request_gate.h"

#include <gtest/gtest.h>

// Checks three gate decisions that need no server: Is_Secured against values of the HTTPS
// variable, the caller class lumaro's act table admits for an act name, and whether a caller may
// name an album. The helper looks the name up in Lumaro_Acts() and passes the row it finds, or
// does not find, to Lm_Act_Admits.
static Lm_Admits admits(const char* act)
{
    return Lm_Act_Admits(Lumaro_Program(), Lm_Find_Act(Lumaro_Acts(), act));
}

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
    // Unset again so the last case's value does not reach later tests in this process.
    unsetenv("HTTPS");
}

TEST(RequestGate, SessionClassIsChosenByExactActName)
{
    EXPECT_EQ(admits("albumTimespan"), LM_ADMITS_VISITOR);
    EXPECT_EQ(admits("listAlbumMedia"), LM_ADMITS_VISITOR);
    EXPECT_EQ(admits("getMediaInfo"), LM_ADMITS_VISITOR);
    EXPECT_EQ(admits("setFRstatus"), LM_ADMITS_ADMIN);
    EXPECT_EQ(admits("setSRstatus"), LM_ADMITS_ADMIN);
    // Different case, a trailing space, an unknown name and null all fall back to the user class.
    EXPECT_EQ(admits("getmediainfo"), LM_ADMITS_USER);
    EXPECT_EQ(admits("setFRstatus "), LM_ADMITS_USER);
    EXPECT_EQ(admits("timelineSpan"), LM_ADMITS_USER);
    EXPECT_EQ(admits(nullptr), LM_ADMITS_USER);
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
    // GE:10 begins with GE:1, so a prefix match would admit it.
    EXPECT_EQ(Lm_Caller_May_Name_Album(visitor, "GE:10"), 0);
    EXPECT_EQ(Lm_Caller_May_Name_Album(visitor, nullptr), 0);
    EXPECT_EQ(visitor.User(), nullptr);
}
