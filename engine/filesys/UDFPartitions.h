// The partitions of a UDF logical volume, as its partition maps describe them: where each
// block of a partition lies on the medium.
#pragma once

#include "foundation/FileAttributes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace FileSys::UDFLib {

// Blocks of a partition that follow one another on the medium.
struct BlockRun {
    std::uint64_t sector = 0; // absolute sector of the first block
    std::uint32_t blocks = 0; // at least 1
    bool recorded = true;     // false: the partition holds no data there (reads as zeros)
};

enum class PartitionKind : std::uint8_t { Physical, Sparable, Virtual, Metadata };

// A partition map made usable: its blocks mapped to sectors. Copyable, so that a session's
// attribute can keep a clone.
class Partition : public PartitionInfo {
public:
    PartitionKind Kind() const { return kind_; }
    // The number of the partition descriptor it lies in.
    std::uint16_t Number() const { return number_; }
    // The first sector of that descriptor's space: descriptors inside the partition may give
    // their place relative to it.
    std::uint32_t BaseSector() const { return base_; }
    // Blocks in the partition.
    virtual std::uint32_t Length() const = 0;
    // Where block lies and how many of the count blocks from it (at least one) follow it in
    // order; none for a block outside the partition or one it does not map.
    virtual std::optional<BlockRun> Map(std::uint32_t block, std::uint32_t count) const = 0;

protected:
    Partition(PartitionKind kind, std::uint16_t number, std::uint32_t base)
        : kind_(kind), number_(number), base_(base) {}

private:
    PartitionKind kind_;
    std::uint16_t number_;
    std::uint32_t base_;
};

// A type 1 map: the partition descriptor's space as it stands.
class PhysicalPartition final : public Partition {
public:
    PhysicalPartition(std::uint16_t number, std::uint32_t start, std::uint32_t length)
        : Partition(PartitionKind::Physical, number, start), length_(length) {}
    std::unique_ptr<PartitionInfo> Clone() const override;
    std::uint32_t Length() const override { return length_; }
    std::optional<BlockRun> Map(std::uint32_t block, std::uint32_t count) const override;

private:
    std::uint32_t length_;
};

// A sparable partition: packets that went bad were moved to spare packets, as the sparing
// table lists them.
class SparablePartition final : public Partition {
public:
    // spared: packet-aligned partition block -> absolute sector of its spare packet.
    SparablePartition(std::uint16_t number, std::uint32_t start, std::uint32_t length,
                      std::uint32_t packet,
                      std::vector<std::pair<std::uint32_t, std::uint32_t>> spared);
    std::unique_ptr<PartitionInfo> Clone() const override;
    std::uint32_t Length() const override { return length_; }
    std::optional<BlockRun> Map(std::uint32_t block, std::uint32_t count) const override;
    std::uint32_t PacketLength() const { return packet_; }
    std::size_t SparedPackets() const { return spared_.size(); }

private:
    std::uint32_t length_;
    std::uint32_t packet_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spared_; // sorted by partition block
};

// A virtual partition of write-once media: the virtual allocation table gives each virtual
// block's place in the physical partition.
class VirtualPartition final : public Partition {
public:
    static constexpr std::uint32_t kUnused = 0xFFFFFFFF;

    VirtualPartition(std::uint16_t number, std::uint32_t physicalStart,
                     std::uint32_t physicalLength, std::vector<std::uint32_t> table);
    std::unique_ptr<PartitionInfo> Clone() const override;
    std::uint32_t Length() const override { return static_cast<std::uint32_t>(table_.size()); }
    std::optional<BlockRun> Map(std::uint32_t block, std::uint32_t count) const override;

private:
    std::uint32_t physicalLength_;
    std::vector<std::uint32_t> table_;
};

// The metadata partition: the blocks of the metadata file, or of its mirror.
class MetadataPartition final : public Partition {
public:
    // A run of the file: from its block fileBlock on, blocks blocks at sector.
    struct Run {
        std::uint32_t fileBlock = 0;
        std::uint64_t sector = 0;
        std::uint32_t blocks = 0;
        bool recorded = true;
    };

    MetadataPartition(std::uint16_t number, std::uint32_t base, std::vector<Run> file,
                      std::vector<Run> mirror);
    std::unique_ptr<PartitionInfo> Clone() const override;
    std::uint32_t Length() const override;
    std::optional<BlockRun> Map(std::uint32_t block, std::uint32_t count) const override;
    // The same through the mirror; none without one.
    std::optional<BlockRun> MapMirror(std::uint32_t block, std::uint32_t count) const;
    bool HasMirror() const { return !mirror_.empty(); }

private:
    static std::optional<BlockRun> MapIn(const std::vector<Run>& runs, std::uint32_t block,
                                         std::uint32_t count);

    std::vector<Run> file_;
    std::vector<Run> mirror_;
};

} // namespace FileSys::UDFLib
