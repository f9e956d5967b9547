#include "drives/B5iImageReader.h"
#include "drives/BinCueImageReader.h"
#include "drives/CdiImageReader.h"
#include "drives/CompanionFiles.h"
#include "drives/DmgImageReader.h"
#include "drives/GiImageReader.h"
#include "drives/ImageFormatReader.h"
#include "drives/ImgImageReader.h"
#include "drives/IsoImageReader.h"
#include "drives/MdsImageReader.h"
#include "drives/NrgImageReader.h"
#include "drives/PdiImageReader.h"
#include "foundation/KFile.h"

#include <algorithm>
#include <array>
#include <limits>

namespace DrvLib {
namespace {

template <class Reader>
std::unique_ptr<ImageFormatReader> Make() {
    return std::make_unique<Reader>();
}

// The extensions in the order the image-file drive tries them; b5i and b6i share one reader.
constexpr std::array<ImageFormatEntry, 11> kImageFormats = {{
    {u"iso", &Make<IsoImageReader>},
    {u"nrg", &Make<NrgImageReader>},
    {u"cdi", &Make<CdiImageReader>},
    {u"gi", &Make<GiImageReader>},
    {u"pdi", &Make<PdiImageReader>},
    {u"mdf", &Make<MdsImageReader>},
    {u"img", &Make<ImgImageReader>},
    {u"dmg", &Make<DmgImageReader>},
    {u"bin", &Make<BinCueImageReader>},
    {u"b5i", &Make<B5iImageReader>},
    {u"b6i", &Make<B5iImageReader>},
}};

} // namespace

std::size_t ImageReadContext::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    if (offset >= imageSize ||
        offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        file.Seek(static_cast<std::int64_t>(offset), 0) != 0) {
        return 0;
    }
    return file.Read(into.data(), into.size());
}

bool ImageReadContext::HasBytesAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
    std::array<std::uint8_t, 64> found{};
    if (bytes.size() > found.size()) {
        return false;
    }
    const std::span<std::uint8_t> into(found.data(), bytes.size());
    return ReadAt(offset, into) == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), found.begin());
}

std::optional<KString> ImageReadContext::FindCompanion(const char* extension) const {
    return FindCompanionFile(imagePath, extension);
}

bool AddWholeFileTrack(const ImageReadContext& context, ImageTrackTable& table, std::uint32_t skip,
                       std::uint16_t sectorSize, std::uint16_t head, std::uint16_t tail) {
    if (sectorSize == 0 || context.imageSize < skip) {
        return false;
    }
    const std::uint64_t sectors = std::min<std::uint64_t>((context.imageSize - skip) / sectorSize,
                                                          std::numeric_limits<std::int32_t>::max());
    ImageTrackEntry& track = table.AddTrack(0, static_cast<std::int32_t>(sectors));
    track.skip = skip;
    track.sectorSize = sectorSize;
    track.head = head;
    track.tail = tail;
    return true;
}

void AddProbedTrack(ImageTrackTable& table) {
    table.AddTrack(0, 0).probe = true;
}

std::span<const ImageFormatEntry> ImageFormats() {
    return kImageFormats;
}

std::unique_ptr<ImageFormatReader> MakeImageFormatReader(const KString& extension) {
    for (const ImageFormatEntry& format : kImageFormats) {
        if (extension.CompareIgnoreCase(format.extension) == 0) {
            return format.make != nullptr ? format.make() : nullptr;
        }
    }
    return nullptr;
}

} // namespace DrvLib
