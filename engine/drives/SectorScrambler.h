// Scrambles the data part of a raw CD sector as it is recorded on the disc.
#pragma once

#include "drives/SectorFraming.h"

namespace DrvLib {

// XORs bytes 12-2351 in place with the scrambler's sequence (15-bit shift register x^15 + x + 1,
// preset to 1); the sync stays as it is. Applying it twice gives the input back.
void ScrambleSector(RawSectorSpan sector);

} // namespace DrvLib
