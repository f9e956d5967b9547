// Turns an image path into a device: the image-file drive for an existing image file.
#pragma once

#include "drives/MMDevice.h"
#include "drives/MediumType.h"
#include "foundation/AutoPtr.h"
#include "foundation/KString.h"

#include <functional>

namespace DrvLib {

// Where the factory writes its log line (the engine passes its event hub).
using ImageDeviceLog = std::function<void(const KString& line)>;

// An existing file becomes a VDImageDevice, whose construction may throw (16, 15 or a CUE
// sheet's code). A path that names no file would become a recorder image of the medium's
// kind, which writes the image; those devices are not built yet, so every medium code logs
// "Could not create image device for <medium name> disc type." and gives no device.
AutoPtr<MMDevice> CreateImageDeviceForFile(const KString& path, bool replaceOnFirstWrite,
                                           MediumType medium, const ImageDeviceLog& log);

} // namespace DrvLib
