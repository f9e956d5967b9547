// CCD control files come from outside: the parser and the common pass over a small image must
// refuse anything malformed, never crash or run away.
#include "drives/CcdImageReader.h"
#include "foundation/KFile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

// Raw sectors of every mode byte the probe knows, and one it does not.
std::array<std::uint8_t, 48 * 2352> g_image = [] {
    std::array<std::uint8_t, 48 * 2352> bytes{};
    for (std::size_t s = 0; s < 48; ++s) {
        bytes[s * 2352 + 15] = static_cast<std::uint8_t>(s % 4);
        bytes[s * 2352 + 18] = static_cast<std::uint8_t>(s % 2 == 0 ? 0x20 : 0x08);
    }
    return bytes;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > DrvLib::kMaxCcdControlBytes) {
        return 0;
    }
    // The last byte chooses how much of the image the control file gets.
    const std::uint64_t imageSize =
        size > 0 ? (std::uint64_t{data[size - 1]} * 1031) % (g_image.size() + 1) : 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DrvLib::ImageTrackTable table;
    table.imageSize = imageSize;
    if (!DrvLib::CcdImageReader::FillTable(text, table)) {
        return 0;
    }
    FILE* stream = fmemopen(g_image.data(), imageSize > 0 ? imageSize : 1, "rb");
    if (stream == nullptr) {
        return 0;
    }
    KFile file(stream);
    if (table.Complete(file)) {
        // Every address of the disc lies in a track whose sectors the image holds whole.
        const std::int64_t end = std::min<std::int64_t>(table.Capacity(), 4096);
        for (std::int64_t lba = 0; lba < end; ++lba) {
            const int i = table.FindTrack(lba);
            if (i < 0) {
                continue;
            }
            const DrvLib::ImageTrackEntry& track = table.tracks[static_cast<std::size_t>(i)];
            const std::int64_t offset = static_cast<std::int64_t>(track.fileOffset) +
                                        (lba - track.start) * track.sectorSize;
            if (offset < 0 || static_cast<std::uint64_t>(offset) + track.sectorSize > imageSize) {
                __builtin_trap();
            }
        }
    }
    std::fclose(stream);
    return 0;
}
