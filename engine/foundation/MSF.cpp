#include "foundation/MSF.h"

#include "foundation/KException.h"

namespace {

constexpr std::int64_t kFramesPerMinute = 4500;
constexpr std::int64_t kLeadInWrap = 450000;

} // namespace

MSF& MSF::operator+=(const MSF& other) {
    const unsigned f = unsigned{frame} + other.frame;
    const unsigned s = unsigned{second} + other.second + f / 75;
    frame = static_cast<std::uint8_t>(f % 75);
    second = static_cast<std::uint8_t>(s % 60);
    minute = static_cast<std::uint8_t>(minute + other.minute + s / 60);
    return *this;
}

MSF& MSF::operator++() {
    if (++frame < 75) {
        return *this;
    }
    frame = 0;
    if (++second < 60) {
        return *this;
    }
    second = 0;
    minute = minute == 99 ? 0 : static_cast<std::uint8_t>(minute + 1);
    return *this;
}

MSF MSF::operator++(int) {
    MSF before = *this;
    ++*this;
    return before;
}

MSF& MSF::operator--() {
    if (frame > 0) {
        --frame;
        return *this;
    }
    frame = 74;
    if (second > 0) {
        --second;
        return *this;
    }
    second = 59;
    minute = minute == 0 ? 99 : static_cast<std::uint8_t>(minute - 1);
    return *this;
}

MSF MSF::operator--(int) {
    MSF before = *this;
    --*this;
    return before;
}

MSF operator-(const MSF& a, const MSF& b) {
    return MSF::FromFrames(MsfToFrames(a) - MsfToFrames(b), 0);
}

MSF& MSF::ToBcd() {
    const MSF bcd(::ToBcd(minute), ::ToBcd(second), ::ToBcd(frame));
    *this = bcd;
    return *this;
}

MSF MSF::FromFrames(std::int32_t count, std::int32_t offset) {
    MSF msf;
    FramesToMsf(count, offset, msf.minute, msf.second, msf.frame);
    return msf;
}

void FramesToMsf(std::int32_t count, std::int32_t offset, std::uint8_t& minute,
                 std::uint8_t& second, std::uint8_t& frame) {
    std::int64_t n = std::int64_t{count} + offset;
    if (n < 0) {
        n += kLeadInWrap;
    }
    // Sums beyond the address range wrap as 32-bit values, as sector numbers do.
    const auto u = static_cast<std::uint32_t>(n);
    minute = static_cast<std::uint8_t>(u / kFramesPerMinute);
    second = static_cast<std::uint8_t>(u / 75 % 60);
    frame = static_cast<std::uint8_t>(u % 75);
}

std::int32_t MsfToFrames(std::uint8_t minute, std::uint8_t second, std::uint8_t frame) {
    std::int32_t n = minute * 4500 + second * 75 + frame;
    if (minute >= 90) {
        n -= 450150;
    }
    return n;
}

std::int32_t MsfToFrames(const MSF& msf) {
    return MsfToFrames(msf.minute, msf.second, msf.frame);
}

std::int32_t MsfToFrames(std::uint32_t packed) {
    return MsfToFrames(static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                       static_cast<std::uint8_t>(packed >> 16));
}

KString FramesToTimeText(std::int32_t count) {
    const MSF msf = MSF::FromFrames(count, 0);
    return KString::FromFormat(u"%2.2d:%2.2d:%2.2d", msf.minute, msf.second, msf.frame);
}

std::uint8_t ToBcd(std::uint8_t value) {
    if (value > 99) {
        throw KException(KException::kCheckFailed, KString("BCD value out of range"));
    }
    return static_cast<std::uint8_t>((value / 10) << 4 | value % 10);
}
