// The sharing acts of lumaro over its CGI interface: shares made, changed and ended with the catalogue
// and the share-link store in step, their exact refusals, and the owner as the only one served.
#include "tests/web/album_acts_world.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/share_link_checks.h"
#include "catalogue/core/share_links.h"
#include "catalogue/core/sql_statement.h"
#include "host/conf_file.h"
#include "host/host_util.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/next_second.h"
#include "tests/support/share_link_visitor.h"
#include "tests/support/side_by_side.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

// Adds SQL and store helpers on top of AlbumActsWorld; the users and the beach and dunes photos
// used below come from that base. conf is the share-link store's file inside the test root.
class SharingActs : public AlbumActsWorld {
protected:
    void SetUp() override
    {
        AlbumActsWorld::SetUp();
        // After a fatal failure in the base setup, the world is not ready, so conf is not set.
        if (HasFatalFailure())
            return;
        conf = world.root.path(LM_SHARE_ALBUM_CONF_PATH);
    }

    // Each call opens its own catalogue connection and may run several statements separated by
    // ";". ASSERT in this void helper ends only the helper, and the calling test then goes on.
    void Exec(const std::string& sql)
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, sql.c_str()), 0) << sql;
    }

    std::string Sql(const std::string& sql) { return WebWorld::Sql(sql); }

    // A general album of owner holding both photos, written straight into the catalogue.
    void Album(const std::string& id, const std::string& owner, const std::string& name, int share = 0)
    {
        // The number is the ID after its three-character prefix, so "GE:100" gives "100". The
        // UPDATE inserts ",100" before the closing bracket of every media's general_album list, so
        // "[0]" becomes "[0,100]" and each media joins the album.
        std::string number = id.substr(3);
        Exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user, is_general_album, share) "
             "VALUES ('" + id + "', 4, 'general', '" + name + "', 1, 1, '" + owner + "', 1, " + std::to_string(share) +
             ");"
             "UPDATE LM_Media SET general_album = substr(general_album, 1, length(general_album) - 1) || '," +
             number + "]';");
    }

    // The catalogue's share side and the store, for "nothing changed" checks.
    std::string Everything()
    {
        // Four snapshots are joined with " / ": the albums, the share rows, the media album lists,
        // and the raw store text. Two equal results mean that no row and no byte of the store
        // changed in between.
        return Sql("SELECT albumID, name, share, is_general_album FROM LM_Album WHERE flag = 4 ORDER BY albumID") +
               " / " + Sql("SELECT albumID, user, share_to, \"all\" FROM LM_Share ORDER BY albumID") + " / " +
               Sql("SELECT general_album FROM LM_Media ORDER BY name") + " / " + Read_File(conf);
    }

    json_object* Json(const std::string& query, const std::string& who, const std::vector<std::string>& env = {})
    {
        // The caller owns the parsed answer; every caller here wraps it in RAIIful_Json.
        return Json_From_String(world.Body(query, who, env).c_str());
    }

    // createShare's answer, made in a second of its own (album IDs are creation seconds).
    json_object* Create(const std::string& query, const std::string& who, const std::vector<std::string>& env = {})
    {
        // Retries up to 30 times, waiting for the next second after each duplicate-ID answer. Any
        // other answer, including other errors, is returned at once. After 30 clashes the result
        // is nullptr, which the callers' checks on Get() then catch.
        for (int i = 0; i < 30; ++i) {
            json_object* answer = Json("act=createShare&" + query, who, env);
            if (Error_Msg(answer) != "album ID already exists. maybe other user create at the same time.")
                return answer;
            Json_Free(answer);
            Wait_For_Next_Second();
        }
        return nullptr;
    }

    static std::string Text(json_object* dict, const char* key)
    {
        // json_object_get_string renders any JSON type as text, so booleans compare as "true" and
        // "false", and numbers compare in their decimal form.
        json_object* value = nullptr;
        if (!json_object_object_get_ex(dict, key, &value))
            return "<absent>";
        return json_object_get_string(value);
    }

    static json_object* At(json_object* dict, const char* key)
    {
        json_object* value = nullptr;
        // Gives nullptr when the key is missing, so a failed lookup shows up in the expectation
        // that follows.
        Json_Dict_Find_Obj(dict, key, &value);
        return value;
    }

    // The album IDs bob sees shared with him.
    std::vector<std::string> Shared_With(const std::string& who)
    {
        // Reads items.share_to_me from listAlbum as the given user sees it, keeping the albums in
        // the order of the answer.
        RAIIful_Json answer(Json("act=listAlbum", who));
        json_object* list = At(At(answer, "items"), "share_to_me");
        std::vector<std::string> out;
        for (int i = 0; i < Json_List_Size(list); ++i)
            out.push_back(Text(Json_List_Child(list, i), "albumID"));
        return out;
    }

    // A key of the album's record in the share-link store, or "error <result>".
    std::string Store_Flag(const char* album, const char* key)
    {
        // Looks up the album's record under the user "alice". A nonzero result comes back as text,
        // for example "error -74" once removeShare has deleted the record.
        RAIIful_Json setting(Json_Dict_Init());
        int rc = Get_Share_Setting_From_LinkID(album, "alice", setting);
        return rc == 0 ? Text(setting, key) : "error " + std::to_string(rc);
    }
    std::string Store_Type(const char* album) { return Store_Flag(album, "type"); }

    // The share-link store made unwritable: a folder where the file goes.
    void Break_Store()
    {
        // A directory at the file's path makes every later write of the store fail, which produces
        // the 5052 answers tested below.
        unlink(conf.c_str());
        ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
    }

    // The URL-encoded list of the base world's two photos.
    std::string Medias() { return Url_List({beach, dunes}); }

    std::string conf;
};

TEST_F(SharingActs, CreateSharePublicAnswersItsLinkAndWritesBothSides)
{
    RAIIful_Json answer(Create("albumName=Trip&type=public&albumMediaList=" + Medias(), alice));
    ASSERT_TRUE(answer.Get());
    const std::string album = Text(answer, "album_id");
    // Every album created here has an ID that starts with "GE:".
    ASSERT_EQ(album.compare(0, 3, "GE:"), 0) << Json_To_String(answer);
    json_object* url = At(answer, "url");
    // In this root only the lan URL is filled in; the farlink, ddns and wan URLs are empty
    // strings.
    EXPECT_EQ(Text(url, "farlink"), "");
    EXPECT_EQ(Text(url, "ddns"), "");
    EXPECT_EQ(Text(url, "wan"), "");
    const std::string lan = Text(url, "lan");
    EXPECT_EQ(lan.compare(0, 7, "http://"), 0) << lan;
    // HttpPort of the root's nas.conf; the link's token after the album.
    const std::string tail = ":8080/apps/lumaro?albumId=" + album + "&token=" + Share_Token(album.c_str());
    EXPECT_EQ(Share_Token(album.c_str()).size(), (size_t)LM_SHARE_TOKEN_LENGTH);
    // The length check ensures that the substr below has a scheme and a host in front of the tail
    // and cannot start before the beginning.
    ASSERT_GT(lan.size(), tail.size() + 7);
    EXPECT_EQ(lan.substr(lan.size() - tail.size()), tail) << lan;
    // A public link gives share 2. The album is listed among the general albums (1) and keeps its
    // name and owner.
    EXPECT_EQ(Sql("SELECT share, is_general_album, name, user FROM LM_Album WHERE albumID = '" + album + "'"),
              "2|1|Trip|alice");
    // Both photos now end their album lists with this album's number.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM LM_Media WHERE general_album LIKE '%," + album.substr(3) + "]'"), "2");
    EXPECT_EQ(Store_Type(album.c_str()), "public");

    // The URLs are computed per answer: the same album over HTTPS gets the secure form.
    RAIIful_Json secure(Json("act=getShareSetting&albumId=" + album, alice, {"HTTPS=on"}));
    const std::string secure_lan = Text(At(At(secure, "setting"), "url"), "lan");
    EXPECT_EQ(secure_lan.compare(0, 8, "https://"), 0) << Json_To_String(secure);
    EXPECT_NE(secure_lan.find(":8443/apps/lumaro?albumId=" + album), std::string::npos) << secure_lan;
    // The store contains no "http" text, so the URLs exist only in answers.
    EXPECT_EQ(Read_File(conf).find("http"), std::string::npos) << "no URL is stored";
}

TEST_F(SharingActs, CreateShareOverHttpsAndLoginSharesAndUnlistedAlbums)
{
    RAIIful_Json secure(
        Create("albumName=Secure&type=password&password=pw&showInAlbumStatus=false&albumMediaList=" + Medias(),
               alice, {"HTTPS=on"}));
    const std::string album = Text(secure, "album_id");
    EXPECT_EQ(Text(At(secure, "url"), "lan").compare(0, 8, "https://"), 0) << Json_To_String(secure);
    // showInAlbumStatus=false keeps the password share out of the general albums (0), and share is
    // 2 as for any link.
    EXPECT_EQ(Sql("SELECT share, is_general_album FROM LM_Album WHERE albumID = '" + album + "'"), "2|0");
    // A result of 0 means the given password matches the one stored for the album.
    EXPECT_EQ(Check_Share_Password(album.c_str(), "pw"), 0);

    // A login share to everyone needs no list, and answers no URL.
    RAIIful_Json everyone(Create("albumName=All&type=login&all=true&albumMediaList=" + Medias(), alice));
    const std::string all = Text(everyone, "album_id");
    EXPECT_EQ(Text(everyone, "url"), "<absent>");
    // A login share gives share 1. Its LM_Share row has the list "[0]" and the "all" flag set, and
    // carol, who is not named anywhere, sees it.
    EXPECT_EQ(Sql("SELECT share, is_general_album FROM LM_Album WHERE albumID = '" + all + "'"), "1|1");
    EXPECT_EQ(Sql("SELECT share_to, \"all\" FROM LM_Share WHERE albumID = '" + all + "'"), "[0]|1");
    EXPECT_EQ(Store_Flag(all.c_str(), "share_to_all_user"), "true");
    EXPECT_EQ(Shared_With(carol), std::vector<std::string>{all});
}

TEST_F(SharingActs, CreateShareKeepsOnlyWhatTheOwnerMayReadAndUndoesAFailedRecord)
{
    // carol reads no share: her album holds none of the media she named.
    RAIIful_Json hers(Create("albumName=Hers&type=public&albumMediaList=" + Medias(), carol));
    const std::string album = Text(hers, "album_id");
    // carol's album is still made and shared, but no media list gains its number, because every
    // list is still "[0]".
    EXPECT_EQ(Sql("SELECT user, share FROM LM_Album WHERE albumID = '" + album + "'"), "carol|2");
    EXPECT_EQ(Sql("SELECT DISTINCT general_album FROM LM_Media"), "[0]");

    Break_Store();
    const std::string before = Everything();
    // With the store broken, the create fails with 5052 and the snapshot is unchanged, so the
    // catalogue's album and media rows are rolled back as well.
    RAIIful_Json failed(Create("albumName=Lost&type=public&albumMediaList=" + Medias(), alice));
    EXPECT_EQ(Error_Code(failed), 5052);
    EXPECT_EQ(Error_Msg(failed), "unexpected error.");
    EXPECT_EQ(Everything(), before);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM LM_Album WHERE name = 'Lost'"), "0");
}

TEST_F(SharingActs, OptionErrorsAnswerTheirMessageAndChangeNothing)
{
    Album("GE:100", "alice", "Taken");
    Album("GE:101", "alice", "Mine");
    const std::string media = "albumMediaList=" + Medias();
    struct Case {
        std::string query;
        int code;
        const char* msg;
    };
    // Missing values (password, recipient list, expiry date) answer 5303, and all=false counts as
    // no list. Malformed values answer 5302. The media list is checked first, so the first row is
    // reported for it and not for the name.
    const Case cases[] = {
        {"act=createShare&albumName=N&type=public", 5302, "get image ID list error."},
        {"act=createShare&" + media + "&type=public", 5302, "album name"},
        {"act=createShare&albumName=N&" + media, 5302, "get share type error."},
        {"act=createShare&albumName=N&" + media + "&type=foo", 5302, "share type"},
        {"act=createShare&albumName=N&" + media + "&type=password", 5303, "get password error."},
        {"act=createShare&albumName=N&" + media + "&type=login&share_to=%5B%5D", 5302, "share_to user list"},
        {"act=createShare&albumName=N&" + media + "&type=login&share_to=%7B%7D", 5302, "share_to user list"},
        {"act=createShare&albumName=N&" + media + "&type=login&all=false", 5303, "share_to user list."},
        {"act=createShare&albumName=N&" + media + "&type=login", 5303, "share_to user list."},
        {"act=createShare&albumName=N&" + media + "&type=public&shareExpire=true", 5303, "share expire date"},
        {"act=createShare&albumName=N&" + media + "&type=public&shareExpire=true&expire_date=2025-02-30", 5302,
         "share expire date"},
        {"act=createShare&albumName=N&" + media + "&type=public&shareExpire=1&expire_date=tomorrow", 5302,
         "share expire date"},
        // The recipients are read before the date.
        {"act=createShare&albumName=N&" + media + "&type=login&shareExpire=true&expire_date=x", 5303,
         "share_to user list."},
        {"act=createShare&albumName=Taken&" + media + "&type=public", 5044, "album name already exists."},
        {"act=shareAlbum&type=public", 5302, "get album id error."},
        {"act=shareAlbum&albumId=GE:101", 5302, "get share type error."},
        {"act=shareAlbum&albumId=GE:101&type=password", 5303, "get password error."},
        {"act=shareAlbum&albumId=GE:101&type=login&share_to=%22bob%22", 5302, "share_to user list"},
        {"act=shareAlbum&albumId=GE:101&albumName=Taken&type=public", 5044, "album name already exists."},
        {"act=editShareSetting&albumId=GE:101&type=nobody", 5302, "share type"},
        {"act=editShareSetting&albumId=GE:101&type=public&shareExpire=true&expire_date=2023-13-01", 5302,
         "share expire date"},
        {"act=editShareStatus&albumId=GE:101", 5302, "get share type error."},
        {"act=editShareStatus&albumId=GE:101&type=public&shareEnable=true", 5302, "bad share type"},
        {"act=editShareStatus&albumId=GE:101&type=login", 5302, "share enable option."},
        {"act=editShareStatus&albumId=GE:101&type=login&shareEnable=maybe", 5302, "share enable option."},
        {"act=editSharelink&url_type=4", 5302, "album id"},
        {"act=editSharelink&albumId=GE:101", 5302, "url type"},
        {"act=getShareSetting", 5302, "get album id error."},
        {"act=showInAlbum&albumId=GE:101", 5302, "share enable option."},
        {"act=showInAlbum&showInAlbumStatus=true", 5302, "album id"},
        {"act=removeShare", 5302, "get album id error."},
        // A catalogue call's -22 is no parameter answer here.
        {"act=shareAlbum&albumId=CU:101&type=public", 5052, "unexpected error."},
    };
    // The snapshot is taken once before all the requests.
    const std::string before = Everything();
    // Refusals change nothing, so the requests run side by side and are checked in order.
    const std::vector<std::string> bodies =
        Side_By_Side(std::size(cases), [&](size_t i) { return world.Body(cases[i].query, alice); });
    for (size_t i = 0; i < std::size(cases); ++i) {
        RAIIful_Json answer(Json_From_String(bodies[i].c_str()));
        EXPECT_EQ(Error_Code(answer), cases[i].code) << cases[i].query << " " << Json_To_String(answer);
        EXPECT_EQ(Error_Msg(answer), cases[i].msg) << cases[i].query;
    }
    EXPECT_EQ(Everything(), before);
}

TEST_F(SharingActs, ADateIsReadOnlyWhenTheShareExpires)
{
    Album("GE:101", "alice", "Mine");
    // Without shareExpire the impossible date is never read, so this share is accepted and becomes
    // a login share (1).
    EXPECT_EQ(world.Body("act=shareAlbum&albumId=GE:101&type=login&share_to=%5B%22bob%22%5D&expire_date=2025-02-30",
                         alice),
              kSuccess);
    EXPECT_EQ(Sql("SELECT share FROM LM_Album WHERE albumID = 'GE:101'"), "1");
    RAIIful_Json dated(Json("act=shareAlbum&albumId=GE:101&type=public&url_type=4&shareExpire=true&"
                            "expire_date=2099-12-31",
                            alice));
    EXPECT_EQ(Text(dated, "success"), "true") << Json_To_String(dated);
    RAIIful_Json setting(Json_Dict_Init());
    ASSERT_EQ(Get_Share_Setting_From_LinkID("GE:101", "alice", setting), 0);
    // With shareExpire on, a valid date is stored in the record along with url_type 4.
    EXPECT_EQ(Text(setting, "expire_date"), "2099-12-31");
    EXPECT_EQ(Text(setting, "url_type"), "4");
}

TEST_F(SharingActs, LoginSharesReachTheNamedUsersOnly)
{
    Album("GE:100", "alice", "Trip");
    Album("GE:200", "alice", "Cases");
    EXPECT_EQ(world.Body("act=shareAlbum&albumId=GE:100&type=login&share_to=" + Url_List({"bob"}), alice), kSuccess);
    // Names that are no accounts share nothing: the list is refused whole.
    EXPECT_EQ(world.Body("act=shareAlbum&albumId=GE:200&type=login&share_to=" + Url_List({"BOB", "b_b", "bo"}), alice),
              Error_Answer(5302, "share_to user list"));
    EXPECT_EQ(world.Body("act=shareAlbum&albumId=GE:200&type=login&share_to=" + Url_List({"carol"}), alice), kSuccess);
    EXPECT_EQ(Shared_With(bob), std::vector<std::string>{"GE:100"});
    EXPECT_EQ(Shared_With(carol), std::vector<std::string>{"GE:200"});
    // The recipients are kept in LM_Share as a JSON list that starts with 0, and the store flags
    // the record as shared with named users.
    EXPECT_EQ(Sql("SELECT share_to FROM LM_Share WHERE albumID = 'GE:100'"), "[0,\"bob\"]");
    EXPECT_EQ(Store_Flag("GE:100", "share_with_user"), "true");

    // Switched off, the share stays configured: the owner's list shows it as "disable".
    EXPECT_EQ(world.Body("act=editShareStatus&albumId=GE:100&type=login&shareEnable=false", alice), kSuccess);
    // bob's view loses the disabled share, but listShare still shows both of alice's login shares,
    // each with share_link "none".
    EXPECT_EQ(Shared_With(bob), std::vector<std::string>{});
    RAIIful_Json list(Json("act=listShare", alice));
    json_object* items = At(list, "items");
    ASSERT_EQ(Json_List_Size(items), 2) << Json_To_String(list);
    for (int i = 0; i < 2; ++i) {
        json_object* item = Json_List_Child(items, i);
        bool off = Text(item, "albumID") == "GE:100";
        EXPECT_EQ(Text(item, "share_user"), off ? "disable" : "enable");
        EXPECT_EQ(Text(item, "share_link"), "none");
        EXPECT_EQ(Text(item, "url"), "<absent>") << "no link, no URL";
    }
    EXPECT_EQ(world.Body("act=editShareStatus&albumId=GE:100&type=login&shareEnable=true", alice), kSuccess);
    EXPECT_EQ(Shared_With(bob), std::vector<std::string>{"GE:100"});

    // A login share has no link URL type to change.
    RAIIful_Json no_link(Json("act=editSharelink&albumId=GE:100&url_type=9", alice));
    // editSharelink on a login share is refused with "parameter", the same answer as a bad URL
    // type on a link share.
    EXPECT_EQ(Error_Code(no_link), 5302);
    EXPECT_EQ(Error_Msg(no_link), "parameter");
}

TEST_F(SharingActs, LinkSharesAreListedWithTheirUrlAndTheirTypeCanChange)
{
    Album("GE:100", "alice", "Trip");
    // shareAlbum with albumName renames the album in the same call.
    RAIIful_Json shared(Json("act=shareAlbum&albumId=GE:100&albumName=Renamed&type=public", alice));
    EXPECT_EQ(Text(shared, "success"), "true");
    EXPECT_NE(Text(At(shared, "url"), "lan").find("albumId=GE:100"), std::string::npos) << Json_To_String(shared);
    EXPECT_EQ(Sql("SELECT name, share FROM LM_Album WHERE albumID = 'GE:100'"), "Renamed|2");

    // URL type 3 is accepted and type 9 is refused.
    EXPECT_EQ(world.Body("act=editSharelink&albumId=GE:100&url_type=3", alice), kSuccess);
    RAIIful_Json bad(Json("act=editSharelink&albumId=GE:100&url_type=9", alice));
    EXPECT_EQ(Error_Code(bad), 5302);
    EXPECT_EQ(Error_Msg(bad), "parameter");

    RAIIful_Json list(Json("act=listShare", alice));
    json_object* item = Json_List_Child(At(list, "items"), 0);
    EXPECT_EQ(Text(item, "name"), "Renamed");
    EXPECT_EQ(Text(item, "share_link"), "enable");
    EXPECT_EQ(Text(item, "url_type"), "3");
    EXPECT_NE(Text(At(item, "url"), "lan").find("albumId=GE:100"), std::string::npos) << Json_To_String(list);

    // Switched off, the link is still listed as "disable", with its URL.
    EXPECT_EQ(world.Body("act=editShareStatus&albumId=GE:100&type=share_link&shareEnable=false", alice), kSuccess);
    RAIIful_Json off(Json("act=listShare", alice));
    item = Json_List_Child(At(off, "items"), 0);
    // A disabled link stays listed as "disable" and keeps its url entry.
    EXPECT_EQ(Text(item, "share_link"), "disable");
    EXPECT_NE(At(item, "url"), nullptr);

    // Listing among the general albums.
    EXPECT_EQ(world.Body("act=showInAlbum&albumId=GE:100&showInAlbumStatus=false", alice), kSuccess);
    // showInAlbum with false takes the album out of the general albums.
    EXPECT_EQ(Sql("SELECT is_general_album FROM LM_Album WHERE albumID = 'GE:100'"), "0");
}

// A visitor of the album, with the session's cookie and the given token: "true" when served.
static std::string Visitor_Served(WebWorld& world, const char* album, const std::string& session,
                                  const std::string& token)
{
    // Requests albumTimespan as a visitor whose cookie is named after the album. The album ID is
    // passed as both albumId and shareAlbumId, with the given token.
    RAIIful_Json answer(Json_From_String(world.Body(std::string("act=albumTimespan&timeMode=3&albumId=") + album +
                                                        "&shareAlbumId=" + album + "&shareToken=" + token,
                                                    std::string(album) + "=" + session)
                                             .c_str()));
    json_object* value = nullptr;
    // Gives "true" or "false" from the answer's success key, or "<absent>" when there is no such
    // key.
    return json_object_object_get_ex(answer, "success", &value) ? json_object_get_string(value) : "<absent>";
}

TEST_F(SharingActs, OwnersAnswersGiveTheLinksTokenAndOnlyItAdmitsAVisitor)
{
    Album("GE:100", "alice", "Trip");
    RAIIful_Json shared(Json("act=shareAlbum&albumId=GE:100&type=public", alice));
    // A record from before links had tokens: its visitors are refused until its owner's next answer
    // shows the link, which gives it a token.
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, "GE:100", "token", ""), 0);
    ASSERT_EQ(Share_Token("GE:100"), "");
    RAIIful_Char_Pointer session;
    ASSERT_EQ(Create_Share_Link_Session("GE:100", session.Out()), 0);
    // A session with no token is refused while the record has no token.
    EXPECT_EQ(Visitor_Served(world, "GE:100", session.Get(), ""), "false");

    RAIIful_Json list(Json("act=listShare", alice));
    const std::string lan = Text(At(Json_List_Child(At(list, "items"), 0), "url"), "lan");
    // The owner's listShare answer has just given the record a token of full length.
    const std::string token = Share_Token("GE:100");
    ASSERT_EQ(token.size(), (size_t)LM_SHARE_TOKEN_LENGTH) << Read_File(conf);
    // The URL's query part is exactly the album ID followed by that token.
    EXPECT_EQ(lan.substr(lan.find('?')), "?albumId=GE:100&token=" + token);
    RAIIful_Json setting(Json("act=getShareSetting&albumId=GE:100", alice));
    EXPECT_EQ(Text(At(At(setting, "setting"), "url"), "lan"), lan);
    // A second owner answer reuses the same token and does not make a new one.
    EXPECT_EQ(Share_Token("GE:100"), token);

    EXPECT_EQ(Visitor_Served(world, "GE:100", session.Get(), token), "true");
    // An empty token, one short by a character, all zeros of the same length, and one extended by
    // a character are each refused.
    for (const std::string& wrong : {std::string(), token.substr(1), std::string(token.size(), '0'), token + "0"})
        EXPECT_EQ(Visitor_Served(world, "GE:100", session.Get(), wrong), "false") << wrong;
}

TEST_F(SharingActs, ChangesOfALinkEndItsLiveSessions)
{
    const struct {
        const char* album;
        const char* share;                 // shareAlbum's options
        std::vector<std::string> changes;  // alice's acts; "expire" moves the expiry into the past
        bool ends;
    } cases[] = {
        {"GE:101", "type=public", {"editShareSetting&type=password&password=pw"}, true},
        {"GE:102", "type=password&password=pw", {"editShareSetting&type=password&password=other"}, true},
        {"GE:103", "type=public", {"removeShare&showInAlbumStatus=true", "shareAlbum&type=password&password=pw"}, true},
        {"GE:104", "type=public", {"removeShare&showInAlbumStatus=true", "shareAlbum&type=public"}, true},
        {"GE:105", "type=public",
         {"editShareStatus&type=share_link&shareEnable=false", "editShareStatus&type=share_link&shareEnable=true"},
         true},
        {"GE:106", "type=public&shareExpire=true&expire_date=2999-01-01", {"expire", "editShareSetting&type=public"},
         true},
        // What a visitor did not have to pass leaves the sessions be.
        {"GE:107", "type=password&password=pw", {"editShareSetting&type=password&password=pw"}, false},
        {"GE:108", "type=public", {"editShareSetting&type=public&shareExpire=true&expire_date=2999-01-01",
                                   "editSharelink&url_type=3", "showInAlbum&showInAlbumStatus=false"},
         false},
    };
    // Each case makes its own album, shares it, opens a visitor session, and checks that the
    // session is served before any change is made.
    for (const auto& c : cases) {
        Album(c.album, "alice", c.album);
        ASSERT_EQ(Text(RAIIful_Json(Json(std::string("act=shareAlbum&albumId=") + c.album + "&" + c.share, alice)),
                       "success"),
                  "true")
            << c.album;
        RAIIful_Char_Pointer session;
        ASSERT_EQ(Create_Share_Link_Session(c.album, session.Out()), 0);
        ASSERT_EQ(Visitor_Served(world, c.album, session.Get(), Share_Token(c.album)), "true") << c.album;
        for (const std::string& change : c.changes) {
            // "expire" writes a past date straight into the store, and the visitor is refused at
            // once.
            if (change == "expire") {
                ASSERT_EQ(
                    Set_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, c.album, "expire_date", "2020-01-01"), 0);
                EXPECT_EQ(Visitor_Served(world, c.album, session.Get(), Share_Token(c.album)), "false") << c.album;
                continue;
            }
            // The act is the text before the first '&', and rest keeps the leading '&'. For
            // example, "removeShare&showInAlbumStatus=true" gives act "removeShare" and rest
            // "&showInAlbumStatus=true". With no '&', find gives npos, so the act is the whole
            // change and rest is empty.
            const std::string act = change.substr(0, change.find('&'));
            const std::string rest = change.size() > act.size() ? change.substr(act.size()) : "";
            EXPECT_EQ(Text(RAIIful_Json(Json("act=" + act + "&albumId=" + c.album + rest, alice)), "success"), "true")
                << c.album << " " << change;
        }
        // A session the change ended stays ended, also once the link admits visitors again.
        EXPECT_EQ(Visitor_Served(world, c.album, session.Get(), Share_Token(c.album)), c.ends ? "false" : "true")
            << c.album;
    }
}

TEST_F(SharingActs, NonOwnersIncludingTheAdministratorAreRefused)
{
    Album("GE:300", "bob", "Bobs");
    // Position 2 means the body starts with "{ " followed by a true success, so bob's own share is
    // made.
    EXPECT_EQ(world.Body("act=shareAlbum&albumId=GE:300&type=public&url_type=4", bob).find("\"success\": true"), 2u);
    const std::string before = Everything();
    const std::string queries[] = {
        "act=shareAlbum&albumId=GE:300&type=public",
        "act=shareAlbum&albumId=GE:300&type=login&all=true",
        "act=editShareSetting&albumId=GE:300&albumName=Mine&type=public",
        "act=editShareStatus&albumId=GE:300&type=share_link&shareEnable=false",
        "act=editSharelink&albumId=GE:300&url_type=3",
        "act=getShareSetting&albumId=GE:300",
        "act=showInAlbum&albumId=GE:300&showInAlbumStatus=false",
        "act=removeShare&albumId=GE:300",
        "act=removeShare&albumId=GE:300&showInAlbumStatus=true",
    };
    // Both alice and carol get 5025 "not album owner." for every act on bob's album, whether it
    // reads or writes.
    for (const std::string& who : {alice, carol})
        for (const std::string& query : queries) {
            RAIIful_Json answer(Json(query, who));
            EXPECT_EQ(Error_Code(answer), 5025) << query << " " << Json_To_String(answer);
            EXPECT_EQ(Error_Msg(answer), "not album owner.") << query;
        }
    EXPECT_EQ(Everything(), before);
    // Others' shares are in nobody else's list.
    RAIIful_Json list(Json("act=listShare", alice));
    // alice owns no shares, and bob's share does not appear in her list.
    EXPECT_EQ(Json_List_Size(At(list, "items")), 0);
}

TEST_F(SharingActs, EditingAPasswordLinkReplacesOrKeepsThePassword)
{
    Album("GE:100", "alice", "Trip");
    RAIIful_Json made(Json("act=shareAlbum&albumId=GE:100&type=password&password=old", alice));
    ASSERT_EQ(Text(made, "success"), "true") << Json_To_String(made);
    EXPECT_EQ(Check_Share_Password("GE:100", "old"), 0);

    EXPECT_EQ(world.Body("act=editShareSetting&albumId=GE:100&type=password&password=new", alice), kSuccess);
    // -217 is the result for the replaced password.
    EXPECT_EQ(Check_Share_Password("GE:100", "old"), -217);
    EXPECT_EQ(Check_Share_Password("GE:100", "new"), 0);

    // Without a password the stored one stays; the name changes without a name test.
    Album("GE:101", "alice", "Other");
    // The rename is accepted even though another album is already named "Other".
    EXPECT_EQ(world.Body("act=editShareSetting&albumId=GE:100&albumName=Other&type=password", alice), kSuccess);
    EXPECT_EQ(Check_Share_Password("GE:100", "new"), 0);
    EXPECT_EQ(Sql("SELECT name FROM LM_Album WHERE albumID = 'GE:100'"), "Other");
    EXPECT_EQ(Read_File(conf).find("new"), std::string::npos) << "the password is stored hashed";

    RAIIful_Json setting(Json("act=getShareSetting&albumId=GE:100", alice));
    json_object* dict = At(setting, "setting");
    EXPECT_EQ(Text(dict, "type"), "password");
    EXPECT_EQ(Text(dict, "name"), "Other");
    EXPECT_EQ(Text(dict, "share_link"), "enable");
    EXPECT_NE(At(dict, "url"), nullptr);
    // getShareSetting reports the type, name, link state and URL, but no password.
    EXPECT_EQ(Text(dict, "password"), "<absent>");
}

TEST_F(SharingActs, EditingWithoutARecordKeepsTheCatalogueChange)
{
    Album("GE:100", "alice", "Trip");
    // The album has no share record, so the edit answers 5052, yet the new name and the LM_Share
    // row it wrote both stay.
    RAIIful_Json answer(Json("act=editShareSetting&albumId=GE:100&albumName=New&type=login&all=true", alice));
    EXPECT_EQ(Error_Code(answer), 5052) << Json_To_String(answer);
    EXPECT_EQ(Sql("SELECT name FROM LM_Album WHERE albumID = 'GE:100'"), "New");
    EXPECT_EQ(Sql("SELECT share_to, \"all\" FROM LM_Share WHERE albumID = 'GE:100'"), "[0]|1");
}

TEST_F(SharingActs, AFailedRecordWriteRestoresTheBitsAsTheyWere)
{
    Album("GE:100", "alice", "Users");
    Album("GE:101", "alice", "Link");
    EXPECT_EQ(world.Body("act=shareAlbum&albumId=GE:100&type=login&share_to=" + Url_List({"bob"}), alice), kSuccess);
    EXPECT_EQ(Text(RAIIful_Json(Json("act=shareAlbum&albumId=GE:101&type=public", alice)), "success"), "true");
    Break_Store();

    // A share that was on stays on; one this call switched on goes off again.
    struct Case {
        const char* query;
        const char* share;
    } cases[] = {
        {"act=shareAlbum&albumId=GE:100&type=login&all=true", "GE:100|1 GE:101|2"},
        {"act=shareAlbum&albumId=GE:101&type=password&password=pw", "GE:100|1 GE:101|2"},
        {"act=shareAlbum&albumId=GE:100&type=public", "GE:100|1 GE:101|2"},
        {"act=shareAlbum&albumId=GE:101&type=login&all=true", "GE:100|1 GE:101|2"},
    };
    // Each failed write answers 5052 and leaves the share values as they were before the call:
    // GE:100 stays a login share (1) and GE:101 stays a link (2), whatever type was asked for.
    for (const Case& c : cases) {
        RAIIful_Json answer(Json(c.query, alice));
        EXPECT_EQ(Error_Code(answer), 5052) << c.query;
        EXPECT_EQ(Error_Msg(answer), "unexpected error.");
        EXPECT_EQ(Sql("SELECT albumID, share FROM LM_Album WHERE flag = 4 ORDER BY albumID"), c.share) << c.query;
    }
}

TEST_F(SharingActs, RemoveShareKeepsOrDeletesTheAlbumAndItsRecord)
{
    Album("GE:100", "alice", "Kept");
    Album("GE:101", "alice", "Gone");
    Album("GE:102", "alice", "Never shared");
    EXPECT_EQ(world.Body("act=shareAlbum&albumId=GE:100&type=login&share_to=" + Url_List({"bob"}), alice), kSuccess);
    EXPECT_EQ(Text(RAIIful_Json(Json("act=shareAlbum&albumId=GE:101&type=public", alice)), "success"), "true");
    // GE:100 is made unlisted, and GE:101 gets cover and order rows, so that removal can be seen
    // to affect them.
    Exec("UPDATE LM_Album SET is_general_album = 0 WHERE albumID = 'GE:100';"
         "INSERT INTO LM_Album_Cover (albumID, user, storage, inode, bbox) VALUES ('GE:101', 'alice', 'x', 1, '');"
         "INSERT INTO LM_Album_Order (albumID, user) VALUES ('GE:101', 'alice');");

    EXPECT_EQ(world.Body("act=removeShare&albumId=GE:100&showInAlbumStatus=true", alice), kSuccess);
    // With showInAlbumStatus=true, the album is kept, set to share 0 and listed again (1). Its
    // share row and its store record (-74) are gone.
    EXPECT_EQ(Sql("SELECT share, is_general_album FROM LM_Album WHERE albumID = 'GE:100'"), "0|1");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM LM_Share WHERE albumID = 'GE:100'"), "0");
    EXPECT_EQ(Store_Type("GE:100"), "error -74");
    EXPECT_EQ(Shared_With(bob), std::vector<std::string>{});

    // Without that option, the album is deleted together with its cover and order rows, and its
    // number is dropped from every media list: "[0,100,101,102]" becomes "[0,100,102]".
    EXPECT_EQ(world.Body("act=removeShare&albumId=GE:101", alice), kSuccess);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM LM_Album WHERE albumID = 'GE:101'"), "0");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM LM_Album_Cover WHERE albumID = 'GE:101'"), "0");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM LM_Album_Order WHERE albumID = 'GE:101'"), "0");
    EXPECT_EQ(Sql("SELECT DISTINCT general_album FROM LM_Media"), "[0,100,102]");
    EXPECT_EQ(Store_Type("GE:101"), "error -74");

    // An album that never had a record: unshared (and here kept) all the same.
    EXPECT_EQ(world.Body("act=removeShare&albumId=GE:102&showInAlbumStatus=true", alice), kSuccess);
    EXPECT_EQ(Sql("SELECT name, share FROM LM_Album WHERE albumID = 'GE:102'"), "Never shared|0");
    RAIIful_Json list(Json("act=listShare", alice));
    EXPECT_EQ(Json_List_Size(At(list, "items")), 0) << Json_To_String(list);
}

TEST_F(SharingActs, UsersAreListedForAnyLoggedInUserAndVisitorsGetNoSharingAct)
{
    // carol, who is not involved in any share, may still list the users, and the list contains all
    // three accounts.
    RAIIful_Json users(Json("act=getUsers", carol));
    EXPECT_EQ(Text(users, "success"), "true");
    std::vector<std::string> names;
    json_object* list = At(users, "users");
    for (int i = 0; i < Json_List_Size(list); ++i)
        names.push_back(Json_Get_String(Json_List_Child(list, i)));
    for (const char* user : {"alice", "bob", "carol"})
        EXPECT_NE(std::find(names.begin(), names.end(), user), names.end()) << user;

    Album("GE:100", "alice", "Trip", 2);
    const std::string session = Visitor_Session("GE:100");
    ASSERT_FALSE(session.empty());
    const std::string visitor = "GE:100=" + session;
    // Every sharing act and getUsers answers 5000, both to a visitor's cookie with its share query
    // and to a request with no cookie at all.
    for (const char* act : {"createShare", "shareAlbum", "listShare", "editShareSetting", "editShareStatus",
                            "editSharelink", "getShareSetting", "showInAlbum", "removeShare", "getUsers"}) {
        RAIIful_Json answer(Json(std::string("act=") + act + Visitor_Query("GE:100") + "&albumId=GE:100", visitor));
        EXPECT_EQ(Error_Code(answer), 5000) << act;
        RAIIful_Json stranger(Json(std::string("act=") + act, ""));
        EXPECT_EQ(Error_Code(stranger), 5000) << act;
    }
    // The album's share value is unchanged by all these refused requests.
    EXPECT_EQ(Sql("SELECT share FROM LM_Album WHERE albumID = 'GE:100'"), "2");
}

TEST_F(SharingActs, RecipientsAreAccountsAndBounded)
{
    Album("GE:100", "alice", "Trip");
    std::vector<std::string> many(1025, "bob");
    std::vector<std::string> most(1024, "bob");
    const std::string refused = Error_Answer(5302, "share_to user list");
    // A list containing a non-account, 1025 names, or a non-string element is refused by both
    // shareAlbum and createShare.
    for (const std::string& list : {Url_List({"bob", "nobody"}), Url_List(many), Url("[\"bob\", 7]")}) {
        EXPECT_EQ(world.Body("act=shareAlbum&albumId=GE:100&type=login&share_to=" + list, alice), refused);
        EXPECT_EQ(world.Body("act=createShare&albumName=N&type=login&albumMediaList=" + Medias() + "&share_to=" + list,
                             alice),
                  refused);
    }
    // After the refusals there are no share rows, no album named N and no store record for GE:100.
    EXPECT_EQ(Sql("SELECT count(*) FROM LM_Share"), "0");
    EXPECT_EQ(Sql("SELECT count(*) FROM LM_Album WHERE name = 'N'"), "0");
    RAIIful_Json record(Json_Dict_Init());
    EXPECT_NE(Get_Share_Setting_From_LinkID("GE:100", "alice", record), 0);
    // 1024 names are accepted, even though all of them are bob.
    EXPECT_EQ(world.Body("act=shareAlbum&albumId=GE:100&type=login&share_to=" + Url_List(most), alice), kSuccess);
    EXPECT_EQ(Shared_With(bob), std::vector<std::string>{"GE:100"});
}
