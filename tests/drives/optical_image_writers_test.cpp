// The NRG, MDS/MDF and CDI test writers: fixed fields read back from the bytes at the places the
// formats give, the layout of a real NRG image, and data-track payloads as independent
// converters (nrg2iso, mdf2iso, iat) and an independent NRG reader (cd-info, cd-read) see them.
#include "writers/OpticalImageWriters.h"

#include "TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace opticalwriters;
using Bytes = std::vector<std::uint8_t>;
using testsupport::ReadAll;
namespace fs = std::filesystem;

std::uint64_t Be(const Bytes& b, std::size_t pos, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        v = v << 8 | b.at(pos + i);
    }
    return v;
}

std::uint64_t Le(const Bytes& b, std::size_t pos, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i > 0; --i) {
        v = v << 8 | b.at(pos + i - 1);
    }
    return v;
}

std::string Text(const Bytes& b, std::size_t pos, std::size_t n) {
    if (pos + n > b.size()) {
        return "(beyond the end)";
    }
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(pos),
                       b.begin() + static_cast<std::ptrdiff_t>(pos + n));
}

// The first 16 bytes the patterned payload gives a sector.
std::string PatternHead(std::int32_t lba) {
    char text[32];
    std::snprintf(text, sizeof text, "L%+07d o0000|\n", static_cast<int>(lba));
    return text;
}

// Sync and BCD header of a raw sector at lba.
void ExpectRawHeader(const Bytes& b, std::size_t pos, std::int32_t lba, std::uint8_t mode) {
    const Bytes sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_TRUE(std::equal(sync.begin(), sync.end(), b.begin() + static_cast<std::ptrdiff_t>(pos)));
    const int frames = lba + 150;
    const auto bcd = [](int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); };
    EXPECT_EQ(b.at(pos + 12), bcd(frames / 4500));
    EXPECT_EQ(b.at(pos + 13), bcd(frames / 75 % 60));
    EXPECT_EQ(b.at(pos + 14), bcd(frames % 75));
    EXPECT_EQ(b.at(pos + 15), mode);
}

std::string FirstDifference(const Bytes& got, const Bytes& want) {
    if (got.size() < want.size()) {
        return "only " + std::to_string(got.size()) + " of " + std::to_string(want.size()) +
               " bytes";
    }
    const auto m = std::mismatch(want.begin(), want.end(), got.begin());
    if (m.first == want.end()) {
        return {};
    }
    const auto at = static_cast<std::size_t>(m.first - want.begin());
    return "differs at byte " + std::to_string(at) + " (sector " + std::to_string(at / 2048) + ")";
}

// Stdout of a command, empty when it could not run.
std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// ---------------------------------------------------------------------------------------------

TEST(DiscLayout, PlacesTracksAfterPregapsAndSessionsAfterLeadOutAndLeadIn) {
    const auto multi = DiscLayout().Session().Mode1(300).Session().Mode1(100).Session().Audio(10);
    const auto placed = multi.Place();
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].start, 0);
    EXPECT_EQ(placed[1].start, 11700);
    EXPECT_EQ(placed[1].session, 2);
    EXPECT_EQ(placed[2].start, 11800 + 2250 + 4500 + 150);
    EXPECT_EQ(placed[2].number, 3);

    const auto p1 = DiscLayout().Audio(75).WithPregap(300).StartingAt(150).Audio(2).WithPregap(75);
    const auto tracks = p1.Place();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].index0, -150);
    EXPECT_EQ(tracks[0].end, 225);
    EXPECT_EQ(tracks[1].index0, 225);
    EXPECT_EQ(tracks[1].start, 300);
    EXPECT_EQ(tracks[1].end, 302);
}

// ---------------------------------------------------------------------------------------------

class NrgDaoFields : public ::testing::TestWithParam<NrgVersion> {};

TEST_P(NrgDaoFields, ReadBackAtTheirPlaces) {
    const bool v2 = GetParam() == NrgVersion::V2;
    testsupport::TempDir dir;
    const auto disc =
        DiscLayout().Session().Mode1(20).WithPregap(150).Audio(10).WithPregap(5).Session().Mode1(8);
    const WrittenImage image = WriteNrg(dir / "a.nrg", disc, {.version = GetParam()});
    const Bytes b = ReadAll(image.image);
    const std::size_t w = v2 ? 8 : 4;
    const std::size_t entry = v2 ? 42 : 30;

    // Track 1: 150 + 20 sectors of 2048 bytes; track 2: 5 + 10 of 2352; track 3: 8 of 2048.
    const std::uint64_t t2 = 170 * 2048;
    const std::uint64_t t3 = t2 + 15 * 2352;
    const std::uint64_t area = t3 + 8 * 2048;
    if (v2) {
        EXPECT_EQ(Text(b, b.size() - 12, 4), "NER5");
        EXPECT_EQ(Be(b, b.size() - 8, 8), area);
    } else {
        EXPECT_EQ(Text(b, b.size() - 8, 4), "NERO");
        EXPECT_EQ(Be(b, b.size() - 4, 4), area);
    }

    // A CUE entry's address: the LBA, or 0, minute, second, frame of LBA + 150.
    const auto address = [&](std::size_t cue, std::size_t n) -> std::int64_t {
        const std::size_t p = cue + 8 + 8 * n + 4;
        if (v2) {
            return static_cast<std::int32_t>(Be(b, p, 4));
        }
        EXPECT_EQ(b.at(p), 0);
        return b.at(p + 1) * 4500 + b.at(p + 2) * 75 + b.at(p + 3) - 150;
    };
    struct Dao {
        std::uint64_t size, mode, index0, index1, end;
    };
    const auto daoEntry = [&](std::size_t dao, std::size_t n) {
        const std::size_t p = dao + 30 + n * entry;
        return Dao{Be(b, p + 10, 4), Be(b, p + 14, 4), Be(b, p + 18, w), Be(b, p + 18 + w, w),
                   Be(b, p + 18 + 2 * w, w)};
    };

    // Session 1: lead-in, INDEX 00 and 01 of two tracks, lead-out; the DAO chunk right after.
    const std::size_t cue1 = area;
    EXPECT_EQ(Text(b, cue1, 4), v2 ? "CUEX" : "CUES");
    EXPECT_EQ(Be(b, cue1 + 4, 4), 48u);
    EXPECT_EQ(address(cue1, 0), -150);
    EXPECT_EQ(address(cue1, 1), -150);
    EXPECT_EQ(address(cue1, 2), 0);
    EXPECT_EQ(address(cue1, 3), 20);
    EXPECT_EQ(address(cue1, 4), 25);
    EXPECT_EQ(address(cue1, 5), 35);
    EXPECT_EQ(Be(b, cue1 + 8 + 16, 4), 0x41010100u); // data, track 01, index 01
    EXPECT_EQ(Be(b, cue1 + 8 + 32, 4), 0x01020100u); // audio, track 02, index 01
    EXPECT_EQ(Be(b, cue1 + 8 + 40, 4), 0x01AA0100u); // lead-out

    const std::size_t dao1 = cue1 + 8 + 48;
    EXPECT_EQ(Text(b, dao1, 4), v2 ? "DAOX" : "DAOI");
    EXPECT_EQ(Be(b, dao1 + 4, 4), 22 + 2 * entry);
    EXPECT_EQ(Be(b, dao1 + 8, 4), 22 + 2 * entry);
    EXPECT_EQ(b.at(dao1 + 28), 1);
    EXPECT_EQ(b.at(dao1 + 29), 2);
    const Dao d1 = daoEntry(dao1, 0);
    EXPECT_EQ(d1.size, 2048u);
    EXPECT_EQ(d1.mode, 0x00000001u);
    EXPECT_EQ(d1.index0, 0u);
    EXPECT_EQ(d1.index1, 150u * 2048);
    EXPECT_EQ(d1.end, t2);
    const Dao d2 = daoEntry(dao1, 1);
    EXPECT_EQ(d2.size, 2352u);
    EXPECT_EQ(d2.mode, 0x07000001u);
    EXPECT_EQ(d2.index0, t2);
    EXPECT_EQ(d2.index1, t2 + 5 * 2352);
    EXPECT_EQ(d2.end, t3);

    const std::size_t sinf1 = dao1 + 8 + 22 + 2 * entry;
    EXPECT_EQ(Text(b, sinf1, 4), "SINF");
    EXPECT_EQ(Be(b, sinf1 + 4, 4), 4u);
    EXPECT_EQ(Be(b, sinf1 + 8, 4), 2u);

    // Session 2: one track after the lead-out and lead-in.
    const std::size_t cue2 = sinf1 + 12;
    EXPECT_EQ(Text(b, cue2, 4), v2 ? "CUEX" : "CUES");
    EXPECT_EQ(Be(b, cue2 + 4, 4), 32u);
    EXPECT_EQ(address(cue2, 0), 11435);
    EXPECT_EQ(address(cue2, 2), 11435);
    EXPECT_EQ(address(cue2, 3), 11443);
    const std::size_t dao2 = cue2 + 8 + 32;
    EXPECT_EQ(b.at(dao2 + 28), 3);
    EXPECT_EQ(b.at(dao2 + 29), 3);
    const Dao d3 = daoEntry(dao2, 0);
    EXPECT_EQ(d3.index0, t3);
    EXPECT_EQ(d3.index1, t3);
    EXPECT_EQ(d3.end, area);
    const std::size_t sinf2 = dao2 + 8 + 22 + entry;
    EXPECT_EQ(Text(b, sinf2, 4), "SINF");
    EXPECT_EQ(Be(b, sinf2 + 8, 4), 1u);

    std::size_t end = sinf2 + 12;
    if (v2) {
        EXPECT_EQ(Text(b, end, 4), "MTYP");
        EXPECT_EQ(Be(b, end + 8, 4), 1u);
        end += 12;
    }
    EXPECT_EQ(Text(b, end, 8), std::string("END!\0\0\0\0", 8));
    EXPECT_EQ(end + 8, b.size() - (v2 ? 12 : 8));

    // Sectors where the entries say, each from its own LBA.
    EXPECT_EQ(Text(b, 0, 16), PatternHead(-150));
    EXPECT_EQ(Text(b, 150 * 2048, 16), PatternHead(0));
    EXPECT_EQ(Text(b, t2, 16), PatternHead(20));
    EXPECT_EQ(Text(b, t2 + 5 * 2352, 16), PatternHead(25));
    EXPECT_EQ(Text(b, t3, 16), PatternHead(11435));
    EXPECT_EQ(image.Read("track#3.index1"), t3);
}

std::string VersionName(const ::testing::TestParamInfo<NrgVersion>& info) {
    return info.param == NrgVersion::V1 ? "v1" : "v2";
}

INSTANTIATE_TEST_SUITE_P(Versions, NrgDaoFields, ::testing::Values(NrgVersion::V1, NrgVersion::V2),
                         VersionName);

class NrgEtnFields : public ::testing::TestWithParam<NrgVersion> {};

TEST_P(NrgEtnFields, ReadBackAtTheirPlaces) {
    const bool v2 = GetParam() == NrgVersion::V2;
    testsupport::TempDir dir;
    const auto disc = DiscLayout().Mode1(20).Mode2Form1(10).StoredAs(2336);
    const WrittenImage image =
        WriteNrg(dir / "a.nrg", disc, {.version = GetParam(), .entries = NrgEntries::Etn});
    const Bytes b = ReadAll(image.image);
    const std::size_t w = v2 ? 8 : 4;
    const std::size_t stride = v2 ? 28 : 20;
    const std::uint64_t t2 = 20 * 2048;
    const std::uint64_t area = t2 + 10 * 2336;

    EXPECT_EQ(Be(b, b.size() - w, w), area);
    EXPECT_EQ(Text(b, area, 4), v2 ? "ETN2" : "ETNF");
    EXPECT_EQ(Be(b, area + 4, 4), 2 * stride);
    const std::size_t e1 = area + 8;
    EXPECT_EQ(Be(b, e1, w), 0u);
    EXPECT_EQ(Be(b, e1 + w, w), 20u * 2048);
    EXPECT_EQ(Be(b, e1 + 2 * w, 4), 0x00u);
    EXPECT_EQ(Be(b, e1 + 2 * w + 4, 4), 0u);
    const std::size_t e2 = e1 + stride;
    EXPECT_EQ(Be(b, e2, w), t2);
    EXPECT_EQ(Be(b, e2 + w, w), 10u * 2336);
    EXPECT_EQ(Be(b, e2 + 2 * w, 4), 0x03u);
    EXPECT_EQ(Be(b, e2 + 2 * w + 4, 4), 20u);
    const std::size_t sinf = e2 + stride;
    EXPECT_EQ(Text(b, sinf, 4), "SINF");
    EXPECT_EQ(Be(b, sinf + 8, 4), 2u);

    // Mode 03h: the 8-byte subheader (Form 1, data) first, the user data from byte 8.
    EXPECT_EQ(Be(b, t2, 8), 0x0000080000000800u);
    EXPECT_EQ(Text(b, t2 + 8, 16), PatternHead(20));
    EXPECT_EQ(Text(b, t2 + 2336 + 8, 16), PatternHead(21));
}

INSTANTIATE_TEST_SUITE_P(Versions, NrgEtnFields, ::testing::Values(NrgVersion::V1, NrgVersion::V2),
                         VersionName);

// ---------------------------------------------------------------------------------------------

struct NrgChunk {
    std::string tag;
    Bytes bytes; // tag, size and data
};

// Walks the chunk area by the chunks' own sizes, from the footer's offset to END!.
std::vector<NrgChunk> NrgChunks(const Bytes& b) {
    const bool v2 = Text(b, b.size() - 12, 4) == "NER5";
    std::size_t pos = v2 ? Be(b, b.size() - 8, 8) : Be(b, b.size() - 4, 4);
    const std::size_t footer = b.size() - (v2 ? 12 : 8);
    std::vector<NrgChunk> chunks;
    while (pos + 8 <= footer) {
        const std::size_t size = 8 + Be(b, pos + 4, 4);
        if (pos + size > footer) {
            break;
        }
        chunks.push_back(
            {Text(b, pos, 4), Bytes(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                    b.begin() + static_cast<std::ptrdiff_t>(pos + size))});
        pos += size;
        if (chunks.back().tag == "END!") {
            break;
        }
    }
    EXPECT_EQ(pos, footer) << "the chunks do not end at the footer";
    return chunks;
}

// The shared two-track audio image: its chunks without the CD-Text one are ours byte for byte,
// except that its tracks carry the copy-permitted flag in the CUE entries' control nibble.
TEST(NrgWriter, MatchesTheChunksOfARealTwoTrackAudioImage) {
    const fs::path real = testsupport::SharedFixtures() / "external" / "p1.nrg";
    if (!fs::exists(real)) {
        GTEST_SKIP() << "no " << real;
    }
    testsupport::TempDir dir;
    const auto disc =
        DiscLayout().Audio(75).WithPregap(300).StartingAt(150).Audio(2).WithPregap(75);
    const WrittenImage image = WriteNrg(dir / "p1.nrg", disc);
    const Bytes ours = ReadAll(image.image);
    const Bytes theirs = ReadAll(real);

    std::vector<NrgChunk> theirChunks = NrgChunks(theirs);
    std::erase_if(theirChunks, [](const NrgChunk& c) { return c.tag == "CDTX"; });
    const std::vector<NrgChunk> ourChunks = NrgChunks(ours);
    ASSERT_EQ(ourChunks.size(), theirChunks.size());
    for (std::size_t i = 0; i < ourChunks.size(); ++i) {
        NrgChunk theirsMasked = theirChunks[i];
        if (theirsMasked.tag == "CUEX") {
            for (std::size_t e = 8; e < theirsMasked.bytes.size(); e += 8) {
                theirsMasked.bytes[e] &= 0xDF;
            }
        }
        EXPECT_EQ(ourChunks[i].tag, theirsMasked.tag);
        EXPECT_EQ(ourChunks[i].bytes, theirsMasked.bytes) << "chunk " << ourChunks[i].tag;
    }
    EXPECT_EQ(Text(ours, ours.size() - 12, 12), Text(theirs, theirs.size() - 12, 12));

    if (!testsupport::HaveTool("cd-read")) {
        return;
    }
    // An independent reader serves LBA 0-301 from where the entries say.
    const fs::path raw = dir / "p1.raw";
    testsupport::Run("cd-read -i " + Quoted(image.image) +
                     " --mode=audio -s 0 -n 302 --no-header --no-hexdump -o " + Quoted(raw) +
                     " >/dev/null 2>&1");
    ASSERT_TRUE(fs::exists(raw));
    const auto placed = disc.Place();
    Bytes want = ExpectedUserData(placed[0], 0, 300);
    const Bytes second = ExpectedUserData(placed[1], 300, 2);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(FirstDifference(ReadAll(raw), want), "");
}

// ---------------------------------------------------------------------------------------------

TEST(MdsWriter, FieldsReadBackAtTheirPlaces) {
    testsupport::TempDir dir;
    const auto disc = DiscLayout().Session().Mode1(20).Audio(10).Session().Mode1(8);
    const WrittenImage image = WriteMds(dir / "a.mdf", disc);
    EXPECT_EQ(image.descriptor, dir / "a.mds");
    const Bytes mds = ReadAll(dir / "a.mds");
    const Bytes mdf = ReadAll(dir / "a.mdf");

    EXPECT_EQ(Text(mds, 0, 16), "MEDIA DESCRIPTOR");
    EXPECT_EQ(mds.at(16), 1);
    EXPECT_EQ(mds.at(17), 3);
    EXPECT_EQ(mds.at(18), 0x00);
    EXPECT_EQ(mds.at(20), 2);
    // Session blocks at 88; entries (three point entries first in each session) after them;
    // the extra blocks after the entries.
    EXPECT_EQ(mds.at(88 + 10), 5);
    EXPECT_EQ(mds.at(88 + 24 + 10), 4);
    const std::size_t entries = 88 + 2 * 24;
    const std::size_t extras = entries + 9 * 80;
    ASSERT_EQ(mds.size(), extras + 9 * 8);
    for (std::size_t k : {0, 1, 2, 5, 6, 7}) {
        EXPECT_EQ(Le(mds, entries + 80 * k, 2), 0u) << "entry " << k;
    }
    struct Expected {
        std::size_t entry;
        std::uint64_t mode, start, length;
    };
    for (const Expected& e :
         {Expected{3, 0xAA, 0, 20}, Expected{4, 0xA9, 20, 10}, Expected{8, 0xAA, 11430, 8}}) {
        const std::size_t p = entries + 80 * e.entry;
        EXPECT_EQ(Le(mds, p, 2), e.mode) << "entry " << e.entry;
        EXPECT_EQ(Le(mds, p + 16, 2), 2352u) << "entry " << e.entry;
        EXPECT_EQ(Le(mds, p + 36, 4), e.start) << "entry " << e.entry;
        EXPECT_EQ(Le(mds, extras + 8 * e.entry + 4, 4), e.length) << "entry " << e.entry;
    }

    // The .mdf: the tracks' raw sectors one after another.
    ASSERT_EQ(mdf.size(), 38u * 2352);
    ExpectRawHeader(mdf, 0, 0, 1);
    EXPECT_EQ(Text(mdf, 16, 16), PatternHead(0));
    EXPECT_EQ(Text(mdf, 20 * 2352, 16), PatternHead(20));
    ExpectRawHeader(mdf, 30 * 2352, 11430, 1);
    EXPECT_EQ(Text(mdf, 30 * 2352 + 16, 16), PatternHead(11430));

    // A DVD: 2048-byte sectors and medium type 12h.
    WriteMds(dir / "d.mdf", DiscLayout().Mode1(30), {.mediumType = 0x12});
    EXPECT_EQ(ReadAll(dir / "d.mds").at(18), 0x12);
    EXPECT_EQ(fs::file_size(dir / "d.mdf"), 30u * 2048);
}

// ---------------------------------------------------------------------------------------------

struct CdiTrackInfo {
    std::uint64_t pregap, length, mode, start, type;
    std::string name;
};

struct CdiDescriptor {
    std::vector<std::vector<CdiTrackInfo>> sessions;
    std::size_t end = 0;
};

// Steps through the descriptor as the format describes it.
CdiDescriptor ParseCdi(const Bytes& b) {
    const std::uint64_t version = Le(b, b.size() - 8, 4);
    const std::uint64_t offset = Le(b, b.size() - 4, 4);
    std::size_t p = version == 0x80000006 ? b.size() - offset : offset;
    CdiDescriptor d;
    const std::uint64_t sessions = Le(b, p, 2);
    p += 2;
    for (std::uint64_t s = 0; s < sessions; ++s) {
        const std::uint64_t tracks = Le(b, p, 2);
        p += 2;
        d.sessions.emplace_back();
        for (std::uint64_t t = 0; t < tracks; ++t) {
            CdiTrackInfo info;
            p += Le(b, p, 4) != 0 ? 12 : 4;
            p += 24;
            const std::size_t nameLength = b.at(p);
            info.name = Text(b, p + 1, nameLength);
            p += 1 + nameLength + 19;
            p += Le(b, p, 4) == 0x80000000 ? 12 : 4;
            p += 2;
            info.pregap = Le(b, p, 4);
            info.length = Le(b, p + 4, 4);
            p += 8 + 6;
            info.mode = Le(b, p, 4);
            p += 4 + 12;
            info.start = Le(b, p, 4);
            p += 4 + 20;
            info.type = Le(b, p, 4);
            p += 4 + 29;
            if (version != 0x80000004) {
                p += 5;
                p += Le(b, p, 4) == 0xFFFFFFFF ? 82 : 4;
            }
            d.sessions.back().push_back(info);
        }
        p += 13;
    }
    d.end = p;
    return d;
}

struct CdiCase {
    const char* name;
    CdiVersion version;
    bool optionalBlocks;

    friend void PrintTo(const CdiCase& c, std::ostream* os) { *os << c.name; }
};

class CdiFields : public ::testing::TestWithParam<CdiCase> {};

TEST_P(CdiFields, ReadBackAlongTheDescriptor) {
    testsupport::TempDir dir;
    const auto disc = DiscLayout()
                          .Session()
                          .Mode1(20)
                          .WithPregap(150)
                          .Audio(10)
                          .WithPregap(2)
                          .Session()
                          .Mode2Form1(8)
                          .StoredAs(2352);
    const WrittenImage image =
        WriteCdi(dir / "a.cdi", disc,
                 {.version = GetParam().version, .optionalBlocks = GetParam().optionalBlocks});
    const Bytes b = ReadAll(image.image);
    EXPECT_EQ(Le(b, b.size() - 8, 4), static_cast<std::uint32_t>(GetParam().version));

    const CdiDescriptor d = ParseCdi(b);
    EXPECT_EQ(d.end, b.size() - 8) << "the descriptor does not end at the footer";
    ASSERT_EQ(d.sessions.size(), 2u);
    ASSERT_EQ(d.sessions[0].size(), 2u);
    ASSERT_EQ(d.sessions[1].size(), 1u);
    const CdiTrackInfo& t1 = d.sessions[0][0];
    const CdiTrackInfo& t2 = d.sessions[0][1];
    const CdiTrackInfo& t3 = d.sessions[1][0];
    EXPECT_EQ(t1.name, "a.cdi");
    EXPECT_EQ(std::vector<std::uint64_t>({t1.pregap, t1.length, t1.mode, t1.start, t1.type}),
              std::vector<std::uint64_t>({150, 20, 1, 0, 0}));
    EXPECT_EQ(std::vector<std::uint64_t>({t2.pregap, t2.length, t2.mode, t2.start, t2.type}),
              std::vector<std::uint64_t>({2, 10, 0, 22, 2}));
    EXPECT_EQ(std::vector<std::uint64_t>({t3.pregap, t3.length, t3.mode, t3.start, t3.type}),
              std::vector<std::uint64_t>({0, 8, 2, 11432, 2}));

    // Data: each track's pregap, then its sectors.
    const std::size_t t1Data = 150 * 2048;
    const std::size_t t2Pregap = t1Data + 20 * 2048;
    const std::size_t t2Data = t2Pregap + 2 * 2352;
    const std::size_t t3Data = t2Data + 10 * 2352;
    EXPECT_EQ(Text(b, t1Data, 16), PatternHead(0));
    EXPECT_EQ(Text(b, t2Pregap, 16), PatternHead(20));
    EXPECT_EQ(Text(b, t2Data, 16), PatternHead(22));
    ExpectRawHeader(b, t3Data, 11432, 2);
    EXPECT_EQ(Be(b, t3Data + 16, 8), 0x0000080000000800u);
    EXPECT_EQ(Text(b, t3Data + 24, 16), PatternHead(11432));
    EXPECT_EQ(t3Data + 8 * 2352, image.Field("descriptor").pos);
}

INSTANTIATE_TEST_SUITE_P(Versions, CdiFields,
                         ::testing::Values(CdiCase{"v4", CdiVersion::V4, false},
                                           CdiCase{"v4_optional", CdiVersion::V4, true},
                                           CdiCase{"v5", CdiVersion::V5, false},
                                           CdiCase{"v6", CdiVersion::V6, false},
                                           CdiCase{"v6_optional", CdiVersion::V6, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

enum class Format { Nrg, Mds, Cdi };

struct ConverterCase {
    const char* name;
    Format format;
    DiscLayout (*disc)();
    NrgOptions nrg;
    CdiOptions cdi;
    std::vector<const char*> tools;

    friend void PrintTo(const ConverterCase& c, std::ostream* os) { *os << c.name; }
};

// A data track whose sector 16 holds a volume descriptor, which the converters look for.
DiscLayout Data(TrackKind kind, std::uint16_t size, std::int32_t pregap = 0) {
    return DiscLayout().Track(kind, 30).StoredAs(size).WithPregap(pregap).WithPayload(
        IsoPatternedPayload(30));
}

const ConverterCase kConverterCases[] = {
    {"nrg2_dao_mode1_2048",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2048, 150); },
     {},
     {},
     {"nrg2iso", "iat"}},
    {"nrg1_dao_mode1_2048",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2048, 150); },
     {.version = NrgVersion::V1},
     {},
     {"nrg2iso", "iat"}},
    {"nrg2_etn_mode1_2048",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2048, 150); },
     {.entries = NrgEntries::Etn},
     {},
     {"nrg2iso", "iat"}},
    {"nrg1_etn_mode1_2048",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2048, 150); },
     {.version = NrgVersion::V1, .entries = NrgEntries::Etn},
     {},
     {"nrg2iso", "iat"}},
    {"nrg2_dao_mode1_2352",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2352); },
     {},
     {},
     {"iat"}},
    {"nrg2_dao_form1_2352",
     Format::Nrg,
     [] { return Data(TrackKind::Mode2Form1, 2352); },
     {},
     {},
     {"iat"}},
    {"nrg2_dao_mode1_2448",
     Format::Nrg,
     [] { return Data(TrackKind::Mode1, 2448); },
     {},
     {},
     {"iat"}},
    {"nrg2_etn_form1_2336",
     Format::Nrg,
     [] { return Data(TrackKind::Mode2Form1, 2336); },
     {.entries = NrgEntries::Etn},
     {},
     {"iat"}},
    {"nrg1_etn_form1_2336",
     Format::Nrg,
     [] { return Data(TrackKind::Mode2Form1, 2336); },
     {.version = NrgVersion::V1, .entries = NrgEntries::Etn},
     {},
     {"iat"}},
    {"nrg2_dao_audio_then_data",
     Format::Nrg,
     [] {
         return DiscLayout().Audio(40).Mode1(30).StoredAs(2352).WithPregap(150).WithPayload(
             IsoPatternedPayload(30));
     },
     {},
     {},
     {"iat"}},
    {"nrg2_dao_two_sessions",
     Format::Nrg,
     [] {
         return DiscLayout()
             .Session()
             .Mode1(300)
             .StoredAs(2352)
             .WithPayload(IsoPatternedPayload(300))
             .Session()
             .Mode1(100)
             .StoredAs(2352);
     },
     {},
     {},
     {"iat"}},
    {"mdf_mode1",
     Format::Mds,
     [] { return Data(TrackKind::Mode1, 2352); },
     {},
     {},
     {"mdf2iso", "iat"}},
    {"mdf_form1", Format::Mds, [] { return Data(TrackKind::Mode2Form1, 2352); }, {}, {}, {"iat"}},
    {"mdf_mode1_2448", Format::Mds, [] { return Data(TrackKind::Mode1, 2448); }, {}, {}, {"iat"}},
    {"mdf_two_sessions",
     Format::Mds,
     [] {
         return DiscLayout()
             .Session()
             .Mode1(300)
             .StoredAs(2352)
             .WithPayload(IsoPatternedPayload(300))
             .Session()
             .Mode1(100)
             .StoredAs(2352);
     },
     {},
     {},
     {"mdf2iso", "iat"}},
    {"cdi_mode1_2048",
     Format::Cdi,
     [] { return Data(TrackKind::Mode1, 2048, 150); },
     {},
     {},
     {"iat"}},
    {"cdi_mode1_2352",
     Format::Cdi,
     [] { return Data(TrackKind::Mode1, 2352, 150); },
     {},
     {.version = CdiVersion::V4},
     {"iat"}},
    {"cdi_form1_2352",
     Format::Cdi,
     [] { return Data(TrackKind::Mode2Form1, 2352); },
     {},
     {.version = CdiVersion::V5},
     {"iat"}},
    {"cdi_form1_2048",
     Format::Cdi,
     [] { return Data(TrackKind::Mode2Form1, 2048); },
     {},
     {},
     {"iat"}},
    {"cdi_mode1_2448", Format::Cdi, [] { return Data(TrackKind::Mode1, 2448); }, {}, {}, {"iat"}},
};

class ConverterCrossCheck : public ::testing::TestWithParam<ConverterCase> {};

// What a converter writes starts with the 2048-byte user data of the data tracks, in order.
TEST_P(ConverterCrossCheck, DataTrackPayloadMatches) {
    const ConverterCase& c = GetParam();
    testsupport::TempDir dir;
    const DiscLayout disc = c.disc();
    WrittenImage image;
    switch (c.format) {
        case Format::Nrg:
            image = WriteNrg(dir / "x.nrg", disc, c.nrg);
            break;
        case Format::Mds:
            image = WriteMds(dir / "x.mdf", disc);
            break;
        case Format::Cdi:
            image = WriteCdi(dir / "x.cdi", disc, c.cdi);
            break;
    }
    Bytes want;
    const std::vector<PlacedTrack> placed = disc.Place();
    const PlacedTrack* first = nullptr;
    for (const PlacedTrack& t : placed) {
        if (IsData(t.track->kind)) {
            first = first != nullptr ? first : &t;
            const Bytes data = ExpectedUserData(t, t.start, t.track->sectors);
            want.insert(want.end(), data.begin(), data.end());
        }
    }
    ASSERT_NE(first, nullptr);

    int ran = 0;
    for (const std::string tool : c.tools) {
        if (!testsupport::HaveTool(tool)) {
            continue;
        }
        ++ran;
        const fs::path out = dir / (tool + ".iso");
        const std::string report =
            Capture(tool + " " + Quoted(image.image) + " " + Quoted(out) + " 2>&1");
        ASSERT_TRUE(fs::exists(out)) << tool << " wrote nothing:\n" << report;
        EXPECT_EQ(FirstDifference(ReadAll(out), want), "") << tool;
        if (tool != "iat") {
            continue;
        }
        // iat finds the layout itself; it must find the one written.
        const auto reported = [&](const char* pattern) {
            std::smatch m;
            return std::regex_search(report, m, std::regex(pattern)) ? std::stoll(m[1]) : -1;
        };
        const StoredLayout layout = LayoutOf(first->track->kind, first->track->storedSize);
        const std::string track = "track#" + std::to_string(first->number) + ".data";
        EXPECT_EQ(reported(R"(Image offset start at (\d+))"),
                  static_cast<long long>(image.Field(track).pos))
            << report;
        EXPECT_EQ(reported(R"(Sector header (\d+) bit)"), layout.userOffset) << report;
        EXPECT_EQ(reported(R"(Block (\d+))"), layout.size) << report;
    }
    if (ran == 0) {
        GTEST_SKIP() << "none of the converters is installed";
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ConverterCrossCheck, ::testing::ValuesIn(kConverterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

struct CdInfoCase {
    const char* name;
    DiscLayout (*disc)();
    NrgOptions options;
    const char* readMode; // cd-read's mode for track 1's user data
    // cd-info takes an ETN entry's start as the track's place in the file in sectors and puts
    // every later track that many sectors further (the gap between track-at-once tracks).
    std::int32_t laterTrackGap = 0;

    friend void PrintTo(const CdInfoCase& c, std::ostream* os) { *os << c.name; }
};

const CdInfoCase kCdInfoCases[] = {
    {"dao_mode1_2048_pregap", [] { return Data(TrackKind::Mode1, 2048, 150); }, {}, nullptr},
    {"dao_form1_2352", [] { return Data(TrackKind::Mode2Form1, 2352); }, {}, nullptr},
    {"dao_data_then_audio",
     [] { return DiscLayout().Mode1(30).StoredAs(2352).Audio(20).WithPregap(150); },
     {},
     nullptr},
    {"etn2_form1_2336",
     [] { return Data(TrackKind::Mode2Form1, 2336); },
     {.entries = NrgEntries::Etn, .etn2EntrySize = 32},
     "m2f1"},
    {"etn2_two_tracks",
     [] { return DiscLayout().Mode2Form1(30).StoredAs(2336).Mode2Form1(20).StoredAs(2336); },
     {.entries = NrgEntries::Etn, .etn2EntrySize = 32},
     "m2f1",
     150},
    {"etnf_two_tracks",
     [] { return DiscLayout().Mode1(30).Mode1(20); },
     {.version = NrgVersion::V1, .entries = NrgEntries::Etn},
     nullptr,
     150},
    {"etnf_mode1_2048",
     [] { return Data(TrackKind::Mode1, 2048); },
     {.version = NrgVersion::V1, .entries = NrgEntries::Etn},
     nullptr},
};

class NrgCdInfo : public ::testing::TestWithParam<CdInfoCase> {};

// cd-info lists the tracks where the CUE, DAO or ETN entries put them.
TEST_P(NrgCdInfo, ListsTheTracksAndServesTheirData) {
    if (!testsupport::HaveTool("cd-info")) {
        GTEST_SKIP() << "no cd-info";
    }
    const CdInfoCase& c = GetParam();
    testsupport::TempDir dir;
    const DiscLayout disc = c.disc();
    const WrittenImage image = WriteNrg(dir / "x.nrg", disc, c.options);
    const std::string out =
        Capture("cd-info --no-device-info --no-header --no-cddb --no-analyze -i " +
                Quoted(image.image) + " 2>&1");
    std::vector<long> starts;
    long leadOut = -1;
    const std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+)\s)");
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) {
            continue;
        }
        if (std::stoi(m[1]) == 170) {
            leadOut = std::stol(m[2]);
        } else {
            starts.push_back(std::stol(m[2]));
        }
    }
    const auto placed = disc.Place();
    std::vector<long> want;
    for (const PlacedTrack& t : placed) {
        want.push_back(t.start + (t.number - 1) * c.laterTrackGap);
    }
    EXPECT_EQ(starts, want) << out;
    EXPECT_EQ(leadOut, placed.back().end + (placed.back().number - 1) * c.laterTrackGap) << out;

    if (c.readMode == nullptr || !testsupport::HaveTool("cd-read")) {
        return;
    }
    const fs::path data = dir / "track1.bin";
    testsupport::Run("cd-read -i " + Quoted(image.image) + " --mode=" + c.readMode + " -s " +
                     std::to_string(placed[0].start) + " -n " +
                     std::to_string(placed[0].track->sectors) + " --no-header --no-hexdump -o " +
                     Quoted(data) + " >/dev/null 2>&1");
    ASSERT_TRUE(fs::exists(data));
    EXPECT_EQ(FirstDifference(ReadAll(data), ExpectedUserData(placed[0], placed[0].start,
                                                              placed[0].track->sectors)),
              "");
}

INSTANTIATE_TEST_SUITE_P(Images, NrgCdInfo, ::testing::ValuesIn(kCdInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

DiscLayout SmallTwoSessionDisc() {
    return DiscLayout().Session().Mode1(20).Audio(5).Session().Mode1(4);
}

// Every damage helper applies to the images it is offered for and changes them.
TEST(OpticalImageDamage, EveryDamageChangesTheImage) {
    testsupport::TempDir dir;
    const fs::path nrg = dir / "d.nrg";
    for (const NrgOptions& options :
         {NrgOptions{}, NrgOptions{.version = NrgVersion::V1},
          NrgOptions{.entries = NrgEntries::Etn},
          NrgOptions{.version = NrgVersion::V1, .entries = NrgEntries::Etn}}) {
        for (const NrgDamage damage : NrgDamages(options)) {
            const WrittenImage image = WriteNrg(nrg, SmallTwoSessionDisc(), options);
            const Bytes before = ReadAll(nrg);
            ApplyNrgDamage(image, damage);
            EXPECT_NE(ReadAll(nrg), before) << NrgDamageName(damage);
        }
    }
    for (const MdsDamage damage : MdsDamages()) {
        const WrittenImage image = WriteMds(dir / "d.mdf", SmallTwoSessionDisc());
        const Bytes before = ReadAll(image.descriptor);
        ApplyMdsDamage(image, damage);
        EXPECT_TRUE(!fs::exists(image.descriptor) || ReadAll(image.descriptor) != before)
            << MdsDamageName(damage);
    }
    for (const CdiVersion version : {CdiVersion::V4, CdiVersion::V6}) {
        for (const CdiDamage damage : CdiDamages()) {
            const WrittenImage image =
                WriteCdi(dir / "d.cdi", SmallTwoSessionDisc(), {.version = version});
            const Bytes before = ReadAll(image.image);
            ApplyCdiDamage(image, damage);
            EXPECT_NE(ReadAll(image.image), before) << CdiDamageName(damage);
        }
    }
}

} // namespace
