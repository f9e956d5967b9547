#include "jobs/DaoTaskBase.h"

#include "drives/CommandRecords.h"
#include "drives/MMDevice.h"
#include "drives/MediumOperations.h"
#include "foundation/KException.h"
#include "foundation/KThread.h"

#include <string>
#include <string_view>

namespace Projects {

namespace {

constexpr std::uint32_t kBusyTries = 10000;
constexpr unsigned kBusySleepMs = 10;
constexpr std::uint8_t kAscNoAdditionalInformation = 0x00;
constexpr std::uint8_t kAscNotReady = 0x04;
// Capability bit of the second word: buffer-underrun protection.
constexpr std::uint32_t kCanBufferUnderrunProtect = 0x20;
constexpr std::uint8_t kCdTrackMode = 4;
constexpr std::uint8_t kMultiSessionOpen = 3;
constexpr std::uint8_t kDataMode1 = 8;

} // namespace

void DaoTaskBase::LogDevice() const {
    const DrvLib::DeviceRecord& record = Device().GetDeviceRecord();
    KString text = KString(u"Device: ") + record.name;
    for (const std::string_view field :
         {DrvLib::RecordFieldText(record.vendor), DrvLib::RecordFieldText(record.product),
          DrvLib::RecordFieldText(record.revision)}) {
        text += KString(u" ") + KString::FromUtf8(std::string(field).c_str());
    }
    LogLine(text);
}

bool DaoTaskBase::SendWriteParameters(const PageFields& fields, int loggedTestWrite,
                                      int loggedUnderrun, int loggedMultisession) {
    DrvLib::MMDevice& device = Device();
    LogGroup({KString(u"Setting write parameters:"),
              KString::FromFormat("\tTestWrite = %d", loggedTestWrite),
              KString::FromFormat("\tUnderrun Protection = %d", loggedUnderrun),
              KString::FromFormat("\tMultisession = %d", loggedMultisession),
              KString::FromFormat("\tSession Format = %d", int{fields.sessionFormat})});
    DrvLib::WriteParametersPage page;
    if (!device.GetWriteParams(page)) {
        const DrvLib::SenseCode sense = DrvLib::SenseCode::FromSenseData(device.GetLastSense());
        LogFormat("Error reading mode page 05: %d/%d/%d", int{sense.key}, int{sense.asc},
                  int{sense.ascq});
        return false;
    }
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    const bool canProtect = device.GetCapabilities(&word0, &word1, 0, kCanBufferUnderrunProtect) &&
                            (word1 & kCanBufferUnderrunProtect) != 0;
    page.SetPacketSize(0);
    page.SetWriteType(fields.writeType);
    page.SetTestWrite(fields.testWrite);
    page.SetBufferUnderrunProtection(fields.underrunProtection && canProtect);
    page.SetTrackMode(kCdTrackMode);
    page.SetCopy(false);
    page.SetFixedPacket(false);
    page.SetMultiSession(fields.multisession && !fields.testWrite ? kMultiSessionOpen : 0);
    page.SetDataBlockType(fields.dataBlockType);
    page.SetSessionFormat(fields.sessionFormat);
    page.SetAudioPauseLength(fields.audioPause);
    if (!device.SetWriteParams(page)) {
        const DrvLib::SenseCode sense = DrvLib::SenseCode::FromSenseData(device.GetLastSense());
        LogFormat("Error setting mode page 05: %d/%d/%d", int{sense.key}, int{sense.asc},
                  int{sense.ascq});
        return false;
    }
    return true;
}

void DaoTaskBase::ResetWriteParameters() {
    DrvLib::MMDevice& device = Device();
    DrvLib::WriteParametersPage page;
    device.GetWriteParams(page);
    page.SetWriteType(DrvLib::WriteParametersPage::kTrackAtOnce);
    page.SetDataBlockType(kDataMode1);
    page.SetPacketSize(0);
    page.SetTestWrite(false);
    page.SetBufferUnderrunProtection(false);
    page.SetTrackMode(kCdTrackMode);
    page.SetAudioPauseLength(0);
    page.SetMultiSession(0);
    device.SetWriteParams(page);
}

bool DaoTaskBase::WriteBlocks(std::int32_t lba, std::uint32_t count, std::uint8_t* data,
                              std::uint32_t bytes, bool& aborted) {
    DrvLib::MMDevice& device = Device();
    aborted = false;
    const DrvLib::ByteBuffer buffer(data, bytes);
    for (std::uint32_t tries = 0;;) {
        if (CheckAbort()) {
            aborted = true;
            return false;
        }
        if (device.Write10(lba, count & 0xFFFFu, buffer)) {
            return true;
        }
        const DrvLib::SenseCode sense = DrvLib::SenseCode::FromSenseData(device.GetLastSense());
        const bool busy = DrvLib::IsDeviceBusy(device) || sense.asc == kAscNotReady ||
                          sense.asc == kAscNoAdditionalInformation;
        if (!busy || ++tries >= kBusyTries) {
            bufferLength_ = bufferFree_ = 0;
            return false;
        }
        SleepMs(kBusySleepMs);
    }
}

KString DaoTaskBase::LastSense() const {
    return DrvLib::SenseCode::FromSenseData(Device().GetLastSense()).Format();
}

void DaoTaskBase::ThrowDeviceError() const {
    throw KException(DrvLib::GetDeviceErrorCode(Device()));
}

} // namespace Projects
