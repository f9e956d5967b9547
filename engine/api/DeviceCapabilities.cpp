#include "api/DeviceCapabilities.h"

#include "drives/MMDevice.h"
#include "drives/PhysicalDevice.h"

#include <array>
#include <bit>

namespace NewSDK {
namespace {

struct Where {
    CapabilitySource source = CapabilitySource::Unknown;
    std::uint8_t byte = 0; // page byte, counted from the page code
    std::uint8_t bit = 0;
};

constexpr Where Page(std::uint8_t byte, std::uint8_t bit) {
    return {CapabilitySource::PageBit, byte, bit};
}
constexpr Where kMask{CapabilitySource::Mask};
constexpr Where kUnknown{};

// By bit number of the low word (high word 0).
// clang-format off
constexpr std::array<Where, 32> kLowBits = {
    Page(2, 0), Page(2, 1), Page(2, 3), Page(2, 4), Page(2, 4), Page(2, 5), // bits 0-5: reading
    kMask, kMask, kMask, kMask, kMask, kMask, kMask, kMask, kMask, kMask,   // bits 6-15
    kUnknown,                                                               // bit 16
    kMask, kMask,                                                           // bits 17, 18
    Page(3, 0), Page(3, 1), Page(3, 4), Page(3, 4), Page(3, 5),             // bits 19-23: writing
    kMask, kMask, kMask, kMask, kMask, kMask, kMask, kMask,                 // bits 24-31
};

// By bit number of the high word (low word 0); bits 16 to 31 name nothing.
constexpr std::array<Where, 16> kHighBits = {
    kUnknown, kUnknown, kMask, kMask,                   // bits 0-3
    Page(3, 2), Page(4, 7), kMask, Page(4, 6),          // test write, underrun, SMART, multisession
    kMask, kMask, kMask, kMask, kMask, kMask, kMask, kMask, // bits 8-15
};
// clang-format on

// Numbers 1 to 25 with the high word FFFFh (26 to 32 are the write modes).
constexpr Where Numbered(std::uint32_t number) {
    if (number >= 1 && number <= 6) {
        return Page(4, static_cast<std::uint8_t>(number - 1));
    }
    if (number >= 7 && number <= 14) {
        return Page(5, static_cast<std::uint8_t>(number - 7));
    }
    if (number >= 15 && number <= 18) {
        return Page(6, static_cast<std::uint8_t>(number - 15));
    }
    if (number >= 19 && number <= 24) {
        return Page(7, static_cast<std::uint8_t>(number - 19));
    }
    if (number == 25) {
        return Page(2, 2);
    }
    if (number >= DrvLib::WriteModeFlags::kFirstFlagNumber &&
        number < DrvLib::WriteModeFlags::kFirstFlagNumber + DrvLib::WriteModeFlags::kCount) {
        return {CapabilitySource::WriteMode};
    }
    return kUnknown;
}

Where Locate(std::uint32_t low, std::uint32_t high) {
    if (high == DrvLib::WriteModeFlags::kNumberedFlagsHigh) {
        return Numbered(low);
    }
    if (high == 0 && std::has_single_bit(low)) {
        return kLowBits[static_cast<std::size_t>(std::countr_zero(low))];
    }
    if (low == 0 && std::has_single_bit(high)) {
        const auto bit = static_cast<std::size_t>(std::countr_zero(high));
        return bit < kHighBits.size() ? kHighBits[bit] : kUnknown;
    }
    return kUnknown;
}

} // namespace

bool DeviceCapabilities::Read(DrvLib::MMDevice& device) {
    *this = DeviceCapabilities();
    return device.GetCDDVDCapabilities(page) &&
           device.GetCapabilities(&maskLow, &maskHigh, 0xFFFFFFFFu, 0xFFFFFFFFu) &&
           device.GetWriteModes(&writeModes);
}

CapabilitySource DeviceCapabilities::Decode(std::uint32_t low, std::uint32_t high,
                                            std::uint8_t& bit) const {
    bit = 0;
    const Where where = Locate(low, high);
    if (where.source == CapabilitySource::PageBit) {
        const std::uint8_t value = page[DrvLib::PhysicalDevice::kModeHeaderSize + where.byte];
        bit = static_cast<std::uint8_t>((value >> where.bit) & 1u);
    }
    return where.source;
}

EErrorCode DeviceCapabilities::Analyse(std::uint32_t low, std::uint32_t high, bool& has) const {
    has = false;
    std::uint8_t bit = 0;
    switch (Decode(low, high, bit)) {
        case CapabilitySource::PageBit:
            has = bit != 0;
            return ERR_SDK_ERROR_NO;
        case CapabilitySource::Mask:
            has = ((low & maskLow) | (high & maskHigh)) != 0;
            return ERR_SDK_ERROR_NO;
        case CapabilitySource::WriteMode: {
            std::uint8_t mode = 0;
            if (!writeModes.Get(low, high, mode)) {
                return kUnknownCapabilityFlag;
            }
            has = mode != 0;
            return ERR_SDK_ERROR_NO;
        }
        case CapabilitySource::Unknown:
            break;
    }
    return kUnknownCapabilityFlag;
}

} // namespace NewSDK
