// The configuration of emulated recorders: the file that TESSARY_EMULATED_DRIVES names, one
// section per drive. docs/emulated-drives.md describes the format.
#pragma once

#include "drives/ScsiTransport.h"
#include "drives/emulated/EmulatedMedium.h"
#include "drives/emulated/FaultPlan.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace DrvLib::Emulated {

struct EmulatedDriveConfig {
    char letter = 'E';
    std::string vendor = "TESSARY";
    std::string product = "EMULATED RW";
    std::string revision = "1.00";
    MediumKind medium = MediumKind::None;
    std::filesystem::path state; // the disc's state file; its blocks live beside it
    std::uint32_t speed = 0;     // KB/s; 0 writes as fast as the host sends
    std::vector<FaultRule> faults;
    double timeScale = 0.001;      // emulated durations are multiplied by it
    std::uint32_t bufferKb = 2048; // the drive's write buffer
    std::int32_t capacity = 0;     // a new disc's size in blocks; 0: the medium's own
    std::filesystem::path log;     // command log; empty: none
    std::filesystem::path content; // an image a new disc is made of, finished; empty: blank
};

// Parses the text of a configuration file; relative paths are taken from the folder. False
// with "line N: reason" for anything it does not accept.
bool ParseEmulatedDrives(std::string_view text, const std::filesystem::path& folder,
                         std::vector<EmulatedDriveConfig>& drives, std::string& error);

// Reads and parses the file; the error names the file.
bool LoadEmulatedDrives(const std::filesystem::path& file, std::vector<EmulatedDriveConfig>& drives,
                        std::string& error);

// The recorders of the file behind the transport interface, as CreateEmulatedTransport makes
// them; null, with the reason, when the file cannot be read, is not valid, names a command log
// that cannot be opened or content that cannot be made into its disc (a disc is made of its
// content here, the first time).
std::unique_ptr<IScsiTransport> OpenEmulatedDrives(const std::filesystem::path& file,
                                                   std::string& error);

} // namespace DrvLib::Emulated
