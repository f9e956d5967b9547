// NRG images: the tracks' sectors first, then chunks describing sessions and tracks, found
// through the footer at the end of the file.
#pragma once

#include "drives/ImageFormatReader.h"

namespace DrvLib {

// The footer is "NER5" with a 64-bit offset of the chunk area (version 2) or "NERO" with a
// 32-bit one (version 1). The chunks (tag, big-endian 32-bit size, body) are walked in order:
// every SINF chunk is a session of that many tracks, and the sessions take the CUE chunks (each
// with the DAO chunk after it) and ETN chunks in order as their track lists. Tracks keep the
// layout their mode gives and the sectors the file stores before INDEX 01 are presented as
// their pregap. Every size, count and offset is checked against its chunk and the file; a
// mode without a known sector size refuses the image.
class NrgImageReader : public ImageFormatReader {
public:
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
};

} // namespace DrvLib
