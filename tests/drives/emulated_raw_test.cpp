// Raw disc-at-once writing (write type 3, 2448-byte blocks from the lead-in) on the emulated
// recorder. The test builds every block itself: the Q sub-channel and its CRC, the P flag, the
// packing into raw P-W bytes and the scrambling of data sectors, apart from the recorder's code.
#include "EmulatedRig.h"
#include "drives/SectorFraming.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace rig;
using DrvLib::SenseCode;

constexpr std::size_t kRaw = 2352;
constexpr std::size_t kBlock = 2448;
constexpr std::int32_t kLeadIn = -11625; // 97:27:00 on an 80-minute CD-R
const SenseCode kInvalidParameter{0x05, 0x26, 0x00};

// The test's own tools, written from ECMA-130 and the Red Book.
std::uint8_t Bcd(int value) {
    return static_cast<std::uint8_t>((value / 10) << 4 | value % 10);
}

std::array<std::uint8_t, 3> BcdMsf(std::int32_t frames) {
    if (frames < 0) {
        frames += 450000; // the lead-in counts on from 90:00:00
    }
    return {Bcd(frames / 4500), Bcd(frames / 75 % 60), Bcd(frames % 75)};
}

std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? crc << 1 ^ 0x1021 : crc << 1);
        }
    }
    return static_cast<std::uint16_t>(~crc);
}

using Q = std::array<std::uint8_t, 12>;

Q WithCrc(Q q) {
    const std::uint16_t crc = Crc16(q.data(), 10);
    q[10] = static_cast<std::uint8_t>(crc >> 8);
    q[11] = static_cast<std::uint8_t>(crc);
    return q;
}

// Q bits into bit 6 of the 96 bytes, P into bit 7 of all of them.
void PackSubChannel(const Q& q, bool p, std::uint8_t* out) {
    for (std::size_t i = 0; i < 96; ++i) {
        const bool bit = (q[i / 8] >> (7 - i % 8) & 1) != 0;
        out[i] = static_cast<std::uint8_t>((p ? 0x80 : 0) | (bit ? 0x40 : 0));
    }
}

// The scrambler: a 15-bit shift register (x^15 + x + 1) preset to 1, its output bits filling
// each byte from bit 0, XORed over bytes 12 to 2351.
void Scramble(std::uint8_t* sector) {
    unsigned reg = 1;
    for (std::size_t i = 12; i < kRaw; ++i) {
        std::uint8_t mask = 0;
        for (int bit = 0; bit < 8; ++bit) {
            mask = static_cast<std::uint8_t>(mask | (reg & 1) << bit);
            const unsigned feedback = (reg ^ reg >> 1) & 1;
            reg = reg >> 1 | feedback << 14;
        }
        sector[i] ^= mask;
    }
}

// The disc: track 1 data (Mode 1) from 0, its pregap from -150; track 2 audio with a pregap
// from 300, INDEX 01 at 450, INDEX 02 at 600, an ISRC; the lead-out at 750; a catalogue number.
constexpr std::int32_t kTrack2Pregap = 300;
constexpr std::int32_t kTrack2 = 450;
constexpr std::int32_t kTrack2Index2 = 600;
constexpr std::int32_t kLeadOut = 750;
constexpr std::int32_t kLeadOutWritten = 90;
const char* const kMcn = "0123456789012";
const char* const kIsrc = "USABC2600001";

// firstControl: every point carries the first track's control, as some hosts write it; the
// tracks' own Q tells data from audio.
Q TocFrame(std::int32_t lba, bool nextSession, bool firstControl) {
    // One point after another, three frames each.
    std::vector<Q> points;
    const auto point = [&](std::uint8_t ctlAdr, std::uint8_t p, std::array<std::uint8_t, 3> pm,
                           std::uint8_t zero = 0) {
        const auto time = BcdMsf(lba + 150);
        points.push_back(
            {ctlAdr, 0, p, time[0], time[1], time[2], zero, pm[0], pm[1], pm[2], 0, 0});
    };
    point(0x41, 0xA0, {Bcd(1), 0x00, 0});
    const std::uint8_t audio = firstControl ? 0x41 : 0x01;
    point(audio, 0xA1, {Bcd(2), 0, 0});
    point(audio, 0xA2, BcdMsf(kLeadOut + 150));
    point(0x41, Bcd(1), BcdMsf(150));
    point(audio, Bcd(2), BcdMsf(kTrack2 + 150));
    if (nextSession) {
        point(0x55, 0xB0, BcdMsf(kLeadOut + 150 + 11250), 2);
        point(0x55, 0xC0, BcdMsf(kLeadIn + 150));
    }
    return WithCrc(points[static_cast<std::size_t>((lba - kLeadIn) / 3) % points.size()]);
}

Q ProgramFrame(std::int32_t lba) {
    const auto absolute = BcdMsf(lba + 150);
    const int frame = lba + 150;
    if (lba >= kTrack2 && frame % 100 == 0) {
        Q q{0x02};
        for (int i = 0; i < 13; ++i) {
            const auto digit = static_cast<std::uint8_t>(kMcn[i] - '0');
            q[1 + i / 2] =
                static_cast<std::uint8_t>(q[1 + i / 2] | (i % 2 == 0 ? digit << 4 : digit));
        }
        q[9] = absolute[2];
        return WithCrc(q);
    }
    if (lba >= kTrack2 && lba < kLeadOut && frame % 100 == 50) {
        Q q{0x03};
        std::uint32_t packed = 0;
        for (int i = 0; i < 5; ++i) {
            packed = packed << 6 | static_cast<std::uint32_t>(kIsrc[i] - '0');
        }
        packed <<= 2;
        for (int i = 0; i < 4; ++i) {
            q[1 + i] = static_cast<std::uint8_t>(packed >> (24 - 8 * i));
        }
        for (int i = 0; i < 7; ++i) {
            const auto digit = static_cast<std::uint8_t>(kIsrc[5 + i] - '0');
            q[5 + i / 2] =
                static_cast<std::uint8_t>(q[5 + i / 2] | (i % 2 == 0 ? digit << 4 : digit));
        }
        q[9] = absolute[2];
        return WithCrc(q);
    }
    int track = 0xAA;
    int index = 1;
    std::int32_t relative = lba - kLeadOut;
    std::uint8_t control = 0;
    if (lba < kTrack2Pregap) {
        track = 1;
        control = 4;
        index = lba < 0 ? 0 : 1;
        relative = lba;
    } else if (lba < kLeadOut) {
        track = 2;
        index = lba < kTrack2 ? 0 : lba < kTrack2Index2 ? 1 : 2;
        relative = lba - kTrack2;
    }
    const auto time = BcdMsf(relative < 0 ? -relative : relative);
    const std::uint8_t tno = track == 0xAA ? 0xAA : Bcd(track);
    return WithCrc({static_cast<std::uint8_t>(control << 4 | 1), tno, Bcd(index), time[0], time[1],
                    time[2], 0, absolute[0], absolute[1], absolute[2], 0, 0});
}

// The main channel of a block of the program area, before scrambling.
void MainChannel(std::int32_t lba, std::uint8_t* sector) {
    std::memset(sector, 0, kRaw);
    if (lba < kTrack2Pregap) {
        if (lba >= 0) {
            const Bytes user = Pattern(lba, 1, 2048);
            std::memcpy(sector + 16, user.data(), user.size());
        }
        DrvLib::BuildMode1Sector(DrvLib::RawSectorSpan(sector, kRaw),
                                 DrvLib::LbaToSectorAddress(lba), true, true);
    } else if (lba >= kTrack2 && lba < kLeadOut) {
        const Bytes audio = Pattern(lba, 1, kRaw);
        std::memcpy(sector, audio.data(), kRaw);
    }
}

struct RawDisc {
    bool nextSession = false;
    bool firstControl = false;
    std::optional<std::int32_t> badCrcAt;
    std::optional<std::int32_t> badEdcAt;
};

void BuildBlock(const RawDisc& disc, std::int32_t lba, std::uint8_t* block) {
    Q q;
    bool p = false;
    if (lba < -150) {
        std::memset(block, 0, kRaw);
        q = TocFrame(lba, disc.nextSession, disc.firstControl);
    } else {
        MainChannel(lba, block);
        const bool data = lba < kTrack2Pregap || lba >= kLeadOut;
        if (disc.badEdcAt == lba) {
            block[100] ^= 0x01;
        }
        if (data) {
            Scramble(block);
        }
        q = ProgramFrame(lba);
        p = lba < 0 || (lba >= kTrack2Pregap && lba < kTrack2);
    }
    if (disc.badCrcAt == lba) {
        q[4] ^= 0x10;
    }
    PackSubChannel(q, p, block + kRaw);
}

// Writes blocks [from, to) in packets of 26; the answer of the first WRITE that fails.
std::optional<Answer> WriteBlocks(Rig& drive, const RawDisc& disc, std::int32_t from,
                                  std::int32_t to) {
    for (std::int32_t lba = from; lba < to;) {
        const auto n = static_cast<std::uint16_t>(std::min(26, to - lba));
        Bytes data(n * kBlock);
        for (std::int32_t i = 0; i < n; ++i) {
            BuildBlock(disc, lba + i, data.data() + static_cast<std::size_t>(i) * kBlock);
        }
        Answer a = drive.Out(Write10(lba, n), data);
        if (!a.Good()) {
            return a;
        }
        lba += n;
    }
    return std::nullopt;
}

void SetRaw(Rig& drive) {
    ASSERT_TRUE(SetWriteParameters(drive, {3, 3, 4, 0, false}).Good());
}

std::int32_t LeadInStart(Rig& drive) {
    const Answer info = drive.In(rig::ReadDiscInfo(), 34);
    EXPECT_TRUE(info.Good());
    return (info.data[17] * 60 + info.data[18]) * 75 + info.data[19] - 450150;
}

class EmulatedRawDisc : public ::testing::TestWithParam<bool> {};

TEST_P(EmulatedRawDisc, WrittenFromItsLeadInItReadsBackItsTracksAndData) {
    Rig drive("");
    SetRaw(drive);
    ASSERT_EQ(LeadInStart(drive), kLeadIn);
    RawDisc disc;
    disc.nextSession = true;
    disc.firstControl = GetParam();
    ASSERT_EQ(WriteBlocks(drive, disc, kLeadIn, kLeadOut + kLeadOutWritten), std::nullopt);
    ASSERT_TRUE(drive.None(SyncCache(false)).Good());

    // The table of contents comes from the lead-in.
    const Answer toc = drive.In(ReadToc(0), 804);
    ASSERT_TRUE(toc.Good()) << SenseText(toc);
    ASSERT_EQ(toc.Be16(0), 2 + 3 * 8);
    EXPECT_EQ(toc.data[5], 0x14);
    EXPECT_EQ(toc.Be32(8), 0u);
    EXPECT_EQ(toc.data[13], 0x10);
    EXPECT_EQ(toc.data[14], 2);
    EXPECT_EQ(toc.Be32(16), static_cast<std::uint32_t>(kTrack2));
    EXPECT_EQ(toc.data[22], 0xAA);
    EXPECT_EQ(toc.Be32(24), static_cast<std::uint32_t>(kLeadOut));
    const Answer info = drive.In(rig::ReadDiscInfo(), 34);
    EXPECT_EQ(info.data[2] & 3, 1) << "B0 in the lead-in leaves the disc appendable";
    EXPECT_EQ(info.data[4], 2);
    const Answer second = drive.In(ReadTrackInfo(1, 3), 48);
    ASSERT_TRUE(second.Good());
    EXPECT_EQ(second.Be32(12), static_cast<std::uint32_t>(kLeadOut + 11400));

    // The data comes back as the host framed it, descrambled.
    const Answer user = drive.In(Read10(0, 32), 32 * 2048);
    ASSERT_TRUE(user.Good()) << SenseText(user);
    EXPECT_EQ(user.data, Pattern(0, 32, 2048));
    const Answer tail = drive.In(Read10(kTrack2Pregap - 4, 4), 4 * 2048);
    EXPECT_EQ(tail.data, Pattern(kTrack2Pregap - 4, 4, 2048));
    std::array<std::uint8_t, kRaw> expected{};
    MainChannel(7, expected.data());
    const Answer raw = drive.In(ReadCd(7, 1, 0xF8), kRaw);
    ASSERT_TRUE(raw.Good()) << SenseText(raw);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), raw.data.begin()));
    MainChannel(-20, expected.data());
    const Answer pregap = drive.In(ReadCd(-20, 1, 0xF8), kRaw);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pregap.data.begin()));
    const Answer audio = drive.In(ReadCd(kTrack2 + 3, 2, 0x10, 0, 1), 2 * kRaw);
    ASSERT_TRUE(audio.Good()) << SenseText(audio);
    EXPECT_EQ(audio.data, Pattern(kTrack2 + 3, 2, kRaw));

    // Indexes, the ISRC and the catalogue number come from the program area's Q.
    const Answer index2 = drive.In(ReadCd(kTrack2Index2 + 1, 1, 0, 2), 16);
    ASSERT_TRUE(index2.Good());
    EXPECT_EQ(index2.data[1], 0x02);
    EXPECT_EQ(index2.data[2], 0x02);
    const Answer inPregap = drive.In(ReadCd(kTrack2Pregap + 1, 1, 0, 2), 16);
    EXPECT_EQ(inPregap.data[2], 0x00);
    const Answer isrc = drive.In({0x42, 0, 0x40, 3, 0, 0, 2, 0, 24, 0}, 24);
    ASSERT_TRUE(isrc.Good());
    EXPECT_EQ(isrc.data[8], 0x80);
    EXPECT_EQ(std::string(isrc.data.begin() + 9, isrc.data.begin() + 21), kIsrc);
    const Answer mcn = drive.In({0x42, 0, 0x40, 2, 0, 0, 0, 0, 24, 0}, 24);
    EXPECT_EQ(std::string(mcn.data.begin() + 9, mcn.data.begin() + 22), kMcn);
}

INSTANTIATE_TEST_SUITE_P(TocControls, EmulatedRawDisc, ::testing::Bool());

TEST(EmulatedRaw, BlocksWhoseQOrEdcIsWrongAreRefusedAndNothingOfTheWriteIsTaken) {
    Rig drive("");
    SetRaw(drive);
    RawDisc disc;
    struct Case {
        const char* what;
        std::int32_t lba;
        bool crc;
        std::size_t field; // within the block
    };
    const Case cases[] = {
        {"a bad CRC in the lead-in", kLeadIn + 5, true, kRaw},
        {"a bad CRC in the program area", 40, true, kRaw},
        {"a data sector whose EDC is wrong", 60, false, 2064},
    };
    std::int32_t written = kLeadIn;
    for (const Case& c : cases) {
        // Up to the packet before the bad block, then that packet.
        const std::int32_t packet = written + (c.lba - written) / 26 * 26;
        ASSERT_EQ(WriteBlocks(drive, disc, written, packet), std::nullopt) << c.what;
        written = packet;
        RawDisc bad;
        (c.crc ? bad.badCrcAt : bad.badEdcAt) = c.lba;
        const std::optional<Answer> refused = WriteBlocks(drive, bad, packet, packet + 26);
        ASSERT_TRUE(refused.has_value()) << c.what;
        EXPECT_EQ(refused->Sense(), kInvalidParameter) << c.what;
        EXPECT_EQ(refused->result.sense[15], 0x80) << c.what << ": a field pointer into the data";
        EXPECT_EQ(refused->result.sense[16] << 8 | refused->result.sense[17],
                  static_cast<int>(static_cast<std::size_t>(c.lba - packet) * kBlock + c.field))
            << c.what;
        // The same packet, right this time, is taken where the refused one would have gone.
        ASSERT_EQ(WriteBlocks(drive, disc, packet, packet + 26), std::nullopt) << c.what;
        written = packet + 26;
    }
    ASSERT_EQ(WriteBlocks(drive, disc, written, kLeadOut + 10), std::nullopt);
    ASSERT_TRUE(drive.None(SyncCache(false)).Good());
    EXPECT_EQ(drive.In(Read10(60, 1), 2048).data, Pattern(60, 1, 2048));
    EXPECT_EQ(drive.In(rig::ReadDiscInfo(), 34).data[2] & 3, 2) << "no B0: finalized";
}

TEST(EmulatedRaw, ALeadInThatDoesNotDescribeTheSessionIsRefusedAtTheProgramArea) {
    Rig drive("");
    SetRaw(drive);
    EXPECT_EQ(drive.Out(Write10(kLeadIn + 1, 1), Bytes(kBlock)).Sense(),
              (SenseCode{0x05, 0x21, 0x02}))
        << "a raw session begins at the lead-in";
    const auto writeFrom = [&](std::int32_t from, std::int32_t to) {
        return WriteBlocks(drive, RawDisc(), from, to);
    };
    ASSERT_EQ(writeFrom(kLeadIn, -150), std::nullopt);
    // A program area that begins with track 2 does not match the lead-in's A0.
    Bytes block(kBlock);
    MainChannel(-150, block.data());
    Scramble(block.data());
    Q q = ProgramFrame(-150);
    q[1] = Bcd(2);
    PackSubChannel(WithCrc(q), true, block.data() + kRaw);
    EXPECT_EQ(drive.Out(Write10(-150, 1), block).Sense(), kInvalidParameter);
    ASSERT_EQ(writeFrom(-150, kLeadOut), std::nullopt);
    EXPECT_EQ(drive.In(ReadToc(0), 804).Sense(), (SenseCode{0x05, 0x24, 0x00}))
        << "no lead-out yet: the session is not closed";
    ASSERT_TRUE(drive.None(SyncCache(false)).Good());
    EXPECT_EQ(drive.In(ReadToc(0), 804).Sense(), (SenseCode{0x05, 0x24, 0x00}))
        << "a flush before the lead-out leaves the session open";
    ASSERT_EQ(writeFrom(kLeadOut, kLeadOut + 1), std::nullopt);
    ASSERT_TRUE(drive.None(SyncCache(false)).Good());
    EXPECT_TRUE(drive.In(ReadToc(0), 804).Good());
}

} // namespace
