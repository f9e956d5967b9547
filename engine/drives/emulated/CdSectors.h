// Raw CD sectors as the emulated recorder stores them: built from what the host sends, and
// taken apart again for READ(10) and READ CD.
#pragma once

#include "drives/SectorFraming.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace DrvLib::Emulated {

// READ CD's expected sector types; also what a stored sector turns out to be.
enum class SectorType : std::uint8_t {
    Any = 0,
    Audio = 1,
    Mode1 = 2,
    Mode2Formless = 3,
    Mode2Form1 = 4,
    Mode2Form2 = 5,
};

// Builds the stored sector of one block from the host's bytes for a data form (cue sheet byte
// 3, bits 0-5; track at once maps its data block type to one). host holds exactly
// DataForm::HostBytes(form) bytes; the forms the drive generates take none.
void BuildSectorFromHost(std::uint8_t form, std::int32_t lba, std::span<const std::uint8_t> host,
                         RawSectorSpan sector);

// What a stored sector is: audio in an audio track, else by its mode byte and sub-header.
SectorType ClassifySector(std::span<const std::uint8_t, kRawSectorSize> sector, bool dataTrack);

// Where the parts of a sector of a type lie (offset, size; size 0 when it has no such part).
struct SectorParts {
    std::size_t syncOffset, syncSize;
    std::size_t headerOffset, headerSize;
    std::size_t subheaderOffset, subheaderSize;
    std::size_t userOffset, userSize;
    std::size_t edcOffset, edcSize;
};
SectorParts PartsOf(SectorType type);

// Checks a data sector as the host recorded it, already descrambled: sync, a mode byte of 1 or
// 2 and the EDC its form has. False with the offset of the first field that is wrong.
bool CheckDataSector(std::span<const std::uint8_t, kRawSectorSize> sector, std::size_t& bad);

// The data form that track at once writing uses for a data block type; false for a type the
// recorder does not write.
bool FormOfBlockType(std::uint8_t blockType, std::uint8_t& form);

} // namespace DrvLib::Emulated
