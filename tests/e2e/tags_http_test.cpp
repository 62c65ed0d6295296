// The tag acts behind lighttpd over real HTTP, checked in the catalogue: exact texts, the
// tags of 600 media at once, and who may edit what (alice writes "Photos", bob only reads it).
#include "tests/e2e/e2e_fixture.h"

#include "tests/support/cgi_replies.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

// The exact reply body, trailing newline included, that bob's refused adds and deletes must match
// byte for byte.
static const char kNoPrivilege[] = "{ \"success\": false, \"error_code\": 5025, \"error_msg\": \"no privilege\" }\n";

// Each test must call Serve first. Serve starts the server and fills alice, bob, beach, bike and
// many, which Add, Del and Post then use.
class TagsHttp : public ::testing::Test {
protected:
    // The demo served with nMany more photos in "Photos" and one in bob's home that he owns.
    void Serve(int nMany)
    {
        // Only m0.jpg is made as a dated photo. Its bytes are copied to m1 … m(nMany-1), so the
        // many media share one content under distinct names. With nMany = 1 the loop does not run.
        server.Photo("/volume1/Photos/many/m0.jpg", "2024:01:01 10:00:00");
        std::string bytes = Read_File(server.root.path("/volume1/Photos/many/m0.jpg"));
        for (int i = 1; i < nMany; ++i)
            Write_File(server.root.path("/volume1/Photos/many/m" + std::to_string(i) + ".jpg"), bytes);
        server.Photo("/volume1/home/bob/ZeDuzov/bike.jpg", "2022:05:05 12:00:00");
        // A failed ASSERT inside this void helper only returns from Serve, which is why each test
        // wraps Serve in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(chown(server.root.path("/volume1/home/bob/ZeDuzov/bike.jpg").c_str(), 2002, 100), 0);
        // The extra files are written before the demo root is prepared and the server started. The
        // IDs below are read from the catalogue only after Start.
        server.Prepare_Demo_Root();
        server.Start();
        // A jar is the name passed as cookies_from. It carries the NAS_SID cookie of that user's
        // login.
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
        // Every ID by one read of the catalogue: 600 opens of it were most of the case's own time.
        std::map<std::string, std::string> ids = server.Media_Ids("m%.jpg");
        // operator[] yields an empty string for a name the catalogue lacks. The check below looks
        // at the last of many, beach and bike.
        for (int i = 0; i < nMany; ++i)
            many.push_back(ids["m" + std::to_string(i) + ".jpg"]);
        beach = server.Media_Id("beach.jpg");
        bike = server.Media_Id("bike.jpg");
        ASSERT_FALSE(many.back().empty() || beach.empty() || bike.empty());
    }
    // Every link row as "name|tag|user", one per line, ordered.
    std::string Links()
    {
        // Rows come back joined by newlines and columns by "|", as the expected text in
        // BobMayEditOnlyWhatHeMayWrite shows. ORDER BY 1, 2, 3 makes that text fixed.
        return server.Sql("SELECT m.name, l.tag, t.user FROM LM_Tag t JOIN LM_Tag_List l ON l.id = t.tag JOIN LM_Media m ON "
                   "m.storage = t.storage AND m.inFile = t.inode ORDER BY 1, 2, 3;");
    }

    // Builds a JSON list of strings without escaping: {"a", "b"} gives ["a","b"]. A comma goes in
    // only once out holds more than "[".
    static std::string List(const std::vector<std::string>& items)
    {
        std::string out = "[";
        for (const std::string& item : items)
            out += (out.size() > 1 ? "," : "") + ("\"" + item + "\"");
        return out + "]";
    }

    // A form POST of lumaro (the lists of 600 media do not fit a request line). The body.
    std::string Post(const std::string& form, const std::string& jar)
    {
        // A transport failure is only an EXPECT, so the caller still compares whatever body came
        // back.
        Http_Request request;
        request.url = server.Cgi_Url("lumaro", "");
        request.post = true;
        request.body = form;
        request.cookies_from = jar;
        request.headers = {"Content-Type: application/x-www-form-urlencoded"};
        Http_Result result = Http_Send(request);
        EXPECT_TRUE(result.ok) << result.error;
        return result.body;
    }

    std::string Add(const std::vector<std::string>& ids, const std::vector<std::string>& tags, const std::string& jar,
                    const std::string& extra = "")
    {
        // Both lists are URL-encoded. extra is appended raw, so it must begin with "&".
        return Post("act=addMediaGeneralTag&mediaId=" + Url(List(ids)) + "&mediaTag=" + Url(List(tags)) + extra, jar);
    }

    std::string Del(const std::vector<std::string>& ids, const std::string& tag_ids, const std::string& jar,
                    const std::string& extra = "")
    {
        // tag_ids is already a JSON list text, such as "[7]".
        return Post("act=delMediaGeneralTag&mediaId=" + Url(List(ids)) + "&mediaTagId=" + Url(tag_ids) + extra, jar);
    }

    E2eServer server;
    std::string alice, bob, beach, bike;
    std::vector<std::string> many;
};

TEST_F(TagsHttp, TagsOfSixHundredMediaOverHttp)
{
    ASSERT_NO_FATAL_FAILURE(Serve(600));
    // Tags differ by case here: "beach" and "Beach" become two separate tags.
    EXPECT_EQ(Add({beach}, {"beach", "Beach"}, alice), kSuccess);
    EXPECT_EQ(server.Sql("SELECT group_concat(l.tag, ',') FROM LM_Tag t JOIN LM_Tag_List l ON l.id = t.tag;"), "beach,Beach");
    // A bare JSON string where a list is due is refused with 5302, here over GET.
    EXPECT_EQ(server.Get("act=addMediaGeneralTag&mediaId=" + Url(List({beach})) + "&mediaTag=" + Url("\"beach\""),
                         alice),
              "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"tag is NOT json list.\" }\n");

    std::vector<std::string> even;
    // Indices 0, 2, … 598 give 300 IDs.
    for (size_t i = 0; i < many.size(); i += 2)
        even.push_back(many[i]);
    ASSERT_EQ(Add(many, {"all"}, alice), kSuccess);
    ASSERT_EQ(Add(even, {"even"}, alice), kSuccess);
    ASSERT_EQ(Add({many[7]}, {"rare"}, alice), kSuccess);
    // The count is 600 "all" + 300 "even" + 1 "rare" + 2 tags of beach = 903 links.
    EXPECT_EQ(server.Sql("SELECT count(*) FROM LM_Tag;"), "903");
    // Builds one expected list entry, with the tag's id read from LM_Tag_List.
    auto item = [this](const char* text) {
        return "{ \"tag_id\": " + server.Sql(std::string("SELECT id FROM LM_Tag_List WHERE tag = '") + text + "';") +
               ", \"tag\": \"" + text + "\" }";
    };
    // bob may read tags he cannot write. Over all 600, only "all" is on every media. The union
    // adds "even" and "rare", but not beach's tags, since beach is not among them.
    EXPECT_EQ(Post("act=getTaglist&mediaId=" + Url(List(many)), bob),
              "{ \"success\": true, \"intersection\": [ " + item("all") + " ], \"union\": [ " + item("all") + ", " +
                  item("even") + ", " + item("rare") + " ] }");
    // m7 is odd, so "rare" is in neither the intersection nor the union of the even ones.
    EXPECT_EQ(Post("act=getTaglist&mediaId=" + Url(List(even)), bob),
              "{ \"success\": true, \"intersection\": [ " + item("all") + ", " + item("even") + " ], \"union\": [ " +
                  item("all") + ", " + item("even") + " ] }");
}

TEST_F(TagsHttp, BobMayEditOnlyWhatHeMayWrite)
{
    ASSERT_NO_FATAL_FAILURE(Serve(1));
    ASSERT_EQ(Add({beach, bike}, {"sea"}, alice), kSuccess);
    // The new tag's id as a one-item JSON list, the form Del expects.
    std::string sea = "[" + server.Sql("SELECT id FROM LM_Tag_List WHERE tag = 'sea';") + "]";
    const std::string before = Links();
    EXPECT_EQ(before, "beach.jpg|sea|alice\nbike.jpg|sea|alice");
    // When the only media is one bob may not write, both the default and skip_no_permission=false
    // refuse the whole request.
    for (const char* extra : {"", "&skip_no_permission=false"}) {
        EXPECT_EQ(Add({beach}, {"mine"}, bob, extra), kNoPrivilege) << extra;
        EXPECT_EQ(Del({beach}, sea, bob, extra), kNoPrivilege) << extra;
    }
    // With skip_no_permission=false, bike, which bob may write, does not save the request: it is
    // refused whole.
    EXPECT_EQ(Add({beach, bike}, {"mine"}, bob, "&skip_no_permission=false"), kNoPrivilege);
    EXPECT_EQ(Del({beach, bike}, sea, bob, "&skip_no_permission=false"), kNoPrivilege);
    // None of the refusals left a trace in the links.
    EXPECT_EQ(Links(), before);
    // By default a mixed list succeeds, and only bike gets "mine" (see the last check). Refusal
    // comes only when no media is writable.
    EXPECT_EQ(Add({beach, bike}, {"mine"}, bob), kSuccess);
    // With skipping on, sea goes from bike, alice's link included, while beach keeps it.
    EXPECT_EQ(Del({beach, bike}, sea, bob, "&skip_no_permission=true"), kSuccess);
    EXPECT_EQ(Links(), "beach.jpg|sea|alice\nbike.jpg|mine|bob");
}

TEST_F(TagsHttp, VisitorsAndStrangersGetNoTagAct)
{
    ASSERT_NO_FATAL_FAILURE(Serve(1));
    // The same key names the visitor's cookie and the query the visitor sends.
    std::string session = Visitor_Session("GE:1700000001");
    std::string visitor = server.Jar("visitor", {{"GE:1700000001", session}});
    std::string ids = Url(List({beach}));
    for (const std::string& query : {"act=getTaglist&mediaId=" + ids,
                                     "act=addMediaGeneralTag&mediaId=" + ids + "&mediaTag=" + Url("[\"x\"]"),
                                     "act=delMediaGeneralTag&mediaId=" + ids + "&mediaTagId=" + Url("[1]")}) {
        // Each tag act gets kSessionError, both with the visitor's session and query and with no
        // cookies at all.
        EXPECT_EQ(server.Get(query + Visitor_Query("GE:1700000001"), visitor), kSessionError) << query;
        EXPECT_EQ(server.Get(query), kSessionError) << query;
    }
    // No refused add created a tag.
    EXPECT_EQ(server.Sql("SELECT count(*) FROM LM_Tag_List;"), "0");
}
