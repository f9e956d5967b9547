// Scripted command sequences on the emulated recorder, checked against MMC's answers.
#include "EmulatedRig.h"
#include "drives/SectorFraming.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace rig;
using DrvLib::SenseCode;

constexpr std::int32_t kCapacity = 359849; // 79:59:74
const SenseCode kInvalidWriteAddress{0x05, 0x21, 0x02};
const SenseCode kInvalidField{0x05, 0x24, 0x00};
const SenseCode kLbaOutOfRange{0x05, 0x21, 0x00};
const SenseCode kIllegalMode{0x05, 0x64, 0x00};
const SenseCode kOperationInProgress{0x02, 0x04, 0x07};

struct DiscInfo {
    int discStatus, sessionState, sessions, firstInLast, lastInLast;
    bool erasable;
    std::array<std::uint8_t, 4> leadIn;
};

DiscInfo ReadDiscInfo(Rig& drive) {
    const Answer a = drive.In(rig::ReadDiscInfo(), 34);
    EXPECT_TRUE(a.Good()) << SenseText(a);
    EXPECT_EQ(a.data.size(), 34u);
    return {a.data[2] & 3,
            a.data[2] >> 2 & 3,
            a.data[4] | a.data[9] << 8,
            a.data[5] | a.data[10] << 8,
            a.data[6] | a.data[11] << 8,
            (a.data[2] & 0x10) != 0,
            {a.data[16], a.data[17], a.data[18], a.data[19]}};
}

struct TrackInfo {
    int number, session, mode;
    bool blank, nwaValid;
    std::int32_t start, nwa, free, size;
};

TrackInfo ReadTrack(Rig& drive, std::uint8_t type, std::uint32_t value) {
    const Answer a = drive.In(ReadTrackInfo(type, value), 48);
    EXPECT_TRUE(a.Good()) << SenseText(a);
    return {a.data[2] | a.data[32] << 8,
            a.data[3] | a.data[33] << 8,
            a.data[5] & 0x0F,
            (a.data[6] & 0x40) != 0,
            (a.data[7] & 0x01) != 0,
            static_cast<std::int32_t>(a.Be32(8)),
            static_cast<std::int32_t>(a.Be32(12)),
            static_cast<std::int32_t>(a.Be32(16)),
            static_cast<std::int32_t>(a.Be32(24))};
}

// Writes a track at once in packets of up to 32 blocks; the blocks' data is the pattern.
void WriteTrack(Rig& drive, std::int32_t start, std::size_t blocks, std::size_t blockSize = 2048) {
    for (std::size_t done = 0; done < blocks;) {
        const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(32, blocks - done));
        const std::int32_t lba = start + static_cast<std::int32_t>(done);
        const Answer a = drive.Out(Write10(lba, n), Pattern(lba, n, blockSize));
        ASSERT_TRUE(a.Good()) << "at " << lba << ": " << SenseText(a);
        done += n;
    }
}

struct TocEntry {
    int control, track;
    std::int32_t address;
};

std::vector<TocEntry> ReadTocTracks(Rig& drive, bool msf = false) {
    const Answer a = drive.In(ReadToc(0, msf), 804);
    EXPECT_TRUE(a.Good()) << SenseText(a);
    std::vector<TocEntry> entries;
    for (std::size_t at = 4; at + 8 <= a.data.size(); at += 8) {
        EXPECT_EQ(a.data[at + 1] >> 4, 1) << "ADR";
        entries.push_back(
            {a.data[at + 1] & 0x0F, a.data[at + 2], static_cast<std::int32_t>(a.Be32(at + 4))});
    }
    return entries;
}

// The raw sector a Mode 1 block of the pattern must be on the disc.
std::array<std::uint8_t, 2352> Mode1Sector(std::int32_t lba) {
    std::array<std::uint8_t, 2352> sector{};
    const Bytes user = Pattern(lba, 1, 2048);
    std::copy(user.begin(), user.end(), sector.begin() + 16);
    DrvLib::BuildMode1Sector(sector, DrvLib::LbaToSectorAddress(lba), true, true);
    return sector;
}

TEST(EmulatedRecorder, TrackAtOnceFromBlankGivesOneTrackOnAClosedDisc) {
    Rig drive("");
    DiscInfo blank = ReadDiscInfo(drive);
    EXPECT_EQ(blank.discStatus, 0);
    EXPECT_EQ(blank.sessionState, 0);
    EXPECT_EQ(blank.sessions, 1);
    EXPECT_EQ(blank.firstInLast, 1);
    EXPECT_EQ(blank.lastInLast, 1);
    EXPECT_FALSE(blank.erasable);
    EXPECT_EQ(blank.leadIn, (std::array<std::uint8_t, 4>{0, 97, 27, 0}));
    EXPECT_EQ(drive.In(ReadToc(0), 804).Sense(), kInvalidField);

    const TrackInfo invisible = ReadTrack(drive, 1, 1);
    EXPECT_TRUE(invisible.blank);
    ASSERT_TRUE(invisible.nwaValid);
    EXPECT_EQ(invisible.nwa, 0);
    EXPECT_EQ(invisible.free, kCapacity);

    WriteTrack(drive, invisible.nwa, 100);
    const TrackInfo open = ReadTrack(drive, 1, 1);
    EXPECT_FALSE(open.blank);
    EXPECT_EQ(open.nwa, 100);
    EXPECT_EQ(ReadDiscInfo(drive).sessionState, 1);
    ASSERT_TRUE(drive.None(SyncCache(false)).Good());
    ASSERT_TRUE(drive.None(Close(1, false, 0xFF)).Good());
    ASSERT_TRUE(drive.None(Close(2, false)).Good());

    const std::vector<TocEntry> toc = ReadTocTracks(drive);
    ASSERT_EQ(toc.size(), 2u);
    EXPECT_EQ(toc[0].track, 1);
    EXPECT_EQ(toc[0].control, 4);
    EXPECT_EQ(toc[0].address, 0);
    EXPECT_EQ(toc[1].track, 0xAA);
    EXPECT_EQ(toc[1].address, 102) << "100 blocks and two run-out blocks";
    const std::vector<TocEntry> msf = ReadTocTracks(drive, true);
    EXPECT_EQ(msf[0].address, 0x00000200) << "00:02:00";
    const DiscInfo complete = ReadDiscInfo(drive);
    EXPECT_EQ(complete.discStatus, 2);
    EXPECT_EQ(complete.sessionState, 3);
    EXPECT_EQ(complete.leadIn, (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ReadTrack(drive, 1, 1).size, 102);

    const Answer read = drive.In(Read10(0, 100), 100 * 2048);
    ASSERT_TRUE(read.Good()) << SenseText(read);
    EXPECT_EQ(read.data, Pattern(0, 100, 2048));
    const Answer raw = drive.In(ReadCd(5, 1, 0xF8), 2352);
    ASSERT_TRUE(raw.Good()) << SenseText(raw);
    const auto expected = Mode1Sector(5);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), raw.data.begin()));
    EXPECT_EQ(drive.In(Read10(100, 1), 2048).Sense().key, 0x03) << "run-out blocks";
    EXPECT_EQ(drive.In(Read10(102, 1), 2048).Sense(), kLbaOutOfRange);
    const Answer capacity = drive.In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(capacity.Be32(0), 101u);
    EXPECT_EQ(capacity.Be32(4), 2048u);

    EXPECT_EQ(drive.Out(Write10(102, 1), Pattern(102, 1, 2048)).Sense(), kInvalidWriteAddress);
}

TEST(EmulatedRecorder, SequentialWriteAtAnotherAddressIsRefused) {
    Rig drive("");
    EXPECT_EQ(drive.Out(Write10(5, 1), Pattern(5, 1, 2048)).Sense(), kInvalidWriteAddress);
    WriteTrack(drive, 0, 10);
    for (std::int32_t lba : {0, 9, 11, -150}) {
        const Answer a = drive.Out(Write10(lba, 1), Pattern(lba, 1, 2048));
        EXPECT_EQ(a.Sense(), kInvalidWriteAddress) << lba;
        EXPECT_EQ(a.result.sense[0], 0xF0) << "the information field holds the address";
    }
    WriteTrack(drive, 10, 1);
    EXPECT_EQ(ReadTrack(drive, 1, 1).nwa, 11);
}

TEST(EmulatedRecorder, TrackAtOnceWritesAudioAndMode2Blocks) {
    Rig drive("");
    ASSERT_TRUE(SetWriteParameters(drive, {1, 0, 0, 0, false}).Good());
    WriteTrack(drive, 0, 40, 2352);
    ASSERT_TRUE(drive.None(Close(1, false, 0xFF)).Good());
    ASSERT_TRUE(SetWriteParameters(drive, {1, 9, 4, 0, false}).Good());
    const TrackInfo second = ReadTrack(drive, 1, 2);
    EXPECT_EQ(second.nwa, 40 + 2 + 150) << "run-out and the next track's pregap";
    WriteTrack(drive, second.nwa, 20, 2336);
    ASSERT_TRUE(drive.None(Close(2, false)).Good());

    const Answer audio = drive.In(ReadCd(3, 1, 0x10, 0, 1), 2352);
    ASSERT_TRUE(audio.Good()) << SenseText(audio);
    EXPECT_EQ(audio.data, Pattern(3, 1, 2352));
    EXPECT_EQ(drive.In(Read10(3, 1), 2048).Sense(), kIllegalMode);
    const Answer mode2 = drive.In(ReadCd(second.nwa + 1, 1, 0x10, 0, 3), 2336);
    ASSERT_TRUE(mode2.Good()) << SenseText(mode2);
    EXPECT_EQ(mode2.data, Pattern(second.nwa + 1, 1, 2336));
    EXPECT_EQ(drive.In(ReadCd(second.nwa, 1, 0x10, 0, 2), 2048).Sense(), kIllegalMode)
        << "expected Mode 1";
    const std::vector<TocEntry> toc = ReadTocTracks(drive);
    ASSERT_EQ(toc.size(), 3u);
    EXPECT_EQ(toc[0].control, 0);
    EXPECT_EQ(toc[1].control, 4);
    EXPECT_EQ(toc[1].address, second.nwa);
}

// A session at once: lead-in, track 1 (data, pregap from -150), track 2 (audio), lead-out.
Bytes CueSheet(std::uint8_t firstTrack = 1) {
    const auto entry = [](std::uint8_t ctlAdr, std::uint8_t tno, std::uint8_t index,
                          std::uint8_t form, std::int32_t lba) {
        const std::int32_t f = lba + 150;
        return Bytes{ctlAdr,
                     tno,
                     index,
                     form,
                     0,
                     static_cast<std::uint8_t>(f / 4500),
                     static_cast<std::uint8_t>(f / 75 % 60),
                     static_cast<std::uint8_t>(f % 75)};
    };
    Bytes sheet;
    for (const Bytes& e : {entry(0x41, 0x00, 0, 0x14, -150), entry(0x41, firstTrack, 0, 0x10, -150),
                           entry(0x41, firstTrack, 1, 0x10, 0),
                           entry(0x01, static_cast<std::uint8_t>(firstTrack + 1), 0, 0x00, 300),
                           entry(0x01, static_cast<std::uint8_t>(firstTrack + 1), 1, 0x00, 450),
                           entry(0x01, static_cast<std::uint8_t>(firstTrack + 1), 2, 0x00, 500),
                           entry(0x01, 0xAA, 1, 0x01, 600)}) {
        sheet.insert(sheet.end(), e.begin(), e.end());
    }
    return sheet;
}

TEST(EmulatedRecorder, SessionAtOnceTakesACueSheetAndWritesFromTheFirstPregap) {
    Rig drive("");
    const Bytes sheet = CueSheet();
    EXPECT_EQ(drive.Out(SendCueSheet(sheet.size()), sheet).Sense(), (SenseCode{0x05, 0x2C, 0x00}))
        << "the write type is still track at once";
    ASSERT_TRUE(SetWriteParameters(drive, {2, 8, 4, 0, false}).Good());
    ASSERT_TRUE(drive.Out(SendCueSheet(sheet.size()), sheet).Good());
    EXPECT_EQ(drive.Out(Write10(0, 1), Pattern(0, 1, 2048)).Sense(), kInvalidWriteAddress);

    // Packets that cross from the 2048-byte blocks of track 1 to the audio blocks of track 2.
    for (std::int32_t lba = -150; lba < 600;) {
        const std::int32_t n = std::min(25, 600 - lba);
        Bytes data;
        for (std::int32_t i = 0; i < n; ++i) {
            const Bytes block = Pattern(lba + i, 1, lba + i < 300 ? 2048 : 2352);
            data.insert(data.end(), block.begin(), block.end());
        }
        const Answer a = drive.Out(Write10(lba, static_cast<std::uint16_t>(n)), data);
        ASSERT_TRUE(a.Good()) << lba << ": " << SenseText(a);
        lba += n;
    }
    EXPECT_EQ(drive.In(ReadToc(0), 804).Sense(), kInvalidField) << "written, not closed yet";
    ASSERT_TRUE(drive.None(SyncCache(true)).Good());
    WaitReady(drive);

    const std::vector<TocEntry> toc = ReadTocTracks(drive);
    ASSERT_EQ(toc.size(), 3u);
    EXPECT_EQ(toc[0].address, 0);
    EXPECT_EQ(toc[0].control, 4);
    EXPECT_EQ(toc[1].track, 2);
    EXPECT_EQ(toc[1].control, 0);
    EXPECT_EQ(toc[1].address, 450);
    EXPECT_EQ(toc[2].address, 600);
    EXPECT_EQ(ReadDiscInfo(drive).discStatus, 2);

    const Answer pregap = drive.In(ReadCd(-100, 1, 0xF8), 2352);
    ASSERT_TRUE(pregap.Good()) << SenseText(pregap);
    const auto expected = Mode1Sector(-100);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pregap.data.begin()));
    const Answer audio = drive.In(ReadCd(460, 1, 0x10), 2352);
    EXPECT_EQ(audio.data, Pattern(460, 1, 2352));
    EXPECT_EQ(drive.In(Read10(299, 2), 4096).Sense(), kIllegalMode);
    EXPECT_EQ(drive.In(Read10(-100, 1), 2048).Sense(), kLbaOutOfRange);

    // Formatted Q: track 2's pregap counts down to its INDEX 01, INDEX 02 from block 500.
    const Answer q = drive.In(ReadCd(400, 1, 0x00, 2), 16);
    ASSERT_TRUE(q.Good()) << SenseText(q);
    EXPECT_EQ(q.data[0], 0x01);
    EXPECT_EQ(q.data[1], 0x02);
    EXPECT_EQ(q.data[2], 0x00);
    EXPECT_EQ((std::array<int, 3>{q.data[3], q.data[4], q.data[5]}),
              (std::array<int, 3>{0x00, 0x00, 0x50}))
        << "50 frames before INDEX 01";
    EXPECT_EQ((std::array<int, 3>{q.data[7], q.data[8], q.data[9]}),
              (std::array<int, 3>{0x00, 0x07, 0x25}))
        << "absolute 00:07:25";
    EXPECT_EQ(q.data[15], 0x80) << "P in the pause";
    EXPECT_EQ(drive.In(ReadCd(520, 1, 0x00, 2), 16).data[2], 0x02);
}

TEST(EmulatedRecorder, CueSheetsThatCannotBeWrittenAreRefusedAtTheirField) {
    Rig drive("");
    ASSERT_TRUE(SetWriteParameters(drive, {2, 8, 4, 0, false}).Good());
    struct Case {
        const char* what;
        std::size_t byte;
        std::uint8_t value;
        std::size_t pointer;
    };
    const Case cases[] = {
        {"track 1 named 2", 9, 0x02, 9},
        {"index not counting up", 34, 0x02, 34},
        {"TNO not BCD", 25, 0x0A, 25},
        {"unknown data form", 19, 0x15, 19},
        {"sub-channel data form", 19, 0x50, 19},
        {"track 1 not at 00:00:00", 15, 0x01, 13},
        {"audio form in a data track", 19, 0x00, 19},
        {"lead-out past the disc", 53, 85, 53},
    };
    for (const Case& c : cases) {
        Bytes sheet = CueSheet();
        sheet[c.byte] = c.value;
        const Answer a = drive.Out(SendCueSheet(sheet.size()), sheet);
        EXPECT_EQ(a.Sense(), (SenseCode{0x05, 0x26, 0x00})) << c.what;
        EXPECT_EQ(a.result.sense[15], 0x80) << c.what << ": field pointer into the data";
        EXPECT_EQ(a.result.sense[16] << 8 | a.result.sense[17], static_cast<int>(c.pointer))
            << c.what;
    }
    EXPECT_EQ(drive.Out(SendCueSheet(12), Bytes(12)).Sense(), kInvalidField) << "not 8 bytes each";
}

TEST(EmulatedRecorder, MultiSessionDiscAddsASessionAfterTheFirstLeadOut) {
    Rig drive("");
    ASSERT_TRUE(SetWriteParameters(drive, {1, 8, 4, 3, false}).Good());
    WriteTrack(drive, 0, 300);
    ASSERT_TRUE(drive.None(Close(2, false)).Good());

    const DiscInfo appendable = ReadDiscInfo(drive);
    EXPECT_EQ(appendable.discStatus, 1);
    EXPECT_EQ(appendable.sessionState, 0);
    EXPECT_EQ(appendable.sessions, 2);
    EXPECT_EQ(appendable.firstInLast, 2);
    EXPECT_EQ(appendable.lastInLast, 2);
    const std::int32_t leadOut = 302;
    const std::int32_t leadIn = leadOut + 6750;
    EXPECT_EQ(appendable.leadIn[1] * 4500 + appendable.leadIn[2] * 75 + appendable.leadIn[3] - 150,
              leadIn);
    const TrackInfo next = ReadTrack(drive, 1, 2);
    EXPECT_EQ(next.session, 2);
    EXPECT_EQ(next.nwa, leadOut + 11400);

    ASSERT_TRUE(SetWriteParameters(drive, {1, 8, 4, 0, false}).Good());
    WriteTrack(drive, next.nwa, 64);
    ASSERT_TRUE(drive.None(Close(2, false)).Good());
    EXPECT_EQ(ReadDiscInfo(drive).discStatus, 2);

    const Answer sessions = drive.In(ReadToc(1), 12);
    ASSERT_TRUE(sessions.Good());
    EXPECT_EQ(sessions.data[2], 1);
    EXPECT_EQ(sessions.data[3], 2);
    EXPECT_EQ(sessions.data[6], 2) << "first track of the last session";
    EXPECT_EQ(static_cast<std::int32_t>(sessions.Be32(8)), next.nwa);

    const Answer full = drive.In(ReadToc(2), 804);
    ASSERT_TRUE(full.Good());
    std::vector<std::array<int, 3>> points; // session, point, PMIN
    for (std::size_t at = 4; at + 11 <= full.data.size(); at += 11) {
        points.push_back({full.data[at], full.data[at + 3], full.data[at + 8]});
    }
    const std::vector<std::array<int, 3>> expected = {
        {1, 0xA0, 1},  {1, 0xA1, 1}, {1, 0xA2, 0}, {1, 1, 0},    {1, 0xB0, 79},
        {1, 0xC0, 97}, {2, 0xA0, 2}, {2, 0xA1, 2}, {2, 0xA2, 2}, {2, 2, 2},
    };
    EXPECT_EQ(points, expected);
    EXPECT_EQ(drive.In(Read10(next.nwa + 3, 1), 2048).data, Pattern(next.nwa + 3, 1, 2048));
}

TEST(EmulatedRecorder, TestWriteIsAcceptedAndStoresNothing) {
    Rig drive("");
    ASSERT_TRUE(SetWriteParameters(drive, {1, 8, 4, 0, true}).Good());
    WriteTrack(drive, 0, 64);
    EXPECT_EQ(drive.Out(Write10(0, 1), Pattern(0, 1, 2048)).Sense(), kInvalidWriteAddress)
        << "a test run still writes in order";
    ASSERT_TRUE(drive.None(SyncCache(false)).Good());
    ASSERT_TRUE(drive.None(Close(2, false)).Good());
    const DiscInfo info = ReadDiscInfo(drive);
    EXPECT_EQ(info.discStatus, 0);
    EXPECT_EQ(ReadTrack(drive, 1, 1).nwa, 0);
    EXPECT_EQ(drive.In(Read10(0, 1), 2048).Sense(), kLbaOutOfRange);
}

TEST(EmulatedRecorder, SessionAtOnceTestRunEndsWithItsFlush) {
    Rig drive("");
    ASSERT_TRUE(SetWriteParameters(drive, {2, 8, 4, 0, true}).Good());
    const Bytes sheet = CueSheet();
    ASSERT_TRUE(drive.Out(SendCueSheet(sheet.size()), sheet).Good());
    ASSERT_TRUE(drive.Out(Write10(-150, 10), Pattern(-150, 10, 2048)).Good());
    ASSERT_TRUE(drive.None(SyncCache(false)).Good());
    EXPECT_EQ(ReadDiscInfo(drive).discStatus, 0);
    ASSERT_TRUE(SetWriteParameters(drive, {1, 8, 4, 0, false}).Good());
    WriteTrack(drive, 0, 5);
}

TEST(EmulatedRecorder, ImmediateCloseReportsProgressUntilItIsDone) {
    Rig drive("time-scale = 0.02\n");
    WriteTrack(drive, 0, 32);
    ASSERT_TRUE(drive.None(Close(2, true)).Good());

    const Answer sensed = drive.In(RequestSense(), 18);
    ASSERT_TRUE(sensed.Good());
    EXPECT_EQ(sensed.data[2], 0x02);
    EXPECT_EQ(sensed.data[12], 0x04);
    EXPECT_EQ(sensed.data[13], 0x07);
    EXPECT_EQ(sensed.data[15] & 0x80, 0x80) << "progress is valid";

    const Answer info = drive.In(rig::ReadDiscInfo(), 34);
    EXPECT_EQ(info.Sense(), kOperationInProgress) << "disc information waits for the close";
    const std::vector<Answer> busy = WaitReady(drive);
    ASSERT_FALSE(busy.empty());
    int last = 0;
    for (const Answer& a : busy) {
        EXPECT_EQ(a.Sense(), kOperationInProgress);
        ASSERT_EQ(a.result.sense[15], 0x80);
        const int progress = a.result.sense[16] << 8 | a.result.sense[17];
        EXPECT_GE(progress, last);
        last = progress;
    }
    EXPECT_EQ(ReadDiscInfo(drive).discStatus, 2);
    EXPECT_EQ(ReadTocTracks(drive).size(), 2u);
}

TEST(EmulatedRecorder, ImmediateFlushReportsALongWrite) {
    Rig drive("speed = 1764\ntime-scale = 0.05\n");
    WriteTrack(drive, 0, 256);
    ASSERT_TRUE(drive.None(SyncCache(true)).Good());
    const std::vector<Answer> busy = WaitReady(drive);
    ASSERT_FALSE(busy.empty());
    EXPECT_EQ(busy.front().Sense(), (SenseCode{0x02, 0x04, 0x08}));
}

TEST(EmulatedRecorder, BlankingAWrittenRewritableDiscLeavesItEmpty) {
    for (const std::uint8_t type : {0, 1}) {
        SCOPED_TRACE(type == 0 ? "full" : "minimal");
        Rig drive("time-scale = 0.0001\n", "CD-RW");
        EXPECT_TRUE(ReadDiscInfo(drive).erasable);
        WriteTrack(drive, 0, 50);
        ASSERT_TRUE(drive.None(Close(2, false)).Good());
        ASSERT_EQ(ReadDiscInfo(drive).discStatus, 2);

        ASSERT_TRUE(drive.None(Blank(type, true)).Good());
        const std::vector<Answer> busy = WaitReady(drive);
        ASSERT_FALSE(busy.empty());
        EXPECT_EQ(busy.front().Sense(), kOperationInProgress);
        const DiscInfo info = ReadDiscInfo(drive);
        EXPECT_EQ(info.discStatus, 0);
        EXPECT_EQ(info.sessions, 1);
        EXPECT_EQ(drive.In(ReadToc(0), 804).Sense(), kInvalidField);
        EXPECT_EQ(drive.In(Read10(0, 1), 2048).Sense(), kLbaOutOfRange);
        EXPECT_EQ(ReadTrack(drive, 1, 1).nwa, 0);
        WriteTrack(drive, 0, 5);
    }
    Rig recordable("");
    EXPECT_EQ(recordable.None(Blank(1, false)).Sense(), (SenseCode{0x05, 0x30, 0x00}));
}

} // namespace
