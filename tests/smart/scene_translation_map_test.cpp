// The scene-label names: every label in every language, the names fixed by the published rows and
// the search keywords, one name per label within a language, and names a search can match byte for byte.
#include "smart/scene_translation_map.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The 36 labels the map must hold; the first test also requires the map's size to equal this
// list's, so the map has no other label.
const std::vector<std::string> kSceneLabels = {
    "Beach", "Beverage", "Bicycle", "Bird", "Boat", "Car", "Cat", "Cloud", "Desert", "Dessert", "Document", "Dog",
    "Electronics", "Fish", "Flower", "Food", "Forest", "Fruit", "Garden", "Harbor", "Market", "Moon", "Motorcycle",
    "Mountain", "Rain", "Restaurant", "Road", "Sea", "Skyscraper", "Snow", "Station", "Sun", "Train", "Vegetable",
    "Waterfall", "Wedding"};

// The 22 language codes, in the column order of the rows in the published-rows test, where entry i
// of a row is the name for code i.
const std::vector<std::string> kLanguageCodes = {"en",    "zh-TW", "zh-CN", "de-DE", "ja-JP", "it-IT", "fr-FR",
                                                 "nl-NL", "ru-RU", "ko-KR", "pl-PL", "cs",    "sv",    "da",
                                                 "no",    "fi",    "pt",    "es",    "hu",    "tr",    "es-latino",
                                                 "th"};

// Folds only the bytes A to Z, so the bytes of multibyte UTF-8 (all 0x80 or above) pass through
// and non-ASCII letters keep their case.
std::string ascii_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

// The code points of valid UTF-8, or an empty list for invalid text.
std::vector<unsigned> code_points(const std::string& text)
{
    std::vector<unsigned> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        // Continuation bytes after the lead byte, from its high bits: 0xxxxxxx none, 110xxxxx one,
        // 1110xxxx two, 11110xxx three; a lone continuation byte or anything from 0xF8 up gives
        // -1. For example 0xC3 shifted right by 5 is 6, so one byte follows.
        int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Rejects a sequence cut off by the end of the text: its last byte would sit at i + more,
        // which must be below the size.
        if (more < 0 || i + (size_t)more >= text.size())
            return {};
        // Keeps the lead byte's payload bits: 0x3F >> 1 is 0x1F for two-byte sequences, 0x0F for
        // three and 0x07 for four.
        unsigned cp = more == 0 ? c : c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            unsigned char t = (unsigned char)text[i + (size_t)k];
            // Each following byte must be 10xxxxxx and adds its low six bits.
            if ((t >> 6) != 2)
                return {};
            cp = (cp << 6) | (t & 0x3F);
        }
        out.push_back(cp);
        i += (size_t)more + 1;
    }
    return out;
}

// Marks that compose with the letter before them in NFC: Latin and Cyrillic accents, kana voicing
// and conjoining Hangul jamo. The table's scripts need no other.
bool decomposed(unsigned cp)
{
    return (cp >= 0x300 && cp <= 0x36F) || cp == 0x3099 || cp == 0x309A || (cp >= 0x1100 && cp <= 0x11FF);
}

TEST(SceneTranslationMap, EveryLabelHasEveryLanguageAndEnglishIsTheLabel)
{
    ASSERT_EQ(kSceneLabels.size(), Scene_Translation_Map().size());
    for (const std::string& label : kSceneLabels) {
        auto names = Scene_Translation_Map().find(label);
        ASSERT_NE(names, Scene_Translation_Map().end()) << label;
        // The size check together with the count of each code means a label has these languages
        // and no others.
        EXPECT_EQ(kLanguageCodes.size(), names->second.size()) << label;
        for (const std::string& code : kLanguageCodes)
            EXPECT_EQ(1u, names->second.count(code)) << label << " " << code;
        EXPECT_EQ(label, names->second.at("en"));
        // The Latin American Spanish name equals the Spanish one for every label.
        EXPECT_EQ(names->second.at("es"), names->second.at("es-latino")) << label;
    }
}

TEST(SceneTranslationMap, PublishedRowsAndTheSearchKeywordsNamesAreFixed)
{
    // Three labels checked in every language, each row listing 22 names in kLanguageCodes order.
    const std::map<std::string, std::vector<std::string>> rows = {
        {"Beach", {"Beach", "沙灘", "海滩", "Strand", "ビーチ", "Spiaggia", "Plage", "Strand", "Пляж", "해변", "Plaża",
                   "Pláž", "Strand", "Strand", "Strand", "Ranta", "Praia", "Playa", "Strand", "Sahil", "Playa",
                   "ชายหาด"}},
        {"Bicycle", {"Bicycle", "自行車", "自行车", "Fahrrad", "自転車", "Bicicletta", "Vélo", "Fiets", "Велосипед",
                     "자전거", "Rower", "jízdní kolo", "Cykel", "Cykel", "Sykkel", "Polkupyörä", "Bicicleta",
                     "Bicicleta", "Kerékpár", "Bisiklet", "Bicicleta", "จักรยาน"}},
        {"Moon", {"Moon", "月亮", "月亮", "Mond", "月", "Luna", "Lune", "Maan", "Луна", "달", "Księżyc", "Měsíc",
                  "Månen", "Måne", "Måne", "Kuu", "Lua", "Luna", "Hold", "Ay", "Luna", "ดวงจันทร์"}},
    };
    for (const auto& row : rows)
        for (size_t i = 0; i < kLanguageCodes.size(); ++i)
            EXPECT_EQ(row.second[i], Scene_Translation_Map().at(row.first).at(kLanguageCodes[i])) << row.first << " " << kLanguageCodes[i];

    // Harbor's names that carry the keyword port.
    const std::map<std::string, std::string> harbor = {
        {"fr-FR", "Port"}, {"pl-PL", "Port"}, {"it-IT", "Porto"}, {"pt", "Porto"}};
    for (const auto& name : harbor)
        EXPECT_EQ(name.second, Scene_Translation_Map().at("Harbor").at(name.first)) << name.first;
    // Lowercased, this name contains sea, which is why the sea keyword below must find Bird as
    // well as Sea.
    EXPECT_EQ("Oiseau", Scene_Translation_Map().at("Bird").at("fr-FR"));

    // Each keyword, ASCII letters folded, occurs in the names of exactly these labels.
    const std::map<std::string, std::set<std::string>> keywords = {
        {"strand", {"Beach"}}, {"hold", {"Moon"}}, {"port", {"Harbor"}}, {"sea", {"Sea", "Bird"}}, {"kolo", {"Bicycle"}}};
    // Searches every name of every label in every language; the set found must equal the expected
    // one, so a keyword may not appear in any other label's name.
    for (const auto& keyword : keywords) {
        std::set<std::string> found;
        for (const auto& scene : Scene_Translation_Map())
            for (const auto& name : scene.second)
                if (ascii_lower(name.second).find(keyword.first) != std::string::npos)
                    found.insert(scene.first);
        EXPECT_EQ(keyword.second, found) << keyword.first;
    }
}

// Per language, each name must be present, have no space at either end, be valid UTF-8 without
// combining marks, and differ from every other label's name after ASCII folding.
TEST(SceneTranslationMap, NamesAreOnePerLabelTrimmedAndPrecomposedUtf8)
{
    for (const std::string& code : kLanguageCodes) {
        // A fresh map per language, so one name may serve several languages, as Luna does for
        // Moon.
        std::map<std::string, std::string> owner;
        for (const auto& scene : Scene_Translation_Map()) {
            const std::string& name = scene.second.at(code);
            ASSERT_FALSE(name.empty()) << scene.first << " " << code;
            EXPECT_NE(' ', name.front()) << name;
            EXPECT_NE(' ', name.back()) << name;
            std::vector<unsigned> cps = code_points(name);
            // An empty result from code_points means invalid here only because empty names were
            // already refused above.
            EXPECT_FALSE(cps.empty()) << "not UTF-8: " << scene.first << " " << code;
            for (unsigned cp : cps)
                EXPECT_FALSE(decomposed(cp)) << name << " U+" << std::hex << cp;
            // emplace keeps the first label for a folded name; a second label with the same folded
            // name fails it, and clash.first then points at the first label for the message. Only
            // ASCII is folded, so names differing only in the case of non-ASCII letters do not
            // clash.
            auto clash = owner.emplace(ascii_lower(name), scene.first);
            EXPECT_TRUE(clash.second) << code << ": " << scene.first << " and " << clash.first->second << " share "
                                      << name;
        }
    }
}

}  // namespace
