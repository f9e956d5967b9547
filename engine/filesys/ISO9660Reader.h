// The ISO 9660 reader: the plain ISO 9660, Joliet and Rock Ridge views of a session, and its
// El Torito boot view.
#pragma once

#include "filesys/SessionReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace FileSys::ISOLib {

// Builds the views ISO9660, Joliet, RockRidge and Boot (see ISessionReader). Every directory
// extent is read once: one that comes round again is a loop, and the tree is refused.
//
// What each view names its nodes by: ISO 9660 names without their version suffix (and
// without the dot that ends a file name without extension); Joliet names from UCS-2 (levels
// 1 to 3) without the version; Rock Ridge NM names (the ISO 9660 name where a record has
// none). Rock Ridge shows relocated directories at their CL place and hides them where they
// are stored (RE), and keeps symbolic links and special files as empty files with an
// ISOAttributes attribute. Associated files (the other fork of a file) are left out.
class ISO9660Reader final : public ISessionReader {
public:
    // Limits against damaged or hostile images; a tree beyond them is refused.
    static constexpr int kMaxDepth = 512;
    static constexpr std::size_t kMaxEntries = 4000000;
    static constexpr std::size_t kMaxExtentsPerFile = 65536;

    ISO9660Reader() = default;

    // FS_ISO9660 with a primary volume descriptor, and then FS_JOLIET, FS_BOOTABLE and
    // FS_ROCKRIDGE for a Joliet descriptor, an El Torito boot record and a root announcing
    // Rock Ridge. What cannot be read counts as not found.
    std::uint32_t DetectFileSystems(SessionSource& source) override;
    bool Builds(FileSystemKind kind) const override;
    std::unique_ptr<Directory> BuildTree(SessionSource& source, FileSystemKind kind) override;
};

} // namespace FileSys::ISOLib
