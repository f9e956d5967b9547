#include "foundation/KPathString.h"
#include "foundation/PathFunctions.h"

#include "TestSupport.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

KString Host(const std::filesystem::path& p) {
    return KString(std::string_view(p.string()));
}

TEST(KPathString, NormalizesOnConstruction) {
    EXPECT_EQ(KPathString(u"\\\\a\\b\\"), u"\\a\\b");
    EXPECT_EQ(KPathString("\\a\\b"), u"\\a\\b");
    EXPECT_EQ(KPathString(KString(u"a\\")), u"a");
    EXPECT_TRUE(KPathString(u"\\").IsEmpty());
    KPathString p;
    p = u"\\x\\";
    EXPECT_EQ(p, u"\\x");
}

TEST(KPathString, Validity) {
    struct Case {
        const char16_t* path;
        bool valid;
    };
    const Case cases[] = {
        {u"", true},          {u"\\a\\b", true}, {u"\\\u00E9t\u00E9", true}, {u"a\\b", false},
        {u"\\a\\\\b", false}, {u"\\c:d", false}, {u"\\a/b", false},          {u"\\a*b", false},
        {u"\\a?", false},     {u"\\a|b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KString(c.path).Utf8String());
        EXPECT_EQ(KPathString(c.path).IsValid(), c.valid);
    }
    EXPECT_TRUE(KPathString(u'\\' + KString(258, u'a')).IsValid());
    EXPECT_FALSE(KPathString(u'\\' + KString(259, u'a')).IsValid());
}

TEST(KPathString, SplitsAndWalksComponents) {
    KString dir, name;
    KPathString(u"\\a\\b").Split(&dir, &name);
    EXPECT_EQ(dir, u"\\a");
    EXPECT_EQ(name, u"b");
    KPathString(u"\\a").Split(&dir, nullptr);
    EXPECT_TRUE(dir.IsEmpty());
    KPathString(u"abc").Split(&dir, &name);
    EXPECT_EQ(dir, u"abc");
    EXPECT_EQ(name, u"abc");
    KPathString(u"\\x\\y").Split(nullptr, &name);
    EXPECT_EQ(name, u"y");

    struct Case {
        const char16_t* path;
        const char16_t* first;
        const char16_t* rest;
    };
    const Case cases[] = {
        {u"\\a\\b", u"a", u"\\b"}, {u"a\\b", u"a", u"\\b"},         {u"\\a", u"a", u""},
        {u"abc", u"abc", u""},     {u"\\a\\b\\c", u"a", u"\\b\\c"}, {u"", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KString(c.path).Utf8String());
        KPathString p(c.path);
        EXPECT_EQ(p.FirstComponent(), c.first);
        EXPECT_EQ(p.RemoveFirstComponent(), c.rest);
    }
}

TEST(PathFunctions, ValidPathChars) {
    struct Case {
        const char16_t* path;
        bool nameOnly;
        PathKind kind;
        bool valid;
    };
    const Case cases[] = {
        {u"/tmp/a.iso", false, PathKind::Host, true},
        {u"a/b", true, PathKind::Host, false},
        {u"a:b", false, PathKind::Host, true},
        {u"a:b", true, PathKind::Host, false},
        {u"a\\b", false, PathKind::Host, true},
        {u"a\\b", true, PathKind::Host, false},
        {u"a*b", false, PathKind::Host, false},
        {u"a\"b", false, PathKind::Host, false},
        {u"a<b>", false, PathKind::Host, false},
        {u"\u00E9t\u00E9.iso", true, PathKind::Host, true},
        {u"\\a/b", false, PathKind::Session, false},
        {u"\\a\\b", false, PathKind::Session, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KString(c.path).Utf8String());
        EXPECT_EQ(IsValidPathChars(KString(c.path), c.nameOnly, c.kind), c.valid);
    }
    EXPECT_FALSE(IsValidPathChars(KString(260, u'a'), false, PathKind::Session));
    EXPECT_TRUE(IsValidPathChars(KString(259, u'a'), false, PathKind::Session));
    EXPECT_TRUE(IsValidPathChars(KString(PATH_MAX - 1, u'a')));
    EXPECT_FALSE(IsValidPathChars(KString(PATH_MAX, u'a')));
    // The host limit counts the bytes of the narrow form.
    EXPECT_FALSE(IsValidPathChars(KString(PATH_MAX / 2, u'\u00E9')));
}

TEST(PathFunctions, ValidPathChecksExistence) {
    testsupport::TempDir temp;
    const KString dir = Host(temp.Path());
    EXPECT_TRUE(IsValidPath(dir, true));
    EXPECT_TRUE(IsValidPath(dir + u"/", true));
    EXPECT_TRUE(IsValidPath(KString(u"/"), true));
    EXPECT_FALSE(IsValidPath(dir + u"/missing", true));
    EXPECT_TRUE(IsValidPath(dir + u"/missing", false));
    EXPECT_FALSE(IsValidPath(KString(), false));
    EXPECT_FALSE(IsValidPath(dir + u"/a?b", false));
    testsupport::WriteAll(temp / "\xC3\xA9t\xC3\xA9.iso", {1, 2, 3});
    EXPECT_TRUE(IsValidPath(dir + u"/\u00E9t\u00E9.iso", true));
    // The trailing '/' is dropped before the test, so a file passes too.
    EXPECT_TRUE(IsValidPath(dir + u"/\u00E9t\u00E9.iso/", true));
}

TEST(PathFunctions, TrailingSeparatorAndSplit) {
    KString s;
    EXPECT_TRUE(AddTrailingBackslash(s).IsEmpty());
    s = u"/tmp";
    EXPECT_EQ(AddTrailingBackslash(s), u"/tmp/");
    EXPECT_EQ(AddTrailingBackslash(s), u"/tmp/");

    struct Case {
        const char16_t* path;
        const char16_t* dir;
        const char16_t* name;
    };
    const Case cases[] = {
        {u"/a/b.txt", u"/a/", u"b.txt"},
        {u"b.txt", u"", u"b.txt"},
        {u"/a/", u"/a/", u""},
        {u"/", u"/", u""},
    };
    for (const Case& c : cases) {
        KString dir, name;
        SplitPath(KString(c.path), dir, name);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(name, c.name);
    }
    KString path(u"/x/y");
    KString name;
    SplitPath(path, path, name);
    EXPECT_EQ(path, u"/x/");
    EXPECT_EQ(name, u"y");
}

TEST(PathFunctions, Rounding) {
    EXPECT_EQ(RoundToInt(2.5f), 3);
    EXPECT_EQ(RoundToInt(-2.5f), -3);
    EXPECT_EQ(RoundToInt(2.49f), 2);
    EXPECT_EQ(RoundToInt(-0.4f), 0);
    EXPECT_EQ(RoundToInt(1e10f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(RoundToInt(-1e10f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(RoundToInt(std::nanf("")), 0);
    EXPECT_EQ(RoundToShort(1.5f), 2);
    EXPECT_EQ(RoundToShort(-1.5f), -2);
    EXPECT_EQ(RoundToShort(40000.0f), 32767);
    EXPECT_EQ(RoundToShort(-40000.0f), -32768);
}

} // namespace
