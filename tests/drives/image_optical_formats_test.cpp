// NRG, MDF/MDS and CDI images from the test-side writers, opened by the image-file drive: the
// track table and every sector against the layout written, and damaged images refused.
#include "drives/VDImageDevice.h"

#include "TestSupport.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "writers/OpticalImageWriters.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace opticalwriters;
using DrvLib::ByteBuffer;
using DrvLib::VDImageDevice;

constexpr std::size_t kRaw = 2352;

KString Path(const fs::path& path) {
    return KString(path.string());
}

int OpenCode(const fs::path& path) {
    try {
        VDImageDevice device(Path(path), false);
        return 0;
    } catch (const KException& error) {
        return error.GetCode();
    }
}

enum class Kind : std::uint8_t { NrgDao, NrgEtn, Mds, Cdi };

struct ImageCase {
    const char* name;
    Kind kind;
    NrgOptions nrg;
    CdiOptions cdi;
    MdsOptions mds;

    friend void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }
};

WrittenImage Write(const ImageCase& c, const fs::path& dir, const DiscLayout& disc) {
    switch (c.kind) {
        case Kind::NrgDao:
        case Kind::NrgEtn:
            return WriteNrg(dir / "disc.nrg", disc, c.nrg);
        case Kind::Mds:
            return WriteMds(dir / "disc.mdf", disc, c.mds);
        case Kind::Cdi:
            break;
    }
    return WriteCdi(dir / "disc.cdi", disc, c.cdi);
}

// Three sessions with every track kind and stored size the format has, pregaps stored and not.
// MDS tracks follow one another in the .mdf, so its pregaps are not stored.
DiscLayout MixedDisc(Kind kind) {
    const bool mds = kind == Kind::Mds;
    const bool etn = kind == Kind::NrgEtn;
    const bool cdi = kind == Kind::Cdi;
    const bool stored = !mds;
    DiscLayout disc;
    disc.Session().Mode1(20).WithPregap(150, stored).Audio(12).WithPregap(10, stored);
    disc.Audio(9).WithPregap(7, false).Mode1(8).StoredAs(2352);
    if (mds) {
        disc.Mode2Form1(6).Mode2Form2(5).Track(TrackKind::Mode2Formless, 4);
    } else {
        disc.Mode2Form1(6).StoredAs(etn ? 2336 : cdi ? 2048 : 2056).WithPregap(4);
        disc.Mode2Form2(5).StoredAs(etn ? 2336 : 2352);
        disc.Mode1(4).StoredAs(2448).Mode1(4).StoredAs(2368);
    }
    if (cdi) {
        disc.Track(TrackKind::Mode2Formless, 4)
            .Audio(4)
            .StoredAs(2448)
            .Mode2Form1(4)
            .StoredAs(2368);
    } else if (kind == Kind::NrgDao) {
        disc.Track(TrackKind::Mode2Formless, 4).Mode2Form1(3).StoredAs(2352);
    }
    disc.Session().Mode1(10).WithPregap(150, stored);
    disc.Session().Audio(6).Audio(5).WithPregap(3, stored);
    return disc;
}

// The address the table's track presents first: stored pregaps are presented, except where
// the format gives no pregap (ETN entries, MDS); a pregap the file does not store is silence
// before every track but a session's first.
std::int32_t ExpectedFirst(Kind kind, const PlacedTrack& p, bool firstInSession) {
    const bool stored = p.track->pregapStored;
    if (stored && kind != Kind::NrgEtn && kind != Kind::Mds) {
        return p.index0;
    }
    if (firstInSession || stored) {
        return p.start;
    }
    return p.index0;
}

std::vector<std::uint8_t> ReadUser(VDImageDevice& device, std::int32_t lba, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    EXPECT_TRUE(device.ReadCD(lba, 1, 0x10, 0,
                              ByteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()))))
        << lba;
    return bytes;
}

// Every track where the writer placed it, and every sector's user data (and, for tracks stored
// raw, the whole sector) as the writer made it.
void ExpectDiscAsWritten(const ImageCase& c, const DiscLayout& disc, const WrittenImage& image) {
    VDImageDevice device(Path(image.image), false);
    const auto& table = device.GetTrackTable();
    const std::vector<PlacedTrack> placed = disc.Place();
    ASSERT_EQ(table.tracks.size(), placed.size());
    ASSERT_EQ(table.sessions.size(), disc.sessions.size());
    for (std::size_t s = 0, first = 1; s < disc.sessions.size(); ++s) {
        const std::size_t last = first + disc.sessions[s].tracks.size() - 1;
        EXPECT_EQ(table.sessions[s].firstTrack, first);
        EXPECT_EQ(table.sessions[s].lastTrack, last);
        first = last + 1;
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const PlacedTrack& p = placed[i];
        const DrvLib::ImageTrackEntry& track = table.tracks[i];
        SCOPED_TRACE("track " + std::to_string(p.number));
        const bool firstInSession = i == 0 || placed[i - 1].session != p.session;
        EXPECT_EQ(track.session, p.session);
        EXPECT_EQ(track.start, p.start);
        EXPECT_EQ(track.EndLba(), p.end);
        EXPECT_EQ(track.FirstLba(), ExpectedFirst(c.kind, p, firstInSession));
        EXPECT_EQ(track.IsAudio(), p.track->kind == TrackKind::Audio);
        const std::size_t userSize = UserDataSize(p.track->kind);
        const std::size_t readSize = std::min<std::size_t>(track.UserDataSize(), userSize);
        ASSERT_GE(readSize, 2048u);
        const std::uint16_t stored = track.sectorSize;
        std::vector<std::uint8_t> raw(kRaw);
        std::vector<std::uint8_t> expected(kRaw);
        for (std::int32_t lba = std::max<std::int32_t>(0, p.index0); lba < p.end; ++lba) {
            SCOPED_TRACE(lba);
            const bool presented = lba >= track.FirstLba();
            const bool silent = lba < track.FirstLba() + track.silentPregap;
            if (!presented) {
                continue;
            }
            const std::vector<std::uint8_t> user = ReadUser(device, lba, track.UserDataSize());
            if (silent) {
                EXPECT_TRUE(std::all_of(user.begin(), user.end(), [](auto b) { return b == 0; }));
                continue;
            }
            const std::vector<std::uint8_t> want = ExpectedUserData(p, lba, 1);
            ASSERT_EQ(std::memcmp(user.data(), want.data(), readSize), 0);
            if (stored >= kRaw) {
                ASSERT_TRUE(device.ReadCD(lba, 1, 0xF8, 0, ByteBuffer(raw.data(), kRaw)));
                BuildStoredSector(p, kRaw, lba, expected);
                ASSERT_EQ(raw, expected);
            }
        }
    }
    std::uint32_t last = 0;
    ASSERT_TRUE(device.ReadCapacity(&last, nullptr));
    EXPECT_EQ(std::int64_t{last} + 1, placed.back().end);
}

class WrittenImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(WrittenImages, OpenWithTheirTracksAndSectors) {
    const ImageCase& c = GetParam();
    testsupport::TempDir dir;
    const DiscLayout disc = MixedDisc(c.kind);
    const WrittenImage image = Write(c, dir.Path(), disc);
    ExpectDiscAsWritten(c, disc, image);
}

// Damaged images are refused as an unknown format: never a crash or a read out of bounds
// (the sanitizer builds run this too).
TEST_P(WrittenImages, DamagedOnesAreRefused) {
    const ImageCase& c = GetParam();
    const DiscLayout disc = DiscLayout().Session().Mode1(20).Audio(5).Session().Mode1(4);
    std::vector<std::function<std::string(const WrittenImage&)>> damages;
    switch (c.kind) {
        case Kind::NrgDao:
        case Kind::NrgEtn:
            for (const NrgDamage damage : NrgDamages(c.nrg)) {
                damages.push_back([damage](const WrittenImage& image) {
                    ApplyNrgDamage(image, damage);
                    return std::string(NrgDamageName(damage));
                });
            }
            break;
        case Kind::Mds:
            for (const MdsDamage damage : MdsDamages()) {
                damages.push_back([damage](const WrittenImage& image) {
                    ApplyMdsDamage(image, damage);
                    return std::string(MdsDamageName(damage));
                });
            }
            break;
        case Kind::Cdi:
            for (const CdiDamage damage : CdiDamages()) {
                damages.push_back([damage](const WrittenImage& image) {
                    ApplyCdiDamage(image, damage);
                    return std::string(CdiDamageName(damage));
                });
            }
            break;
    }
    ASSERT_FALSE(damages.empty());
    for (const auto& damage : damages) {
        testsupport::TempDir dir;
        const WrittenImage image = Write(c, dir.Path(), disc);
        ASSERT_EQ(OpenCode(image.image), 0);
        const std::string name = damage(image);
        EXPECT_EQ(OpenCode(image.image), ERR_SDK_ERROR_INVALID_FILE_FORMAT) << name;
    }
}

const ImageCase kImageCases[] = {
    {"nrg2_dao", Kind::NrgDao, {}, {}, {}},
    {"nrg1_dao", Kind::NrgDao, {.version = NrgVersion::V1}, {}, {}},
    {"nrg2_etn_entries_28_apart", Kind::NrgEtn, {.entries = NrgEntries::Etn}, {}, {}},
    {"nrg2_etn_entries_32_apart",
     Kind::NrgEtn,
     {.entries = NrgEntries::Etn, .etn2EntrySize = 32},
     {},
     {}},
    {"nrg1_etn", Kind::NrgEtn, {.version = NrgVersion::V1, .entries = NrgEntries::Etn}, {}, {}},
    {"nrg2_dao_without_media_type", Kind::NrgDao, {.mediaTypeChunk = false}, {}, {}},
    {"mds", Kind::Mds, {}, {}, {}},
    {"mds_without_point_entries", Kind::Mds, {}, {}, {.pointEntries = false}},
    {"cdi4", Kind::Cdi, {}, {.version = CdiVersion::V4}, {}},
    {"cdi5", Kind::Cdi, {}, {.version = CdiVersion::V5}, {}},
    {"cdi6", Kind::Cdi, {}, {.version = CdiVersion::V6}, {}},
    {"cdi4_optional_blocks",
     Kind::Cdi,
     {},
     {.version = CdiVersion::V4, .optionalBlocks = true},
     {}},
    {"cdi6_optional_blocks",
     Kind::Cdi,
     {},
     {.version = CdiVersion::V6, .optionalBlocks = true},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Formats, WrittenImages, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A DAO entry whose mode has no layout of its own keeps its size, and the layout comes from
// the sector itself.
TEST(NrgImages, AnUnknownDaoModeIsClassifiedFromItsSectors) {
    testsupport::TempDir dir;
    const DiscLayout disc = DiscLayout().Mode1(12).StoredAs(2352).Mode2Form1(10).StoredAs(2352);
    const ImageCase c{"unknown", Kind::NrgDao, {.modeOf = {{1, 0x20}, {2, 0x21}}}, {}, {}};
    const WrittenImage image = Write(c, dir.Path(), disc);
    ExpectDiscAsWritten(c, disc, image);
    VDImageDevice device(Path(image.image), false);
    EXPECT_EQ(device.GetTrackTable().tracks[1].Kind(), DrvLib::ImageTrackKind::Mode2);
}

// A DVD descriptor makes the whole .mdf one 2048-byte data track, whatever its entries say.
TEST(MdsImages, ADvdIsOneDataTrackOverTheWholeFile) {
    testsupport::TempDir dir;
    const DiscLayout disc = DiscLayout().Mode1(40).StoredAs(2048).Mode1(25).StoredAs(2048);
    const WrittenImage image = WriteMds(dir / "dvd.mdf", disc, {.mediumType = 0x12});
    VDImageDevice device(Path(image.image), false);
    const auto& tracks = device.GetTrackTable().tracks;
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].start, 0);
    EXPECT_EQ(tracks[0].length, 65);
    EXPECT_EQ(tracks[0].sectorSize, 2048);
    const PlacedTrack second = disc.Place()[1];
    std::vector<std::uint8_t> user(2048);
    ASSERT_TRUE(device.Read10(50, 1, ByteBuffer(user.data(), 2048)));
    EXPECT_EQ(user, ExpectedUserData(second, 50, 1));
}

// Tracks that the footer or descriptor does not cover, or that run into it, are refused.
TEST(OpticalImages, TruncatedFilesAreRefused) {
    testsupport::TempDir dir;
    const DiscLayout disc = DiscLayout().Mode1(20).Audio(5);
    for (const ImageCase& c : kImageCases) {
        SCOPED_TRACE(c.name);
        const WrittenImage image = Write(c, dir.Path(), disc);
        const std::uint64_t size = fs::file_size(image.image);
        for (const std::uint64_t cut : {size - 1, size / 2, std::uint64_t{7}, std::uint64_t{0}}) {
            const WrittenImage again = Write(c, dir.Path(), disc);
            TruncateFile(again.image, cut);
            EXPECT_EQ(OpenCode(again.image), ERR_SDK_ERROR_INVALID_FILE_FORMAT) << cut;
        }
        if (!image.descriptor.empty()) {
            const std::uint64_t mdsSize = fs::file_size(image.descriptor);
            for (const std::uint64_t cut : {mdsSize - 1, mdsSize / 2, std::uint64_t{17}}) {
                const WrittenImage again = Write(c, dir.Path(), disc);
                TruncateFile(again.descriptor, cut);
                EXPECT_EQ(OpenCode(again.image), ERR_SDK_ERROR_INVALID_FILE_FORMAT) << cut;
            }
        }
    }
}

} // namespace
