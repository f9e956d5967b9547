// The abstract device every job and query works against, a drive or an image file.
#pragma once

#include "drives/CommandRecords.h"
#include "drives/DeviceRecord.h"
#include "drives/DeviceSpeed.h"
#include "drives/DiscID.h"
#include "drives/MMCCueSheet.h"
#include "drives/MediumType.h"
#include "foundation/AutoPtr.h"
#include "foundation/KString.h"

#include <cstdint>

struct tagExtendedDeviceInformation;

namespace DrvLib {

class Driver;

// Every command operation answers true when the command succeeded and false when it failed; it
// never throws. After a failure GetLastSense and GetLastStatus describe it, until the next
// command. Outputs (and the host-order conversions named below) are given only on success; a
// failed read may leave partial data in its buffer. A ByteBuffer's size is the command's
// allocation length. Optional outputs are pointers that may be null.
//
// A device object has no lock: one thread uses it at a time.
class MMDevice {
public:
    MMDevice(const MMDevice&) = delete;
    MMDevice& operator=(const MMDevice&) = delete;
    virtual ~MMDevice() = default;

    // State of the last command.
    virtual const SenseData& GetLastSense() const = 0;
    virtual CommandStatus GetLastStatus() const = 0;
    virtual const DeviceRecord& GetDeviceRecord() const = 0;
    // The driver that made the device; null for image devices.
    virtual Driver* GetDriver() const = 0;
    // The driver's name for the device ("X:"); empty for image devices.
    virtual KString GetNameFromDriver() const = 0;
    // The identity of the disc in the device, or null when the disc is not ready or cannot be
    // read. The caller owns it.
    virtual AutoPtr<IDiscID> GetDiscID();
    // Devices that hold a handle close it after every command while this is set.
    virtual void SetCloseAfterCommand(bool close);

    // Commands.
    virtual bool TestUnitReady(std::uint32_t timeoutMs) = 0;
    // Ejects when true, loads (closes the tray) when false.
    virtual bool LoadMedium(bool eject) = 0;
    virtual bool Blank(std::uint8_t blankingType) = 0;
    virtual bool GetWriteParams(WriteParametersPage& page) = 0;
    virtual bool SetWriteParams(const WriteParametersPage& page) = 0;
    virtual bool GetErrorRecoveryParams(ErrorRecoveryPage& page) = 0;
    virtual bool SetErrorRecoveryParams(const ErrorRecoveryPage& page) = 0;
    // CD: closes the session when true, the track otherwise.
    virtual bool CloseTrackSession(bool closeSession) = 0;
    // DVD and BD.
    virtual bool CloseTrackDVD(std::uint8_t closeFunction, std::uint16_t trackNumber) = 0;
    virtual bool RequestSense(SenseData& sense) = 0;
    virtual bool ReadTOC(std::uint8_t format, const ByteBuffer& buffer, std::uint8_t number,
                         bool msf, std::uint8_t control) = 0;
    // The 16-bit length and the 32-bit fields at bytes 16 and 20 come back in host order.
    virtual bool ReadDiscInformation(DiscInformationBlock& info) = 0;
    // Address type 1 track number, 2 session number, as MMC. The length and the 32-bit fields
    // at bytes 8, 12, 16, 20, 24 and 28 come back in host order.
    virtual bool ReadTrackInformation(std::uint16_t number, TrackInformationBlock& info,
                                      std::uint8_t addressType) = 0;
    virtual bool GetFormatCapacity(std::uint32_t* blocks, std::uint32_t* blockLength,
                                   std::uint8_t* descriptorType) = 0;
    virtual bool ReadBufferCapacity(std::uint32_t* bufferLength, std::uint32_t* freeBytes) = 0;
    virtual bool FlushCache(std::uint32_t timeoutMs, bool immediate) = 0;
    // Callers add one to the last LBA for the sector count.
    virtual bool ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) = 0;
    // A size in blocks, or a start address when byAddress.
    virtual bool ReserveTrack(std::uint32_t value, bool byAddress) = 0;
    virtual bool Read10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) = 0;
    // mainSelection and subSelection are bytes 9 and 10 of the READ CD command.
    virtual bool ReadCD(std::int32_t lba, std::uint32_t count, std::uint8_t mainSelection,
                        std::uint8_t subSelection, const ByteBuffer& buffer) = 0;
    // Q sub-channel data of the given format.
    virtual bool ReadSubChannel(std::uint8_t format, std::uint8_t track,
                                const ByteBuffer& buffer) = 0;
    virtual bool SendOPC() = 0;
    virtual bool ReadDVDStructure(std::uint8_t mediaType, std::uint8_t layer, std::uint8_t format,
                                  const ByteBuffer& buffer) = 0;
    virtual bool SendDVDStructure(std::uint8_t format, const ByteBuffer& buffer) = 0;
    virtual bool Inquiry(InquiryBlock& answer) = 0;
    virtual bool LockMedium(bool lock) = 0;
    virtual bool Write10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) = 0;
    virtual bool SendCueSheet(const MMCCueSheet& sheet) = 0;
    // A failure is only logged.
    virtual void Rewind() = 0;
    virtual bool FormatUnit(const FormatParameterList& list) = 0;
    // Mode page 2Ah with its header; the page's 16-bit fields come back in host order.
    virtual bool GetCDDVDCapabilities(CapabilitiesBlock& capabilities) = 0;
    virtual bool IsPseudoOverwriteCurrent() = 0;
    // Waits until the device is ready: true when it became ready within totalMs.
    virtual bool WaitForReady(std::int32_t totalMs, std::int32_t pollMs) = 0;

    // Identity and capabilities.
    virtual KString GetShortName() const = 0;
    // Never fails: an unknown or unreadable profile is UNKNOWN.
    virtual MediumType GetMediumType() = 0;
    // The two capability words, masked by mask0 and mask1.
    virtual bool GetCapabilities(std::uint32_t* word0, std::uint32_t* word1, std::uint32_t mask0,
                                 std::uint32_t mask1) = 0;
    virtual bool GetWriteModes(WriteModeFlags* modes) = 0;
    // Speeds in KB/s; image devices answer -1.
    virtual bool GetMaxDeviceWriteSpeed(std::int32_t& kbPerSecond) = 0;
    virtual bool GetMaxDeviceReadSpeed(std::int32_t& kbPerSecond) = 0;
    virtual bool GetDeviceReadSpeed(std::int32_t& kbPerSecond) = 0;
    virtual bool GetDeviceWriteSpeed(std::int32_t& kbPerSecond) = 0;
    virtual bool GetReadSpeeds(DeviceSpeedSet& speeds) = 0;
    virtual bool GetWriteSpeeds(DeviceSpeedSet& speeds) = 0;
    virtual bool SetDeviceWriteSpeed(std::int32_t kbPerSecond) = 0;
    virtual bool SetDeviceReadSpeed(std::int32_t kbPerSecond) = 0;
    virtual bool GetDeviceDetails(tagExtendedDeviceInformation& details) = 0;
    // Region 1 to 8.
    virtual bool SetRegionalCode(std::uint8_t region) = 0;
    virtual bool EnableMediaChangeNotification(bool enable) = 0;

protected:
    MMDevice() = default;
};

} // namespace DrvLib
