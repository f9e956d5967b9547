// DVD and BD media on the emulated recorder: profiles, formatting, reserved tracks, closing and
// finalizing, random writing, speeds and the faults of these media, against MMC's answers.
#include "EmulatedRig.h"

#include <array>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace rig;
using DrvLib::SenseCode;

constexpr std::int32_t kCapacity = 100000;
const SenseCode kInvalidField{0x05, 0x24, 0x00};
const SenseCode kInvalidParameter{0x05, 0x26, 0x00};
const SenseCode kInvalidWriteAddress{0x05, 0x21, 0x02};
const SenseCode kLbaOutOfRange{0x05, 0x21, 0x00};
const SenseCode kSequenceError{0x05, 0x2C, 0x00};

std::string Keys(const std::string& more = "") {
    return "capacity = " + std::to_string(kCapacity) + "\n" + more;
}

std::uint16_t Profile(Rig& drive) {
    const Answer a = drive.In({0x46, 2, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
    EXPECT_TRUE(a.Good());
    return a.Be16(6);
}

bool FeatureCurrent(Rig& drive, std::uint16_t code) {
    const Answer a = drive.In({0x46, 2, static_cast<std::uint8_t>(code >> 8),
                               static_cast<std::uint8_t>(code), 0, 0, 0, 0, 16, 0},
                              16);
    return a.Good() && a.Be32(0) > 4 && a.Be16(8) == code && (a.data[10] & 1) != 0;
}

struct DiscInfo {
    int discStatus, sessionState, sessions, background;
    bool erasable;
};

DiscInfo ReadDisc(Rig& drive) {
    const Answer a = drive.In(rig::ReadDiscInfo(), 34);
    EXPECT_TRUE(a.Good()) << SenseText(a);
    return {a.data[2] & 3, a.data[2] >> 2 & 3, a.data[4] | a.data[9] << 8, a.data[7] & 3,
            (a.data[2] & 0x10) != 0};
}

struct TrackInfo {
    int number, session;
    bool reserved, blank, nwaValid;
    std::int32_t start, nwa, free, size;
};

TrackInfo ReadTrack(Rig& drive, std::uint32_t number) {
    const Answer a = drive.In(ReadTrackInfo(1, number), 48);
    EXPECT_TRUE(a.Good()) << SenseText(a);
    return {a.data[2] | a.data[32] << 8,
            a.data[3] | a.data[33] << 8,
            (a.data[6] & 0x80) != 0,
            (a.data[6] & 0x40) != 0,
            (a.data[7] & 0x01) != 0,
            static_cast<std::int32_t>(a.Be32(8)),
            static_cast<std::int32_t>(a.Be32(12)),
            static_cast<std::int32_t>(a.Be32(16)),
            static_cast<std::int32_t>(a.Be32(24))};
}

struct Capacities {
    std::uint32_t blocks;
    int type;                                          // 1 unformatted, 2 formatted, 3 no medium
    std::vector<std::pair<int, std::uint32_t>> offers; // format type, blocks
};

Capacities ReadCapacities(Rig& drive) {
    const Answer a = drive.In({0x23, 0, 0, 0, 0, 0, 0, 0x01, 0x0C, 0}, 268);
    EXPECT_TRUE(a.Good()) << SenseText(a);
    Capacities c{a.Be32(4), a.data[8] & 3, {}};
    EXPECT_EQ(a.data[9] << 16 | a.data[10] << 8 | a.data[11], 2048);
    for (std::size_t at = 12; at < 4u + a.data[3]; at += 8) {
        c.offers.emplace_back(a.data[at + 4] >> 2, a.Be32(at));
    }
    return c;
}

Bytes FormatList(std::uint8_t type, std::uint8_t subtype, std::uint32_t blocks,
                 std::uint32_t parameter = 0, bool immediate = true) {
    Bytes list = {0, static_cast<std::uint8_t>(0x80 | (immediate ? 0x02 : 0)), 0, 8, 0, 0, 0,
                  0, static_cast<std::uint8_t>(type << 2 | subtype),           0, 0, 0};
    Put32(list, 4, blocks);
    list[9] = static_cast<std::uint8_t>(parameter >> 16);
    list[10] = static_cast<std::uint8_t>(parameter >> 8);
    list[11] = static_cast<std::uint8_t>(parameter);
    return list;
}

Answer Format(Rig& drive, const Bytes& list) {
    return drive.Out({0x04, 0x11, 0, 0, 0, 0}, list);
}

Bytes ReserveBySize(std::uint32_t blocks, bool twelveBytes = false) {
    Bytes b(twelveBytes ? 12 : 10, 0);
    b[0] = 0x53;
    Put32(b, 5, blocks);
    return b;
}

Bytes ReserveUpTo(std::uint32_t next) {
    Bytes b = {0x53, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put32(b, 2, next);
    return b;
}

void WriteBlocks(Rig& drive, std::int32_t start, std::int32_t blocks, std::uint16_t packet = 32) {
    for (std::int32_t done = 0; done < blocks;) {
        const auto n = static_cast<std::uint16_t>(std::min<std::int32_t>(packet, blocks - done));
        const Answer a = drive.Out(Write10(start + done, n), Pattern(start + done, n, 2048));
        ASSERT_TRUE(a.Good()) << "at " << start + done << ": " << SenseText(a);
        done += n;
    }
}

void ExpectReadsBack(Rig& drive, std::int32_t start, std::uint16_t blocks) {
    const Answer a = drive.In(Read10(start, blocks), std::size_t{blocks} * 2048);
    ASSERT_TRUE(a.Good()) << SenseText(a);
    EXPECT_EQ(a.data, Pattern(start, blocks, 2048));
}

TEST(EmulatedMedia, EveryMediumHasItsProfileAndBlankState) {
    struct Case {
        const char* medium;
        std::uint16_t profile;
        bool erasable;
        int discStatus;     // 3: written at random
        int capacitiesType; // READ FORMAT CAPACITIES' current descriptor
        int offer;          // the format type offered, -1 none
    };
    const Case cases[] = {
        {"CD-R", 0x0009, false, 0, 1, -1},       {"CD-RW", 0x000A, true, 0, 1, -1},
        {"DVD-R", 0x0011, false, 0, 1, -1},      {"DVD-RW", 0x0014, true, 0, 1, 0x15},
        {"DVD-RW-RO", 0x0013, true, 3, 2, 0x13}, {"DVD+R", 0x001B, false, 0, 1, -1},
        {"DVD+R-DL", 0x002B, false, 0, 1, -1},   {"DVD+RW", 0x001A, true, 0, 1, 0x26},
        {"DVD-RAM", 0x0012, true, 3, 2, 0x00},   {"BD-R", 0x0041, false, 0, 1, 0x00},
        {"BD-RE", 0x0043, true, 0, 1, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.medium);
        const bool cd = c.profile < 0x10;
        Rig drive(cd ? "" : Keys(), c.medium);
        EXPECT_EQ(Profile(drive), c.profile);
        const DiscInfo info = ReadDisc(drive);
        EXPECT_EQ(info.erasable, c.erasable);
        EXPECT_EQ(info.discStatus, c.discStatus);
        EXPECT_EQ(info.background, 0);
        const Capacities capacities = ReadCapacities(drive);
        EXPECT_EQ(capacities.type, c.capacitiesType);
        EXPECT_EQ(capacities.offers.empty() ? -1 : capacities.offers.front().first, c.offer);
        if (!cd) {
            EXPECT_EQ(drive.In(ReadToc(2), 804).Sense(), kInvalidField) << "no full TOC";
            EXPECT_EQ(drive.In(ReadCd(0, 1, 0x10), 2352).Sense(), (SenseCode{0x05, 0x64, 0x00}));
            EXPECT_EQ(drive.Out(SendCueSheet(8), Bytes(8)).Sense(), (SenseCode{0x05, 0x30, 0x00}));
        }
    }
    Rig empty("", "none");
    EXPECT_EQ(ReadCapacities(empty).type, 3);
}

TEST(EmulatedMedia, DvdPlusRwIsFormattedInTheBackgroundAndWrittenAnywhere) {
    Rig drive(Keys("time-scale = 0.02\n"), "DVD+RW");
    EXPECT_EQ(drive.Out(Write10(0, 1), Pattern(0, 1, 2048)).Sense(), (SenseCode{0x05, 0x30, 0x10}))
        << "a DVD+RW is formatted before it is written";
    EXPECT_EQ(ReadCapacities(drive).offers,
              (std::vector<std::pair<int, std::uint32_t>>{{0x26, kCapacity}}));

    ASSERT_TRUE(Format(drive, FormatList(0x26, 0, 0xFFFFFFFF)).Good());
    EXPECT_TRUE(drive.None(TestUnitReady()).Good()) << "the format runs in the background";
    DiscInfo info = ReadDisc(drive);
    EXPECT_EQ(info.background, 2) << "in progress";
    EXPECT_EQ(info.discStatus, 3);
    WriteBlocks(drive, 5000, 40);
    for (int i = 0; i < 2000 && info.background != 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        info = ReadDisc(drive);
    }
    EXPECT_EQ(info.background, 3) << "completed";
    WriteBlocks(drive, 0, 64);
    ExpectReadsBack(drive, 0, 64);
    ExpectReadsBack(drive, 5000, 40);
    EXPECT_EQ(drive.In(Read10(1000, 1), 2048).data, Bytes(2048)) << "formatted, never written";
    const Answer capacity = drive.In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(capacity.Be32(0), static_cast<std::uint32_t>(kCapacity - 1));
    EXPECT_EQ(ReadTrack(drive, 1).size, kCapacity);
    const Capacities formatted = ReadCapacities(drive);
    EXPECT_EQ(formatted.type, 2);
    EXPECT_EQ(formatted.blocks, static_cast<std::uint32_t>(kCapacity));
    EXPECT_TRUE(FeatureCurrent(drive, 0x002A));
    EXPECT_EQ(drive.Out(Write10(kCapacity - 1, 2), Pattern(0, 2, 2048)).Sense(), kLbaOutOfRange);

    // A format stopped at once stays incomplete; closing the session completes it.
    ASSERT_TRUE(Format(drive, FormatList(0x26, 0, 0xFFFFFFFF)).Good());
    EXPECT_EQ(drive.In(Read10(0, 1), 2048).data, Bytes(2048)) << "formatting starts afresh";
    ASSERT_TRUE(drive.None(Close(0, false)).Good());
    EXPECT_EQ(ReadDisc(drive).background, 1);
    ASSERT_TRUE(drive.None(Close(2, true)).Good());
    WaitReady(drive);
    EXPECT_EQ(ReadDisc(drive).background, 3);
    EXPECT_EQ(drive.None(Close(1, false, 1)).Sense(), kInvalidField) << "no tracks to close";
    EXPECT_EQ(drive.None(Blank(1, false)).Sense(), (SenseCode{0x05, 0x30, 0x00}));
}

TEST(EmulatedMedia, AnIncompatibleFormatIsWrittenOnlyAfterFormattingAgain) {
    Rig drive(Keys("time-scale = 0\nfaults = incompatible-format after 1\n"), "DVD+RW");
    ASSERT_TRUE(Format(drive, FormatList(0x26, 0, 0xFFFFFFFF)).Good());
    WriteBlocks(drive, 0, 16);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(drive.Out(Write10(16, 16), Pattern(16, 16, 2048)).Sense(),
                  (SenseCode{0x05, 0x30, 0x05}));
    }
    ASSERT_TRUE(Format(drive, FormatList(0x26, 0, 0xFFFFFFFF)).Good());
    WriteBlocks(drive, 16, 16);
    ExpectReadsBack(drive, 16, 16);
}

TEST(EmulatedMedia, DvdRwQuickFormatGivesRestrictedOverwrite) {
    Rig drive(Keys("time-scale = 0.005\n"), "DVD-RW");
    WriteBlocks(drive, 0, 20);
    ASSERT_TRUE(drive.None(Close(2, false)).Good());
    EXPECT_EQ(ReadDisc(drive).discStatus, 2);

    ASSERT_TRUE(Format(drive, FormatList(0x15, 0, 0, 16)).Good());
    const std::vector<Answer> busy = WaitReady(drive);
    ASSERT_FALSE(busy.empty());
    EXPECT_EQ(busy.front().Sense(), (SenseCode{0x02, 0x04, 0x04})) << "format in progress";
    EXPECT_EQ(Profile(drive), 0x0013);
    EXPECT_TRUE(FeatureCurrent(drive, 0x0026));
    EXPECT_EQ(ReadDisc(drive).discStatus, 3);
    EXPECT_EQ(drive.In(Read10(0, 1), 2048).Sense(), kLbaOutOfRange) << "the old data is gone";

    // Whole ECC blocks, from the start of the written area to its end and no further.
    WriteBlocks(drive, 0, 64);
    EXPECT_EQ(drive.Out(Write10(8, 16), Pattern(8, 16, 2048)).Sense(), kInvalidWriteAddress);
    EXPECT_EQ(drive.Out(Write10(16, 5), Pattern(16, 5, 2048)).Sense(), kInvalidField);
    EXPECT_EQ(drive.Out(Write10(96, 16), Pattern(96, 16, 2048)).Sense(), kInvalidWriteAddress)
        << "a gap after the written area";
    WriteBlocks(drive, 32, 16);
    TrackInfo track = ReadTrack(drive, 1);
    EXPECT_EQ(track.size, 64);
    EXPECT_EQ(track.nwa, 64);
    EXPECT_EQ(ReadCapacities(drive).blocks, static_cast<std::uint32_t>(kCapacity));

    // Closing the session ends growth until a quick grow opens it again.
    ASSERT_TRUE(drive.None(Close(2, false)).Good());
    EXPECT_EQ(drive.Out(Write10(64, 16), Pattern(64, 16, 2048)).Sense(), kLbaOutOfRange);
    WriteBlocks(drive, 16, 16);
    ASSERT_TRUE(Format(drive, FormatList(0x13, 0, 0, 16, false)).Good());
    WriteBlocks(drive, 64, 32);
    ExpectReadsBack(drive, 0, 96);

    ASSERT_TRUE(drive.None(Blank(1, false)).Good());
    EXPECT_EQ(Profile(drive), 0x0014) << "blanking gives sequential recording again";
    EXPECT_EQ(ReadDisc(drive).discStatus, 0);
}

TEST(EmulatedMedia, BdRIsFormattedWithSparesOnceAndChoosesItsRecordingMode) {
    const std::int32_t spare = kCapacity / 32 / 32 * 32;
    {
        Rig drive(Keys(), "BD-R");
        const Capacities blank = ReadCapacities(drive);
        EXPECT_EQ(blank.type, 1);
        EXPECT_EQ(blank.blocks, static_cast<std::uint32_t>(kCapacity));
        ASSERT_EQ(blank.offers.size(), 1u);
        EXPECT_EQ(blank.offers[0], std::make_pair(0x00, std::uint32_t(kCapacity - spare)));
        EXPECT_EQ(Format(drive, FormatList(0x00, 3, 0)).Sense(), kInvalidParameter);
        EXPECT_EQ(Format(drive, FormatList(0x26, 0, 0)).Sense(), kInvalidParameter);

        ASSERT_TRUE(Format(drive, FormatList(0x00, 1, 0)).Good()) << "SRM without POW";
        WaitReady(drive);
        EXPECT_EQ(Profile(drive), 0x0041);
        const Capacities formatted = ReadCapacities(drive);
        EXPECT_EQ(formatted.type, 2);
        EXPECT_EQ(formatted.blocks, static_cast<std::uint32_t>(kCapacity - spare));
        EXPECT_TRUE(formatted.offers.empty()) << "a BD-R is formatted once";
        EXPECT_TRUE(FeatureCurrent(drive, 0x0024)) << "defect management";
        EXPECT_FALSE(FeatureCurrent(drive, 0x0038)) << "no pseudo-overwrite";
        EXPECT_EQ(ReadTrack(drive, 1).free, kCapacity - spare);
        const Answer spares = drive.In({0xAD, 1, 0, 0, 0, 0, 0, 0x0A, 0, 16, 0, 0}, 16);
        ASSERT_TRUE(spares.Good()) << SenseText(spares);
        EXPECT_EQ(spares.Be32(8), static_cast<std::uint32_t>(spare));
        EXPECT_EQ(spares.Be32(12), static_cast<std::uint32_t>(spare));
        const Answer di = drive.In({0xAD, 1, 0, 0, 0, 0, 0, 0, 0x10, 0x04, 0, 0}, 4100);
        ASSERT_TRUE(di.Good());
        EXPECT_EQ(std::string(di.data.begin() + 4, di.data.begin() + 6), "DI");
        EXPECT_EQ(std::string(di.data.begin() + 12, di.data.begin() + 15), "BDR");
        EXPECT_EQ(di.data[16] >> 4, 1) << "one layer";
        EXPECT_EQ(drive.In({0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, 2052).Sense(),
                  (SenseCode{0x05, 0x30, 0x02}))
            << "no DVD structures on a BD";

        // Sequential recording: sessions stay appendable until the disc is finalized.
        WriteBlocks(drive, 0, 40);
        EXPECT_EQ(drive.Out(Write10(0, 1), Pattern(0, 1, 2048)).Sense(), kInvalidWriteAddress);
        ASSERT_TRUE(drive.None(Close(2, false)).Good());
        EXPECT_EQ(ReadDisc(drive).discStatus, 1);
        const TrackInfo next = ReadTrack(drive, 2);
        EXPECT_EQ(next.nwa, 64) << "clusters of 32 blocks";
        WriteBlocks(drive, next.nwa, 10);
        ASSERT_TRUE(drive.None(Close(6, false)).Good());
        EXPECT_EQ(ReadDisc(drive).discStatus, 2);
        ExpectReadsBack(drive, 0, 40);
        ExpectReadsBack(drive, 64, 10);
    }
    {
        Rig drive(Keys(), "BD-R");
        ASSERT_TRUE(Format(drive, FormatList(0x00, 0, 0)).Good()) << "SRM with POW";
        WaitReady(drive);
        EXPECT_TRUE(FeatureCurrent(drive, 0x0038));
        WriteBlocks(drive, 0, 64);
        WriteBlocks(drive, 16, 8); // pseudo-overwrite of recorded blocks
        EXPECT_EQ(drive.Out(Write10(80, 8), Pattern(80, 8, 2048)).Sense(), kInvalidWriteAddress);
        ExpectReadsBack(drive, 0, 64);
    }
    {
        Rig drive(Keys(), "BD-R");
        ASSERT_TRUE(Format(drive, FormatList(0x00, 2, 0)).Good()) << "RRM";
        WaitReady(drive);
        EXPECT_EQ(Profile(drive), 0x0042);
        WriteBlocks(drive, 3000, 32);
        WriteBlocks(drive, 64, 32);
        ExpectReadsBack(drive, 3000, 32);
        EXPECT_EQ(drive.None(Close(2, false)).Sense(), kInvalidField);
        drive.Reopen();
        EXPECT_EQ(Profile(drive), 0x0042) << "the mode is kept with the disc";
    }
}

TEST(EmulatedMedia, ReservedDvdRTracksAreWrittenAndClosed) {
    Rig drive(Keys(), "DVD-R");
    // A reservation of 100 blocks takes whole ECC blocks.
    ASSERT_TRUE(drive.None(ReserveBySize(100)).Good());
    TrackInfo reserved = ReadTrack(drive, 1);
    EXPECT_TRUE(reserved.reserved);
    EXPECT_TRUE(reserved.blank);
    EXPECT_EQ(reserved.nwa, 0);
    EXPECT_EQ(reserved.size, 112);
    EXPECT_EQ(reserved.free, 112);
    EXPECT_EQ(ReadTrack(drive, 2).nwa, 112) << "the invisible track follows";
    const Answer disc = drive.In(rig::ReadDiscInfo(), 34);
    EXPECT_EQ(disc.data[6], 2) << "the last track of the session is the invisible one";
    EXPECT_EQ(drive.None(ReserveBySize(0)).Sense(), kInvalidField);
    EXPECT_EQ(drive.None(ReserveBySize(kCapacity)).Sense(), kInvalidField);

    WriteBlocks(drive, 0, 100);
    EXPECT_EQ(drive.Out(Write10(100, 16), Pattern(100, 16, 2048)).Sense(), kLbaOutOfRange)
        << "past the reserved track";
    reserved = ReadTrack(drive, 1);
    EXPECT_EQ(reserved.nwa, 100);
    EXPECT_EQ(reserved.free, 12);
    EXPECT_FALSE(reserved.blank);

    // Another reservation in the 12-byte form, up to the address the next track starts at.
    ASSERT_TRUE(drive.None(ReserveUpTo(112 + 64)).Good());
    EXPECT_EQ(ReadTrack(drive, 2).size, 64);
    EXPECT_EQ(drive.None(ReserveUpTo(112 + 64 + 5)).Sense(), kInvalidField) << "whole ECC blocks";
    WriteBlocks(drive, 112, 64);
    EXPECT_EQ(ReadTrack(drive, 2).nwaValid, false) << "a full reserved track is complete";
    ASSERT_TRUE(drive.None(Close(1, false, 1)).Good());
    EXPECT_FALSE(ReadTrack(drive, 1).nwaValid);
    EXPECT_EQ(ReadTrack(drive, 1).size, 112);

    // Closing the session with multi-session 00b finishes the disc.
    ASSERT_TRUE(SetWriteParameters(drive, {0, 8, 5, 0, false}).Good());
    ASSERT_TRUE(drive.None(Close(2, false)).Good());
    const DiscInfo info = ReadDisc(drive);
    EXPECT_EQ(info.discStatus, 2);
    EXPECT_EQ(info.sessionState, 3);
    const Answer toc = drive.In(ReadToc(0), 804);
    ASSERT_TRUE(toc.Good());
    EXPECT_EQ(toc.Be32(8), 0u);
    EXPECT_EQ(toc.Be32(16), 112u);
    EXPECT_EQ(toc.Be32(24), 176u) << "the lead-out after track 2";
    ExpectReadsBack(drive, 0, 100);
    EXPECT_EQ(drive.In(Read10(100, 12), 12 * 2048).data, Bytes(12 * 2048)) << "padded";
    ExpectReadsBack(drive, 112, 64);
    EXPECT_EQ(drive.None(ReserveBySize(16)).Sense(), kSequenceError);
}

TEST(EmulatedMedia, DvdRDiscAtOnceClosesTheDiscAtTheFlushAfterItsReservedTrack) {
    Rig drive(Keys(), "DVD-R");
    ASSERT_TRUE(SetWriteParameters(drive, {2, 8, 5, 0, false}).Good());
    EXPECT_EQ(drive.Out(Write10(0, 16), Pattern(0, 16, 2048)).Sense(), kSequenceError)
        << "disc at once writes a reserved track";
    // 75 blocks reserved take five ECC blocks; the host writes its 75 and flushes.
    ASSERT_TRUE(drive.None(ReserveBySize(75, true)).Good());
    WriteBlocks(drive, 0, 48);
    ASSERT_TRUE(drive.None(SyncCache(false)).Good());
    EXPECT_EQ(ReadDisc(drive).discStatus, 1) << "not all of the track is written";
    WriteBlocks(drive, 48, 27);
    ASSERT_TRUE(drive.None(SyncCache(true)).Good());
    WaitReady(drive);
    EXPECT_EQ(ReadDisc(drive).discStatus, 2);
    ExpectReadsBack(drive, 0, 75);
    drive.Reopen();
    EXPECT_EQ(ReadTrack(drive, 1).size, 80);
}

TEST(EmulatedMedia, DvdPlusRClosesTracksAndSessionsAndFinalizes) {
    for (const std::uint8_t finalize : {5, 6}) {
        SCOPED_TRACE(finalize);
        Rig drive(Keys(), "DVD+R");
        WriteBlocks(drive, 0, 40);
        EXPECT_EQ(ReadTrack(drive, 0xFF).nwa, 40);
        ASSERT_TRUE(drive.None(Close(1, true, 1)).Good());
        WaitReady(drive);
        EXPECT_EQ(ReadTrack(drive, 1).size, 48) << "padded to an ECC block";
        ASSERT_TRUE(drive.None(Close(2, false)).Good());
        DiscInfo info = ReadDisc(drive);
        EXPECT_EQ(info.discStatus, 1);
        EXPECT_EQ(info.sessions, 2);
        const TrackInfo next = ReadTrack(drive, 2);
        EXPECT_EQ(next.session, 2);
        EXPECT_GT(next.nwa, 48);
        EXPECT_EQ(next.nwa % 16, 0);
        WriteBlocks(drive, next.nwa, 20);
        EXPECT_EQ(drive.None(Close(0, false)).Sense(), kInvalidField);
        ASSERT_TRUE(drive.None(Close(finalize, false)).Good());
        info = ReadDisc(drive);
        EXPECT_EQ(info.discStatus, 2);
        EXPECT_EQ(info.sessions, 2);
        EXPECT_EQ(drive.Out(Write10(next.nwa + 32, 1), Pattern(0, 1, 2048)).Sense(),
                  kInvalidWriteAddress);
        ExpectReadsBack(drive, next.nwa, 20);
        const Answer sessions = drive.In(ReadToc(1), 12);
        EXPECT_EQ(sessions.data[3], 2);
        EXPECT_EQ(sessions.Be32(8), static_cast<std::uint32_t>(next.nwa));
    }
    Rig dl(Keys(), "DVD+R-DL");
    const Answer physical = dl.In({0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, 2052);
    ASSERT_TRUE(physical.Good()) << SenseText(physical);
    EXPECT_EQ(physical.data[4] >> 4, 0x0E) << "book type DVD+R DL";
    EXPECT_EQ(physical.data[6] >> 5 & 3, 1) << "two layers";
    EXPECT_EQ(dl.In({0xAD, 0, 0, 0, 0, 0, 2, 0, 0x08, 0x04, 0, 0}, 2052).Sense(), kInvalidField);
}

TEST(EmulatedMedia, BdReAndDvdRamAreWrittenAtRandom) {
    {
        Rig drive(Keys("time-scale = 0\n"), "BD-RE");
        EXPECT_EQ(ReadDisc(drive).discStatus, 0);
        EXPECT_EQ(drive.Out(Write10(0, 32), Pattern(0, 32, 2048)).Sense(),
                  (SenseCode{0x05, 0x30, 0x10}));
        ASSERT_TRUE(Format(drive, FormatList(0x00, 0, 0)).Good());
        WaitReady(drive);
        EXPECT_EQ(ReadDisc(drive).discStatus, 3);
        EXPECT_TRUE(FeatureCurrent(drive, 0x0020)) << "random writable";
        WriteBlocks(drive, 9000, 32);
        WriteBlocks(drive, 0, 32);
        ExpectReadsBack(drive, 9000, 32);
        const std::int32_t user = kCapacity - kCapacity / 32 / 32 * 32;
        const Answer capacity = drive.In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
        EXPECT_EQ(capacity.Be32(0), static_cast<std::uint32_t>(user - 1));
        EXPECT_EQ(ReadTrack(drive, 1).size, user);
        ASSERT_TRUE(Format(drive, FormatList(0x00, 0, 0)).Good()) << "formatting again";
        WaitReady(drive);
        EXPECT_EQ(drive.In(Read10(9000, 1), 2048).data, Bytes(2048));
    }
    {
        Rig drive(Keys(), "DVD-RAM");
        WriteBlocks(drive, 777, 3, 3);
        ExpectReadsBack(drive, 777, 3);
        EXPECT_EQ(drive.None(Close(2, false)).Sense(), kInvalidField);
        EXPECT_EQ(drive.None(ReserveBySize(16)).Sense(), (SenseCode{0x05, 0x30, 0x00}));
    }
}

TEST(EmulatedMedia, TestWritesAndADrivePuttingDownTheTestWriteBit) {
    {
        Rig drive(Keys(), "DVD-R");
        ASSERT_TRUE(SetWriteParameters(drive, {0, 8, 5, 0, true}).Good());
        EXPECT_EQ(drive.In(ModeSense(0x05, 64), 64).data[10] & 0x10, 0x10);
        WriteBlocks(drive, 0, 64);
        ASSERT_TRUE(drive.None(SyncCache(false)).Good());
        EXPECT_EQ(ReadDisc(drive).discStatus, 0) << "a test run records nothing";
        EXPECT_EQ(drive.In(Read10(0, 1), 2048).Sense(), kLbaOutOfRange);
    }
    {
        Rig drive(Keys(), "DVD+R");
        EXPECT_EQ(SetWriteParameters(drive, {2, 8, 4, 0, true}).Sense(), kInvalidParameter)
            << "DVD+R media take no test writes";
    }
    for (const char* medium : {"CD-R", "DVD-R"}) {
        SCOPED_TRACE(medium);
        Rig drive(std::string(medium) == "CD-R" ? "faults = no-test-write\n"
                                                : Keys("faults = no-test-write\n"),
                  medium);
        ASSERT_TRUE(
            SetWriteParameters(
                drive, {std::string(medium) == "CD-R" ? std::uint8_t{1} : std::uint8_t{0}, 8,
                        std::string(medium) == "CD-R" ? std::uint8_t{4} : std::uint8_t{5}, 0, true})
                .Good())
            << "the page is taken";
        EXPECT_EQ(drive.In(ModeSense(0x05, 64), 64).data[10] & 0x10, 0)
            << "and read back without the Test Write bit";
        WriteBlocks(drive, 0, 16);
        ExpectReadsBack(drive, 0, 16);
    }
}

TEST(EmulatedMedia, SpeedsOfDvdAndBdMedia) {
    Rig drive(Keys(), "DVD+R");
    const Answer speeds = drive.In({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 8, 3, 0}, 8 + 16 * 8);
    ASSERT_TRUE(speeds.Good());
    EXPECT_EQ(speeds.Be32(0), 4u + 16 * 6);
    EXPECT_EQ(speeds.Be32(8 + 12), 22160u);
    EXPECT_EQ(speeds.Be32(8 + 5 * 16 + 12), 1385u);
    // SET STREAMING: 5540 KB in one second writes at 4x; read at 2770 KB/s.
    Bytes descriptor(28, 0);
    Put32(descriptor, 8, kCapacity - 1);
    Put32(descriptor, 12, 2770);
    Put32(descriptor, 16, 1000);
    Put32(descriptor, 20, 5540 * 3);
    Put32(descriptor, 24, 3000);
    ASSERT_TRUE(drive.Out({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, descriptor).Good());
    const Answer caps = drive.In(ModeSense(0x2A, 44), 44);
    EXPECT_EQ(caps.Be16(8 + 14), 2770);
    EXPECT_EQ(caps.Be16(8 + 28), 5540);
    EXPECT_EQ(caps.Be16(8 + 18), 22160) << "the fastest DVD speed";
    Put32(descriptor, 24, 0);
    EXPECT_EQ(drive.Out({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, descriptor).Sense(),
              kInvalidParameter);
    EXPECT_EQ(drive.Out({0xB6, 0, 0, 0, 0, 0, 0, 0, 5, 0, 28, 0}, descriptor).Sense(),
              kInvalidField);
    ASSERT_TRUE(drive.None({0xBB, 0, 0xFF, 0xFF, 0x2B, 0x5C, 0, 0, 0, 0, 0, 0}).Good());
    EXPECT_EQ(drive.In(ModeSense(0x2A, 44), 44).Be16(8 + 28), 11080) << "SET CD SPEED too";

    Rig bd(Keys(), "BD-RE");
    EXPECT_EQ(bd.In(ModeSense(0x2A, 44), 44).Be16(8 + 18), 26973);
}

TEST(EmulatedMedia, ZerosWrittenOverTheWholeDiscKeepItsBlockFileSmall) {
    // A full erase of a BD-RE writes zeros over all of it.
    Rig drive(Keys("time-scale = 0\n"), "BD-RE");
    ASSERT_TRUE(Format(drive, FormatList(0x00, 0, 0)).Good());
    WaitReady(drive);
    WriteBlocks(drive, 0, 64);
    const std::int32_t user =
        static_cast<std::int32_t>(drive.In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).Be32(0) + 1);
    for (std::int32_t lba = 0; lba < user; lba += 32) {
        const auto n = static_cast<std::uint16_t>(std::min(32, user - lba));
        ASSERT_TRUE(drive.Out(Write10(lba, n), Bytes(n * 2048u)).Good()) << lba;
    }
    EXPECT_EQ(drive.In(Read10(10, 1), 2048).data, Bytes(2048));
    struct stat info {};
    ASSERT_EQ(::stat((drive.Folder() / "disc.state.data").c_str(), &info), 0);
    EXPECT_LT(info.st_blocks * 512, 1024 * 1024) << "of " << user * 2048 << " bytes written";
}

TEST(EmulatedMedia, TheStateOfDvdAndBdDiscsSurvivesReopening) {
    Rig plus(Keys("time-scale = 0\n"), "DVD+RW");
    ASSERT_TRUE(Format(plus, FormatList(0x26, 0, 0xFFFFFFFF)).Good());
    WriteBlocks(plus, 300, 20);
    plus.Reopen();
    EXPECT_EQ(ReadDisc(plus).background, 3);
    ExpectReadsBack(plus, 300, 20);
    EXPECT_NE(testsupport::ReadAll(plus.State()).size(), 0u);

    Rig minus(Keys(), "DVD-R");
    ASSERT_TRUE(minus.None(ReserveBySize(64)).Good());
    WriteBlocks(minus, 0, 20);
    minus.Reopen();
    const TrackInfo track = ReadTrack(minus, 1);
    EXPECT_TRUE(track.reserved);
    EXPECT_EQ(track.nwa, 20);
    WriteBlocks(minus, 20, 44);
    ExpectReadsBack(minus, 0, 64);
}

} // namespace
