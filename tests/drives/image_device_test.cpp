#include "drives/ImageDeviceFactory.h"
#include "drives/SectorFraming.h"
#include "drives/VDImageDevice.h"

#include "TestSupport.h"
#include "foundation/KException.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using DrvLib::ByteBuffer;
using DrvLib::SenseCode;
using DrvLib::VDImageDevice;

constexpr std::size_t kUser = 2048;
constexpr std::size_t kRaw = 2352;

std::string Sense(const DrvLib::MMDevice& device) {
    return SenseCode::FromSenseData(device.GetLastSense()).Format().Utf8String();
}

KString Path(const std::filesystem::path& path) {
    return KString(path.string());
}

// The code the device's construction throws, 0 when it opens.
int OpenCode(const std::filesystem::path& path) {
    try {
        VDImageDevice device(Path(path), false);
        return 0;
    } catch (const KException& error) {
        return error.GetCode();
    }
}

// User data whose every byte tells the sector it came from.
std::vector<std::uint8_t> Pattern(std::size_t sectors, std::size_t size, int salt = 0) {
    std::vector<std::uint8_t> bytes(sectors * size);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>((i / size) * 7 + i % 251 + salt);
    }
    return bytes;
}

// Raw Mode 1 sectors around user data, addressed from LBA first on.
std::vector<std::uint8_t> FrameMode1(const std::vector<std::uint8_t>& user, std::int32_t first) {
    const std::size_t sectors = user.size() / kUser;
    std::vector<std::uint8_t> raw(sectors * kRaw);
    for (std::size_t s = 0; s < sectors; ++s) {
        const DrvLib::RawSectorSpan sector(raw.data() + s * kRaw, kRaw);
        std::memcpy(sector.data() + 16, user.data() + s * kUser, kUser);
        DrvLib::BuildMode1Sector(
            sector, DrvLib::LbaToSectorAddress(first + static_cast<std::int32_t>(s)), true, true);
    }
    return raw;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> Read(VDImageDevice& device, std::int32_t lba, std::uint32_t count,
                               std::size_t slot, std::uint8_t selection = 0) {
    std::vector<std::uint8_t> out(count * slot);
    const ByteBuffer buffer(out.data(), static_cast<std::uint32_t>(out.size()));
    const bool ok = selection == 0 ? device.Read10(lba, count, buffer)
                                   : device.ReadCD(lba, count, selection, 0, buffer);
    EXPECT_TRUE(ok) << Sense(device);
    return out;
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                std::size_t size) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + size)};
}

std::uint32_t Host32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint32_t Big32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}

TEST(VDImageDevice, AnIsoImageAsADrive) {
    testsupport::TempDir dir;
    const auto user = Pattern(1000, kUser);
    testsupport::WriteAll(dir / "disc.iso", user);
    VDImageDevice device(Path(dir / "disc.iso"), true);

    std::uint32_t last = 0;
    std::uint32_t block = 0;
    ASSERT_TRUE(device.ReadCapacity(&last, &block));
    EXPECT_EQ(last, 999u);
    EXPECT_EQ(block, 2048u);
    EXPECT_EQ(device.GetMediumType(), DrvLib::MediumCode::CdR);

    std::array<std::uint8_t, 64> toc{};
    const ByteBuffer tocBuffer(toc.data(), toc.size());
    ASSERT_TRUE(device.ReadTOC(0, tocBuffer, 0, false, 0));
    EXPECT_EQ(toc[0] << 8 | toc[1], 18);
    EXPECT_EQ(toc[2], 1);
    EXPECT_EQ(toc[3], 1);
    EXPECT_EQ(toc[5], 0x14); // ADR 1, data track
    EXPECT_EQ(toc[6], 1);
    EXPECT_EQ(Big32(&toc[8]), 0u);
    EXPECT_EQ(toc[14], 0xAA);
    EXPECT_EQ(Big32(&toc[16]), 1000u);
    ASSERT_TRUE(device.ReadTOC(0, tocBuffer, 0, true, 0));
    EXPECT_EQ(Big32(&toc[16]), 0x00000F19u); // 00:15:25, LBA 1000 + 150
    ASSERT_TRUE(device.ReadTOC(1, tocBuffer, 0, false, 0));
    EXPECT_EQ(toc[0] << 8 | toc[1], 10);
    EXPECT_EQ(toc[3], 1);
    EXPECT_FALSE(device.ReadTOC(2, tocBuffer, 0, false, 0));
    EXPECT_EQ(Sense(device), "05/24/00");

    DrvLib::DiscInformationBlock disc{};
    ASSERT_TRUE(device.ReadDiscInformation(disc));
    EXPECT_EQ(disc[2], 0x0E);
    EXPECT_EQ(disc[4], 1);
    EXPECT_EQ(disc[6], 1);
    EXPECT_EQ(Host32(&disc[16]), 0x00FFFFFFu);

    DrvLib::TrackInformationBlock track{};
    ASSERT_TRUE(device.ReadTrackInformation(1, track, 1));
    EXPECT_EQ(track[2], 1);
    EXPECT_EQ(track[3], 1);
    EXPECT_EQ(track[5] & 0x0F, 4);
    EXPECT_EQ(Host32(&track[8]), 0u);
    EXPECT_EQ(Host32(&track[24]), 1000u);
    EXPECT_FALSE(device.ReadTrackInformation(2, track, 1));
    EXPECT_EQ(Sense(device), "05/24/00");
    EXPECT_FALSE(device.ReadTrackInformation(0, track, 1));

    // The last sector reads; one past it does not. The replace flag does not hide the data.
    EXPECT_EQ(Read(device, 999, 1, kUser), Slice(user, 999 * kUser, kUser));
    EXPECT_EQ(Read(device, 0, 16, kUser), Slice(user, 0, 16 * kUser));
    std::vector<std::uint8_t> one(kUser);
    const ByteBuffer oneBuffer(one.data(), kUser);
    EXPECT_FALSE(device.Read10(1000, 1, oneBuffer));
    EXPECT_EQ(Sense(device), "05/21/00");
    EXPECT_FALSE(device.Read10(0, 2, oneBuffer));
    EXPECT_EQ(Sense(device), "05/24/00");

    // Writing is refused and leaves the file as it was.
    EXPECT_FALSE(device.Write10(0, 1, oneBuffer));
    EXPECT_EQ(Sense(device), "05/20/00");
    EXPECT_FALSE(device.Blank(0));
    EXPECT_EQ(testsupport::ReadAll(dir / "disc.iso"), user);
}

TEST(VDImageDevice, RawReadsFrameStoredUserData) {
    testsupport::TempDir dir;
    const auto user = Pattern(20, kUser, 3);
    testsupport::WriteAll(dir / "disc.iso", user);
    VDImageDevice device(Path(dir / "disc.iso"), false);
    // Three sectors, each with its own address, EDC and ECC.
    EXPECT_EQ(Read(device, 5, 3, kRaw, 0xF8), Slice(FrameMode1(user, 0), 5 * kRaw, 3 * kRaw));
    EXPECT_EQ(Read(device, 5, 3, kUser, 0x10), Slice(user, 5 * kUser, 3 * kUser));

    std::vector<std::uint8_t> memory(3 * kRaw - 1);
    const ByteBuffer small(memory.data(), static_cast<std::uint32_t>(memory.size()));
    EXPECT_FALSE(device.ReadCD(0, 3, 0xF8, 0, small));
    EXPECT_EQ(Sense(device), "05/24/00");
    EXPECT_FALSE(device.ReadCD(0, 1, 0x40, 0, small));
    EXPECT_EQ(Sense(device), "05/24/00");
    EXPECT_FALSE(device.ReadCD(0, 1, 0xF8, 0, ByteBuffer()));
    EXPECT_EQ(Sense(device), "05/24/00");
    EXPECT_FALSE(device.ReadCD(18, 3, 0x10, 0, small));
    EXPECT_EQ(Sense(device), "05/21/00");
}

TEST(VDImageDevice, LargeImagesAreDvdsAndHaveNoRawSectorsPastTheCdClock) {
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "big.iso";
    testsupport::WriteAll(path, {});
    std::filesystem::resize_file(path, 900ull << 20);
    VDImageDevice device(Path(path), false);
    EXPECT_EQ(device.GetMediumType(), DrvLib::MediumCode::DvdR);
    std::vector<std::uint8_t> memory(kRaw);
    const ByteBuffer buffer(memory.data(), kRaw);
    EXPECT_TRUE(device.ReadCD(449849, 1, 0xF8, 0, buffer));
    EXPECT_FALSE(device.ReadCD(449850, 1, 0xF8, 0, buffer));
    EXPECT_EQ(Sense(device), "05/21/00");
    EXPECT_TRUE(device.ReadCD(449850, 1, 0x10, 0, buffer));
}

TEST(VDImageDevice, ExtensionsChooseTheReader) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "folder.iso");
    const auto user = Pattern(2, kUser);
    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"a.ISO", 0},
        {"b.iso", 0},
        {"c.iso.bak", 15},
        {"noextension", 15},
        {"folder.iso/plain", 15},
        {"d.xyz", 15},
        {"e.nrg", 15},
        {"f.bin", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteAll(dir / c.name, user);
        EXPECT_EQ(OpenCode(dir / c.name), c.code);
    }
    EXPECT_EQ(OpenCode(dir / "missing.iso"), 16);
    EXPECT_EQ(OpenCode(dir / "folder.iso"), 16);

    // A 3000-byte ISO holds one whole sector.
    testsupport::WriteAll(dir / "short.iso", std::vector<std::uint8_t>(3000));
    VDImageDevice device(Path(dir / "short.iso"), false);
    EXPECT_EQ(device.GetTrackTable().tracks.at(0).length, 1);
}

TEST(VDImageDevice, BinWithoutSheetIsProbed) {
    testsupport::TempDir dir;
    testsupport::WriteAll(dir / "raw.bin", FrameMode1(Pattern(10, kUser), 0));
    testsupport::WriteAll(dir / "user.bin", Pattern(10, kUser));
    testsupport::WriteAll(dir / "empty.bin", {});
    VDImageDevice raw(Path(dir / "raw.bin"), false);
    const DrvLib::ImageTrackEntry& rawTrack = raw.GetTrackTable().tracks.at(0);
    EXPECT_EQ(rawTrack.sectorSize, 2352);
    EXPECT_EQ(rawTrack.head, 16);
    EXPECT_EQ(rawTrack.length, 10);
    // Probed images get a medium code, so that they can be converted.
    EXPECT_EQ(raw.GetMediumType(), DrvLib::MediumCode::CdR);
    EXPECT_EQ(Read(raw, 2, 3, kUser), Slice(Pattern(10, kUser), 2 * kUser, 3 * kUser));

    VDImageDevice plain(Path(dir / "user.bin"), false);
    EXPECT_EQ(plain.GetTrackTable().tracks.at(0).sectorSize, 2048);
    EXPECT_EQ(plain.GetTrackTable().tracks.at(0).length, 10);
    EXPECT_EQ(plain.GetMediumType(), DrvLib::MediumCode::CdR);

    VDImageDevice empty(Path(dir / "empty.bin"), false);
    EXPECT_EQ(empty.GetTrackTable().tracks.at(0).length, 0);
}

// A BIN whose sheet mixes sector sizes: a Mode 1 track of user data, an audio track whose
// INDEX 00 lies in the file, and an audio track after a PREGAP that no file holds.
struct MixedDisc {
    std::vector<std::uint8_t> data = Pattern(4, kUser, 1);
    std::vector<std::uint8_t> pregap = Pattern(2, kRaw, 2);
    std::vector<std::uint8_t> audio = Pattern(5, kRaw, 3);
    std::vector<std::uint8_t> last = Pattern(3, kRaw, 4);
    std::vector<std::uint8_t> file;

    explicit MixedDisc(const std::filesystem::path& bin) {
        Append(file, data);
        Append(file, pregap);
        Append(file, audio);
        Append(file, last);
        testsupport::WriteAll(bin, file);
        // Sheet times count sectors of the file.
        WriteText(bin.parent_path() / "Mixed.CUE", "FILE \"mixed.bin\" BINARY\n"
                                                   "  TRACK 01 MODE1/2048\n"
                                                   "    INDEX 01 00:00:00\n"
                                                   "  TRACK 02 AUDIO\n"
                                                   "    INDEX 00 00:00:04\n"
                                                   "    INDEX 01 00:00:06\n"
                                                   "  TRACK 03 AUDIO\n"
                                                   "    PREGAP 00:00:10\n"
                                                   "    INDEX 01 00:00:11\n");
    }
};

TEST(VDImageDevice, BinTracksFollowTheirIndexesAndPregapsAreSilence) {
    testsupport::TempDir dir;
    const MixedDisc disc(dir / "mixed.bin");
    VDImageDevice device(Path(dir / "mixed.bin"), false);
    const auto& tracks = device.GetTrackTable().tracks;
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].start, 0);
    EXPECT_EQ(tracks[0].length, 4);
    EXPECT_EQ(tracks[1].start, 6);
    EXPECT_EQ(tracks[1].length, 5);
    EXPECT_EQ(tracks[2].start, 21);
    EXPECT_EQ(tracks[2].length, 3);
    std::uint32_t last = 0;
    ASSERT_TRUE(device.ReadCapacity(&last, nullptr));
    EXPECT_EQ(last + 1, 24u);

    // One read across every track: user data of the data track, the audio pregap from the
    // file, the audio, ten silent sectors, the last track.
    std::vector<std::uint8_t> expected = disc.data;
    Append(expected, disc.pregap);
    Append(expected, disc.audio);
    Append(expected, std::vector<std::uint8_t>(10 * kRaw));
    Append(expected, disc.last);
    std::vector<std::uint8_t> all(expected.size());
    const ByteBuffer buffer(all.data(), static_cast<std::uint32_t>(all.size()));
    ASSERT_TRUE(device.ReadCD(0, 24, 0x10, 0, buffer)) << Sense(device);
    EXPECT_EQ(all, expected);
    // The buffer must hold the sectors of every track's own size.
    const ByteBuffer shortBuffer(all.data(), static_cast<std::uint32_t>(all.size() - 1));
    EXPECT_FALSE(device.ReadCD(0, 24, 0x10, 0, shortBuffer));
    EXPECT_EQ(Sense(device), "05/24/00");

    // Audio is copied raw as stored; the data track is framed.
    EXPECT_EQ(Read(device, 4, 2, kRaw, 0xF8), disc.pregap);
    EXPECT_EQ(Read(device, 0, 1, kRaw, 0xF8), Slice(FrameMode1(disc.data, 0), 0, kRaw));

    std::vector<std::int32_t> indexes;
    EXPECT_EQ(device.GetImageTrackIndexes(2, indexes), 0);
    EXPECT_EQ(indexes, (std::vector<std::int32_t>{4, 6}));
    EXPECT_EQ(device.GetImageTrackIndexes(3, indexes), 0);
    EXPECT_EQ(indexes, (std::vector<std::int32_t>{21, 21}));
    int count = 0;
    EXPECT_EQ(device.GetImageIndexCount(3, count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(device.GetImageIndexCount(0, count), 1);
    EXPECT_EQ(device.GetImageIndexCount(4, count), 1);
    EXPECT_EQ(device.GetImageTrackIndexes(4, indexes), 1);

    DrvLib::TrackInformationBlock info{};
    ASSERT_TRUE(device.ReadTrackInformation(2, info, 1));
    EXPECT_EQ(info[5] & 0x0F, 0);
    ASSERT_TRUE(device.ReadTrackInformation(1, info, 2));
    EXPECT_EQ(info[2], 1);
}

TEST(VDImageDevice, TheDeviceKeepsItsOneFile) {
    testsupport::TempDir dir;
    const MixedDisc disc(dir / "mixed.bin");
    VDImageDevice device(Path(dir / "mixed.bin"), false);
    // Reads go on through the file opened at construction, even with its name gone.
    std::filesystem::remove(dir / "mixed.bin");
    EXPECT_EQ(Read(device, 6, 5, kRaw, 0x10), disc.audio);
}

TEST(VDImageDevice, SectorsTheFileNoLongerHoldsAreReadErrors) {
    testsupport::TempDir dir;
    testsupport::WriteAll(dir / "cut.iso", Pattern(10, kUser));
    VDImageDevice device(Path(dir / "cut.iso"), false);
    std::filesystem::resize_file(dir / "cut.iso", 8 * kUser + 100);
    std::vector<std::uint8_t> memory(2 * kUser);
    const ByteBuffer buffer(memory.data(), static_cast<std::uint32_t>(memory.size()));
    EXPECT_TRUE(device.Read10(6, 2, buffer));
    EXPECT_FALSE(device.Read10(7, 2, buffer));
    EXPECT_EQ(Sense(device), "03/11/00");
    EXPECT_FALSE(device.ReadCD(8, 1, 0xF8, 0, buffer));
    EXPECT_EQ(Sense(device), "03/11/00");
}

TEST(VDImageDevice, BadSheetsAndShortFilesAreRefused) {
    testsupport::TempDir dir;
    testsupport::WriteAll(dir / "x.bin", Pattern(10, kRaw));
    const struct {
        const char* name;
        std::string sheet;
        int code;
    } cases[] = {
        {"good", "FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", 0},
        {"data beyond the file",
         "FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
         "INDEX 01 00:00:20\n",
         15},
        {"tracks out of order",
         "FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:05\nTRACK 02 AUDIO\n"
         "INDEX 01 00:00:02\n",
         15},
        {"index 00 after index 01",
         "FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
         "INDEX 00 00:00:06\nINDEX 01 00:00:05\n",
         15},
        // Length 0 keeps its meaning, the rest of the file, which leaves the next track empty.
        {"a middle track to the end of the file",
         "FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
         "INDEX 01 00:00:00\n",
         0},
        {"no FILE", "REM nothing\n", 15},
        {"missing data file", "FILE \"y.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", 18},
        {"sheet error", "FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00\n", 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(dir / "x.cue", c.sheet);
        EXPECT_EQ(OpenCode(dir / "x.bin"), c.code);
    }
}

TEST(VDImageDevice, AnImageWithoutTracksIsAnEmptyDisc) {
    testsupport::TempDir dir;
    testsupport::WriteAll(dir / "e.bin", Pattern(3, kRaw));
    WriteText(dir / "e.cue", "FILE \"e.bin\" BINARY\n");
    VDImageDevice device(Path(dir / "e.bin"), false);
    std::uint32_t last = 0;
    ASSERT_TRUE(device.ReadCapacity(&last, nullptr));
    EXPECT_EQ(last, 0xFFFFFFFFu);
    std::array<std::uint8_t, 64> toc{};
    const ByteBuffer tocBuffer(toc.data(), toc.size());
    EXPECT_FALSE(device.ReadTOC(0, tocBuffer, 0, false, 0));
    EXPECT_EQ(Sense(device), "02/30/00");
    EXPECT_FALSE(device.ReadTOC(1, tocBuffer, 0, false, 0));
    DrvLib::DiscInformationBlock disc{};
    ASSERT_TRUE(device.ReadDiscInformation(disc));
    EXPECT_EQ(disc[2], 0);
    EXPECT_EQ(disc[4], 0);
    EXPECT_EQ(Host32(&disc[16]), 0x005F0000u);
    DrvLib::TrackInformationBlock track{};
    ASSERT_TRUE(device.ReadTrackInformation(1, track, 1));
    EXPECT_EQ(Host32(&track[24]), 0xFFFFFF00u);
    EXPECT_FALSE(device.ReadTrackInformation(2, track, 1));
    ASSERT_TRUE(device.ReadTrackInformation(255, track, 1));
    EXPECT_EQ(Host32(&track[12]), 0u);
    std::vector<std::uint8_t> memory(kUser);
    EXPECT_FALSE(device.Read10(0, 1, ByteBuffer(memory.data(), kUser)));
    EXPECT_EQ(Sense(device), "05/21/00");
}

TEST(VDImageDevice, TheFactoryMakesDrivesOfExistingFilesOnly) {
    testsupport::TempDir dir;
    testsupport::WriteAll(dir / "a.iso", Pattern(4, kUser));
    std::vector<std::string> lines;
    const DrvLib::ImageDeviceLog log = [&lines](const KString& line) {
        lines.push_back(line.Utf8String());
    };
    const AutoPtr<DrvLib::MMDevice> device =
        DrvLib::CreateImageDeviceForFile(Path(dir / "a.iso"), true, DrvLib::MediumCode::CdRw, log);
    ASSERT_NE(device.Get(), nullptr);
    EXPECT_NE(dynamic_cast<VDImageDevice*>(device.Get()), nullptr);
    const AutoPtr<DrvLib::MMDevice> none = DrvLib::CreateImageDeviceForFile(
        Path(dir / "new.iso"), true, DrvLib::MediumCode::DvdR, log);
    EXPECT_EQ(none.Get(), nullptr);
    EXPECT_EQ(lines,
              std::vector<std::string>{"Could not create image device for DVD-R disc type."});
}

} // namespace
