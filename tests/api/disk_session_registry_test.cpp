// The disc-session registry: sessions of images made by genisoimage and xorriso opened as
// trees and walked through handles (listings cross-checked with xorriso), use counts and shared
// trees, handles after close and handles the registry never gave out, volume information,
// reading files, multi-session images, a blank overwritable disc and a project's own tree.
#include "../drives/EmulatedSystem.h"
#include "../filesys/IsoListings.h"
#include "TestDiscDevice.h"
#include "TestSupport.h"

#include "api/DiskSessionRegistry.h"
#include "drives/ImageDeviceFactory.h"
#include "drives/MediumFormatter.h"
#include "drives/SenseCode.h"
#include "foundation/FileAttributes.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace isotest;
using NewSDK::DiskSessionRegistry;
using Handle = DiskSessionRegistry::Handle;
using Kind = FileSys::FileSystemKind;
using testsupport::TempDir;
using testsupport::TestDiscDevice;

constexpr std::size_t kSector = 2048;
constexpr std::time_t kStamp = 1'600'000'000; // 2020-09-13 12:26:40 UTC

bool HaveTools() {
    return testsupport::HaveTool("genisoimage") && testsupport::HaveTool("xorriso");
}

void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Bytes whose every 16-byte record names its own offset, so a block from the wrong place shows.
std::string Pattern(std::size_t size) {
    std::string bytes;
    for (std::size_t at = 0; bytes.size() < size; at += 16) {
        char record[17];
        std::snprintf(record, sizeof record, "@%014zu\n", at);
        bytes += record;
    }
    bytes.resize(size);
    return bytes;
}

// The tree used by most cases: names of both cases, a nested folder, a file of several sectors.
void FillTree(const fs::path& src) {
    Put(src / "readme.txt", "hello\n");
    Put(src / "Sub" / "Dir" / "deep.txt", "deep file\n");
    Put(src / "Sub" / "big.bin", Pattern(5 * kSector + 123));
    Put(src / "Sub" / "Mixed Case Long Name.text", "long\n");
    fs::create_directories(src / "empty");
    for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator();
         ++it) {
        testsupport::Run("touch -h -d @" + std::to_string(kStamp) + " " + Quote(it->path()));
    }
}

using Fill = std::function<void(const fs::path&)>;

// The image of the tree fill makes, by genisoimage unless another maker (a command taking the
// same options) is named.
fs::path MakeIso(const TempDir& dir, const std::string& name, const std::string& options,
                 const Fill& fill = FillTree, const std::string& maker = "genisoimage") {
    const fs::path source = dir / (name + "-src");
    fs::create_directories(source);
    fill(source);
    const fs::path image = dir / (name + ".iso");
    EXPECT_EQ(testsupport::Run(maker + " -quiet " + options + " -o " + Quote(image) + " " +
                               Quote(source) + " >/dev/null 2>&1"),
              0);
    return image;
}

AutoPtr<DrvLib::MMDevice> ImageDevice(const fs::path& image) {
    return DrvLib::CreateImageDeviceForFile(KString(image.string()), false, DrvLib::MediumType(),
                                            {});
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A packed record field by value: gtest's checks take references, which such fields cannot give.
template <class T>
T Value(T field) {
    return field;
}

std::string Utf8(std::u16string_view text) {
    return KString(text).Utf8String();
}

// Every entry below the session's root through the registry's handles, in the listings' form.
// Each directory is opened with its path as the tree names it and closed again.
void Walk(DiskSessionRegistry& registry, Handle session, const std::string& path,
          const KString& sessionPath, Listing& listing) {
    const Handle directory = registry.OpenDirectory(session, sessionPath);
    ASSERT_NE(directory, nullptr) << path;
    std::int32_t count = -1;
    ASSERT_EQ(registry.GetNumberOfFiles(directory, count), 0);
    for (std::int32_t i = 0; i < count; ++i) {
        tagFileEntry entry;
        ASSERT_EQ(registry.ReadDirectory(directory, i, entry), 0);
        const std::string name = Utf8(RecordText(entry.Name));
        if (entry.Attrib == 16) {
            listing[path + name + "/"] = 0;
            KString child = sessionPath;
            child += u"\\";
            child += KString(RecordText(entry.Name));
            Walk(registry, session, path + name + "/", child, listing);
        } else {
            listing[path + name] = static_cast<std::uint64_t>(entry.FileSize);
        }
    }
    EXPECT_TRUE(registry.CloseDirectory(directory));
}

Listing Walk(DiskSessionRegistry& registry, Handle session) {
    Listing listing;
    Walk(registry, session, "/", KString(), listing);
    return listing;
}

std::string ReadAllOf(DiskSessionRegistry& registry, DrvLib::MMDevice& device, Handle session,
                      const KString& path, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t read = 0;
    EXPECT_EQ(registry.ReadFileContents(
                  &device, session, path, 0,
                  std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), read),
              0);
    bytes.resize(read);
    return bytes;
}

// One image made by genisoimage, its device on the image-file drive, and a registry.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTools()) {
            GTEST_SKIP() << "genisoimage or xorriso is not installed";
        }
    }
    void UseImage(const std::string& name, const std::string& options, const Fill& fill = FillTree,
                  const std::string& maker = "genisoimage") {
        image = MakeIso(dir, name, options, fill, maker);
        device = ImageDevice(image);
        ASSERT_NE(device, nullptr);
    }
    // Every call on a session handle refuses it as unknown.
    void ExpectSessionRefused(Handle session) {
        EXPECT_FALSE(registry.Close(session));
        EXPECT_FALSE(registry.AddUse(session));
        EXPECT_EQ(registry.SessionRoot(session), nullptr);
        EXPECT_EQ(registry.OpenDirectory(session, KString()), nullptr);
        tagUDFVolumeInfo udf;
        tagISOVolumeInfo iso;
        tagBootVolumeInfo boot;
        EXPECT_EQ(registry.GetUDFVolumeInformation(session, udf), 2);
        EXPECT_EQ(registry.GetISOVolumeInformation(session, iso), 2);
        EXPECT_EQ(registry.GetBootVolumeInformation(session, boot), 2);
        std::uint8_t byte = 0;
        std::size_t read = 0;
        EXPECT_EQ(registry.ReadFileContents(device.get(), session, KString(u"readme.txt"), 0,
                                            std::span(&byte, 1), read),
                  2);
    }
    // Session 1 as that kind; null, with a failure, when it gives no handle.
    Handle OpenFirst(Kind kind) {
        Handle session = nullptr;
        EXPECT_EQ(registry.Open(device.get(), 1, session, kind), 0);
        EXPECT_NE(session, nullptr);
        return session;
    }

    TempDir dir;
    fs::path image;
    AutoPtr<DrvLib::MMDevice> device;
    DiskSessionRegistry registry;
};

// Each view of a Rock Ridge and Joliet image (made by genisoimage, then by xorriso) walks
// through the handles as xorriso lists it (Rock Ridge names, Joliet names), the plain view as
// isoinfo lists the ISO 9660 names; Any shares a view already open. Files read back byte for
// byte.
TEST_F(Registry, ViewsWalkAsIndependentReadersListThem) {
    if (!testsupport::HaveTool("isoinfo")) {
        GTEST_SKIP() << "isoinfo is not installed";
    }
    for (const std::string maker : {"genisoimage", "xorriso -as mkisofs"}) {
        SCOPED_TRACE(maker);
        const std::string name = maker.substr(0, maker.find(' '));
        ASSERT_NO_FATAL_FAILURE(UseImage(name, "-R -J", FillTree, maker));
        struct Case {
            Kind kind;
            Listing expected;
        };
        const Case cases[] = {
            {Kind::RockRidge, XorrisoListing(image)},
            {Kind::Joliet, XorrisoListing(image, true)},
            {Kind::ISO9660, IsoinfoListing(image, false)},
        };
        std::vector<Handle> handles;
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.kind));
            ASSERT_FALSE(c.expected.empty());
            const Handle session = OpenFirst(c.kind);
            ASSERT_NE(session, nullptr);
            EXPECT_EQ(Walk(registry, session), c.expected);
            handles.push_back(session);
        }
        EXPECT_NE(handles[0], handles[1]);
        EXPECT_NE(handles[1], handles[2]);
        // -1 is the same (only) session.
        Handle any = nullptr;
        ASSERT_EQ(registry.Open(device.get(), -1, any, Kind::Any), 0);
        EXPECT_TRUE(any == handles[0] || any == handles[1] || any == handles[2]);

        const fs::path source = dir / (name + "-src");
        for (const auto& [path, size] : FolderListing(source)) {
            if (path.back() == '/') {
                continue;
            }
            std::string sessionPath = path;
            std::replace(sessionPath.begin(), sessionPath.end(), '/', '\\');
            EXPECT_EQ(ReadAllOf(registry, *device, handles[0], KString(sessionPath), size + 100),
                      Text(testsupport::ReadAll(source / path.substr(1))))
                << path;
        }
    }
    EXPECT_EQ(registry.EntryCount(), 6u);
}

// A UDF 2.01 volume the Linux kernel filled (shared fixture): the walk gives its manifest's
// paths and sizes, every file reads back with the manifest's checksum, and the volume
// information agrees with udfinfo.
TEST_F(Registry, KernelWrittenUdfVolume) {
    const fs::path packed =
        testsupport::SharedFixtures() / "generated" / "udf" / "udf201-hd.img.xz";
    if (!fs::exists(packed) || !testsupport::HaveTool("xz") ||
        !testsupport::HaveTool("sha256sum")) {
        GTEST_SKIP() << "the shared fixtures, xz or sha256sum are missing";
    }
    image = dir / "udf201-hd.img";
    ASSERT_EQ(testsupport::Run("xz -dc " + Quote(packed) + " > " + Quote(image)), 0);
    device = ImageDevice(image);
    ASSERT_NE(device, nullptr);
    Handle session = nullptr;
    ASSERT_EQ(registry.Open(device.get(), -1, session, Kind::Any), 0);
    ASSERT_NE(session, nullptr);

    Listing expected;
    std::map<std::string, std::string> sums;
    std::ifstream manifest(packed.parent_path() / "tree.manifest");
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string path, size, sum;
        std::getline(fields, path, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, sum, '\t');
        expected["/" + path] = path.back() == '/' ? 0 : std::stoull(size);
        if (path.back() != '/') {
            sums["./" + path] = sum;
        }
    }
    ASSERT_EQ(expected.size(), 74u + 22u);
    const Listing walked = Walk(registry, session);
    // Of two names that differ only in case the tree holds the later one as "New_...".
    for (const auto& [path, size] : walked) {
        const std::size_t leaf = path.rfind('/') + 1;
        if (expected.count(path) != 0 || path.compare(leaf, 4, "New_") != 0) {
            continue;
        }
        const std::string original = path.substr(0, leaf) + path.substr(leaf + 4);
        if (expected.count(original) == 1) {
            expected[path] = expected[original];
            expected.erase(original);
            sums["." + path] = sums["." + original];
            sums.erase("." + original);
        }
    }
    EXPECT_EQ(walked, expected);

    const fs::path copy = dir / "copy";
    fs::create_directories(copy);
    for (const auto& [path, size] : expected) {
        if (path.back() == '/') {
            fs::create_directories(copy / path.substr(1));
            continue;
        }
        std::string sessionPath = path;
        std::replace(sessionPath.begin(), sessionPath.end(), '/', '\\');
        const std::string bytes =
            ReadAllOf(registry, *device, session, KString(sessionPath), size + 1);
        testsupport::WriteAll(copy / path.substr(1),
                              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    std::string out;
    ASSERT_EQ(Capture("cd " + Quote(copy) + " && find . -type f -exec sha256sum {} +", out), 0);
    std::map<std::string, std::string> read;
    for (const std::string& line : Lines(out)) {
        read[line.substr(66)] = line.substr(0, 64);
    }
    EXPECT_EQ(read, sums);

    tagUDFVolumeInfo info;
    ASSERT_EQ(registry.GetUDFVolumeInformation(session, info), 0);
    EXPECT_EQ(Utf8(RecordText(info.VolumeLabel)), "UDF201_HD");
    EXPECT_EQ(Value(info.Version), 0x201);
    EXPECT_EQ(Value(info.FileCount), 74);
    EXPECT_EQ(Value(info.DirCount), 23);
}

// Opening one session twice shares its tree; the handle stays good until the last Close, and
// after that neither it nor its directory handles work, and a later Open reads afresh.
TEST_F(Registry, UseCountsShareATreeUntilTheLastClose) {
    ASSERT_NO_FATAL_FAILURE(UseImage("uses", "-R -J"));

    Handle first = nullptr;
    Handle second = nullptr;
    ASSERT_EQ(registry.Open(device.get(), 1, first, Kind::Any), 0);
    ASSERT_EQ(registry.Open(device.get(), 1, second, Kind::Any), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(registry.EntryCount(), 1u);
    const Handle sub = registry.OpenDirectory(first, KString(u"Sub"));
    ASSERT_NE(sub, nullptr);

    EXPECT_TRUE(registry.Close(first));
    std::int32_t count = 0;
    EXPECT_EQ(registry.GetNumberOfFiles(sub, count), 0) << "one use left";
    EXPECT_EQ(count, 3);
    EXPECT_EQ(registry.SessionRoot(first), first);

    EXPECT_TRUE(registry.Close(first));
    ExpectSessionRefused(first);
    EXPECT_EQ(registry.GetNumberOfFiles(sub, count), 3);
    tagFileEntry entry;
    EXPECT_EQ(registry.ReadDirectory(sub, 0, entry), 2);
    EXPECT_FALSE(registry.CloseDirectory(sub));

    // The closed entry goes when the session is opened again; the new tree serves as before.
    Handle again = nullptr;
    ASSERT_EQ(registry.Open(device.get(), 1, again, Kind::Any), 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(registry.EntryCount(), 1u);
    if (again != first) {
        EXPECT_EQ(registry.GetNumberOfFiles(sub, count), 3) << "a handle of the deleted tree";
    }
    EXPECT_EQ(Walk(registry, again), XorrisoListing(image));

    // AddUse keeps the session for a job after the client's Close.
    EXPECT_TRUE(registry.AddUse(again));
    EXPECT_TRUE(registry.Close(again));
    EXPECT_NE(registry.SessionRoot(again), nullptr);
    EXPECT_TRUE(registry.Close(again));
    EXPECT_EQ(registry.SessionRoot(again), nullptr);
}

// Handles the registry never gave out are refused by every call, whatever they point at.
TEST_F(Registry, ForeignHandlesAreRefused) {
    ASSERT_NO_FATAL_FAILURE(UseImage("foreign", "-R"));
    const Handle session = OpenFirst(Kind::Any);
    ASSERT_NE(session, nullptr);
    auto* root = static_cast<FileSys::Directory*>(session);
    FileSys::Directory* sub = root->FindDirectory(KString(u"Sub"));
    ASSERT_NE(sub, nullptr);
    int local = 0;
    std::vector<std::uint8_t> heap(64, 0xEE);

    // A directory never opened, a file node, a node of another tree, a local, heap bytes, null,
    // and an address just past the root.
    FileSys::Directory other(FileTimes(), 0);
    const Handle foreign[] = {
        sub,     root->FindFile(KString(u"readme.txt")),       &other, &local, heap.data(),
        nullptr, reinterpret_cast<std::uint8_t*>(session) + 1,
    };
    for (const Handle handle : foreign) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(handle));
        std::int32_t count = 0;
        tagFileEntry entry;
        EXPECT_EQ(registry.GetNumberOfFiles(handle, count), 3);
        EXPECT_EQ(registry.ReadDirectory(handle, 0, entry), 2);
        EXPECT_FALSE(registry.CloseDirectory(handle));
        ExpectSessionRefused(handle);
    }
    EXPECT_EQ(heap, std::vector<std::uint8_t>(64, 0xEE));
    // A directory handle does not serve as a session handle.
    const Handle opened = registry.OpenDirectory(session, KString(u"Sub"));
    ASSERT_EQ(opened, sub);
    EXPECT_EQ(registry.OpenDirectory(opened, KString()), nullptr);
    EXPECT_FALSE(registry.Close(opened));
    EXPECT_TRUE(registry.Close(session));
}

// Paths name directories ignoring case, with or without the leading '\'; the empty path is the
// root, whose handle is the session's; entries carry what the tree knows of each child.
TEST_F(Registry, DirectoriesAndTheirEntries) {
    ASSERT_NO_FATAL_FAILURE(UseImage("entries", "-R"));
    const Handle session = OpenFirst(Kind::RockRidge);
    ASSERT_NE(session, nullptr);

    EXPECT_EQ(registry.OpenDirectory(session, KString()), session);
    EXPECT_EQ(registry.OpenDirectory(session, KString(u"\\")), session);
    const Handle upper = registry.OpenDirectory(session, KString(u"SUB\\DIR"));
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(registry.OpenDirectory(session, KString(u"sub\\dir")), upper);
    EXPECT_EQ(registry.OpenDirectory(session, KString(u"\\Sub\\Dir")), upper);
    for (const char16_t* bad : {u"Sub\\big.bin", u"nothing", u"Sub\\\\Dir", u"Sub\\Dir\\x"}) {
        EXPECT_EQ(registry.OpenDirectory(session, KString(bad)), nullptr) << Utf8(bad);
    }
    // Three uses: the third CloseDirectory leaves it closed.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(registry.CloseDirectory(upper));
    }
    EXPECT_FALSE(registry.CloseDirectory(upper));
    std::int32_t count = 0;
    EXPECT_EQ(registry.GetNumberOfFiles(upper, count), 3);

    const Handle sub = registry.OpenDirectory(session, KString(u"sub"));
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(registry.GetNumberOfFiles(sub, count), 0);
    ASSERT_EQ(count, 3);
    tagFileEntry entry;
    EXPECT_EQ(registry.ReadDirectory(sub, count, entry), 168);
    EXPECT_EQ(registry.ReadDirectory(sub, -1, entry), 168);

    std::vector<std::string> names;
    std::tm local{};
    ::localtime_r(&kStamp, &local);
    const auto bytes = testsupport::ReadAll(image);
    for (std::int32_t i = 0; i < count; ++i) {
        std::memset(&entry, 0x5A, sizeof entry);
        ASSERT_EQ(registry.ReadDirectory(sub, i, entry), 0);
        const std::string name = Utf8(RecordText(entry.Name));
        names.push_back(name);
        EXPECT_EQ(Utf8(RecordText(entry.Path)), "sub") << "the text it was opened with";
        EXPECT_EQ(RecordText(entry.Origin).size(), 0u);
        const tagFileTime time = entry.DateTime.Time;
        EXPECT_EQ(time.Year, local.tm_year);
        EXPECT_EQ(time.Month, local.tm_mon + 1);
        EXPECT_EQ(time.Day, local.tm_mday);
        EXPECT_EQ(time.Hour, local.tm_hour);
        EXPECT_EQ(time.Minute, local.tm_min);
        EXPECT_EQ(time.Second, local.tm_sec);
        EXPECT_EQ(std::accumulate(std::begin(entry.Reserved), std::end(entry.Reserved), 0), 0);
        const std::int32_t address = entry.Address;
        const std::int64_t size = entry.FileSize;
        if (name == "Dir") {
            EXPECT_EQ(Value(entry.Attrib), 16);
            EXPECT_EQ(size, 2048);
            // A directory's extent begins with its own record ("." is the byte 0).
            ASSERT_LT(std::size_t(address) * kSector + 34, bytes.size());
            EXPECT_EQ(bytes[std::size_t(address) * kSector + 33], 0);
        } else {
            EXPECT_EQ(Value(entry.Attrib), 0);
            const std::string expected =
                Text(testsupport::ReadAll(dir / "entries-src" / "Sub" / name));
            EXPECT_EQ(size, static_cast<std::int64_t>(expected.size()));
            ASSERT_LE(std::size_t(address) * kSector + expected.size(), bytes.size());
            EXPECT_EQ(std::string(bytes.begin() + std::ptrdiff_t(address) * kSector,
                                  bytes.begin() + std::ptrdiff_t(address) * kSector +
                                      std::ptrdiff_t(expected.size())),
                      expected);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "Dir", "Mixed Case Long Name.text"}));
}

// Reading a file: any offset and size, clamped to the file's end; nothing at or past the end;
// paths without a file name or naming nothing; unreadable sectors give zeros in their place.
TEST_F(Registry, ReadFileContentsWithinAndBeyondTheFile) {
    ASSERT_NO_FATAL_FAILURE(UseImage("read", "-R"));
    // A device whose sectors can be made to fail.
    device = TestDiscDevice::ForFile(image);
    auto* disc = static_cast<TestDiscDevice*>(device.get());
    const Handle session = OpenFirst(Kind::Any);
    ASSERT_NE(session, nullptr);
    const std::string big = Pattern(5 * kSector + 123);
    const KString path(u"\\SUB\\BIG.BIN");

    struct Case {
        std::uint64_t offset;
        std::size_t size;
        std::size_t expected;
    };
    const Case cases[] = {
        {0, big.size(), big.size()},
        {1000, 3000, 3000},               // across a sector boundary
        {2048, 2048, 2048},               // one whole sector
        {big.size() - 10, 100, 10},       // clamped at the end
        {big.size(), 100, 0},             // at the end
        {big.size() + 5000, 100, 0},      // past it
        {std::uint64_t{1} << 62, 100, 0}, // far past it
        {0, 10 * big.size(), big.size()}, // a buffer larger than the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<std::uint8_t> buffer(c.size, 0xEE);
        std::size_t read = 12345;
        ASSERT_EQ(registry.ReadFileContents(device.get(), session, path, c.offset, buffer, read),
                  0);
        ASSERT_EQ(read, c.expected);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + std::ptrdiff_t(read)),
                  big.substr(std::min<std::uint64_t>(c.offset, big.size()), read));
        EXPECT_TRUE(std::all_of(buffer.begin() + std::ptrdiff_t(read), buffer.end(),
                                [](std::uint8_t b) { return b == 0xEE; }))
            << "nothing written past what was read";
    }

    std::vector<std::uint8_t> buffer(16);
    std::size_t read = 7;
    const std::pair<const char16_t*, int> paths[] = {
        {u"", 7},
        {u"\\", 7},
        {u"Sub\\", 7},
        {u"missing.txt", 2},
        {u"Sub", 2},
        {u"nothing\\x", 2},
        {u"sub\\dir\\deep.txt\\x", 2},
    };
    for (const auto& [bad, code] : paths) {
        EXPECT_EQ(registry.ReadFileContents(device.get(), session, KString(bad), 0, buffer, read),
                  code)
            << Utf8(bad);
        EXPECT_EQ(read, 0u);
    }
    EXPECT_EQ(registry.ReadFileContents(nullptr, session, path, 0, buffer, read), 4);
    ASSERT_EQ(
        registry.ReadFileContents(device.get(), session, KString(u"readme.txt"), 0, buffer, read),
        0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + std::ptrdiff_t(read)), "hello\n");

    // The file's third sector fails: its 2048 bytes read as zeros, the rest as stored.
    const auto* file = static_cast<FileSys::Directory*>(session)->FindByPath(path)->AsFile();
    ASSERT_NE(file, nullptr);
    disc->failing.insert(file->GetStartSector() + 2);
    std::vector<std::uint8_t> whole(big.size());
    ASSERT_EQ(registry.ReadFileContents(device.get(), session, path, 0, whole, read), 0);
    ASSERT_EQ(read, big.size());
    std::string expected = big;
    std::fill(expected.begin() + 2 * kSector, expected.begin() + 3 * kSector, '\0');
    EXPECT_EQ(std::string(whole.begin(), whole.end()), expected);
}

// A file stored in several extents (an independent image) reads in file order.
TEST(DiskSessionRegistry, MultiExtentFileReadsInOrder) {
    const fs::path image = testsupport::SharedFixtures() / "external" / "multi_extent_8k.iso";
    if (!fs::exists(image) || !testsupport::HaveTool("xorriso")) {
        GTEST_SKIP() << "the shared fixtures or xorriso are missing";
    }
    TempDir dir;
    auto device = ImageDevice(image);
    ASSERT_NE(device, nullptr);
    DiskSessionRegistry registry;
    Handle session = nullptr;
    ASSERT_EQ(registry.Open(device.get(), -1, session, Kind::Any), 0);
    ASSERT_NE(session, nullptr);
    const Listing listing = Walk(registry, session);
    const fs::path extracted = dir / "x";
    fs::create_directories(extracted);
    testsupport::Run("xorriso -osirrox on -indev " + Quote(image) + " -extract / " +
                     Quote(extracted) + " >/dev/null 2>&1");
    EXPECT_EQ(listing, FolderListing(extracted));
    bool multi = false;
    for (const auto& [path, size] : listing) {
        if (path.back() == '/') {
            continue;
        }
        std::string sessionPath = path;
        std::replace(sessionPath.begin(), sessionPath.end(), '/', '\\');
        const auto* file =
            static_cast<FileSys::Directory*>(session)->FindByPath(KString(sessionPath))->AsFile();
        multi = multi || file->Extents().size() > 1;
        EXPECT_EQ(ReadAllOf(registry, *device, session, KString(sessionPath), size),
                  Text(testsupport::ReadAll(extracted / path.substr(1))))
            << path;
    }
    EXPECT_TRUE(multi) << "the fixture holds a file of several extents";
}

// Two sessions written one after the other: the last session (-1 or 2) shares one tree and
// holds both sessions' files; session 1 has a tree of its own; a session the disc does not
// hold gives 28.
TEST_F(Registry, MultiSessionImage) {
    const fs::path first =
        MakeIso(dir, "first", "-R -J", [](const fs::path& src) { Put(src / "old.txt", "old\n"); });
    const auto firstBytes = testsupport::ReadAll(first);
    const auto next = static_cast<std::uint32_t>(firstBytes.size() / kSector) + 150;
    const fs::path second =
        MakeIso(dir, "second", "-R -J -C 0," + std::to_string(next) + " -M " + Quote(first),
                [](const fs::path& src) { Put(src / "new.txt", "new data\n"); });
    std::vector<std::uint8_t> disc = firstBytes;
    disc.resize(std::size_t{next} * kSector);
    const auto secondBytes = testsupport::ReadAll(second);
    disc.insert(disc.end(), secondBytes.begin(), secondBytes.end());
    device = TestDiscDevice::ForBytes(disc, 0, {0, next});

    Handle last = nullptr;
    Handle two = nullptr;
    Handle one = nullptr;
    ASSERT_EQ(registry.Open(device.get(), -1, last, Kind::Any), 0);
    ASSERT_EQ(registry.Open(device.get(), 2, two, Kind::Any), 0);
    ASSERT_EQ(registry.Open(device.get(), 1, one, Kind::Any), 0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(two, last);
    ASSERT_NE(one, nullptr);
    EXPECT_NE(one, last);
    EXPECT_EQ(Walk(registry, last), (Listing{{"/new.txt", 9}, {"/old.txt", 4}}));
    EXPECT_EQ(Walk(registry, one), (Listing{{"/old.txt", 4}}));
    EXPECT_EQ(ReadAllOf(registry, *device, last, KString(u"old.txt"), 100), "old\n");
    EXPECT_EQ(ReadAllOf(registry, *device, last, KString(u"new.txt"), 100), "new data\n");
    tagISOVolumeInfo info;
    ASSERT_EQ(registry.GetISOVolumeInformation(last, info), 0);
    EXPECT_EQ(Value(info.VolumeDescriptorAddress), static_cast<std::int32_t>(next + 16));
    ASSERT_EQ(registry.GetISOVolumeInformation(one, info), 0);
    EXPECT_EQ(Value(info.VolumeDescriptorAddress), 16);

    Handle third = reinterpret_cast<Handle>(1);
    EXPECT_EQ(registry.Open(device.get(), 3, third, Kind::Any), 28);
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(registry.Open(nullptr, 1, third, Kind::Any), 4);
}

// The same session number on two image files is two sessions.
TEST_F(Registry, SessionsOfDifferentImagesAreApart) {
    ASSERT_NO_FATAL_FAILURE(UseImage("a", "-R", [](const fs::path& s) { Put(s / "a.txt", "a"); }));
    const fs::path a = image;
    const Handle ha = OpenFirst(Kind::Any);
    ASSERT_NO_FATAL_FAILURE(UseImage("b", "-R", [](const fs::path& s) { Put(s / "b.txt", "bb"); }));
    const Handle hb = OpenFirst(Kind::Any);
    ASSERT_TRUE(ha != nullptr && hb != nullptr);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(Walk(registry, ha), (Listing{{"/a.txt", 1}}));
    EXPECT_EQ(Walk(registry, hb), (Listing{{"/b.txt", 2}}));
    // A second device object on the same image shares the tree.
    auto againA = ImageDevice(a);
    Handle ha2 = nullptr;
    ASSERT_EQ(registry.Open(againA.get(), 1, ha2, Kind::Any), 0);
    EXPECT_EQ(ha2, ha);
}

// A UDF bridge image opens as UDF for Any, with its volume information; the ISO 9660 view of
// the same session is a tree of its own without UDF data. An empty UDF volume (mkudffs) gives
// no handle.
TEST_F(Registry, UdfSessionsAndVolumeInformation) {
    if (!testsupport::HaveTool("mkudffs")) {
        GTEST_SKIP() << "mkudffs is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(UseImage("bridge", "-udf -R -J -V BRIDGE_LABEL"));
    const Handle udf = OpenFirst(Kind::Any);
    ASSERT_NE(udf, nullptr);
    EXPECT_EQ(Walk(registry, udf), FolderListing(dir / "bridge-src"));
    tagUDFVolumeInfo info;
    ASSERT_EQ(registry.GetUDFVolumeInformation(udf, info), 0);
    EXPECT_EQ(Utf8(RecordText(info.VolumeLabel)), "BRIDGE_LABEL");
    EXPECT_EQ(Value(info.FileCount), 4);
    EXPECT_EQ(Value(info.DirCount), 4) << "the root and three folders";
    tagISOVolumeInfo iso;
    tagBootVolumeInfo boot;
    EXPECT_EQ(registry.GetBootVolumeInformation(udf, boot), 1);

    const Handle plain = OpenFirst(Kind::ISO9660);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain, udf);
    EXPECT_EQ(registry.GetUDFVolumeInformation(plain, info), 1);
    ASSERT_EQ(registry.GetISOVolumeInformation(plain, iso), 0);
    EXPECT_EQ(Utf8(RecordText(iso.VolumeLabel)), "BRIDGE_LABEL");
    EXPECT_EQ(OpenFirst(Kind::UDF), udf);

    const fs::path empty = dir / "empty.iso";
    ASSERT_EQ(testsupport::Run("mkudffs --media-type=hd --blocksize=2048 " + Quote(empty) +
                               " 4096 >/dev/null 2>&1"),
              0);
    auto emptyDevice = ImageDevice(empty);
    ASSERT_NE(emptyDevice, nullptr);
    Handle none = reinterpret_cast<Handle>(1);
    EXPECT_EQ(registry.Open(emptyDevice.get(), -1, none, Kind::Any), 0);
    EXPECT_EQ(none, nullptr);
}

// The boot view of an El Torito image (kind 3 only): the catalog and the boot image as files,
// with the boot record's information; Any never gives it.
TEST_F(Registry, BootView) {
    const std::string bootBytes = Pattern(4 * kSector);
    ASSERT_NO_FATAL_FAILURE(
        UseImage("boot", "-R -b boot.img -c boot.cat -no-emul-boot -boot-load-size 4",
                 [&](const fs::path& src) { Put(src / "boot.img", bootBytes); }));
    const Handle view = OpenFirst(Kind::Boot);
    ASSERT_NE(view, nullptr);
    const Listing listing = Walk(registry, view);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing.at("/BootCatalog.cat"), 2048u);
    const std::string loaded =
        ReadAllOf(registry, *device, view, KString(u"BootImage.img"), listing.at("/BootImage.img"));
    EXPECT_EQ(loaded, bootBytes.substr(0, loaded.size()));
    tagBootVolumeInfo boot;
    ASSERT_EQ(registry.GetBootVolumeInformation(view, boot), 0);
    EXPECT_EQ(Value(boot.VolumeDescriptorAddress), 17);
    EXPECT_EQ(Value(boot.BootInfo.SectorCount), 4);

    const Handle any = OpenFirst(Kind::Any);
    ASSERT_NE(any, nullptr);
    EXPECT_NE(any, view);
    Listing expected = FolderListing(dir / "boot-src");
    expected["/boot.cat"] = 2048;
    EXPECT_EQ(Walk(registry, any), expected);
}

// A blank DVD+RW holds one formatted session with nothing in it: no handle, result 0.
TEST(DiskSessionRegistry, BlankOverwritableDiscGivesNoHandle) {
    emulated::EmulatedSystem system("DVD+RW");
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    DrvLib::MediumFormatter formatter(nullptr);
    ASSERT_EQ(formatter.FormatDVDPlusRW(*device, 0), 0);
    DiskSessionRegistry registry;
    for (const std::int32_t session : {-1, 1}) {
        Handle handle = reinterpret_cast<Handle>(1);
        EXPECT_EQ(registry.Open(device.get(), session, handle, Kind::Any), 0) << session;
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(registry.EntryCount(), 0u);
}

// A project's tree browsed as session 0: reused while open, left to its project, and its
// handles refused once the project drops the directory they name or the project goes.
TEST(DiskSessionRegistry, ProjectTreeAsSessionZero) {
    auto root = FileSys::Directory::Create(FileTimes(), 0);
    auto folder = FileSys::Directory::Create(FileTimes(), 0);
    folder->AddChild(KString(u"inner.txt"),
                     FileSys::File::Create(KString(u"/home/user/inner.txt"), FileTimes(), 0, 42));
    folder->AddChild(KString(u"Nested"), FileSys::Directory::Create(FileTimes(), 0));
    root->AddChild(KString(u"Folder"), std::move(folder));
    int owner = 0;
    const auto* project = reinterpret_cast<const Projects::IProject*>(&owner);

    DiskSessionRegistry registry;
    Handle handle = nullptr;
    EXPECT_EQ(registry.RegisterTree(nullptr, root.get(), handle), 4);
    EXPECT_EQ(registry.RegisterTree(project, nullptr, handle), 4);
    ASSERT_EQ(registry.RegisterTree(project, root.get(), handle), 0);
    EXPECT_EQ(handle, root.get());
    Handle again = nullptr;
    ASSERT_EQ(registry.RegisterTree(project, root.get(), again), 0);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(registry.EntryCount(), 1u);

    const Handle directory = registry.OpenDirectory(handle, KString(u"\\folder"));
    ASSERT_NE(directory, nullptr);
    tagFileEntry entry;
    ASSERT_EQ(registry.ReadDirectory(directory, 0, entry), 0);
    EXPECT_EQ(Utf8(RecordText(entry.Name)), "inner.txt");
    EXPECT_EQ(Utf8(RecordText(entry.Origin)), "/home/user/inner.txt");
    EXPECT_EQ(Value(entry.FileSize), 42);
    const Handle nested = registry.OpenDirectory(handle, KString(u"Folder\\Nested"));
    ASSERT_NE(nested, nullptr);

    // The project drops the folder: the handles into it no longer work.
    auto removed = root->RemoveChild(root->FindChild(KString(u"Folder")));
    removed.reset();
    std::int32_t count = 0;
    EXPECT_EQ(registry.GetNumberOfFiles(directory, count), 3);
    EXPECT_EQ(registry.ReadDirectory(nested, 0, entry), 2);
    ASSERT_EQ(registry.GetNumberOfFiles(handle, count), 3) << "the root was never opened";
    const Handle rootDirectory = registry.OpenDirectory(handle, KString());
    ASSERT_EQ(registry.GetNumberOfFiles(rootDirectory, count), 0);
    EXPECT_EQ(count, 0);

    // Closed twice it is stale; registering again makes a new entry under the same root.
    EXPECT_TRUE(registry.Close(handle));
    EXPECT_TRUE(registry.Close(handle));
    EXPECT_EQ(registry.OpenDirectory(handle, KString()), nullptr);
    ASSERT_EQ(registry.RegisterTree(project, root.get(), again), 0);
    EXPECT_EQ(again, root.get());
    EXPECT_EQ(registry.EntryCount(), 1u);

    registry.ForgetProject(project);
    EXPECT_EQ(registry.EntryCount(), 0u);
    EXPECT_EQ(registry.OpenDirectory(handle, KString()), nullptr);
    ASSERT_EQ(registry.RegisterTree(project, root.get(), again), 0);
    // The registry's end leaves the project's tree alone.
}

// Damaged images and unreadable sectors end Open with the readers' codes, never a handle.
TEST_F(Registry, DamagedImagesAndReadErrors) {
    for (const char* name : {"bad-dir.iso", "malformed.iso"}) {
        const fs::path bad = testsupport::SharedFixtures() / "external" / name;
        if (!fs::exists(bad)) {
            GTEST_SKIP() << "the shared fixtures are missing";
        }
        device = ImageDevice(bad);
        ASSERT_NE(device, nullptr);
        Handle handle = reinterpret_cast<Handle>(1);
        EXPECT_EQ(registry.Open(device.get(), -1, handle, Kind::Any), 15) << name;
        EXPECT_EQ(handle, nullptr) << name;
    }
    EXPECT_EQ(registry.EntryCount(), 0u);
    ASSERT_NO_FATAL_FAILURE(UseImage("unreadable", "-R"));
    auto disc = TestDiscDevice::ForFile(image);
    disc->failing.insert(16);
    Handle handle = reinterpret_cast<Handle>(1);
    EXPECT_EQ(registry.Open(disc.get(), 1, handle, Kind::Any),
              DrvLib::SenseToErrorCode(DrvLib::SenseCodeConstants::UnrecoveredReadError));
    EXPECT_EQ(handle, nullptr);
}

} // namespace
