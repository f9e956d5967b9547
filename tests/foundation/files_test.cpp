#include "foundation/FileFunctions.h"
#include "foundation/KFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::ReadAll;
using testsupport::TempDir;

KString Host(const std::filesystem::path& p) {
    return KString(std::string_view(p.string()));
}

std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

std::vector<KString> ReadLines(const std::filesystem::path& path, const char* mode) {
    KStdioFile file;
    EXPECT_TRUE(file.Open(Host(path), mode));
    std::vector<KString> lines;
    KString line;
    while (file.ReadLine(line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(KStdioFile, TextModeDropsTheCrOfCrLfAndBinaryModeKeepsIt) {
    TempDir dir;
    testsupport::WriteAll(dir / "lines.txt", Bytes("one\r\ntwo\n\r\nlone\rcr\r\n\nend\r"));
    const std::vector<KString> text = {u"one", u"two", u"", u"lone\rcr", u"", u"end\r"};
    const std::vector<KString> binary = {u"one\r", u"two", u"\r", u"lone\rcr\r", u"", u"end\r"};
    struct Case {
        const char* mode;
        const std::vector<KString>& expected;
    };
    const Case cases[] = {{"rt", text}, {"r", text}, {"rb", binary}, {"rtb", binary}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(ReadLines(dir / "lines.txt", c.mode), c.expected);
    }
}

TEST(KStdioFile, ReadsLinesOfAnyLengthAndTheLastWithoutNewline) {
    TempDir dir;
    // Far beyond any stdio or line buffer, with multi-byte characters across every boundary.
    std::u16string longLine;
    for (int i = 0; i < 40000; ++i) {
        longLine += i % 3 == 0 ? u"a\u00E9" : i % 3 == 1 ? u"\u20AC" : u"\U0001F600";
    }
    const std::string tail(300, 'x');
    {
        KStdioFile out;
        ASSERT_TRUE(out.Open(Host(dir / "long.txt"), "wb"));
        ASSERT_TRUE(out.PutString(KString(longLine)));
        ASSERT_TRUE(out.PutString("\nshort\n"));
        ASSERT_TRUE(out.PutString(tail.c_str()));
        ASSERT_TRUE(out.Close());
    }
    KStdioFile in;
    ASSERT_TRUE(in.Open(Host(dir / "long.txt"), "rt"));
    KString line;
    ASSERT_TRUE(in.ReadLine(line));
    EXPECT_TRUE(line.Str() == longLine);
    ASSERT_TRUE(in.ReadLine(line));
    EXPECT_EQ(line, u"short");
    ASSERT_TRUE(in.ReadLine(line));
    EXPECT_EQ(line, KString(std::string_view(tail)));
    EXPECT_FALSE(in.ReadLine(line));
    EXPECT_FALSE(in.ReadLine(line));
}

TEST(KStdioFile, WritesUtf8AndReadsPiecesWithGetString) {
    TempDir dir;
    const auto path = dir / "text.txt";
    {
        KStdioFile out(Host(path), "wt");
        ASSERT_NE(out.GetHandle(), nullptr);
        EXPECT_TRUE(out.PutChar(u'\u00E9'));
        EXPECT_TRUE(out.PutChar(u'\xD800')); // a lone surrogate half
        EXPECT_TRUE(out.PutString("ab\r\n"));
        EXPECT_TRUE(out.PutString(KString(u"\u20AC\U0001F600\r\n")));
        EXPECT_TRUE(out.Close());
    }
    EXPECT_EQ(ReadAll(path), Bytes("\xC3\xA9\xEF\xBF\xBD"
                                   "ab\r\n\xE2\x82\xAC\xF0\x9F\x98\x80\r\n"));

    KStdioFile in(Host(path), "rt");
    char16_t wide[4];
    ASSERT_NE(in.GetString(wide, 4), nullptr);
    EXPECT_EQ(std::u16string(wide), u"\u00E9\uFFFDa");
    ASSERT_NE(in.GetString(wide, 4), nullptr);
    EXPECT_EQ(std::u16string(wide), u"b\n");
    // Two units of room: after the euro sign the pair does not fit and waits for the next call.
    ASSERT_NE(in.GetString(wide, 3), nullptr);
    EXPECT_EQ(std::u16string(wide), u"\u20AC");
    ASSERT_NE(in.GetString(wide, 3), nullptr);
    EXPECT_EQ(std::u16string(wide), u"\U0001F600");
    ASSERT_NE(in.GetString(wide, 3), nullptr);
    EXPECT_EQ(std::u16string(wide), u"\n");
    EXPECT_EQ(in.GetString(wide, 3), nullptr);

    KStdioFile narrow(Host(path), "rb");
    char bytes[64];
    ASSERT_NE(narrow.GetString(bytes, sizeof bytes), nullptr);
    EXPECT_STREQ(bytes, "\xC3\xA9\xEF\xBF\xBD"
                        "ab\r\n");
    KStdioFile narrowText(Host(path), "r");
    ASSERT_NE(narrowText.GetString(bytes, sizeof bytes), nullptr);
    EXPECT_STREQ(bytes, "\xC3\xA9\xEF\xBF\xBD"
                        "ab\n");
}

TEST(KFile, SeeksPast4GiBInASparseFile) {
    TempDir dir;
    KFile file;
    ASSERT_TRUE(file.Open(Host(dir / "sparse.bin"), "wb+"));
    constexpr std::int64_t kAt = std::int64_t{5} << 30;
    const std::uint8_t mark = 0x5A;
    if (file.Seek(kAt, 0) != 0 || file.Write(&mark, 1) != 1 || !file.Flush()) {
        GTEST_SKIP() << "the temporary folder's file system refuses a 5 GiB sparse file";
    }
    EXPECT_EQ(file.GetPosition(), kAt + 1);
    EXPECT_EQ(file.GetLength(), kAt + 1);
    EXPECT_EQ(file.Seek(-1, 2), 0);
    EXPECT_EQ(file.GetPosition(), kAt);
    std::uint8_t back = 0;
    EXPECT_EQ(file.Read(&back, 1), 1u);
    EXPECT_EQ(back, mark);
    EXPECT_EQ(file.Seek(-2, 1), 0);
    EXPECT_EQ(file.GetPosition(), kAt - 1);
    EXPECT_EQ(file.SeekToBegin(), 0);
    EXPECT_EQ(file.Read(&back, 1), 1u);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(file.SeekToEnd(), 0);
    EXPECT_EQ(file.GetPosition(), kAt + 1);
    EXPECT_EQ(file.Seek(0, 3), -1);
    EXPECT_EQ(file.Seek(-1, 0), -1);
    EXPECT_TRUE(file.Close());
}

TEST(KFile, LengthCountsBufferedBytes) {
    TempDir dir;
    KFile file(Host(dir / "f.bin"), "wb");
    ASSERT_EQ(file.Write("abc", 3), 3u);
    EXPECT_EQ(file.GetLength(), 3);
    EXPECT_EQ(file.GetPosition(), 3);
}

TEST(KFile, PathsOfPathMaxBytesFailWithoutTouchingTheFileSystem) {
    TempDir dir;
    const std::string base = dir.Path().string() + "/";
    const std::string name = "file.bin";
    // "./" steps make a long path that still names a real file.
    auto padded = [&](std::size_t total) {
        std::string path = base;
        while (path.size() + 2 + name.size() <= total) {
            path += "./";
        }
        path.insert(base.size(), total - path.size() - name.size(), '/');
        return path + name;
    };
    const std::string fits = padded(PATH_MAX - 1);
    ASSERT_EQ(fits.size(), std::size_t{PATH_MAX - 1});
    {
        KFile file;
        EXPECT_TRUE(file.Open(KString(std::string_view(fits)), "wb"));
        EXPECT_EQ(file.GetPath(), KString(std::string_view(fits)));
    }
    EXPECT_TRUE(std::filesystem::exists(dir / name));

    // Bytes count, not characters: 2100 two-byte characters are too long.
    std::u16string wide = KString(std::string_view(base)).Str();
    wide.append(2100, u'\u00E9');
    const KString tooLong[] = {KString(std::string_view(padded(PATH_MAX))),
                               KString(std::string_view(padded(PATH_MAX + 100))), KString(wide)};
    for (const KString& path : tooLong) {
        KFile file(Host(dir / name), "rb");
        ASSERT_NE(file.GetHandle(), nullptr);
        errno = 0;
        EXPECT_FALSE(file.Open(path, "rb"));
        EXPECT_EQ(errno, 0) << "the system was asked";
        EXPECT_EQ(file.GetHandle(), nullptr);
        EXPECT_TRUE(file.GetPath().IsEmpty());
        EXPECT_EQ(StatPath(path), -1);
        EXPECT_FALSE(FileExists(path));
    }
}

TEST(KFile, FailedOpenLeavesItClosed) {
    TempDir dir;
    KFile file(Host(dir / "missing.bin"), "rb");
    EXPECT_EQ(file.GetHandle(), nullptr);
    EXPECT_TRUE(file.GetPath().IsEmpty());
    EXPECT_FALSE(file.Open(KString(), "wb"));
    EXPECT_FALSE(file.Open(Host(dir / "x"), nullptr));
    EXPECT_EQ(file.Write("a", 1), 0u);
    EXPECT_EQ(file.GetPosition(), -1);
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_TRUE(file.Close());
}

TEST(KFile, WrapsAStreamWithoutOwningIt) {
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
        KFile file(stream);
        EXPECT_EQ(file.Write("xyz", 3), 3u);
        EXPECT_TRUE(file.Flush());
    }
    // Still open: the wrapper left it alone.
    EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
    char back[4] = {};
    EXPECT_EQ(std::fread(back, 1, 3, stream), 3u);
    EXPECT_STREQ(back, "xyz");
    std::fclose(stream);
}

// Writes to /dev/full fail with ENOSPC when the bytes reach the device.
TEST(KFile, AFullDeviceNeverLooksLikeSuccess) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::vector<std::uint8_t> block(65536, 0x11);
    {
        // Buffered: the write is accepted, the flush and the close report the loss.
        KFile file(u"/dev/full", "wb");
        ASSERT_NE(file.GetHandle(), nullptr);
        ASSERT_EQ(std::setvbuf(file.GetHandle(), nullptr, _IOFBF, 4096), 0);
        EXPECT_EQ(file.Write(block.data(), 100), 100u);
        EXPECT_FALSE(file.Flush());
        EXPECT_EQ(file.Write(block.data(), 100), 0u)
            << "bytes lost before: the stream stays failed";
        EXPECT_FALSE(file.Flush());
        EXPECT_FALSE(file.Close());
    }
    {
        KFile file(u"/dev/full", "wb");
        ASSERT_EQ(std::setvbuf(file.GetHandle(), nullptr, _IOFBF, 4096), 0);
        EXPECT_EQ(file.Write(block.data(), 100), 100u);
        EXPECT_FALSE(file.Close()) << "the final flush failed";
    }
    {
        // More than the buffer holds: the write itself fails.
        KFile file(u"/dev/full", "wb");
        ASSERT_EQ(std::setvbuf(file.GetHandle(), nullptr, _IOFBF, 4096), 0);
        EXPECT_EQ(file.Write(block.data(), block.size()), 0u);
        EXPECT_FALSE(file.Close());
    }
    {
        KFile file(u"/dev/full", "wb");
        ASSERT_EQ(std::setvbuf(file.GetHandle(), nullptr, _IONBF, 0), 0);
        EXPECT_EQ(file.Write(block.data(), 10), 0u);
        EXPECT_EQ(file.Seek(0, 0), 0);
        EXPECT_FALSE(file.Close());
    }
}

TEST(FindFiles, ExpandsWildcardsInTheNamePart) {
    TempDir dir;
    for (const char* name : {"a.iso", "b.iso", "[x].iso", "c.txt", "abc.bin", "axc", "ac"}) {
        testsupport::WriteAll(dir / name, {});
    }
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(dir / "empty");
    const std::string d = dir.Path().string() + "/";
    struct Case {
        std::string pattern;
        int result;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {d + "*.iso", 0, {"[x].iso", "a.iso", "b.iso"}},
        {d + "a?c*", 0, {"abc.bin", "axc"}},
        {d + "[x].iso", 0, {"[x].iso"}},
        {d + "c.txt", 0, {"c.txt"}},
        {d + "*",
         0,
         {"[x].iso", "a.iso", "abc.bin", "ac", "axc", "b.iso", "c.txt", "empty", "sub"}},
        {d + "*.zip", 1, {}},
        // "*" matches the folder's own "." entry, which is never listed.
        {d + "empty/*", 0, {}},
        {d + "empty/x*", 1, {}},
        {d + "missing/*", 1, {}},
        {d + "s*/x", 1, {}},
        {d + "c.txt/*", 1, {}},
        {"", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        FileList list{u"stale"};
        EXPECT_EQ(FindFiles(KString(std::string_view(c.pattern)), list), c.result);
        const std::string folder = c.pattern.substr(0, c.pattern.rfind('/') + 1);
        std::vector<KString> expected;
        for (const std::string& name : c.names) {
            expected.push_back(KString(std::string_view(folder + name)));
        }
        EXPECT_EQ(list, expected);
        FreeFileList(list);
        EXPECT_TRUE(list.empty());
    }
}

TEST(FileFunctions, FolderAndFileExistence) {
    TempDir dir;
    std::filesystem::create_directory(dir / "empty");
    testsupport::WriteAll(dir / "file", {1});
    const std::string d = dir.Path().string() + "/";
    struct Case {
        std::string path;
        bool asFolder;
        bool folder;
        bool exists;
    };
    const Case cases[] = {
        {d + "empty", false, true, true},
        {d + "empty", true, true, true},
        {d + "empty//", true, true, true},
        {d + "empty/", false, true, true},
        {"/", true, true, true},
        {"///", true, true, true},
        {d + "file", false, false, true},
        {d + "file", true, false, true},
        {d + "missing", true, false, false},
        {"", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const KString path(std::string_view(c.path));
        EXPECT_EQ(FolderExists(path, c.asFolder), c.folder);
        EXPECT_EQ(FileExists(path), c.exists);
    }
}

TEST(FileFunctions, PathPartsNumbersAndFolders) {
    struct Split {
        const char16_t* path;
        const char16_t* directory;
        const char16_t* name;
    };
    const Split splits[] = {
        {u"/data/cd/track.bin", u"/data/cd/", u"track.bin"},
        {u"track.bin", u"", u"track.bin"},
        {u"/data/cd/", u"/data/cd/", u""},
        {u"a\\b.cue", u"", u"a\\b.cue"},
        {u"", u"", u""},
    };
    for (const Split& s : splits) {
        EXPECT_EQ(GetDirectoryPart(s.path), s.directory);
        EXPECT_EQ(GetFileNamePart(s.path), s.name);
    }

    struct Number {
        const char16_t* text;
        int value;
    };
    const Number numbers[] = {{u"42", 42},
                              {u"  -7x", -7},
                              {u"+3", 3},
                              {u"abc", 0},
                              {u"", 0},
                              {u"99999999999", INT_MAX},
                              {u"-99999999999", INT_MIN}};
    for (const Number& n : numbers) {
        EXPECT_EQ(KStringToInt(n.text), n.value) << KString(n.text).Utf8String();
    }

    TempDir dir;
    const KString folder = Host(dir / "made");
    EXPECT_EQ(MakeDirectory(folder), 0);
    EXPECT_TRUE(FolderExists(folder, false));
    EXPECT_EQ(MakeDirectory(folder), -1);
    EXPECT_EQ(MakeDirectory(Host(dir / "no" / "parent")), -1);
    EXPECT_EQ(MakeDirectory(KString()), -1);

    testsupport::WriteAll(dir / "five", {1, 2, 3, 4, 5});
    struct stat info {};
    EXPECT_EQ(StatPath(Host(dir / "five"), &info), 0);
    EXPECT_EQ(info.st_size, 5);
    EXPECT_EQ(StatPath(KString()), -1);
    EXPECT_EQ(StatPath(Host(dir / "missing")), -1);
}

} // namespace
