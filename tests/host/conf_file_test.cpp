// Conf files: escaping that keeps values from forging lines, refused names, order and codes,
// booleans and file modes. Logical paths under a test root.
#include "host/conf_file.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

static const char* kConf = LM_INSTALL_ROOT "/etc/share_album.conf";

// Returns the section names in file order, or an empty list when the file cannot be read, so a
// missing file and one with no sections look alike here; the list is released before returning.
static std::vector<std::string> section_names(const char* path)
{
    std::vector<std::string> names;
    T_STR_SECT_NODE* list = nullptr;
    if (Read_Conf_File(path, &list) < 0)
        return names;
    for (T_STR_SECT_NODE* s = list; s; s = s->ptNext)
        names.push_back(s->szName);
    Release_Sect_List(list);
    return names;
}

// Permission bits including setuid, setgid and sticky, or 0 when stat fails, so a missing file
// never matches an expected mode.
static mode_t file_mode(const std::string& real)
{
    struct stat st;
    return stat(real.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(ConfFile, ValuesCannotForgeSectionsOrKeys)
{
    TestRoot root;
    // Each value tries to break the line format: a newline followed by a header and a key line,
    // the literal text \n beside real backslashes and a trailing CR LF, a lone backslash, a
    // leading " = ", and an empty value. All must read back byte for byte, so a written
    // backslash-n has to stay distinct from an escaped newline.
    const std::vector<std::string> values = {
        "line1\n[GE:2]\nuser = eve",
        "tail\\n not a newline \\ and \\\\ \r\n",
        "\\",
        " = leading and = inner",
        "",
    };
    for (size_t i = 0; i < values.size(); ++i) {
        std::string key = "k" + std::to_string(i);
        ASSERT_EQ(Set_Conf_File_String_Value(kConf, "GE:1", key.c_str(), values[i].c_str()), 0);
    }
    // The forged header stays inside the value, so GE:1 is the only section, GE:2 is -74 and no
    // key named user exists (-42).
    EXPECT_EQ(section_names(kConf), std::vector<std::string>{"GE:1"});
    for (size_t i = 0; i < values.size(); ++i) {
        std::string key = "k" + std::to_string(i);
        char* got = nullptr;
        ASSERT_EQ(Get_Conf_File_String_Value(kConf, "GE:1", key.c_str(), &got), 0) << key;
        EXPECT_EQ(std::string(got), values[i]) << key;
        free(got);
    }
    T_STR_SECT_NODE* forged = nullptr;
    EXPECT_EQ(Get_Conf_File_Section(kConf, "GE:2", &forged), -74);
    char* user = nullptr;
    EXPECT_EQ(Get_Conf_File_String_Value(kConf, "GE:1", "user", &user), -42);
    // No written line but the section's begins with "[".
    std::string text = Read_File(root.path(kConf));
    EXPECT_EQ(text.find("\n["), std::string::npos);
}

TEST(ConfFile, BadSectionNamesAndKeysAreRefused)
{
    TestRoot root;
    // Names with "]", CR or LF, or empty, are refused by the file setter (-22), by
    // Create_Sect_Node (nullptr) and by the list setter, which leaves the list null.
    const char* bad_sections[] = {"a]b", "a\nb", "a\rb", ""};
    for (const char* name : bad_sections) {
        EXPECT_EQ(Set_Conf_File_String_Value(kConf, name, "k", "v"), -22) << name;
        T_STR_SECT_NODE* list = nullptr;
        EXPECT_EQ(Create_Sect_Node(&list, name), nullptr) << name;
        EXPECT_EQ(Set_Sect_String_Value(&list, name, "k", "v"), -22) << name;
        EXPECT_EQ(list, nullptr);
    }
    // Keys with "=", a line break, a header-like "[x]" or nothing at all are refused the same way,
    // and none of them adds a pair to sect.
    const char* bad_keys[] = {"a=b", "a\nb", "a\rb", "[x]", ""};
    T_STR_SECT_NODE* sect = Create_Sect_Node(nullptr, "s");
    ASSERT_NE(sect, nullptr);
    for (const char* key : bad_keys) {
        EXPECT_EQ(Set_Conf_File_String_Value(kConf, "s", key, "v"), -22) << key;
        EXPECT_EQ(Set_Pair_String_Value(sect, key, "v"), -22) << key;
    }
    EXPECT_EQ(sect->ptspNode, nullptr);
    // A key planted straight into the node is refused when the file is written.
    ASSERT_EQ(Set_Pair_String_Value(sect, "ok", "v"), 0);
    // strcpy changes the key behind the setter's back, so only the check made while writing the
    // file can catch it.
    strcpy(sect->ptspNode->szKey, "x = y");
    EXPECT_EQ(Update_Conf_File(kConf, sect), -22);
    Release_Sect_List(sect);
    EXPECT_EQ(Check_File(kConf), 0); // nothing was ever written
}

TEST(ConfFile, MissingFileSectionAndKeyHaveTheirCodes)
{
    TestRoot root;
    T_STR_SECT_NODE* list = nullptr;
    // A missing file is -2 for the whole-file read but -74 for any section lookup, the same code
    // as a missing section in an existing file.
    EXPECT_EQ(Read_Conf_File(kConf, &list), -2);
    EXPECT_EQ(Get_Conf_File_Section(kConf, "s", &list), -74);
    int n = 0;
    EXPECT_EQ(Get_Conf_File_Int32_Value(kConf, "s", "k", &n), -74);

    ASSERT_EQ(Set_Conf_File_Integer_Value(kConf, "s", "k", 42), 0);
    EXPECT_EQ(Get_Conf_File_Int32_Value(kConf, "s", "k", &n), 0);
    EXPECT_EQ(n, 42);
    // -42 is a missing key; -22 covers both text that is not a whole number and 1<<40, which the
    // integer setter stores but which does not fit in int32.
    EXPECT_EQ(Get_Conf_File_Int32_Value(kConf, "s", "other", &n), -42);
    EXPECT_EQ(Get_Conf_File_Int32_Value(kConf, "t", "k", &n), -74);
    ASSERT_EQ(Set_Conf_File_String_Value(kConf, "s", "word", "12abc"), 0);
    EXPECT_EQ(Get_Conf_File_Int32_Value(kConf, "s", "word", &n), -22);
    ASSERT_EQ(Set_Conf_File_Integer_Value(kConf, "s", "huge", 1LL << 40), 0);
    EXPECT_EQ(Get_Conf_File_Int32_Value(kConf, "s", "huge", &n), -22);

    char small[3];
    // 12abc needs six bytes with its terminator, so a three-byte buffer gives -75.
    EXPECT_EQ(Get_Conf_File_String_Value(kConf, "s", "word", small, sizeof small), -75);
    Write_File(root.path(kConf), "");
    // An empty file reads as success with no sections, unlike a missing one.
    EXPECT_EQ(Read_Conf_File(kConf, &list), 0);
    EXPECT_EQ(list, nullptr);
}

TEST(ConfFile, SectionsAndKeysKeepTheirOrder)
{
    TestRoot root;
    T_STR_SECT_NODE* list = nullptr;
    ASSERT_EQ(Set_Sect_String_Value(&list, "@General", "b", "1"), 0);
    ASSERT_EQ(Set_Sect_String_Value(&list, "@General", "a", "2"), 0);
    ASSERT_EQ(Set_Sect_String_Value(&list, "zed", "k", "v"), 0);
    ASSERT_EQ(Set_Sect_String_Value(&list, "alice", "k", "v"), 0);
    ASSERT_EQ(Update_Conf_File(kConf, list), 0);
    Release_Sect_List(list);
    // Sections and keys are written in the order they were first set, not sorted: key = value
    // lines, a blank line between sections and none after the last.
    EXPECT_EQ(Read_File(root.path(kConf)), "[@General]\nb = 1\na = 2\n\n[zed]\nk = v\n\n[alice]\nk = v\n");

    // A stored section replaces its pairs in place; an absent one goes to the end.
    T_STR_SECT_NODE* sect = Create_Sect_Node(nullptr, "ignored-name");
    ASSERT_EQ(Set_Pair_String_Value(sect, "new", "x"), 0);
    ASSERT_EQ(Update_Conf_File_Section(kConf, "zed", sect), 0);
    ASSERT_EQ(Set_Conf_File_Section(kConf, "bob", sect), 0);
    Release_Sect_List(sect);
    EXPECT_EQ(section_names(kConf), (std::vector<std::string>{"@General", "zed", "alice", "bob"}));
    ASSERT_EQ(Get_Conf_File_Section(kConf, "zed", &sect), 0);
    const char* v = nullptr;
    EXPECT_EQ(Get_Pair_String_Buffer(sect, "k", &v), -42);
    EXPECT_EQ(Get_Pair_String_Buffer(sect, "new", &v), 0);
    EXPECT_STREQ(v, "x");
    // Get_Conf_File_Section hands back one node without the rest of the list, and zed's old key k
    // is gone.
    EXPECT_EQ(sect->ptNext, nullptr);
    Release_Sect_List(sect);

    ASSERT_EQ(Set_Conf_File_String_Value(kConf, "@General", "c", "3"), 0);
    ASSERT_EQ(Set_Conf_File_String_Value(kConf, "@General", "b", "9"), 0);
    ASSERT_EQ(Get_Conf_File_Section(kConf, "@General", &sect), 0);
    std::string keys;
    for (T_STR_PAIR_NODE* p = sect->ptspNode; p; p = p->ptNext)
        keys += std::string(p->szKey) + "=" + p->pszValue + ";";
    // The new key c joins the end, while b keeps its first place with its new value 9.
    EXPECT_EQ(keys, "b=9;a=2;c=3;");
    // Returns 1 and leaves the stored 2 when the key exists, 0 when it adds the pair.
    EXPECT_EQ(Set_Pair_String_Value_If_Not_Exist(sect, "a", "new"), 1);
    EXPECT_EQ(Set_Pair_String_Value_If_Not_Exist(sect, "d", "4"), 0);
    ASSERT_EQ(Get_Pair_String_Buffer(sect, "a", &v), 0);
    EXPECT_STREQ(v, "2");
    Release_Sect_List(sect);

    EXPECT_EQ(Remove_Conf_File_Section(kConf, "alice"), 0);
    // Removing an absent section reports -74 rather than success.
    EXPECT_EQ(Remove_Conf_File_Section(kConf, "alice"), -74);
    EXPECT_EQ(section_names(kConf), (std::vector<std::string>{"@General", "zed", "bob"}));
}

TEST(ConfFile, RepeatedKeysAndSectionsReadAsOne)
{
    TestRoot root;
    Write_File(root.path(kConf), "[s]\na = 1\nb = 2\n[t]\nk = v\n[s]\na = 3\nc = 4\nb = 5\n");
    T_STR_SECT_NODE* list = nullptr;
    // The result is 2, the count of distinct sections, though s appears twice in the text.
    ASSERT_EQ(Read_Conf_File(kConf, &list), 2);
    std::string text;
    // Traced: the second [s] puts a = 3 in a's slot, c = 4 at the end and b = 5 in b's slot,
    // giving a=3;b=5;c=4.
    for (T_STR_SECT_NODE* s = list; s; s = s->ptNext) {
        text += std::string("[") + s->szName + "]";
        for (T_STR_PAIR_NODE* p = s->ptspNode; p; p = p->ptNext)
            text += std::string(p->szKey) + "=" + p->pszValue + ";";
    }
    Release_Sect_List(list);
    // A later value takes the first key's place; pairs of a repeated section join the first one.
    EXPECT_EQ(text, "[s]a=3;b=5;c=4;[t]k=v;");
}

TEST(ConfFile, BooleansWriteWordsAndReadCommonForms)
{
    TestRoot root;
    ASSERT_EQ(Set_Conf_File_Boolean_Value(kConf, "s", "on", true), 0);
    ASSERT_EQ(Set_Conf_File_Boolean_Value(kConf, "s", "off", false), 0);
    // Booleans are written as the words true and false.
    EXPECT_EQ(Read_File(root.path(kConf)), "[s]\non = true\noff = false\n");
    // Reads accept true, TRUE, yes and 1, and false, no and 0; maybe and empty text are -22.
    struct { const char* text; int result; bool value; } cases[] = {
        {"true", 0, true}, {"TRUE", 0, true}, {"yes", 0, true}, {"1", 0, true},
        {"false", 0, false}, {"no", 0, false}, {"0", 0, false}, {"maybe", -22, false}, {"", -22, false},
    };
    for (auto& c : cases) {
        ASSERT_EQ(Set_Conf_File_String_Value(kConf, "s", "b", c.text), 0);
        // value starts opposite the expected one, so a success that left it untouched fails the
        // check.
        bool value = !c.value;
        EXPECT_EQ(Get_Conf_File_Boolean_Value(kConf, "s", "b", &value), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(ConfFile, WritesKeepTheModeOrApplyTheOneAsked)
{
    TestRoot root;
    // umask 077 is set so that a mode decided by the umask would show as 0600 instead of the 0644
    // expected.
    mode_t old_mask = umask(077);
    ASSERT_EQ(Set_Conf_File_String_Value(kConf, "s", "k", "v"), 0);
    EXPECT_EQ(file_mode(root.path(kConf)), 0644u); // new file, umask does not decide
    // An existing file's 0640 survives a rewrite when no mode is passed.
    chmod(root.path(kConf).c_str(), 0640);
    ASSERT_EQ(Set_Conf_File_String_Value(kConf, "s", "k", "w"), 0);
    EXPECT_EQ(file_mode(root.path(kConf)), 0640u);

    const char* priv = LM_INSTALL_ROOT "/etc/share_login.log";
    // A passed mode applies to a new file, and in Set_Conf_File_Section below it is applied again
    // to the existing file that chmod widened to 0644.
    ASSERT_EQ(Set_Conf_File_String_Value(priv, "LM_Share", "id", "x", 0600), 0);
    EXPECT_EQ(file_mode(root.path(priv)), 0600u);
    chmod(root.path(priv).c_str(), 0644);
    T_STR_SECT_NODE* sect = Create_Sect_Node(nullptr, "LM_Share");
    ASSERT_EQ(Set_Pair_String_Value(sect, "id", "y"), 0);
    ASSERT_EQ(Set_Conf_File_Section(priv, "LM_Share", sect, 0600), 0);
    Release_Sect_List(sect);
    EXPECT_EQ(file_mode(root.path(priv)), 0600u);
    // umask is process-wide, so it is put back for later tests.
    umask(old_mask);
}

// A single key is found by walking the text, not by building the file's list: on the same files,
// with every way a line can be skipped, it must read what the parsed section holds, code for code.
TEST(ConfFile, OneKeyReadsWhatTheParsedSectionHolds)
{
    TestRoot root;
    const std::string nul("v\0w", 3);
    // The files cover a key before any section, a repeated section, headers that are malformed,
    // empty or end in CR, a last line without newline, odd spacing and a pair with an empty key, a
    // header without its closing bracket, unknown escapes, a NUL inside a value, a 5000-byte
    // value, a section name of CONF_NAME_SIZE characters and an empty section.
    const std::vector<std::string> files = {
        "",
        "k = before any section\n[s]\nk = 1\n[t]\nk = 2\n[s]\nk = 3\n",
        "[s]\nk = 1\n[bad]name]\nk = 2\n[]\nk = 3\n[s]\r\nk = 4\n[s]\nj = 5",
        "[s]\nk=1\nk = \nk  = 2\n=x = y\n[x = 3\nk = a\\nb\\\\c\\q\n",
        "[s]\nk = " + nul + "\nlong = " + std::string(5000, 'z') + "\n[" + std::string(CONF_NAME_SIZE, 's') + "]\nk = 9\n",
        "[s]\nk = v = w\n[t]\n[s]\n",
    };
    // The asks add names the parser cannot hold, such as an empty section or key, a key starting
    // with [ and the over-long section name, each checked against the parsed answer rather than a
    // fixed code.
    const std::vector<std::pair<std::string, std::string>> asks = {
        {"s", "k"}, {"s", "j"}, {"s", "long"}, {"s", "x"}, {"t", "k"}, {"bad]name", "k"},
        {"", "k"}, {"s", ""}, {"s", "[x"}, {std::string(CONF_NAME_SIZE, 's'), "k"}, {"none", "k"},
    };
    for (const std::string& file : files) {
        Write_File(root.path(kConf), file);
        for (const auto& [sect, key] : asks) {
            T_STR_SECT_NODE* parsed = nullptr;
            // The parsed route is the oracle: its section code, or when the section is found the
            // key code from the parsed node, is what the single-key reader must return.
            int want = Get_Conf_File_Section(kConf, sect.c_str(), &parsed);
            const char* wanted = nullptr;
            if (want == 0)
                want = Get_Pair_String_Buffer(parsed, key.c_str(), &wanted);
            char* got = nullptr;
            EXPECT_EQ(Get_Conf_File_String_Value(kConf, sect.c_str(), key.c_str(), &got), want)
                << "[" << sect << "] " << key << " of\n" << file;
            // Values are compared only when both routes succeed; got is freed either way.
            if (want == 0 && got) {
                EXPECT_STREQ(got, wanted) << "[" << sect << "] " << key << " of\n" << file;
            }
            free(got);
            // The number and flag getters read the same key.
            int number = 0, parsedNumber = 0;
            bool flag = false, parsedFlag = false;
            // On a missing section or key the number and flag getters must give that same code;
            // otherwise their codes come from reading the found value in the parsed node.
            const int wantNumber = want == 0 ? Get_Pair_Integer_Value(parsed, key.c_str(), &parsedNumber) : want;
            const int wantFlag = want == 0 ? Get_Pair_Boolean_Value(parsed, key.c_str(), &parsedFlag) : want;
            EXPECT_EQ(Get_Conf_File_Int32_Value(kConf, sect.c_str(), key.c_str(), &number), wantNumber)
                << "[" << sect << "] " << key << " of\n" << file;
            EXPECT_EQ(Get_Conf_File_Boolean_Value(kConf, sect.c_str(), key.c_str(), &flag), wantFlag)
                << "[" << sect << "] " << key << " of\n" << file;
            if (wantNumber == 0) {
                EXPECT_EQ(number, parsedNumber);
            }
            if (wantFlag == 0) {
                EXPECT_EQ(flag, parsedFlag);
            }
            Release_Sect_List(parsed);
        }
    }
    // A folder in the file's place, and no file at all.
    ASSERT_EQ(unlink(root.path(kConf).c_str()), 0);
    char* got = nullptr;
    // With no file the single-key read gives -74, not the -2 of Read_Conf_File.
    EXPECT_EQ(Get_Conf_File_String_Value(kConf, "s", "k", &got), -74);
    ASSERT_EQ(mkdir(root.path(kConf).c_str(), 0755), 0);
    T_STR_SECT_NODE* parsed = nullptr;
    // With a folder in the file's place both routes must fail with the same code and got stays
    // null.
    EXPECT_EQ(Get_Conf_File_String_Value(kConf, "s", "k", &got), Get_Conf_File_Section(kConf, "s", &parsed));
    EXPECT_EQ(got, nullptr);
}
