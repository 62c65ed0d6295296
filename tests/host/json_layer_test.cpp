// The JSON layer: typed keys, ownership of children, parsing and atomic files.
// Files are addressed by logical paths under a test root.
#include "host/json_layer.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

static const char* kState = LM_INSTALL_ROOT "/etc/state.json";

TEST(JsonLayer, KeysAreFoundOnlyWithTheirType)
{
    RAIIful_Json dict(Json_Dict_Init());
    ASSERT_EQ(Json_Dict_Add_Str(dict, "name", "old"), 0);
    // Adding an existing key replaces its value. The printed form below shows "name" once, holding
    // "alice", in its first place.
    ASSERT_EQ(Json_Dict_Add_Str(dict, "name", "alice"), 0); // replaces
    ASSERT_EQ(Json_Dict_Add_Int(dict, "n", -7), 0);
    ASSERT_EQ(Json_Dict_Add_Int64(dict, "big", 1LL << 40), 0);
    ASSERT_EQ(Json_Dict_Add_Bool(dict, "on", true), 0);

    const char* s = nullptr;
    int n = 0;
    int64_t ll = 0;
    bool b = false;
    EXPECT_EQ(Json_Dict_Find_Str(dict, "name", &s), 0);
    EXPECT_STREQ(s, "alice");
    EXPECT_EQ(Json_Dict_Find_Int(dict, "n", &n), 0);
    EXPECT_EQ(n, -7);
    EXPECT_EQ(Json_Dict_Find_Int64(dict, "big", &ll), 0);
    EXPECT_EQ(ll, 1LL << 40);
    EXPECT_EQ(Json_Dict_Find_Bool(dict, "on", &b), 0);
    EXPECT_TRUE(b);
    // The plain form has no spaces and keeps keys in insertion order.
    EXPECT_STREQ(Json_To_Plain_String(dict), "{\"name\":\"alice\",\"n\":-7,\"big\":1099511627776,\"on\":true}");

    // A missing key gives -2 and a key of another type -22, so a caller can tell the two apart.
    EXPECT_EQ(Json_Dict_Find_Str(dict, "missing", &s), -2);
    EXPECT_EQ(Json_Dict_Find_Str(dict, "n", &s), -22);   // an int is no string
    EXPECT_EQ(Json_Dict_Find_Int(dict, "name", &n), -22);
    // 1 << 40 does not fit an int, so Find_Int refuses it rather than cut it short, while
    // Find_Int64 reads it.
    EXPECT_EQ(Json_Dict_Find_Int(dict, "big", &n), -22); // does not fit an int
    EXPECT_EQ(Json_Dict_Find_Bool(dict, "n", &b), -22);
    EXPECT_EQ(Json_Dict_Add_Str(nullptr, "k", "v"), -22);
    RAIIful_Json list(Json_List_Init());
    // Adding a key to a list, like adding to null, gives -22.
    EXPECT_EQ(Json_Dict_Add_Str(list, "k", "v"), -22);
}

TEST(JsonLayer, AddedContainersBelongToTheParent)
{
    // Run under the sanitizers: a leak or a double free here fails the build's test pass.
    RAIIful_Json dict(Json_Dict_Init());
    json_object* list = Json_List_Init();
    ASSERT_EQ(Json_List_Add_Str(list, "a/b"), 0);
    ASSERT_EQ(Json_List_Add_Int(list, 2), 0);
    json_object* inner = Json_Dict_Init();
    ASSERT_EQ(Json_Dict_Add_Str(inner, "x", "y"), 0);
    // From here inner belongs to list, and after the next call list belongs to dict. Neither is
    // freed directly, or the sanitizers would report a double free.
    ASSERT_EQ(Json_List_Add_Dict(list, inner), 0);
    ASSERT_EQ(Json_Dict_Add_List(dict, "items", list), 0);
    // A child handed to a call that fails is freed by it.
    EXPECT_EQ(Json_Dict_Add_Dict(list, "no", Json_Dict_Init()), -22);
    EXPECT_EQ(Json_List_Add_Dict(dict, Json_Dict_Init()), -22);

    json_object* found = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(dict, "items", &found), 0);
    // Find_Obj returns the child itself, still owned by dict, not a copy.
    EXPECT_EQ(found, list);
    EXPECT_EQ(Json_List_Size(found), 3);
    EXPECT_STREQ(Json_Get_String(Json_List_Child(found, 0)), "a/b");
    // Json_Get_String gives null for a child that is not a string.
    EXPECT_EQ(Json_Get_String(Json_List_Child(found, 1)), nullptr); // not a string
    // Index 3 is one past the last of three children; it and a negative index both give null.
    EXPECT_EQ(Json_List_Child(found, 3), nullptr);
    EXPECT_EQ(Json_List_Child(found, -1), nullptr);
    EXPECT_STREQ(Json_To_String(dict), "{ \"items\": [ \"a/b\", 2, { \"x\": \"y\" } ] }");

    // Removing index 0 shifts the rest down, so the size goes from 3 to 2, while index 5 is
    // refused with -22.
    EXPECT_EQ(Json_List_Remove(found, 0), 0);
    EXPECT_EQ(Json_List_Remove(found, 5), -22);
    EXPECT_EQ(Json_List_Size(found), 2);
    // Json_List_Size of a dictionary gives -22 rather than a count.
    EXPECT_EQ(Json_List_Size(dict), -22);
    EXPECT_TRUE(Json_Is_List(found));
    EXPECT_FALSE(Json_Is_List(dict));
}

TEST(JsonLayer, DuplicateIsDeep)
{
    RAIIful_Json dict(Json_From_String("{\"a\":{\"b\":[1,2]}}"));
    ASSERT_NE(dict.Get(), nullptr);
    RAIIful_Json copy(Json_Obj_Dup(dict));
    json_object* a = nullptr;
    json_object* b = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(copy, "a", &a), 0);
    ASSERT_EQ(Json_Dict_Find_Obj(a, "b", &b), 0);
    // Changing the copy's innermost list leaves the original's unchanged, so the copy shares no
    // children at any depth.
    ASSERT_EQ(Json_List_Remove(b, 0), 0);
    EXPECT_STREQ(Json_To_Plain_String(dict), "{\"a\":{\"b\":[1,2]}}");
    EXPECT_STREQ(Json_To_Plain_String(copy), "{\"a\":{\"b\":[2]}}");
}

TEST(JsonLayer, ParsingTakesExactlyOneValue)
{
    // Whitespace around one value is accepted; anything after it, a second value or cut-off text
    // is rejected, and an empty text gives null too.
    struct { const char* text; bool ok; } cases[] = {
        {"{\"a\":1}", true}, {"  [1, 2]\n", true}, {"\"s\"", true},
        {"{\"a\":1} x", false}, {"{\"a\":1}{}", false}, {"{\"a\":", false}, {"", false},
    };
    for (auto& c : cases) {
        RAIIful_Json v(Json_From_String(c.text));
        EXPECT_EQ(v.Get() != nullptr, c.ok) << c.text;
    }
    EXPECT_EQ(Json_From_String(nullptr), nullptr);
}

TEST(JsonLayer, FilesUseLogicalPathsAndKeepTheirMode)
{
    TestRoot root;
    std::string real = root.path(kState);
    // A missing file, an empty one and one with trailing text after its value all give null.
    EXPECT_EQ(Json_From_File(kState), nullptr); // missing
    Write_File(real, "");
    EXPECT_EQ(Json_From_File(kState), nullptr); // empty
    Write_File(real, "{\"a\": 1} trailing");
    EXPECT_EQ(Json_From_File(kState), nullptr);

    // The file is set to 0600 first, so the check below shows that Json_To_File keeps an existing
    // file's mode.
    chmod(real.c_str(), 0600);
    RAIIful_Json dict(Json_Dict_Init());
    ASSERT_EQ(Json_Dict_Add_Str(dict, "path", "/volume1/Photos"), 0);
    ASSERT_EQ(Json_To_File(kState, dict), 0);
    // The file holds the plain form followed by one newline.
    EXPECT_EQ(Read_File(real), "{\"path\":\"/volume1/Photos\"}\n");
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    RAIIful_Json back(Json_From_File(kState));
    const char* path = nullptr;
    ASSERT_EQ(Json_Dict_Find_Str(back, "path", &path), 0);
    EXPECT_STREQ(path, "/volume1/Photos");
    // Only the file itself: no temporary file stays behind.
    for (const std::string& name : Folder_Names(root.path(LM_INSTALL_ROOT "/etc")))
        EXPECT_FALSE(Is_Atomic_Temp_Name(name.c_str())) << name;

    // A missing folder gives -2.
    EXPECT_EQ(Json_To_File(LM_INSTALL_ROOT "/no/such/folder/x.json", dict), -2);
}

TEST(JsonLayer, HoldersGiveUpAndTakeOwnership)
{
    RAIIful_Json holder(Json_List_Init());
    RAIIful_Json dict(Json_Dict_Init());
    // Release hands the list to the dictionary and leaves the holder empty, so it frees nothing.
    ASSERT_EQ(Json_Dict_Add_List(dict, "l", holder.Release()), 0);
    EXPECT_EQ(holder.Get(), nullptr);
    holder = Json_From_String("[1]");
    // Out drops the held "[1]" and gives out an empty slot; the object then written there becomes
    // the holder's.
    json_object** slot = holder.Out();
    EXPECT_EQ(*slot, nullptr);
    *slot = Json_From_String("[2]");
    EXPECT_STREQ(Json_To_Plain_String(holder), "[2]");

    RAIIful_Char_Pointer text(Clone_String("abc"));
    char* raw = text.Release();
    EXPECT_EQ(text.Get(), nullptr);
    text = raw;
    EXPECT_STREQ(text.Get(), "abc");
}

// What one row holds, written the same way into a dictionary and as text.
static void fill_tricky_row(Json_Row& row, const std::string& text, int64_t number)
{
    // The text is both key and value, so escaping is checked in keys as well.
    row.Str(text.c_str(), text.c_str());
    row.Str("null text", nullptr);
    row.Int("number", number);
    row.Bool("yes", true);
    row.Bool("no", false);
    // The null member and the parsed "nested" value must print alike for all three kinds of row.
    row.Obj("absent", nullptr);
    row.Obj("nested", Json_From_String("[0, 1.50, -2e3, \"a/b\\\"c\", {\"k\": [null, true]}, []]"));
}

// Texts with and without something to escape, at the start, in the middle and at the end.
static std::vector<std::string> tricky_texts()
{
    std::string controls;
    // Every control byte from 1 to 31 is included; 0 is left out because the texts are passed as C
    // strings, where it would end them.
    for (char c = 1; c < 0x20; ++c)
        controls += c;
    return {
        "", "plain", "quote \" and backslash \\", "slash / and \\/", controls, "\x7f del", "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xC3 cut \xFF bytes", "\"\\/\b\f\n\r\t", "key: {value}, [x]", std::string(60, 'k'),
        std::string(61, 'k'), std::string(62, 'k'), std::string(200, 'l') + "\"",
    };
}

// The answer form and the file form of a list of rows built as dictionaries and as text.
TEST(JsonLayer, TextRowsPrintAsTheirDictionariesWouldInEveryForm)
{
    const std::vector<std::string> texts = tricky_texts();
    const int64_t numbers[] = {0, -1, 1, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
    RAIIful_Json dicts(Json_List_Init());
    RAIIful_Json text_dicts(Json_List_Init());
    Json_Text_Rows rows;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The seven numbers repeat over the texts and include the 32-bit and 64-bit extremes.
        int64_t number = numbers[i % (sizeof numbers / sizeof numbers[0])];
        RAIIful_Json dict(Json_Dict_Init());
        RAIIful_Json text_dict(Json_Text_Dict_Init());
        // The same row is written three ways: into a json-c dictionary, as a row of
        // Json_Text_Rows, and into a text dictionary.
        Json_Row by_dict(dict.Get());
        Json_Row by_text = rows.Add();
        Json_Row by_text_dict(text_dict.Get());
        fill_tricky_row(by_dict, texts[i], number);
        fill_tricky_row(by_text, texts[i], number);
        fill_tricky_row(by_text_dict, texts[i], number);
        // A list of one row of the same kind, and an empty one.
        RAIIful_Json one_dict(Json_Dict_Init());
        Json_Row one(one_dict.Get());
        // A Json_Row can also write into a std::string that begins with "{".
        std::string one_text = "{";
        Json_Row one_as_text(one_text);
        one.Int("n", number);
        one_as_text.Int("n", number);
        by_dict.Row_List("one", &one);
        by_text.Row_List("one", &one_as_text);
        by_text_dict.Row_List("one", &one_as_text);
        // A null row gives an empty list under "none".
        by_dict.Row_List("none", nullptr);
        by_text.Row_List("none", nullptr);
        by_text_dict.Row_List("none", nullptr);
        // A text dictionary counts its members and finds none of them.
        EXPECT_EQ(Json_Dict_Members(dict), Json_Dict_Members(text_dict));
        int found = 0;
        EXPECT_EQ(-2, Json_Dict_Find_Int(text_dict, "number", &found));
        // Release hands each dictionary to its list, so the holder frees nothing at the end of the
        // pass.
        ASSERT_EQ(0, Json_List_Add_Dict(dicts, dict.Release()));
        ASSERT_EQ(0, Json_List_Add_Dict(text_dicts, text_dict.Release()));
    }
    // A row without members.
    ASSERT_EQ(0, Json_List_Add_Dict(dicts, Json_Dict_Init()));
    ASSERT_EQ(0, Json_List_Add_Dict(text_dicts, Json_Text_Dict_Init()));
    // The member-less row sits at index texts.size(), after one row per text.
    EXPECT_EQ(0, Json_Dict_Members(Json_List_Child(text_dicts, (int)texts.size())));
    // An empty row added to the text rows matches the member-less dictionaries.
    rows.Add();

    RAIIful_Json text_list(Json_List_Init());
    ASSERT_EQ(0, Json_List_Take_Rows(text_list, std::move(rows)));
    EXPECT_EQ(Json_List_Size(dicts), Json_List_Size(text_list));
    // The list takes the rows as text: it reports the same size, but it has no json-c child to
    // return.
    EXPECT_EQ(nullptr, Json_List_Child(text_list, 0));
    RAIIful_Json by_dicts(Json_Dict_Init());
    RAIIful_Json by_texts(Json_Dict_Init());
    RAIIful_Json by_text_dicts(Json_Dict_Init());
    ASSERT_EQ(0, Json_Dict_Add_List(by_dicts, "items", dicts.Release()));
    ASSERT_EQ(0, Json_Dict_Add_List(by_texts, "items", text_list.Release()));
    ASSERT_EQ(0, Json_Dict_Add_List(by_text_dicts, "items", text_dicts.Release()));
    std::string spaced = Json_To_String(by_dicts);
    EXPECT_EQ(spaced, Json_To_String(by_texts));
    EXPECT_EQ(spaced, Json_To_String(by_text_dicts));
    EXPECT_EQ(std::string(Json_To_Plain_String(by_dicts)), Json_To_Plain_String(by_texts));
    EXPECT_EQ(std::string(Json_To_Plain_String(by_dicts)), Json_To_Plain_String(by_text_dicts));
    // And json-c's own escaping of "/" in its default form (parsed and printed again).
    EXPECT_EQ(std::string(json_object_to_json_string(by_dicts)), json_object_to_json_string(by_texts));
    EXPECT_EQ(std::string(json_object_to_json_string(by_dicts)), json_object_to_json_string(by_text_dicts));
    EXPECT_NE(std::string::npos, spaced.find("\\u001f"));
}

TEST(JsonLayer, RowsJoinTheRowsOrValuesAListHolds)
{
    const std::vector<std::string> keys = {"first", "second", "third"};
    RAIIful_Json empty(Json_List_Init());
    Json_Text_Rows none;
    ASSERT_EQ(0, Json_List_Take_Rows(empty, std::move(none)));
    // An empty set of rows leaves the list empty: "[ ]" when spaced, "[]" when plain.
    EXPECT_STREQ("[ ]", Json_To_String(empty));
    EXPECT_STREQ("[]", Json_To_Plain_String(empty));

    // Rows given twice; then rows given to a list of values, which become values.
    RAIIful_Json twice(Json_List_Init());
    RAIIful_Json values(Json_List_Init());
    ASSERT_EQ(0, Json_List_Add_Int(values, 7));
    for (const std::string& key : keys) {
        Json_Text_Rows rows;
        rows.Add().Str(key.c_str(), "a/b");
        Json_Text_Rows same;
        same.Add().Str(key.c_str(), "a/b");
        // Each call appends its rows to what the list already holds, so three calls give three
        // rows.
        ASSERT_EQ(0, Json_List_Take_Rows(twice, std::move(rows)));
        ASSERT_EQ(0, Json_List_Take_Rows(values, std::move(same)));
    }
    EXPECT_STREQ("[ { \"first\": \"a/b\" }, { \"second\": \"a/b\" }, { \"third\": \"a/b\" } ]", Json_To_String(twice));
    EXPECT_EQ(3, Json_List_Size(twice));
    EXPECT_STREQ("[ 7, { \"first\": \"a/b\" }, { \"second\": \"a/b\" }, { \"third\": \"a/b\" } ]",
                 Json_To_String(values));
    // Rows given to a list that already holds a value join it as dictionaries, so child 3 can be
    // looked at as one.
    EXPECT_TRUE(Json_Is_Dict(Json_List_Child(values, 3)));

    // Keep drops the rows not named, in order.
    Json_Text_Rows rows;
    for (const std::string& key : keys)
        rows.Add().Bool(key.c_str(), true);
    // Keep takes indices into the rows; rows 0 and 2 stay in order and row 1 is dropped.
    rows.Keep({0, 2});
    RAIIful_Json kept(Json_List_Init());
    ASSERT_EQ(0, Json_List_Take_Rows(kept, std::move(rows)));
    EXPECT_STREQ("[{\"first\":true},{\"third\":true}]", Json_To_Plain_String(kept));
}

// A string appended to a row's text reads as json-c prints the string in the answer form, after
// what the text held already; null as "".
TEST(JsonLayer, AppendedStringsPrintAsJsonCPrintsThem)
{
    for (const std::string& text : tricky_texts()) {
        std::string out = "{ \"k\": ";
        // The string is appended after the text already in out, which stays as it was.
        Json_Append_String(out, text.c_str());
        RAIIful_Json value(json_object_new_string_len(text.data(), (int)text.size()));
        // NOSLASHESCAPE is needed because Json_Append_String leaves "/" unescaped, as the answer
        // form prints it.
        EXPECT_EQ("{ \"k\": " + std::string(json_object_to_json_string_ext(
                                         value, JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_NOSLASHESCAPE)),
                  out);
    }
    std::string out = "x";
    // A null string is appended as "".
    Json_Append_String(out, nullptr);
    EXPECT_EQ("x\"\"", out);
}
