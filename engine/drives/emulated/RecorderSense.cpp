#include "drives/emulated/RecorderSense.h"

#include "drives/emulated/MmcBytes.h"

namespace DrvLib::Emulated {

void FillSense(SenseBytes& out, SenseCode sense, std::optional<std::uint16_t> progress,
               std::optional<std::uint16_t> field, bool fieldInCdb,
               std::optional<std::uint32_t> information) {
    out.fill(0);
    out[0] = 0x70; // current error, fixed format
    out[2] = sense.key;
    out[7] = static_cast<std::uint8_t>(out.size() - 8);
    out[12] = sense.asc;
    out[13] = sense.ascq;
    if (information) {
        out[0] |= 0x80;
        Put32(out, 3, *information);
    }
    if (progress) {
        out[15] = 0x80;
        Put16(out, 16, *progress);
    } else if (field) {
        out[15] = static_cast<std::uint8_t>(0x80u | (fieldInCdb ? 0x40u : 0x00u));
        Put16(out, 16, *field);
    }
}

} // namespace DrvLib::Emulated
