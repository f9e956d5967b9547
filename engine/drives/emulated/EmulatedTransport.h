// The emulated MMC recorders that a configuration file describes, behind the SCSI transport.
#pragma once

#include "drives/ScsiTransport.h"

#include <filesystem>
#include <memory>

namespace DrvLib {

// The drives of the configuration file, one section per drive letter.
std::unique_ptr<IScsiTransport> CreateEmulatedTransport(const std::filesystem::path& config);

} // namespace DrvLib
