// Row readers on real query results: item keys by column name, IDs of storages, null and bad text,
// UTF-8-safe name cuts, the share keys, and the value readers that stop or tolerate a row.
#include "catalogue/core/dbcontrol.h"
#include "host/json_layer.h"
#include "catalogue/ops/row_readers.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test gets its own TestRoot and a catalogue connection opened in SetUp; an ASSERT that fails
// in SetUp keeps the test body from running, so no query runs on a handle that did not open.
class RowReaders : public ::testing::Test {
protected:
    // Declared before db, so it is constructed first and destroyed last, outliving the connection.
    TestRoot root;
    RAIIful_Sqlite db;
    void SetUp() override { ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out())); }

    // The reader's JSON of one SELECT, as compact text.
    std::string list_of(const char* sql, Sqlite_Row_Callback reader)
    {
        // The reader is called once per result row with the list as its context and appends to it;
        // the text is returned even when the query fails, so such a case also shows as a mismatch
        // in the caller.
        RAIIful_Json list(Json_List_Init());
        EXPECT_EQ(0, Sqlite_Query_With_Callback(db, sql, reader, list.Get())) << sql;
        return Json_To_Plain_String(list);
    }
};

TEST_F(RowReaders, MediaItemsFollowTheColumnRules)
{
    // Each SELECT fakes a media row by its column names alone. Storage and inFile fold into one id
    // ("volume1" and 1234 give "v1:1234", "volume123" gives "v123"), while a NULL or unlisted
    // storage such as 'usb1' gives none; a NULL or empty width is left out but a NULL orientation
    // reads 0, an unknown column like x is dropped, and the leading 0 of a general_album list is
    // removed.
    struct Case {
        const char* select;
        const char* expected;
    } cases[] = {
        {"SELECT 'volume1' AS storage, 1234 AS inFile, NULL AS width, NULL AS orientation, 7 AS height",
         "[{\"orientation\":0,\"height\":7,\"id\":\"v1:1234\"}]"},
        {"SELECT 'archive2' AS storage, 77 AS inFile", "[{\"id\":\"a2:77\"}]"},
        {"SELECT 'volume123' AS storage, 5 AS inFile", "[{\"id\":\"v123:5\"}]"},
        {"SELECT 'usb1' AS storage, 5 AS inFile, 'x' AS name", "[{\"name\":\"x\"}]"},
        {"SELECT NULL AS storage, 5 AS inFile", "[{}]"},
        {"SELECT '[0]' AS general_album", "[{\"general_album\":[]}]"},
        {"SELECT '[0,1700000000]' AS general_album", "[{\"general_album\":[1700000000]}]"},
        {"SELECT '' AS general_album", "[{\"general_album\":[]}]"},
        {"SELECT 'true' AS favorite, 'TRUE' AS x, NULL AS time, NULL AS timestamp, '12abc' AS size",
         "[{\"favorite\":true,\"time\":\"\",\"timestamp\":0,\"size\":12}]"},
        {"SELECT '' AS width, 'false' AS favorite", "[{\"favorite\":false}]"},
    };
    // The SELECT text is the failure message, so a failing case names itself; size '12abc' shows
    // the reader keeps the leading digits, 12.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, list_of(c.select, Callback_Timerange_Image_List)) << c.select;
}

TEST_F(RowReaders, FolderItemsNameHomesAndCutNamesOnCharacterBoundaries)
{
    // A home folder gets "Home/" before its name and is_home true; with a NULL storage the row
    // still gives an empty name and is_home false, but no id.
    EXPECT_EQ("[{\"id\":\"v1:9\",\"name\":\"Home/ZeDuzov\",\"is_home\":true}]",
              list_of("SELECT 'volume1' AS storage, 9 AS inFile, 'ZeDuzov' AS name, 1 AS is_home",
                      Callback_Media_Source_Info_List));
    EXPECT_EQ("[{\"name\":\"\",\"is_home\":false}]", list_of("SELECT NULL AS storage", Callback_Media_Source_Info_List));
    // 253 ASCII bytes and a three-byte character: the character does not fit in 254 bytes.
    std::string name(253, 'a');
    std::string sql = "SELECT '" + name + "\xE6\x97\xA5' AS name, 3 AS media_num";
    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, Sqlite_Query_With_Callback(db, sql.c_str(), Callback_Media_Source_Info_List, list.Get()));
    const char* got = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Str(Json_List_Child(list, 0), "name", &got));
    // 253 + 3 = 256 bytes go in, and the whole three-byte character is dropped rather than one or
    // two of its bytes, so exactly the ASCII part is left.
    EXPECT_EQ(name, got);
    // Serializing and parsing again checks that the list with the cut name still gives JSON that
    // parses.
    RAIIful_Json reparsed(Json_From_String(Json_To_Plain_String(list)));
    EXPECT_NE(nullptr, reparsed.Get());
}

TEST_F(RowReaders, AlbumShareBitsGiveTheFourKeys)
{
    // The share value is read as bits: 3 gives both the user and the link keys, 2 only the link
    // ones; NULL and '1x' give neither, so text that is not wholly a number counts as no bits
    // here, unlike size '12abc' in the media reader.
    struct Case {
        const char* share;
        const char* expected;
    } cases[] = {
        {"3", "\"share_user\":\"enable\",\"is_share_to_user\":true,\"share_link\":\"enable\",\"is_share_link\":true"},
        {"2", "\"share_user\":\"none\",\"is_share_to_user\":false,\"share_link\":\"enable\",\"is_share_link\":true"},
        {"NULL", "\"share_user\":\"none\",\"is_share_to_user\":false,\"share_link\":\"none\",\"is_share_link\":false"},
        {"'1x'", "\"share_user\":\"none\",\"is_share_to_user\":false,\"share_link\":\"none\",\"is_share_link\":false"},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT 'GE:1' AS albumID, NULL AS name, ") + c.share + " AS share";
        EXPECT_EQ(std::string("[{\"albumID\":\"GE:1\",\"name\":\"\",") + c.expected + "}]",
                  list_of(sql.c_str(), Callback_List_Album));
        // The same share value through the album-info reader, which fills a dict in place;
        // is_general_album 'x' reads false and a NULL name reads as empty text.
        RAIIful_Json info(Json_Dict_Init());
        sql = std::string("SELECT NULL AS name, ") + c.share + " AS share, 'x' AS is_general_album";
        ASSERT_EQ(0, Sqlite_Query_With_Callback(db, sql.c_str(), Callback_Album_Info, info.Get()));
        EXPECT_EQ(std::string("{\"name\":\"\",") + c.expected + ",\"is_general_album\":false}",
                  Json_To_Plain_String(info));
    }
}

TEST_F(RowReaders, SmallRecordsReadTheirColumns)
{
    RAIIful_Json span(Json_Dict_Init());
    ASSERT_EQ(0, Sqlite_Query_With_Callback(db, "SELECT '2024:05' AS timeMode, 3 AS num UNION ALL SELECT "
                                                "'2023:01:02:03:04:05:06:07:08' AS timeMode, NULL AS num",
                                            Callback_Timespan_Object, span.Get()));
    // Keys are the timeMode text, the long one cut to its first 23 characters; a NULL num reads 0.
    EXPECT_STREQ("{\"2024:05\":3,\"2023:01:02:03:04:05:06:\":0}", Json_To_Plain_String(span));
    EXPECT_EQ("[{\"tag_id\":4,\"tag\":\"sea\"}]", list_of("SELECT 4 AS id, 'sea' AS tag", Callback_Media_Tag_ID_List));
    // The empty country_code and the NULL state leave no key.
    EXPECT_EQ("[{\"country\":\"Austria\",\"city\":\"Wien\"}]",
              list_of("SELECT '' AS country_code, 'Austria' AS country, NULL AS state, 'Wien' AS city",
                      Callback_List_Country_State));
    RAIIful_Json cover(Json_Dict_Init());
    ASSERT_EQ(0, Sqlite_Query_With_Callback(db, "SELECT 'volume1' AS storage, 3 AS inFile, 9 AS mtime, "
                                                "'[1,2,3,4]' AS bbox", Callback_Cover_Info, cover.Get()));
    // Storage and inFile become an id here too, and the bbox text is parsed into a JSON list.
    EXPECT_STREQ("{\"mtime\":9,\"bbox\":[1,2,3,4],\"id\":\"v1:3\"}", Json_To_Plain_String(cover));
    // The NULL row is skipped rather than added as an empty name.
    EXPECT_EQ("[\"bob\",\"x\"]", list_of("SELECT 'bob' AS user UNION ALL SELECT NULL UNION ALL SELECT 'x'",
                                          Callback_Source_User));
    // A column not named user adds nothing.
    EXPECT_EQ("[]", list_of("SELECT 'bob' AS owner", Callback_Source_User));
}

TEST_F(RowReaders, LongIntStopsOnNullAndOutOfRange)
{
    long long value = 5;
    // min over LM_Media's rows is NULL here, which stops the query with -161; value starts at 5 so
    // its reset to 0 can be seen.
    EXPECT_EQ(-161, Sqlite_Query_With_Callback(db, "SELECT min(inFile) FROM LM_Media", Callback_Long_Int, &value));
    EXPECT_EQ(0, value);
    // Twenty nines exceed the largest long long, so the text is refused rather than clamped.
    EXPECT_EQ(-161, Sqlite_Query_With_Callback(db, "SELECT '99999999999999999999'", Callback_Long_Int, &value));
    EXPECT_EQ(0, Sqlite_Query_With_Callback(db, "SELECT '-42'", Callback_Long_Int, &value));
    EXPECT_EQ(-42, value);
}

} // namespace
