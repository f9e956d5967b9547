#include "filesys/UDFPartitions.h"

#include <algorithm>

namespace FileSys::UDFLib {

std::unique_ptr<PartitionInfo> PhysicalPartition::Clone() const {
    return std::make_unique<PhysicalPartition>(*this);
}

std::optional<BlockRun> PhysicalPartition::Map(std::uint32_t block, std::uint32_t count) const {
    if (block >= length_ || count == 0) {
        return std::nullopt;
    }
    return BlockRun{std::uint64_t{BaseSector()} + block, std::min(count, length_ - block), true};
}

SparablePartition::SparablePartition(std::uint16_t number, std::uint32_t start,
                                     std::uint32_t length, std::uint32_t packet,
                                     std::vector<std::pair<std::uint32_t, std::uint32_t>> spared)
    : Partition(PartitionKind::Sparable, number, start), length_(length), packet_(packet),
      spared_(std::move(spared)) {
    std::sort(spared_.begin(), spared_.end());
}

std::unique_ptr<PartitionInfo> SparablePartition::Clone() const {
    return std::make_unique<SparablePartition>(*this);
}

std::optional<BlockRun> SparablePartition::Map(std::uint32_t block, std::uint32_t count) const {
    if (block >= length_ || count == 0) {
        return std::nullopt;
    }
    count = std::min(count, length_ - block);
    const std::uint32_t inPacket = block % packet_;
    const std::uint32_t packetStart = block - inPacket;
    const auto next = std::upper_bound(
        spared_.begin(), spared_.end(), packetStart,
        [](std::uint32_t value, const auto& entry) { return value < entry.first; });
    if (next != spared_.begin() && std::prev(next)->first == packetStart) {
        return BlockRun{std::uint64_t{std::prev(next)->second} + inPacket,
                        std::min(count, packet_ - inPacket), true};
    }
    // Unspared blocks run on up to the next spared packet.
    if (next != spared_.end()) {
        count = std::min(count, next->first - block);
    }
    return BlockRun{std::uint64_t{BaseSector()} + block, count, true};
}

VirtualPartition::VirtualPartition(std::uint16_t number, std::uint32_t physicalStart,
                                   std::uint32_t physicalLength, std::vector<std::uint32_t> table)
    : Partition(PartitionKind::Virtual, number, physicalStart), physicalLength_(physicalLength),
      table_(std::move(table)) {}

std::unique_ptr<PartitionInfo> VirtualPartition::Clone() const {
    return std::make_unique<VirtualPartition>(*this);
}

std::optional<BlockRun> VirtualPartition::Map(std::uint32_t block, std::uint32_t count) const {
    if (block >= table_.size() || count == 0) {
        return std::nullopt;
    }
    const std::uint32_t first = table_[block];
    if (first == kUnused || first >= physicalLength_) {
        return std::nullopt;
    }
    std::uint32_t blocks = 1;
    while (blocks < count && block + blocks < table_.size() &&
           table_[block + blocks] == first + blocks && first + blocks < physicalLength_) {
        ++blocks;
    }
    return BlockRun{std::uint64_t{BaseSector()} + first, blocks, true};
}

MetadataPartition::MetadataPartition(std::uint16_t number, std::uint32_t base,
                                     std::vector<Run> file, std::vector<Run> mirror)
    : Partition(PartitionKind::Metadata, number, base), file_(std::move(file)),
      mirror_(std::move(mirror)) {}

std::unique_ptr<PartitionInfo> MetadataPartition::Clone() const {
    return std::make_unique<MetadataPartition>(*this);
}

std::uint32_t MetadataPartition::Length() const {
    return file_.empty() ? 0 : file_.back().fileBlock + file_.back().blocks;
}

std::optional<BlockRun> MetadataPartition::MapIn(const std::vector<Run>& runs, std::uint32_t block,
                                                 std::uint32_t count) {
    if (count == 0) {
        return std::nullopt;
    }
    const auto after =
        std::upper_bound(runs.begin(), runs.end(), block,
                         [](std::uint32_t value, const Run& run) { return value < run.fileBlock; });
    if (after == runs.begin()) {
        return std::nullopt;
    }
    const Run& run = *std::prev(after);
    const std::uint32_t inRun = block - run.fileBlock;
    if (inRun >= run.blocks) {
        return std::nullopt;
    }
    return BlockRun{run.sector + (run.recorded ? inRun : 0), std::min(count, run.blocks - inRun),
                    run.recorded};
}

std::optional<BlockRun> MetadataPartition::Map(std::uint32_t block, std::uint32_t count) const {
    return MapIn(file_, block, count);
}

std::optional<BlockRun> MetadataPartition::MapMirror(std::uint32_t block,
                                                     std::uint32_t count) const {
    return MapIn(mirror_, block, count);
}

} // namespace FileSys::UDFLib
