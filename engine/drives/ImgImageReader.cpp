#include "drives/ImgImageReader.h"

#include "drives/BinCueImageReader.h"
#include "drives/CcdImageReader.h"

namespace DrvLib {

bool ImgImageReader::Read(const ImageReadContext& context, ImageTrackTable& table) {
    if (const std::optional<KString> control = context.FindCompanion(".ccd")) {
        return CcdImageReader().ReadWithControl(context, *control, table);
    }
    if (const std::optional<KString> sheet = context.FindCompanion(".cue")) {
        return BinCueImageReader().ReadWithSheet(context, *sheet, table);
    }
    AddProbedTrack(table);
    return true;
}

} // namespace DrvLib
