// The drives the engine works with: the system's real drives and, when configured, emulated ones.
#pragma once

#include "drives/ScsiTransport.h"

#include <memory>

namespace DrvLib {

// The environment variable that names the emulated drives' configuration file.
inline constexpr const char* kEmulatedDrivesVariable = "TESSARY_EMULATED_DRIVES";

// The real drives (SG_IO), and the emulated drives of the file that TESSARY_EMULATED_DRIVES
// names when it is set and not empty; an emulated drive hides a real one of the same letter.
// When the emulator cannot use the file, the real drives stay.
std::unique_ptr<IScsiTransport> CreateSystemTransport();

} // namespace DrvLib
