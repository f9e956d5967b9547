#include "drives/PdiImageReader.h"

#include <array>
#include <initializer_list>

namespace DrvLib {
namespace {

using Bytes8 = std::array<std::uint8_t, 8>;
using Bytes16 = std::array<std::uint8_t, 16>;

constexpr std::uint32_t kHeaderSize = 304;
constexpr std::uint64_t kPlainVolumeOffset = 0x8000;
// The volume descriptors of a user-data track begin at its sector 16.
constexpr std::uint64_t kVolumeOffset = kHeaderSize + 16 * 2048;

constexpr Bytes16 kMagic = {'T', 'T', 'A', 'F', 'M', 'P', 'V',  'O',
                            'B', 'C', 'D', 'I', 'M', 'G', 0x01, 0x00};
constexpr Bytes8 kIso9660 = {0x01, 'C', 'D', '0', '0', '1', 0x01, 0x00};
constexpr Bytes8 kUdf = {0x00, 'B', 'E', 'A', '0', '1', 0x01, 0x00};

// A sync followed by a sector header.
constexpr Bytes16 SyncAndHeader(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, a, b, c, d};
}
// 00:02:00 and 00:02:01, Mode 1, as the scrambler leaves their headers.
constexpr Bytes16 kScrambledFirst = SyncAndHeader(0x01, 0x82, 0x00, 0x61);
constexpr Bytes16 kScrambledSecond = SyncAndHeader(0x01, 0x82, 0x01, 0x61);
constexpr Bytes16 kRawFirst = SyncAndHeader(0x00, 0x02, 0x00, 0x01);

struct Layout {
    std::uint16_t size;
    std::uint16_t tail;
};

} // namespace

bool PdiImageReader::Read(const ImageReadContext& context, ImageTrackTable& table) {
    if (context.HasBytesAt(kPlainVolumeOffset, kIso9660) || !context.HasBytesAt(0, kMagic)) {
        return false;
    }
    if (context.HasBytesAt(kHeaderSize, kScrambledFirst)) {
        for (const Layout layout : {Layout{2368, 304}, Layout{2448, 384}}) {
            if (context.HasBytesAt(kHeaderSize + layout.size, kScrambledSecond)) {
                if (!AddWholeFileTrack(context, table, kHeaderSize, layout.size, 16, layout.tail)) {
                    return false;
                }
                table.tracks.back().scrambled = true;
                return true;
            }
        }
        return false;
    }
    if (context.HasBytesAt(kHeaderSize, kRawFirst)) {
        return AddWholeFileTrack(context, table, kHeaderSize, 2352, 16, 288);
    }
    if (context.HasBytesAt(kVolumeOffset, kIso9660) || context.HasBytesAt(kVolumeOffset, kUdf)) {
        return AddWholeFileTrack(context, table, kHeaderSize, 2048, 0, 0);
    }
    return false;
}

} // namespace DrvLib
