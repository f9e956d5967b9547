// Speeds, sector reading and the off-road calls through the exports, against emulated drives:
// E: a recorder with a CD pressed from an ISO that genisoimage made, F: a DVD-ROM of the same.
#include "EngineLibrary.h"
#include "TestSupport.h"
#include "api/SpeedUnits.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testsupport::EngineLibrary;
using testsupport::ReadFile;
using testsupport::U16;

int CountLines(const std::filesystem::path& path, const std::string& start) {
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        n += line.rfind(start, 0) == 0 ? 1 : 0;
    }
    return n;
}

class SpeedSectorCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        if (!testsupport::HaveTool("genisoimage")) {
            GTEST_SKIP() << "genisoimage is not installed";
        }
        ASSERT_TRUE(testsupport::MakeIso(dir.Path(), "disc", 'q', 300000));
        ASSERT_EQ(testsupport::InitializeWithDrives(
                      lib, dir.Path(),
                      "[E]\nmedium = CD-ROM\ncontent = disc.iso\nstate = e.state\nlog = e.log\n"
                      "[F]\nmedium = DVD-ROM\ncontent = disc.iso\nstate = f.state\nlog = f.log\n",
                      false),
                  0);
        ASSERT_EQ(lib.SetBurnDevice('E'), 0);
        ASSERT_EQ(lib.SetReadDevice('F'), 0);
        iso = ReadFile(dir.Path() / "disc.iso");
        ASSERT_GE(iso.size(), 100u * 2048);
    }
    void TearDown() override { (void)lib.DeInitialize(); }

    testsupport::TempDir dir;
    EngineLibrary lib;
    std::vector<std::uint8_t> iso;
};

TEST_F(SpeedSectorCalls, CookedAndRawSectorsInChunks) {
    std::vector<std::uint8_t> cooked(100 * 2048);
    ASSERT_EQ(lib.ReadSectors(-2, 0, 100, IF_ISO, cooked.data(), static_cast<int>(cooked.size())),
              0);
    EXPECT_TRUE(std::equal(cooked.begin(), cooked.end(), iso.begin()));
    EXPECT_EQ(CountLines(dir.Path() / "f.log", "F: 28"), 4); // 31, 31, 31 and 7 sectors

    std::vector<std::uint8_t> raw(100 * 2352);
    ASSERT_EQ(lib.ReadSectors(-1, 0, 100, IF_BIN, raw.data(), static_cast<int>(raw.size())), 0);
    EXPECT_EQ(CountLines(dir.Path() / "e.log", "E: BE"), 4); // 27, 27, 27 and 19 sectors
    for (std::size_t s = 0; s < 100; ++s) {
        ASSERT_TRUE(std::equal(raw.begin() + s * 2352 + 16, raw.begin() + s * 2352 + 16 + 2048,
                               iso.begin() + s * 2048))
            << "sector " << s;
        EXPECT_EQ(raw[s * 2352 + 15], 1) << "mode byte of sector " << s;
    }
}

TEST_F(SpeedSectorCalls, SectorRequestsThatCannotBeServed) {
    std::vector<std::uint8_t> buffer(10 * 2048);
    const auto size = static_cast<int>(buffer.size());
    const auto sectors = static_cast<int>(iso.size() / 2048);
    EXPECT_EQ(lib.ReadSectors(-2, sectors + 5, 1, IF_ISO, buffer.data(), size), 1);
    EXPECT_EQ(lib.ReadSectors(-2, sectors - 5, 10, IF_ISO, buffer.data(), size), 1);
    EXPECT_EQ(lib.ReadSectors(-2, 0, 10, IF_ISO, nullptr, size), 1);
    EXPECT_EQ(lib.ReadSectors(-2, 0, 11, IF_ISO, buffer.data(), size), 2); // too small a buffer
    EXPECT_EQ(lib.ReadSectors(-1, 0, 10, IF_BIN, buffer.data(), size), 2);
    EXPECT_EQ(lib.ReadSectors(-2, 0, 1, IF_ISO, buffer.data(), -1), 2); // a negative size
}

TEST_F(SpeedSectorCalls, SpeedSwitchesAndConversions) {
    ASSERT_EQ(lib.SetBurnSpeed(-1, 0), 0);
    std::int32_t speed = 7;
    ASSERT_EQ(lib.GetBurnSpeed(-1, &speed), 0);
    EXPECT_EQ(speed, 0); // the maximum, without asking the drive
    EXPECT_EQ(lib.SetReadSpeed(-1, -5), 2);
    EXPECT_EQ(lib.GetReadSpeed(-3, &speed), 3);
    EXPECT_EQ(speed, -1);

    float multiple = 0;
    ASSERT_EQ(lib.ConvertSpeedFromKBPerSec(1764, &multiple), 0);
    EXPECT_FLOAT_EQ(multiple, 10.0f); // a CD in the recorder

    std::int32_t count = 0;
    const EErrorCode listed = lib.GetPossibleReadSpeeds(-1, nullptr, &count);
    EXPECT_TRUE(listed == 26 || listed == 0);
    EXPECT_EQ(count, 0);
    // A negative room with an array would let the records run past it.
    TSSpeed records[2]{};
    count = -1;
    EXPECT_EQ(lib.GetPossibleBurnSpeeds(-1, records, &count), 2);
    EXPECT_EQ(count, -1);
}

TEST_F(SpeedSectorCalls, DiscCopyNeedsAReadableSource) {
    ASSERT_EQ(lib.SetReadDevice('E'), 0);
    // Disc copying is not part of this engine; the checks before it still answer.
    EXPECT_EQ(lib.CopyDisk(tagCopyDiskParams{}), ERR_SDK_ERROR_NOT_IMPLEMENTED);
    tagTrackInformation track{};
    ASSERT_EQ(lib.GetTrackInformation(-1, 1, &track), 0);
    EXPECT_EQ(lib.GrabAudioTrack(tagGrabAudioParams{}, 1, u"/tmp/x.wav"), 1); // a data track
}

TEST(SpeedUnits, MultiplesOfTheMediumsOneX) {
    using DrvLib::MediumCode;
    struct Case {
        std::int32_t kb;
        MediumCode medium;
        float expected;
    };
    for (const Case& c : {Case{1385, MediumCode::DvdR, 1.0f}, Case{4155, MediumCode::DvdR, 3.0f},
                          Case{1764, MediumCode::CdR, 10.0f}, Case{2770, MediumCode::BdR, 0.6f},
                          Case{7056, MediumCode::CdRw, 40.0f}}) {
        EXPECT_FLOAT_EQ(NewSDK::SpeedMultiple(c.kb, c.medium), c.expected) << c.kb;
    }
}

TEST(SpeedUnits, DvdSpeedsSnapToTheirMarkedValues) {
    struct Case {
        std::int32_t kb;
        bool kept;
        float shown;
    };
    for (const Case& c : {Case{1385, true, 1.0f}, Case{2770, true, 2.0f}, Case{3324, true, 2.4f},
                          Case{5540, true, 4.0f}, Case{4847, false, 0}, Case{11080, true, 8.0f},
                          Case{692, false, 0}}) {
        float speed = NewSDK::SpeedMultiple(c.kb, DrvLib::MediumCode::DvdPlusR);
        EXPECT_EQ(NewSDK::SnapDvdSpeed(speed), c.kept) << c.kb;
        if (c.kept) {
            EXPECT_FLOAT_EQ(speed, c.shown) << c.kb;
        }
    }
}

} // namespace
