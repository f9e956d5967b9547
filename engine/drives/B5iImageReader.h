// B5I and B6I images: one data track of user-data or raw sectors, without a header.
#pragma once

#include "drives/ImageFormatReader.h"

namespace DrvLib {

// A file with an ISO 9660 volume descriptor at 8000h holds 2048-byte sectors. Otherwise it holds
// raw Mode 1 sectors of 2352 bytes, or 2448 with the sub-channel after each; a blank first
// sector with the address 00:00:00 shows that the file begins with the 150-sector pregap
// before LBA 0, which the drive does not present. Anything else is refused.
class B5iImageReader : public ImageFormatReader {
public:
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
};

} // namespace DrvLib
