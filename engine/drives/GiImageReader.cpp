#include "drives/GiImageReader.h"

#include <array>

namespace DrvLib {
namespace {

constexpr std::uint64_t kSignatureOffset = 96;
constexpr std::uint32_t kHeaderSize = 152;
constexpr std::array<std::uint8_t, 7> kDataSignature = {0x00, 0x00, 0x22, 0x22, 0x22, 0x22, 0x2A};

} // namespace

bool GiImageReader::Read(const ImageReadContext& context, ImageTrackTable& table) {
    return context.HasBytesAt(kSignatureOffset, kDataSignature) &&
           AddWholeFileTrack(context, table, kHeaderSize, 2048, 0, 0);
}

} // namespace DrvLib
