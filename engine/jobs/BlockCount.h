// The number of blocks a byte count fills, as projects lay out files in 2048-byte sectors.
#pragma once

#include "foundation/KException.h"

#include <cstdint>

namespace Projects {

// The whole blocks that hold the bytes (the quotient rounded up); 0 bytes give countForZero.
// A block size of 0 is a failed check.
inline std::uint64_t BlockCount(std::uint64_t bytes, std::uint64_t countForZero,
                                std::uint32_t blockSize) {
    CheckOrThrow(blockSize != 0, "Invalid block size");
    if (bytes == 0) {
        return countForZero;
    }
    return bytes / blockSize + (bytes % blockSize != 0 ? 1 : 0);
}

} // namespace Projects
