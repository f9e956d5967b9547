// GI images: a 152-byte header, then one data track of 2048-byte sectors.
#pragma once

#include "drives/ImageFormatReader.h"

namespace DrvLib {

// Accepted only when the header's signature at 96 names a data image; the two other kinds the
// format knows, and anything else, are refused.
class GiImageReader : public ImageFormatReader {
public:
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
};

} // namespace DrvLib
