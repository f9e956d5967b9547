// The UDF reader: the UDF view of a session, from UDF 1.02 to 2.60, on physical, sparable,
// virtual (VAT) and metadata partitions.
#pragma once

#include "filesys/SessionReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace FileSys::UDFLib {

struct UDFSessionInfo;

// Builds the UDF view (see ISessionReader). What the tree holds beyond the contract:
// - names from the file identifiers (CS0, 8 or 16 bits); entries marked hidden are kept with
//   FILEATTR_HIDDEN, deleted ones and the parent entry are left out, as are named streams;
// - times from the entry: modified, accessed, and created (extended file entries; otherwise
//   the earliest stamp), the created stamp never later than the others;
// - files: their extents as the partitions map them; data embedded in the entry is one extent
//   at the entry's sector with the offset where the data begins, and unrecorded extents read
//   as zeros; the start sector is the first recorded extent's, or the entry's when none is;
// - symbolic links, devices, pipes and sockets as empty files with an AllocAttributes;
// - on the root a UDFSessionInfo, whose counts come from the integrity descriptor (or the
//   VAT), or from the tree when neither gives them.
// Every directory entry is read once: one that comes round again is a loop, and the tree is
// refused.
class UDFReader final : public ISessionReader {
public:
    // Limits against damaged or hostile images; a tree beyond them is refused.
    static constexpr int kMaxDepth = 512;
    static constexpr std::size_t kMaxEntries = 4000000;
    static constexpr std::size_t kMaxExtentsPerFile = 65536;
    static constexpr std::uint64_t kMaxDirectoryBytes = 64ull << 20;

    UDFReader() = default;

    // FS_UDF when the volume recognition sequence names a UDF volume (NSR02 or NSR03).
    std::uint32_t DetectFileSystems(SessionSource& source) override;
    bool Builds(FileSystemKind kind) const override;
    std::unique_ptr<Directory> BuildTree(SessionSource& source, FileSystemKind kind) override;

    // The session's UDF volume information without building the tree, so that a volume with
    // an empty root tells it too; the counts are 0 when no descriptor gives them. Null without
    // a UDF volume; throws as BuildTree.
    static std::unique_ptr<UDFSessionInfo> ReadVolumeInformation(SessionSource& source);
};

} // namespace FileSys::UDFLib
