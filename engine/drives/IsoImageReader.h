// ISO images: the 2048-byte user data of every sector of one data track.
#pragma once

#include "drives/ImageFormatReader.h"

namespace DrvLib {

// One data track over the whole file (a partial last sector is not presented); always
// accepted.
class IsoImageReader : public ImageFormatReader {
public:
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
};

} // namespace DrvLib
