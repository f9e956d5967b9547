// The pass-through driver and the command layer against the emulated recorder that
// TESSARY_EMULATED_DRIVES configures: identity, a blank and a written CD-R, capabilities,
// speeds, details and a track written at once.
#include "EmulatedSystem.h"
#include "FakePhysicalDevice.h"
#include "TestSupport.h"
#include "api/CallRecords.h"
#include "drives/DriveAnswer.h"
#include "drives/SPTIDriver.h"
#include "drives/SystemTransport.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using DrvLib::ByteBuffer;
using fake::Bytes;

using emulated::EmulatedSystem;

Bytes Pattern(std::int32_t lba, std::size_t blocks) {
    Bytes data(blocks * 2048);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>((lba + static_cast<std::int32_t>(i / 2048)) * 7 + i);
    }
    return data;
}

TEST(SPTIEmulated, TheRecorderIsListedWithItsIdentity) {
    EmulatedSystem system;
    ASSERT_NE(system.IndexOfE(), -1);
    const DrvLib::DeviceRecord record = system.Driver().GetDeviceRecord(system.IndexOfE());
    EXPECT_EQ(std::string(record.vendor), "TESSARY ");
    EXPECT_EQ(std::string(record.product), "EMULATED RW     ");
    EXPECT_EQ(std::string(record.revision), "1.00");

    AutoPtr<DrvLib::MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    DrvLib::InquiryBlock inquiry{};
    ASSERT_TRUE(device->Inquiry(inquiry));
    EXPECT_EQ(inquiry[0], 0x05);
    EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 36),
              "TESSARY EMULATED RW     1.00");
    EXPECT_TRUE(device->TestUnitReady(5000));
    EXPECT_EQ(device->GetMediumType(), DrvLib::MediumCode::CdR);
}

TEST(SPTIEmulated, BlankDiscHasNoTableOfContents) {
    EmulatedSystem system;
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    DrvLib::DiscInformationBlock disc;
    ASSERT_TRUE(device->ReadDiscInformation(disc));
    EXPECT_EQ(disc[2] & 0x03, 0) << "blank";
    EXPECT_EQ(DrvLib::HostField16(disc.data()), 32);
    EXPECT_EQ(DrvLib::HostField32(disc.data() + 20), 0x004F3B4Au) << "79:59:74 as MSF";

    DrvLib::TrackInformationBlock track;
    ASSERT_TRUE(device->ReadTrackInformation(1, track, 1));
    EXPECT_EQ(DrvLib::HostField32(track.data() + 12), 0u) << "next writable address";
    EXPECT_EQ(DrvLib::HostField32(track.data() + 16), 359849u) << "free blocks";

    Bytes toc(804);
    fake::ClearLog();
    EXPECT_FALSE(device->ReadTOC(0, ByteBuffer(toc.data(), 804), 0, false, 0));
    EXPECT_EQ(fake::LogLines(), (std::vector<std::string>{"PhysicalDevice(E: TESSARY  EMULATED "
                                                          "RW)::ReadTOC failed : 05/24/00"}));
    EXPECT_EQ(device->GetLastStatus(), (DrvLib::CommandStatus{4, 0, 2}));
}

TEST(SPTIEmulated, CapabilitiesSpeedsAndDetails) {
    EmulatedSystem system;
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    std::uint32_t w0 = 0, w1 = 0;
    ASSERT_TRUE(device->GetCapabilities(&w0, &w1, 0x50B80000, 0));
    EXPECT_EQ(w0, 0x10B80000u) << "writes CD-R, CD-RW, DVD-R, DVD-RAM and BD-R";
    ASSERT_TRUE(device->GetCapabilities(&w0, &w1, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(w0 & 0x0000003F, 0x0000003Fu) << "reads CD-R, CD-RW, DVD-ROM, DVD-R and DVD-RAM";
    EXPECT_EQ(w1 & 0xB8, 0xB8u) << "test write, BUF, multi-session, CAV write";

    std::int32_t speed = 0;
    ASSERT_TRUE(device->GetMaxDeviceWriteSpeed(speed));
    EXPECT_EQ(speed, 8467);
    DrvLib::DeviceSpeedSet writes;
    ASSERT_TRUE(device->GetWriteSpeeds(writes));
    std::vector<std::int32_t> found;
    for (DrvLib::DeviceSpeed s : writes) {
        found.push_back(s.kbPerSecond);
    }
    EXPECT_EQ(found, (std::vector<std::int32_t>{706, 1411, 1764, 2822, 4234, 5645, 7056, 8467}));
    ASSERT_TRUE(device->SetDeviceWriteSpeed(2822));
    ASSERT_TRUE(device->GetDeviceWriteSpeed(speed));
    EXPECT_EQ(speed, 2822);
    DrvLib::DeviceSpeedSet reads;
    ASSERT_TRUE(device->GetReadSpeeds(reads));
    EXPECT_EQ(reads.rbegin()->kbPerSecond, 8467);
    ASSERT_TRUE(device->SetDeviceReadSpeed(1764));
    ASSERT_TRUE(device->GetDeviceReadSpeed(speed));
    EXPECT_EQ(speed, 1764);

    DrvLib::WriteParametersPage before;
    ASSERT_TRUE(device->GetWriteParams(before));
    DrvLib::WriteModeFlags modes;
    ASSERT_TRUE(device->GetWriteModes(&modes));
    EXPECT_EQ(modes.rawPw, 1) << "raw writing with raw P-W sub-channel";
    EXPECT_EQ(modes.raw2352 + modes.rawPq + modes.rawPwPacked + modes.packetMode1, 0)
        << "no other raw block types, no packet writing";
    DrvLib::WriteParametersPage after;
    ASSERT_TRUE(device->GetWriteParams(after));
    EXPECT_TRUE(std::equal(before.bytes, before.bytes + 56, after.bytes));

    tagExtendedDeviceInformation details{};
    ASSERT_TRUE(device->GetDeviceDetails(details));
    EXPECT_EQ(RecordText(details.Name), u"TESSARY  EMULATED RW     ");
    EXPECT_EQ(RecordText(details.ConnectionInterface), u"SCSI");
    EXPECT_EQ(RecordText(details.PhysicalInterface), u"SCSI");
    EXPECT_EQ(RecordText(details.SerialNumber), u"EMULATEDE");
    EXPECT_EQ(RecordText(details.LoaderType), u"Tray");
    EXPECT_EQ(+details.BufferSize, 2048);
}

TEST(SPTIEmulated, TrackAtOnceOnACdR) {
    EmulatedSystem system;
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    DrvLib::WriteParametersPage page;
    ASSERT_TRUE(device->GetWriteParams(page));
    page.SetWriteType(DrvLib::WriteParametersPage::kTrackAtOnce);
    page.SetTrackMode(4);
    page.SetDataBlockType(8);
    page.SetMultiSession(0);
    ASSERT_TRUE(device->SetWriteParams(page));

    ASSERT_TRUE(device->WaitForReady(10000, 500));
    DrvLib::TrackInformationBlock track;
    ASSERT_TRUE(device->ReadTrackInformation(1, track, 1));
    const std::int32_t nwa = static_cast<std::int32_t>(DrvLib::HostField32(track.data() + 12));
    ASSERT_EQ(nwa, 0);
    Bytes data = Pattern(0, 40);
    ASSERT_TRUE(device->Write10(0, 32, ByteBuffer(data.data(), 32 * 2048)));
    ASSERT_TRUE(device->Write10(32, 8, ByteBuffer(data.data() + 32 * 2048, 8 * 2048)));
    // A write anywhere but the next writable address is refused.
    EXPECT_FALSE(device->Write10(100, 1, ByteBuffer(data.data(), 2048)));
    EXPECT_EQ(device->GetLastSense().bytes[12], 0x21);
    ASSERT_TRUE(device->FlushCache(120000, false));
    ASSERT_TRUE(device->CloseTrackSession(false));
    ASSERT_TRUE(device->WaitForReady(30000, 10));
    ASSERT_TRUE(device->CloseTrackSession(true));
    ASSERT_TRUE(device->WaitForReady(30000, 10));

    DrvLib::DiscInformationBlock disc;
    ASSERT_TRUE(device->ReadDiscInformation(disc));
    EXPECT_EQ(disc[2] & 0x03, 2) << "complete";
    Bytes toc(804);
    ASSERT_TRUE(device->ReadTOC(0, ByteBuffer(toc.data(), 804), 0, false, 0));
    const DrvLib::DriveAnswer answer(toc);
    EXPECT_EQ(answer.Be16(0), 2 + 16) << "one track and the lead-out";
    EXPECT_EQ(toc[2], 1);
    EXPECT_EQ(toc[3], 1);
    EXPECT_EQ(toc[5] & 0x0F, 4) << "data track";
    EXPECT_EQ(answer.Be32(8), 0u);
    EXPECT_EQ(toc[14], 0xAA);
    EXPECT_EQ(answer.Be32(16), 42u) << "40 blocks and the run-out";

    Bytes read(40 * 2048);
    ASSERT_TRUE(device->Read10(0, 40, ByteBuffer(read.data(), 40 * 2048)));
    EXPECT_EQ(read, data);
    std::uint32_t last = 0;
    ASSERT_TRUE(device->ReadCapacity(&last, nullptr));
    EXPECT_EQ(last, 41u);
    device.reset();

    // The disc stays written for the next device.
    AutoPtr<DrvLib::MMDevice> again = system.Device();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->ReadDiscInformation(disc));
    EXPECT_EQ(disc[2] & 0x03, 2);
}

} // namespace
