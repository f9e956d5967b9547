// The test-side image writers: fixed fields checked byte by byte here, payloads checked against
// the converters that read these formats (ccd2iso, iat, bchunk, cd-info).
#include "TestSupport.h"
#include "writers/ImageWriters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>

using namespace testwriters;
using testsupport::HaveTool;
using testsupport::ReadAll;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes At(const Bytes& file, std::size_t offset, std::size_t count) {
    if (offset + count > file.size()) {
        return {};
    }
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                 file.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

const Bytes kSync = B({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});

std::string FileText(const std::filesystem::path& path) {
    const Bytes b = ReadAll(path);
    return std::string(b.begin(), b.end());
}

// The user data of a track's sectors from INDEX 01 to its end.
Bytes TrackUserData(const DiscDescription& disc, int number) {
    const TrackLayout t = disc.Tracks().at(static_cast<std::size_t>(number - 1));
    Bytes out;
    for (std::int32_t lba = t.index01; lba < t.end; ++lba) {
        const Bytes sector = UserData(disc, lba);
        out.insert(out.end(), sector.begin(), sector.end());
    }
    return out;
}

DiscDescription IsoMarked(DiscDescription disc) {
    disc.volume = VolumeMark::Iso9660;
    return disc;
}

// Bitwise forms of the codes the writers use, kept apart from the engine's table-driven ones.
std::uint32_t Edc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) {
            crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0u);
        }
    }
    return crc;
}

std::uint16_t QCrc(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return static_cast<std::uint16_t>(~crc);
}

// The disc scrambler's sequence for bytes 12-2351 (x^15 + x + 1, preset 1, LSB first).
Bytes ScramblerSequence() {
    Bytes out;
    std::uint16_t reg = 1;
    for (int i = 0; i < 2340; ++i) {
        std::uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) {
            byte = static_cast<std::uint8_t>(byte | ((reg & 1) << b));
            const std::uint16_t feedback = static_cast<std::uint16_t>((reg ^ (reg >> 1)) & 1);
            reg = static_cast<std::uint16_t>((reg >> 1) | (feedback << 14));
        }
        out.push_back(byte);
    }
    return out;
}

TEST(ImageDescription, LaysOutTracksAndNamesEverySectorByItsAddress) {
    DiscDescription disc = SingleSession({Mode1Track(300), AudioTrack(200).WithPregap(150)});
    disc.sessions.push_back({{Mode1Track(50)}});
    const auto tracks = disc.Tracks();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[1].index00, 300);
    EXPECT_EQ(tracks[1].index01, 450);
    EXPECT_EQ(tracks[1].end, 650);
    EXPECT_EQ(tracks[2].session, 2);
    EXPECT_EQ(tracks[2].index01, 650 + 11400);
    EXPECT_EQ(disc.Sessions()[0].leadOut, 650);

    const Bytes data = UserData(disc, 17);
    ASSERT_EQ(data.size(), 2048u);
    EXPECT_EQ(At(data, 0, 16), Text("L0000017 off0000"));
    EXPECT_EQ(At(data, 2032, 16), Text("L0000017 off2032"));
    const Bytes audio = UserData(disc, 300);
    ASSERT_EQ(audio.size(), 2352u);
    EXPECT_EQ(At(audio, 2336, 16), Text("L0000300 off2336"));
    EXPECT_THROW(UserData(disc, 700), std::out_of_range); // between the sessions

    DiscDescription pregap = SingleSession({Mode1Track(10).WithPregap(150)});
    EXPECT_EQ(At(UserData(pregap, -150), 0, 16), Text("L-000150 off0000"));
    pregap.blankPregaps = true;
    EXPECT_EQ(UserData(pregap, -1), Bytes(2048, 0));
}

TEST(ImageDescription, RawSectorsCarryHeaderEdcAndSubChannelQ) {
    DiscDescription disc = SingleSession(
        {Mode1Track(20).WithPregap(150), Mode2Form1Track(5), AudioTrack(5).WithIndexes({2})});
    const auto tracks = disc.Tracks();

    const RawSector m1 = BuildRawSector(disc, tracks[0], 16);
    EXPECT_EQ(At(Bytes(m1.begin(), m1.end()), 0, 16),
              Cat(kSync, B({0x00, 0x02, 0x16, 0x01}))); // 00:02:16 in BCD, Mode 1
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) {
        stored = (stored << 8) | m1[2064 + static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(stored, Edc(m1.data(), 2064));
    EXPECT_TRUE(std::equal(m1.begin() + 16, m1.begin() + 2064, UserData(disc, 16).begin()));

    const RawSector m2 = BuildRawSector(disc, tracks[1], 20);
    EXPECT_EQ(m2[15], 0x02);
    EXPECT_EQ(At(Bytes(m2.begin(), m2.end()), 16, 8), B({0, 0, 0x08, 0, 0, 0, 0x08, 0}));
    stored = 0;
    for (int i = 3; i >= 0; --i) {
        stored = (stored << 8) | m2[2072 + static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(stored, Edc(m2.data() + 16, 2056));

    // Q: control/ADR, track, index, relative time (counting down in a pregap), 0, absolute
    // time, CRC high byte first.
    struct QCase {
        int track;
        std::int32_t lba;
        Bytes q10;
        bool pFlag;
    };
    const QCase cases[] = {
        {0, -150, B({0x41, 0x01, 0x00, 0x00, 0x02, 0x00, 0, 0x00, 0x00, 0x00}), true},
        {0, 0, B({0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0, 0x00, 0x02, 0x00}), false},
        {2, 27, B({0x01, 0x03, 0x02, 0x00, 0x00, 0x02, 0, 0x00, 0x02, 0x27}), false},
    };
    for (const QCase& c : cases) {
        const SubChannel sub = BuildSubChannel(tracks[static_cast<std::size_t>(c.track)], c.lba);
        const Bytes s(sub.begin(), sub.end());
        EXPECT_EQ(At(s, 0, 12), Bytes(12, c.pFlag ? 0xFF : 0x00)) << c.lba;
        EXPECT_EQ(At(s, 12, 10), c.q10) << c.lba;
        const std::uint16_t crc = QCrc(sub.data() + 12, 10);
        EXPECT_EQ(At(s, 22, 2), B({crc >> 8, crc & 0xFF})) << c.lba;
        EXPECT_EQ(At(s, 24, 72), Bytes(72, 0)) << c.lba;
    }
}

TEST(ImageWriters, GiHeaderHoldsItsSignatureAtOffset96) {
    TempDir dir;
    const DiscDescription disc = SingleSession({Mode1Track(40, 2048)});
    const std::pair<GiSignature, Bytes> cases[] = {
        {GiSignature::Data, B({0x00, 0x00, 0x22, 0x22, 0x22, 0x22, 0x2A})},
        {GiSignature::Kind90, B({0x00, 0x00, 0x33, 0x33, 0x33, 0x33, 0x90})},
        {GiSignature::KindBA, B({0x00, 0x00, 0x22, 0x22, 0x22, 0x22, 0xBA})},
    };
    for (const auto& [signature, bytes] : cases) {
        const auto image = WriteGiImage(disc, dir / "a.gi", signature);
        const Bytes file = ReadAll(image.image);
        ASSERT_EQ(file.size(), 152u + 40 * 2048);
        EXPECT_EQ(At(file, 96, 7), bytes);
        EXPECT_EQ(At(file, 0, 96), Bytes(96, 0));
        EXPECT_EQ(At(file, 103, 49), Bytes(49, 0));
        EXPECT_EQ(At(file, 152, 2048), UserData(disc, 0));
    }
}

TEST(ImageWriters, PdiHeaderAndFirstSectorsFollowEachLayout) {
    TempDir dir;
    const Bytes magic = Cat(Text("TTAFMPVOBCDIMG"), B({0x01, 0x00}));
    struct Case {
        std::uint16_t size;
        bool scrambled;
        VolumeMark volume;
        Bytes first;  // the 16 bytes at 304
        Bytes second; // the 16 bytes one sector later
    };
    const Case cases[] = {
        {2048, false, VolumeMark::Iso9660, {}, {}},
        {2048, false, VolumeMark::Udf, {}, {}},
        {2352, false, VolumeMark::None, Cat(kSync, B({0x00, 0x02, 0x00, 0x01})),
         Cat(kSync, B({0x00, 0x02, 0x01, 0x01}))},
        {2368, true, VolumeMark::None, Cat(kSync, B({0x01, 0x82, 0x00, 0x61})),
         Cat(kSync, B({0x01, 0x82, 0x01, 0x61}))},
        {2448, true, VolumeMark::None, Cat(kSync, B({0x01, 0x82, 0x00, 0x61})),
         Cat(kSync, B({0x01, 0x82, 0x01, 0x61}))},
    };
    const Bytes sequence = ScramblerSequence();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        DiscDescription disc = SingleSession({Mode1Track(30, c.size)});
        disc.volume = c.volume;
        const auto image = WritePdiImage(disc, dir / "a.pdi", {c.scrambled});
        const Bytes file = ReadAll(image.image);
        ASSERT_EQ(file.size(), 304u + 30u * c.size);
        EXPECT_EQ(At(file, 0, 16), magic);
        EXPECT_EQ(At(file, 16, 288), Bytes(288, 0));
        if (c.size == 2048) {
            // A volume descriptor 16 sectors in, nothing that looks like a plain volume at 8000h.
            EXPECT_EQ(At(file, 33072, 8), c.volume == VolumeMark::Iso9660
                                              ? Cat(B({0x01}), Cat(Text("CD001"), B({1, 0})))
                                              : Cat(B({0x00}), Cat(Text("BEA01"), B({1, 0}))));
            EXPECT_NE(At(file, 0x8001, 5), Text("CD001"));
            continue;
        }
        EXPECT_EQ(At(file, 304, 16), c.first);
        EXPECT_EQ(At(file, 304 + c.size, 16), c.second);
        // Descrambled, each sector is the raw sector of its address.
        for (std::int32_t lba : {0, 29}) {
            Bytes sector = At(file, 304 + static_cast<std::size_t>(lba) * c.size, 2352);
            if (c.scrambled) {
                for (std::size_t i = 12; i < 2352; ++i) {
                    sector[i] ^= sequence[i - 12];
                }
            }
            const RawSector raw = BuildRawSector(disc, disc.Tracks()[0], lba);
            EXPECT_EQ(sector, Bytes(raw.begin(), raw.end())) << lba;
        }
        if (c.size == 2368) {
            // 16 bytes after the sector: its Q, padded.
            const SubChannel sub = BuildSubChannel(disc.Tracks()[0], 0);
            EXPECT_EQ(At(file, 304 + 2352, 16),
                      Cat(Bytes(sub.begin() + 12, sub.begin() + 24), Bytes(4, 0)));
        }
    }
}

TEST(ImageWriters, B5iFieldsDecideLayoutAndPregap) {
    TempDir dir;
    const Bytes pregap150 = Cat(Bytes(11, 0), B({0x90, 0x00, 0x48, 0x00, 0xD8}));
    const Bytes pregap0 = Cat(Bytes(11, 0), B({0x90, 0x00, 0xC1, 0x00, 0x12}));
    struct Case {
        std::uint16_t size;
        std::int32_t pregap;
        Bytes at2336;
        Bytes at2352;
    };
    const Case cases[] = {
        {2352, 150, pregap150, Cat(kSync, B({0x00, 0x00, 0x01, 0x01}))},
        {2352, 0, {}, Cat(kSync, B({0x00, 0x02, 0x01, 0x01}))},
        {2448, 150, pregap150, Cat(Bytes(12, 0xFF), B({0x41, 0x01, 0x00, 0x00}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        DiscDescription disc = SingleSession({Mode1Track(30, c.size).WithPregap(c.pregap)});
        disc.blankPregaps = true;
        const auto image = WriteB5iImage(disc, dir / "a.b5i");
        const Bytes file = ReadAll(image.image);
        ASSERT_EQ(file.size(), static_cast<std::size_t>(c.pregap + 30) * c.size);
        if (!c.at2336.empty()) {
            EXPECT_EQ(At(file, 2336, 16), c.at2336);
        }
        EXPECT_EQ(At(file, 2352, 16), c.at2352);
        EXPECT_EQ(At(file, static_cast<std::size_t>(c.pregap) * c.size + 16, 2048),
                  UserData(disc, 0));
    }
    // A blank Mode 1 sector at LBA 0 (here a one-sector pregap) ends in the pattern of pregap 0.
    const RawSector zero = [] {
        DiscDescription d = SingleSession({Mode1Track(2).WithPregap(1)});
        d.firstTrackStart = 1;
        d.blankPregaps = true;
        return BuildRawSector(d, d.Tracks()[0], 0);
    }();
    EXPECT_EQ(At(Bytes(zero.begin(), zero.end()), 2336, 16), pregap0);

    const auto plain =
        WriteB5iImage(IsoMarked(SingleSession({Mode1Track(30, 2048)})), dir / "a.b6i");
    EXPECT_EQ(At(ReadAll(plain.image), 0x8000, 8), Cat(B({0x01}), Cat(Text("CD001"), B({1, 0}))));
}

TEST(ImageWriters, CcdControlListsPointsSessionsAndTracks) {
    TempDir dir;
    std::vector<TrackDescription> twelve(12, AudioTrack(10));
    twelve[0] = Mode1Track(10);
    DiscDescription disc = SingleSession(twelve);
    disc.sessions.push_back({{Mode2Form1Track(20)}});
    const auto image = WriteCcdImage(disc, dir / "a.img");
    EXPECT_EQ(image.control, dir / "a.ccd");
    EXPECT_EQ(std::filesystem::file_size(image.image), (120u + 20u) * 2352u);
    const std::string text = FileText(image.control);
    EXPECT_EQ(text.rfind("[CloneCD]\r\nVersion=3\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nSessions=2\r\n"), std::string::npos);
    // Track 10 under point 0a, track 12 under 0c, each with its start as PLBA; lead-outs at A2h.
    auto plbaAfter = [&](const std::string& point, std::size_t from = 0) {
        const std::size_t at = text.find("PLBA=", text.find("Point=" + point + "\r\n", from));
        return std::stol(text.substr(at + 5));
    };
    EXPECT_EQ(plbaAfter("0x0a"), 90);
    EXPECT_EQ(plbaAfter("0x0c"), 110);
    EXPECT_EQ(plbaAfter("0xa2"), 120);
    EXPECT_EQ(plbaAfter("0x0d"), 120 + 11400);
    EXPECT_EQ(plbaAfter("0xa2", text.find("Session=2")), 120 + 11400 + 20);
    EXPECT_NE(text.find("[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("[TRACK 12]\r\nMODE=0\r\nINDEX 1=110\r\n"), std::string::npos);
    EXPECT_NE(text.find("[TRACK 13]\r\nMODE=2\r\nINDEX 1=11520\r\n"), std::string::npos);
    EXPECT_LT(text.find("[Entry 0]"), text.find("[TRACK 1]"));

    const auto relative =
        WriteCcdImage(disc, dir / "b.img", CcdOptions{CcdIndexValues::FromSessionStart, false});
    const std::string rel = FileText(relative.control);
    EXPECT_NE(rel.find("[TRACK 13]\r\nMODE=2\r\nINDEX 1=0\r\n"), std::string::npos);
    EXPECT_GT(rel.find("[Entry 0]"), rel.find("[TRACK 13]"));

    // A pregap in the file gets its INDEX 0.
    const auto pregap =
        WriteCcdImage(SingleSession({Mode1Track(10), AudioTrack(5).WithPregap(3)}), dir / "c.img");
    EXPECT_NE(FileText(pregap.control).find("[TRACK 2]\r\nMODE=0\r\nINDEX 0=10\r\nINDEX 1=13\r\n"),
              std::string::npos);
}

TEST(ImageWriters, CueSheetNamesIndexesAndPregaps) {
    const DiscDescription disc =
        SingleSession({Mode1Track(300), AudioTrack(200).WithPregap(150),
                       AudioTrack(100).WithPregap(75, false).WithIndexes({20})});
    EXPECT_EQ(CueSheetText(disc, "x.img"), "FILE \"x.img\" BINARY\r\n"
                                           "  TRACK 01 MODE1/2352\r\n"
                                           "    INDEX 01 00:00:00\r\n"
                                           "  TRACK 02 AUDIO\r\n"
                                           "    INDEX 00 00:04:00\r\n"
                                           "    INDEX 01 00:06:00\r\n"
                                           "  TRACK 03 AUDIO\r\n"
                                           "    PREGAP 00:01:00\r\n"
                                           "    INDEX 01 00:08:50\r\n"
                                           "    INDEX 02 00:08:70\r\n");
    EXPECT_EQ(
        CueSheetText(SingleSession({Mode1Track(10, 2048), Mode2Track(5, 2336)}), "x.bin", {true}),
        "FILE \"x.bin\" BINARY\r\n"
        "  TRACK 01 MODE1/2048\r\n"
        "    INDEX 01 00:00:00\r\n"
        "FILE \"x-02.bin\" BINARY\r\n"
        "  TRACK 02 MODE2/2336\r\n"
        "    INDEX 01 00:00:00\r\n");

    TempDir dir;
    const auto image =
        WriteCueImage(SingleSession({Mode1Track(10), Mode2Form2Track(5)}), dir / "p.img", {true});
    EXPECT_EQ(image.control, dir / "p.cue");
    EXPECT_EQ(std::filesystem::file_size(dir / "p.img"), 10u * 2352);
    EXPECT_EQ(std::filesystem::file_size(dir / "p-02.img"), 5u * 2352);
}

TEST(ImageWriters, RefuseWhatTheFormatCannotHold) {
    TempDir dir;
    DiscDescription twoSessions = SingleSession({Mode1Track(10)});
    twoSessions.sessions.push_back({{Mode1Track(10)}});
    DiscDescription shifted = SingleSession({Mode1Track(10)});
    shifted.firstTrackStart = 150;
    const auto two = SingleSession({Mode1Track(10, 2048), Mode1Track(10, 2048)});
    EXPECT_THROW(WriteGiImage(SingleSession({Mode1Track(10)}), dir / "a.gi"),
                 std::invalid_argument);
    EXPECT_THROW(WriteGiImage(two, dir / "a.gi"), std::invalid_argument);
    EXPECT_THROW(WriteGiImage(SingleSession({AudioTrack(10).Stored(2048)}), dir / "a.gi"),
                 std::invalid_argument);
    EXPECT_THROW(WritePdiImage(SingleSession({Mode1Track(10, 2048)}), dir / "a.pdi", {true}),
                 std::invalid_argument);
    EXPECT_THROW(WriteCcdImage(SingleSession({Mode1Track(10, 2048)}), dir / "a.img"),
                 std::invalid_argument);
    EXPECT_THROW(WriteCcdImage(SingleSession({Mode1Track(10), AudioTrack(5).WithPregap(2, false)}),
                               dir / "a.img"),
                 std::invalid_argument);
    EXPECT_THROW(WriteCueImage(twoSessions, dir / "a.bin"), std::invalid_argument);
    EXPECT_THROW(WriteCueImage(shifted, dir / "a.bin"), std::invalid_argument);
    EXPECT_THROW(WriteCueImage(SingleSession({Mode2Form1Track(10, 2048)}), dir / "a.bin"),
                 std::invalid_argument);
    EXPECT_THROW(WritePlainImage(SingleSession({Mode1Track(10).WithPregap(5)}), dir / "a.iso"),
                 std::invalid_argument);
}

TEST(ImageWriters, DamageHelpersCutAndEditTheNamedFields) {
    TempDir dir;
    const DiscDescription raw = SingleSession({Mode1Track(30), AudioTrack(10)});
    const DiscDescription user = IsoMarked(SingleSession({Mode1Track(30, 2048)}));

    auto ccd = WriteCcdImage(raw, dir / "d.img");
    ApplyDamage(ccd, ImageDamage::LengthPastEnd);
    EXPECT_NE(FileText(ccd.control).find("PLBA=140\r\n"), std::string::npos);
    ApplyDamage(ccd, ImageDamage::WrongSignature);
    EXPECT_NE(FileText(ccd.control).find("Version=2\r\n"), std::string::npos);
    ApplyDamage(ccd, ImageDamage::ZeroSectorSize);
    EXPECT_NE(FileText(ccd.control).find("[TRACK 1]\r\nMODE=9\r\n"), std::string::npos);
    EXPECT_EQ(ReadAll(ccd.image)[15], 0x00);
    ApplyDamage(ccd, ImageDamage::TruncatedData);
    EXPECT_EQ(std::filesystem::file_size(ccd.image), 40u * 2352 - 1176);
    ApplyDamage(ccd, ImageDamage::TruncatedHeader);
    EXPECT_EQ(FileText(ccd.control).find("[TRACK"), std::string::npos);

    auto cue = WriteCueImage(raw, dir / "e.bin");
    ApplyDamage(cue, ImageDamage::LengthPastEnd);
    EXPECT_NE(FileText(cue.control).find("INDEX 01 00:00:50\r\n"), std::string::npos); // 30+10+10
    ApplyDamage(cue, ImageDamage::ZeroSectorSize);
    EXPECT_NE(FileText(cue.control).find("TRACK 01 CDI/2352\r\n"), std::string::npos);
    ApplyDamage(cue, ImageDamage::TruncatedHeader);
    EXPECT_EQ(FileText(cue.control).substr(FileText(cue.control).size() - 14), "INDEX 01 00:00");
    EXPECT_THROW(ApplyDamage(cue, ImageDamage::WrongSignature), std::invalid_argument);

    struct Case {
        WrittenImage image;
        std::size_t offset;
        Bytes before;
        Bytes after;
    };
    const Case signatures[] = {
        {WriteGiImage(user, dir / "a.gi"), 102, B({0x2A}), B({0x2B})},
        {WritePdiImage(user, dir / "a.pdi"), 0, Text("T"), Text("X")},
        {WriteB5iImage(user, dir / "a.b5i"), 0x8001, Text("C"), Text("X")},
        {WriteB5iImage(SingleSession({Mode1Track(30)}), dir / "b.b5i"), 2353, B({0xFF}), B({0x00})},
    };
    for (const Case& c : signatures) {
        SCOPED_TRACE(c.image.image.string());
        EXPECT_EQ(At(ReadAll(c.image.image), c.offset, 1), c.before);
        const auto size = std::filesystem::file_size(c.image.image);
        ApplyDamage(c.image, ImageDamage::WrongSignature);
        EXPECT_EQ(At(ReadAll(c.image.image), c.offset, 1), c.after);
        ApplyDamage(c.image, ImageDamage::TruncatedData);
        EXPECT_EQ(std::filesystem::file_size(c.image.image),
                  size - c.image.tracks[0].sectorSize / 2);
        ApplyDamage(c.image, ImageDamage::TruncatedHeader);
        EXPECT_LT(std::filesystem::file_size(c.image.image), 0x8005u);
        EXPECT_THROW(ApplyDamage(c.image, ImageDamage::LengthPastEnd), std::invalid_argument);
    }
}

// ccd2iso converts the sectors of a CCD image to their 2048 bytes of user data, stopping with an
// error at the first sector that is not Mode 1 or Mode 2 (so at an audio track).
TEST(ImageWritersCrossCheck, Ccd2isoExtractsTheDataTrack) {
    if (!HaveTool("ccd2iso")) {
        GTEST_SKIP() << "ccd2iso is not installed";
    }
    TempDir dir;
    const DiscDescription cases[] = {
        SingleSession({Mode1Track(300), AudioTrack(200), AudioTrack(200)}),
        SingleSession({Mode2Form1Track(300)}),
    };
    for (const DiscDescription& disc : cases) {
        const auto image = WriteCcdImage(disc, dir / "x.img");
        const auto iso = dir / "x.iso";
        const int status = testsupport::Run("ccd2iso '" + image.image.string() + "' '" +
                                            iso.string() + "' >/dev/null 2>&1");
        EXPECT_EQ(status == 0, disc.Tracks().size() == 1);
        EXPECT_EQ(ReadAll(iso), TrackUserData(disc, 1));
    }
}

// iat finds the volume descriptors of the data track and works out header, sector size and
// leading offset from where they are. It cannot read scrambled sectors ("This image is not CD
// IMAGE"), so the scrambled PDI layouts are checked above by descrambling them here instead.
TEST(ImageWritersCrossCheck, IatExtractsTheDataTrackOfEveryFormat) {
    if (!HaveTool("iat")) {
        GTEST_SKIP() << "iat is not installed";
    }
    TempDir dir;
    using Writer = std::function<WrittenImage(const DiscDescription&)>;
    struct Case {
        const char* name;
        DiscDescription disc;
        Writer write;
    };
    DiscDescription pregap = IsoMarked(SingleSession({Mode1Track(300).WithPregap(150)}));
    pregap.blankPregaps = true;
    DiscDescription pregap2448 = IsoMarked(SingleSession({Mode1Track(300, 2448).WithPregap(150)}));
    pregap2448.blankPregaps = true;
    const auto path = [&](const char* name) { return dir / name; };
    const Case cases[] = {
        {"bare 2048", IsoMarked(SingleSession({Mode1Track(300, 2048)})),
         [&](const DiscDescription& d) { return WritePlainImage(d, path("a.img")); }},
        {"bare 2352", IsoMarked(SingleSession({Mode1Track(300)})),
         [&](const DiscDescription& d) { return WritePlainImage(d, path("a.img")); }},
        {"bare form 1 2336", IsoMarked(SingleSession({Mode2Form1Track(300, 2336)})),
         [&](const DiscDescription& d) { return WritePlainImage(d, path("a.img")); }},
        {"ccd", IsoMarked(SingleSession({Mode1Track(300), AudioTrack(100)})),
         [&](const DiscDescription& d) { return WriteCcdImage(d, path("c.img")); }},
        {"ccd form 1", IsoMarked(SingleSession({Mode2Form1Track(300)})),
         [&](const DiscDescription& d) { return WriteCcdImage(d, path("c.img")); }},
        {"cue", IsoMarked(SingleSession({Mode1Track(300), AudioTrack(100).WithPregap(150)})),
         [&](const DiscDescription& d) { return WriteCueImage(d, path("u.img")); }},
        {"gi", IsoMarked(SingleSession({Mode1Track(300, 2048)})),
         [&](const DiscDescription& d) { return WriteGiImage(d, path("a.gi")); }},
        {"pdi 2048", IsoMarked(SingleSession({Mode1Track(300, 2048)})),
         [&](const DiscDescription& d) { return WritePdiImage(d, path("a.pdi")); }},
        {"pdi 2352", IsoMarked(SingleSession({Mode1Track(300)})),
         [&](const DiscDescription& d) { return WritePdiImage(d, path("a.pdi")); }},
        {"b6i 2048", IsoMarked(SingleSession({Mode1Track(300, 2048)})),
         [&](const DiscDescription& d) { return WriteB5iImage(d, path("a.b6i")); }},
        {"b5i 2352 pregap", pregap,
         [&](const DiscDescription& d) { return WriteB5iImage(d, path("a.b5i")); }},
        {"b5i 2448 pregap", pregap2448,
         [&](const DiscDescription& d) { return WriteB5iImage(d, path("a.b5i")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WrittenImage image = c.write(c.disc);
        const auto iso = dir / "out.iso";
        std::filesystem::remove(iso);
        ASSERT_EQ(testsupport::Run("iat '" + image.image.string() + "' '" + iso.string() +
                                   "' >/dev/null 2>&1"),
                  0);
        // iat converts every sector after the volume's start, audio included: compare the data.
        const Bytes expected = TrackUserData(c.disc, 1);
        const Bytes out = ReadAll(iso);
        ASSERT_GE(out.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    }
}

TEST(ImageWritersCrossCheck, BchunkAndCdInfoReadTheCueImage) {
    if (!HaveTool("bchunk") || !HaveTool("cd-info")) {
        GTEST_SKIP() << "bchunk or cd-info is not installed";
    }
    TempDir dir;
    // INDEX 00 pregaps only: cd-info puts a track after a PREGAP line at its INDEX 01 file
    // frame, without the PREGAP's length, so its addresses differ from the description's there.
    const DiscDescription disc =
        SingleSession({Mode1Track(300), AudioTrack(200).WithPregap(150), AudioTrack(100)});
    const auto image = WriteCueImage(disc, dir / "x.bin");
    ASSERT_EQ(testsupport::Run("cd '" + dir.Path().string() +
                               "' && bchunk x.bin x.cue t >/dev/null 2>&1"),
              0);
    EXPECT_EQ(ReadAll(dir / "t01.iso"), TrackUserData(disc, 1));

    const auto info = dir / "info.txt";
    ASSERT_EQ(testsupport::Run("cd-info --no-device-info --no-header -i '" +
                               image.control.string() + "' > '" + info.string() + "' 2>&1"),
              0);
    const std::string text = FileText(info);
    EXPECT_NE(text.find("  1: 00:02:00  000000 data"), std::string::npos) << text;
    EXPECT_NE(text.find("  2: 00:08:00  000450 audio"), std::string::npos) << text;
    EXPECT_NE(text.find("  3: 00:10:50  000650 audio"), std::string::npos) << text;
    EXPECT_NE(text.find("170: 00:12:00  000750 leadout"), std::string::npos) << text;
    const auto tracks = disc.Tracks();
    EXPECT_EQ(tracks[1].index01, 450);
    EXPECT_EQ(tracks[2].index01, 650);
    EXPECT_EQ(tracks[2].end, 750);
}

} // namespace
