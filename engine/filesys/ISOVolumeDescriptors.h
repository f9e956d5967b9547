// The volume descriptor set of an ISO 9660 session: the primary descriptor, a Joliet
// supplementary descriptor and an El Torito boot record.
#pragma once

#include "filesys/ISODirectoryRecord.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace FileSys {
class SessionSource;
}

namespace FileSys::ISOLib {

struct ISOSessionInfoAttr;

inline constexpr std::uint32_t kFirstDescriptorSector = 16;
// The set ends with its terminator; no image needs more descriptors than this.
inline constexpr std::uint32_t kMaxDescriptors = 64;

// A primary or supplementary volume descriptor, kept whole.
struct VolumeDescriptor {
    std::uint32_t lba = 0;
    std::vector<std::uint8_t> bytes; // 2048
    bool joliet = false;             // names and texts in UCS-2
    int jolietLevel = 0;             // 1 to 3 for Joliet

    // The root directory's record inside the descriptor. Throws KException 15 when the
    // descriptor is not one this reader can read (version, block size, root record).
    DirectoryRecord Root() const;
    std::uint32_t VolumeSpaceSize() const;
    // The label, identifiers, dates and the five addresses and sizes.
    void FillSessionInfo(ISOSessionInfoAttr& info) const;
};

struct VolumeDescriptorSet {
    std::optional<VolumeDescriptor> primary;
    std::optional<VolumeDescriptor> joliet;
    // The El Torito boot record: where it lies and where it puts the boot catalog.
    std::optional<std::uint32_t> bootRecordLba;
    std::uint32_t bootCatalogLba = 0;
};

// Reads the descriptors from the session's sector 16 on, up to the terminator or the first
// sector that is not a descriptor. Throws the device's error for a sector it cannot read.
VolumeDescriptorSet ReadVolumeDescriptors(SessionSource& source);

} // namespace FileSys::ISOLib
