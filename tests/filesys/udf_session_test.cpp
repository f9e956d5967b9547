// The UDF reader through the device interface on images changed or damaged on purpose: packets
// moved to the spare area, a VAT written again at the end, the writer's damaged variants,
// unreadable sectors and cut images. Damage gives a clear error, never a wrong tree.
#include "UdfListings.h"

#include "drives/SenseCode.h"
#include "filesys/DiscFields.h"
#include "filesys/SessionReader.h"
#include "filesys/SessionSource.h"
#include "filesys/UDFReader.h"
#include "foundation/Crc16.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileAttributes.h"
#include "foundation/KException.h"
#include "writers/UdfWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace udftest;
using FileSys::File;
using FileSys::FileSystemKind;
using FileSys::Le16;
using FileSys::Le32;
using FileSys::OpenSessionTree;
using testsupport::TempDir;
using testsupport::TestDiscDevice;
using testwriters::UdfDamageKind;
using testwriters::UdfNode;
using testwriters::UdfWriterOptions;

constexpr std::size_t kSector = 2048;

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct Failure {
    std::int32_t code = 0;
    std::string message;
};

Failure FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const KException& error) {
        return {error.GetCode(), KString(error.GetMessage()).Utf8String()};
    }
    return {};
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Seals a descriptor changed by hand: its tag's location, CRC and checksum.
void Seal(std::uint8_t* descriptor, std::uint32_t location) {
    Put32(descriptor + 12, location);
    const std::uint16_t crc = UpdateCrc16(0, descriptor + 16, Le16(descriptor + 10));
    descriptor[8] = static_cast<std::uint8_t>(crc);
    descriptor[9] = static_cast<std::uint8_t>(crc >> 8);
    std::uint8_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        sum = static_cast<std::uint8_t>(sum + (i == 4 ? 0 : descriptor[i]));
    }
    descriptor[4] = sum;
}

std::uint8_t* SectorAt(std::vector<std::uint8_t>& image, std::uint64_t sector) {
    return image.data() + sector * kSector;
}

const FileSys::File* FileAt(const FileSys::Directory& root, const char16_t* path) {
    const FileSys::FSObject* node = root.FindByPath(KString(path));
    return node != nullptr ? node->AsFile() : nullptr;
}

UdfNode SmallTree() {
    UdfNode big = UdfNode::File("fragmented.bin", std::vector<std::uint8_t>(7 * 2048 + 5, 0x5A));
    big.fragmented = true;
    return UdfNode::Folder("",
                           {UdfNode::File("block.bin", std::vector<std::uint8_t>(6000, 0xA5)),
                            UdfNode::File("note.txt", "embedded\n"),
                            UdfNode::Folder("sub", {big, UdfNode::File("inner.txt", "inner\n")})});
}

fs::path GeneratedImage(const TempDir& dir, const char* name) {
    const fs::path packed =
        testsupport::SharedFixtures() / "generated" / "udf" / (std::string(name) + ".img.xz");
    if (!fs::exists(packed) || !testsupport::HaveTool("xz")) {
        return {};
    }
    const fs::path image = dir / (std::string(name) + ".img");
    EXPECT_EQ(testsupport::Run("xz -dc " + Quote(packed) + " > " + Quote(image)), 0);
    return image;
}

// A packet of the sparable image moved to the first spare packet, with both sparing tables
// saying so: the tree and the moved file read as before, from the spare packet.
TEST(UdfSparable, ReadsMovedPacketsFromTheSpareArea) {
    TempDir dir;
    const fs::path path = GeneratedImage(dir, "udf150-cdrw");
    if (path.empty()) {
        GTEST_SKIP() << "the generated fixtures or xz are missing";
    }
    std::vector<std::uint8_t> image = testsupport::ReadAll(path);
    auto before = TestDiscDevice::ForBytes(image);
    const auto original = OpenSessionTree(*before, 1, FileSystemKind::UDF);
    ASSERT_TRUE(original.root);
    const auto* info = FileSys::FindUDFSessionInfo(*original.root);
    ASSERT_NE(info, nullptr);
    const File* file = FileAt(*original.root, u"\\big\\pattern-300000.bin");
    ASSERT_NE(file, nullptr);
    FileSys::SessionSource beforeSource(*before, 1);
    const std::vector<std::uint8_t> bytes = Contents(beforeSource, *file);

    // The packet that holds the file's 40th block.
    constexpr std::uint32_t kPacket = 32;
    const std::uint64_t sector = file->Extents().at(0).start + 40;
    const std::uint32_t block = static_cast<std::uint32_t>(sector - info->partitionStart);
    const std::uint32_t packet = block - block % kPacket;
    const std::uint64_t from = info->partitionStart + packet;
    std::uint32_t spare = 0;
    for (const std::uint32_t table : info->sparingTables) {
        std::uint8_t* at = SectorAt(image, table);
        ASSERT_EQ(Le32(at + 56), 0xFFFFFFFFu); // the first spare packet is free
        spare = Le32(at + 60);
        Put32(at + 56, packet);
        Seal(at, table);
    }
    std::memcpy(SectorAt(image, spare), SectorAt(image, from), kPacket * kSector);
    std::memset(SectorAt(image, from), 0, kPacket * kSector);

    auto after = TestDiscDevice::ForBytes(image);
    const auto moved = OpenSessionTree(*after, 1, FileSystemKind::UDF);
    ASSERT_TRUE(moved.root);
    EXPECT_EQ(Nodes(*moved.root).size(), Nodes(*original.root).size());
    const File* movedFile = FileAt(*moved.root, u"\\big\\pattern-300000.bin");
    ASSERT_NE(movedFile, nullptr);
    FileSys::SessionSource afterSource(*after, 1);
    EXPECT_EQ(Contents(afterSource, *movedFile), bytes);
    // The extents go round the moved packet: before it, the spare packet, after it.
    bool throughSpare = false;
    for (const FileSys::FileExtent& extent : movedFile->Extents()) {
        throughSpare = throughSpare || (extent.start >= spare && extent.start < spare + kPacket);
        EXPECT_FALSE(extent.start >= from && extent.start < from + kPacket);
    }
    EXPECT_TRUE(throughSpare);
}

// The VAT's place: the newest table at the last written sector wins. The root's entry is moved
// and a second table written after the first one maps it there.
TEST(UdfVirtual, FollowsTheNewestVatAtTheLastWrittenSector) {
    if (!testsupport::HaveTool("mkudffs") || !testsupport::HaveTool("truncate")) {
        GTEST_SKIP() << "udftools is not installed";
    }
    for (const char* revision : {"0x0201", "0x0150"}) {
        SCOPED_TRACE(revision);
        TempDir dir;
        const fs::path path = dir / "cdr.img";
        ASSERT_EQ(testsupport::Run("truncate -s 8M " + Quote(path) +
                                   " && mkudffs --media-type=cdr --udfrev=" + revision + " " +
                                   Quote(path) + " >/dev/null 2>&1"),
                  0);
        std::vector<std::uint8_t> image = testsupport::ReadAll(path);
        auto device = TestDiscDevice::ForBytes(image);
        FileSys::SessionSource source(*device, 1);
        const auto info = FileSys::UDFLib::UDFReader::ReadVolumeInformation(source);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->vat, 0u);
        const std::uint32_t start = info->partitionStart;
        const std::uint32_t oldRoot = info->rootFileEntry;
        const std::uint32_t oldVat = info->vat;

        // The table's entries lie in the data embedded in its entry.
        std::vector<std::uint8_t> vat(SectorAt(image, oldVat), SectorAt(image, oldVat) + kSector);
        const bool extended = Le16(vat.data()) == 266;
        const std::size_t data = (extended ? 216 : 176) + Le32(vat.data() + (extended ? 208 : 168));
        const std::size_t entries =
            data + (std::string(revision) == "0x0150" ? 0 : Le16(&vat[data]));
        const std::uint32_t rootVirtual = [&] {
            for (std::uint32_t v = 0;; ++v) {
                if (Le32(&vat[entries + 4 * v]) == oldRoot - start) {
                    return v;
                }
            }
        }();
        const std::uint32_t newRoot = oldVat + 1;
        const std::uint32_t newVat = oldVat + 2;
        std::memcpy(SectorAt(image, newRoot), SectorAt(image, oldRoot), kSector);
        std::memset(SectorAt(image, oldRoot), 0, kSector);
        Put32(&vat[entries + 4 * rootVirtual], newRoot - start);
        Seal(vat.data(), newVat - start);
        std::memcpy(SectorAt(image, newVat), vat.data(), kSector);

        auto moved = TestDiscDevice::ForBytes(image);
        FileSys::SessionSource movedSource(*moved, 1);
        const auto movedInfo = FileSys::UDFLib::UDFReader::ReadVolumeInformation(movedSource);
        ASSERT_NE(movedInfo, nullptr);
        EXPECT_EQ(movedInfo->vat, newVat);
        EXPECT_EQ(movedInfo->rootFileEntry, newRoot);
        EXPECT_EQ(movedInfo->partitionType, 1u);
    }
}

struct DamageCase {
    const char* name;
    UdfDamageKind kind;
    const char* path;
    std::uint16_t revision;
    bool duplicateMetadata;
    const char* message; // null: the volume still reads
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class UdfDamage : public ::testing::TestWithParam<DamageCase> {};

// Each damage of the writer gives error 15 with a message that names it, or, where the volume
// keeps a second copy, reads through that copy.
TEST_P(UdfDamage, GivesAClearErrorOrReadsTheSecondCopy) {
    const DamageCase& c = GetParam();
    UdfWriterOptions options;
    options.revision = c.revision;
    options.duplicateMetadata = c.duplicateMetadata;
    options.damages = {{c.kind, c.path}};
    options.embedLimit = 16;
    const UdfNode root = SmallTree();
    auto device = TestDiscDevice::ForBytes(testwriters::WriteUdfImage(root, options));
    FileSys::SessionTree tree;
    const Failure failure =
        FailureOf([&] { tree = OpenSessionTree(*device, 1, FileSystemKind::UDF); });
    if (c.message != nullptr) {
        EXPECT_EQ(failure.code, ERR_SDK_ERROR_INVALID_FILE_FORMAT);
        EXPECT_NE(failure.message.find(c.message), std::string::npos) << failure.message;
        return;
    }
    ASSERT_EQ(failure.code, 0) << failure.message;
    ASSERT_TRUE(tree.root);
    const auto* info = FileSys::FindUDFSessionInfo(*tree.root);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Nodes(*tree.root).size(), 5u);
    FileSys::SessionSource source(*device, 1);
    const File* file = FileAt(*tree.root, u"\\sub\\fragmented.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Contents(source, *file), root.children[2].children[0].data);
    switch (c.kind) {
        case UdfDamageKind::MissingAnchor256:
            EXPECT_NE(info->anchors.front(), 256u);
            EXPECT_NE(info->anchor, 256u);
            break;
        case UdfDamageKind::BadMainVds:
            EXPECT_TRUE(info->reserveSequenceUsed);
            EXPECT_GE(info->logicalVolumeDescriptor, info->reserveSequence.location);
            EXPECT_LT(info->logicalVolumeDescriptor,
                      info->reserveSequence.location + info->reserveSequence.length / 2048);
            break;
        default:
            EXPECT_TRUE(info->metadataMirrorUsed);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writer, UdfDamage,
    ::testing::Values(
        DamageCase{"entry_checksum", UdfDamageKind::BadTagChecksum, "block.bin", 0x0201, true,
                   "fails its tag checksum"},
        DamageCase{"entry_crc", UdfDamageKind::BadCrc, "sub/inner.txt", 0x0250, false,
                   "fails its CRC"},
        DamageCase{"folder_crc", UdfDamageKind::BadCrc, "sub", 0x0102, true, "fails its CRC"},
        DamageCase{"loop", UdfDamageKind::DirectoryLoop, "sub", 0x0250, true, "comes round again"},
        DamageCase{"loop_201", UdfDamageKind::DirectoryLoop, "sub", 0x0201, true,
                   "comes round again"},
        DamageCase{"extent_past_end", UdfDamageKind::ExtentPastCapacity, "block.bin", 0x0260, true,
                   "outside the partition"},
        DamageCase{"absurd_ad_length", UdfDamageKind::AbsurdAdLength, "sub/fragmented.bin", 0x0250,
                   true, "holds more than its block"},
        DamageCase{"huge_length", UdfDamageKind::HugeInformationLength, "block.bin", 0x0150, true,
                   "claims"},
        DamageCase{"no_anchor_256", UdfDamageKind::MissingAnchor256, "", 0x0250, true, nullptr},
        DamageCase{"bad_main_vds", UdfDamageKind::BadMainVds, "", 0x0201, true, nullptr},
        DamageCase{"bad_metadata_file", UdfDamageKind::BadMetadataFile, "", 0x0260, true, nullptr},
        // The writer damages the entry before it copies the metadata into the mirror.
        DamageCase{"entry_checksum_both_copies", UdfDamageKind::BadTagChecksum, "sub/inner.txt",
                   0x0250, true, "fails its tag checksum"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// devdump says what the engine says of a damaged volume.
TEST(UdfDamage, DevdumpGivesTheEngineText) {
    TempDir dir;
    UdfWriterOptions options;
    options.damages = {{UdfDamageKind::DirectoryLoop, "sub"}};
    testwriters::WriteUdfImageFile(dir / "loop.iso", SmallTree(), options);
    int status = 0;
    const std::string out = DevdumpOut("ls " + Quote(dir / "loop.iso") + " --fs udf", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("The file has an invalid format. (15)"), std::string::npos) << out;
    EXPECT_NE(out.find("the hierarchy loops"), std::string::npos) << out;
}

// A sector that cannot be read gives the device's code; in the metadata partition, the mirror
// stands in for the file's copy, for a damaged entry too.
TEST(UdfReadErrors, GiveTheSenseCodeOrReadTheMirror) {
    UdfWriterOptions options;
    options.revision = 0x0250;
    testwriters::UdfLayout layout;
    const std::vector<std::uint8_t> image =
        testwriters::WriteUdfImage(SmallTree(), options, &layout);
    const std::int32_t readError =
        DrvLib::SenseToErrorCode(DrvLib::SenseCodeConstants::UnrecoveredReadError);

    // The file's data: the tree reads, the file does not.
    auto device = TestDiscDevice::ForBytes(image);
    device->failing.insert(layout.entries.at("block.bin").extents.at(0).sector);
    const auto tree = OpenSessionTree(*device, 1, FileSystemKind::UDF);
    ASSERT_TRUE(tree.root);
    FileSys::SessionSource source(*device, 1);
    EXPECT_EQ(FailureOf([&] { Contents(source, *FileAt(*tree.root, u"\\block.bin")); }).code,
              readError);

    // A file entry in the metadata file: read from the mirror.
    auto mirrored = TestDiscDevice::ForBytes(image);
    mirrored->failing.insert(layout.entries.at("sub/inner.txt").icb.sector);
    FileSys::SessionTree fromMirror;
    ASSERT_EQ(
        FailureOf([&] { fromMirror = OpenSessionTree(*mirrored, 1, FileSystemKind::UDF); }).code,
        0);
    ASSERT_TRUE(fromMirror.root);
    EXPECT_TRUE(FindUDFSessionInfo(*fromMirror.root)->metadataMirrorUsed);
    FileSys::SessionSource mirroredSource(*mirrored, 1);
    const File* inner = FileAt(*fromMirror.root, u"\\sub\\inner.txt");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(Text(Contents(mirroredSource, *inner)), "inner\n");
    std::vector<std::uint8_t> damaged = image;
    SectorAt(damaged, layout.entries.at("sub/inner.txt").icb.sector)[4] ^= 0xFF;
    auto checksum = TestDiscDevice::ForBytes(damaged);
    const auto repaired = OpenSessionTree(*checksum, 1, FileSystemKind::UDF);
    ASSERT_TRUE(repaired.root);
    EXPECT_TRUE(FindUDFSessionInfo(*repaired.root)->metadataMirrorUsed);
    FileSys::SessionSource checksumSource(*checksum, 1);
    EXPECT_EQ(Text(Contents(checksumSource, *FileAt(*repaired.root, u"\\sub\\inner.txt"))),
              "inner\n");

    // On a physical partition there is no second copy.
    options.revision = 0x0201;
    const std::vector<std::uint8_t> plain =
        testwriters::WriteUdfImage(SmallTree(), options, &layout);
    auto physical = TestDiscDevice::ForBytes(plain);
    physical->failing.insert(layout.entries.at("sub/inner.txt").icb.sector);
    EXPECT_EQ(FailureOf([&] { OpenSessionTree(*physical, 1, FileSystemKind::UDF); }).code,
              readError);
}

// The allocation descriptor forms no writer at hand records: an extended descriptor, then an
// extent allocated but not recorded, which reads as zeros. They replace the long descriptor of
// a writer-made entry.
TEST(UdfAllocation, ReadsExtendedAndUnrecordedExtents) {
    UdfWriterOptions options;
    options.revision = 0x0201;
    options.fileAds = testwriters::UdfAdForm::Long;
    testwriters::UdfLayout layout;
    std::vector<std::uint8_t> image = testwriters::WriteUdfImage(SmallTree(), options, &layout);
    const std::uint32_t sector = layout.entries.at("block.bin").icb.sector;
    std::uint8_t* entry = SectorAt(image, sector);
    ASSERT_EQ(Le16(entry), 266); // an extended file entry
    const std::uint32_t attributes = Le32(entry + 208);
    ASSERT_EQ(Le32(entry + 212), 16u); // one long descriptor
    std::uint8_t* ads = entry + 216 + attributes;
    const std::uint32_t length = Le32(ads) & 0x3FFFFFFF;
    const std::uint32_t block = Le32(ads + 4);
    const std::uint16_t partition = Le16(ads + 8);
    std::uint8_t replaced[40] = {};
    Put32(replaced, length);     // extent length
    Put32(replaced + 4, length); // recorded length
    Put32(replaced + 8, length); // information length
    Put32(replaced + 12, block); // extent location
    replaced[16] = static_cast<std::uint8_t>(partition);
    Put32(replaced + 20, 4096u | (1u << 30)); // allocated, not recorded
    std::memcpy(ads, replaced, sizeof replaced);
    Put32(entry + 212, sizeof replaced);
    entry[34] = static_cast<std::uint8_t>((entry[34] & ~7) | 2);
    Put32(entry + 56, length + 4096);
    const auto crcLength = static_cast<std::uint16_t>(216 + attributes + sizeof replaced - 16);
    entry[10] = static_cast<std::uint8_t>(crcLength);
    entry[11] = static_cast<std::uint8_t>(crcLength >> 8);
    Seal(entry, Le32(entry + 12));

    auto device = TestDiscDevice::ForBytes(image);
    const auto tree = OpenSessionTree(*device, 1, FileSystemKind::UDF);
    ASSERT_TRUE(tree.root);
    const File* file = FileAt(*tree.root, u"\\block.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSize(), length + 4096u);
    const std::uint32_t data = layout.entries.at("block.bin").extents.at(0).sector;
    EXPECT_EQ(file->Extents(),
              (std::vector<FileSys::FileExtent>{{data, length, 0, false}, {0, 4096, 0, true}}));
    EXPECT_EQ(file->GetStartSector(), data);
    std::vector<std::uint8_t> expected(length, 0xA5);
    expected.resize(length + 4096, 0);
    FileSys::SessionSource source(*device, 1);
    EXPECT_EQ(Contents(source, *file), expected);
}

// An indirect entry in an entry's place leads on to the entry; an entry of write-once media
// (ICB strategy 4096) is followed to its newest version, which an indirect entry in the block
// after it names.
TEST(UdfEntries, FollowIndirectEntriesToTheNewestVersion) {
    UdfWriterOptions options;
    options.revision = 0x0201;
    testwriters::UdfLayout layout;
    std::vector<std::uint8_t> image = testwriters::WriteUdfImage(SmallTree(), options, &layout);
    const std::uint32_t start = layout.partitionStart;
    const std::uint32_t entry = layout.entries.at("block.bin").icb.block;
    const std::uint32_t first = layout.partitionBlocks - 8; // free space at the partition's end
    const std::uint32_t newest = first + 3;
    const std::vector<std::uint8_t> original(SectorAt(image, start + entry),
                                             SectorAt(image, start + entry) + kSector);
    const auto indirect = [&](std::uint32_t at, std::uint32_t to) {
        std::uint8_t* block = SectorAt(image, start + at);
        std::memset(block, 0, kSector);
        block[0] = 3; // tag 259
        block[1] = 1;
        block[2] = 2;   // descriptor version
        block[10] = 36; // CRC over the ICB tag and the pointer
        block[20] = 0x00;
        block[21] = 0x10; // strategy 4096
        block[27] = 3;    // file type: indirect entry
        Put32(block + 36, 2048);
        Put32(block + 40, to);
        Seal(block, at);
    };
    const auto version = [&](std::uint32_t at, std::uint32_t size) {
        std::uint8_t* block = SectorAt(image, start + at);
        std::memcpy(block, original.data(), kSector);
        block[20] = 0x00;
        block[21] = 0x10;
        Put32(block + 56, size);
        Seal(block, at);
    };
    version(first, 6000);
    indirect(first + 1, newest);
    version(newest, 100);
    indirect(entry, first);

    auto device = TestDiscDevice::ForBytes(image);
    const auto tree = OpenSessionTree(*device, 1, FileSystemKind::UDF);
    ASSERT_TRUE(tree.root);
    const File* file = FileAt(*tree.root, u"\\block.bin");
    ASSERT_NE(file, nullptr);
    FileSys::SessionSource source(*device, 1);
    EXPECT_EQ(Contents(source, *file), std::vector<std::uint8_t>(100, 0xA5));

    // Indirect entries that point at one another are refused.
    indirect(first, first + 1);
    indirect(first + 1, first);
    auto looped = TestDiscDevice::ForBytes(image);
    const Failure failure = FailureOf([&] { OpenSessionTree(*looped, 1, FileSystemKind::UDF); });
    EXPECT_EQ(failure.code, ERR_SDK_ERROR_INVALID_FILE_FORMAT);
    EXPECT_NE(failure.message.find("too many indirect entries"), std::string::npos)
        << failure.message;
}

// An image cut short: what lies past its end is refused, not read as zeros.
TEST(UdfCutImages, RefuseExtentsPastTheEnd) {
    UdfWriterOptions options;
    options.revision = 0x0201;
    testwriters::UdfLayout layout;
    std::vector<std::uint8_t> image = testwriters::WriteUdfImage(SmallTree(), options, &layout);
    const std::uint32_t cut = layout.entries.at("sub/fragmented.bin").extents.back().sector;
    image.resize(std::size_t{cut} * kSector);
    auto device = TestDiscDevice::ForBytes(image);
    const Failure failure = FailureOf([&] { OpenSessionTree(*device, 1, FileSystemKind::UDF); });
    EXPECT_EQ(failure.code, ERR_SDK_ERROR_INVALID_FILE_FORMAT);
    EXPECT_NE(failure.message.find("past the end of the medium"), std::string::npos)
        << failure.message;
}

} // namespace
