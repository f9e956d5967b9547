// BIN images with sheets from the test-side writer, read back sector by sector, and the same
// images damaged.
#include "drives/VDImageDevice.h"

#include "TestSupport.h"
#include "foundation/KException.h"
#include "writers/ImageWriters.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace tw = testwriters;
using DrvLib::ByteBuffer;
using DrvLib::VDImageDevice;

constexpr std::size_t kRaw = 2352;

KString Path(const std::filesystem::path& path) {
    return KString(path.string());
}

int OpenCode(const std::filesystem::path& path) {
    try {
        VDImageDevice device(Path(path), false);
        return 0;
    } catch (const KException& error) {
        return error.GetCode();
    }
}

// Data and audio tracks of every size a sheet names, pregaps in the file and out of it, and
// further indexes.
tw::DiscDescription MixedDisc() {
    tw::DiscDescription disc = tw::SingleSession({
        tw::Mode1Track(40).WithPregap(20),
        tw::Mode1Track(30, 2048),
        tw::AudioTrack(25).WithPregap(15).WithIndexes({5, 9}),
        tw::AudioTrack(20).WithPregap(12, false),
        tw::Mode2Form1Track(18).WithPregap(6),
        tw::Mode2Track(16, 2336),
        tw::AudioTrack(11),
    });
    disc.firstTrackStart = 20;
    disc.blankPregaps = true;
    return disc;
}

TEST(BinCueImages, EveryTrackAndSectorAsTheWriterLaidThemOut) {
    testsupport::TempDir dir;
    const tw::DiscDescription disc = MixedDisc();
    const tw::WrittenImage image = tw::WriteCueImage(disc, dir / "disc.bin");
    VDImageDevice device(Path(image.image), false);

    const std::vector<tw::TrackLayout> layout = disc.Tracks();
    const auto& tracks = device.GetTrackTable().tracks;
    ASSERT_EQ(tracks.size(), layout.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(tracks[i].start, layout[i].index01);
        EXPECT_EQ(tracks[i].FirstLba(), i == 0 ? 0 : layout[i].index00);
        EXPECT_EQ(tracks[i].EndLba(), layout[i].end);
        EXPECT_EQ(tracks[i].IsAudio(), layout[i].track->mode == tw::TrackMode::Audio);
    }
    std::vector<std::int32_t> indexes;
    ASSERT_EQ(device.GetImageTrackIndexes(3, indexes), 0);
    const std::int32_t start = layout[2].index01;
    EXPECT_EQ(indexes, (std::vector<std::int32_t>{layout[2].index00, start, start + 5, start + 9}));

    const std::int32_t leadOut = layout.back().end;
    std::uint32_t last = 0;
    ASSERT_TRUE(device.ReadCapacity(&last, nullptr));
    EXPECT_EQ(static_cast<std::int32_t>(last) + 1, leadOut);

    // Every sector raw, read in one request across all tracks.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(leadOut) * kRaw);
    ASSERT_TRUE(device.ReadCD(0, static_cast<std::uint32_t>(leadOut), 0xF8, 0,
                              ByteBuffer(raw.data(), static_cast<std::uint32_t>(raw.size()))));
    std::vector<std::uint8_t> user(kRaw);
    for (std::int32_t lba = 0; lba < leadOut; ++lba) {
        SCOPED_TRACE(lba);
        const tw::TrackLayout track = disc.TrackAt(lba);
        const tw::RawSector expected = tw::BuildRawSector(disc, track, lba);
        ASSERT_EQ(
            std::memcmp(raw.data() + static_cast<std::size_t>(lba) * kRaw, expected.data(), kRaw),
            0);
        // User data where the sheet's mode says what it is.
        const tw::TrackMode mode = track.track->mode;
        if (mode == tw::TrackMode::Audio || mode == tw::TrackMode::Mode1 ||
            mode == tw::TrackMode::Mode2Form1) {
            const std::vector<std::uint8_t> data = tw::UserData(disc, lba);
            ASSERT_TRUE(device.ReadCD(lba, 1, 0x10, 0, ByteBuffer(user.data(), kRaw)));
            ASSERT_EQ(std::memcmp(user.data(), data.data(), data.size()), 0);
        }
    }
}

TEST(BinCueImages, DamagedImages) {
    const tw::DiscDescription disc =
        tw::SingleSession({tw::Mode1Track(30), tw::AudioTrack(20).WithPregap(5)});
    const struct {
        const char* name;
        tw::ImageDamage damage;
        int code;
        std::int32_t capacity;
    } cases[] = {
        {"sheet cut inside a time", tw::ImageDamage::TruncatedHeader, 160, 0},
        {"last sector cut in half", tw::ImageDamage::TruncatedData, 0, 54},
        {"last track past the file", tw::ImageDamage::LengthPastEnd, 15, 0},
        {"first sector without a mode", tw::ImageDamage::ZeroSectorSize, 0, 55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const tw::WrittenImage image = tw::WriteCueImage(disc, dir / "disc.bin");
        tw::ApplyDamage(image, c.damage);
        ASSERT_EQ(OpenCode(image.image), c.code);
        if (c.code != 0) {
            continue;
        }
        VDImageDevice device(Path(image.image), false);
        std::uint32_t last = 0;
        ASSERT_TRUE(device.ReadCapacity(&last, nullptr));
        EXPECT_EQ(static_cast<std::int32_t>(last) + 1, c.capacity);
        std::vector<std::uint8_t> all(static_cast<std::size_t>(c.capacity) * kRaw);
        EXPECT_TRUE(device.ReadCD(0, static_cast<std::uint32_t>(c.capacity), 0x10, 0,
                                  ByteBuffer(all.data(), static_cast<std::uint32_t>(all.size()))));
    }
}

} // namespace
