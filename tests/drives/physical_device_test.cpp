// The command layer of real drives: command blocks and time-outs, model quirks, the kept mode
// pages, the ready wait, answer conversions and the failure lines.
#include "FakePhysicalDevice.h"
#include "drives/DriveAnswer.h"

#include <gtest/gtest.h>

namespace {

using namespace fake;
using DrvLib::ByteBuffer;
using DrvLib::SenseCode;

// --- Command blocks -----------------------------------------------------------------------

struct CommandCase {
    const char* name;
    std::function<void(Device&)> call;
    const char* cdb;
    bool dataOut;
    std::uint32_t transfer;
    std::uint32_t timeoutMs;
};

TEST(PhysicalDevice, EveryOperationSendsItsCommandBlockWithItsTimeout) {
    Bytes big(65536);
    Bytes toc(804);
    Bytes small(100);
    Bytes eight(8);
    Bytes modeList(60);
    const auto view = [](Bytes& b, std::size_t size) {
        return ByteBuffer(b.data(), static_cast<std::uint32_t>(size));
    };
    DrvLib::MMCCueSheet sheet;
    for (int i = 0; i < 3; ++i) {
        DrvLib::MMCCueEntry entry;
        entry.Set(0x4, 1, static_cast<std::uint8_t>(i), 0x10, 0);
        sheet.PushBack(entry);
    }
    const CommandCase cases[] = {
        {"TestUnitReady", [](Device& d) { d.TestUnitReady(5000); }, "000000000000", false, 0, 5000},
        {"LoadMedium eject", [](Device& d) { d.LoadMedium(true); }, "1B0000000200", false, 0,
         20000},
        {"LoadMedium load", [](Device& d) { d.LoadMedium(false); }, "1B0000000300", false, 0,
         20000},
        {"ModeSense10", [&](Device& d) { d.ModeSense10(0x2A, view(small, 44), false); },
         "5A002A00000000002C00", false, 44, 20000},
        {"ModeSense10 defaults", [&](Device& d) { d.ModeSense10(0x05, view(small, 64), true); },
         "5A008500000000004000", false, 64, 20000},
        {"ModeSelect10", [&](Device& d) { d.ModeSelect10(view(modeList, 60)); },
         "55100000000000003C00", true, 60, 10000},
        {"CloseTrackSession session", [](Device& d) { d.CloseTrackSession(true); },
         "5B010200000000000000", false, 0, 180000},
        {"CloseTrackSession track", [](Device& d) { d.CloseTrackSession(false); },
         "5B01010000FF00000000", false, 0, 180000},
        {"CloseTrackDVD", [](Device& d) { d.CloseTrackDVD(2, 0x0102); }, "5B010200010200000000",
         false, 0, 180000},
        {"RequestSense",
         [](Device& d) {
             DrvLib::SenseData sense;
             d.RequestSense(sense);
         },
         "030000002100", false, 33, 10000},
        {"ReadTOC", [&](Device& d) { d.ReadTOC(2, view(toc, 804), 1, true, 0x80); },
         "43020200000001032480", false, 804, 10000},
        {"ReadDiscInformation",
         [](Device& d) {
             DrvLib::DiscInformationBlock info;
             d.ReadDiscInformation(info);
         },
         "51000000000000003800", false, 56, 10000},
        {"ReadTrackInformation",
         [](Device& d) {
             DrvLib::TrackInformationBlock info;
             d.ReadTrackInformation(0x1234, info, 1);
         },
         "52010000123400002600", false, 38, 60000},
        {"GetFormatCapacity", [](Device& d) { d.GetFormatCapacity(nullptr, nullptr, nullptr); },
         "23000000000000010C00", false, 268, 10000},
        {"ReadBufferCapacity", [](Device& d) { d.ReadBufferCapacity(nullptr, nullptr); },
         "5C000000000000000C00", false, 12, 10000},
        {"SetCDSpeed", [](Device& d) { d.SetCDSpeed(0, 1411); }, "BB00FFFF0583000000000000", false,
         0, 10000},
        {"SetCDSpeed beyond the field", [](Device& d) { d.SetCDSpeed(70000, -1); },
         "BB00FFFFFFFF000000000000", false, 0, 10000},
        {"FlushCache", [](Device& d) { d.FlushCache(60000, true); }, "35020000000000000000", false,
         0, 60000},
        {"ReadCapacity", [](Device& d) { d.ReadCapacity(nullptr, nullptr); },
         "25000000000000000000", false, 8, 10000},
        {"ReserveTrack by address", [](Device& d) { d.ReserveTrack(0x01020304, true); },
         "530101020304000000000000", false, 0, 10000},
        {"ReserveTrack by size", [](Device& d) { d.ReserveTrack(0x00010000, false); },
         "530000000000010000000000", false, 0, 10000},
        {"Read10", [&](Device& d) { d.Read10(16, 32, view(big, 65536)); }, "28000000001000002000",
         false, 65536, 10000},
        {"ReadCD", [&](Device& d) { d.ReadCD(-150, 2, 0xF8, 0x01, view(big, 4704)); },
         "BE00FFFFFF6A000002F80100", false, 4704, 10000},
        {"ReadSubChannel", [&](Device& d) { d.ReadSubChannel(3, 12, view(small, 24)); },
         "4200400300000C001800", false, 24, 10000},
        {"SendOPC", [](Device& d) { d.SendOPC(); }, "54010000000000000000", false, 0, 150000},
        {"ReadDVDStructure", [&](Device& d) { d.ReadDVDStructure(0, 1, 0x0E, view(small, 100)); },
         "AD0000000000010E00640000", false, 100, 10000},
        {"SendDVDStructure", [&](Device& d) { d.SendDVDStructure(0x0F, view(eight, 8)); },
         "BF0000000000000F00080000", true, 8, 10000},
        {"GetPerformance", [&](Device& d) { d.GetPerformance(3, 0, view(big, 520)); },
         "AC0000000000000000200300", false, 520, 10000},
        {"SetStreaming", [](Device& d) { d.SetStreaming({}); }, "B60000000000000000001C00", true,
         28, 10000},
        {"GetConfiguration", [&](Device& d) { d.GetConfiguration(2, 0x002D, view(small, 16)); },
         "4602002D000000001000", false, 16, 10000},
        {"Inquiry",
         [](Device& d) {
             DrvLib::InquiryBlock answer;
             d.Inquiry(answer);
         },
         "120000003800", false, 56, 10000},
        {"LockMedium", [](Device& d) { d.LockMedium(true); }, "1E0000000100", false, 0, 10000},
        {"LockMedium off", [](Device& d) { d.LockMedium(false); }, "1E0000000000", false, 0, 10000},
        {"Write10", [&](Device& d) { d.Write10(100, 32, view(big, 65536)); },
         "2A0000000064000020000000", true, 65536, 120000},
        {"SendCueSheet", [&](Device& d) { d.SendCueSheet(sheet); }, "5D000000000000001800", true,
         24, 30000},
        {"Rewind", [](Device& d) { d.Rewind(); }, "010000000000", false, 0, 10000},
        {"FormatUnit", [](Device& d) { d.FormatUnit({}); }, "041100000000", true, 12, 10000},
        {"Blank", [](Device& d) { d.Blank(1); }, "A11100000000000000000000", false, 0, 4800000},
        {"SetRegionalCode", [](Device& d) { d.SetRegionalCode(2); }, "A30000000000000000080600",
         true, 8, 10000},
        {"ReportKey", [&](Device& d) { d.ReportKey(8, view(eight, 8)); },
         "A40000000000000000080800", false, 8, 10000},
    };
    for (const CommandCase& c : cases) {
        Device device;
        c.call(device);
        ASSERT_EQ(device.commands.size(), 1u) << c.name;
        const Command& sent = device.commands[0];
        EXPECT_EQ(sent.Hex(), c.cdb) << c.name;
        EXPECT_EQ(sent.dataOut, c.dataOut) << c.name;
        EXPECT_EQ(sent.transfer, c.transfer) << c.name;
        EXPECT_EQ(sent.timeoutMs, c.timeoutMs) << c.name;
    }
}

TEST(PhysicalDevice, DataSentWithCommandsIsTheCallersInOrder) {
    Device device;
    device.SetRegionalCode(2);
    EXPECT_EQ(device.commands.at(0).sent, (Bytes{0, 6, 0, 0, 0xFD, 0, 0, 0}));

    DrvLib::MMCCueSheet sheet;
    DrvLib::MMCCueEntry entry;
    entry.Set(0x4, 1, 1, 0x10, 0);
    entry.SetMsfBytes(0x0200); // 00:02:00
    sheet.PushBack(entry);
    device.SendCueSheet(sheet);
    EXPECT_EQ(device.commands.at(1).sent, (Bytes{0x41, 1, 1, 0x10, 0, 0, 2, 0}));
}

TEST(PhysicalDevice, RefusedRequestsSendNothing) {
    Device device;
    Bytes buffer(2048);
    const ByteBuffer view(buffer.data(), 2048);
    ClearLog();
    EXPECT_FALSE(device.Read10(0, 0x10000, view));
    EXPECT_FALSE(device.Write10(0, 70000, view));
    EXPECT_FALSE(device.ReadCD(0, 0x10000, 0xF8, 0, view));
    EXPECT_FALSE(device.SetRegionalCode(0));
    EXPECT_FALSE(device.SetRegionalCode(9));
    EXPECT_TRUE(device.commands.empty());
    EXPECT_EQ(LogLines().size(), 5u);
}

// --- Quirks -------------------------------------------------------------------------------

TEST(PhysicalDevice, DriveModelsGetTheirQuirks) {
    const struct {
        const char* vendor;
        const char* product;
        bool immediateClose, slowReady, earlyPoll;
    } cases[] = {
        {"TESSARY", "EMULATED RW", true, false, false},
        {"TESSARY", "CDRW321040X", false, false, false},
        {"TESSARY", "CDRW321040XY", true, false, false},
        {"TESSARY", "DVD-RW  DVR-103 ", true, true, false},
        {"TESSARY", "DVD-RW  DVR-K12D", true, true, false},
        {"TESSARY", "DVD-RW  DVR-104 ", true, true, false},
        {"TESSARY", "DVD-RW  DVR-104", true, false, false},
        {"TESSARY", "DVD-RW DVR-104  ", true, false, false},
        {" TDK    ", "CD-RW", true, false, true},
        {"TDK     ", "CD-RW", true, false, false},
        {"TESSARY", "xUJDA750", true, false, true},
        {"TESSARY", "UJDA750 DVD/CDRW", true, false, false},
        {"TESSARY", "xujda", true, false, false},
    };
    for (const auto& c : cases) {
        Device device(Record(c.vendor, c.product));
        EXPECT_EQ(device.ClosesImmediately(), c.immediateClose) << c.vendor << "|" << c.product;
        EXPECT_EQ(device.IsSlowToBecomeReady(), c.slowReady) << c.vendor << "|" << c.product;
        EXPECT_EQ(device.PollsEarly(), c.earlyPoll) << c.vendor << "|" << c.product;
        device.CloseTrackSession(true);
        EXPECT_EQ(device.commands.at(0).cdb.at(1), c.immediateClose ? 1 : 0) << c.product;
    }
}

// --- Mode pages ---------------------------------------------------------------------------

// MODE SENSE (10) data of a page: the header, then the page, then junk the drive may leave.
Bytes ModeAnswer(std::uint8_t pageCode, std::size_t pageSize, std::uint8_t fill, std::size_t total,
                 std::uint8_t headerByte3 = 0) {
    Bytes answer(total, 0xEE);
    std::fill(answer.begin(), answer.begin() + 8, std::uint8_t{0});
    Put16(answer, 0, static_cast<std::uint32_t>(6 + pageSize));
    answer[3] = headerByte3;
    answer[8] = pageCode;
    answer[9] = static_cast<std::uint8_t>(pageSize - 2);
    for (std::size_t i = 2; i < pageSize; ++i) {
        answer[8 + i] = static_cast<std::uint8_t>(fill + i);
    }
    return answer;
}

// A drive whose pages 05h and 01h are the given answers; MODE SELECT is accepted unless
// refused.
struct PageDrive {
    Bytes page05 = ModeAnswer(0x85, 52, 0x10, 64, 0x10);
    Bytes page01 = ModeAnswer(0x01, 12, 0x40, 20);
    bool refuseSelect = false;

    Device::Handler Handler() {
        return [this](const Command& c) {
            if (c.Opcode() == 0x5A) {
                return Reply::Good((c.cdb[2] & 0x3F) == 0x05 ? page05 : page01);
            }
            if (c.Opcode() == 0x55 && refuseSelect) {
                return Reply::Fail({0x05, 0x26, 0x00});
            }
            return Reply::Good();
        };
    }
};

TEST(PhysicalDevice, WriteParametersGoBackWithTheDrivesHeaderAndPageLength) {
    PageDrive drive;
    Device device;
    device.handler = drive.Handler();
    DrvLib::WriteParametersPage page;
    ASSERT_TRUE(device.GetWriteParams(page));
    EXPECT_EQ(page.bytes[0], 0x85);
    EXPECT_EQ(page.bytes[1], 50);
    EXPECT_EQ(page.bytes[51], 0x10 + 51);
    // Past the page length the drive's junk is not taken.
    EXPECT_EQ(page.bytes[52], 0);
    EXPECT_EQ(page.bytes[55], 0);

    page.bytes[0] = 0x3F;
    page.bytes[1] = 0x99;
    page.SetWriteType(DrvLib::WriteParametersPage::kTrackAtOnce);
    page.SetDataBlockType(8);
    ASSERT_TRUE(device.SetWriteParams(page));
    const Command select = device.commands.back();
    EXPECT_EQ(select.Hex(), "55100000000000003C00");
    ASSERT_EQ(select.sent.size(), 60u);
    // Mode data length and PS are reserved in MODE SELECT; the rest of the header, the page
    // code and the page length are the drive's; the page bytes the caller's.
    EXPECT_EQ(select.sent[0], 0);
    EXPECT_EQ(select.sent[1], 0);
    EXPECT_EQ(select.sent[3], 0x10);
    EXPECT_EQ(select.sent[8], 0x05);
    EXPECT_EQ(select.sent[9], 50);
    EXPECT_TRUE(std::equal(select.sent.begin() + 10, select.sent.end(), page.bytes + 2));

    // The next MODE SENSE replaces the kept page.
    drive.page05 = ModeAnswer(0x05, 56, 0x20, 64);
    ASSERT_TRUE(device.GetWriteParams(page));
    ASSERT_TRUE(device.SetWriteParams(page));
    EXPECT_EQ(device.commands.back().Hex(), "55100000000000004000");
    EXPECT_EQ(device.commands.back().sent.at(9), 54);
}

TEST(PhysicalDevice, ErrorRecoveryPageIsKeptApartFromTheWritePage) {
    PageDrive drive;
    Device device;
    device.handler = drive.Handler();
    DrvLib::WriteParametersPage write;
    DrvLib::ErrorRecoveryPage recovery;
    ASSERT_TRUE(device.GetWriteParams(write));
    ASSERT_TRUE(device.GetErrorRecoveryParams(recovery));
    EXPECT_EQ(recovery.bytes[0], 0x01);
    EXPECT_EQ(recovery.ReadRetryCount(), 0x43);

    recovery.SetReadRetryCount(7);
    ASSERT_TRUE(device.SetErrorRecoveryParams(recovery));
    EXPECT_EQ(device.commands.back().Hex(), "55100000000000001400");
    EXPECT_EQ(device.commands.back().sent.at(11), 7);
    ASSERT_TRUE(device.SetWriteParams(write));
    EXPECT_EQ(device.commands.back().sent.size(), 60u);
    EXPECT_EQ(device.commands.back().sent.at(8), 0x05);
}

TEST(PhysicalDevice, PageNeverReadIsReadBeforeItIsSent) {
    PageDrive drive;
    Device device;
    device.handler = drive.Handler();
    DrvLib::WriteParametersPage page;
    page.SetWriteType(1);
    ASSERT_TRUE(device.SetWriteParams(page));
    EXPECT_EQ(device.Opcodes(), (std::vector<std::uint8_t>{0x5A, 0x55}));
    EXPECT_EQ(device.commands.back().sent.at(9), 50);
}

TEST(PhysicalDevice, RefusedOrUnusablePagesFailWithTheirLines) {
    PageDrive drive;
    drive.refuseSelect = true;
    Device device;
    device.handler = drive.Handler();
    DrvLib::WriteParametersPage page;
    DrvLib::ErrorRecoveryPage recovery;
    ASSERT_TRUE(device.GetWriteParams(page));
    ASSERT_TRUE(device.GetErrorRecoveryParams(recovery));
    ClearLog();
    EXPECT_FALSE(device.SetWriteParams(page));
    EXPECT_FALSE(device.SetErrorRecoveryParams(recovery));
    EXPECT_EQ(
        LogLines(),
        (std::vector<std::string>{
            "PhysicalDevice(E: TESSARY FAKE RW)::ModeSelect10 failed : 05/26/00",
            "PhysicalDevice(E: TESSARY FAKE RW)::SetWriteParams failed : error writing 05 page",
            "PhysicalDevice(E: TESSARY FAKE RW)::ModeSelect10 failed : 05/26/00",
            "PhysicalDevice(E: TESSARY FAKE RW)::SetErrorRecoveryParams failed : error "
            "writing 01 page",
        }));

    // A page longer than the kept area cannot be sent whole: nothing is sent.
    PageDrive longPage;
    longPage.page05[9] = 0x40;
    Device other;
    other.handler = longPage.Handler();
    ASSERT_TRUE(other.GetWriteParams(page));
    EXPECT_FALSE(other.SetWriteParams(page));
    EXPECT_TRUE(other.With(0x55).empty());

    // Another page in the answer is not taken for page 05h.
    PageDrive wrong;
    wrong.page05[8] = 0x2A;
    Device third;
    third.handler = wrong.Handler();
    ClearLog();
    EXPECT_FALSE(third.GetWriteParams(page));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"PhysicalDevice(E: TESSARY FAKE "
                                                    "RW)::GetWriteParams failed : invalid page "
                                                    "code"}));
}

// --- The ready wait -----------------------------------------------------------------------

// The current profile (CD-R unless set) and a drive that answers "not ready" to the first
// notReady commands that need the disc.
struct ReadyDrive {
    std::uint16_t profile = 0x0009;
    int notReady = 0;
    Bytes requestSense; // REQUEST SENSE's answer; no sense when empty

    Device::Handler Handler() {
        return [this](const Command& c) {
            if (c.Opcode() == 0x46) {
                Bytes answer(16, 0);
                Put32(answer, 0, 12);
                Put16(answer, 6, profile);
                answer[11] = 4;
                return Reply::Good(answer);
            }
            if (c.Opcode() == 0x03) {
                return Reply::Good(requestSense);
            }
            if (notReady > 0) {
                --notReady;
                return Reply::Fail(kNotReady);
            }
            return Reply::Good();
        };
    }
};

TEST(PhysicalDevice, WaitForReadyGivesUpWhenTheTimeIsOut) {
    ReadyDrive drive;
    drive.notReady = 1000;
    Device device;
    device.handler = drive.Handler();
    ClearLog();
    EXPECT_FALSE(device.WaitForReady(3000, 5000));
    EXPECT_EQ(device.sleeps, (std::vector<std::uint32_t>{5000}));
    EXPECT_EQ(device.With(0x51).size(), 1u);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "WaitForReady...",
                  "PhysicalDevice(E: TESSARY FAKE RW)::ReadDiscInformation failed : 02/04/01",
                  "PhysicalDevice(E: TESSARY FAKE RW)::WaitForReady failed : time is out",
              }));
}

TEST(PhysicalDevice, WaitForReadyPollsUntilTheDriveIsReady) {
    ReadyDrive drive;
    drive.notReady = 3;
    Device device;
    device.handler = drive.Handler();
    EXPECT_TRUE(device.WaitForReady(30000, 500));
    EXPECT_EQ(device.sleeps, (std::vector<std::uint32_t>{500, 500, 500}));
    EXPECT_EQ(device.With(0x51).size(), 4u);
    EXPECT_EQ(device.commands.back().Opcode(), 0x00);

    // A DVD-RAM is not asked for disc information.
    ReadyDrive ram;
    ram.profile = 0x0012;
    ram.notReady = 2;
    Device other;
    other.handler = ram.Handler();
    EXPECT_TRUE(other.WaitForReady(30000, 500));
    EXPECT_TRUE(other.With(0x51).empty());
    EXPECT_EQ(other.With(0x00).size(), 3u);
    // REQUEST SENSE decides once TEST UNIT READY has stopped saying "not ready".
    EXPECT_EQ(other.With(0x03).size(), 1u);
}

TEST(PhysicalDevice, WaitForReadyAsksRequestSenseUntilTheDriveReportsNothing) {
    // Ready for disc information, then TEST UNIT READY fails once with another sense, and
    // REQUEST SENSE reports a valid not-ready sense (F0h) before it reports nothing.
    int senses = 0;
    Device device;
    device.handler = [&](const Command& c) {
        if (c.Opcode() == 0x46) {
            return Reply::Good();
        }
        if (c.Opcode() == 0x00 && device.With(0x00).size() <= 1) {
            return Reply::Fail({0x06, 0x28, 0x00});
        }
        if (c.Opcode() == 0x03) {
            Bytes sense(18, 0);
            if (senses++ == 0) {
                sense[0] = 0xF0;
                sense[12] = 0x3A;
            }
            return Reply::Good(sense);
        }
        return Reply::Good();
    };
    EXPECT_TRUE(device.WaitForReady(30000, 200));
    EXPECT_EQ(device.With(0x03).size(), 2u);
    EXPECT_EQ(device.sleeps, (std::vector<std::uint32_t>{200, 200}));
}

TEST(PhysicalDevice, SlowModelsWaitBeforeTheyArePolled) {
    ReadyDrive drive;
    drive.notReady = 2;
    Device device(Record("TESSARY", "DVD-RW  DVR-104 "));
    device.handler = drive.Handler();
    EXPECT_TRUE(device.WaitForReady(30000, 500));
    // 1.5 s before each TEST UNIT READY while it says "not ready", then one more round.
    EXPECT_EQ(device.sleeps, (std::vector<std::uint32_t>{1500, 1500, 1500}));
    EXPECT_EQ(device.commands.front().Opcode(), 0x00);
}

TEST(PhysicalDevice, WaitForReadyWithoutAPollIntervalStillEnds) {
    ReadyDrive drive;
    drive.notReady = 1 << 30;
    Device device;
    device.handler = drive.Handler();
    EXPECT_FALSE(device.WaitForReady(20, 0));
    EXPECT_LE(device.commands.size(), 40u);
}

// --- Answers ------------------------------------------------------------------------------

TEST(PhysicalDevice, InformationFieldsComeBackInHostOrder) {
    Device device;
    device.handler = [](const Command& c) {
        Bytes answer(c.transfer, 0);
        if (c.Opcode() == 0x51) {
            Put16(answer, 0, 0x0020);
            Put32(answer, 16, 0x00611B00);
            Put32(answer, 20, 0x004F3B4A);
            answer[2] = 0x0E;
        } else if (c.Opcode() == 0x52) {
            answer.assign(10, 0);
            Put16(answer, 0, 0x0022);
            answer[2] = 1;
        }
        return Reply::Good(answer);
    };
    DrvLib::DiscInformationBlock disc;
    ASSERT_TRUE(device.ReadDiscInformation(disc));
    EXPECT_EQ(DrvLib::HostField16(disc.data()), 0x0020);
    EXPECT_EQ(DrvLib::HostField32(disc.data() + 16), 0x00611B00u);
    EXPECT_EQ(DrvLib::HostField32(disc.data() + 20), 0x004F3B4Au);
    EXPECT_EQ(disc[2], 0x0E);

    DrvLib::TrackInformationBlock track;
    track.fill(0xFF);
    ASSERT_TRUE(device.ReadTrackInformation(1, track, 1));
    EXPECT_EQ(DrvLib::HostField16(track.data()), 0x0022);
    EXPECT_EQ(track[2], 1);
    // The block was cleared before the drive's ten bytes came.
    EXPECT_EQ(DrvLib::HostField32(track.data() + 12), 0u);
    EXPECT_EQ(track[37], 0);
}

TEST(PhysicalDevice, CapacitiesComeFromTheirFields) {
    Device device;
    device.handler = [](const Command& c) {
        Bytes answer(c.transfer, 0);
        if (c.Opcode() == 0x25) {
            Put32(answer, 0, 359848);
            Put32(answer, 4, 2048);
        } else if (c.Opcode() == 0x5C) {
            Put32(answer, 4, 2 << 20);
            Put32(answer, 8, 1 << 20);
        }
        return Reply::Good(answer);
    };
    std::uint32_t last = 0, blockLength = 0, buffer = 0, free = 0;
    ASSERT_TRUE(device.ReadCapacity(&last, &blockLength));
    EXPECT_EQ(last, 359848u);
    EXPECT_EQ(blockLength, 2048u);
    ASSERT_TRUE(device.ReadCapacity(nullptr, &blockLength));
    ASSERT_TRUE(device.ReadBufferCapacity(&buffer, &free));
    EXPECT_EQ(buffer, 2u << 20);
    EXPECT_EQ(free, 1u << 20);
}

// READ FORMAT CAPACITIES: the current descriptor, then formattable ones {blocks, type}.
Bytes FormatCapacities(std::uint32_t current, std::uint8_t type,
                       std::vector<std::pair<std::uint32_t, std::uint8_t>> formattable,
                       std::size_t listed) {
    Bytes answer(268, 0);
    answer[3] = static_cast<std::uint8_t>(listed);
    Put32(answer, 4, current);
    answer[8] = type;
    Put32(answer, 8, static_cast<std::uint32_t>(type) << 24 | 2048);
    std::size_t at = 12;
    for (const auto& [blocks, formatType] : formattable) {
        Put32(answer, at, blocks);
        Put32(answer, at + 4, static_cast<std::uint32_t>(formatType << 2) << 24 | 2048);
        at += 8;
    }
    return answer;
}

TEST(PhysicalDevice, FormatCapacityOfAFormattedMediumIsItsFullFormat) {
    const struct {
        const char* what;
        Bytes answer;
        std::uint32_t blocks;
    } cases[] = {
        {"full format listed", FormatCapacities(1000, 2, {{5000, 0x26}, {6000, 0x00}}, 24), 5000},
        {"another type first", FormatCapacities(1000, 2, {{4000, 0x10}, {6000, 0x00}}, 24), 6000},
        {"zero count ends the search", FormatCapacities(1000, 2, {{0, 0x26}, {6000, 0x00}}, 24),
         1000},
        {"unformatted", FormatCapacities(1000, 1, {{5000, 0x00}}, 16), 1000},
        // A descriptor past the declared list is not the drive's answer.
        {"beyond the list", FormatCapacities(1000, 2, {{5000, 0x00}}, 8), 1000},
        {"odd list length", FormatCapacities(1000, 2, {{5000, 0x00}}, 15), 1000},
        {"largest list", FormatCapacities(1000, 2, {{0, 0x26}}, 255), 1000},
    };
    for (const auto& c : cases) {
        Device device;
        device.handler = [&](const Command&) { return Reply::Good(c.answer); };
        std::uint32_t blocks = 0, blockLength = 0;
        std::uint8_t type = 0;
        ASSERT_TRUE(device.GetFormatCapacity(&blocks, &blockLength, &type)) << c.what;
        EXPECT_EQ(blocks, c.blocks) << c.what;
        EXPECT_EQ(blockLength, 2048u) << c.what;
        EXPECT_EQ(type, c.answer[8]) << c.what;
    }
}

// --- Failure lines ------------------------------------------------------------------------

TEST(PhysicalDevice, FailedCommandLogsOneLineWithTheDeviceAndTheSense) {
    Device device(Record("TESSARY ", "FAKE RW         "));
    device.handler = [](const Command&) { return Reply::Fail(kInvalidField); };
    Bytes toc(804);
    ClearLog();
    EXPECT_FALSE(device.ReadTOC(0, ByteBuffer(toc.data(), 804), 0, false, 0));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "PhysicalDevice(E: TESSARY  FAKE RW)::ReadTOC failed : 05/24/00"}));
    EXPECT_EQ(DrvLib::GetDeviceErrorCode(device), 285);

    // The sense key byte is printed whole.
    device.handler = [](const Command&) { return Reply::Fail({0x25, 0x24, 0x00}); };
    ClearLog();
    EXPECT_FALSE(device.TestUnitReady(5000));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"PhysicalDevice(E: TESSARY  FAKE "
                                                    "RW)::TestUnitReady failed : 25/24/00"}));

    // Success logs nothing, and a failed Rewind only logs.
    device.handler = nullptr;
    ClearLog();
    EXPECT_TRUE(device.TestUnitReady(5000));
    EXPECT_TRUE(LogLines().empty());
}

} // namespace
