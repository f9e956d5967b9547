// IMG images described by the CCD control file beside them.
#pragma once

#include "drives/ImageFormatReader.h"
#include "foundation/KString.h"

#include <cstdint>
#include <string_view>

namespace DrvLib {

// The longest control file read; real ones, CD-Text included, stay far below it.
inline constexpr std::uint64_t kMaxCcdControlBytes = 1u << 20;

// The control file gives the sessions and tracks: each [TRACK n] section its mode (0 audio,
// 1 Mode 1, 2 Mode 2 Form 1, anything else probed from the first sector), the TOC entries each
// track's start (point n's PLBA), its session and every session's lead-out (point A2h). The
// image holds 2352-byte sectors, sessions back to back; a track whose section has an INDEX 0
// keeps its pregap in the file before it, so the track before it ends there.
class CcdImageReader : public ImageFormatReader {
public:
    // With the control file beside the image (its base name + ".ccd"); refused without one.
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
    // The tracks of that control file over the image; refused when it cannot be read or is
    // longer than kMaxCcdControlBytes.
    bool ReadWithControl(const ImageReadContext& context, const KString& controlPath,
                         ImageTrackTable& table);
    // The tracks of a control file's text; false when it is not version 3, its counts are out
    // of range, a value cannot be read, an entry is missing, or the tracks and sessions do not
    // follow one another.
    static bool FillTable(std::string_view text, ImageTrackTable& table);
};

} // namespace DrvLib
