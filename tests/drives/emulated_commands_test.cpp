// The emulated recorder's command checks, identity, settings, faults and buffer.
#include "EmulatedRig.h"

#include <array>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace rig;
using DrvLib::DataDirection;
using DrvLib::SenseCode;

const SenseCode kInvalidOpcode{0x05, 0x20, 0x00};
const SenseCode kInvalidField{0x05, 0x24, 0x00};
const SenseCode kInvalidParameter{0x05, 0x26, 0x00};

TEST(EmulatedCommands, FieldsACarefulDriveRefuses) {
    Rig drive("");
    struct Case {
        const char* what;
        Bytes cdb;
        SenseCode sense;
        int pointer; // CDB byte of the field, -1 when the answer has none
    };
    const Case cases[] = {
        {"READ(12) is not answered", {0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, kInvalidOpcode, -1},
        {"GET EVENT STATUS is not answered",
         {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0},
         kInvalidOpcode,
         -1},
        {"MODE SENSE(6) is not answered", {0x1A, 0, 0x2A, 0, 0xFC, 0}, kInvalidOpcode, -1},
        {"TEST UNIT READY with a reserved bit", {0x00, 0x01, 0, 0, 0, 0}, kInvalidField, 1},
        {"READ(10) with RelAdr", {0x28, 0x01, 0, 0, 0, 0, 0, 0, 1, 0}, kInvalidField, 1},
        {"NACA in the control byte", {0x00, 0, 0, 0, 0, 0x04}, kInvalidField, 5},
        {"a 10-byte command in 6 bytes", {0x51, 0, 0, 0, 0, 0}, kInvalidField, 5},
        {"WRITE(10) in 12 bytes with a tail",
         {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 7},
         kInvalidField,
         11},
        {"INQUIRY of VPD page 83h", {0x12, 0x01, 0x83, 0, 0xFF, 0}, kInvalidField, 2},
        {"INQUIRY of a page without EVPD", {0x12, 0, 0x80, 0, 0xFF, 0}, kInvalidField, 2},
        {"READ TOC of the PMA", {0x43, 0, 0x03, 0, 0, 0, 0, 0, 0xFF, 0}, kInvalidField, 2},
        {"MODE SENSE of page 0Eh", {0x5A, 0, 0x0E, 0, 0, 0, 0, 0, 0xFF, 0}, kInvalidField, 2},
        {"MODE SENSE of saved values",
         {0x5A, 0, 0xC5, 0, 0, 0, 0, 0, 0xFF, 0},
         SenseCode{0x05, 0x39, 0x00},
         -1},
        {"MODE SENSE of a subpage", {0x5A, 0, 0x05, 1, 0, 0, 0, 0, 0xFF, 0}, kInvalidField, 3},
        {"MODE SELECT without PF", {0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kInvalidField, 1},
        {"GET CONFIGURATION with RT 3", {0x46, 3, 0, 0, 0, 0, 0, 0, 8, 0}, kInvalidField, 1},
        {"READ DISC INFORMATION of track resources",
         {0x51, 1, 0, 0, 0, 0, 0, 0, 34, 0},
         kInvalidField,
         1},
        {"READ TRACK INFORMATION of track 5 on a blank disc",
         {0x52, 1, 0, 0, 0, 5, 0, 0, 48, 0},
         kInvalidField,
         2},
        {"READ CD of sync without a header",
         {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x90, 0, 0},
         kInvalidField,
         9},
        {"READ CD of header and EDC only",
         {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x28, 0, 0},
         kInvalidField,
         9},
        {"READ CD of a reserved sector type",
         {0xBE, 0x18, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0},
         kInvalidField,
         1},
        {"READ CD of sub-channel 3", {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 3, 0}, kInvalidField, 10},
        {"READ SUB-CHANNEL format 0", {0x42, 0, 0x40, 0, 0, 0, 0, 0, 24, 0}, kInvalidField, 3},
        {"CLOSE with the DVD function 5", {0x5B, 0, 5, 0, 0, 0, 0, 0, 0, 0}, kInvalidField, 2},
        {"BLANK of one track", {0xA1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, kInvalidField, 1},
        {"SET CD SPEED with reserved rotation",
         {0xBB, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
         kInvalidField,
         1},
        {"GET PERFORMANCE of defect status",
         {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0},
         kInvalidField,
         10},
        {"REPORT KEY of a title key", {0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 12, 4, 0}, kInvalidField, 10},
        {"PREVENT with persistent prevention", {0x1E, 0, 0, 0, 2, 0}, kInvalidField, 4},
        {"SEND CUE SHEET of no entries", {0x5D, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kInvalidField, 6},
    };
    for (const Case& c : cases) {
        const Answer a = drive.In(c.cdb, 256);
        EXPECT_EQ(a.result.scsiStatus, 0x02) << c.what;
        EXPECT_EQ(a.Sense(), c.sense) << c.what << ": " << SenseText(a);
        if (c.pointer >= 0) {
            EXPECT_EQ(a.result.sense[15], 0xC0) << c.what << ": field pointer into the CDB";
            EXPECT_EQ(a.result.sense[16] << 8 | a.result.sense[17], c.pointer) << c.what;
        }
    }
}

TEST(EmulatedCommands, AnswersStayInsideTheCallersBuffer) {
    Rig drive("");
    std::array<std::uint8_t, 64> guarded{};
    guarded.fill(0xEE);
    // The allocation length asks for 96 bytes, the buffer holds 10.
    const DrvLib::TransportResult inquiry = drive.Raw(
        {0x12, 0, 0, 0, 96, 0}, std::span(guarded).subspan(8, 10), DataDirection::FromDrive);
    ASSERT_TRUE(inquiry.Succeeded());
    EXPECT_EQ(inquiry.residual, 0u);
    EXPECT_EQ(guarded[8], 0x05);
    EXPECT_EQ(guarded[7], 0xEE);
    EXPECT_EQ(guarded[18], 0xEE);

    const Answer shortAllocation = drive.In({0x12, 0, 0, 0, 5, 0}, 96);
    ASSERT_TRUE(shortAllocation.Good());
    EXPECT_EQ(shortAllocation.data.size(), 5u);
    EXPECT_EQ(shortAllocation.result.residual, 91u);

    // Blocks that do not fit are not read at all.
    const Answer written = drive.Out(Write10(0, 2), Pattern(0, 2, 2048));
    ASSERT_TRUE(written.Good()) << SenseText(written);
    guarded.fill(0xEE);
    const DrvLib::TransportResult read =
        drive.Raw(Read10(0, 2), std::span(guarded).subspan(0, 32), DataDirection::FromDrive);
    EXPECT_EQ(read.scsiStatus, 0x02);
    EXPECT_EQ(guarded[0], 0xEE);
    const Answer tooFew = drive.Out(Write10(2, 2), Pattern(2, 1, 2048));
    EXPECT_EQ(tooFew.Sense(), kInvalidField) << "two blocks, one block of data";
    const Answer none = drive.In(Read10(0, 1), 0);
    EXPECT_EQ(none.Sense(), kInvalidField) << "a read without a data phase";
}

TEST(EmulatedCommands, IdentityProfilesAndFeatures) {
    Rig drive("");
    const Answer inquiry = drive.In({0x12, 0, 0, 0, 96, 0}, 96);
    ASSERT_TRUE(inquiry.Good());
    EXPECT_EQ(inquiry.data[0], 0x05);
    EXPECT_EQ(inquiry.data[1], 0x80);
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 36),
              "TESSARY EMULATED RW     1.00");
    const Answer serial = drive.In({0x12, 1, 0x80, 0, 32, 0}, 32);
    EXPECT_EQ(std::string(serial.data.begin() + 4, serial.data.end()), "EMULATEDE");

    // The current profile and the profile list: every medium the drive takes, BD-RE first.
    const Answer profiles = drive.In({0x46, 2, 0, 0, 0, 0, 0, 0, 72, 0}, 72);
    ASSERT_TRUE(profiles.Good());
    EXPECT_EQ(profiles.Be16(6), 0x0009);
    EXPECT_EQ(profiles.Be16(8), 0x0000);
    ASSERT_EQ(profiles.data[11], 60);
    std::vector<int> listed;
    for (std::size_t at = 12; at < 72; at += 4) {
        listed.push_back(profiles.Be16(at));
        EXPECT_EQ(profiles.data[at + 2] & 1, profiles.Be16(at) == 0x0009 ? 1 : 0) << "CurrentP";
    }
    EXPECT_EQ(listed, (std::vector<int>{0x43, 0x42, 0x41, 0x40, 0x2B, 0x1B, 0x1A, 0x14, 0x13, 0x12,
                                        0x11, 0x10, 0x0A, 0x09, 0x08}));

    // Current features of a blank CD-R: the write features are there, random reading is not.
    const Answer current = drive.In({0x46, 1, 0, 0, 0, 0, 0, 0x04, 0, 0}, 1024);
    ASSERT_TRUE(current.Good());
    std::vector<int> codes;
    for (std::size_t at = 8; at + 4 <= current.data.size(); at += 4 + current.data[at + 3]) {
        codes.push_back(current.Be16(at));
        EXPECT_EQ(current.data[at + 2] & 1, 1);
    }
    EXPECT_EQ(codes, (std::vector<int>{0x0000, 0x0001, 0x0003, 0x001D, 0x001E, 0x002D, 0x002E,
                                       0x0100, 0x0108}));
    EXPECT_EQ(current.Be32(0), current.data.size() - 4);
    const Answer tao = drive.In({0x46, 2, 0x00, 0x2D, 0, 0, 0, 0, 16, 0}, 16);
    EXPECT_EQ(tao.data[12], 0x46) << "BUF, test write, CD-RW";
    EXPECT_EQ(tao.Be16(14), 0x0301) << "data block types 0, 8 and 9";
    const Answer dvdMinus = drive.In({0x46, 2, 0x00, 0x2F, 0, 0, 0, 0, 16, 0}, 16);
    EXPECT_EQ(dvdMinus.Be16(8), 0x002F);
    EXPECT_EQ(dvdMinus.data[10] & 1, 0) << "DVD-R writing is not current with a CD-R";
    const Answer missing = drive.In({0x46, 2, 0x00, 0x28, 0, 0, 0, 0, 16, 0}, 16);
    EXPECT_EQ(missing.Be32(0), 4u) << "MRW is not a feature here";

    Rig empty("", "none");
    EXPECT_EQ(empty.None(TestUnitReady()).Sense(), (SenseCode{0x02, 0x3A, 0x01}));
    const Answer noProfile = empty.In({0x46, 2, 0, 0, 0, 0, 0, 0, 64, 0}, 64);
    ASSERT_TRUE(noProfile.Good());
    EXPECT_EQ(noProfile.Be16(6), 0x0000);
}

TEST(EmulatedCommands, ModePagesAndSpeeds) {
    Rig drive("speed = 4234\n");
    const Answer caps = drive.In(ModeSense(0x2A, 44), 44);
    ASSERT_TRUE(caps.Good());
    EXPECT_EQ(caps.data[8] & 0x3F, 0x2A);
    EXPECT_EQ(caps.data[8 + 3] & 0x07, 0x07) << "writes CD-R, CD-RW, test write";
    EXPECT_EQ(caps.data[8 + 4] & 0xC0, 0xC0) << "BUF, multi-session";
    EXPECT_EQ(caps.Be16(8 + 18), 4234) << "the configured speed is the fastest";
    const Answer all = drive.In(ModeSense(0x2A), 0xFC);
    const int descriptors = all.Be16(8 + 30);
    ASSERT_EQ(descriptors, 5);
    EXPECT_EQ(all.Be16(8 + 32 + 2), 4234);
    EXPECT_EQ(all.Be16(8 + 32 + 4 * 4 + 2), 706);

    // SET CD SPEED picks the fastest listed speed at or below the request.
    ASSERT_TRUE(drive.None({0xBB, 0, 0xFF, 0xFF, 0x0B, 0x04, 0, 0, 0, 0, 0, 0}).Good());
    EXPECT_EQ(drive.In(ModeSense(0x2A, 44), 44).Be16(8 + 28), 2822);
    const Answer speeds = drive.In({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 8, 3, 0}, 8 + 16 * 8);
    ASSERT_TRUE(speeds.Good());
    EXPECT_EQ(speeds.Be32(0), 4u + 16 * 5);
    EXPECT_EQ(speeds.Be32(8 + 12), 4234u);
    const Answer nominal = drive.In({0xAC, 0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 24);
    ASSERT_TRUE(nominal.Good()) << SenseText(nominal);
    EXPECT_EQ(nominal.Be32(8 + 12), 2822u);

    // Page 05h: the default, what may change, and values that are refused.
    const Answer page = drive.In(ModeSense(0x05, 64), 64);
    ASSERT_TRUE(page.Good());
    EXPECT_EQ(page.Be16(0), 8 + 52 - 2);
    EXPECT_EQ(page.data[8], 0x05);
    EXPECT_EQ(page.data[9], 0x32);
    EXPECT_EQ(page.data[10] & 0x0F, 1) << "track at once";
    EXPECT_EQ(page.data[12], 8) << "Mode 1";
    EXPECT_EQ(page.Be16(8 + 14), 150) << "audio pause";
    const Answer changeable = drive.In(ModeSense(0x45, 64), 64);
    EXPECT_EQ(changeable.data[8 + 4], 0x0F);
    struct Refused {
        const char* what;
        std::size_t byte;
        std::uint8_t value;
        int pointer;
    };
    for (const Refused& r : {Refused{"packet writing", 10, 0x00, 10},
                             Refused{"raw writing of 2048-byte blocks", 10, 0x03, 12},
                             Refused{"Mode 2 Form 1 blocks", 12, 10, 12},
                             Refused{"audio blocks in a data track", 12, 0, 11},
                             Refused{"a session format of 30h", 16, 0x30, 16},
                             Refused{"a reserved bit", 14, 0x80, 14}}) {
        Bytes data(page.data.begin(), page.data.begin() + 60);
        data[0] = data[1] = 0;
        data[r.byte] = r.value;
        const Answer a = drive.Out(ModeSelect(60), data);
        EXPECT_EQ(a.Sense(), kInvalidParameter) << r.what;
        EXPECT_EQ(a.result.sense[16] << 8 | a.result.sense[17], r.pointer) << r.what;
    }
    Bytes shortList(page.data.begin(), page.data.begin() + 30);
    EXPECT_EQ(drive.Out(ModeSelect(30), shortList).Sense(), (SenseCode{0x05, 0x1A, 0x00}));
    EXPECT_TRUE(SetWriteParameters(drive, {2, 8, 4, 3, true}).Good());
    EXPECT_EQ(drive.In(ModeSense(0x05, 64), 64).data[10], 0x12);
}

TEST(EmulatedCommands, RegionState) {
    Rig drive("");
    const Answer before = drive.In({0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x08, 0}, 8);
    ASSERT_TRUE(before.Good());
    EXPECT_EQ(before.data[4] >> 6, 0) << "no region chosen";
    EXPECT_EQ(before.data[4] & 7, 5);
    const Bytes region2 = {0, 6, 0, 0, 0xFD, 0, 0, 0};
    ASSERT_TRUE(drive.Out({0xA3, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x06, 0}, region2).Good());
    const Answer after = drive.In({0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x08, 0}, 8);
    EXPECT_EQ(after.data[4] >> 6, 1);
    EXPECT_EQ(after.data[4] & 7, 4);
    EXPECT_EQ(after.data[5], 0xFD);
    const Bytes twoRegions = {0, 6, 0, 0, 0xFC, 0, 0, 0};
    EXPECT_EQ(drive.Out({0xA3, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x06, 0}, twoRegions).Sense(),
              kInvalidParameter);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(drive.Out({0xA3, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x06, 0}, region2).Good());
    }
    EXPECT_EQ(drive.Out({0xA3, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x06, 0}, region2).Sense(),
              (SenseCode{0x05, 0x6F, 0x05}));
}

TEST(EmulatedCommands, InjectedFaults) {
    {
        Rig drive("faults = busy 2 on 2A; not-ready 2 after 1\n");
        EXPECT_TRUE(drive.None(TestUnitReady()).Good()) << "the first command passes";
        EXPECT_EQ(drive.None(TestUnitReady()).Sense(), (SenseCode{0x02, 0x04, 0x01}));
        EXPECT_EQ(drive.In(rig::ReadDiscInfo(), 34).Sense(), (SenseCode{0x02, 0x04, 0x01}));
        EXPECT_TRUE(drive.None(TestUnitReady()).Good());
        EXPECT_TRUE(drive.In({0x12, 0, 0, 0, 36, 0}, 36).Good()) << "busy only answers WRITE";
        for (int i = 0; i < 2; ++i) {
            const Answer busy = drive.Out(Write10(0, 1), Pattern(0, 1, 2048));
            EXPECT_TRUE(busy.result.transportOk);
            EXPECT_EQ(busy.result.scsiStatus, 0x08);
            EXPECT_FALSE(busy.Good());
        }
        EXPECT_TRUE(drive.Out(Write10(0, 1), Pattern(0, 1, 2048)).Good());
    }
    {
        Rig drive("faults = write-error at 40\n");
        const Answer first = drive.Out(Write10(0, 32), Pattern(0, 32, 2048));
        ASSERT_TRUE(first.Good());
        const Answer failed = drive.Out(Write10(32, 32), Pattern(32, 32, 2048));
        EXPECT_EQ(failed.Sense(), (SenseCode{0x03, 0x0C, 0x00}));
        EXPECT_EQ(failed.result.sense[3] << 24 | failed.result.sense[4] << 16 |
                      failed.result.sense[5] << 8 | failed.result.sense[6],
                  32);
        EXPECT_TRUE(drive.Out(Write10(32, 32), Pattern(32, 32, 2048)).Good())
            << "the address stays where the failed write began";
    }
    {
        Rig drive("faults = write-protect\n");
        EXPECT_TRUE(drive.In(rig::ReadDiscInfo(), 34).Good());
        EXPECT_EQ(drive.Out(Write10(0, 1), Pattern(0, 1, 2048)).Sense(),
                  (SenseCode{0x07, 0x27, 0x00}));
        EXPECT_EQ(drive.None(Close(2, false)).Sense(), (SenseCode{0x07, 0x27, 0x00}));
    }
    {
        Rig drive("faults = remove after 2\n");
        EXPECT_TRUE(drive.None(TestUnitReady()).Good());
        EXPECT_TRUE(drive.None(TestUnitReady()).Good());
        EXPECT_EQ(drive.None(TestUnitReady()).Sense(), (SenseCode{0x02, 0x3A, 0x02}));
        const Answer sense = drive.In(RequestSense(), 18);
        EXPECT_EQ(sense.data[12], 0x3A);
        EXPECT_TRUE(drive.In({0x12, 0, 0, 0, 36, 0}, 36).Good());
        ASSERT_TRUE(drive.None({0x1B, 0, 0, 0, 0x03, 0}).Good()) << "load";
        EXPECT_TRUE(drive.None(TestUnitReady()).Good());
    }
}

TEST(EmulatedCommands, TrayLockAndEject) {
    Rig drive("");
    ASSERT_TRUE(drive.None({0x1E, 0, 0, 0, 1, 0}).Good());
    EXPECT_EQ(drive.None({0x1B, 0, 0, 0, 0x02, 0}).Sense(), (SenseCode{0x05, 0x53, 0x02}));
    ASSERT_TRUE(drive.None({0x1E, 0, 0, 0, 0, 0}).Good());
    ASSERT_TRUE(drive.None({0x1B, 0, 0, 0, 0x02, 0}).Good());
    EXPECT_EQ(drive.None(TestUnitReady()).Sense(), (SenseCode{0x02, 0x3A, 0x02}));
    ASSERT_TRUE(drive.None({0x1B, 0, 0, 0, 0x03, 0}).Good());
    EXPECT_TRUE(drive.None(TestUnitReady()).Good());
}

TEST(EmulatedCommands, BufferDrainsAtTheEmulatedSpeed) {
    const auto used = [](Rig& drive) {
        const Answer a = drive.In({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
        EXPECT_TRUE(a.Good());
        EXPECT_EQ(a.Be32(4), 1024u * 1024u);
        return static_cast<std::int64_t>(a.Be32(4)) - a.Be32(8);
    };
    {
        // 1764 KB/s in real time: 512 KB take about 0.3 s to drain.
        Rig drive("speed = 1764\ntime-scale = 1\nbuffer = 1024\n");
        ASSERT_EQ(used(drive), 0);
        for (std::int32_t lba = 0; lba < 256; lba += 32) {
            ASSERT_TRUE(drive.Out(Write10(lba, 32), Pattern(lba, 32, 2048)).Good());
        }
        const std::int64_t full = used(drive);
        EXPECT_GT(full, 0);
        EXPECT_LE(full, 512 * 1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_LT(used(drive), full);
        ASSERT_TRUE(drive.None(SyncCache(false)).Good());
        EXPECT_EQ(used(drive), 0);
    }
    {
        Rig drive("buffer = 1024\n");
        ASSERT_TRUE(drive.Out(Write10(0, 32), Pattern(0, 32, 2048)).Good());
        EXPECT_EQ(used(drive), 0) << "without a speed the buffer never fills";
    }
}

} // namespace
