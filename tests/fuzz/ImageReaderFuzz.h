// What the image-reader fuzz targets share: an image held in memory, read by one format reader
// and completed by the common pass, whose tracks must then lie inside the image.
#pragma once

#include "drives/ImageFormatReader.h"
#include "foundation/KFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace imagefuzz {

// Completes the table over the image in stream; traps when an accepted table places a track's
// sectors outside the image.
inline void CompleteAndCheck(DrvLib::ImageTrackTable& table, FILE* stream) {
    KFile file(stream);
    if (!table.Complete(file)) {
        return;
    }
    for (const DrvLib::ImageTrackEntry& track : table.tracks) {
        const std::uint64_t bytes =
            std::uint64_t{track.sectorSize} * static_cast<std::uint64_t>(track.length);
        if (track.sectorSize == 0 || track.fileOffset > table.imageSize ||
            bytes > table.imageSize - track.fileOffset) {
            __builtin_trap();
        }
    }
}

// The input is the whole image file.
inline void ReadImage(DrvLib::ImageFormatReader& reader, const std::uint8_t* data,
                      std::size_t size) {
    std::vector<std::uint8_t> image(data, data + size);
    image.push_back(0); // fmemopen needs a buffer even for an empty image
    FILE* stream = fmemopen(image.data(), size > 0 ? size : 1, "rb");
    if (stream == nullptr) {
        return;
    }
    DrvLib::ImageTrackTable table;
    table.imageSize = size;
    const KString path("/fuzz/image");
    {
        KFile file(stream);
        const DrvLib::ImageReadContext context{path, file, size};
        if (!reader.Read(context, table)) {
            std::fclose(stream);
            return;
        }
    }
    CompleteAndCheck(table, stream);
    std::fclose(stream);
}

} // namespace imagefuzz
