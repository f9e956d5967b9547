#include "foundation/KString.h"

#include <gtest/gtest.h>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

std::string Bytes(const KString& s) {
    return s.Utf8String();
}

TEST(KString, ConvertsBetweenUtf8AndUtf16) {
    struct Case {
        const char* utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"plain", u"plain"},         {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"}, {"a\xF0\x9F\x98\x80z", u"a\xD83D\xDE00z"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        const KString narrow(c.utf8);
        EXPECT_EQ(narrow.Str(), c.utf16);
        EXPECT_EQ(KString::FromUtf8(c.utf8).Str(), c.utf16);
        const KString wide(c.utf16);
        EXPECT_STREQ(wide.GetUtf8(), c.utf8);
        EXPECT_STREQ(wide.GetAnsi(), c.utf8);
        EXPECT_EQ(wide.Utf8String(), c.utf8);
    }
    EXPECT_EQ(KString(u"\u00E9").Utf8String().size(), 2u);
    EXPECT_EQ(KString(u"\u20AC").Utf8String().size(), 3u);
}

TEST(KString, InvalidUtf8IsUnconvertibleButFromUtf8Replaces) {
    const char* invalid[] = {"\xC3(", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "\xFF",  "ok\x80"};
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(KString(text).IsEmpty());
        KString s(u"keep");
        s += text;
        EXPECT_EQ(s, u"keep");
        s = text;
        EXPECT_TRUE(s.IsEmpty());
        EXPECT_FALSE(KString::FromUtf8(text).IsEmpty());
    }
    EXPECT_EQ(KString::FromUtf8("\xC3(").Str(), u"\uFFFD(");
    EXPECT_EQ(KString::FromUtf8("ok\x80!").Str(), u"ok\uFFFD!");
    // A lone surrogate has no UTF-8 form of its own.
    EXPECT_STREQ(KString(u"\xD800x").GetUtf8(), "\xEF\xBF\xBDx");
    EXPECT_STREQ(KString(u"x\xDC00").GetUtf8(), "x\xEF\xBF\xBD");
}

TEST(KString, TruncatedUtf8StopsAtTheTerminator) {
    // Heap buffers of exactly these bytes: a read past the 0 is caught by AddressSanitizer.
    const std::vector<std::vector<char>> inputs = {{'a', '\xE2', '\x82', '\0'},
                                                   {'\xF0', '\x9F', '\x98', '\0'},
                                                   {'\xC3', '\0'},
                                                   {'\xE2', '\0'}};
    for (const auto& input : inputs) {
        const KString decoded = KString::FromUtf8(input.data());
        EXPECT_EQ(decoded.CharFromEnd(0), u'\uFFFD');
        EXPECT_TRUE(KString(input.data()).IsEmpty());
    }
    EXPECT_EQ(KString::FromUtf8(inputs[0].data()).Str(), u"a\uFFFD");
}

TEST(KString, ConstructsFromEverySource) {
    EXPECT_EQ(KString("abcdef", 3), u"abc");
    EXPECT_EQ(KString("ab\0cd", 5), u"ab");
    EXPECT_TRUE(KString("abc", -1).IsEmpty());
    EXPECT_EQ(KString('a'), u"a");
    EXPECT_TRUE(KString('\xE9').IsEmpty());
    EXPECT_EQ(KString(u'\u00E9'), u"\u00E9");
    EXPECT_EQ(KString(3, u'\t'), u"\t\t\t");
    EXPECT_TRUE(KString(0, u'\t').IsEmpty());
    EXPECT_TRUE(KString(static_cast<const char16_t*>(nullptr)).IsEmpty());
    EXPECT_TRUE(KString(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_EQ(KString(std::u16string_view(u"view")), u"view");
    EXPECT_EQ(KString(std::string_view("\xC3\xA9t\xC3\xA9")), u"\u00E9t\u00E9");

    KString s(u"ab");
    s += s;
    EXPECT_EQ(s, u"abab");
    s = s.GetText() + 1;
    EXPECT_EQ(s, u"bab");
    s += static_cast<const char16_t*>(nullptr);
    s += 'x';
    s += '\xE9';
    s += u'\u20AC';
    EXPECT_EQ(s, u"babx\u20AC");

    const KString k(u"k");
    EXPECT_EQ(k + KString(u"s"), u"ks");
    EXPECT_EQ(k + u"w", u"kw");
    EXPECT_EQ(u"w" + k, u"wk");
    EXPECT_EQ(k + u'c', u"kc");
    EXPECT_EQ(k + 'n', u"kn");
    EXPECT_EQ(u'c' + k, u"ck");
    EXPECT_EQ('n' + k, u"nk");
}

TEST(KString, EmptyString) {
    const KString empty;
    EXPECT_EQ(empty.Length(), 0);
    ASSERT_NE(empty.GetText(), nullptr);
    EXPECT_EQ(empty.GetText()[0], u'\0');
    EXPECT_STREQ(empty.GetAnsi(), "");
    EXPECT_EQ(empty.CharAt(5), u'\0');
    EXPECT_EQ(empty.CharFromEnd(0), u'\0');
    EXPECT_EQ(empty.Find(u"a"), -1);
    EXPECT_EQ(empty.Find(u""), -1);
    EXPECT_EQ(empty.Find('a'), -1);
    EXPECT_EQ(empty.FindLast(u'a'), -1);
    EXPECT_TRUE(empty == static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(empty == u"");
    EXPECT_TRUE(empty == static_cast<const char*>(nullptr));
    EXPECT_FALSE(empty == u'a');
    EXPECT_FALSE(empty == u'\0');
    EXPECT_FALSE(KString(u"a") == static_cast<const char16_t*>(nullptr));
    KString edited;
    edited.SetCharAt(0, u'x');
    EXPECT_TRUE(edited.IsEmpty());
}

TEST(KString, ClampsIndexesAndCounts) {
    const KString abc(u"abc");
    EXPECT_EQ(abc.CharAt(100), u'c');
    EXPECT_EQ(abc.CharAt(-1), u'c');
    EXPECT_EQ(abc[1], u'b');
    EXPECT_EQ(abc.CharFromEnd(0), u'c');
    EXPECT_EQ(abc.CharFromEnd(2), u'a');
    EXPECT_EQ(abc.CharFromEnd(3), u'\0');

    KString s(u"abcd");
    EXPECT_EQ(s.Erase(1, 100), 1);
    EXPECT_EQ(s, u"a");
    s = u"abcd";
    EXPECT_EQ(s.Erase(-3, 1), 3);
    EXPECT_EQ(s, u"bcd");
    EXPECT_EQ(s.Erase(3, 1), 3);
    EXPECT_EQ(s.Erase(0, -2), 3);

    const KString abcdef(u"abcdef");
    EXPECT_EQ(abcdef.Mid(-2, 3), u"abc");
    EXPECT_EQ(abcdef.Mid(4, 10), u"ef");
    EXPECT_EQ(abcdef.Mid(2), u"cdef");
    EXPECT_TRUE(abcdef.Mid(6).IsEmpty());
    EXPECT_TRUE(abcdef.Mid(10).IsEmpty());
    EXPECT_TRUE(abcdef.Mid(10, 2).IsEmpty());
    EXPECT_TRUE(abcdef.Mid(1, -1).IsEmpty());
    EXPECT_EQ(abc.Left(10), u"abc");
    EXPECT_EQ(abc.Left(-1), u"abc");
    EXPECT_EQ(abc.Left(2), u"ab");
    EXPECT_EQ(abc.Right(2), u"bc");
    EXPECT_EQ(abc.Right(5), u"abc");

    s = u"abcdef";
    s.SetLength(10);
    EXPECT_EQ(s, u"abcdef");
    s.Truncate(4);
    EXPECT_EQ(s, u"abcd");
    s.KeepLeft(3);
    EXPECT_EQ(s, u"abc");
    s.KeepRight(2);
    EXPECT_EQ(s, u"bc");
    s.KeepRight(5);
    EXPECT_EQ(s, u"bc");
    s.SetCharAt(9, u'z');
    EXPECT_EQ(s, u"bz");
    s.SetCharAt(0, u'\0');
    EXPECT_TRUE(s.IsEmpty());
}

TEST(KString, BeginEditHandsOutAFillableCopy) {
    KString s(u"ab");
    char16_t* p = s.BeginEdit(10);
    EXPECT_EQ(std::u16string(p, 2), u"ab");
    for (int i = 2; i <= 10; ++i) {
        EXPECT_EQ(p[i], u'\0');
    }
    const std::u16string line = u"hello world";
    line.copy(p, 10);
    EXPECT_EQ(s, u"ab"); // unchanged until EndEdit
    s.EndEdit();
    EXPECT_EQ(s, u"hello worl");

    p = s.BeginEdit(0);
    p[5] = u'\0';
    s.EndEdit();
    EXPECT_EQ(s, u"hello");
    s.EndEdit(); // without BeginEdit: no change
    EXPECT_EQ(s, u"hello");
}

TEST(KString, TrimsAndChangesCase) {
    KString s(u" \t\r\n ab c \u3000\u2003");
    s.Trim();
    EXPECT_EQ(s, u"ab c");
    s = u"xxabxx";
    EXPECT_EQ(KString(s).TrimLeft(u'x'), u"abxx");
    EXPECT_EQ(KString(s).TrimRight(u'x'), u"xxab");
    EXPECT_EQ(s.Trim(u'x'), u"ab");
    s = u"   ";
    EXPECT_TRUE(s.Trim().IsEmpty());

    // The process locale of a test is "C", where only ASCII would change case: the results
    // show that the engine's own locale is used.
    s = u"\u00E9cole \u0434\u043E\u043C Stra\u00DFe";
    EXPECT_EQ(s.UpperCopy(), u"\u00C9COLE \u0414\u041E\u041C STRA\u00DFE");
    EXPECT_EQ(s.ToLower(), u"\u00E9cole \u0434\u043E\u043C stra\u00DFe");
    KString pair(u"\xD801\xDC28");
    EXPECT_EQ(pair.ToUpper(), u"\xD801\xDC28"); // units one by one: surrogates stay
}

TEST(KString, CompareIgnoreCase) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    const Case cases[] = {
        {u"abc", u"ABC", 0},
        {u"abc", u"abd", -1},
        {u"abd", u"ABC", 1},
        {u"", u"a", -1},
        {u"a", u"", 1},
        {u"", u"", 0},
        {u"ab", u"abc", -1},
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0},
        // Upper-cased: '_' (5Fh) sorts after 'A' (41h), not before 'a' (61h).
        {u"_", u"a", 1},
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bytes(KString(c.a)) + " / " + Bytes(KString(c.b)));
        EXPECT_EQ(sign(KString(c.a).CompareIgnoreCase(c.b)), c.sign);
        EXPECT_EQ(sign(KString(c.a).CompareIgnoreCase(KString(c.b))), c.sign);
        EXPECT_EQ(sign(KString(c.a).CompareIgnoreCase(KString(c.b).GetUtf8())), c.sign);
    }
    EXPECT_EQ(KString(u"a").CompareIgnoreCase(u"C"), 'A' - 'C');
    EXPECT_EQ(KString().CompareIgnoreCase(static_cast<const char16_t*>(nullptr)), 0);
}

TEST(KString, FindsTextAndCharacters) {
    const KString s(u"abcdcd");
    EXPECT_EQ(s.Find(u"cd"), 2);
    EXPECT_EQ(s.Find(u"cd", 3), 4);
    EXPECT_EQ(s.Find(u"cd", 6), -1);
    EXPECT_EQ(s.Find(u"cd", -5), 2);
    EXPECT_EQ(s.Find("dc"), 3);
    EXPECT_EQ(s.Find(KString(u"x")), -1);
    EXPECT_EQ(s.Find(u'c', 3), 4);
    EXPECT_EQ(s.Find('d'), 3);
    EXPECT_EQ(s.Find(u'\0'), -1);
    EXPECT_EQ(s.Find("\xFF"), -1);
    EXPECT_EQ(s.Find(static_cast<const char16_t*>(nullptr)), -1);
    EXPECT_EQ(s.FindLast(u'c'), 4);
    EXPECT_EQ(s.FindLast('a'), 0);
    EXPECT_EQ(s.FindLast(u'z'), -1);
    EXPECT_EQ(KString(u"\u20AC1").Find("1"), 1);
}

TEST(KString, ComparesOrdinally) {
    const KString a(u"a");
    EXPECT_TRUE(a == u"a");
    EXPECT_TRUE(u"a" == a);
    EXPECT_TRUE(a == "a");
    EXPECT_TRUE(a == 'a');
    EXPECT_TRUE(a == u'a');
    EXPECT_FALSE(KString(u"ab") == 'a');
    EXPECT_TRUE(a != u"b");
    EXPECT_TRUE(KString(u"\u00E9") == "\xC3\xA9");
    EXPECT_TRUE(KString() == "\xFF"); // unconvertible text counts as empty

    EXPECT_TRUE(KString() < a);
    EXPECT_FALSE(a < KString());
    EXPECT_FALSE(KString() < KString());
    EXPECT_TRUE(a < u"b");
    EXPECT_TRUE(KString(u"B") < a);
    EXPECT_TRUE(KString(u"ab") > "a");
    EXPECT_TRUE(KString(u"\uFF01") > u"\u00E9"); // units compare unsigned

    std::unordered_set<KString> set{KString(u"x"), KString(u"y")};
    EXPECT_EQ(set.count(KString("x")), 1u);
}

} // namespace
