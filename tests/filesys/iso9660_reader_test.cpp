// devdump's listings of ISO 9660 images made at test time by genisoimage and xorriso, checked
// against independent readers: xorriso and bsdtar's extraction for Rock Ridge, isoinfo and
// xorriso for Joliet, isoinfo for plain ISO 9660 names; devdump cat against the source files.
#include "IsoListings.h"
#include "TestSupport.h"
#include "writers/OpticalImageWriters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace isotest;
using testsupport::TempDir;

constexpr const char* kIsolinux = "/usr/lib/ISOLINUX/isolinux.bin";

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

void Put(const fs::path& path, std::size_t size, unsigned seed = 1) {
    fs::create_directories(path.parent_path());
    testsupport::WriteAll(path, Pattern(size, seed));
}

enum Tree : unsigned {
    kBasic = 1,  // sizes around a sector, spaces, ISO 8859-1 names, a directory of 300 files
    kExtras = 2, // names beyond ISO 8859-1 and the BMP, a 200-byte name, a symbolic link
    kDeep = 4,   // twelve levels of directories
};

void MakeTree(const fs::path& root, unsigned tree) {
    fs::create_directories(root);
    if ((tree & kBasic) != 0) {
        Put(root / "hello.txt", 6, 1);
        Put(root / "empty", 0);
        Put(root / "sector.bin", 2048, 2);
        Put(root / "sector-plus.bin", 2049, 3);
        Put(root / "big.bin", 300001, 4);
        Put(root / "with space.txt", 10, 5);
        Put(root / "dir one" / "inner.txt", 11, 6);
        Put(root / "dir one" / "nested" / "deeper" / "leaf.dat", 4097, 7);
        Put(root / "café" / "naïve.txt", 12, 8);
        for (int i = 0; i < 300; ++i) {
            Put(root / "many" / ("f" + std::to_string(1000 + i) + ".txt"), 1 + i % 7, 9);
        }
    }
    if ((tree & kExtras) != 0) {
        Put(root / "日本語" / "ファイル.txt", 13, 10);
        Put(root / "emoji-🎵.txt", 14, 11);
        Put(root / (std::string(196, 'n') + ".txt"), 15, 12);
        fs::create_directories(root / "links");
        fs::create_symlink("../hello.txt", root / "links" / "to-hello");
    }
    if ((tree & kDeep) != 0) {
        fs::path deep = root;
        for (const char* level : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}) {
            deep /= level;
        }
        Put(deep / "bottom.txt", 16, 13);
        Put(root / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "h" / "i" / "mid.txt", 17, 14);
        Put(root / "top.txt", 18, 15);
    }
}

enum Check : unsigned {
    kIsoinfoPlain = 1,  // --fs iso against isoinfo -l
    kIsoinfoJoliet = 2, // --fs joliet against isoinfo -J -l
    kXorrisoJoliet = 4, // --fs joliet against xorriso -read_fs norock
    kXorrisoRR = 8,     // --fs rr against xorriso
    kBsdtar = 16,       // --fs rr against bsdtar's extraction
    kSource = 32,       // the default view against the source folder
    kCat = 64,          // devdump cat of the default view against the source files
};

struct ImageCase {
    const char* name;
    const char* command; // SRC and IMG stand for the folders
    unsigned tree;
    unsigned checks;
};

std::string Substitute(std::string text, const fs::path& source, const fs::path& image) {
    for (const auto& [key, value] :
         {std::pair{std::string("SRC"), source}, std::pair{std::string("IMG"), image}}) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), Quote(value));
        }
    }
    return text;
}

Listing DevdumpLs(const fs::path& image, const std::string& options) {
    Listing listing;
    std::string problem;
    EXPECT_EQ(DevdumpListing(image, options, listing, &problem), 0) << options;
    EXPECT_EQ(problem, "") << options;
    EXPECT_FALSE(listing.empty()) << options;
    return listing;
}

// devdump's output of a command, its exit status checked.
std::string DevdumpOut(const std::string& args, int status = 0) {
    std::string out;
    EXPECT_EQ(Capture("TZ=UTC " + Quote(Devdump()) + " " + args + " 2>&1", out), status) << args;
    return out;
}

// The "Name: value" lines of a report.
std::map<std::string, std::string> Fields(const std::string& text, const std::string& separator) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : Lines(text)) {
        const std::size_t at = line.find(separator);
        if (at != std::string::npos) {
            std::string value = line.substr(at + separator.size());
            while (!value.empty() && value.back() == ' ') {
                value.pop_back();
            }
            std::string name = line.substr(0, at);
            while (!name.empty() && name.back() == ' ') {
                name.pop_back();
            }
            fields[name] = value;
        }
    }
    return fields;
}

bool HaveTools() {
    for (const char* tool : {"genisoimage", "xorriso", "isoinfo", "bsdtar"}) {
        if (!testsupport::HaveTool(tool)) {
            return false;
        }
    }
    return true;
}

void ExpectCatEqualsSource(const fs::path& image, const fs::path& source) {
    for (auto it = fs::recursive_directory_iterator(source);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(source).string();
        // One file of the large folder stands for the others.
        if (it->is_symlink() || !it->is_regular_file() ||
            (relative.rfind("many/", 0) == 0 && relative != "many/f1042.txt")) {
            continue;
        }
        std::string out;
        EXPECT_EQ(
            Capture(Quote(Devdump()) + " cat " + Quote(image) + " " + Quote("/" + relative), out),
            0)
            << relative;
        const auto expected = testsupport::ReadAll(it->path());
        EXPECT_TRUE(out.size() == expected.size() &&
                    std::equal(expected.begin(), expected.end(),
                               reinterpret_cast<const std::uint8_t*>(out.data())))
            << relative << ": " << out.size() << " bytes, expected " << expected.size();
    }
}

class ImageListings : public testing::TestWithParam<ImageCase> {};

void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(ImageListings, EqualIndependentReaders) {
    if (!HaveTools()) {
        GTEST_SKIP() << "genisoimage, xorriso, isoinfo or bsdtar is not installed";
    }
    const ImageCase& c = GetParam();
    TempDir dir;
    const fs::path source = dir / "src";
    const fs::path image = dir / "image.iso";
    MakeTree(source, c.tree);
    ASSERT_EQ(testsupport::Run(Substitute(c.command, source, image) + " >/dev/null 2>&1"), 0)
        << c.command;

    if ((c.checks & kIsoinfoPlain) != 0) {
        EXPECT_EQ(DevdumpLs(image, "--fs iso"), IsoinfoListing(image, false));
    }
    if ((c.checks & kIsoinfoJoliet) != 0) {
        EXPECT_EQ(DevdumpLs(image, "--fs joliet"), IsoinfoListing(image, true));
    }
    if ((c.checks & kXorrisoJoliet) != 0) {
        EXPECT_EQ(DevdumpLs(image, "--fs joliet"), XorrisoListing(image, true));
    }
    if ((c.checks & kXorrisoRR) != 0) {
        EXPECT_EQ(DevdumpLs(image, "--fs rr"), XorrisoListing(image));
    }
    if ((c.checks & kBsdtar) != 0) {
        EXPECT_EQ(DevdumpLs(image, "--fs rr"), ExtractedListing(image, dir / "extracted"));
    }
    if ((c.checks & kSource) != 0) {
        EXPECT_EQ(DevdumpLs(image, ""), FolderListing(source));
    }
    if ((c.checks & kCat) != 0) {
        ExpectCatEqualsSource(image, source);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageListings,
    testing::Values(
        ImageCase{"GenisoimagePlain", "genisoimage -quiet -o IMG SRC", kBasic, kIsoinfoPlain},
        ImageCase{"GenisoimageJoliet", "genisoimage -quiet -J -o IMG SRC", kBasic,
                  kIsoinfoPlain | kIsoinfoJoliet | kXorrisoJoliet | kSource | kCat},
        ImageCase{"GenisoimageRockRidge", "genisoimage -quiet -R -o IMG SRC", kBasic | kExtras,
                  kIsoinfoPlain | kXorrisoRR | kBsdtar | kSource | kCat},
        ImageCase{"GenisoimageRockRidgeJoliet", "genisoimage -quiet -R -J -o IMG SRC", kBasic,
                  kIsoinfoPlain | kIsoinfoJoliet | kXorrisoRR | kBsdtar | kSource | kCat},
        ImageCase{"XorrisoRockRidge112",
                  "xorriso -outdev IMG -compliance new_rr -joliet on -map SRC /", kBasic | kExtras,
                  kIsoinfoPlain | kXorrisoRR | kXorrisoJoliet | kBsdtar | kSource | kCat},
        ImageCase{"XorrisoJolietUtf16",
                  "xorriso -outdev IMG -compliance joliet_long_names:joliet_utf16 -joliet on "
                  "-map SRC /",
                  kBasic | kExtras, kXorrisoJoliet},
        // bsdtar hides a folder named rr_moved, which this writer leaves without an RE entry;
        // xorriso shows it, as the entries say.
        ImageCase{"GenisoimageDeepRelocated", "genisoimage -quiet -R -o IMG SRC", kDeep,
                  kIsoinfoPlain | kXorrisoRR | kCat},
        ImageCase{"XorrisoDeepRelocated",
                  "xorriso -outdev IMG -compliance deep_paths_off -rr_reloc_dir RELOC -map SRC /",
                  kDeep, kIsoinfoPlain | kXorrisoRR | kSource | kCat},
        ImageCase{"XorrisoDeepPaths", "xorriso -outdev IMG -map SRC /", kDeep,
                  kIsoinfoPlain | kXorrisoRR | kSource}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

struct BootCase {
    const char* name;
    const char* file;    // the boot file in the source folder
    const char* options; // genisoimage's boot options
    int emulation;       // the media type
    const char* xorrisoEmulation;
};

void PrintTo(const BootCase& c, std::ostream* out) {
    *out << c.name;
}

// A 64 KiB hard disk whose master boot record describes one partition of 127 sectors from
// sector 1.
std::vector<std::uint8_t> HardDiskImage() {
    std::vector<std::uint8_t> disk = Pattern(65536, 20);
    std::fill(disk.begin() + 446, disk.begin() + 510, 0);
    disk[446] = 0x80;
    disk[450] = 0x83;
    disk[454] = 1;
    disk[458] = 127;
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

class BootViews : public testing::TestWithParam<BootCase> {};

// The boot view holds the catalog and the boot image at their sizes; the image's bytes, the
// media type, the load segment and the sector count agree with the source and with xorriso's
// report of the catalog.
TEST_P(BootViews, ShowTheCatalogAndTheImage) {
    if (!HaveTools() || !fs::exists(kIsolinux)) {
        GTEST_SKIP() << "the image tools or isolinux are not installed";
    }
    const BootCase& c = GetParam();
    TempDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source);
    Put(source / "readme.txt", 100, 21);
    std::vector<std::uint8_t> expected;
    if (std::string(c.file) == "isolinux.bin") {
        fs::copy_file(kIsolinux, source / c.file);
        const auto whole = testsupport::ReadAll(source / c.file);
        expected.assign(whole.begin(), whole.begin() + 4 * 512);
    } else if (std::string(c.file) == "floppy.img") {
        expected = Pattern(1474560, 22);
        testsupport::WriteAll(source / c.file, expected);
    } else {
        expected = HardDiskImage();
        testsupport::WriteAll(source / c.file, expected);
    }
    const fs::path image = dir / "boot.iso";
    ASSERT_EQ(testsupport::Run("genisoimage -quiet -R -J -c boot.cat " + std::string(c.options) +
                               " -o " + Quote(image) + " " + Quote(source) + " >/dev/null 2>&1"),
              0);

    const Listing boot{{"/BootCatalog.cat", 2048}, {"/BootImage.img", expected.size()}};
    EXPECT_EQ(DevdumpLs(image, "--fs boot"), boot);
    const std::string bytes = DevdumpOut("cat " + Quote(image) + " /BootImage.img --fs boot");
    EXPECT_TRUE(bytes.size() == expected.size() &&
                std::equal(expected.begin(), expected.end(),
                           reinterpret_cast<const std::uint8_t*>(bytes.data())));
    EXPECT_EQ(DevdumpOut("cat " + Quote(image) + " /BootCatalog.cat --fs boot"),
              DevdumpOut("cat " + Quote(image) + " /boot.cat --fs rr"));

    std::string report;
    Capture("xorriso -indev " + Quote(image) + " -report_el_torito plain 2>/dev/null", report);
    std::smatch m;
    static const std::regex kImageLine(
        R"(El Torito boot img :\s+1\s+BIOS\s+y\s+(\S+)\s+0x([0-9a-f]+)\s+0x\S+\s+(\d+)\s+\d+)");
    ASSERT_TRUE(std::regex_search(report, m, kImageLine)) << report;
    EXPECT_EQ(m[1], c.xorrisoEmulation);
    // Every view of a bootable session carries the boot entry.
    for (const char* view : {"boot", "rr", "joliet", "iso"}) {
        auto fields = Fields(DevdumpOut("volume " + Quote(image) + " --fs " + view), ": ");
        EXPECT_EQ(fields["File systems"], "iso joliet rr boot") << view;
        EXPECT_EQ(fields["Boot indicator"], "1") << view;
        EXPECT_EQ(fields["Boot emulation"], std::to_string(c.emulation)) << view;
        EXPECT_EQ(fields["Boot load segment"], std::to_string(std::stoi(m[2], nullptr, 16)))
            << view;
        EXPECT_EQ(fields["Boot sector count"], m[3].str()) << view;
        EXPECT_EQ(fields["Boot platform ID"], "0") << view;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BootViews,
    testing::Values(BootCase{"NoEmulation", "isolinux.bin",
                             "-b isolinux.bin -no-emul-boot -boot-load-size 4", 0, "none"},
                    BootCase{"Floppy144", "floppy.img", "-b floppy.img", 2, "fd1.4"},
                    BootCase{"HardDisk", "disk.img", "-b disk.img -hard-disk-boot", 4, "hd"}),
    [](const testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// The volume information against isoinfo -d and xorriso -pvd_info, and the root addresses
// against isoinfo's listings.
TEST(VolumeInformation, EqualsIndependentReaders) {
    if (!HaveTools()) {
        GTEST_SKIP() << "the image tools are not installed";
    }
    TempDir dir;
    MakeTree(dir / "src", kBasic);
    const fs::path image = dir / "volume.iso";
    ASSERT_EQ(testsupport::Run("TZ=UTC genisoimage -quiet -R -J -V 'Volume Label' -sysid SYSTEM-ID "
                               "-volset 'VOLUME SET' -publisher 'The Publisher' -p 'A Preparer' "
                               "-A 'An Application' -copyright COPYING.TXT -abstract ABSTRACT.TXT "
                               "-biblio BIBLIO.TXT -o " +
                               Quote(image) + " " + Quote(dir / "src") + " >/dev/null 2>&1"),
              0);
    std::string text;
    Capture("isoinfo -d -i " + Quote(image), text);
    auto isoinfo = Fields(text, ": ");
    Capture("xorriso -indev " + Quote(image) + " -pvd_info 2>/dev/null", text);
    auto xorriso = Fields(text, ": ");
    auto ours = Fields(DevdumpOut("volume " + Quote(image) + " --fs rr"), ": ");
    EXPECT_EQ(ours["File systems"], "iso joliet rr");
    EXPECT_EQ(ours["View"], "rr");
    EXPECT_EQ(ours["Volume label"], isoinfo["Volume id"]);
    EXPECT_EQ(ours["System identifier"], isoinfo["System id"]);
    EXPECT_EQ(ours["Volume set identifier"], isoinfo["Volume set id"]);
    EXPECT_EQ(ours["Publisher identifier"], isoinfo["Publisher id"]);
    EXPECT_EQ(ours["Data preparer identifier"], isoinfo["Data preparer id"]);
    EXPECT_EQ(ours["Application identifier"], isoinfo["Application id"]);
    EXPECT_EQ(ours["Copyright file identifier"], isoinfo["Copyright File id"]);
    EXPECT_EQ(ours["Abstract file identifier"], isoinfo["Abstract File id"]);
    EXPECT_EQ(ours["Bibliographic file identifier"], isoinfo["Bibliographic File id"]);
    EXPECT_EQ(ours["Volume size"], isoinfo["Volume size is"]);
    EXPECT_EQ(ours["Volume descriptor address"], "16");
    EXPECT_EQ(ours["Volume label"], "Volume Label");
    // "YYYYMMDDHHMMSScc" in UTC.
    const auto date = [](const std::string& digits) {
        return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2) + " " +
               digits.substr(8, 2) + ":" + digits.substr(10, 2) + ":" + digits.substr(12, 2);
    };
    EXPECT_EQ(ours["Creation date"], date(xorriso["Creation Time"]));
    EXPECT_EQ(ours["Modification date"], date(xorriso["Modif. Time"]));
    EXPECT_EQ(ours["Expiration date"], "-");

    // The root's extent as isoinfo lists its "." entry, in each hierarchy.
    for (const bool joliet : {false, true}) {
        Capture(std::string("isoinfo ") + (joliet ? "-J " : "") + "-l -i " + Quote(image), text);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\[ *(\d+) 02\]  \. )")));
        auto view = Fields(
            DevdumpOut("volume " + Quote(image) + (joliet ? " --fs joliet" : " --fs iso")), ": ");
        EXPECT_EQ(view["Root address"], m[1].str()) << joliet;
        EXPECT_EQ(view["Volume label"], "Volume Label") << joliet;
        EXPECT_EQ(view["Volume descriptor address"], joliet ? "17" : "16");
    }
}

// Names that differ only in case: the tree renames the later one "New_...", and each name
// still gives its own file's bytes.
TEST(TreeNames, CaseOnlyClashesAreRenamed) {
    if (!HaveTools()) {
        GTEST_SKIP() << "the image tools are not installed";
    }
    TempDir dir;
    Put(dir / "src" / "Readme.txt", 100, 30);
    Put(dir / "src" / "README.TXT", 200, 31);
    const fs::path image = dir / "case.iso";
    ASSERT_EQ(testsupport::Run("genisoimage -quiet -R -o " + Quote(image) + " " +
                               Quote(dir / "src") + " >/dev/null 2>&1"),
              0);
    const Listing listing = DevdumpLs(image, "--fs rr");
    ASSERT_EQ(listing.size(), 2u);
    int renamed = 0;
    for (const auto& [path, size] : listing) {
        std::string original = path.substr(1);
        if (original.rfind("New_", 0) == 0) {
            original = original.substr(4);
            ++renamed;
        }
        const auto expected = testsupport::ReadAll(dir / "src" / original);
        EXPECT_EQ(size, expected.size()) << path;
        EXPECT_EQ(DevdumpOut("cat " + Quote(image) + " " + Quote(path) + " --fs rr"),
                  std::string(expected.begin(), expected.end()))
            << path;
    }
    EXPECT_EQ(renamed, 1);
}

// A name holding '\' cannot stand in the tree's paths: it is escaped, and the file is still
// found under the escaped name. Other names, '%' included, stay as they are.
TEST(TreeNames, BackslashesAreEscaped) {
    if (!HaveTools()) {
        GTEST_SKIP() << "the image tools are not installed";
    }
    TempDir dir;
    Put(dir / "src" / "back\\slash.txt", 5, 32);
    Put(dir / "src" / "50%.txt", 6, 33);
    const fs::path image = dir / "names.iso";
    ASSERT_EQ(testsupport::Run("genisoimage -quiet -R -o " + Quote(image) + " " +
                               Quote(dir / "src") + " >/dev/null 2>&1"),
              0);
    EXPECT_EQ(DevdumpLs(image, "--fs rr"), (Listing{{"/50%.txt", 6}, {"/back%5Cslash.txt", 5}}));
    EXPECT_EQ(DevdumpOut("cat " + Quote(image) + " /back%5Cslash.txt").size(), 5u);
}

// The payload of a track: the sectors of an ISO image file, zeros in the pregap.
opticalwriters::Payload SectorsOf(std::vector<std::uint8_t> bytes) {
    auto image = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    return [image](std::int32_t, std::int32_t trackSector, std::span<std::uint8_t> data) {
        std::fill(data.begin(), data.end(), 0);
        const std::size_t at = static_cast<std::size_t>(std::max(trackSector, 0)) * 2048;
        if (trackSector >= 0 && at < image->size()) {
            std::copy_n(image->begin() + static_cast<std::ptrdiff_t>(at),
                        std::min<std::size_t>(2048, image->size() - at), data.begin());
        }
    };
}

// A disc of two sessions in an MDS/MDF image, each session's sectors made by genisoimage (-C
// and -M for the second): through the image-file drive's track table the last session opens
// at its own start, and session 1 as it was. isoinfo -N reads the second session alone.
TEST(MultiSession, OpensTheLastSessionThroughTheImageDrive) {
    if (!HaveTools()) {
        GTEST_SKIP() << "the image tools are not installed";
    }
    TempDir dir;
    Put(dir / "one" / "old.txt", 100, 40);
    Put(dir / "two" / "new.txt", 200, 41);
    const fs::path first = dir / "s1.iso";
    ASSERT_EQ(testsupport::Run("genisoimage -quiet -R -o " + Quote(first) + " " +
                               Quote(dir / "one") + " >/dev/null 2>&1"),
              0);
    const auto firstBytes = testsupport::ReadAll(first);
    const auto firstSectors = static_cast<std::int32_t>(firstBytes.size() / 2048);
    const std::int32_t next = opticalwriters::DiscLayout()
                                  .Session()
                                  .Mode1(firstSectors)
                                  .Session()
                                  .Mode1(1)
                                  .Place()[1]
                                  .start;
    const fs::path second = dir / "s2.iso";
    ASSERT_EQ(testsupport::Run("genisoimage -quiet -R -C 0," + std::to_string(next) + " -M " +
                               Quote(first) + " -o " + Quote(second) + " " + Quote(dir / "two") +
                               " >/dev/null 2>&1"),
              0);
    const auto secondBytes = testsupport::ReadAll(second);
    const auto disc = opticalwriters::DiscLayout()
                          .Session()
                          .Mode1(firstSectors)
                          .WithPayload(SectorsOf(firstBytes))
                          .Session()
                          .Mode1(static_cast<std::int32_t>(secondBytes.size() / 2048))
                          .WithPayload(SectorsOf(secondBytes));
    const fs::path image = opticalwriters::WriteMds(dir / "disc.mdf", disc).image;

    const Listing both{{"/new.txt", 200}, {"/old.txt", 100}};
    EXPECT_EQ(DevdumpLs(image, ""), both);
    EXPECT_EQ(IsoinfoListing(second, false, "-R -N " + std::to_string(next)), both);
    EXPECT_EQ(DevdumpLs(image, "--session 1"), (Listing{{"/old.txt", 100}}));
    auto fields = Fields(DevdumpOut("volume " + Quote(image)), ": ");
    EXPECT_EQ(fields["Session"], "2 of 2, from sector " + std::to_string(next));
    EXPECT_EQ(fields["Volume descriptor address"], std::to_string(next + 16));
    for (const char* name : {"old.txt", "new.txt"}) {
        const auto expected = testsupport::ReadAll(dir / (name[0] == 'o' ? "one" : "two") / name);
        EXPECT_EQ(DevdumpOut("cat " + Quote(image) + " /" + name),
                  std::string(expected.begin(), expected.end()))
            << name;
    }
}

fs::path External(const char* name) {
    return testsupport::SharedFixtures() / "external" / name;
}

// The real images of other programs list as the independent readers list them.
TEST(ExternalImages, ListLikeIndependentReaders) {
    if (!HaveTools()) {
        GTEST_SKIP() << "the image tools are not installed";
    }
    struct Case {
        const char* name;
        bool rockRidge;
        bool joliet;
    };
    for (const Case& c :
         {Case{"copying.iso", false, false}, Case{"copying-rr.iso", true, false},
          Case{"deep-directory.iso", true, false}, Case{"multi_extent_8k.iso", true, false},
          Case{"test-udf1.iso", true, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path image = External(c.name);
        ASSERT_TRUE(fs::exists(image));
        EXPECT_EQ(DevdumpLs(image, "--fs iso"), IsoinfoListing(image, false));
        if (c.rockRidge) {
            EXPECT_EQ(DevdumpLs(image, "--fs rr"), XorrisoListing(image));
            EXPECT_EQ(DevdumpLs(image, ""), DevdumpLs(image, "--fs rr"));
        }
        if (c.joliet) {
            EXPECT_EQ(DevdumpLs(image, "--fs joliet"), IsoinfoListing(image, true));
        }
    }
    // The file in several extents reads as the independent reader extracts it.
    TempDir dir;
    ExtractedListing(External("multi_extent_8k.iso"), dir / "x");
    const auto expected = testsupport::ReadAll(dir / "x" / "multi_extent_file");
    EXPECT_EQ(expected.size(), 54305u);
    EXPECT_EQ(DevdumpOut("cat " + Quote(External("multi_extent_8k.iso")) + " /multi_extent_file"),
              std::string(expected.begin(), expected.end()));
}

// Damaged images give a clear error, not a listing and not a crash.
TEST(ExternalImages, DamagedOnesGiveAClearError) {
    for (const char* name : {"bad-dir.iso", "malformed.iso"}) {
        const std::string out = DevdumpOut("ls " + Quote(External(name)), 1);
        EXPECT_NE(out.find("The file has an invalid format. (15)"), std::string::npos)
            << name << ": " << out;
    }
}

} // namespace
