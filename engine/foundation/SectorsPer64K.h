// The number of sectors in one 64 KiB read, the chunk of the image, track and verify tasks.
#pragma once

#include "foundation/KException.h"

#include <cstdint>

// 65536 / sectorSize: 32 for 2048-byte sectors, 27 for 2352. A size of 0 is a failed check.
inline std::uint32_t SectorsPer64K(std::uint32_t sectorSize) {
    CheckOrThrow(sectorSize != 0, "Invalid sector size");
    return 65536 / sectorSize;
}
