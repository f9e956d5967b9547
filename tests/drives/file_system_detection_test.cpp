// Which file systems a track carries: ISO images from genisoimage checked against isoinfo, the
// shared fixtures, empty media, the engine's marker, and track numbers out of range.
#include "TestSupport.h"
#include "api/CallEnums.h"
#include "drives/FileSystemDetection.h"
#include "drives/VDImageDevice.h"
#include "filesys/SessionReader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using DrvLib::FileSystemDetection;
using DrvLib::VDImageDevice;
using Bytes = std::vector<std::uint8_t>;

// UDF is recognised once a UDF reader is among the session readers.
bool HaveUdfReader() {
    for (const auto& reader : FileSys::MakeSessionReaders()) {
        if (reader->Builds(FileSys::FileSystemKind::UDF)) {
            return true;
        }
    }
    return false;
}

FileSystemDetection Detect(const std::filesystem::path& image, std::int32_t track = 1) {
    VDImageDevice device(KString(image.string()), false);
    FileSystemDetection detection;
    EXPECT_EQ(DetectTrackFileSystem(&device, track, detection), 0) << image;
    return detection;
}

std::string Output(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return text;
}

TEST(FileSystemDetection, IsoImagesOfGenisoimageAgreeWithIsoinfo) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "tree" / "boot");
    testsupport::WriteAll(dir / "tree" / "file.txt", Bytes(100, 'f'));
    testsupport::WriteAll(dir / "tree" / "boot" / "boot.img", Bytes(2048, 0xEB));
    const bool udf = HaveUdfReader();
    struct Case {
        const char* name;
        const char* options;
        std::uint32_t bits;
    } const cases[] = {
        {"plain", "", FS_ISO9660},
        {"Joliet", "-J", FS_ISO9660 | FS_JOLIET},
        {"Rock Ridge", "-R", FS_ISO9660 | FS_ROCKRIDGE},
        {"Joliet and Rock Ridge", "-J -R", FS_ISO9660 | FS_JOLIET | FS_ROCKRIDGE},
        {"El Torito", "-b boot/boot.img -no-emul-boot -c boot/boot.cat", FS_ISO9660 | FS_BOOTABLE},
        {"UDF bridge", "-udf", FS_ISO9660 | (udf ? FS_UDF : 0u)},
        {"ISO 9660:1999 descriptor is not Joliet", "-iso-level 4", FS_ISO9660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto iso = dir / "image.iso";
        ASSERT_EQ(testsupport::Run(std::string("genisoimage -quiet ") + c.options + " -o '" +
                                   iso.string() + "' '" + (dir / "tree").string() +
                                   "' 2>/dev/null"),
                  0);
        const FileSystemDetection detection = Detect(iso);
        EXPECT_EQ(detection.FileSystemBits(), c.bits);
        EXPECT_EQ(detection.kind, (c.bits & FS_UDF) != 0 ? FileSystemDetection::kIso9660AndUdf
                                                         : FileSystemDetection::kIso9660);
        EXPECT_FALSE(detection.compressed || detection.encrypted);
        if (testsupport::HaveTool("isoinfo")) {
            const std::string info = Output("isoinfo -d -i '" + iso.string() + "' 2>/dev/null");
            EXPECT_EQ(info.find("Joliet with UCS level") != std::string::npos,
                      (c.bits & FS_JOLIET) != 0)
                << info;
            EXPECT_EQ(info.find("Rock Ridge signatures") != std::string::npos,
                      (c.bits & FS_ROCKRIDGE) != 0)
                << info;
            EXPECT_EQ(info.find("El Torito") != std::string::npos, (c.bits & FS_BOOTABLE) != 0)
                << info;
        }
    }
}

TEST(FileSystemDetection, SharedFixtures) {
    const auto external = testsupport::SharedFixtures() / "external";
    if (!std::filesystem::exists(external / "copying-rr.iso")) {
        GTEST_SKIP() << "no shared fixtures";
    }
    const bool udf = HaveUdfReader();
    EXPECT_EQ(Detect(external / "copying.iso").FileSystemBits(), FS_ISO9660);
    EXPECT_EQ(Detect(external / "copying-rr.iso").FileSystemBits(), FS_ISO9660 | FS_ROCKRIDGE);
    const FileSystemDetection bridge = Detect(external / "test-udf1.iso");
    EXPECT_EQ(bridge.kind,
              udf ? FileSystemDetection::kIso9660AndUdf : FileSystemDetection::kIso9660);
    const FileSystemDetection udfOnly = Detect(external / "udf102.iso");
    EXPECT_EQ(udfOnly.kind, udf ? FileSystemDetection::kUdf : FileSystemDetection::kNone);
    EXPECT_EQ(udfOnly.FileSystemBits() & (FS_JOLIET | FS_ROCKRIDGE | FS_BOOTABLE), 0u);
}

// An image file of count sectors of zeros, with bytes put at offsets.
std::filesystem::path ZeroImage(const testsupport::TempDir& dir, std::size_t count,
                                std::vector<std::pair<std::size_t, std::string>> puts = {}) {
    Bytes bytes(count * 2048, 0);
    for (const auto& [at, text] : puts) {
        std::memcpy(bytes.data() + at, text.data(), text.size());
    }
    const auto path = dir / "crafted.iso";
    testsupport::WriteAll(path, bytes);
    return path;
}

TEST(FileSystemDetection, EmptyMedia) {
    testsupport::TempDir dir;
    const std::string blank = {0x00, 0x20, 0x62, 0x20, 0x01, 0x20, 0x6C, 0x20, 0x02, 0x20, 0x61,
                               0x20, 0x03, 0x20, 0x6E, 0x20, 0x04, 0x20, 0x6B, 0x20, 0x05, 0x20,
                               0x20, 0x06, 0x20, 0x73, 0x20, 0x07, 0x20, 0x65, 0x20, 0x08, 0x20,
                               0x63, 0x20, 0x09, 0x20, 0x74, 0x20, 0x0A, 0x20, 0x6F, 0x20, 0x0B,
                               0x20, 0x72, 0x20, 0x0C, 0x20, 0x0D, 0x20, 0x0E, 0x20, 0x0F, 0x00};
    struct Case {
        const char* name;
        std::size_t sectors;
        std::vector<std::pair<std::size_t, std::string>> puts;
        std::int32_t kind;
    } const cases[] = {
        {"32 sectors of zeros", 64, {}, FileSystemDetection::kEmpty},
        {"a blank drive's text at byte 8",
         64,
         {{5 * 2048 + 8, "EMPTY MEDIA"}},
         FileSystemDetection::kEmpty},
        {"the text at byte 9", 64, {{9, "EMPTY MEDIA"}}, FileSystemDetection::kEmpty},
        {"the blank-sector pattern", 64, {{3 * 2048, blank}}, FileSystemDetection::kEmpty},
        {"data before the text",
         64,
         {{2048, "x"}, {3 * 2048 + 8, "EMPTY MEDIA"}},
         FileSystemDetection::kNone},
        {"data in sector 31", 64, {{31 * 2048 + 100, "x"}}, FileSystemDetection::kNone},
        {"data after sector 31 only", 64, {{40 * 2048, "x"}}, FileSystemDetection::kEmpty},
        {"shorter than 32 sectors", 20, {}, FileSystemDetection::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Detect(ZeroImage(dir, c.sectors, c.puts)).kind, c.kind);
    }
}

TEST(FileSystemDetection, TheEnginesMarkerAndTrackNumbers) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "tree");
    testsupport::WriteAll(dir / "tree" / "a.txt", Bytes(10, 'a'));
    const auto iso = dir / "marked.iso";
    ASSERT_EQ(testsupport::Run("genisoimage -quiet -o '" + iso.string() + "' '" +
                               (dir / "tree").string() + "' 2>/dev/null"),
              0);
    const Bytes original = testsupport::ReadAll(iso);
    struct Case {
        const char* marker;
        bool encrypted, compressed;
    } const cases[] = {
        {"KIVSDKec", true, true},
        {"KIVSDKex", true, false},
        {"KIVSDK-c", false, true},
        {"KIVSDX"
         "ec",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        Bytes bytes = original;
        std::memcpy(bytes.data(), c.marker, 8);
        testsupport::WriteAll(iso, bytes);
        const FileSystemDetection detection = Detect(iso);
        EXPECT_EQ(detection.kind, FileSystemDetection::kIso9660);
        EXPECT_EQ(detection.encrypted, c.encrypted);
        EXPECT_EQ(detection.compressed, c.compressed);
    }

    testsupport::WriteAll(iso, original);
    EXPECT_EQ(Detect(iso, 0).kind, FileSystemDetection::kIso9660) << "the last track";
    EXPECT_EQ(Detect(iso, 2).kind, FileSystemDetection::kEmpty) << "past the last track";
    EXPECT_EQ(Detect(iso, -1).kind, FileSystemDetection::kEmpty);
}

} // namespace
