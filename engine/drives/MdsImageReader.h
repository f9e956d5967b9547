// MDF images with the MDS descriptor beside them (the image's base name + ".mds").
#pragma once

#include "drives/ImageFormatReader.h"

#include <cstdint>
#include <span>

namespace DrvLib {

// The descriptor (version 1.3, numbers little-endian) names the medium: a DVD (type 12h) is one
// 2048-byte data track over the whole .mdf; a CD (type 00h) has session blocks from byte 88,
// then the 80-byte entries of all sessions and an 8-byte extra block per entry. Each entry with
// a mode is a track (layout from the mode, sector size, INDEX 01 address; its length from the
// extra block); the tracks follow one another in the .mdf from offset 0.
class MdsImageReader : public ImageFormatReader {
public:
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
    // The tracks a descriptor gives the .mdf; false for a descriptor that is damaged or of
    // another kind.
    static bool ReadDescriptor(std::span<const std::uint8_t> descriptor,
                               const ImageReadContext& mdf, ImageTrackTable& table);
};

} // namespace DrvLib
