// The volume structure of a UDF session: anchors, volume descriptor sequences, integrity
// sequence, partitions and file set, and the reading of blocks, entries and extents through
// the partitions.
#pragma once

#include "filesys/UDFDescriptors.h"
#include "filesys/UDFPartitions.h"
#include "foundation/FSObject.h"
#include "foundation/FileAttributes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace FileSys {
class SessionSource;
}

namespace FileSys::UDFLib {

using Block = std::array<std::uint8_t, 2048>;

// A file entry as read: the entry, where it is, and its block.
struct EntryRead {
    FileEntry entry;
    BlockAddress icb;
    std::uint64_t sector = 0;
    Block block{};
};

// Everything that cannot stand is refused with KException 15 (ERR_SDK_ERROR_INVALID_FILE_FORMAT)
// and a message that says what and where; sectors that cannot be read throw the device's
// sense-mapped code.
class UDFVolume {
public:
    static constexpr std::uint32_t kBlockSize = 2048;
    // Limits against damaged or hostile images.
    static constexpr std::uint32_t kMaxSequenceSectors = 4096;
    static constexpr int kMaxPointerHops = 16;
    static constexpr std::uint32_t kMaxPartitionMaps = 16;
    static constexpr std::uint32_t kMaxVatSearch = 1u << 18;
    static constexpr std::uint64_t kMaxVatBytes = 64ull << 20;
    static constexpr std::size_t kMaxAllocationDescriptors = 65536;
    static constexpr int kMaxAllocationExtents = 4096;
    static constexpr int kMaxIndirections = 32;

    // The volume of the session, or null when the session holds no UDF volume (no volume
    // recognition sequence naming NSR02 or NSR03, or no anchor).
    static std::unique_ptr<UDFVolume> Open(SessionSource& source);

    // Whether the session's volume recognition sequence names a UDF volume; what cannot be
    // read counts as not.
    static bool Recognised(SessionSource& source);

    UDFVolume(const UDFVolume&) = delete;
    UDFVolume& operator=(const UDFVolume&) = delete;
    ~UDFVolume();

    SessionSource& Source() { return source_; }
    // Sectors the medium holds.
    std::uint32_t Limit() const { return limit_; }
    // The session information as far as the volume structure gives it: the reader adds the
    // root's addresses, and the counts when no integrity descriptor or VAT gave them.
    UDFSessionInfo& Info() { return *info_; }
    std::unique_ptr<UDFSessionInfo> TakeInfo();
    bool HaveCounts() const { return haveCounts_; }
    // The root directory's ICB, from the file set descriptor.
    BlockAddress RootIcb() const { return rootIcb_; }

    // The absolute sector of a partition block; throws 15 for one the partition does not map.
    std::uint64_t SectorOf(BlockAddress at, const char* what);
    // Reads a descriptor of one block: one of ids, its checksum, its CRC, and its tag's
    // location, which names the block. A block of the metadata partition that fails is read
    // from the mirror. The sector it was read from into sector when asked.
    Tag ReadDescriptor(BlockAddress at, Block& out, std::initializer_list<std::uint16_t> ids,
                       const char* what, std::uint64_t* sector = nullptr);
    // The file entry at an ICB, through indirect entries and the ICB strategy of write-once
    // media to its newest version.
    void ReadEntry(BlockAddress icb, EntryRead& out, const char* what);
    // The allocation descriptors of an entry (not embedded), through their continuation
    // extents, up to the one of length 0 or the end.
    std::vector<AllocationDescriptor> Allocation(const EntryRead& read, const char* what);
    // Where the entry's information lies, in order: every extent mapped to the medium (runs
    // that follow one another merged), holding exactly its information length.
    std::vector<FileExtent> Extents(const EntryRead& read, std::size_t maxExtents,
                                    const char* what);
    // The entry's information, which must be recorded and at most maxBytes; its extents into
    // extents when asked.
    std::vector<std::uint8_t> ReadData(const EntryRead& read, std::uint64_t maxBytes,
                                       const char* what,
                                       std::vector<FileExtent>* extents = nullptr);

private:
    explicit UDFVolume(SessionSource& source);

    struct Sequence;
    struct Descriptors;

    const Partition& PartitionAt(std::uint16_t reference, const char* what) const;
    bool ReadAnchor(std::uint32_t sector, SectorExtent& main, SectorExtent& reserve);
    void ReadSequence(const SectorExtent& extent, Sequence& sequence);
    void SetUp(const Descriptors& descriptors);
    void SetUpPartitions(const Descriptors& descriptors);
    void ReadSparingTable(std::uint32_t location, std::uint32_t size,
                          std::vector<std::pair<std::uint32_t, std::uint32_t>>& spared,
                          bool& found);
    std::unique_ptr<Partition> FindVat(std::uint16_t physicalReference);
    std::unique_ptr<Partition> ReadMetadata(std::uint16_t physicalReference,
                                            const std::uint8_t* map);
    void ReadIntegrity(const SectorExtent& extent);
    // Answers the file set's domain revision.
    std::uint16_t ReadFileSet(const AllocationDescriptor& where);
    void AppendRuns(BlockAddress at, std::uint64_t bytes, std::vector<FileExtent>& out,
                    std::size_t maxExtents, const char* what);
    // False for a block its partition does not map onto the medium.
    bool ReadBlockCopy(BlockAddress at, Block& out, bool mirror, std::uint64_t* sector = nullptr);

    SessionSource& source_;
    std::uint32_t limit_ = 0;
    std::uint32_t base_ = 0;                             // the session's first sector
    std::vector<std::unique_ptr<Partition>> partitions_; // by partition reference number
    std::unique_ptr<UDFSessionInfo> info_;
    bool haveCounts_ = false;
    BlockAddress rootIcb_;
};

} // namespace FileSys::UDFLib
