// Field readers shared by the disc file-system readers: little- and big-endian numbers, and
// dates given in a time zone turned into the engine's UTC seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace FileSys {

// The callers check that the bytes lie inside their buffer.
inline std::uint16_t Le16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
inline std::uint32_t Le32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
           (std::uint32_t{at[3]} << 24);
}
inline std::uint16_t Be16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}
inline std::uint32_t Be32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
}

// A date and time of the proleptic Gregorian calendar in a zone offsetMinutes east of UTC.
struct ZonedDateTime {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int offsetMinutes = 0;
};

// Seconds since 1970-01-01 00:00 UTC; none when a field is out of its range (a leap second
// of 60 is taken as 59).
std::optional<std::int64_t> UtcSeconds(const ZonedDateTime& time);

} // namespace FileSys
