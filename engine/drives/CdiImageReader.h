// CDI images: the tracks' sectors first, then a descriptor found through the footer at the end
// of the file.
#pragma once

#include "drives/ImageFormatReader.h"

namespace DrvLib {

// The footer (numbers little-endian) is the version and the descriptor's offset, from the start
// of the file (versions 80000004h and 80000005h) or back from its end (80000006h). The
// descriptor lists sessions and their track records; each track's pregap is stored before it
// and presented, and the tracks follow one another from offset 0. Every read stays inside the
// descriptor; a record cut short refuses the image.
class CdiImageReader : public ImageFormatReader {
public:
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
};

} // namespace DrvLib
