// Frames raw 2352-byte CD data sectors: sync, BCD header, EDC and the P and Q parity.
#pragma once

#include "foundation/MSF.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace DrvLib {

inline constexpr std::size_t kRawSectorSize = 2352;

// One complete main-channel sector as written to or read from a CD.
using RawSectorSpan = std::span<std::uint8_t, kRawSectorSize>;

// The header address of a logical block: LBA 0 is 00:02:00. The lead-in's negative LBAs below
// -150 map to minutes 90 to 99, and the 100-minute address space wraps as the disc's own clock
// does, so every LBA gives an address the header can hold.
MSF LbaToSectorAddress(std::int32_t lba);

// The 32-bit error detection code over a byte range (CRC, least significant bit first; stored
// little-endian after the range it protects).
std::uint32_t ComputeEdc(std::span<const std::uint8_t> bytes);

// The P parity (bytes 2076-2247) over the sector from byte 12; run before ComputeEccQ.
void ComputeEccP(RawSectorSpan sector);

// The Q parity (bytes 2248-2351) over the sector from byte 12, P parity included.
void ComputeEccQ(RawSectorSpan sector);

// The builders work in place on a sector whose user data is already there. The address is an
// absolute MSF in binary, written into the header as BCD; a byte above 99 is a failed check
// (KException 4).

// Mode 1, user data at 16-2063. withHeader writes sync, address and mode byte 1; withEdcEcc
// writes the EDC, the zero bytes 2068-2075 and the P and Q parity (over the header as it is).
void BuildMode1Sector(RawSectorSpan sector, MSF address, bool withHeader, bool withEdcEcc);

// Mode 2 without a form: withHeader writes sync, address and mode byte 2; nothing else changes.
void BuildMode2Header(RawSectorSpan sector, MSF address, bool withHeader);

// Mode 2 Form 1, subheader at 16-23 and user data at 24-2071. withEdcEcc writes the EDC and the
// P and Q parity, computed with a zero header as the format requires; without withHeader bytes
// 0-15 end as they were.
void BuildMode2Form1Sector(RawSectorSpan sector, MSF address, bool withHeader, bool withEdcEcc);

// Mode 2 Form 2, subheader at 16-23 and user data at 24-2347. withEdc writes the EDC at 2348;
// without it bytes 2348-2351 stay as they are (a source's zero "no EDC" is kept). Form 2 has no
// parity. Without withHeader bytes 0-15 end as they were.
void BuildMode2Form2Sector(RawSectorSpan sector, MSF address, bool withHeader, bool withEdc);

} // namespace DrvLib
