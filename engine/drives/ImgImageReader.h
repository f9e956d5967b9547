// IMG images: with a CCD control file, with a CUE sheet, or bare.
#pragma once

#include "drives/ImageFormatReader.h"

namespace DrvLib {

// The companion beside the image decides, in this order: its base name + ".ccd" (the CCD
// reader), + ".cue" (the sheet, as for a BIN image); without either the whole file is one
// track whose layout its first sector shows.
class ImgImageReader : public ImageFormatReader {
public:
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
};

} // namespace DrvLib
