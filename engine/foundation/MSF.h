// A CD address as minute, second and frame (75 frames a second), and its sector numbers.
#pragma once

#include "foundation/KString.h"

#include <compare>
#include <cstdint>

struct MSF {
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t frame = 0;

    constexpr MSF() = default;
    constexpr MSF(std::uint8_t m, std::uint8_t s, std::uint8_t f)
        : minute(m), second(s), frame(f) {}

    bool IsZero() const { return minute == 0 && second == 0 && frame == 0; }
    bool IsNonZero() const { return !IsZero(); }

    // Frames modulo 75 and seconds modulo 60 carry on; minutes wrap as a byte.
    MSF& operator+=(const MSF& other);
    friend MSF operator+(MSF a, const MSF& b) { return a += b; }
    // After 99:59:74 comes 00:00:00, before 00:00:00 comes 99:59:74.
    MSF& operator++();
    MSF operator++(int);
    MSF& operator--();
    MSF operator--(int);
    // The difference of the two frame counts (MsfToFrames) as an address.
    friend MSF operator-(const MSF& a, const MSF& b);
    // Minute, then second, then frame.
    friend auto operator<=>(const MSF&, const MSF&) = default;

    // Turns the three bytes into BCD in place (KException 4 when one is above 99).
    MSF& ToBcd();

    // count + offset; a negative sum lies in the lead-in and has 450000 added first, so that
    // MsfToFrames gives the count back. Callers pass a sector address (LBA) with offset 150.
    static MSF FromFrames(std::int32_t count, std::int32_t offset);
};

void FramesToMsf(std::int32_t count, std::int32_t offset, std::uint8_t& minute,
                 std::uint8_t& second, std::uint8_t& frame);

// minute * 4500 + second * 75 + frame; minutes of 90 and more lie in the lead-in and give
// negative values (450150 subtracted).
std::int32_t MsfToFrames(std::uint8_t minute, std::uint8_t second, std::uint8_t frame);
std::int32_t MsfToFrames(const MSF& msf);
// The minute in the lowest byte, then the second, then the frame.
std::int32_t MsfToFrames(std::uint32_t packed);

// "mm:ss:ff" of the count (offset 0), as CUE sheets write it.
KString FramesToTimeText(std::int32_t count);

// 0-99 to packed BCD; a larger value is a failed check (KException 4).
std::uint8_t ToBcd(std::uint8_t value);
