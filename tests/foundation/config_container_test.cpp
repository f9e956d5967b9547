#include "foundation/KConfigContainer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Entries = std::map<std::string, std::string>;

// The entries that the lines give, looked up one by one.
Entries Read(const std::vector<std::string>& lines, const Entries& expected) {
    KConfigContainer container;
    std::string section;
    for (const std::string& line : lines) {
        ReadIniLine(line, section, container);
    }
    Entries found;
    for (const auto& [key, value] : expected) {
        if (const std::string* v = container.Find(key)) {
            found[key] = *v;
        }
    }
    if (container.Size() != expected.size()) {
        found["<entry count>"] = std::to_string(container.Size());
    }
    return found;
}

TEST(IniLines, AreReadAsTheLanguageFileFormatSays) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        Entries entries;
    };
    const Case cases[] = {
        {"quoted value, comment, blank runs inside quotes",
         {"[German]", "# comment", "ID_0023   =   'Kein  Medium'  # note"},
         {{"German.ID_0023", "Kein Medium"}}},
        {"bare value loses one trailing blank",
         {"[German]", "ID_0001=Text "},
         {{"German.ID_0001", "Text"}}},
        {"a line without '=' is its own key and value",
         {"[German]", "ID_0002"},
         {{"German.ID_0002", "ID_0002"}}},
        {"before any section", {"A=1"}, {{".A", "1"}}},
        {"tabs removed, also in the section name",
         {"\t[Eng\tlish]  extra", "\tID_0005\t= b  c "},
         {{"English.ID_0005", "b c"}}},
        {"a section without ']' loses its last character", {"[Broken", "X=y"}, {{"Broke.X", "y"}}},
        {"untranslated mark is a comment, so the value is empty",
         {"[G]", "ID_0023 = #####", "ID_0024 = '#####'"},
         {{"G.ID_0023", ""}, {"G.ID_0024", ""}}},
        {"'=' inside the value", {"K=a=b"}, {{".K", "a=b"}}},
        {"a quote without its end runs to the end of the line",
         {"K = 'abc def "},
         {{".K", "abc def"}}},
        {"text around the quotes is ignored", {"K = x 'in' y"}, {{".K", "in"}}},
        {"empty and blank lines are skipped", {"", "   ", "\t \t", "# only"}, {}},
        {"a later line replaces an earlier one", {"[S]", "K=1", "K=2"}, {{"S.K", "2"}}},
        {"UTF-8 passes unchanged",
         {"[S]", "ID_0463 = 'a \xE2\x80\x93 b'"},
         {{"S.ID_0463", "a \xE2\x80\x93 b"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.lines, c.entries), c.entries) << c.what;
    }
}

TEST(IniFile, ReadsCrLfFilesWithSectionsAndLongLines) {
    testsupport::TempDir dir;
    const std::string body = "[German]\r\n"
                             "ID_0023 = 'Kein Medium'\r\n"
                             "ID_0024 = bare text \r\n"
                             "[French]\r\n"
                             "ID_0023=Pas de disque\n" +
                             std::string(1500, 'x') + "\r\n" + "last=no line end";
    testsupport::WriteAll(dir / "lang.ini", std::vector<std::uint8_t>(body.begin(), body.end()));

    KConfigContainer container;
    container.SetString("kept", "1");
    ASSERT_TRUE(ReadIniFile((dir / "lang.ini").c_str(), container));
    std::string value;
    EXPECT_TRUE(container.GetString("German.ID_0023", value));
    EXPECT_EQ(value, "Kein Medium");
    EXPECT_TRUE(container.GetString("German.ID_0024", value));
    EXPECT_EQ(value, "bare text");
    EXPECT_TRUE(container.GetString("French.ID_0023", value));
    EXPECT_EQ(value, "Pas de disque");
    EXPECT_TRUE(container.GetString("French.last", value));
    EXPECT_EQ(value, "no line end");
    // A line is read 1023 bytes at a time.
    EXPECT_TRUE(container.GetString("French." + std::string(1023, 'x'), value));
    EXPECT_TRUE(container.GetString("French." + std::string(477, 'x'), value));
    EXPECT_TRUE(container.GetString("kept", value));
    EXPECT_EQ(container.Size(), 7u);

    EXPECT_FALSE(ReadIniFile((dir / "missing.ini").c_str(), container));
    EXPECT_FALSE(ReadIniFile(nullptr, container));
}

TEST(ConfigContainer, FlatFormRoundTripsAndIsExact) {
    KConfigContainer empty;
    std::uint32_t size = 0;
    EXPECT_FALSE(empty.Serialize(nullptr, size));
    EXPECT_EQ(size, 16u);

    KConfigContainer c;
    c.SetString("b", "xy");
    c.SetString("a", "");
    size = 0;
    EXPECT_FALSE(c.Serialize(nullptr, size));
    ASSERT_EQ(size, 16u + (8 + 2 + 1) + (8 + 2 + 3));
    std::vector<std::uint8_t> flat(size);
    std::uint32_t small = size - 1;
    EXPECT_FALSE(c.Serialize(flat.data(), small));
    EXPECT_EQ(small, 0u);
    ASSERT_TRUE(c.Serialize(flat.data(), size));
    const std::vector<std::uint8_t> expected = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                      // markers
        2,    0,    0,    0,    1,    0,    0,    0,    'a', 0, 0,           // "a" = ""
        2,    0,    0,    0,    3,    0,    0,    0,    'b', 0, 'x', 'y', 0, // "b" = "xy"
        0,    0,    0,    0,    0,    0,    0,    0};                        // terminator
    EXPECT_EQ(flat, expected);

    KConfigContainer back;
    back.SetString("old", "gone");
    ASSERT_TRUE(back.Deserialize(flat.data(), flat.size()));
    EXPECT_EQ(back.Size(), 2u);
    std::string value;
    EXPECT_TRUE(back.GetString("b", value));
    EXPECT_EQ(value, "xy");
    EXPECT_FALSE(back.GetString("old", value));
}

TEST(ConfigContainer, DeserializeRefusesBadBuffersAndKeepsTheMap) {
    KConfigContainer c;
    c.SetString("key", "value");
    std::uint32_t size = 0;
    c.Serialize(nullptr, size);
    std::vector<std::uint8_t> flat(size);
    ASSERT_TRUE(c.Serialize(flat.data(), size));

    KConfigContainer target;
    target.SetString("mine", "1");
    auto refused = [&](std::vector<std::uint8_t> bytes, const char* what) {
        EXPECT_FALSE(target.Deserialize(bytes.data(), bytes.size())) << what;
        EXPECT_EQ(target.Size(), 1u) << what;
        EXPECT_NE(target.Find("mine"), nullptr) << what;
    };
    auto noMarker = flat;
    noMarker[4] = 0;
    refused(noMarker, "second marker word missing");
    refused(std::vector<std::uint8_t>(flat.begin(), flat.end() - 8), "no terminator");
    auto longKey = flat;
    longKey[8] = 200;
    refused(longKey, "key length beyond the buffer");
    auto unterminated = flat;
    unterminated[16 + 3] = 'X'; // the 0 after "key"
    refused(unterminated, "key without its 0");
    EXPECT_FALSE(target.Deserialize(nullptr, 0));
}

TEST(ConfigContainer, TypedValues) {
    KConfigContainer c;
    c.SetInt("i", -42);
    c.SetUnsigned("u", 4000000000u);
    c.SetDouble("d", 1.5);
    c.SetString("n", "  17abc");
    std::string text;
    c.GetString("d", text);
    EXPECT_EQ(text, "1.500000");
    int i = 0;
    unsigned u = 0;
    double d = 0;
    EXPECT_TRUE(c.GetInt("i", i));
    EXPECT_EQ(i, -42);
    EXPECT_TRUE(c.GetUnsigned("u", u));
    EXPECT_EQ(u, 4000000000u);
    EXPECT_TRUE(c.GetDouble("d", d));
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(c.GetInt("n", i));
    EXPECT_EQ(i, 17);
    EXPECT_FALSE(c.GetInt("absent", i));

    char buffer[8];
    std::uint32_t length = 3;
    EXPECT_FALSE(c.GetString("i", buffer, length));
    EXPECT_EQ(length, 4u);
    EXPECT_TRUE(c.GetString("i", buffer, length));
    EXPECT_STREQ(buffer, "-42");
}

TEST(ConfigContainer, GetBytesReadsFourCharactersPerByte) {
    KConfigContainer c;
    c.SetString("two", "0x010x02");
    c.SetString("odd", "0x1");
    c.SetString("forms", " 2550x1F0017");
    std::uint8_t bytes[3] = {};
    EXPECT_TRUE(c.GetBytes("two", bytes, 2));
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_FALSE(c.GetBytes("two", bytes, 1));
    EXPECT_FALSE(c.GetBytes("odd", bytes, 3));
    EXPECT_FALSE(c.GetBytes("absent", bytes, 3));
    EXPECT_TRUE(c.GetBytes("forms", bytes, 3));
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 0x1F);
    EXPECT_EQ(bytes[2], 017); // a leading 0 is octal
}

} // namespace
