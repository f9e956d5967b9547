// El Torito: the boot catalog's validation and default entries, the boot image's size, and
// the boot view of a bootable session.
#pragma once

#include "foundation/FSObject.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace FileSys {
class SessionSource;
}

namespace FileSys::ISOLib {

struct BootSessionInfoAttr;

// Boot media types of the default entry.
enum class BootMedia : std::uint8_t {
    NoEmulation = 0,
    Floppy12 = 1,
    Floppy144 = 2,
    Floppy288 = 3,
    HardDisk = 4,
};

struct BootCatalog {
    std::uint32_t bootRecordLba = 0;
    std::uint32_t catalogLba = 0;
    // Validation entry.
    std::uint8_t platformId = 0;
    std::string developerId; // the ID string, without its padding
    // Default entry.
    bool bootable = false;      // boot indicator 88h
    std::uint8_t mediaType = 0; // low nibble: BootMedia
    std::uint16_t loadSegment = 0;
    std::uint8_t systemType = 0;
    std::uint16_t sectorCount = 0; // 512-byte virtual sectors loaded at boot
    std::uint32_t loadRba = 0;
};

// Reads the catalog at catalogLba. None when its validation entry is damaged (header, key or
// checksum) or its default entry's boot indicator is neither 88h nor 0. Throws the device's
// error for a catalog sector that cannot be read.
std::optional<BootCatalog> ReadBootCatalog(SessionSource& source, std::uint32_t bootRecordLba,
                                           std::uint32_t catalogLba);

// The boot image's size in bytes: a no-emulation image is its sector count x 512 bytes; an
// emulated floppy 1.2, 1.44 or 2.88 MB by its media type; an emulated hard disk reaches to the
// end of the partition its master boot record describes (its sector count x 512 bytes when
// the record is damaged). Reads the hard disk's boot record; throws the device's error when it
// cannot.
std::uint64_t BootImageSize(SessionSource& source, const BootCatalog& catalog);

// The catalog in the boot record attribute's form.
void FillBootSessionInfo(const BootCatalog& catalog, BootSessionInfoAttr& info);

// The boot view: a root holding "BootCatalog.cat" (the catalog's sector) and "BootImage.img"
// (the default entry's image), with the boot record attribute. Throws KException 15 when the
// image lies past limit (sectors on the medium).
std::unique_ptr<Directory> BuildBootView(SessionSource& source, const BootCatalog& catalog,
                                         std::uint32_t limit, const FileTimes& times);

} // namespace FileSys::ISOLib
