// Reading what a drive answered: bounded big-endian fields, and the host-order fields of the
// answer blocks that device operations hand back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace DrvLib {

// A drive's answer is outside input: its length fields are checked before the body is read.
// A view of answer bytes whose reads never leave it: a field that does not lie wholly inside
// reads as 0, and cutting a view to a declared length never makes it longer.
class DriveAnswer {
public:
    constexpr DriveAnswer() = default;
    constexpr explicit DriveAnswer(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    constexpr std::size_t Size() const { return bytes_.size(); }
    constexpr std::span<const std::uint8_t> Bytes() const { return bytes_; }

    // The first count bytes, or all when the answer is shorter.
    constexpr DriveAnswer First(std::size_t count) const {
        return DriveAnswer(bytes_.first(std::min(count, bytes_.size())));
    }
    // count bytes from pos, cut to the answer; empty when pos lies past it.
    constexpr DriveAnswer Part(std::size_t pos, std::size_t count) const {
        if (pos >= bytes_.size()) {
            return DriveAnswer();
        }
        return DriveAnswer(bytes_.subspan(pos, std::min(count, bytes_.size() - pos)));
    }
    constexpr DriveAnswer From(std::size_t pos) const { return Part(pos, bytes_.size()); }

    constexpr std::uint8_t U8(std::size_t pos) const {
        return pos < bytes_.size() ? bytes_[pos] : 0;
    }
    constexpr bool Bit(std::size_t pos, unsigned bit) const { return ((U8(pos) >> bit) & 1u) != 0; }
    constexpr std::uint16_t Be16(std::size_t pos) const {
        return static_cast<std::uint16_t>(Be(pos, 2));
    }
    constexpr std::uint32_t Be24(std::size_t pos) const { return Be(pos, 3); }
    constexpr std::uint32_t Be32(std::size_t pos) const { return Be(pos, 4); }
    // True when a byte of the count bytes from pos (cut to the answer) is not zero.
    constexpr bool AnyNonZero(std::size_t pos, std::size_t count) const {
        const DriveAnswer part = Part(pos, count);
        return std::any_of(part.bytes_.begin(), part.bytes_.end(),
                           [](std::uint8_t b) { return b != 0; });
    }

private:
    constexpr std::uint32_t Be(std::size_t pos, std::size_t width) const {
        if (pos > bytes_.size() || width > bytes_.size() - pos) {
            return 0;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = value << 8 | bytes_[pos + i];
        }
        return value;
    }

    std::span<const std::uint8_t> bytes_;
};

// The 16- and 32-bit fields that device operations turn from the drive's big-endian form into
// host order inside the caller's block (disc and track information, the capabilities page).
inline std::uint16_t HostField16(const std::uint8_t* at) {
    std::uint16_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline std::uint32_t HostField32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}
inline void SetHostField16(std::uint8_t* at, std::uint16_t value) {
    std::memcpy(at, &value, sizeof value);
}
inline void SetHostField32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

} // namespace DrvLib
