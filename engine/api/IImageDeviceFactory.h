// Makes the image-file drive for an image path; the engine object is the one that does.
#pragma once

#include "drives/MMDevice.h"
#include "foundation/AutoPtr.h"
#include "foundation/KString.h"

namespace NewSDK {

class IImageDeviceFactory {
public:
    IImageDeviceFactory(const IImageDeviceFactory&) = delete;
    IImageDeviceFactory& operator=(const IImageDeviceFactory&) = delete;
    virtual ~IImageDeviceFactory() = default;

    // The device for the path, owned by the caller; null when none can be made. A file that is
    // there but cannot be opened as an image throws its KException.
    virtual AutoPtr<DrvLib::MMDevice> CreateImageDevice(const KString& path) = 0;

protected:
    IImageDeviceFactory() = default;
};

} // namespace NewSDK
