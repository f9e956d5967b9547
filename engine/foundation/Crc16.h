// The CRC-16/CCITT step (polynomial 0x1021, most significant bit first) of sub-channel Q and
// CD-Text.
#pragma once

#include <cstddef>
#include <cstdint>

// The caller supplies the initial value and applies any final inversion.
std::uint16_t UpdateCrc16(std::uint16_t crc, const void* bytes, std::size_t count) noexcept;
