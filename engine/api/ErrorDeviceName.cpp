#include "api/ErrorDeviceName.h"

#include "drives/MMDevice.h"

#include <algorithm>

namespace NewSDK {

void ErrorDeviceName::Keep(const DrvLib::MMDevice& device) {
    name_ = device.GetShortName();
}

EErrorCode ErrorDeviceName::Take(char16_t* buffer, std::int32_t length) {
    if (buffer == nullptr || length <= 0) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    const auto count = static_cast<std::size_t>(std::min(name_.Length(), length - 1));
    std::copy_n(name_.GetText(), count, buffer);
    buffer[count] = u'\0';
    name_ = KString();
    return ERR_SDK_ERROR_NO;
}

EErrorCode TestDeviceReady(DrvLib::MMDevice& device, ErrorDeviceName* failing) {
    if (device.TestUnitReady(kReadyTestTimeoutMs)) {
        return ERR_SDK_ERROR_NO;
    }
    if (failing != nullptr) {
        failing->Keep(device);
    }
    return ERR_SCSI_ERROR_DISK_31;
}

} // namespace NewSDK
