#include "drives/ImageDeviceFactory.h"

#include "drives/VDImageDevice.h"
#include "foundation/FileFunctions.h"

namespace DrvLib {

AutoPtr<MMDevice> CreateImageDeviceForFile(const KString& path, bool replaceOnFirstWrite,
                                           MediumType medium, const ImageDeviceLog& log) {
    if (StatPath(path) == 0) {
        return AutoPtr<MMDevice>(std::make_unique<VDImageDevice>(path, replaceOnFirstWrite));
    }
    if (log) {
        const KString name = medium.GetCode() < kMediumCodeCount
                                 ? medium.Name()
                                 : MediumType(MediumCode::Unknown).Name();
        log(KString(u"Could not create image device for ") + name + KString(u" disc type."));
    }
    return AutoPtr<MMDevice>();
}

} // namespace DrvLib
