// The event-record functions of the content-event interface: initialise, copy without links,
// release a chain (leaks show under the sanitizer pass).
#include "catalogue/indexing/file_event.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace libcontent;

PT_EVENT New_Record()
{
    PT_EVENT p = static_cast<PT_EVENT>(malloc(sizeof(_file_event_)));
    memset(p, 0x5a, sizeof *p);
    return p;
}

TEST(FileEvent, InitializeEmptiesEveryFieldAndIgnoresNull)
{
    PT_EVENT p = New_Record();
    Initialize_Event(p);
    EXPECT_EQ(p->idEventType, idUnknown);
    EXPECT_EQ(p->idCookie, 0u);
    EXPECT_EQ(p->idInode, 0u);
    EXPECT_EQ(p->tEventTime, 0);
    EXPECT_EQ(p->ptPrev, nullptr);
    EXPECT_EQ(p->ptNext, nullptr);
    EXPECT_EQ(p->szFilePath[0], '\0');
    Initialize_Event(nullptr);
    Release_Event(p);
}

TEST(FileEvent, CopyTakesTheFactsButNeverTheLinks)
{
    PT_EVENT a = New_Record(), b = New_Record(), dest = New_Record();
    Initialize_Event(a);
    Initialize_Event(b);
    a->ptNext = b;
    b->ptPrev = a;
    a->idEventType = idMoveFrom;
    a->idCookie = 77;
    a->idInode = 1234567890123ull;
    a->tEventTime = 1700000000;
    strcpy(a->szFilePath, "/volume1/Photos/a.jpg");

    Copy_Event(a, dest);
    EXPECT_EQ(dest->idEventType, idMoveFrom);
    EXPECT_EQ(dest->idCookie, 77u);
    EXPECT_EQ(dest->idInode, 1234567890123ull);
    EXPECT_EQ(dest->tEventTime, 1700000000);
    EXPECT_STREQ(dest->szFilePath, "/volume1/Photos/a.jpg");
    EXPECT_EQ(dest->ptPrev, nullptr);
    EXPECT_EQ(dest->ptNext, nullptr);

    // A path that fills its whole field without a terminator is cut, never overrun.
    memset(a->szFilePath, 'x', sizeof a->szFilePath);
    Copy_Event(a, dest);
    EXPECT_EQ(strlen(dest->szFilePath), sizeof dest->szFilePath - 1);

    // Null on either side changes nothing.
    dest->idCookie = 5;
    Copy_Event(nullptr, dest);
    Copy_Event(a, nullptr);
    EXPECT_EQ(dest->idCookie, 5u);

    Release_Event(a);  // a and b
    Release_Event(dest);
}

TEST(FileEvent, ReleaseFreesAWholeChainAndIgnoresNull)
{
    PT_EVENT head = nullptr;
    for (int i = 0; i < 3; ++i) {
        PT_EVENT p = New_Record();
        Initialize_Event(p);
        p->ptNext = head;
        if (head)
            head->ptPrev = p;
        head = p;
    }
    Release_Event(head);
    Release_Event(nullptr);
}

}  // namespace
