// The ready test that engine operations run before a device command, and the short name of the
// device that failed it, kept for the client.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/KString.h"

#include <cstdint>

namespace DrvLib {
class MMDevice;
}

namespace NewSDK {

// The command time-out of the ready test.
inline constexpr std::uint32_t kReadyTestTimeoutMs = 5000;

// The short name ("E:", "#:") of the device of the last device error. Callers hold the engine
// lock.
class ErrorDeviceName {
public:
    void Keep(const DrvLib::MMDevice& device);
    const KString& Get() const { return name_; }

    // Copies the name into the buffer, cut to length - 1 characters and zero-terminated, and
    // forgets it: 0. A null buffer or a length of 0 or less: 1, and the name is kept.
    EErrorCode Take(char16_t* buffer, std::int32_t length);

private:
    KString name_;
};

// One TEST UNIT READY with the ready test's time-out: 0 when the device is ready, else 23, and
// the device's short name goes into failing when it is given.
EErrorCode TestDeviceReady(DrvLib::MMDevice& device, ErrorDeviceName* failing = nullptr);

} // namespace NewSDK
