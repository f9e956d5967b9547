#include "drives/SPTIDriver.h"

#include "api/CallRecords.h"
#include "drives/SystemTransport.h"
#include "foundation/KException.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <new>

namespace DrvLib {
namespace {

constexpr std::uint8_t kUnaddressedAdapter = 255;
// INQUIRY during enumeration: the standard data the drive record keeps.
constexpr std::uint8_t kInquiryLength = 56;
constexpr std::chrono::milliseconds kInquiryTimeout{5000};

} // namespace

// --- Driver -------------------------------------------------------------------------------

DriverRef<SPTIDriver> SPTIDriver::Create(std::int32_t creationValue,
                                         std::unique_ptr<IScsiTransport> transport) {
    if (!transport) {
        return {};
    }
    return DriverRef<SPTIDriver>::Adopt(new SPTIDriver(creationValue, std::move(transport)));
}

SPTIDriver::SPTIDriver(std::int32_t creationValue, std::unique_ptr<IScsiTransport> transport)
    : Driver(creationValue), transport_(std::move(transport)) {}

SPTIDriver::~SPTIDriver() = default;

bool SPTIDriver::Enumerate() {
    found_.clear();
    unaddressed_ = 0;
    for (const DriveInfo& info : transport_->ListDrives()) {
        const std::unique_ptr<IScsiDrive> drive = transport_->Open(info);
        if (!drive) {
            continue;
        }
        std::array<std::uint8_t, kInquiryLength> answer{};
        const std::array<std::uint8_t, 6> inquiry = {0x12, 0, 0, 0, kInquiryLength, 0};
        const TransportResult result =
            drive->Execute(inquiry, answer, DataDirection::FromDrive, kInquiryTimeout);
        if (!result.Succeeded()) {
            continue;
        }
        Found entry;
        entry.drive = info;
        const std::size_t returned =
            answer.size() - std::min<std::size_t>(result.residual, answer.size());
        entry.record.SetInquiry(std::span<const std::uint8_t>(answer.data(), returned));
        entry.record.name = info.name;
        DriveAddress address;
        if (drive->GetAddress(address)) {
            entry.record.adapter = address.adapter;
            entry.record.target = address.target;
            entry.record.logicalUnit = address.lun;
        } else {
            entry.record.adapter = kUnaddressedAdapter;
            entry.record.target = static_cast<std::uint8_t>(unaddressed_++);
            entry.record.logicalUnit = 0;
        }
        found_.push_back(std::move(entry));
    }
    return true;
}

int SPTIDriver::Count() const {
    return static_cast<int>(found_.size());
}

DeviceRecord SPTIDriver::GetDeviceRecord(int index) const {
    CheckOrThrow(index >= 0 && index < Count(), "device index out of range");
    return found_[static_cast<std::size_t>(index)].record;
}

AutoPtr<MMDevice> SPTIDriver::CreateDevice(int index) {
    if (index < 0 || index >= Count()) {
        return nullptr;
    }
    const Found& entry = found_[static_cast<std::size_t>(index)];
    try {
        auto device = std::make_unique<SPTIDevice>(*this, entry.drive, entry.record);
        if (!device->OpenDeviceHandle()) {
            return nullptr;
        }
        return AutoPtr<MMDevice>(std::move(device));
    } catch (const std::exception&) {
        return nullptr;
    }
}

KString SPTIDriver::GetDeviceName(const MMDevice& device) const {
    if (const auto* own = dynamic_cast<const SPTIDevice*>(&device)) {
        return own->GetDeviceRecord().name;
    }
    return KString();
}

std::unique_ptr<IScsiDrive> SPTIDriver::OpenDrive(const DriveInfo& drive) {
    return transport_->Open(drive);
}

DriverRef<SPTIDriver> CreateSPTIDriver(std::int32_t creationValue) {
    try {
        return SPTIDriver::Create(creationValue, CreateSystemTransport());
    } catch (const std::exception&) {
        return {};
    }
}

// --- Device -------------------------------------------------------------------------------

SPTIDevice::SPTIDevice(SPTIDriver& driver, const DriveInfo& drive, const DeviceRecord& record)
    : PhysicalDevice(record), driver_(&driver), info_(drive), record_(record) {}

SPTIDevice::~SPTIDevice() = default;

KString SPTIDevice::GetNameFromDriver() const {
    return driver_->GetDeviceName(*this);
}

bool SPTIDevice::OpenDeviceHandle() {
    if (!drive_) {
        drive_ = driver_->OpenDrive(info_);
    }
    return drive_ != nullptr;
}

void SPTIDevice::CloseDeviceHandle() {
    drive_.reset();
}

void SPTIDevice::SetCloseAfterCommand(bool close) {
    closeAfterCommand_ = close;
    CloseDeviceHandle();
}

bool SPTIDevice::Execute(const CommandBlock& cdb, std::uint32_t timeoutMs, const ByteBuffer* buffer,
                         bool dataOut) {
    if (!OpenDeviceHandle()) {
        return false;
    }
    const std::size_t length =
        static_cast<std::size_t>(std::clamp<std::int32_t>(cdb.length, 0, CommandBlock::kMaxLength));
    const std::span<const std::uint8_t> command(cdb.bytes, length);
    std::span<std::uint8_t> data;
    DataDirection direction = DataDirection::None;
    if (buffer != nullptr && buffer->HasData() && buffer->Size() > 0) {
        data = buffer->Span();
        direction = dataOut ? DataDirection::ToDrive : DataDirection::FromDrive;
    }
    const TransportResult result =
        drive_->Execute(command, data, direction, std::chrono::milliseconds(timeoutMs));
    sense_.Store(std::span<const std::uint8_t>(
        result.sense.data(), std::min<std::size_t>(result.senseLength, result.sense.size())));
    if (closeAfterCommand_) {
        CloseDeviceHandle();
    }
    if (result.Succeeded()) {
        status_ = {CommandStatus::kSucceeded, 0, 0};
        return true;
    }
    status_ = {CommandStatus::kFailed, 0, result.scsiStatus};
    return false;
}

IScsiDrive* SPTIDevice::DriveForQuery(std::unique_ptr<IScsiDrive>& temporary) {
    if (drive_) {
        return drive_.get();
    }
    temporary = driver_->OpenDrive(info_);
    return temporary.get();
}

bool SPTIDevice::GetDeviceDetails(tagExtendedDeviceInformation& details) {
    if (!PhysicalDevice::GetDeviceDetails(details)) {
        return true;
    }
    std::unique_ptr<IScsiDrive> temporary;
    DriveAddress address;
    IScsiDrive* drive = DriveForQuery(temporary);
    if (drive != nullptr && drive->GetAddress(address) && !address.busType.IsEmpty()) {
        SetRecordText(details.ConnectionInterface, address.busType.View());
    }
    return true;
}

bool SPTIDevice::EnableMediaChangeNotification(bool enable) {
    std::unique_ptr<IScsiDrive> temporary;
    IScsiDrive* drive = DriveForQuery(temporary);
    return drive != nullptr && drive->SetMediaChangeNotification(enable);
}

} // namespace DrvLib
