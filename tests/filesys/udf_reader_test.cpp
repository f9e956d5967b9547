// The UDF reader against independent readers and writers: the kernel-written images of the
// shared fixtures and their manifests, the external images, empty sparable and VAT volumes of
// mkudffs, a genisoimage bridge, and the test-side writer's 2.50 and 2.60 images; listings and
// bytes against 7-Zip, volume facts against udfinfo.
#include "UdfListings.h"

#include "api/CallEnums.h"
#include "filesys/SessionReader.h"
#include "filesys/SessionSource.h"
#include "foundation/FileAttributes.h"
#include "writers/UdfWriter.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace udftest;
using FileSys::FileSystemKind;
using FileSys::OpenSessionTree;
using testsupport::TempDir;
using testsupport::TestDiscDevice;

bool Have(std::initializer_list<const char*> tools) {
    return std::all_of(tools.begin(), tools.end(),
                       [](const char* tool) { return testsupport::HaveTool(tool); });
}

Listing DevdumpLs(const fs::path& image, const std::string& options = "--fs udf") {
    Listing listing;
    std::string problem;
    EXPECT_EQ(isotest::DevdumpListing(image, options, listing, &problem), 0) << image;
    EXPECT_EQ(problem, "");
    return listing;
}

std::string DevdumpCat(const fs::path& image, const std::string& path) {
    std::string out;
    EXPECT_EQ(
        Capture(Quote(Devdump()) + " cat " + Quote(image) + " " + Quote(path) + " --fs udf", out),
        0)
        << path;
    return out;
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Every file of a 7z x extraction has the bytes devdump cat gives, but those 7-Zip cannot
// extract (it does not follow allocation extent descriptors).
void ExpectCatEqualsSevenZipExtraction(const fs::path& image, const fs::path& into,
                                       const std::set<std::string>& unsupported = {}) {
    fs::create_directories(into);
    const int status = testsupport::Run("7z x -tudf -y -o" + Quote(into) + " " + Quote(image) +
                                        " >/dev/null 2>&1");
    if (unsupported.empty()) {
        ASSERT_EQ(status, 0);
    }
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(into)) {
        const std::string path = "/" + entry.path().lexically_relative(into).string();
        if (entry.is_regular_file() && unsupported.count(path) == 0) {
            EXPECT_EQ(DevdumpCat(image, path), Text(testsupport::ReadAll(entry.path()))) << path;
            ++files;
        }
    }
    EXPECT_GT(files, 0u);
}

fs::path GeneratedUdf() {
    return testsupport::SharedFixtures() / "generated" / "udf";
}

fs::path External(const char* name) {
    return testsupport::SharedFixtures() / "external" / name;
}

// The kernel-written images hold the manifest's tree: names, sizes, bytes and times. Two
// names differ only in case; the tree renames one "New_...", so that pair is checked by
// content: a name and its "New_" form hold the bytes of the name they came from.
TEST(UdfGeneratedImages, HoldTheManifestTree) {
    if (!fs::exists(GeneratedUdf() / "tree.manifest")) {
        GTEST_SKIP() << "the generated fixtures are missing: " << GeneratedUdf();
    }
    if (!Have({"xz", "sha256sum"})) {
        GTEST_SKIP() << "xz or sha256sum is not installed";
    }
    const auto manifest = ReadManifest(GeneratedUdf() / "tree.manifest");
    ASSERT_EQ(manifest.size(), 96u);
    const std::set<std::string> pair{"/names/case/abc.txt", "/names/case/ABC.txt"};
    for (const char* name : {"udf201-hd", "udf150-cdrw", "udf201-hd-tarin"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path image = dir / (std::string(name) + ".img");
        ASSERT_EQ(testsupport::Run("xz -dc " +
                                   Quote(GeneratedUdf() / (std::string(name) + ".img.xz")) + " > " +
                                   Quote(image)),
                  0);
        auto device = TestDiscDevice::ForFile(image);
        const auto tree = OpenSessionTree(*device, 1, FileSystemKind::UDF);
        ASSERT_TRUE(tree.root);
        EXPECT_EQ(tree.kind, FileSystemKind::UDF);
        auto nodes = Nodes(*tree.root);

        // Hidden entries stay in the tree, marked; the manifests leave them out.
        std::set<std::string> hidden;
        for (const auto& [path, node] : nodes) {
            if ((node->Flags() & FILEATTR_HIDDEN) != 0) {
                hidden.insert(path);
            }
        }
        EXPECT_EQ(hidden, std::string(name) == "udf150-cdrw"
                              ? std::set<std::string>{"/Non-Allocatable Space"}
                              : std::set<std::string>{});
        for (const std::string& path : hidden) {
            nodes.erase(path);
        }

        FileSys::SessionSource source(*device, 1);
        const auto hashes = FileHashes(source, nodes);
        std::map<std::string, std::string> pairHashes;
        for (const ManifestEntry& entry : manifest) {
            if (pair.count(entry.path) != 0) {
                pairHashes[entry.path.substr(entry.path.rfind('/') + 1)] = entry.sha256;
                continue;
            }
            const auto found = nodes.find(entry.path);
            ASSERT_NE(found, nodes.end()) << entry.path;
            const FileSys::FSObject& node = *found->second;
            EXPECT_EQ(node.Times().Modified().GetValue(), entry.modified) << entry.path;
            if (const auto* file = node.AsFile()) {
                EXPECT_EQ(file->GetSize(), entry.size) << entry.path;
                EXPECT_EQ(hashes.at(entry.path), entry.sha256) << entry.path;
            }
            nodes.erase(found);
        }
        ASSERT_EQ(nodes.size(), 2u);
        std::set<std::string> bases;
        for (const auto& [path, node] : nodes) {
            std::string leaf = path.substr(path.rfind('/') + 1);
            ASSERT_EQ(path.substr(0, path.rfind('/') + 1), "/names/case/");
            const std::string base = leaf.rfind("New_", 0) == 0 ? leaf.substr(4) : leaf;
            bases.insert(base);
            EXPECT_EQ(hashes.at(path), pairHashes.at(base)) << path;
        }
        EXPECT_EQ(bases, (std::set<std::string>{"abc.txt", "ABC.txt"}));

        // devdump lists the tree the engine holds, hidden entries included.
        Listing expected;
        for (const auto& [path, node] : Nodes(*tree.root)) {
            expected[path] = node->AsFile() != nullptr ? node->GetSize() : 0;
        }
        EXPECT_EQ(DevdumpLs(image), expected);
        ExpectVolumeMatchesUdfinfo(image);
    }
}

// 7-Zip reads the 2.01 image on hd media (it refuses the sparable one and the one with dirty
// padding): its listing, times and extraction equal devdump's, apart from the case pair.
TEST(UdfGeneratedImages, ListAndExtractLikeSevenZip) {
    if (!fs::exists(GeneratedUdf() / "udf201-hd.img.xz")) {
        GTEST_SKIP() << "the generated fixtures are missing: " << GeneratedUdf();
    }
    if (!Have({"xz", "7z"})) {
        GTEST_SKIP() << "xz or 7z is not installed";
    }
    TempDir dir;
    const fs::path image = dir / "udf201-hd.img";
    ASSERT_EQ(testsupport::Run("xz -dc " + Quote(GeneratedUdf() / "udf201-hd.img.xz") + " > " +
                               Quote(image)),
              0);
    Listing sevenZip;
    std::map<std::string, std::int64_t> times;
    ASSERT_EQ(SevenZipListing(image, sevenZip, &times), 0);
    Listing ours = DevdumpLs(image);
    for (const char* leaf : {"abc.txt", "ABC.txt", "New_abc.txt", "New_ABC.txt"}) {
        sevenZip.erase(std::string("/names/case/") + leaf);
        ours.erase(std::string("/names/case/") + leaf);
    }
    EXPECT_EQ(ours, sevenZip);
    auto device = TestDiscDevice::ForFile(image);
    const auto tree = OpenSessionTree(*device, 1, FileSystemKind::UDF);
    ASSERT_TRUE(tree.root);
    for (const auto& [path, node] : Nodes(*tree.root)) {
        if (sevenZip.count(path) != 0) {
            EXPECT_EQ(node->Times().Modified().GetValue(), times[path]) << path;
        }
    }
    // 7-Zip extracts both names of the pair; devdump cat finds the one the tree kept by its
    // name, whichever it is.
    TempDir extracted;
    fs::create_directories(extracted.Path());
    ASSERT_EQ(testsupport::Run("7z x -tudf -y -o" + Quote(extracted.Path()) + " " + Quote(image) +
                               " >/dev/null 2>&1"),
              0);
    for (const auto& entry : fs::recursive_directory_iterator(extracted.Path())) {
        const std::string path = "/" + entry.path().lexically_relative(extracted.Path()).string();
        if (!entry.is_regular_file()) {
            continue;
        }
        std::string treePath = path;
        std::replace(treePath.begin(), treePath.end(), '/', '\\');
        const auto* node = tree.root->FindByPath(KString(std::string_view(treePath)));
        ASSERT_NE(node, nullptr) << path;
        if (node->Name() != KString(entry.path().filename().string())) {
            continue; // the other name of the pair: the tree holds it as New_...
        }
        EXPECT_EQ(DevdumpCat(image, path), Text(testsupport::ReadAll(entry.path()))) << path;
    }
}

// The bridge image of the shared folder and a UDF 1.02 volume with a non-ASCII name.
TEST(UdfExternalImages, ListAndExtractLikeSevenZip) {
    if (!Have({"7z", "udfinfo"})) {
        GTEST_SKIP() << "7z or udfinfo is not installed";
    }
    for (const char* name : {"test-udf1.iso", "udf102.iso"}) {
        SCOPED_TRACE(name);
        const fs::path image = External(name);
        ASSERT_TRUE(fs::exists(image));
        Listing sevenZip;
        ASSERT_EQ(SevenZipListing(image, sevenZip), 0);
        EXPECT_EQ(DevdumpLs(image), sevenZip);
        TempDir dir;
        ExpectCatEqualsSevenZipExtraction(image, dir / "x");
        ExpectVolumeMatchesUdfinfo(image);
    }
    EXPECT_EQ(DevdumpLs(External("udf102.iso")), (Listing{{"/FéжΘvrier", 10}}));
    // The bridge opens as UDF when no view is asked.
    const auto fields = VolumeFields(External("test-udf1.iso"), "");
    EXPECT_EQ(fields.at("View"), "udf");
    EXPECT_EQ(fields.at("File systems"), "iso joliet rr udf");
}

// Empty volumes of mkudffs: sparable (rewritable CD) and VAT (write-once CD), in 1.50 and 2.01.
// An empty root gives no tree; the volume information still reads, and agrees with udfinfo.
TEST(UdfMkudffsVolumes, EmptySparableAndVatVolumes) {
    if (!Have({"mkudffs", "udfinfo", "truncate"})) {
        GTEST_SKIP() << "udftools is not installed";
    }
    struct Case {
        const char* media;
        const char* revision;
        const char* partitionType;
    };
    for (const Case& c : {Case{"cdrw", "0x0201", "2"}, Case{"cdrw", "0x0150", "2"},
                          Case{"cdr", "0x0201", "1"}, Case{"cdr", "0x0150", "1"}}) {
        SCOPED_TRACE(std::string(c.media) + " " + c.revision);
        TempDir dir;
        const fs::path image = dir / "empty.img";
        ASSERT_EQ(testsupport::Run("truncate -s 16M " + Quote(image) + " && mkudffs --media-type=" +
                                   c.media + " --udfrev=" + c.revision + " --label=EMPTY_" +
                                   c.media + " " + Quote(image) + " >/dev/null 2>&1"),
                  0);
        auto fields = VolumeFields(image);
        const std::string revision = std::string(c.revision) == "0x0150" ? "1.50" : "2.01";
        // mkudffs keeps the bad blocks of a 1.50 rewritable disc in a hidden file of the root.
        const bool badBlocksFile = std::string(c.media) == "cdrw" && revision == "1.50";
        EXPECT_EQ(fields["View"], badBlocksFile ? "udf" : "udf (empty root)");
        EXPECT_EQ(fields["Partition type"], c.partitionType);
        EXPECT_EQ(fields["Volume label"], std::string("EMPTY_") + c.media);
        EXPECT_EQ(fields["UDF revision"], revision);
        EXPECT_EQ(fields["Files"], badBlocksFile ? "1" : "0");
        EXPECT_EQ(fields["Directories"], "1");
        const bool vat = std::string(c.media) == "cdr";
        EXPECT_EQ(fields["VAT address"] != "0", vat);
        EXPECT_EQ(fields["Sparing table address"] != "0", !vat);
        // udfinfo looks for the VAT in the image's last sector; mkudffs leaves the sectors
        // after it unwritten.
        ExpectVolumeMatchesUdfinfo(image, vat ? "--vatblock=" + fields["VAT address"] : "");
        int status = 0;
        const std::string out = DevdumpOut("ls " + Quote(image) + " --fs udf", &status);
        if (badBlocksFile) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(out, "/Non-Allocatable Space\t0\n");
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_NE(out.find("holds no udf file system"), std::string::npos) << out;
        }
    }
}

void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A UDF 1.02 bridge of genisoimage: the UDF view lists the source folder, as 7-Zip does, reads
// its bytes, and is the view a session opens as by default.
TEST(UdfBridge, GenisoimageUdfListsTheSource) {
    if (!Have({"genisoimage", "7z", "udfinfo"})) {
        GTEST_SKIP() << "genisoimage, 7z or udfinfo is not installed";
    }
    TempDir dir;
    const fs::path source = dir / "src";
    Put(source / "readme.txt", "a bridge disc\n");
    Put(source / "empty.bin", "");
    Put(source / "Mixed Case Name.TXT", std::string(2048, 'x'));
    Put(source / "sub" / "deeper" / "caf\xc3\xa9 na\xc3\xafve.txt", "latin-1 name\n");
    std::string big;
    for (int i = 0; big.size() < 300000; ++i) {
        big += "line " + std::to_string(i) + "\n";
    }
    Put(source / "sub" / "big.txt", big);
    fs::create_directories(source / "empty folder");
    const fs::path image = dir / "bridge.iso";
    ASSERT_EQ(testsupport::Run("genisoimage -quiet -udf -R -J -o " + Quote(image) + " " +
                               Quote(source) + " >/dev/null 2>&1"),
              0);
    const Listing expected = isotest::FolderListing(source);
    EXPECT_EQ(DevdumpLs(image), expected);
    EXPECT_EQ(DevdumpLs(image, ""), expected);
    Listing sevenZip;
    ASSERT_EQ(SevenZipListing(image, sevenZip), 0);
    EXPECT_EQ(sevenZip, expected);
    for (const auto& [path, size] : expected) {
        if (path.back() != '/') {
            EXPECT_EQ(DevdumpCat(image, path), Text(testsupport::ReadAll(source / path.substr(1))))
                << path;
        }
    }
    ExpectVolumeMatchesUdfinfo(image);
    auto device = TestDiscDevice::ForFile(image);
    const auto tree = OpenSessionTree(*device, -1, FileSystemKind::Any);
    EXPECT_EQ(tree.kind, FileSystemKind::UDF);
    EXPECT_EQ(tree.fileSystems, std::uint32_t{FS_ISO9660 | FS_JOLIET | FS_ROCKRIDGE | FS_UDF});
}

using testwriters::UdfAdForm;
using testwriters::UdfNode;
using testwriters::UdfTime;
using testwriters::UdfWriterOptions;

UdfTime Minute(int n) {
    UdfTime time;
    time.unixSeconds += 60 * n;
    time.zoneMinutes = static_cast<std::int16_t>(n % 2 == 0 ? 120 : -300);
    return time;
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 2048);
    }
    return bytes;
}

// A tree with embedded and block files, a fragmented file continued through allocation
// extents, a hidden entry, names beyond Latin-1 and an empty folder.
UdfNode WriterTree() {
    UdfNode big = UdfNode::File("fragmented.bin", Pattern(9 * 2048 + 77, 3), Minute(5));
    big.fragmented = true;
    UdfNode hidden = UdfNode::File("secret.txt", "hidden entry\n", Minute(6));
    hidden.hidden = true;
    return UdfNode::Folder(
        "",
        {UdfNode::File("README.TXT", "a writer-made volume\n", Minute(1)),
         UdfNode::File("block.bin", Pattern(5000, 1), Minute(2)),
         UdfNode::File("empty.txt", "", Minute(3)),
         UdfNode::Folder("sub",
                         {big, hidden,
                          UdfNode::File("\xd0\x9a\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0"
                                        "\xb8\xd1\x86\xd0\xb0.txt",
                                        "cyrillic\n", Minute(7)),
                          UdfNode::Folder("nothing", {}, Minute(8))},
                         Minute(4))},
        Minute(0));
}

struct WriterCase {
    const char* name;
    std::uint16_t revision;
    bool extended;
    UdfAdForm ads;
    bool readOnly;
    bool duplicate;
    bool sixteenBit;
    std::size_t embedLimit;
};

void PrintTo(const WriterCase& c, std::ostream* out) {
    *out << c.name;
}

class UdfWriterImages : public ::testing::TestWithParam<WriterCase> {};

// The writer's images read back as written: every entry's name, size, bytes, time, hidden bit
// and extents (against the writer's layout), the volume facts, and 7-Zip and udfinfo agree.
TEST_P(UdfWriterImages, ReadBackAsWritten) {
    const WriterCase& c = GetParam();
    TempDir dir;
    const fs::path image = dir / "writer.iso";
    UdfWriterOptions options;
    options.revision = c.revision;
    options.extendedFileEntries = c.extended;
    options.fileAds = c.ads;
    options.readOnly = c.readOnly;
    options.duplicateMetadata = c.duplicate;
    options.sixteenBitNames = c.sixteenBit;
    options.embedLimit = c.embedLimit;
    options.volumeId = "WRITER_" + std::string(c.name);
    testwriters::UdfLayout layout;
    const UdfNode root = WriterTree();
    testwriters::WriteUdfImageFile(image, root, options, &layout);

    auto device = TestDiscDevice::ForFile(image);
    const auto tree = OpenSessionTree(*device, 1, FileSystemKind::UDF);
    ASSERT_TRUE(tree.root);
    FileSys::SessionSource source(*device, 1);
    const auto nodes = Nodes(*tree.root);
    Listing expected;
    std::vector<std::pair<std::string, const UdfNode*>> pending{{"", &root}};
    while (!pending.empty()) {
        const auto [prefix, node] = pending.back();
        pending.pop_back();
        for (const UdfNode& child : node->children) {
            const std::string path = prefix + "/" + child.name;
            const std::string key = path + (child.directory ? "/" : "");
            expected[key] = child.directory ? 0 : child.data.size();
            const auto found = nodes.find(key);
            ASSERT_NE(found, nodes.end()) << key;
            const FileSys::FSObject& ours = *found->second;
            EXPECT_EQ(ours.Times().Modified().GetValue(), child.modified.unixSeconds) << key;
            EXPECT_EQ((ours.Flags() & FILEATTR_HIDDEN) != 0, child.hidden) << key;
            const testwriters::UdfEntryPlacement& placed = layout.entries.at(path.substr(1));
            if (child.directory) {
                pending.emplace_back(path, &child);
                const auto* alloc = FileSys::FindDirectoryAllocAttr(ours);
                ASSERT_NE(alloc, nullptr) << key;
                const std::uint32_t first =
                    placed.embedded ? placed.icb.sector : placed.extents.at(0).sector;
                EXPECT_EQ(alloc->startSector, first) << key;
                continue;
            }
            const FileSys::File& file = *ours.AsFile();
            EXPECT_EQ(Contents(source, file), child.data) << key;
            // The extents as the writer placed them, runs that follow one another merged.
            std::vector<FileSys::FileExtent> runs;
            if (placed.embedded && !child.data.empty()) {
                ASSERT_EQ(file.Extents().size(), 1u) << key;
                EXPECT_EQ(file.Extents()[0].start, placed.icb.sector) << key;
                EXPECT_NE(file.Extents()[0].offset, 0u) << key;
                continue;
            }
            for (const testwriters::UdfExtent& extent : placed.extents) {
                if (!runs.empty() && runs.back().length % 2048 == 0 &&
                    runs.back().start + runs.back().length / 2048 == extent.sector) {
                    runs.back().length += extent.bytes;
                } else {
                    runs.push_back({extent.sector, extent.bytes});
                }
            }
            EXPECT_EQ(file.Extents(), runs) << key;
            if (!runs.empty()) {
                EXPECT_EQ(file.GetStartSector(), runs.front().start) << key;
            }
        }
    }
    EXPECT_EQ(DevdumpLs(image), expected);

    auto fields = VolumeFields(image);
    char revision[8];
    std::snprintf(revision, sizeof revision, "%x.%02x", c.revision >> 8, c.revision & 0xFF);
    EXPECT_EQ(fields["UDF revision"], revision);
    EXPECT_EQ(fields["Volume label"], options.volumeId);
    EXPECT_EQ(fields["Files"], std::to_string(layout.files));
    EXPECT_EQ(fields["Directories"], std::to_string(layout.directories));
    EXPECT_EQ(fields["Main sequence address"], std::to_string(layout.mainVds));
    EXPECT_EQ(fields["Reserve sequence address"], std::to_string(layout.reserveVds));
    EXPECT_EQ(fields["Partition address"], std::to_string(layout.partitionStart));
    EXPECT_EQ(fields["Partition length"], std::to_string(layout.partitionBlocks));
    EXPECT_EQ(fields["Root file entry address"], std::to_string(layout.entries.at("").icb.sector));
    EXPECT_EQ(
        fields["Metadata address"],
        std::to_string(layout.metadataPartition ? layout.partitionStart + layout.metadataFile : 0));
    EXPECT_EQ(fields["Reserve sequence used"], "0");
    EXPECT_EQ(fields["Metadata mirror used"], "0");

    if (Have({"7z"})) {
        Listing sevenZip;
        ASSERT_EQ(SevenZipListing(image, sevenZip), 0);
        EXPECT_EQ(sevenZip, expected);
        TempDir extracted;
        ExpectCatEqualsSevenZipExtraction(image, extracted / "x", {"/sub/fragmented.bin"});
    }
    if (Have({"udfinfo"})) {
        ExpectVolumeMatchesUdfinfo(image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, UdfWriterImages,
    ::testing::Values(
        WriterCase{"udf250", 0x0250, true, UdfAdForm::Short, false, true, false, SIZE_MAX},
        WriterCase{"udf250_shared_mirror", 0x0250, true, UdfAdForm::Short, false, false, false,
                   SIZE_MAX},
        WriterCase{"udf250_readonly", 0x0250, true, UdfAdForm::Short, true, true, false, 0},
        WriterCase{"udf260", 0x0260, true, UdfAdForm::Short, false, true, true, 100},
        WriterCase{"udf260_sixteen_bit", 0x0260, true, UdfAdForm::Long, true, false, true,
                   SIZE_MAX},
        WriterCase{"udf102", 0x0102, false, UdfAdForm::Short, false, true, false, SIZE_MAX},
        WriterCase{"udf150_long", 0x0150, false, UdfAdForm::Long, false, true, false, 0},
        WriterCase{"udf200", 0x0200, true, UdfAdForm::Long, false, true, false, SIZE_MAX},
        WriterCase{"udf201_fe", 0x0201, false, UdfAdForm::Short, false, true, true, 64}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

} // namespace
