// The driver of the system's optical drives and their devices, over the SCSI transport.
#pragma once

#include "drives/Driver.h"
#include "drives/PhysicalDevice.h"
#include "drives/ScsiTransport.h"

#include <memory>
#include <vector>

namespace DrvLib {

// Lists the transport's drives (real ones and, when configured, emulated ones) with the
// identity each answers to INQUIRY, and makes an SPTIDevice for one of them.
class SPTIDriver final : public Driver {
public:
    // A driver over the transport, holding its first reference.
    static DriverRef<SPTIDriver> Create(std::int32_t creationValue,
                                        std::unique_ptr<IScsiTransport> transport);

    // Every drive of the transport, in its short-name order, that opens and answers INQUIRY.
    // A drive whose address cannot be asked gets adapter 255, logical unit 0 and as target its
    // place among such drives. Always true.
    bool Enumerate() override;
    int Count() const override;
    DeviceRecord GetDeviceRecord(int index) const override;
    // A device with its drive open; null when the drive cannot be opened.
    AutoPtr<MMDevice> CreateDevice(int index) override;
    KString GetDeviceName(const MMDevice& device) const override;
    std::int32_t GetDriverValue() const override { return 0; }

    // Opens a drive of the list for commands; null when it cannot be opened.
    std::unique_ptr<IScsiDrive> OpenDrive(const DriveInfo& drive);

private:
    struct Found {
        DriveInfo drive;
        DeviceRecord record;
    };

    SPTIDriver(std::int32_t creationValue, std::unique_ptr<IScsiTransport> transport);
    ~SPTIDriver() override;

    std::unique_ptr<IScsiTransport> transport_;
    std::vector<Found> found_;
    int unaddressed_ = 0;
};

// A drive behind the transport. It holds a reference on its driver and keeps its drive open
// from creation to destruction, unless it closes after every command.
class SPTIDevice final : public PhysicalDevice {
public:
    SPTIDevice(SPTIDriver& driver, const DriveInfo& drive, const DeviceRecord& record);
    ~SPTIDevice() override;

    const SenseData& GetLastSense() const override { return sense_; }
    CommandStatus GetLastStatus() const override { return status_; }
    const DeviceRecord& GetDeviceRecord() const override { return record_; }
    Driver* GetDriver() const override { return driver_.Get(); }
    KString GetNameFromDriver() const override;
    // Closes an open drive handle at once; while set, every command opens and closes it.
    void SetCloseAfterCommand(bool close) override;
    // The time-out is the caller's, raised by the transport where the command needs longer.
    // Status {1, 0, 0} on success, {4, 0, SCSI status} on failure; the drive's sense is kept
    // either way (the transport's own when the command did not reach the drive). When the
    // drive cannot be opened, sense and status stay as they were.
    bool Execute(const CommandBlock& cdb, std::uint32_t timeoutMs, const ByteBuffer* buffer,
                 bool dataOut) override;
    // The device details, with the bus the drive sits on when they could all be read. True in
    // every case: the record holds what could be read.
    bool GetDeviceDetails(tagExtendedDeviceInformation& details) override;
    // false disables the drive's media-change notification, true enables it again.
    bool EnableMediaChangeNotification(bool enable) override;

    bool OpenDeviceHandle();
    void CloseDeviceHandle();
    bool IsHandleOpen() const { return drive_ != nullptr; }

private:
    // The open drive, or one opened for the call; null when it cannot be opened.
    IScsiDrive* DriveForQuery(std::unique_ptr<IScsiDrive>& temporary);

    DriverRef<SPTIDriver> driver_;
    DriveInfo info_;
    DeviceRecord record_;
    std::unique_ptr<IScsiDrive> drive_;
    bool closeAfterCommand_ = false;
    SenseData sense_;
    CommandStatus status_;
};

// The driver of the system's drives (CreateSystemTransport); null when it cannot be made.
DriverRef<SPTIDriver> CreateSPTIDriver(std::int32_t creationValue);

} // namespace DrvLib
