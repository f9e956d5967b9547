// Drive speeds in KB/s with their tolerant comparison, speed sets, and the drive's write modes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace DrvLib {

// Drives round their speeds differently (7056 and 7055 are one speed), so two speeds less than
// 3 KB/s apart are equal.
struct DeviceSpeed {
    std::int32_t kbPerSecond = 0;

    constexpr DeviceSpeed() = default;
    constexpr DeviceSpeed(std::int32_t speed) : kbPerSecond(speed) {}

    static constexpr bool Less(DeviceSpeed a, DeviceSpeed b) {
        const std::int64_t difference = std::int64_t{a.kbPerSecond} - b.kbPerSecond;
        return difference <= -3;
    }
    static constexpr bool Equal(DeviceSpeed a, DeviceSpeed b) { return !Less(a, b) && !Less(b, a); }
    static constexpr bool Greater(DeviceSpeed a, DeviceSpeed b) { return Less(b, a); }
    static constexpr bool LessOrEqual(DeviceSpeed a, DeviceSpeed b) { return !Less(b, a); }
    static constexpr bool GreaterOrEqual(DeviceSpeed a, DeviceSpeed b) { return !Less(a, b); }
    static constexpr bool NotEqual(DeviceSpeed a, DeviceSpeed b) { return !Equal(a, b); }

    struct Order {
        constexpr bool operator()(DeviceSpeed a, DeviceSpeed b) const { return Less(a, b); }
    };
};

// A speed within 2 KB/s of one already in the set is not added again.
using DeviceSpeedSet = std::set<DeviceSpeed, DeviceSpeed::Order>;

#pragma pack(push, 1)

// The write modes a drive accepts, each 0 or 1.
struct WriteModeFlags {
    std::uint8_t cdTextRead = 0;
    std::uint8_t rwSubChannelWrite = 0;
    std::uint8_t raw2352 = 0;     // raw, data block type 0
    std::uint8_t rawPq = 0;       // raw, data block type 1
    std::uint8_t rawPwPacked = 0; // raw, data block type 2
    std::uint8_t rawPw = 0;       // raw, data block type 3
    std::uint8_t packetMode1 = 0; // packet, data block type 8

    static constexpr std::size_t kCount = 7;
    // The capability numbers (high word FFFFh) of the seven bytes, in order.
    static constexpr std::uint32_t kFirstFlagNumber = 26;
    static constexpr std::uint32_t kNumberedFlagsHigh = 0xFFFF;

    void Clear() { *this = WriteModeFlags(); }
    void SetAll() {
        for (std::size_t i = 0; i < kCount; ++i) {
            this->*kBytes[i] = 1;
        }
    }
    // Byte by byte: 1 where both are set (a group of drives can do what each of them can).
    void And(const WriteModeFlags& other) {
        for (std::size_t i = 0; i < kCount; ++i) {
            this->*kBytes[i] = (this->*kBytes[i] != 0 && other.*kBytes[i] != 0) ? 1 : 0;
        }
    }
    // The byte of capability flag (low, high): numbers 26 to 32 with the high word FFFFh. False
    // (out 0) for any other flag.
    bool Get(std::uint32_t low, std::uint32_t high, std::uint8_t& out) const {
        out = 0;
        if (high != kNumberedFlagsHigh || low < kFirstFlagNumber ||
            low >= kFirstFlagNumber + kCount) {
            return false;
        }
        out = this->*kBytes[low - kFirstFlagNumber];
        return true;
    }

private:
    static constexpr std::uint8_t WriteModeFlags::*kBytes[kCount] = {
        &WriteModeFlags::cdTextRead,  &WriteModeFlags::rwSubChannelWrite, &WriteModeFlags::raw2352,
        &WriteModeFlags::rawPq,       &WriteModeFlags::rawPwPacked,       &WriteModeFlags::rawPw,
        &WriteModeFlags::packetMode1,
    };
};
static_assert(sizeof(WriteModeFlags) == 7);

#pragma pack(pop)

} // namespace DrvLib
