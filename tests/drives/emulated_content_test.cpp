// Pressed and pre-written discs: an emulated recorder whose disc is made of an image file, read
// back against the image and an independent reader's view of it.
#include "EmulatedRig.h"
#include "drives/emulated/DiscDump.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace rig;
using DrvLib::SenseCode;

constexpr std::size_t kUser = 2048;
constexpr std::size_t kRaw = 2352;

// An ISO image that genisoimage makes of a few patterned files.
std::filesystem::path MakeIso(const testsupport::TempDir& dir) {
    const std::filesystem::path tree = dir / "tree";
    std::filesystem::create_directories(tree / "sub");
    testsupport::WriteAll(tree / "big.bin", Pattern(0, 150, kUser));
    std::ofstream(tree / "sub" / "note.txt") << "pressed by an emulated plant\n";
    const std::filesystem::path iso = dir / "in.iso";
    EXPECT_EQ(testsupport::Run("genisoimage -quiet -R -J -V PRESSED -o '" + iso.string() + "' '" +
                               tree.string() + "'"),
              0);
    return iso;
}

std::uint16_t Profile(Rig& drive) {
    return drive.In({0x46, 2, 0, 0, 0, 0, 0, 0, 8, 0}, 8).Be16(6);
}

TEST(EmulatedContent, APressedDvdReadsBackEqualToItsIso) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "needs genisoimage";
    }
    testsupport::TempDir images;
    const std::filesystem::path iso = MakeIso(images);
    const Bytes image = testsupport::ReadAll(iso);
    ASSERT_EQ(image.size() % kUser, 0u);
    const auto blocks = static_cast<std::uint16_t>(image.size() / kUser);

    struct Case {
        const char* medium;
        std::uint16_t profile;
    };
    for (const Case& c : {Case{"DVD-ROM", 0x0010}, Case{"BD-ROM", 0x0040}, Case{"DVD-R", 0x0011}}) {
        SCOPED_TRACE(c.medium);
        Rig drive("content = " + iso.string() + "\n", c.medium);
        EXPECT_EQ(Profile(drive), c.profile);
        const Answer read = drive.In(Read10(0, blocks), image.size());
        ASSERT_TRUE(read.Good()) << SenseText(read);
        EXPECT_EQ(read.data, image);
        EXPECT_EQ(drive.In(Read10(blocks, 1), kUser).Sense(), (SenseCode{0x05, 0x21, 0x00}));
        const Answer capacity = drive.In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
        EXPECT_EQ(capacity.Be32(0), blocks - 1u);
        const Answer info = drive.In(rig::ReadDiscInfo(), 34);
        EXPECT_EQ(info.data[2] & 0x0F, 0x0E) << "complete disc, complete session";
        const Answer toc = drive.In(ReadToc(0), 804);
        ASSERT_TRUE(toc.Good());
        EXPECT_EQ(toc.Be32(16), blocks) << "the lead-out";
        const SenseCode refused = std::string(c.medium) == "DVD-R" ? SenseCode{0x05, 0x21, 0x02}
                                                                   : SenseCode{0x05, 0x30, 0x00};
        EXPECT_EQ(drive.Out(Write10(blocks, 1), Pattern(0, 1, kUser)).Sense(), refused);
        EXPECT_EQ(drive.None(Close(2, false)).Sense().key, 0x05);

        drive.Reopen();
        EXPECT_EQ(drive.In(Read10(blocks - 3, 3), 3 * kUser).data,
                  Bytes(image.end() - 3 * kUser, image.end()))
            << "the disc lives in its files";
        drive.Close();
        std::string error;
        ASSERT_TRUE(
            DrvLib::Emulated::DumpDiscAsIso(drive.State(), drive.Folder() / "out.iso", error))
            << error;
        EXPECT_EQ(testsupport::ReadAll(drive.Folder() / "out.iso"), image);
    }
}

TEST(EmulatedContent, APressedCdMadeOfABinCueHasItsTracksAndSectors) {
    const std::filesystem::path folder = testsupport::SharedFixtures() / "generated" / "bincue";
    if (!std::filesystem::exists(folder / "fixture.bin")) {
        GTEST_SKIP() << "needs ../shared/fixtures/generated/bincue";
    }
    const Bytes bin = testsupport::ReadAll(folder / "fixture.bin");
    for (const char* medium : {"CD-ROM", "CD-R"}) {
        SCOPED_TRACE(medium);
        // The image-file drive opens the BIN and finds its CUE sheet beside it.
        Rig drive("content = " + (folder / "fixture.bin").string() + "\n", medium);
        EXPECT_EQ(Profile(drive), std::string(medium) == "CD-ROM" ? 0x0008 : 0x0009);

        // The track list cd-info gives: data at 0, audio at 534 and 834, the lead-out at 1157.
        const Answer toc = drive.In(ReadToc(0), 804);
        ASSERT_TRUE(toc.Good()) << SenseText(toc);
        ASSERT_EQ(toc.Be16(0), 2 + 4 * 8);
        const std::array<std::pair<int, std::uint32_t>, 4> expected = {
            {{0x14, 0}, {0x10, 534}, {0x10, 834}, {0x10, 1157}}};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(toc.data[4 + 8 * i + 1], expected[i].first) << i;
            EXPECT_EQ(toc.Be32(4 + 8 * i + 4), expected[i].second) << i;
        }
        EXPECT_EQ(drive.In(rig::ReadDiscInfo(), 34).data[2] & 3, 2);

        // Raw sectors as the BIN holds them, pregaps included; READ(10) gives the user data.
        for (const std::int32_t lba : {0, 17, 383, 400, 534, 1000, 1156}) {
            const Answer raw = drive.In(ReadCd(lba, 1, 0xF8), kRaw);
            ASSERT_TRUE(raw.Good()) << lba << ": " << SenseText(raw);
            const auto from = bin.begin() + static_cast<std::ptrdiff_t>(lba * kRaw);
            EXPECT_TRUE(std::equal(raw.data.begin(), raw.data.end(), from)) << lba;
        }
        const Answer user = drive.In(Read10(16, 2), 2 * kUser);
        ASSERT_TRUE(user.Good());
        EXPECT_TRUE(
            std::equal(user.data.begin(), user.data.begin() + kUser, bin.begin() + 16 * kRaw + 16));
        EXPECT_EQ(std::string(user.data.begin() + 1, user.data.begin() + 6), "CD001");
        EXPECT_EQ(drive.In(Read10(534, 1), kUser).Sense(), (SenseCode{0x05, 0x64, 0x00}));
        const Answer q = drive.In(ReadCd(400, 1, 0, 2), 16);
        EXPECT_EQ(q.data[1], 0x02);
        EXPECT_EQ(q.data[2], 0x00) << "track 2's pregap";
    }
}

TEST(EmulatedContent, ContentThatIsNoDiscOrDoesNotFitIsRefused) {
    testsupport::TempDir dir;
    std::ofstream(dir / "notes.txt") << "not an image\n";
    struct Case {
        const char* what;
        std::string keys;
        std::string reason;
    };
    const std::filesystem::path bin =
        testsupport::SharedFixtures() / "generated" / "bincue" / "fixture.bin";
    const Case cases[] = {
        {"a missing file", "medium = DVD-ROM\ncontent = missing.iso\n", "no such image file"},
        {"a file of no image format", "medium = CD-ROM\ncontent = notes.txt\n",
         "not a disc image the image-file drive opens (code 15)"},
        {"audio tracks on a DVD", "medium = DVD-ROM\ncontent = " + bin.string() + "\n",
         "a DVD or BD holds data tracks of 2048-byte blocks only"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir / "drives.ini", std::ios::trunc) << "[E]\nstate = disc.state\n" << c.keys;
        std::string error;
        EXPECT_EQ(DrvLib::Emulated::OpenEmulatedDrives(dir / "drives.ini", error), nullptr)
            << c.what;
        EXPECT_EQ(error.rfind("drive E: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(dir / "disc.state")) << c.what;
    }
}

} // namespace
