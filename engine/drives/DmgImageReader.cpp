#include "drives/DmgImageReader.h"

namespace DrvLib {

bool DmgImageReader::Read(const ImageReadContext&, ImageTrackTable& table) {
    AddProbedTrack(table);
    return true;
}

} // namespace DrvLib
