#include "foundation/KFormat.h"
#include "foundation/KString.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

enum class Code { Three = 3 };

struct Row {
    std::u16string got;
    const char* want; // UTF-8
    int line;
};

void Check(const Row* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(KString(rows[i].got).Utf8String(), rows[i].want)
            << "row at line " << rows[i].line;
    }
}

#define ROW(want, ...)                                                                             \
    Row {                                                                                          \
        KFormat::Wide(__VA_ARGS__), want, __LINE__                                                 \
    }

TEST(KFormat, Integers) {
    const Row rows[] = {
        ROW("42", u"%d", 42),
        ROW("-42", u"%d", -42),
        ROW("7", u"%i", 7),
        ROW("7", u"%u", 7u),
        ROW("4294967295", u"%u", -1),
        ROW("ffffffff", u"%x", -1),
        ROW("FF", u"%X", 255),
        ROW("05", u"%02x", 5),
        ROW("AB", u"%02X", 0xAB),
        ROW("1ABC", u"%02X", 0x1ABC),
        ROW("001F", u"%04X", 0x1F),
        ROW("0000beef", u"%08x", 0xBEEF),
        ROW("0023", u"%04d", 23),
        ROW("-005", u"%04d", -5),
        ROW("05", u"%2.2d", 5),
        ROW("123", u"%2.2d", 123),
        ROW("01:02:03", u"%2.2d:%2.2d:%2.2d", 1, 2, 3),
        ROW("   42", u"%5d", 42),
        ROW("42   |", u"%-5d|", 42),
        ROW("42   |", u"%-05d|", 42),
        ROW("+5 +0 -5", u"%+d %+d %+d", 5, 0, -5),
        ROW(" 5", u"% d", 5),
        ROW("007", u"%.3d", 7),
        ROW("  007", u"%05.3d", 7),
        ROW("[]", u"[%.0d]", 0),
        ROW("0xff 0XFF 0", u"%#x %#X %#x", 255, 255, 0),
        ROW("10 010 0", u"%o %#o %#.0o", 8, 8, 0),
        ROW("-9223372036854775808", u"%lld", std::numeric_limits<std::int64_t>::min()),
        ROW("1234567890123", u"%I64d", 1234567890123LL),
        ROW("18446744073709551615", u"%llu", ~std::uint64_t{0}),
        ROW("ffffffffffffffff", u"%x", std::int64_t{-1}),
        ROW("ffff", u"%x", std::int16_t{-1}),
        ROW("ff", u"%hhx", std::int8_t{-1}),
        ROW("-3", u"%d", std::int8_t{-3}),
        ROW("200", u"%u", std::uint8_t{200}),
        ROW("4294967295", u"%d", 4294967295u),
        ROW("5", u"%ld", 5L),
        ROW("65535", u"%hu", std::uint16_t{65535}),
        ROW("1 0", u"%d %d", true, false),
        ROW("3", u"%d", Code::Three),
        ROW("65 233", u"%d %u", 'A', '\xE9'),
        ROW("8364", u"%d", u'\u20AC'),
    };
    Check(rows, std::size(rows));
}

TEST(KFormat, FloatingPoint) {
    const Row rows[] = {
        ROW("1.500000", u"%f", 1.5),
        ROW("3.14", u"%.2f", 3.14159),
        ROW("  2.3", u"%5.1f", 2.26),
        ROW("-0.500000", u"%f", -0.5),
        ROW("-003.500", u"%08.3f", -3.5),
        ROW("+2.0", u"%+.1f", 2.0),
        ROW("3", u"%.0f", 2.7),
        ROW("4.000000X", u"%fX", 4.0),
        ROW("2.54X", u"%.2fX", 10.16 / 4.0),
        ROW("1.234568e+04", u"%e", 12345.678),
        ROW("1.234568E+04", u"%E", 12345.678),
        ROW("0.0001 1e-05 1.23457e+08 100000", u"%g %g %g %g", 0.0001, 1e-5, 123456789.0, 1e5),
        ROW("1E-05", u"%G", 1e-5),
        ROW("0x1.8p+1", u"%a", 3.0),
        ROW("inf -inf", u"%f %f", HUGE_VAL, -HUGE_VAL),
        ROW("  inf", u"%05f", HUGE_VAL),
        ROW("nan", u"%f", std::numeric_limits<double>::quiet_NaN()),
        ROW("0.250000", u"%f", 0.25f),
        ROW("3.000000", u"%f", 3),
        ROW("-1.000000", u"%f", -1),
    };
    Check(rows, std::size(rows));
}

TEST(KFormat, TextAndCharacters) {
    const KString german(u"German");
    const Row rows[] = {
        ROW("wide", u"%s", u"wide"),
        ROW("narrow", u"%s", "narrow"),
        ROW("German", u"%ls", german),
        ROW("narrow", u"%hs", "narrow"),
        ROW("narrow", u"%S", "narrow"),
        ROW("wide", u"%hs", u"wide"),
        ROW("wide", u"%S", u"wide"),
        ROW("\xC3\xA9t\xC3\xA9", u"%s", "\xC3\xA9t\xC3\xA9"),
        ROW("\xEF\xBF\xBD!", u"%hs", "\xE9!"),
        ROW("\xE2\x82\xAC", u"%ls", u"\u20AC"),
        ROW("std view", u"%s %s", std::string("std"), std::u16string_view(u"view")),
        ROW("       abc|", u"%10s|", "abc"),
        ROW("ab   |", u"%-5s|", u"ab"),
        ROW("ab", u"%.2s", "abcdef"),
        ROW("a", u"%.2s", u"a\xD83D\xDE00"), // the pair is not split
        ROW("(null)", u"%s", static_cast<const char*>(nullptr)),
        ROW("(null)", u"%ls", static_cast<const char16_t*>(nullptr)),
        ROW("German.ID_0023", u"%ls.ID_%04d", german, 23),
        ROW("A", u"%c", 'A'),
        ROW("\xC3\xA9", u"%c", u'\u00E9'),
        ROW("\xE2\x82\xAC", u"%c", 0x20AC),
        ROW("\xF0\x9F\x98\x80", u"%c", U'\U0001F600'),
        ROW("  x", u"%3c", 'x'),
        ROW("[]", u"[%c]", '\0'),
    };
    Check(rows, std::size(rows));
}

TEST(KFormat, OddConversionsAndBadInput) {
    int value = 0;
    const Row rows[] = {
        ROW("%", u"%%"),
        ROW("100%", u"100%%"),
        ROW("abc%", u"abc%"),
        ROW("%5", u"%5"),
        ROW("Processing... 100% (buffer usage: ", u"Processing... 100% (buffer usage: "),
        ROW("%y %Z", u"%y %Z", 1, 2),
        ROW("ab", u"a%nb", &value),
        ROW("0x1234", u"%p", reinterpret_cast<const void*>(std::uintptr_t{0x1234})),
        ROW("0x0", u"%p", nullptr),
        // Too few arguments: the conversion prints nothing.
        ROW("1 and ", u"%d and %d", 1),
        ROW("[]", u"[%s]"),
        ROW("[][]", u"[%*d][%-*c]", 3),
        // Mismatched kinds print in their natural form.
        ROW("text", u"%d", u"text"),
        ROW("  text", u"%6x", "text"),
        ROW("42", u"%s", 42),
        ROW("1.5", u"%s", 1.5),
        ROW("2 -2", u"%d %d", 2.9, -2.9),
        ROW("ff", u"%x", 255.0),
        ROW("text", u"%c", u"text"),
        ROW("1.5", u"%p", 1.5),
        ROW("x", u"%ls", 'x'),
        // Width and precision from arguments.
        ROW("   42", u"%*d", 5, 42),
        ROW("1   |", u"%-*d|", 4, 1),
        ROW("1   |", u"%*d|", -4, 1),
        ROW("3.14", u"%.*f", 2, 3.14159),
        ROW("3.141590", u"%.*f", -1, 3.14159),
        // Texts the engine formats.
        ROW("Wrong sector (LBA: 17)", u"Wrong sector (LBA: %d)", 17),
        ROW("2.50", u"%x.%02x", 0x250 >> 8, 0x250 & 0xFF),
        ROW("05/24/00", u"%02X/%02X/%02X", 5, 0x24, 0),
        ROW(" [1:2:3] a b c", u" [%d:%d:%d] %s %s %s", 1, 2, 3, "a", "b", "c"),
        ROW("Starting write process on D: at 16x", u"Starting write process on %ls at %ls", u"D:",
            KString(u"16x")),
    };
    Check(rows, std::size(rows));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(KFormat::WideV(nullptr, {}).empty());
    EXPECT_TRUE(KFormat::NarrowV(nullptr, {}).empty());
}

// The C library's printf, in the "C" locale a test runs in, as an independent reference for
// numbers whose argument types match what printf expects.
#define SAME_AS_PRINTF(format, value)                                                              \
    do {                                                                                           \
        char expected[512];                                                                        \
        std::snprintf(expected, sizeof expected, format, value);                                   \
        EXPECT_EQ(KFormat::Narrow(format, value), expected) << format;                             \
    } while (false)

TEST(KFormat, NumbersMatchPrintf) {
    for (int v : {0, 1, -1, 42, -42, 255, 65535, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(v);
        SAME_AS_PRINTF("%d", v);
        SAME_AS_PRINTF("%+5d", v);
        SAME_AS_PRINTF("% 05d", v);
        SAME_AS_PRINTF("%-8.3d|", v);
        SAME_AS_PRINTF("%x", v);
        SAME_AS_PRINTF("%#010X", v);
        SAME_AS_PRINTF("%.0u", v);
        SAME_AS_PRINTF("%#o", v);
    }
    for (double v : {0.0, -0.0, 0.5, 1.0 / 3.0, -2.675, 1e-7, 123456.789, 9.9999995e15, 1e300}) {
        SCOPED_TRACE(v);
        SAME_AS_PRINTF("%f", v);
        SAME_AS_PRINTF("%.2f", v);
        SAME_AS_PRINTF("%+012.4f", v);
        SAME_AS_PRINTF("%-12.1f|", v);
        SAME_AS_PRINTF("%e", v);
        SAME_AS_PRINTF("%.3E", v);
        SAME_AS_PRINTF("%g", v);
        SAME_AS_PRINTF("%.10g", v);
        SAME_AS_PRINTF("%G", v);
        SAME_AS_PRINTF("%a", v);
    }
    SAME_AS_PRINTF("%lld", -1234567890123456789LL);
    SAME_AS_PRINTF("%llx", 0xFEDCBA9876543210ULL);
}

TEST(KFormat, NarrowOutput) {
    EXPECT_EQ(KFormat::Narrow("%s|%S|%ls", u"\u20AC", u"w", "n"), "\xE2\x82\xAC|w|n");
    EXPECT_EQ(KFormat::Narrow("%ls.ID_%04d", KString(u"German"), 23), "German.ID_0023");
    EXPECT_EQ(KFormat::Narrow("%d - %d", 3, 9), "3 - 9");
    EXPECT_EQ(KFormat::Narrow("%5.1f|%-4x|", 2.26, 255u), "  2.3|ff  |");
    EXPECT_EQ(KFormat::Narrow("%c%c", u'\u00E9', 'a'), "\xC3\xA9"
                                                       "a");
    // Precision counts bytes and never splits a character.
    EXPECT_EQ(KFormat::Narrow("%.2s|%.3s", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"),
              "\xC3\xA9|\xC3\xA9");
    // Narrow text goes into narrow output as it stands.
    EXPECT_EQ(KFormat::Narrow("%s", "\xE9"), "\xE9");
}

TEST(KFormat, KStringFormatFormsAndLimits) {
    KString s;
    s.Format(u"%d-%s", 1, "a");
    EXPECT_EQ(s, u"1-a");
    s.Format("%d-%ls", 2, u"\u00E9");
    EXPECT_EQ(s, u"2-\u00E9");
    s.Format(KString(u"%ls!"), s);
    EXPECT_EQ(s, u"2-\u00E9!");
    EXPECT_EQ(KString::FromFormat(KString(u"<%d>"), 5), u"<5>");
    EXPECT_EQ(KString::FromFormat("%s", "\xC3\xA9"), u"\u00E9");
    // A narrow result that is not UTF-8 is unconvertible.
    EXPECT_TRUE(KString::FromFormat("\xFF%d", 1).IsEmpty());

    const std::u16string big(40000, u'a');
    EXPECT_EQ(KString::FromFormat(u"%s", big).Length(), 32000);
    EXPECT_EQ(KString::FromFormat("%s", big).Length(), 32000);
    EXPECT_EQ(KString::FromFormat(u"%100000d", 1).Length(), 32000);
    EXPECT_EQ(KString::FromFormat(u"%99999999999999999999d", 1).Length(), 32000);
    EXPECT_EQ(KString::FromFormat(u"%.99999999f", 1.0).Length(), 32000);

    // The cut falls before a character that no longer fits whole.
    const std::u16string wide = std::u16string(31999, u'a') + u"\xD83D\xDE00";
    EXPECT_EQ(KString::FromFormat(u"%s", wide).Length(), 31999);
    const std::string narrow = std::string(31999, 'a') + "\xE2\x82\xAC";
    EXPECT_EQ(KString::FromFormat("%s", narrow).Length(), 31999);
    EXPECT_EQ(KFormat::Narrow("%s", narrow).size(), 31999u);
}

} // namespace

TEST(KFormat, AppendsToTheCallersText) {
    std::u16string wide = u"head ";
    const std::array<KFormat::Arg, 1> one{KFormat::Arg(7)};
    KFormat::AppendWideV(wide, u"%d|%s", one);
    EXPECT_EQ(wide, u"head 7|");
    // The limit counts the appended part only.
    KFormat::AppendWideV(wide, u"abcdef", {}, 3);
    EXPECT_EQ(wide, u"head 7|abc");
    std::string narrow = "x";
    KFormat::AppendNarrowV(narrow, "%s", std::array<KFormat::Arg, 1>{KFormat::Arg(u"\u20AC")}, 2);
    EXPECT_EQ(narrow, "x");
    // Digits on either side of the formatter's stack buffer.
    SAME_AS_PRINTF("%.100f", 1e300);
    SAME_AS_PRINTF("%.150f", 1e300);
    SAME_AS_PRINTF("%.150E", 1.0 / 3.0);
}
