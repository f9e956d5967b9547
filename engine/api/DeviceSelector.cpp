#include "api/DeviceSelector.h"

#include "drives/CompanionFiles.h"
#include "drives/MultiDevice.h"
#include "drives/SPTIDriver.h"
#include "foundation/KException.h"
#include "foundation/KLogger.h"

#include <algorithm>
#include <exception>

namespace NewSDK {
namespace {

// The capability words of the drives that write some medium (CD-R, CD-RW, DVD-R, DVD-RW,
// DVD-RAM, DVD+RW, BD-R, HD DVD-R).
constexpr std::uint32_t kBurnerMask = 0x50B80000;

constexpr char16_t kImageDeviceLetter = u'#';
constexpr char16_t kImageFileLetter = u'>';

char16_t UpperLetter(char16_t letter) {
    return letter == 0 ? letter : KString(letter).UpperCopy().CharAt(0);
}

DrvLib::DriverRef<DrvLib::Driver> MakePassThroughDriver() {
    return DrvLib::CreateSPTIDriver(0);
}

} // namespace

DeviceSelector::DeviceSelector(DriverFactory passThrough)
    : makeDriver_(passThrough ? std::move(passThrough) : DriverFactory(&MakePassThroughDriver)) {}

DeviceSelector::~DeviceSelector() {
    ClearSelection();
    driver_.Reset();
}

void DeviceSelector::Init(bool enableImageDevice, IImageDeviceFactory* factory) {
    imageDeviceEnabled_ = enableImageDevice;
    imageFactory_ = factory;
    ClearSelection();
    readDevice_ = kNoDevice;
    if (imageDeviceEnabled_) {
        Select(kImageDevice);
        readDevice_ = kImageDevice;
    }
}

EErrorCode DeviceSelector::SetASPI(std::int32_t /*kind*/) {
    ClearSelection();
    readDevice_ = kNoDevice;
    driver_.Reset();
    // The two ASPI libraries of the access kinds exist on no system this engine runs on; every
    // kind's order ends with the pass-through driver, so each kind gets that one.
    driver_ = makeDriver_();
    return Rescan();
}

EErrorCode DeviceSelector::GetASPI(std::int32_t& value) const {
    if (!HasDriver()) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    value = driver_->GetDriverValue();
    return ERR_SDK_ERROR_NO;
}

EErrorCode DeviceSelector::EnableImageDevice(bool on) {
    imageDeviceEnabled_ = on;
    return Rescan();
}

EErrorCode DeviceSelector::Rescan() {
    // Notification goes back on under the old numbering, before the drives are counted again.
    ClearSelection();
    readDevice_ = kNoDevice;
    if (HasDriver()) {
        driver_->Enumerate();
        LogDevices();
    }
    if (imageDeviceEnabled_) {
        Select(kImageDevice);
        readDevice_ = kImageDevice;
    } else if (HasDriver() && driver_->Count() > 0) {
        Select(1);
        readDevice_ = 1;
    }
    return ERR_SDK_ERROR_NO;
}

std::int32_t DeviceSelector::FindDevice(char16_t letter) const {
    const char16_t upper = UpperLetter(letter);
    if (upper == kImageDeviceLetter && imageDeviceEnabled_) {
        return kImageDevice;
    }
    if (upper == 0 || !HasDriver()) {
        return kNoDevice;
    }
    for (int i = 0; i < driver_->Count(); ++i) {
        const KString name = driver_->GetDeviceRecord(i).name;
        if (!name.IsEmpty() && name.CharAt(0) == upper) {
            return i + 1;
        }
    }
    return kNoDevice;
}

EErrorCode DeviceSelector::UnknownLetter() const {
    return HasDriver() ? ERR_SCSI_ERROR_ASPI_06 : ERR_SDK_ERROR_NOT_ALLOWED;
}

EErrorCode DeviceSelector::SetBurnDevice(char16_t letter) {
    const std::int32_t index = FindDevice(letter);
    if (index == kNoDevice) {
        return UnknownLetter();
    }
    ClearSelection();
    Select(index);
    return ERR_SDK_ERROR_NO;
}

EErrorCode DeviceSelector::AddBurnDevice(char16_t letter) {
    if (!HasDriver()) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    const std::int32_t index = FindDevice(letter);
    if (index == kNoDevice) {
        return ERR_SCSI_ERROR_ASPI_06;
    }
    Select(index);
    return ERR_SDK_ERROR_NO;
}

EErrorCode DeviceSelector::RemoveBurnDevice(char16_t letter) {
    if (!HasDriver()) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    const std::int32_t index = FindDevice(letter);
    if (index == kNoDevice) {
        return ERR_SCSI_ERROR_ASPI_06;
    }
    const bool selected =
        std::find(selection_.begin(), selection_.end(), index) != selection_.end();
    if (selected && selection_.size() == 1) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    Deselect(index);
    return ERR_SDK_ERROR_NO;
}

EErrorCode DeviceSelector::SetReadDevice(char16_t letter) {
    if (letter == kImageFileLetter) {
        readDevice_ = kImageFile;
        return ERR_SDK_ERROR_NO;
    }
    const std::int32_t index = FindDevice(letter);
    if (index == kNoDevice) {
        return UnknownLetter();
    }
    readDevice_ = index;
    return ERR_SDK_ERROR_NO;
}

EErrorCode DeviceSelector::GetReadDevice(char16_t& letter) {
    letter = 0;
    if (readDevice_ == kImageFile) {
        letter = kImageFileLetter;
    } else if (readDevice_ != kNoDevice) {
        if (const AutoPtr<DrvLib::MMDevice> device = CreateDevice(readDevice_)) {
            letter = device->GetDeviceRecord().name.CharAt(0);
        }
    }
    return ERR_SDK_ERROR_NO;
}

bool DeviceSelector::SetImageFilePath(const KString& path) {
    KScopedLock lock(imagePath_);
    lock.SetValue(imagePath_, path);
    if (path.IsEmpty()) {
        return true;
    }
    if (!DrvLib::HasFileNameExtension(path)) {
        return false;
    }
    lock.SetValue(imagePath_, DrvLib::ImageFilePathFor(path));
    return true;
}

KString DeviceSelector::GetImageFilePath() const {
    KScopedLock lock(imagePath_);
    return lock.Value(imagePath_);
}

std::vector<KString> DeviceSelector::GetDeviceList(bool burnersOnly) {
    std::vector<KString> lines;
    if (imageDeviceEnabled_) {
        lines.emplace_back(u"#: Image device");
    }
    if (!HasDriver()) {
        return lines;
    }
    for (int i = 0; i < driver_->Count(); ++i) {
        const AutoPtr<DrvLib::MMDevice> device = driver_->CreateDevice(i);
        if (!device) {
            continue;
        }
        std::uint32_t word0 = 0;
        std::uint32_t word1 = 0;
        if (!device->GetCapabilities(&word0, &word1, kBurnerMask, 0)) {
            continue;
        }
        if (burnersOnly && word0 == 0 && word1 == 0) {
            continue;
        }
        const DrvLib::DeviceRecord& record = device->GetDeviceRecord();
        KString line = KString::FromFormat(u"%ls  [%d;%d;%d] ", record.name, record.adapter,
                                           record.target, record.logicalUnit);
        line += KString(DrvLib::RecordFieldText(record.vendor)) + u' ' +
                KString(DrvLib::RecordFieldText(record.product)) + u' ' +
                KString(DrvLib::RecordFieldText(record.revision));
        lines.push_back(std::move(line));
    }
    return lines;
}

AutoPtr<DrvLib::MMDevice> DeviceSelector::CreateDevice(std::int32_t index) {
    if (index == kImageDevice || index == kImageFile) {
        if (imageFactory_ == nullptr) {
            return nullptr;
        }
        return imageFactory_->CreateImageDevice(GetImageFilePath());
    }
    if (!HasDriver() || index < 1 || index > driver_->Count()) {
        return nullptr;
    }
    return driver_->CreateDevice(index - 1);
}

AutoPtr<DrvLib::MMDevice> DeviceSelector::CurrentBurnDevice() {
    if (selection_.empty()) {
        return nullptr;
    }
    if (selection_.size() == 1) {
        return CreateDevice(selection_.front());
    }
    std::vector<AutoPtr<DrvLib::MMDevice>> members;
    for (const std::int32_t index : selection_) {
        AutoPtr<DrvLib::MMDevice> member = CreateDevice(index);
        if (!member) {
            return nullptr;
        }
        members.push_back(std::move(member));
    }
    return AutoPtr<DrvLib::MMDevice>(std::make_unique<DrvLib::MultiDevice>(std::move(members)));
}

AutoPtr<DrvLib::MMDevice> DeviceSelector::CurrentReadDevice() {
    if (readDevice_ == kNoDevice) {
        return nullptr;
    }
    return CreateDevice(readDevice_);
}

bool DeviceSelector::IsValidDeviceIndex(std::int32_t deviceIndex) const {
    return deviceIndex == kSelectedBurnDevice || deviceIndex == kSelectedReadDevice ||
           (deviceIndex >= 0 && deviceIndex < GetSelectedCount());
}

AutoPtr<DrvLib::MMDevice> DeviceSelector::DeviceFor(std::int32_t deviceIndex) {
    if (deviceIndex == kSelectedBurnDevice) {
        return CurrentBurnDevice();
    }
    if (deviceIndex == kSelectedReadDevice) {
        return CurrentReadDevice();
    }
    if (deviceIndex >= 0 && deviceIndex < GetSelectedCount()) {
        return CreateDevice(selection_[static_cast<std::size_t>(deviceIndex)]);
    }
    return nullptr;
}

EErrorCode DeviceSelector::OpenDevice(std::int32_t deviceIndex, AutoPtr<DrvLib::MMDevice>& device,
                                      IndexCheck check) {
    device.Reset();
    if (check == IndexCheck::Checked && !IsValidDeviceIndex(deviceIndex)) {
        return ERR_SDK_ERROR_BAD_REQUEST;
    }
    try {
        device = DeviceFor(deviceIndex);
    } catch (const KException& e) {
        return static_cast<EErrorCode>(e.GetCode());
    }
    return device ? ERR_SDK_ERROR_NO : ERR_SDK_ERROR_NOT_ALLOWED;
}

void DeviceSelector::SetMediaChangeNotificationDisabled(bool on) {
    if (on == mcnDisabled_) {
        return;
    }
    mcnDisabled_ = on;
    for (const std::int32_t index : selection_) {
        NotifyMediaChange(index, !on);
    }
}

void DeviceSelector::LogSelection() const {
    KLogger* log = KLogger::Instance();
    if (selection_.empty()) {
        log->Line(u"No current device is selected");
        return;
    }
    const KLogGroup group(log, u"Currently selected device(s):");
    for (const std::int32_t index : selection_) {
        if (index == kImageDevice) {
            log->Line(u"#: Image device");
        } else {
            log->Line(RecordOf(index).Describe().View());
        }
    }
}

DrvLib::DeviceRecord DeviceSelector::RecordOf(std::int32_t index) const {
    return driver_->GetDeviceRecord(index - 1);
}

void DeviceSelector::Select(std::int32_t index) {
    if (std::find(selection_.begin(), selection_.end(), index) != selection_.end()) {
        return;
    }
    selection_.push_back(index);
    if (mcnDisabled_) {
        NotifyMediaChange(index, false);
    }
}

void DeviceSelector::Deselect(std::int32_t index) {
    const auto found = std::find(selection_.begin(), selection_.end(), index);
    if (found == selection_.end()) {
        return;
    }
    selection_.erase(found);
    if (mcnDisabled_) {
        NotifyMediaChange(index, true);
    }
}

void DeviceSelector::ClearSelection() {
    if (mcnDisabled_) {
        for (const std::int32_t index : selection_) {
            NotifyMediaChange(index, true);
        }
    }
    selection_.clear();
}

void DeviceSelector::NotifyMediaChange(std::int32_t index, bool enable) {
    if (index == kImageDevice) {
        return;
    }
    // Best effort: the selection changes whether or not the drive can be asked, and this also
    // runs from the destructor.
    try {
        if (const AutoPtr<DrvLib::MMDevice> device = CreateDevice(index)) {
            device->EnableMediaChangeNotification(enable);
        }
    } catch (const std::exception&) {
    }
}

void DeviceSelector::LogDevices() const {
    KLogger* log = KLogger::Instance();
    const KLogGroup group(log, KString::FromFormat(u"Devices found: %d", driver_->Count()).View());
    for (int i = 0; i < driver_->Count(); ++i) {
        log->Line(driver_->GetDeviceRecord(i).Describe().View());
    }
}

} // namespace NewSDK
