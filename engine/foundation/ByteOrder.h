// Byte-order swaps for big-endian command fields and file-system fields.
#pragma once

#include <cstdint>

constexpr std::uint16_t ByteSwap16(std::uint16_t v) noexcept {
    return __builtin_bswap16(v);
}

constexpr std::uint32_t ByteSwap32(std::uint32_t v) noexcept {
    return __builtin_bswap32(v);
}
