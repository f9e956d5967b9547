#include "drives/MMDevice.h"

#include "drives/MediumInfo.h"
#include "foundation/EErrorCode.h"

namespace DrvLib {

AutoPtr<IDiscID> MMDevice::GetDiscID() {
    constexpr std::uint32_t kReadyTimeoutMs = 5000;
    if (!TestUnitReady(kReadyTimeoutMs)) {
        return nullptr;
    }
    MediumInfo info;
    if (QueryMediumInformation(*this, info) != ERR_SDK_ERROR_NO) {
        return nullptr;
    }
    return ReadDiscID(*this, info.medium, info.firstSession, info.lastSession);
}

void MMDevice::SetCloseAfterCommand(bool) {}

} // namespace DrvLib
