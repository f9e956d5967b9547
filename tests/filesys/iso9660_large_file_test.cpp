// labels: nosan
// A file over 4 GiB, which ISO 9660 stores in several extents (xorriso, level 3): one file in
// the tree, listed with its whole size, read across its extents' seams. Its image takes about
// 4.4 GB and 20 s to build, so the sanitizer builds leave it out.
#include "IsoListings.h"
#include "TestDiscDevice.h"
#include "TestSupport.h"

#include "filesys/SessionReader.h"
#include "filesys/SessionSource.h"
#include "foundation/FileAttributes.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace isotest;

constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 12345;
constexpr std::uint64_t kNeededSpace = std::uint64_t{10} << 30;

// Marks at a few offsets of an otherwise sparse file.
const std::vector<std::uint64_t>& Marks() {
    static const std::vector<std::uint64_t> marks = {0, 4294965248 - 7, 4294967296 - 5, kSize / 2,
                                                     kSize - 16};
    return marks;
}

std::string MarkText(std::uint64_t offset) {
    return "mark@" + std::to_string(offset) + "!";
}

TEST(IsoLargeFile, OneFileOverFourGiB) {
    if (!testsupport::HaveTool("xorriso") || !testsupport::HaveTool("isoinfo")) {
        GTEST_SKIP() << "xorriso or isoinfo is not installed";
    }
    testsupport::TempDir dir;
    if (fs::space(dir.Path()).available < kNeededSpace) {
        GTEST_SKIP() << "less than 10 GB free for the image";
    }
    const fs::path source = dir / "src";
    fs::create_directories(source);
    const fs::path big = source / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        for (const std::uint64_t offset : Marks()) {
            out.seekp(static_cast<std::streamoff>(offset));
            out << MarkText(offset);
        }
    }
    fs::resize_file(big, kSize);
    testsupport::WriteAll(source / "small.txt", {'s', 'm', 'a', 'l', 'l'});
    const fs::path image = dir / "large.iso";
    ASSERT_EQ(testsupport::Run("xorriso -outdev " + Quote(image) +
                               " -compliance iso_9660_level=3 -map " + Quote(source) +
                               " / >/dev/null 2>&1"),
              0);

    Listing ours;
    ASSERT_EQ(DevdumpListing(image, "--fs rr", ours), 0);
    EXPECT_EQ(ours, XorrisoListing(image));
    EXPECT_EQ(ours.at("/big.bin"), kSize);
    // isoinfo lists each extent; their sizes add up to the file's.
    Listing plain;
    ASSERT_EQ(DevdumpListing(image, "--fs iso", plain), 0);
    EXPECT_EQ(plain, IsoinfoListing(image, false));

    auto device = testsupport::TestDiscDevice::ForFile(image);
    const auto tree = FileSys::OpenSessionTree(*device, -1, FileSys::FileSystemKind::RockRidge);
    ASSERT_TRUE(tree.root);
    const FileSys::File* file = tree.root->FindFile(KString(u"big.bin"));
    ASSERT_NE(file, nullptr);
    ASSERT_GE(file->Extents().size(), 2u);
    std::uint64_t total = 0;
    for (const auto& extent : file->Extents()) {
        total += extent.length;
    }
    EXPECT_EQ(total, kSize);
    FileSys::SessionSource sessionSource(*device, -1);
    for (const std::uint64_t offset : Marks()) {
        const std::string expected = MarkText(offset);
        std::string read(expected.size(), '\0');
        ASSERT_EQ(FileSys::ReadFileData(
                      sessionSource, *file, offset,
                      std::span(reinterpret_cast<std::uint8_t*>(read.data()), read.size())),
                  read.size());
        EXPECT_EQ(read, expected) << offset;
    }

    EXPECT_EQ(testsupport::Run(Quote(Devdump()) + " cat " + Quote(image) + " /big.bin | cmp - " +
                               Quote(big)),
              0);
}

} // namespace
