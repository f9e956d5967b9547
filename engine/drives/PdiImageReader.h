// PDI images: a 304-byte header, then one data track of user-data, raw or scrambled raw sectors.
#pragma once

#include "drives/ImageFormatReader.h"

namespace DrvLib {

// The layout comes from the first sectors: scrambled raw sectors of 2368 or 2448 bytes (the
// track is descrambled as it is read), raw 2352-byte Mode 1 sectors, or 2048-byte sectors of
// an ISO 9660 or UDF volume. A header without the format's magic, a plain ISO 9660 image and
// data of any other form are refused.
class PdiImageReader : public ImageFormatReader {
public:
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
};

} // namespace DrvLib
