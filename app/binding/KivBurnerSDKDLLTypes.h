// Engine-side packed records that the binding builds itself (the others are the call records
// the engine interface shares).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One track of a raw project's structure, as SetRAWStructure reads it.
struct TRawTrackToAdd {
    std::int32_t Number;
    std::int32_t Index;
    std::int32_t Format;         // TRawwriteTrackFormat
    std::int32_t DataTypeMask;   // TRawwriteDataTypeFlags bits
    std::int32_t IgnoreDataMask; // TRawwriteDataTypeFlags bits
    std::int32_t StartAddress;
    std::int32_t Length;
    std::int64_t Offset;
    std::uint8_t Reserved[16];
};
#pragma pack(pop)

static_assert(sizeof(TRawTrackToAdd) == 52);
static_assert(offsetof(TRawTrackToAdd, Offset) == 28);
