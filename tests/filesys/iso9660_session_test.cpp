// The ISO 9660 reader through the device interface: sessions from the track information,
// read-ahead, what the tree holds (extents, attributes, times), and damaged images, which
// must give a clear error.
#include "IsoListings.h"
#include "TestDiscDevice.h"
#include "TestSupport.h"

#include "api/CallEnums.h"
#include "drives/SenseCode.h"
#include "filesys/ISO9660Reader.h"
#include "filesys/SessionReader.h"
#include "filesys/SessionSource.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileAttributes.h"
#include "foundation/KException.h"
#include "foundation/RawNameAttribute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <sys/stat.h>

namespace {

using namespace isotest;
using FileSys::Directory;
using FileSys::File;
using FileSys::FileSystemKind;
using FileSys::OpenSessionTree;
using testsupport::TempDir;
using testsupport::TestDiscDevice;

constexpr std::size_t kSector = 2048;

bool HaveTools() {
    return testsupport::HaveTool("genisoimage") && testsupport::HaveTool("xorriso") &&
           testsupport::HaveTool("isoinfo");
}

void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

fs::path MakeImage(const TempDir& dir, const std::string& name, const std::string& options,
                   const std::function<void(const fs::path&)>& fill) {
    const fs::path source = dir / (name + "-src");
    fs::create_directories(source);
    fill(source);
    const fs::path image = dir / (name + ".iso");
    EXPECT_EQ(testsupport::Run("genisoimage -quiet " + options + " -o " + Quote(image) + " " +
                               Quote(source) + " >/dev/null 2>&1"),
              0);
    return image;
}

std::string Contents(FileSys::SessionSource& source, const File& file) {
    std::string bytes(file.GetSize(), '\0');
    const std::size_t read = FileSys::ReadFileData(
        source, file, 0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    bytes.resize(read);
    return bytes;
}

const File* FileAt(const Directory& root, const char16_t* path) {
    const FileSys::FSObject* node = root.FindByPath(KString(path));
    return node != nullptr ? node->AsFile() : nullptr;
}

std::int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const KException& error) {
        return error.GetCode();
    }
    return 0;
}

// A second session written after the first (genisoimage -C and -M) opens at its own start:
// the last session holds both sessions' files, each read from where it lies; session 1 holds
// only its own.
TEST(IsoSessions, MultiSessionOpensTheLastSession) {
    if (!HaveTools()) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TempDir dir;
    const fs::path first =
        MakeImage(dir, "first", "-R", [](const fs::path& src) { Put(src / "old.txt", "old\n"); });
    const auto firstBytes = testsupport::ReadAll(first);
    const std::uint32_t next = static_cast<std::uint32_t>(firstBytes.size() / kSector) + 150;
    const fs::path second =
        MakeImage(dir, "second", "-R -C 0," + std::to_string(next) + " -M " + Quote(first),
                  [](const fs::path& src) { Put(src / "new.txt", "new data\n"); });
    std::vector<std::uint8_t> disc = firstBytes;
    disc.resize(std::size_t{next} * kSector);
    const auto secondBytes = testsupport::ReadAll(second);
    disc.insert(disc.end(), secondBytes.begin(), secondBytes.end());
    auto device = TestDiscDevice::ForBytes(disc, 0, {0, next});

    const auto last = OpenSessionTree(*device, -1, FileSystemKind::Any);
    ASSERT_TRUE(last.root);
    EXPECT_EQ(last.session, 2);
    EXPECT_EQ(last.sessionCount, 2);
    EXPECT_EQ(last.startLba, next);
    EXPECT_EQ(last.kind, FileSystemKind::RockRidge);
    FileSys::SessionSource source(*device, -1);
    const File* old = FileAt(*last.root, u"\\old.txt");
    const File* added = FileAt(*last.root, u"\\new.txt");
    ASSERT_TRUE(old != nullptr && added != nullptr);
    EXPECT_LT(old->GetStartSector(), next);
    EXPECT_GE(added->GetStartSector(), next);
    EXPECT_EQ(Contents(source, *old), "old\n");
    EXPECT_EQ(Contents(source, *added), "new data\n");
    const auto* info = FileSys::FindISOSessionInfoAttr(*last.root);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->volumeDescriptorAddress, static_cast<std::int32_t>(next + 16));

    const auto firstSession = OpenSessionTree(*device, 1, FileSystemKind::Any);
    ASSERT_TRUE(firstSession.root);
    EXPECT_EQ(firstSession.root->GetSize(), 1u);
    EXPECT_NE(FileAt(*firstSession.root, u"\\old.txt"), nullptr);
}

TEST(IsoSessions, SessionNumbersAndBlankMedia) {
    auto device = TestDiscDevice::ForBytes(std::vector<std::uint8_t>(64 * kSector), 0, {0, 32});
    for (const std::int32_t session : {0, 3, -2}) {
        EXPECT_EQ(CodeOf([&] { OpenSessionTree(*device, session, FileSystemKind::Any); }),
                  ERR_SDK_ERROR_INVALID_SESSION_NUMBER)
            << session;
    }
    // Zeros hold no file system.
    const auto none = OpenSessionTree(*device, 2, FileSystemKind::Any);
    EXPECT_FALSE(none.root);
    EXPECT_EQ(none.fileSystems, 0u);

    auto blank = TestDiscDevice::ForBytes(std::vector<std::uint8_t>(kSector), 0, {});
    const auto empty = OpenSessionTree(*blank, -1, FileSystemKind::Any);
    EXPECT_EQ(empty.session, 0);
    EXPECT_FALSE(empty.root);
    EXPECT_EQ(CodeOf([&] { OpenSessionTree(*blank, 1, FileSystemKind::Any); }),
              ERR_SDK_ERROR_INVALID_SESSION_NUMBER);
}

// Directories of many sectors are read 32 sectors per command, not one command per sector.
TEST(IsoSessions, ReadsAheadThroughTheDevice) {
    if (!HaveTools()) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TempDir dir;
    const fs::path image = MakeImage(dir, "wide", "-R -J", [](const fs::path& src) {
        for (int i = 0; i < 2000; ++i) {
            Put(src / "wide" / ("a-rather-long-file-name-" + std::to_string(i) + ".txt"), "x");
        }
    });
    auto device = TestDiscDevice::ForFile(image);
    const auto tree = OpenSessionTree(*device, -1, FileSystemKind::RockRidge);
    ASSERT_TRUE(tree.root);
    const auto* wide = tree.root->FindDirectory(KString(u"wide"));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->GetSize(), 2000u);
    const auto* alloc = FileSys::FindDirectoryAllocAttr(*wide);
    ASSERT_NE(alloc, nullptr);
    const std::uint32_t sectors = alloc->size / kSector;
    EXPECT_GT(sectors, 100u);
    EXPECT_LT(device->reads, sectors / 32 + 8) << sectors << " directory sectors";
}

// A sector that cannot be read ends the tree with the sense-mapped code, unless only the
// read-ahead touched it.
TEST(IsoSessions, ReadErrorsGiveTheSenseCode) {
    if (!HaveTools()) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TempDir dir;
    const fs::path image = MakeImage(dir, "errors", "-R", [](const fs::path& src) {
        Put(src / "sub" / "file.txt", "in sub\n");
    });
    auto device = TestDiscDevice::ForFile(image);
    const auto good = OpenSessionTree(*device, -1, FileSystemKind::RockRidge);
    ASSERT_TRUE(good.root);
    const auto* sub = good.root->FindDirectory(KString(u"sub"));
    ASSERT_NE(sub, nullptr);
    const std::uint32_t subSector = FileSys::FindDirectoryAllocAttr(*sub)->startSector;

    // The path tables (sectors 18 to 21) are in the first chunk but never needed.
    device->failing = {19};
    EXPECT_TRUE(OpenSessionTree(*device, -1, FileSystemKind::RockRidge).root);
    device->failing = {subSector};
    EXPECT_EQ(CodeOf([&] { OpenSessionTree(*device, -1, FileSystemKind::RockRidge); }),
              DrvLib::SenseToErrorCode(DrvLib::SenseCodeConstants::UnrecoveredReadError));
}

// What the tree holds against isoinfo: the extents of a file stored in several, the start
// sectors of files and the extents of directories; and against the source: link targets,
// the raw form of escaped names, modification times.
TEST(IsoTree, HoldsExtentsAttributesAndTimes) {
    if (!HaveTools()) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    {
        const fs::path image = testsupport::SharedFixtures() / "external" / "multi_extent_8k.iso";
        auto device = TestDiscDevice::ForFile(image);
        const auto tree = OpenSessionTree(*device, -1, FileSystemKind::ISO9660);
        ASSERT_TRUE(tree.root);
        const File* file = FileAt(*tree.root, u"\\MULTI_EXTENT_FILE");
        ASSERT_NE(file, nullptr);
        std::string listing;
        Capture("isoinfo -l -i " + Quote(image), listing);
        std::vector<FileSys::FileExtent> expected;
        const std::regex kExtent(R"( (\d+) \w{3} +\d+ +\d+ \[ *(\d+) [0-9A-F]+\]? +MULTI)");
        for (const std::string& line : Lines(listing)) {
            std::smatch m;
            if (std::regex_search(line, m, kExtent)) {
                expected.push_back({std::stoull(m[2]), std::stoull(m[1])});
            }
        }
        ASSERT_EQ(expected.size(), 7u);
        EXPECT_EQ(file->Extents(), expected);
        EXPECT_EQ(file->GetSize(), 54305u);
        EXPECT_EQ(file->GetStartSector(), expected[0].start);
        EXPECT_EQ(FileSys::FindISOSessionInfoAttr(*tree.root)->settings.level, ISOLevel3);
    }

    TempDir dir;
    const fs::path image = MakeImage(dir, "attrs", "-R", [](const fs::path& src) {
        Put(src / "dir" / "data.bin", std::string(5000, 'd'));
        Put(src / "odd\\name", "odd");
        fs::create_symlink("dir/data.bin", src / "link");
        ::utimensat(
            AT_FDCWD, (src / "dir" / "data.bin").c_str(),
            std::array<timespec, 2>{timespec{1500000000, 0}, timespec{1600000000, 0}}.data(), 0);
    });
    auto device = TestDiscDevice::ForFile(image);
    const auto tree = OpenSessionTree(*device, -1, FileSystemKind::RockRidge);
    ASSERT_TRUE(tree.root);
    std::string listing;
    Capture("isoinfo -l -i " + Quote(image), listing);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listing, m, std::regex(R"(\[ *(\d+) 00\]  DATA\.BIN;1)")));
    const File* data = FileAt(*tree.root, u"\\dir\\data.bin");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetStartSector(), std::stoul(m[1]));
    EXPECT_EQ(data->Times().Modified().GetValue(), 1600000000);
    EXPECT_EQ(data->Times().Accessed().GetValue(), 1500000000);
    ASSERT_TRUE(std::regex_search(listing, m, std::regex(R"(\[ *(\d+) 02\]  DIR )")));
    const auto* directory = tree.root->FindDirectory(KString(u"dir"));
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(FileSys::FindDirectoryAllocAttr(*directory)->startSector, std::stoul(m[1]));
    EXPECT_EQ(FileSys::FindDirectoryAllocAttr(*directory)->size, kSector);

    const File* link = FileAt(*tree.root, u"\\link");
    ASSERT_NE(link, nullptr);
    const auto* linkAttributes = FileSys::FindISOAttributes(*link);
    ASSERT_NE(linkAttributes, nullptr);
    EXPECT_EQ(linkAttributes->linkTarget, KString(u"dir/data.bin"));
    EXPECT_EQ(linkAttributes->posixMode & 0170000, 0120000u);
    EXPECT_EQ(FileSys::FindISOAttributes(*data), nullptr);

    const File* odd = FileAt(*tree.root, u"\\odd%5Cname");
    ASSERT_NE(odd, nullptr);
    const auto* raw = FileSys::FindRawNameAttribute(*odd);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->raw, u"odd\\name");
    EXPECT_TRUE(raw->unsafeAsHostPath);
}

std::size_t Find(const std::vector<std::uint8_t>& image, const std::string& text) {
    const auto at = std::search(image.begin(), image.end(), text.begin(), text.end());
    EXPECT_NE(at, image.end()) << text;
    return static_cast<std::size_t>(at - image.begin());
}

// Rock Ridge is announced by any of its three extension ids; another id announces something
// else, and the session then opens with its plain names.
TEST(IsoExtensions, RockRidgeIdsAndJolietLevels) {
    if (!HaveTools()) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TempDir dir;
    const auto original = testsupport::ReadAll(MakeImage(
        dir, "ids", "-R -J", [](const fs::path& src) { Put(src / "lower.txt", "text"); }));
    const std::size_t id = Find(original, "RRIP_1991A");
    for (const std::string name : {"RRIP_1991A", "IEEE_P1282", "IEEE_1282", "OTHER_1234"}) {
        std::vector<std::uint8_t> image = original;
        image[id - 4] = static_cast<std::uint8_t>(name.size());
        std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(id));
        auto device = TestDiscDevice::ForBytes(image);
        const auto tree = OpenSessionTree(*device, -1, FileSystemKind::Any);
        ASSERT_TRUE(tree.root) << name;
        const bool rockRidge = name != "OTHER_1234";
        EXPECT_EQ((tree.fileSystems & FS_ROCKRIDGE) != 0, rockRidge) << name;
        EXPECT_EQ(tree.kind, rockRidge ? FileSystemKind::RockRidge : FileSystemKind::Joliet)
            << name;
        EXPECT_NE(FileAt(*tree.root, u"\\lower.txt"), nullptr) << name;
    }
    // Joliet's escape sequences of UCS-2 levels 1, 2 and 3; any other is no Joliet.
    const std::size_t escapes = 17 * kSector + 88;
    ASSERT_EQ(original[escapes], '%');
    for (const char level : {'@', 'C', 'E', 'X'}) {
        std::vector<std::uint8_t> image = original;
        image[escapes + 2] = static_cast<std::uint8_t>(level);
        auto device = TestDiscDevice::ForBytes(image);
        const auto tree = OpenSessionTree(*device, -1, FileSystemKind::Joliet);
        EXPECT_EQ(tree.root != nullptr, level != 'X') << level;
        EXPECT_EQ((tree.fileSystems & FS_JOLIET) != 0, level != 'X') << level;
        if (tree.root) {
            EXPECT_NE(FileAt(*tree.root, u"\\lower.txt"), nullptr) << level;
        }
    }
}

// Rock Ridge names that cannot stand in a path or be a host name get an escaped tree name
// and keep their raw form beside it.
TEST(IsoTree, UnsafeRockRidgeNamesAreEscaped) {
    if (!HaveTools()) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TempDir dir;
    const auto original = testsupport::ReadAll(MakeImage(
        dir, "unsafe", "-R", [](const fs::path& src) { Put(src / "abc.txt", "unsafe"); }));
    // NM: "NM", length, version 1, flags, then the name.
    const std::size_t name = Find(original, "abc.txt");
    ASSERT_EQ(original[name - 5], 'N');
    struct Case {
        std::uint8_t flags;
        std::string stored;
        std::u16string raw;
        const char16_t* tree;
    };
    for (const Case& c :
         {Case{2, "abc.txt", u".", u"%2E"}, Case{4, "abc.txt", u"..", u"%2E%2E"},
          Case{0, "a/c.txt", u"a/c.txt", u"a%2Fc.txt"},
          Case{0, std::string("a\0c.txt", 7), std::u16string(u"a\0c.txt", 7), u"a%00c.txt"}}) {
        std::vector<std::uint8_t> image = original;
        image[name - 1] = c.flags;
        std::copy(c.stored.begin(), c.stored.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(name));
        auto device = TestDiscDevice::ForBytes(image);
        const auto tree = OpenSessionTree(*device, -1, FileSystemKind::RockRidge);
        ASSERT_TRUE(tree.root);
        const File* file = FileAt(*tree.root, (std::u16string(u"\\") + c.tree).c_str());
        ASSERT_NE(file, nullptr) << KString(c.tree).GetUtf8();
        const auto* raw = FileSys::FindRawNameAttribute(*file);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->raw, c.raw);
        EXPECT_TRUE(raw->unsafeAsHostPath);
        EXPECT_EQ(file->GetSize(), 6u);
    }
}

// Damage to a good image, each a clear error (15) in the views it touches, never a crash or
// a hang.
struct Damage {
    const char* name;
    FileSystemKind kind;
    std::function<void(std::vector<std::uint8_t>&, const Directory&)> apply;
};

void PutBoth32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        image[at + 7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The offset of the record named name (its ISO 9660 identifier) in the directory's extent.
std::size_t RecordOffset(const std::vector<std::uint8_t>& image, const FileSys::FSObject& dir,
                         const std::string& name) {
    const auto* alloc = FileSys::FindDirectoryAllocAttr(dir);
    const std::size_t begin = std::size_t{alloc->startSector} * kSector;
    for (std::size_t at = begin + 33; at + name.size() < begin + alloc->size; ++at) {
        if (image[at - 1] == name.size() &&
            std::memcmp(&image[at], name.data(), name.size()) == 0) {
            return at - 33;
        }
    }
    ADD_FAILURE() << "no record " << name;
    return begin;
}

TEST(IsoDamage, GivesAClearError) {
    if (!HaveTools()) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    TempDir dir;
    const fs::path good = MakeImage(dir, "good", "-R", [](const fs::path& src) {
        Put(src / "sub" / "inner" / "deep.txt", "deep");
        Put(src / "file.txt", std::string(3000, 'f'));
        for (int i = 0; i < 60; ++i) {
            Put(src / "many" / ("entry-" + std::to_string(i)), "e");
        }
    });
    const auto original = testsupport::ReadAll(good);
    const std::uint32_t sectors = static_cast<std::uint32_t>(original.size() / kSector);
    const auto goodTree =
        OpenSessionTree(*TestDiscDevice::ForFile(good), -1, FileSystemKind::RockRidge);
    ASSERT_TRUE(goodTree.root);
    const Directory& root = *goodTree.root;
    const std::uint32_t rootSector = FileSys::FindDirectoryAllocAttr(root)->startSector;

    const std::vector<Damage> damages = {
        {"a directory pointing at its parent", FileSystemKind::RockRidge,
         [&](auto& image, const Directory& r) {
             const auto* sub = r.FindByPath(KString(u"\\sub"));
             PutBoth32(image, RecordOffset(image, *sub, "INNER") + 2, rootSector);
         }},
        {"a file past the end", FileSystemKind::RockRidge,
         [&](auto& image, const Directory& r) {
             PutBoth32(image, RecordOffset(image, r, "FILE.TXT;1") + 2, sectors + 10);
         }},
        {"a directory of absurd length", FileSystemKind::RockRidge,
         [&](auto& image, const Directory& r) {
             PutBoth32(image, RecordOffset(image, r, "SUB") + 10, 0x7FFFF800);
         }},
        {"a record crossing its sector", FileSystemKind::RockRidge,
         [&](auto& image, const Directory& r) {
             // The records of the full folder end just before the end of its first sector;
             // a record begins in the gap and runs past the sector's end.
             const auto* many = r.FindByPath(KString(u"\\many"));
             const std::size_t begin =
                 std::size_t{FileSys::FindDirectoryAllocAttr(*many)->startSector} * kSector;
             std::size_t end = begin;
             while (end < begin + kSector && image[end] != 0) {
                 end += image[end];
             }
             ASSERT_LT(end, begin + kSector);
             image[end] =
                 static_cast<std::uint8_t>(std::max<std::size_t>(34, begin + kSector - end + 10));
             image[end + 32] = 1;
         }},
        {"a directory not starting with its own entry", FileSystemKind::RockRidge,
         [&](auto& image, const Directory& r) {
             const auto* sub = r.FindByPath(KString(u"\\sub"));
             image[std::size_t{FileSys::FindDirectoryAllocAttr(*sub)->startSector} * kSector] = 0;
         }},
        {"a continuation area that continues in itself", FileSystemKind::RockRidge,
         [&](auto& image, const Directory& r) {
             // Sector 5 of the system area holds a CE entry pointing at itself; the file's
             // first Rock Ridge entry becomes a CE entry pointing there.
             const std::size_t record = RecordOffset(image, r, "FILE.TXT;1");
             const std::size_t entry = record + 33 + image[record + 32] + 1;
             for (const std::size_t at : {entry, std::size_t{5 * kSector}}) {
                 image[at] = 'C';
                 image[at + 1] = 'E';
                 image[at + 2] = 28;
                 image[at + 3] = 1;
                 PutBoth32(image, at + 4, 5);
                 PutBoth32(image, at + 12, 0);
                 PutBoth32(image, at + 20, 28);
             }
         }},
        {"a continuation area past the end", FileSystemKind::RockRidge,
         [&](auto& image, const Directory& r) {
             const std::size_t record = RecordOffset(image, r, "FILE.TXT;1");
             const std::size_t at = record + 33 + image[record + 32] + 1;
             image[at] = 'C';
             image[at + 1] = 'E';
             image[at + 2] = 28;
             image[at + 3] = 1;
             PutBoth32(image, at + 4, 0x7FFFFF00);
             PutBoth32(image, at + 12, 0);
             PutBoth32(image, at + 20, 100);
         }},
        {"a root past the end", FileSystemKind::ISO9660,
         [&](auto& image, const Directory&) { PutBoth32(image, 16 * kSector + 156 + 2, sectors); }},
        {"a volume of 512-byte blocks", FileSystemKind::RockRidge,
         [&](auto& image, const Directory&) {
             image[16 * kSector + 128] = 0;
             image[16 * kSector + 129] = 2;
         }},
    };
    for (const Damage& damage : damages) {
        std::vector<std::uint8_t> image = original;
        damage.apply(image, root);
        auto device = TestDiscDevice::ForBytes(image);
        EXPECT_EQ(CodeOf([&] { OpenSessionTree(*device, -1, damage.kind); }),
                  ERR_SDK_ERROR_INVALID_FILE_FORMAT)
            << damage.name;
    }
}

// A tree deeper than the reader's bound is refused rather than built.
TEST(IsoDamage, TooDeepTreesAreRefused) {
    if (!HaveTools()) {
        GTEST_SKIP() << "xorriso is not installed";
    }
    TempDir dir;
    fs::path deep = dir / "src";
    for (int i = 0; i < FileSys::ISOLib::ISO9660Reader::kMaxDepth + 8; ++i) {
        deep /= "d";
    }
    fs::create_directories(deep);
    const fs::path image = dir / "deep.iso";
    ASSERT_EQ(testsupport::Run("xorriso -outdev " + Quote(image) + " -map " + Quote(dir / "src") +
                               " / >/dev/null 2>&1"),
              0);
    auto device = TestDiscDevice::ForFile(image);
    EXPECT_EQ(CodeOf([&] { OpenSessionTree(*device, -1, FileSystemKind::ISO9660); }),
              ERR_SDK_ERROR_INVALID_FILE_FORMAT);
}

} // namespace
