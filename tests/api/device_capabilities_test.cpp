// Capability flags answered from what a drive reported: a crafted drive whose page bits differ
// from their neighbours, the emulated recorder, and an image file.
#include "../drives/FakePhysicalDevice.h"
#include "TestSupport.h"
#include "api/CallEnums.h"
#include "api/DeviceCapabilities.h"
#include "api/DeviceSelector.h"
#include "drives/ImageDeviceFactory.h"
#include "drives/SystemTransport.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace {

using namespace fake;
using NewSDK::DeviceCapabilities;
using NewSDK::kUnknownCapabilityFlag;
using Cap = EDeviceCapability;

Bytes Feature(std::uint16_t code, std::uint8_t byte4 = 0) {
    return {static_cast<std::uint8_t>(code >> 8),
            static_cast<std::uint8_t>(code),
            0x01,
            4,
            byte4,
            0,
            0,
            0};
}

// Page bytes 2 to 7 with neighbouring bits unlike each other.
constexpr std::uint8_t kPageBytes[] = {
    0x15, // CD-R read, Method 2, DVD-R read; not CD-RW, DVD-ROM, DVD-RAM read
    0x25, // CD-R write, test write, DVD-RAM write; not CD-RW, DVD-R write
    0x5A, // composite, port 2, Mode 2 Form 1, multisession
    0xA5, // CD-DA commands, R-W, ISRC, bar code
    0x0A, // lock state, eject
    0x15, // separate volume, disc present, side change
};

// A drive with the page above, the features DVD+RW (read only), MRW (read only), CD-RW CAV
// write, SMART and CD read with CD-Text, and write modes it accepts: raw with data block
// type 1 and packet writing.
Device::Handler CraftedDrive() {
    return [](const Command& c) {
        switch (c.Opcode()) {
            case 0x46: {
                static const std::map<std::uint16_t, Bytes> features = {
                    {0x0000, {0x00, 0x00, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x00}},
                    {0x002A, Feature(0x002A)},
                    {0x0028, Feature(0x0028)},
                    {0x0027, Feature(0x0027)},
                    {0x0101, Feature(0x0101)},
                    {0x001E, Feature(0x001E, 0x01)},
                };
                Bytes answer(8, 0);
                Put16(answer, 6, 0x000A);
                if (const auto f = features.find(c.Be16(2)); f != features.end()) {
                    answer.insert(answer.end(), f->second.begin(), f->second.end());
                }
                Put32(answer, 0, static_cast<std::uint32_t>(answer.size() - 4));
                return Reply::Good(answer);
            }
            case 0x5A:
                if ((c.cdb[2] & 0x3F) == 0x2A) {
                    Bytes answer(8 + 28, 0);
                    Put16(answer, 0, 6 + 28);
                    answer[8] = 0x2A;
                    answer[9] = 26;
                    std::copy(std::begin(kPageBytes), std::end(kPageBytes), answer.begin() + 10);
                    return Reply::Good(answer);
                }
                if ((c.cdb[2] & 0x3F) == 0x05) {
                    Bytes answer(64, 0);
                    Put16(answer, 0, 58);
                    answer[8] = 0x05;
                    answer[9] = 50;
                    answer[10] = 0x01;
                    answer[12] = 0x08;
                    return Reply::Good(answer);
                }
                return Reply::Fail(kInvalidField);
            case 0x55: {
                const std::uint8_t type = c.sent.at(10) & 0x0F, block = c.sent.at(12) & 0x0F;
                const bool accepted = (type == 3 && block == 1) || (type == 0 && block == 8) ||
                                      (type == 1 && block == 8);
                return accepted ? Reply::Good() : Reply::Fail({0x05, 0x26, 0x00});
            }
            default:
                return Reply::Good();
        }
    };
}

struct Expect {
    std::uint32_t low;
    std::uint32_t high;
    std::optional<bool> has; // none: the flag is unknown
};

std::optional<bool> Ask(const DeviceCapabilities& caps, std::uint32_t low, std::uint32_t high) {
    bool has = true;
    const EErrorCode result = caps.Analyse(low, high, has);
    if (result == kUnknownCapabilityFlag) {
        EXPECT_FALSE(has);
        return std::nullopt;
    }
    EXPECT_EQ(result, ERR_SDK_ERROR_NO);
    return has;
}

std::optional<bool> Ask(const DeviceCapabilities& caps, Cap flag) {
    return Ask(caps, CapabilityLowWord(flag), CapabilityHighWord(flag));
}

TEST(DeviceCapabilityFlags, EachFlagReadsItsOwnPageBitMaskBitOrWriteMode) {
    Device drive;
    drive.handler = CraftedDrive();
    DeviceCapabilities caps;
    ASSERT_TRUE(caps.Read(drive));

    constexpr std::uint32_t F = 0xFFFF;
    const Expect table[] = {
        // Reading, page byte 2.
        {0x00000001, 0, true},  // CD-R
        {0x00000002, 0, false}, // CD-RW
        {0x00000004, 0, false}, // DVD-ROM: bit 3, not bit 2 (Method 2)
        {0x00000008, 0, true},  // DVD-R
        {0x00000010, 0, true},  // DVD-RW: the DVD-R bit as well
        {0x00000020, 0, false}, // DVD-RAM
        // Writing, page byte 3: CD-R but not CD-RW; DVD-RAM writing, though not reading.
        {0x00080000, 0, true},
        {0x00100000, 0, false},
        {0x00200000, 0, false},
        {0x00400000, 0, false},
        {0x00800000, 0, true},
        // High-word page bits.
        {0, 0x0010, true},  // test write
        {0, 0x0020, false}, // buffer-underrun protection
        {0, 0x0080, true},  // multisession
        // Numbered page bits, bytes 4 to 7, and Method 2 addressing.
        {1, F, false},
        {2, F, true},
        {3, F, false},
        {4, F, true},
        {5, F, true},
        {6, F, false},
        {7, F, true},
        {8, F, false},
        {9, F, true},
        {10, F, false},
        {11, F, false},
        {12, F, true},
        {13, F, false},
        {14, F, true},
        {15, F, false},
        {16, F, true},
        {17, F, false},
        {18, F, true},
        {19, F, true},
        {20, F, false},
        {21, F, true},
        {22, F, false},
        {23, F, true},
        {24, F, false},
        {25, F, true},
        // Capability words: DVD+R and DVD+RW read without their writing, MRW read without
        // its writing, CD-RW CAV writing in both words, SMART, no defect management.
        {0x00000040, 0, true},
        {0x00000080, 0, true},
        {0x01000000, 0, false},
        {0x02000000, 0, false},
        {0x00020000, 0, true},
        {0, 0x0004, false},
        {0x00040000, 0, true},
        {0, 0x0008, true},
        {0, 0x0040, true},
        {0, 0x0200, false},
        // Write modes: CD-Text read, R-W, raw types 0 to 3, packet.
        {26, F, true},
        {27, F, false},
        {28, F, false},
        {29, F, true},
        {30, F, false},
        {31, F, false},
        {32, F, true},
        // Names of nothing.
        {0x00010000, 0, std::nullopt},
        {33, F, std::nullopt},
        {0, F, std::nullopt},
        {1, 1, std::nullopt},
        {0x00000003, 0, std::nullopt},
        {0, 0x0001, std::nullopt},
        {0, 0x0002, std::nullopt},
        {0, 0x00010000, std::nullopt},
        {0, 0x80000000, std::nullopt},
        {3, 0x0002, std::nullopt},
        {0, 0, std::nullopt},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(::testing::Message() << std::hex << "flag " << e.low << ", " << e.high);
        EXPECT_EQ(Ask(caps, e.low, e.high), e.has);
    }
}

TEST(DeviceCapabilityFlags, DecodeNamesWhereTheAnswerLies) {
    DeviceCapabilities caps;
    caps.page[8 + 3] = 0x01;
    std::uint8_t bit = 7;
    EXPECT_EQ(caps.Decode(0x00080000, 0, bit), NewSDK::CapabilitySource::PageBit);
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(caps.Decode(0x00020000, 0, bit), NewSDK::CapabilitySource::Mask);
    EXPECT_EQ(bit, 0) << "cleared first";
    EXPECT_EQ(caps.Decode(26, 0xFFFF, bit), NewSDK::CapabilitySource::WriteMode);
    EXPECT_EQ(caps.Decode(0x00010000, 0, bit), NewSDK::CapabilitySource::Unknown);
}

TEST(DeviceCapabilityFlags, AFailingReadIsReported) {
    Device drive;
    drive.handler = [](const Command& c) {
        return c.Opcode() == 0x5A ? Reply::Fail(kInvalidField) : CraftedDrive()(c);
    };
    DeviceCapabilities caps;
    EXPECT_FALSE(caps.Read(drive));
}

TEST(DeviceCapabilityFlags, WriteModeFlagsCombineByteByByte) {
    DrvLib::WriteModeFlags all;
    all.SetAll();
    DrvLib::WriteModeFlags some;
    some.rawPq = 1;
    some.packetMode1 = 3; // any non-zero byte counts as set
    all.And(some);
    std::uint8_t byte = 9;
    for (std::uint32_t number = 26; number <= 32; ++number) {
        ASSERT_TRUE(all.Get(number, 0xFFFF, byte));
        EXPECT_EQ(byte, number == 29 || number == 32 ? 1 : 0) << number;
    }
    EXPECT_FALSE(all.Get(25, 0xFFFF, byte));
    EXPECT_FALSE(all.Get(33, 0xFFFF, byte));
    EXPECT_FALSE(all.Get(26, 0, byte));
    EXPECT_EQ(byte, 0);
}

// The recorder's page 2Ah reads CD, DVD-ROM, DVD-R and DVD-RAM and writes CD, DVD-R and DVD-RAM;
// its features add DVD+R, DVD+RW and BD; of the raw modes it takes data block type 3 only.
TEST(DeviceCapabilityFlags, TheEmulatedRecorderAnswersFromItsPageFeaturesAndModes) {
    testsupport::TempDir dir;
    std::ofstream(dir / "drives.ini") << "[E]\nmedium = CD-R\nstate = e.state\n";
    ::setenv(DrvLib::kEmulatedDrivesVariable, (dir / "drives.ini").c_str(), 1);
    NewSDK::DeviceSelector selector;
    selector.SetASPI(ASPI_INTERNAL);
    ::unsetenv(DrvLib::kEmulatedDrivesVariable);
    ASSERT_EQ(selector.FindDevice(u'E'), 1);
    ASSERT_EQ(selector.SetBurnDevice(u'E'), ERR_SDK_ERROR_NO);
    AutoPtr<DrvLib::MMDevice> device;
    ASSERT_EQ(selector.OpenDevice(-1, device), ERR_SDK_ERROR_NO);
    DeviceCapabilities caps;
    ASSERT_TRUE(caps.Read(*device));

    const std::map<Cap, bool> expected = {
        {Cap::ReadCDR, true},        {Cap::ReadDVD, true},
        {Cap::ReadDVDRAM, true},     {Cap::WriteCDR, true},
        {Cap::WriteCDRW, true},      {Cap::WriteDVDR, true},
        {Cap::WriteDVDRAM, true},    {Cap::WriteDVDRPlus, true},
        {Cap::WriteDVDRWPlus, true}, {Cap::WriteBlurayR, true},
        {Cap::WriteBlurayRE, true},  {Cap::ReadHDDVDROM, false},
        {Cap::WriteHDDVDR, false},   {Cap::WriteCDRWCAV, true},
        {Cap::WriteTest, true},      {Cap::UnderrunProtection, true},
        {Cap::MultiSession, true},   {Cap::DAORaw, false},
        {Cap::DAO16, false},         {Cap::DAO96Raw, true},
        {Cap::PacketWrite, false},
    };
    for (const auto& [flag, has] : expected) {
        EXPECT_EQ(Ask(caps, flag), std::optional<bool>(has)) << std::hex << +std::uint64_t(flag);
    }
    for (const Cap flag : kDeviceCapabilities) {
        EXPECT_TRUE(Ask(caps, flag).has_value()) << "every listed flag has an answer";
    }
}

TEST(DeviceCapabilityFlags, AnImageFileHasNoWriteModes) {
    const auto iso = testsupport::SharedFixtures() / "external" / "copying.iso";
    AutoPtr<DrvLib::MMDevice> device =
        DrvLib::CreateImageDeviceForFile(KString(iso.c_str()), true, DrvLib::MediumCode::CdRw, {});
    ASSERT_NE(device, nullptr);
    DeviceCapabilities caps;
    ASSERT_TRUE(caps.Read(*device));
    EXPECT_EQ(Ask(caps, Cap::CDTextRead), std::optional<bool>(false));
    EXPECT_EQ(Ask(caps, Cap::PacketWrite), std::optional<bool>(false));
    EXPECT_EQ(Ask(caps, Cap::ReadCDR), std::optional<bool>(true));
    EXPECT_EQ(Ask(caps, Cap::WriteTest), std::optional<bool>(true));
    EXPECT_EQ(Ask(caps, Cap::MultiSession), std::optional<bool>(false));
}

} // namespace
