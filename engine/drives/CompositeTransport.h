// Real and emulated drives as one list of drives.
#pragma once

#include "drives/ScsiTransport.h"

#include <memory>

namespace DrvLib {

// The drives of both transports in name order; an emulated drive hides the real drive with the
// same name, so a configured letter always reaches the emulator.
class CompositeTransport final : public IScsiTransport {
public:
    CompositeTransport(std::unique_ptr<IScsiTransport> real,
                       std::unique_ptr<IScsiTransport> emulated);

    std::vector<DriveInfo> ListDrives() override;
    // Opens through the transport whose drive has that name now.
    std::unique_ptr<IScsiDrive> Open(const DriveInfo& drive) override;

private:
    std::unique_ptr<IScsiTransport> real_;
    std::unique_ptr<IScsiTransport> emulated_;
};

} // namespace DrvLib
