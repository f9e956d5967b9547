// BIN images with the CUE sheet beside them, and BIN images without one.
#pragma once

#include "drives/CueSheet.h"
#include "drives/ImageFormatReader.h"
#include "foundation/KString.h"

namespace DrvLib {

// With a sheet (the image's base name + ".cue"), the tracks of its first FILE in one session:
// each track starts at its INDEX 01, presents the sectors the file holds before it from its
// INDEX 00 on (for the first track, everything from the start of the file) and a PREGAP as
// silence, and its data runs to the next track's first index, the last one's to the end of the
// file. The image's own file holds the data. Without a sheet, one track whose layout the first
// sector shows.
//
// Sheet errors pass as the sheet reader's KException (18 for a FILE that cannot be found).
class BinCueImageReader : public ImageFormatReader {
public:
    bool Read(const ImageReadContext& context, ImageTrackTable& table) override;
    // The tracks of the given sheet over the image (IMG images with a sheet come here too).
    bool ReadWithSheet(const ImageReadContext& context, const KString& sheetPath,
                       ImageTrackTable& table);
    // The tracks of a parsed sheet; false when its first FILE's indexes cannot describe a
    // disc (no FILE, a track before the one it follows, INDEX 00 after INDEX 01).
    static bool FillTable(const CueSheet& sheet, ImageTrackTable& table);
};

} // namespace DrvLib
