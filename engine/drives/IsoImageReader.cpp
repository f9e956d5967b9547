#include "drives/IsoImageReader.h"

namespace DrvLib {

bool IsoImageReader::Read(const ImageReadContext& context, ImageTrackTable& table) {
    return AddWholeFileTrack(context, table, 0, 2048, 0, 0);
}

} // namespace DrvLib
