// The UDF test writer checked against independent readers: udfinfo (udftools) reads the volume
// structures and the counts, 7-Zip lists and extracts the files.
#include "TestSupport.h"
#include "writers/UdfWriter.h"

#include "foundation/Crc16.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

using namespace testwriters;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 2048;

UdfTime Minute(int n) {
    UdfTime time;
    time.unixSeconds = 1714564800 + 60 * n;
    return time;
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

// Sizes around the block and the in-ICB limits of both entry kinds, a folder of more than a
// block, names that need 8 and 16 bits (one outside the BMP), deep and empty folders, a hidden
// file, a file in gapped extents and one with a time zone.
UdfNode SampleTree() {
    int minute = 0;
    std::vector<UdfNode> sizes;
    for (std::size_t size : {1, 100, 1832, 1833, 1872, 1873, 2047, 2048, 2049, 4096, 65537}) {
        sizes.push_back(UdfNode::File("s-" + std::to_string(size) + ".bin",
                                      Pattern(size, static_cast<unsigned>(size)),
                                      Minute(minute++)));
    }
    std::vector<UdfNode> many;
    for (int i = 0; i < 60; ++i) {
        many.push_back(UdfNode::File("entry-" + std::to_string(100 + i) + ".txt",
                                     "entry " + std::to_string(i) + "\n", Minute(minute++)));
    }
    UdfNode fragmented = UdfNode::File("fragmented.bin", Pattern(20000, 7), Minute(minute++));
    fragmented.fragmented = true;
    UdfNode hidden = UdfNode::File(".hidden", "hidden\n", Minute(minute++));
    hidden.hidden = true;
    UdfNode zoned = UdfNode::File("zoned.txt", "zone\n", Minute(minute++));
    zoned.modified.zoneMinutes = -300;
    zoned.modified.microseconds = 250000;
    std::string longName(200, 'n');
    return UdfNode::Folder(
        "",
        {UdfNode::File("README.TXT", "written by the UDF test writer\n", Minute(minute++)),
         UdfNode::File("empty.txt", std::vector<std::uint8_t>{}, Minute(minute++)), hidden, zoned,
         UdfNode::Folder("sizes", sizes, Minute(minute++)),
         UdfNode::Folder("names",
                         {UdfNode::File("Ünïcödé café ß.txt", "latin-1\n", Minute(minute++)),
                          UdfNode::File("Кириллица.txt", "cyrillic\n", Minute(minute++)),
                          UdfNode::File("日本語.txt", "japanese\n", Minute(minute++)),
                          UdfNode::File("emoji-🎵.txt", "emoji\n", Minute(minute++)),
                          UdfNode::File("abc.txt", "lower\n", Minute(minute++)),
                          UdfNode::File("ABC.txt", "upper\n", Minute(minute++)),
                          UdfNode::File(longName + ".txt", "long\n", Minute(minute++)),
                          UdfNode::File("space, comma (1) [x].txt", "p\n", Minute(minute++))},
                         Minute(minute++)),
         UdfNode::Folder(
             "deep",
             {UdfNode::Folder(
                 "a",
                 {UdfNode::Folder("b", {UdfNode::File("leaf.txt", "leaf\n", Minute(minute++))},
                                  Minute(minute++))},
                 Minute(minute++))},
             Minute(minute++)),
         UdfNode::Folder("many", many, Minute(minute++)),
         UdfNode::Folder("empty_folder", {}, Minute(minute++)),
         UdfNode::Folder("big",
                         {fragmented, UdfNode::File("pattern-300000.bin", Pattern(300000, 3),
                                                    Minute(minute++))},
                         Minute(minute++))},
        Minute(minute++));
}

void Count(const UdfNode& node, std::uint32_t& files, std::uint32_t& dirs) {
    (node.directory ? dirs : files) += 1;
    for (const UdfNode& child : node.children) {
        Count(child, files, dirs);
    }
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ToolRun {
    int status = -1;
    std::string output;
};

ToolRun RunTool(const std::string& command, const fs::path& log) {
    ToolRun run;
    run.status = testsupport::Run("TZ=UTC " + command + " > '" + log.string() + "' 2>&1");
    run.output = Slurp(log);
    return run;
}

// udfinfo's key=value lines; the "start=…, type=…" lines go to `extents` as they stand.
std::map<std::string, std::string> ParseUdfInfo(const std::string& text,
                                                std::vector<std::string>* extents = nullptr) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("start=", 0) == 0) {
            if (extents) {
                extents->push_back(line);
            }
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

std::size_t EntriesBelow(const fs::path& dir) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(dir)) {
        ++count;
    }
    return count;
}

// The extracted folder holds the tree: names, sizes, bytes and modification times.
void ExpectTree(const fs::path& dir, const UdfNode& node, const std::string& path) {
    for (const UdfNode& child : node.children) {
        fs::path at = dir / fs::u8path(child.name);
        std::string where = path + "/" + child.name;
        ASSERT_TRUE(fs::exists(at)) << where;
        struct stat info {};
        ASSERT_EQ(stat(at.c_str(), &info), 0) << where;
        EXPECT_EQ(info.st_mtim.tv_sec, child.modified.unixSeconds) << where;
        if (child.directory) {
            EXPECT_TRUE(fs::is_directory(at)) << where;
            EXPECT_EQ(static_cast<std::size_t>(
                          std::distance(fs::directory_iterator(at), fs::directory_iterator())),
                      child.children.size())
                << where;
            ExpectTree(at, child, where);
        } else {
            EXPECT_EQ(info.st_mtim.tv_nsec, child.modified.microseconds * 1000L) << where;
            EXPECT_EQ(testsupport::ReadAll(at), child.data) << where;
        }
    }
}

// Tag checksum and descriptor CRC as ECMA-167 defines them, apart from the writer's own.
bool TagChecksumOk(const std::uint8_t* tag) {
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) {
        sum += i == 4 ? 0 : tag[i];
    }
    return static_cast<std::uint8_t>(sum) == tag[4];
}

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool DescriptorOk(const std::uint8_t* tag, std::uint16_t id, std::uint32_t location) {
    return TagChecksumOk(tag) && Le16(tag) == id && Le32(tag + 12) == location &&
           UpdateCrc16(0, tag + 16, Le16(tag + 10)) == Le16(tag + 8);
}

struct Variant {
    const char* name;
    std::uint16_t revision;
    bool efe;
    UdfAdForm fileAds;
    bool readOnly;
    bool duplicate;
    bool sixteenBit;
    std::uint32_t totalBlocks;
};

void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

class UdfWriterTools : public ::testing::TestWithParam<Variant> {};

TEST(UdfWriterCrc, MatchesTheEcmaExample) {
    const std::uint8_t bytes[] = {0x70, 0x6A, 0x77};
    EXPECT_EQ(UpdateCrc16(0, bytes, sizeof bytes), 0x3299);
}

TEST_P(UdfWriterTools, UdfinfoAndSevenZipReadWhatWasWritten) {
    if (!testsupport::HaveTool("udfinfo") || !testsupport::HaveTool("7z")) {
        GTEST_SKIP() << "udfinfo (udftools) or 7z (p7zip-full) missing";
    }
    const Variant& v = GetParam();
    UdfNode tree = SampleTree();
    UdfWriterOptions options;
    options.revision = v.revision;
    options.volumeId = "VOL_" + std::string(v.name);
    options.fileSetId = "Files of " + std::string(v.name);
    options.extendedFileEntries = v.efe;
    options.fileAds = v.fileAds;
    options.readOnly = v.readOnly;
    options.duplicateMetadata = v.duplicate;
    options.sixteenBitNames = v.sixteenBit;
    options.totalBlocks = v.totalBlocks;
    options.fragmentAdsPerDescriptor = 64; // gapped extents, no continuation (7-Zip has none)
    testsupport::TempDir dir;
    fs::path image = dir / "volume.img";
    UdfLayout layout;
    WriteUdfImageFile(image, tree, options, &layout);

    std::uint32_t files = 0;
    std::uint32_t dirs = 0;
    Count(tree, files, dirs);
    EXPECT_EQ(layout.files, files);
    EXPECT_EQ(layout.directories, dirs);
    EXPECT_EQ(fs::file_size(image), std::uint64_t{layout.totalBlocks} * kBlock);
    if (v.totalBlocks) {
        EXPECT_EQ(layout.totalBlocks, v.totalBlocks);
    }
    const UdfEntryPlacement& fragmented = layout.entries.at("big/fragmented.bin");
    EXPECT_EQ(fragmented.extents.size(), 10u);
    EXPECT_TRUE(fragmented.allocationExtents.empty());
    EXPECT_TRUE(layout.entries.at("names").embedded);
    EXPECT_FALSE(layout.entries.at("many").embedded); // its identifiers cross a block boundary

    ToolRun info = RunTool("udfinfo '" + image.string() + "'", dir / "udfinfo.txt");
    ASSERT_EQ(info.status, 0) << info.output;
    std::vector<std::string> extents;
    auto values = ParseUdfInfo(info.output, &extents);
    auto text = [](std::uint16_t revision) {
        char out[8];
        std::snprintf(out, sizeof out, "%x.%02x", revision >> 8, revision & 0xFF);
        return std::string(out);
    };
    const std::string revision = text(v.revision);
    // udfinfo gives the minimum read and write revisions; 2.60 volumes are readable as 2.50.
    EXPECT_EQ(values["udfrev"], text(v.revision == 0x0260 ? 0x0250 : v.revision));
    EXPECT_EQ(values["udfwriterev"], revision);
    EXPECT_EQ(values["label"], options.volumeId);
    EXPECT_EQ(values["vid"], options.volumeId);
    EXPECT_EQ(values["fsid"], options.fileSetId); // read through the metadata file on 2.50+
    EXPECT_EQ(values["uuid"], "4f5e6d7c8b9a0b1c");
    EXPECT_EQ(values["blocksize"], "2048");
    EXPECT_EQ(values["blocks"], std::to_string(layout.totalBlocks));
    EXPECT_EQ(values["numfiles"], std::to_string(files));
    EXPECT_EQ(values["numdirs"], std::to_string(dirs));
    EXPECT_EQ(values["freeblocks"], std::to_string(layout.freeBlocks));
    EXPECT_EQ(values["integrity"], "closed");
    EXPECT_EQ(values["accesstype"], v.readOnly ? "readonly" : "overwritable");
    auto line = [](std::uint32_t start, std::uint32_t blocks, const char* type) {
        return "start=" + std::to_string(start) + ", blocks=" + std::to_string(blocks) +
               ", type=" + type;
    };
    std::vector<std::string> expected = {
        line(16, 3, "VRS"),
        line(layout.mainVds, layout.vdsBlocks, "MVDS"),
        line(layout.integrity, 1, "LVID"),
        line(256, 1, "ANCHOR"),
        line(layout.partitionStart, layout.partitionBlocks, "PSPACE"),
        line(layout.totalBlocks - 257, 1, "ANCHOR"),
        line(layout.reserveVds, layout.vdsBlocks, "RVDS"),
        line(layout.totalBlocks - 1, 1, "ANCHOR"),
    };
    EXPECT_EQ(extents, expected) << info.output;

    fs::path out = dir / "x";
    ToolRun extract =
        RunTool("7z x -y -o'" + out.string() + "' '" + image.string() + "'", dir / "7z.txt");
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(extract.output.find("Error"), std::string::npos) << extract.output;
    ExpectTree(out, tree, "");
    EXPECT_EQ(EntriesBelow(out), files + dirs - 1);

    ToolRun list = RunTool("7z l '" + image.string() + "'", dir / "7z-l.txt");
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("Version = " + revision), std::string::npos);
    EXPECT_NE(list.output.find("VolumeId: " + options.volumeId), std::string::npos);
    EXPECT_EQ(list.output.find("IsMetadata: 1") != std::string::npos, v.revision >= 0x0250);
}

// A walk of one file's allocation descriptors through its continuation blocks.
struct AdWalk {
    std::vector<UdfExtent> extents;
    std::vector<std::uint32_t> continuations;
    bool tagsOk = true;
};

AdWalk WalkAds(const std::vector<std::uint8_t>& image, const UdfLayout& layout,
               const UdfEntryPlacement& entry, bool efe, bool longAds) {
    auto sector = [&](std::uint16_t partition, std::uint32_t block) {
        return layout.partitionStart + (partition == 1 ? layout.metadataStart : 0) + block;
    };
    AdWalk walk;
    const std::uint8_t* d = image.data() + std::size_t{entry.icb.sector} * kBlock;
    walk.tagsOk = DescriptorOk(d, efe ? 266 : 261, entry.icb.block);
    std::size_t base = efe ? 216 : 176;
    const std::uint8_t* ads = d + base + Le32(d + base - 8);
    std::uint32_t length = Le32(d + base - 4);
    std::size_t size = longAds ? 16 : 8;
    for (int guard = 0; guard < 64; ++guard) {
        bool continued = false;
        for (std::uint32_t at = 0; at + size <= length; at += static_cast<std::uint32_t>(size)) {
            std::uint32_t raw = Le32(ads + at);
            UdfExtent extent;
            extent.bytes = raw & 0x3FFFFFFF;
            extent.block = Le32(ads + at + 4);
            extent.partition = longAds ? Le16(ads + at + 8) : entry.icb.partition;
            if (raw >> 30 == 3) {
                walk.continuations.push_back(extent.block);
                const std::uint8_t* aed =
                    image.data() + std::size_t{sector(extent.partition, extent.block)} * kBlock;
                walk.tagsOk = walk.tagsOk && DescriptorOk(aed, 258, extent.block);
                length = Le32(aed + 20);
                ads = aed + 24;
                continued = true;
                break;
            }
            extent.sector = sector(extent.partition, extent.block);
            walk.extents.push_back(extent);
        }
        if (!continued) {
            break;
        }
    }
    return walk;
}

// No installed reader follows allocation extent descriptors (7-Zip calls such a file an
// unsupported method), so the chain is walked here by the field tables; the tools still read
// the rest of the volume.
TEST(UdfWriterContinuation, ChainsTheFragmentedFileThroughAllocationExtents) {
    struct Case {
        std::uint16_t revision;
        bool efe;
        UdfAdForm ads;
    };
    for (Case c : {Case{0x0250, true, UdfAdForm::Long}, Case{0x0201, true, UdfAdForm::Short},
                   Case{0x0102, false, UdfAdForm::Long}}) {
        SCOPED_TRACE(c.revision);
        UdfNode tree = SampleTree();
        UdfWriterOptions options;
        options.revision = c.revision;
        options.extendedFileEntries = c.efe;
        options.fileAds = c.ads;
        options.fragmentAdsPerDescriptor = 2;
        testsupport::TempDir dir;
        fs::path image = dir / "volume.img";
        UdfLayout layout;
        WriteUdfImageFile(image, tree, options, &layout);
        std::vector<std::uint8_t> bytes = testsupport::ReadAll(image);

        const UdfEntryPlacement& entry = layout.entries.at("big/fragmented.bin");
        bool longAds = c.revision >= 0x0250 || c.ads == UdfAdForm::Long;
        AdWalk walk = WalkAds(bytes, layout, entry, c.efe, longAds);
        EXPECT_TRUE(walk.tagsOk);
        ASSERT_EQ(walk.continuations.size(), 4u); // 2 data ADs in the ICB, 2 in each block
        EXPECT_EQ(entry.allocationExtents.size(), 4u);
        for (std::size_t i = 0; i < walk.continuations.size(); ++i) {
            EXPECT_EQ(walk.continuations[i], entry.allocationExtents[i].block);
            EXPECT_EQ(entry.allocationExtents[i].partition, c.revision >= 0x0250 ? 1 : 0);
        }
        ASSERT_EQ(walk.extents.size(), entry.extents.size());
        std::vector<std::uint8_t> content;
        for (std::size_t i = 0; i < walk.extents.size(); ++i) {
            EXPECT_EQ(walk.extents[i].partition, 0);
            EXPECT_EQ(walk.extents[i].block, entry.extents[i].block);
            EXPECT_EQ(walk.extents[i].bytes, entry.extents[i].bytes);
            if (i > 0) {
                EXPECT_GT(walk.extents[i].block, walk.extents[i - 1].block + 1); // a gap
            }
            const std::uint8_t* at = bytes.data() + std::size_t{walk.extents[i].sector} * kBlock;
            content.insert(content.end(), at, at + walk.extents[i].bytes);
        }
        EXPECT_EQ(content, tree.children.back().children[0].data);

        if (!testsupport::HaveTool("udfinfo") || !testsupport::HaveTool("7z")) {
            continue;
        }
        EXPECT_EQ(RunTool("udfinfo '" + image.string() + "'", dir / "udfinfo.txt").status, 0);
        fs::path out = dir / "x";
        ToolRun extract =
            RunTool("7z x -y -o'" + out.string() + "' '" + image.string() + "'", dir / "7z.txt");
        EXPECT_NE(extract.output.find("Unsupported Method : big/fragmented.bin"), std::string::npos)
            << extract.output;
        EXPECT_EQ(testsupport::ReadAll(out / "big" / "pattern-300000.bin"),
                  tree.children.back().children[1].data);
    }
}

// Each damage is where it says, and the independent readers notice it.
TEST(UdfWriterDamage, ReadersSeeEachDamage) {
    if (!testsupport::HaveTool("udfinfo") || !testsupport::HaveTool("7z")) {
        GTEST_SKIP() << "udfinfo (udftools) or 7z (p7zip-full) missing";
    }
    const char* kCannotOpen = "Cannot open the file as archive";
    struct Case {
        UdfDamageKind kind;
        const char* path;
        std::string sevenZip;          // expected in 7-Zip's extraction output
        const char* udfinfo = nullptr; // expected in udfinfo's output
        bool metadataOnly = false;
    };
    const Case cases[] = {
        {UdfDamageKind::BadTagChecksum, "README.TXT", kCannotOpen},
        {UdfDamageKind::BadCrc, "names/abc.txt", kCannotOpen},
        {UdfDamageKind::DirectoryLoop, "deep/a", kCannotOpen},
        {UdfDamageKind::ExtentPastCapacity, "big/pattern-300000.bin",
         "Unsupported Method : big/pattern-300000.bin"},
        {UdfDamageKind::AbsurdAdLength, "sizes/s-100.bin", kCannotOpen},
        {UdfDamageKind::HugeInformationLength, "README.TXT", "Unsupported Method : README.TXT"},
        {UdfDamageKind::MissingAnchor256, "", kCannotOpen,
         "First Anchor Volume Descriptor Pointer not found, using second"},
        {UdfDamageKind::BadMainVds, "", kCannotOpen},
        {UdfDamageKind::BadMetadataFile, "", kCannotOpen, nullptr, true},
    };
    for (std::uint16_t revision : {0x0250, 0x0201}) {
        for (const Case& c : cases) {
            if (c.metadataOnly && revision < 0x0250) {
                continue;
            }
            SCOPED_TRACE(std::to_string(revision) + " damage " +
                         std::to_string(static_cast<int>(c.kind)) + " " + c.path);
            UdfNode tree = SampleTree();
            UdfWriterOptions options;
            options.revision = revision;
            options.damages.push_back({c.kind, c.path});
            testsupport::TempDir dir;
            fs::path image = dir / "volume.img";
            UdfLayout layout;
            WriteUdfImageFile(image, tree, options, &layout);
            std::vector<std::uint8_t> bytes = testsupport::ReadAll(image);
            auto at = [&](std::uint32_t sector) { return bytes.data() + sector * kBlock; };

            switch (c.kind) {
                case UdfDamageKind::BadTagChecksum:
                    EXPECT_FALSE(TagChecksumOk(at(layout.entries.at(c.path).icb.sector)));
                    break;
                case UdfDamageKind::BadCrc: {
                    const UdfExtent& icb = layout.entries.at(c.path).icb;
                    EXPECT_TRUE(TagChecksumOk(at(icb.sector)));
                    EXPECT_FALSE(DescriptorOk(at(icb.sector), 266, icb.block));
                    break;
                }
                case UdfDamageKind::MissingAnchor256:
                    EXPECT_EQ(Le16(at(256)), 0);
                    EXPECT_TRUE(
                        DescriptorOk(at(layout.totalBlocks - 257), 2, layout.totalBlocks - 257));
                    EXPECT_TRUE(
                        DescriptorOk(at(layout.totalBlocks - 1), 2, layout.totalBlocks - 1));
                    break;
                case UdfDamageKind::BadMainVds:
                    EXPECT_FALSE(TagChecksumOk(at(layout.mainVds + 3)));
                    EXPECT_TRUE(DescriptorOk(at(layout.reserveVds + 3), 6, layout.reserveVds + 3));
                    break;
                case UdfDamageKind::BadMetadataFile:
                    EXPECT_FALSE(TagChecksumOk(at(layout.partitionStart + layout.metadataFile)));
                    EXPECT_TRUE(DescriptorOk(at(layout.partitionStart + layout.metadataMirror), 266,
                                             layout.metadataMirror));
                    break;
                default:
                    break;
            }

            ToolRun info = RunTool("udfinfo '" + image.string() + "'", dir / "udfinfo.txt");
            EXPECT_EQ(info.status, 0) << info.output;
            EXPECT_EQ(ParseUdfInfo(info.output)["numfiles"], std::to_string(layout.files));
            if (c.udfinfo) {
                EXPECT_NE(info.output.find(c.udfinfo), std::string::npos) << info.output;
            }
            ToolRun extract =
                RunTool("7z x -y -o'" + (dir / "x").string() + "' '" + image.string() + "'",
                        dir / "7z.txt");
            EXPECT_NE(extract.status, 0);
            EXPECT_NE(extract.output.find(c.sevenZip), std::string::npos) << extract.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, UdfWriterTools,
    ::testing::Values(Variant{"udf102", 0x0102, false, UdfAdForm::Short, false, true, false, 0},
                      Variant{"udf150", 0x0150, false, UdfAdForm::Long, false, true, false, 0},
                      Variant{"udf201_fe", 0x0201, false, UdfAdForm::Short, false, true, true, 0},
                      Variant{"udf201", 0x0201, true, UdfAdForm::Long, false, true, false, 0},
                      Variant{"udf250", 0x0250, true, UdfAdForm::Short, false, true, false, 0},
                      Variant{"udf250_ro", 0x0250, true, UdfAdForm::Short, true, false, false, 0},
                      Variant{"udf260", 0x0260, true, UdfAdForm::Short, false, true, true, 4096}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

} // namespace
