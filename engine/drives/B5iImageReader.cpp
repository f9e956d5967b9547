#include "drives/B5iImageReader.h"

#include <array>

namespace DrvLib {
namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

constexpr std::uint64_t kVolumeOffset = 0x8000;
constexpr std::array<std::uint8_t, 8> kIso9660 = {0x01, 'C', 'D', '0', '0', '1', 0x01, 0x00};

// The end of the first sector's Q parity, which tells a blank Mode 1 sector at 00:00:00 (the
// pregap's first) from one at 00:02:00 (LBA 0).
constexpr std::uint64_t kParityTailOffset = 2336;
constexpr Bytes16 kPregapTail = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x00, 0x48, 0x00, 0xD8};
constexpr std::uint32_t kPregapSectors = 150;

// What follows the first 2352 bytes: the first sector's sub-channel (P of a pregap, then Q of
// track 1, index 0), or the second sector's sync and header.
constexpr std::uint64_t kSecondOffset = 2352;
constexpr Bytes16 kSubChannel = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x01, 0x00, 0x00};
constexpr Bytes16 SyncAndHeader(std::uint8_t minute, std::uint8_t second) {
    return {0x00, 0xFF, 0xFF, 0xFF, 0xFF,   0xFF,   0xFF, 0xFF,
            0xFF, 0xFF, 0xFF, 0x00, minute, second, 0x01, 0x01};
}
constexpr Bytes16 kPregapSecond = SyncAndHeader(0x00, 0x00);
constexpr Bytes16 kTrackSecond = SyncAndHeader(0x00, 0x02);

} // namespace

bool B5iImageReader::Read(const ImageReadContext& context, ImageTrackTable& table) {
    if (context.HasBytesAt(kVolumeOffset, kIso9660)) {
        return AddWholeFileTrack(context, table, 0, 2048, 0, 0);
    }
    const std::uint32_t pregap =
        context.HasBytesAt(kParityTailOffset, kPregapTail) ? kPregapSectors : 0;
    std::uint16_t size = 0;
    std::uint16_t tail = 0;
    if (context.HasBytesAt(kSecondOffset, kSubChannel)) {
        size = 2448;
        tail = 384;
    } else if (context.HasBytesAt(kSecondOffset, kPregapSecond) ||
               context.HasBytesAt(kSecondOffset, kTrackSecond)) {
        size = 2352;
        tail = 288;
    } else {
        return false;
    }
    return AddWholeFileTrack(context, table, pregap * size, size, 16, tail);
}

} // namespace DrvLib
