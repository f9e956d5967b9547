// What a drive can do, read once, and the answer to one capability flag from it.
#pragma once

#include "drives/CommandRecords.h"
#include "drives/DeviceSpeed.h"
#include "foundation/EErrorCode.h"

#include <cstdint>

namespace DrvLib {
class MMDevice;
}

namespace NewSDK {

// Where the answer to a capability flag lies.
enum class CapabilitySource : std::int32_t {
    PageBit = 0,   // a bit of the capabilities mode page
    Unknown = 1,   // the flag names no capability
    Mask = 2,      // the capability words
    WriteMode = 3, // one of the write-mode bytes
};

// A capability flag is two 32-bit words (low, high): one bit of the low word, one bit of the
// high word, or a number 1 to 32 with the high word FFFFh (see EDeviceCapability).
struct DeviceCapabilities {
    // Mode page 2Ah behind its mode header, as GetCDDVDCapabilities gave it.
    DrvLib::CapabilitiesBlock page{};
    // GetCapabilities with every bit asked.
    std::uint32_t maskLow = 0;
    std::uint32_t maskHigh = 0;
    DrvLib::WriteModeFlags writeModes;

    // The page, the capability words and the write modes of the device; false when any of the
    // three cannot be read.
    bool Read(DrvLib::MMDevice& device);

    // Classifies the flag; for a page bit, bit is that bit of the page (0 or 1), else 0.
    CapabilitySource Decode(std::uint32_t low, std::uint32_t high, std::uint8_t& bit) const;

    // The answer to the flag: 0 with has set, or 491 for a flag that names no capability.
    EErrorCode Analyse(std::uint32_t low, std::uint32_t high, bool& has) const;
};

// The result of a capability handle that was never given out or was released.
inline constexpr EErrorCode kInvalidCapabilityHandle = static_cast<EErrorCode>(490);
// The result of a flag that names no capability.
inline constexpr EErrorCode kUnknownCapabilityFlag = static_cast<EErrorCode>(491);

} // namespace NewSDK
