// The six-byte date of the call records: local time, one unsigned byte per field.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct tagFileTime {
    std::uint8_t Year;  // year - 1900
    std::uint8_t Month; // 1-12
    std::uint8_t Day;
    std::uint8_t Hour;
    std::uint8_t Minute;
    std::uint8_t Second;
};
#pragma pack(pop)

static_assert(sizeof(tagFileTime) == 6);
static_assert(offsetof(tagFileTime, Month) == 1 && offsetof(tagFileTime, Second) == 5);
