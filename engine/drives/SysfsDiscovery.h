// Finds the system's optical drives and their SCSI addresses through sysfs.
#pragma once

#include "drives/ScsiTransport.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace DrvLib {

// Where sysfs and the device nodes are; tests point both into a folder of their own.
struct SystemRoots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
};

// The highest srN that gets a letter: sr0 is "D:", sr22 "Z:".
inline constexpr unsigned kMaxOpticalNode = 22;

// N of a node name "srN" (digits only, no leading zero); empty for anything else.
std::optional<unsigned> OpticalNodeNumber(std::string_view nodeName);

// Every <sys>/class/block/srN up to sr22, in N order. srN keeps the letter D + N even when a
// lower node is missing, so a drive's letter does not move when another one goes away. Path
// <dev>/srN, description "X: (<dev>/srN)". A missing sysfs gives an empty list.
std::vector<DriveInfo> DiscoverOpticalDrives(const SystemRoots& roots);

// The address of srN from the name of its SCSI device, "H:C:T:L", and the bus type from the
// device's place in sysfs. False when sysfs does not have it or a number is above 255.
bool ReadSysfsAddress(const SystemRoots& roots, std::string_view nodeName, DriveAddress& address);

// "H:C:T:L" into adapter, path, target and unit; false unless it is four numbers up to 255.
bool ParseScsiAddress(std::string_view text, DriveAddress& address);

// The bus that a device path (relative to the sysfs root) passes through: "USB", "IEEE 1394",
// "ATAPI" or, for everything else, "SCSI". The outermost bus named in the path counts.
KString BusTypeFromSysfsPath(const std::filesystem::path& devicePath);

} // namespace DrvLib
