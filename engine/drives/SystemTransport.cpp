#include "drives/SystemTransport.h"

#include "drives/CompositeTransport.h"
#include "drives/SgioTransport.h"
#include "drives/emulated/EmulatedTransport.h"

#include <cstdlib>

namespace DrvLib {

std::unique_ptr<IScsiTransport> CreateSystemTransport() {
    auto real = std::make_unique<SgioTransport>();
    const char* config = std::getenv(kEmulatedDrivesVariable);
    if (config == nullptr || *config == '\0') {
        return real;
    }
    std::unique_ptr<IScsiTransport> emulated = CreateEmulatedTransport(config);
    if (!emulated) {
        return real;
    }
    return std::make_unique<CompositeTransport>(std::move(real), std::move(emulated));
}

} // namespace DrvLib
