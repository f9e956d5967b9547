// DMG images: one data track whose layout its first sector shows.
#pragma once

#include "drives/ImageFormatReader.h"

namespace DrvLib {

// The whole file is one track of 2352-byte raw sectors when the first sector's mode byte says
// Mode 1 or 2, else of 2048-byte sectors; always accepted.
class DmgImageReader : public ImageFormatReader {
public:
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
};

} // namespace DrvLib
