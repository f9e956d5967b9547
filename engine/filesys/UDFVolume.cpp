#include "filesys/UDFVolume.h"

#include "api/CallEnums.h"
#include "filesys/DiscFields.h"
#include "filesys/SessionSource.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace FileSys::UDFLib {

namespace {

constexpr std::uint32_t kSector = UDFVolume::kBlockSize;
constexpr std::uint32_t kRecognitionStart = 16;
constexpr std::uint32_t kMaxRecognitionSectors = 64;
constexpr std::uint32_t kMaxSparingTableBytes = 64 * 1024;
constexpr std::uint32_t kVatSearchBack = 16;
constexpr std::uint32_t kLogicalVolumeMaps = 440;
constexpr std::uint16_t kStrategyWriteOnce = 4096;

[[noreturn]] void Damaged(const KString& what) {
    throw KException(ERR_SDK_ERROR_INVALID_FILE_FORMAT, what);
}

KString At(const char* what, BlockAddress at) {
    return KString::FromFormat("%s at block %u of partition %u", what, at.block, at.partition);
}

std::uint64_t Blocks(std::uint64_t bytes) {
    return (bytes + kSector - 1) / kSector;
}

bool AllZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Identifiers are d-characters of one byte each.
KString EntityText(const std::uint8_t* regid) {
    const std::string_view id = EntityIdentifier(regid);
    std::u16string text;
    for (const char c : id) {
        text.push_back(static_cast<unsigned char>(c));
    }
    return KString(std::move(text));
}

std::string_view RecognitionId(std::span<const std::uint8_t> sector) {
    return {reinterpret_cast<const char*>(sector.data() + 1), 5};
}

} // namespace

// One volume descriptor of a sequence, with its sequence number.
struct Found {
    std::uint32_t sector = 0;
    std::uint32_t number = 0;
    Block bytes{};
};

struct UDFVolume::Sequence {
    std::optional<Found> primary;
    std::optional<Found> logical;
    std::vector<Found> partitions; // one per partition number
    bool damaged = false;

    bool Complete() const { return primary && logical && !partitions.empty(); }
};

struct UDFVolume::Descriptors {
    const Sequence* sequence = nullptr;
    SectorExtent main;
    SectorExtent reserve;
    std::uint32_t anchor = 0;
    bool reserveUsed = false;
};

UDFVolume::UDFVolume(SessionSource& source)
    : source_(source),
      limit_(source.Capacity() != 0 ? source.Capacity() : std::numeric_limits<std::int32_t>::max()),
      base_(source.StartLba()), info_(std::make_unique<UDFSessionInfo>()) {}

UDFVolume::~UDFVolume() = default;

std::unique_ptr<UDFSessionInfo> UDFVolume::TakeInfo() {
    return std::move(info_);
}

bool UDFVolume::Recognised(SessionSource& source) {
    bool found = false;
    try {
        for (std::uint32_t i = 0; i < kMaxRecognitionSectors; ++i) {
            const std::uint64_t lba = std::uint64_t{source.StartLba()} + kRecognitionStart + i;
            if (source.Capacity() != 0 && lba >= source.Capacity()) {
                break;
            }
            const auto sector = source.ReadSector(static_cast<std::uint32_t>(lba));
            const std::string_view id = RecognitionId(sector);
            if (id == "NSR02" || id == "NSR03") {
                found = true;
            } else if (id == "TEA01") {
                break;
            } else if (id != "BEA01" && id != "CD001" && id != "CDW02" && id != "BOOT2") {
                break;
            }
        }
    } catch (const KException&) {
        // What cannot be read is not there.
    }
    return found;
}

bool UDFVolume::ReadAnchor(std::uint32_t sector, SectorExtent& main, SectorExtent& reserve) {
    if (sector >= limit_) {
        return false;
    }
    Block block{};
    try {
        const auto view = source_.ReadSector(sector);
        std::memcpy(block.data(), view.data(), kSector);
    } catch (const KException&) {
        return false;
    }
    Tag tag;
    if (CheckTag(block, tag) != TagCheck::Good || tag.id != kTagAnchor || tag.location != sector) {
        return false;
    }
    main = ParseExtentAd(block.data() + 16);
    reserve = ParseExtentAd(block.data() + 24);
    return true;
}

void UDFVolume::ReadSequence(const SectorExtent& extent, Sequence& sequence) {
    SectorExtent at = extent;
    std::uint32_t total = 0;
    int hops = 0;
    Block block{};
    for (std::uint32_t i = 0; i < at.length / kSector; ++i) {
        const std::uint64_t lba = std::uint64_t{at.location} + i;
        if (++total > kMaxSequenceSectors || lba >= limit_) {
            sequence.damaged = true;
            return;
        }
        try {
            const auto view = source_.ReadSector(static_cast<std::uint32_t>(lba));
            std::memcpy(block.data(), view.data(), kSector);
        } catch (const KException&) {
            sequence.damaged = true;
            return;
        }
        Tag tag;
        const TagCheck check = CheckTag(block, tag);
        if (check == TagCheck::Good && (tag.id == 0 || tag.id > kTagIntegrity)) {
            return; // unrecorded: the sequence ends
        }
        if (check != TagCheck::Good || tag.location != lba) {
            sequence.damaged = true;
            return;
        }
        const std::uint32_t number = Le32(block.data() + 16);
        const auto keep = [&](std::optional<Found>& slot) {
            if (!slot || number >= slot->number) {
                slot = Found{static_cast<std::uint32_t>(lba), number, block};
            }
        };
        switch (tag.id) {
            case kTagPrimaryVolume:
                keep(sequence.primary);
                break;
            case kTagLogicalVolume:
                keep(sequence.logical);
                break;
            case kTagPartition: {
                const std::uint16_t partition = Le16(block.data() + 22);
                auto same = std::find_if(
                    sequence.partitions.begin(), sequence.partitions.end(),
                    [&](const Found& found) { return Le16(found.bytes.data() + 22) == partition; });
                if (same == sequence.partitions.end()) {
                    sequence.partitions.push_back({static_cast<std::uint32_t>(lba), number, block});
                } else if (number >= same->number) {
                    *same = {static_cast<std::uint32_t>(lba), number, block};
                }
                break;
            }
            case kTagVolumePointer:
                if (++hops > kMaxPointerHops) {
                    sequence.damaged = true;
                    return;
                }
                at = ParseExtentAd(block.data() + 20);
                i = std::numeric_limits<std::uint32_t>::max(); // from the new extent's start
                break;
            case kTagTerminating:
                return;
            default:
                break;
        }
    }
}

std::unique_ptr<UDFVolume> UDFVolume::Open(SessionSource& source) {
    if (!Recognised(source)) {
        return nullptr;
    }
    std::unique_ptr<UDFVolume> volume(new UDFVolume(source));
    UDFVolume& v = *volume;
    v.info_->recognitionSequence = v.base_ + kRecognitionStart;

    std::vector<std::uint32_t> candidates{v.base_ + 256, v.base_ + 512};
    if (source.Capacity() != 0) {
        const std::uint32_t last = source.Capacity() - 1;
        if (last >= 256) {
            candidates.push_back(last - 256);
        }
        candidates.push_back(last);
    }
    struct Anchor {
        std::uint32_t sector;
        SectorExtent main;
        SectorExtent reserve;
    };
    std::vector<Anchor> anchors;
    for (const std::uint32_t sector : candidates) {
        Anchor anchor{sector, {}, {}};
        const bool seen = std::any_of(anchors.begin(), anchors.end(),
                                      [&](const Anchor& a) { return a.sector == sector; });
        if (!seen && v.ReadAnchor(sector, anchor.main, anchor.reserve)) {
            anchors.push_back(anchor);
            v.info_->anchors.push_back(sector);
        }
    }
    std::sort(v.info_->anchors.begin(), v.info_->anchors.end());
    if (anchors.empty()) {
        Damaged(KString::FromFormat("the UDF volume has no anchor at sector %u, %u or at the end "
                                    "of the medium",
                                    v.base_ + 256, v.base_ + 512));
    }

    for (const Anchor& anchor : anchors) {
        Sequence main;
        Sequence reserve;
        v.ReadSequence(anchor.main, main);
        Descriptors chosen{nullptr, anchor.main, anchor.reserve, anchor.sector, false};
        if (main.Complete() && !main.damaged) {
            chosen.sequence = &main;
        } else {
            v.ReadSequence(anchor.reserve, reserve);
            if (reserve.Complete() && (!reserve.damaged || !main.Complete())) {
                chosen.sequence = &reserve;
                chosen.reserveUsed = true;
            } else if (main.Complete()) {
                chosen.sequence = &main;
            }
        }
        if (chosen.sequence != nullptr) {
            v.SetUp(chosen);
            return volume;
        }
    }
    Damaged(KString::FromFormat("neither volume descriptor sequence of the UDF volume (at sector "
                                "%u and %u) is complete",
                                anchors.front().main.location, anchors.front().reserve.location));
}

void UDFVolume::SetUp(const Descriptors& descriptors) {
    const Sequence& sequence = *descriptors.sequence;
    const std::uint8_t* primary = sequence.primary->bytes.data();
    const std::uint8_t* logical = sequence.logical->bytes.data();
    UDFSessionInfo& info = *info_;
    info.anchor = descriptors.anchor;
    info.mainSequence = {descriptors.main.length, descriptors.main.location};
    info.reserveSequence = {descriptors.reserve.length, descriptors.reserve.location};
    info.reserveSequenceUsed = descriptors.reserveUsed;
    info.primaryVolumeDescriptor = sequence.primary->sector;
    info.logicalVolumeDescriptor = sequence.logical->sector;
    info.volumeIdentifier = KString(DecodeDString(std::span(primary + 24, 32)));
    info.preparer = EntityText(primary + 344);
    info.volumeLabel = KString(DecodeDString(std::span(logical + 84, 128)));

    const std::uint32_t blockSize = Le32(logical + 212);
    if (blockSize != kBlockSize) {
        Damaged(KString::FromFormat("the UDF volume's logical blocks of %u bytes are not "
                                    "supported (only %u)",
                                    blockSize, kBlockSize));
    }
    // The counts are a convenience: a volume without a sound integrity descriptor still reads.
    // A VAT's counts replace them.
    try {
        ReadIntegrity(ParseExtentAd(logical + 432));
    } catch (const KException&) {
    }
    SetUpPartitions(descriptors);

    const std::uint16_t fileSetRevision = ReadFileSet(ParseLongAd(logical + 248));
    info.revision = DomainRevision(logical + 216);
    if (info.revision == 0) {
        info.revision = fileSetRevision != 0 ? fileSetRevision : info.minimumReadRevision;
    }
}

const Partition& UDFVolume::PartitionAt(std::uint16_t reference, const char* what) const {
    if (reference >= partitions_.size() || !partitions_[reference]) {
        Damaged(KString::FromFormat("%s names partition %u, which the volume does not have", what,
                                    reference));
    }
    return *partitions_[reference];
}

void UDFVolume::SetUpPartitions(const Descriptors& descriptors) {
    const Sequence& sequence = *descriptors.sequence;
    const std::uint8_t* lvd = sequence.logical->bytes.data();
    const std::uint32_t tableLength = Le32(lvd + 264);
    const std::uint32_t count = Le32(lvd + 268);
    if (count == 0 || count > kMaxPartitionMaps || tableLength > kSector - kLogicalVolumeMaps) {
        Damaged(KString::FromFormat("the logical volume descriptor at sector %u holds %u "
                                    "partition maps in %u bytes",
                                    sequence.logical->sector, count, tableLength));
    }
    struct MapEntry {
        std::uint8_t type = 0;
        std::uint16_t number = 0;
        const std::uint8_t* bytes = nullptr;
        std::string_view id;
        const Found* descriptor = nullptr;
    };
    std::vector<MapEntry> maps;
    std::uint32_t pos = kLogicalVolumeMaps;
    const std::uint32_t end = kLogicalVolumeMaps + tableLength;
    for (std::uint32_t i = 0; i < count; ++i) {
        MapEntry map;
        if (pos + 2 > end) {
            Damaged(KString::FromFormat("partition map %u lies past the map table", i));
        }
        map.type = lvd[pos];
        const std::uint8_t length = lvd[pos + 1];
        map.bytes = lvd + pos;
        if (pos + length > end ||
            !((map.type == 1 && length == 6) || (map.type == 2 && length == 64))) {
            Damaged(KString::FromFormat("partition map %u (type %u, %u bytes) is damaged", i,
                                        map.type, length));
        }
        if (map.type == 1) {
            map.number = Le16(map.bytes + 4);
        } else {
            map.id = EntityIdentifier(map.bytes + 4);
            map.number = Le16(map.bytes + 38);
        }
        for (const Found& found : sequence.partitions) {
            if (Le16(found.bytes.data() + 22) == map.number) {
                map.descriptor = &found;
            }
        }
        if (map.descriptor == nullptr) {
            Damaged(KString::FromFormat("partition map %u names partition %u, which no partition "
                                        "descriptor describes",
                                        i, map.number));
        }
        if (map.type == 2 && map.id != "*UDF Sparable Partition" &&
            map.id != "*UDF Virtual Partition" && map.id != "*UDF Metadata Partition") {
            Damaged(KString::FromFormat("partition map %u is of an unknown kind (%s)", i,
                                        std::string(map.id).c_str()));
        }
        maps.push_back(map);
        pos += length;
    }

    UDFSessionInfo& info = *info_;
    partitions_.resize(maps.size());
    // The partitions that lie straight on the medium first: the others are read through them.
    const MapEntry* space = nullptr;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const MapEntry& map = maps[i];
        const std::uint32_t start = Le32(map.descriptor->bytes.data() + 188);
        const std::uint32_t length = Le32(map.descriptor->bytes.data() + 192);
        if (map.type == 1) {
            partitions_[i] = std::make_unique<PhysicalPartition>(map.number, start, length);
        } else if (map.id == "*UDF Sparable Partition") {
            const std::uint32_t packet = Le16(map.bytes + 40);
            const std::uint32_t tables = std::min<std::uint32_t>(map.bytes[42], 4);
            const std::uint32_t size = Le32(map.bytes + 44);
            if (packet == 0 || tables == 0) {
                Damaged(KString::FromFormat("the sparable partition map %zu is damaged", i));
            }
            std::vector<std::pair<std::uint32_t, std::uint32_t>> spared;
            bool found = false;
            for (std::uint32_t t = 0; t < tables; ++t) {
                const std::uint32_t location = Le32(map.bytes + 48 + 4 * t);
                info.sparingTables.push_back(location);
                if (!found) {
                    ReadSparingTable(location, size, spared, found);
                    for (const auto& entry : spared) {
                        if (entry.first % packet != 0 ||
                            std::uint64_t{entry.second} + packet > limit_) {
                            Damaged(KString::FromFormat("the sparing table at sector %u moves a "
                                                        "packet to sector %u, where none can be",
                                                        location, entry.second));
                        }
                    }
                }
            }
            if (!found) {
                Damaged(KString::FromFormat("no sparing table of the sparable partition (at "
                                            "sector %u) can be read",
                                            info.sparingTables.back()));
            }
            info.sparingTable = info.sparingTables.front();
            info.partitionType = UDFPARTITION_SPARABLE;
            partitions_[i] = std::make_unique<SparablePartition>(map.number, start, length, packet,
                                                                 std::move(spared));
        } else {
            continue;
        }
        if (space == nullptr) {
            space = &map;
            info.partitionStart = start;
            info.partitionLength = length;
        }
    }
    // Virtual and metadata partitions lie in the partition of the same number.
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const MapEntry& map = maps[i];
        if (partitions_[i]) {
            continue;
        }
        std::size_t under = maps.size();
        for (std::size_t j = 0; j < maps.size(); ++j) {
            if (partitions_[j] && maps[j].number == map.number &&
                partitions_[j]->Kind() != PartitionKind::Virtual &&
                partitions_[j]->Kind() != PartitionKind::Metadata) {
                under = j;
                break;
            }
        }
        if (under == maps.size()) {
            // No map of its own: the partition descriptor's space, under a reference no
            // descriptor of the volume can name by mistake.
            const std::uint32_t start = Le32(map.descriptor->bytes.data() + 188);
            const std::uint32_t length = Le32(map.descriptor->bytes.data() + 192);
            partitions_.push_back(std::make_unique<PhysicalPartition>(map.number, start, length));
            under = partitions_.size() - 1;
            if (space == nullptr) {
                info.partitionStart = start;
                info.partitionLength = length;
            }
        }
        if (map.id == "*UDF Virtual Partition") {
            partitions_[i] = FindVat(static_cast<std::uint16_t>(under));
            info.partitionType = UDFPARTITION_VIRTUAL;
        } else {
            partitions_[i] = ReadMetadata(static_cast<std::uint16_t>(under), map.bytes);
        }
    }
    for (std::size_t i = 0; i < info.partitions.size() && i < maps.size(); ++i) {
        info.partitions[i] = partitions_[i]->Clone();
    }
}

void UDFVolume::ReadSparingTable(std::uint32_t location, std::uint32_t size,
                                 std::vector<std::pair<std::uint32_t, std::uint32_t>>& spared,
                                 bool& found) {
    constexpr std::uint32_t kEntries = 56;
    spared.clear();
    if (size < kEntries || size > kMaxSparingTableBytes ||
        std::uint64_t{location} + Blocks(size) > limit_) {
        return;
    }
    std::vector<std::uint8_t> bytes(Blocks(size) * kSector);
    try {
        source_.ReadSectors(location, static_cast<std::uint32_t>(Blocks(size)), bytes);
    } catch (const KException&) {
        return;
    }
    Tag tag;
    const std::span<const std::uint8_t> table(bytes.data(), size);
    if (CheckTag(table, tag) != TagCheck::Good || tag.id != kTagSparingTable ||
        EntityIdentifier(bytes.data() + 16) != "*UDF Sparing Table") {
        return;
    }
    const std::uint32_t entries = Le16(bytes.data() + 48);
    if (kEntries + std::uint64_t{entries} * 8 > size) {
        return;
    }
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint8_t* entry = bytes.data() + kEntries + 8 * e;
        const std::uint32_t original = Le32(entry);
        // Values from FFFFFFF0h on mark free and defective spare packets.
        if (original < 0xFFFFFFF0u) {
            spared.emplace_back(original, Le32(entry + 4));
        }
    }
    found = true;
}

std::unique_ptr<Partition> UDFVolume::FindVat(std::uint16_t physicalReference) {
    const Partition& physical = *partitions_[physicalReference];
    UDFSessionInfo& info = *info_;
    if (source_.Capacity() == 0) {
        Damaged("the medium does not tell its last sector, where the VAT lies");
    }
    // An image of write-once media may run on in unwritten (zero) sectors past its last
    // written one.
    std::uint32_t last = source_.Capacity() - 1;
    for (std::uint32_t scanned = 0; scanned < kMaxVatSearch && last > 0; ++scanned, --last) {
        bool blank = true;
        try {
            blank = AllZero(source_.ReadSector(last));
        } catch (const KException&) {
        }
        if (!blank) {
            break;
        }
    }
    const std::uint64_t partitionEnd = std::uint64_t{physical.BaseSector()} + physical.Length();
    for (std::uint32_t back = 0; back <= kVatSearchBack && back <= last; ++back) {
        const std::uint32_t sector = last - back;
        if (sector < physical.BaseSector() || sector >= partitionEnd) {
            continue;
        }
        EntryRead read;
        read.icb = {sector - physical.BaseSector(), physicalReference};
        read.sector = sector;
        try {
            const auto view = source_.ReadSector(sector);
            std::memcpy(read.block.data(), view.data(), kSector);
        } catch (const KException&) {
            continue;
        }
        Tag tag;
        if (CheckTag(read.block, tag) != TagCheck::Good ||
            (tag.id != kTagFileEntry && tag.id != kTagExtendedFileEntry)) {
            continue;
        }
        const auto entry = ParseFileEntry(read.block);
        if (!entry || (entry->fileType != kFileTypeVat && entry->fileType != 0)) {
            continue;
        }
        read.entry = *entry;
        std::vector<std::uint8_t> data;
        try {
            data = ReadData(read, kMaxVatBytes, "the virtual allocation table");
        } catch (const KException&) {
            // An entry of unspecified type is the older table only when its data says so.
            if (entry->fileType == kFileTypeVat) {
                throw;
            }
            continue;
        }
        std::size_t first = 0;
        std::size_t entries = 0;
        if (entry->fileType == kFileTypeVat) {
            constexpr std::size_t kHeader = 152;
            const std::size_t header = data.size() >= kHeader ? Le16(data.data()) : 0;
            if (header < kHeader || header > data.size()) {
                Damaged(KString::FromFormat("the VAT at sector %u has a damaged header", sector));
            }
            const std::u16string label = DecodeDString(std::span(data.data() + 4, 128));
            if (!label.empty()) {
                info.volumeLabel = KString(label);
            }
            info.fileCount = Le32(data.data() + 136);
            info.directoryCount = Le32(data.data() + 140);
            info.minimumReadRevision = Le16(data.data() + 144);
            info.minimumWriteRevision = Le16(data.data() + 146);
            info.maximumWriteRevision = Le16(data.data() + 148);
            haveCounts_ = true;
            first = header;
            entries = (data.size() - header) / 4;
        } else {
            // The older table ends in its identifier and the previous table's place.
            constexpr std::size_t kTrailer = 36;
            if (data.size() < kTrailer || EntityIdentifier(data.data() + data.size() - kTrailer) !=
                                              "*UDF Virtual Alloc Tbl") {
                continue;
            }
            entries = (data.size() - kTrailer) / 4;
        }
        std::vector<std::uint32_t> table(entries);
        for (std::size_t e = 0; e < entries; ++e) {
            table[e] = Le32(data.data() + first + 4 * e);
        }
        info.vat = sector;
        return std::make_unique<VirtualPartition>(physical.Number(), physical.BaseSector(),
                                                  physical.Length(), std::move(table));
    }
    Damaged(
        KString::FromFormat("no virtual allocation table at the last written sector (%u)", last));
}

std::unique_ptr<Partition> UDFVolume::ReadMetadata(std::uint16_t physicalReference,
                                                   const std::uint8_t* map) {
    const Partition& physical = *partitions_[physicalReference];
    const std::uint32_t fileLocation = Le32(map + 40);
    const std::uint32_t mirrorLocation = Le32(map + 44);
    using Run = MetadataPartition::Run;
    const auto readFile = [&](std::uint32_t location, std::uint8_t type, std::vector<Run>& runs,
                              std::uint64_t& sector) {
        EntryRead read;
        ReadEntry({location, physicalReference}, read, "the metadata file's entry");
        if (read.entry.fileType != type) {
            Damaged(KString::FromFormat("the metadata file's entry at block %u is of type %u",
                                        location, read.entry.fileType));
        }
        const std::vector<FileExtent> extents =
            Extents(read, kMaxAllocationDescriptors, "the metadata file");
        std::uint64_t fileBlock = 0;
        for (const FileExtent& extent : extents) {
            const std::uint64_t blocks = Blocks(extent.length);
            if (fileBlock + blocks > std::numeric_limits<std::uint32_t>::max()) {
                Damaged("the metadata file is too large");
            }
            runs.push_back({static_cast<std::uint32_t>(fileBlock), extent.start,
                            static_cast<std::uint32_t>(blocks), !extent.unrecorded});
            fileBlock += blocks;
        }
        sector = read.sector;
    };
    std::vector<Run> file;
    std::vector<Run> mirror;
    std::uint64_t fileSector = 0;
    std::uint64_t mirrorSector = 0;
    bool mirrorGood = false;
    if (mirrorLocation != 0xFFFFFFFFu && mirrorLocation != fileLocation) {
        try {
            readFile(mirrorLocation, kFileTypeMetadataMirror, mirror, mirrorSector);
            mirrorGood = true;
        } catch (const KException&) {
            mirror.clear();
        }
    }
    try {
        readFile(fileLocation, kFileTypeMetadata, file, fileSector);
    } catch (const KException&) {
        if (!mirrorGood) {
            throw;
        }
        file = std::move(mirror);
        mirror.clear();
        fileSector = mirrorSector;
        info_->metadataMirrorUsed = true;
    }
    info_->metadataFile = static_cast<std::uint32_t>(fileSector);
    return std::make_unique<MetadataPartition>(physical.Number(), physical.BaseSector(),
                                               std::move(file), std::move(mirror));
}

void UDFVolume::ReadIntegrity(const SectorExtent& extent) {
    SectorExtent at = extent;
    std::optional<Block> last;
    int hops = 0;
    std::uint32_t total = 0;
    Block block{};
    bool more = true;
    while (more) {
        more = false;
        for (std::uint32_t i = 0; i < at.length / kSector; ++i) {
            const std::uint64_t lba = std::uint64_t{at.location} + i;
            if (++total > kMaxSequenceSectors || lba >= limit_) {
                break;
            }
            const auto view = source_.ReadSector(static_cast<std::uint32_t>(lba));
            std::memcpy(block.data(), view.data(), kSector);
            Tag tag;
            if (CheckTag(block, tag) != TagCheck::Good || tag.location != lba ||
                tag.id != kTagIntegrity) {
                break;
            }
            last = block;
            const SectorExtent next = ParseExtentAd(block.data() + 32);
            if (next.length != 0) {
                if (++hops <= kMaxPointerHops) {
                    at = next;
                    more = true;
                }
                break;
            }
        }
    }
    if (!last) {
        return;
    }
    const std::uint8_t* lvid = last->data();
    const std::uint32_t partitions = Le32(lvid + 72);
    const std::uint32_t useLength = Le32(lvid + 76);
    const std::uint64_t use = 80 + std::uint64_t{partitions} * 8;
    info_->integritySequence = {extent.length, extent.location};
    if (use + useLength > kSector || useLength < 46) {
        return;
    }
    const std::uint8_t* own = lvid + use;
    info_->fileCount = Le32(own + 32);
    info_->directoryCount = Le32(own + 36);
    info_->minimumReadRevision = Le16(own + 40);
    info_->minimumWriteRevision = Le16(own + 42);
    info_->maximumWriteRevision = Le16(own + 44);
    haveCounts_ = true;
}

std::uint16_t UDFVolume::ReadFileSet(const AllocationDescriptor& where) {
    Block block{};
    ReadDescriptor(where.location, block, {kTagFileSet}, "the file set descriptor");
    info_->fileSetDescriptor =
        static_cast<std::uint32_t>(SectorOf(where.location, "the file set descriptor"));
    info_->fileSetIdentifier = KString(DecodeDString(std::span(block.data() + 304, 32)));
    const AllocationDescriptor root = ParseLongAd(block.data() + 400);
    if (root.length == 0) {
        Damaged("the file set descriptor names no root directory");
    }
    rootIcb_ = root.location;
    return DomainRevision(block.data() + 416);
}

std::uint64_t UDFVolume::SectorOf(BlockAddress at, const char* what) {
    const auto run = PartitionAt(at.partition, what).Map(at.block, 1);
    if (!run || !run->recorded || run->sector >= limit_) {
        Damaged(At(what, at) + " lies outside its partition or the medium");
    }
    return run->sector;
}

bool UDFVolume::ReadBlockCopy(BlockAddress at, Block& out, bool mirror, std::uint64_t* sector) {
    const Partition& partition = PartitionAt(at.partition, "a descriptor");
    std::optional<BlockRun> run;
    if (mirror) {
        run = static_cast<const MetadataPartition&>(partition).MapMirror(at.block, 1);
    } else {
        run = partition.Map(at.block, 1);
    }
    if (!run || !run->recorded || run->sector >= limit_) {
        return false;
    }
    const auto view = source_.ReadSector(static_cast<std::uint32_t>(run->sector));
    std::memcpy(out.data(), view.data(), kSector);
    if (sector != nullptr) {
        *sector = run->sector;
    }
    return true;
}

Tag UDFVolume::ReadDescriptor(BlockAddress at, Block& out, std::initializer_list<std::uint16_t> ids,
                              const char* what, std::uint64_t* sector) {
    const Partition& partition = PartitionAt(at.partition, what);
    const bool haveMirror = partition.Kind() == PartitionKind::Metadata &&
                            static_cast<const MetadataPartition&>(partition).HasMirror();
    KString problem;
    for (const bool mirror : {false, true}) {
        if (mirror && !haveMirror) {
            break;
        }
        std::uint64_t from = 0;
        try {
            if (!ReadBlockCopy(at, out, mirror, &from)) {
                problem = At(what, at) + " lies outside its partition or the medium";
                continue;
            }
        } catch (const KException&) {
            if (mirror || !haveMirror) {
                throw;
            }
            continue;
        }
        Tag tag;
        const TagCheck check = CheckTag(out, tag);
        if (check != TagCheck::Good) {
            problem = At(what, at) + TagProblemText(check);
            continue;
        }
        if (std::find(ids.begin(), ids.end(), tag.id) == ids.end()) {
            problem = At(what, at) + KString::FromFormat(" is another descriptor (tag %u)", tag.id);
            continue;
        }
        const std::uint64_t relative = from - partition.BaseSector();
        if (tag.location != at.block && tag.location != relative) {
            problem = At(what, at) + KString::FromFormat(" says it lies at block %u", tag.location);
            continue;
        }
        if (mirror) {
            info_->metadataMirrorUsed = true;
        }
        if (sector != nullptr) {
            *sector = from;
        }
        return tag;
    }
    Damaged(problem);
}

void UDFVolume::ReadEntry(BlockAddress icb, EntryRead& out, const char* what) {
    BlockAddress at = icb;
    bool have = false;
    EntryRead newest;
    for (int hop = 0;; ++hop) {
        if (hop > kMaxIndirections) {
            Damaged(At(what, icb) + " leads through too many indirect entries");
        }
        Tag tag;
        std::uint64_t sector = 0;
        try {
            tag = ReadDescriptor(at, out.block,
                                 {kTagFileEntry, kTagExtendedFileEntry, kTagIndirectEntry}, what,
                                 &sector);
        } catch (const KException&) {
            if (!have) {
                throw;
            }
            out = newest; // a later version that cannot be read: the last sound one stands
            return;
        }
        if (tag.id == kTagIndirectEntry) {
            const AllocationDescriptor next = ParseLongAd(out.block.data() + 36);
            if (next.length == 0) {
                Damaged(At("an indirect entry", at) + " points nowhere");
            }
            at = next.location;
            continue;
        }
        const auto entry = ParseFileEntry(out.block);
        if (!entry) {
            Damaged(At(what, at) + " holds more than its block");
        }
        out.entry = *entry;
        out.icb = at;
        out.sector = sector; // the copy read, which embedded data is read from again
        if (entry->strategy != kStrategyWriteOnce) {
            return;
        }
        // Write-once media keep an ICB's next version behind an indirect entry in the block
        // after it.
        newest = out;
        have = true;
        Block next{};
        Tag nextTag;
        bool more = false;
        try {
            more = ReadBlockCopy({at.block + 1, at.partition}, next, false) &&
                   CheckTag(next, nextTag) == TagCheck::Good && nextTag.id == kTagIndirectEntry;
        } catch (const KException&) {
        }
        const AllocationDescriptor newer = ParseLongAd(next.data() + 36);
        if (!more || newer.length == 0) {
            return;
        }
        at = newer.location;
    }
}

std::vector<AllocationDescriptor> UDFVolume::Allocation(const EntryRead& read, const char* what) {
    const AdForm form = read.entry.Form();
    std::vector<AllocationDescriptor> ads;
    if (form == kAdEmbedded) {
        return ads;
    }
    if (form > kAdEmbedded) {
        Damaged(At(what, read.icb) +
                KString::FromFormat(" has allocation descriptors of unknown form %u", form));
    }
    const std::size_t size = AdSize(form);
    std::span<const std::uint8_t> area(read.block.data() + read.entry.adOffset,
                                       read.entry.adLength);
    Block extent{};
    int continuations = 0;
    for (;;) {
        bool continued = false;
        for (std::size_t pos = 0; pos + size <= area.size(); pos += size) {
            const AllocationDescriptor ad = ParseAd(form, area.data() + pos, read.icb.partition);
            if (ad.length == 0) {
                return ads;
            }
            if (ad.type == kExtentContinuation) {
                if (++continuations > kMaxAllocationExtents) {
                    Damaged(At(what, read.icb) + " continues through too many allocation extents");
                }
                ReadDescriptor(ad.location, extent, {kTagAllocationExtent},
                               "an allocation extent descriptor");
                const std::uint32_t length = Le32(extent.data() + 20);
                if (length > kSector - 24) {
                    Damaged(At("the allocation extent descriptor", ad.location) +
                            KString::FromFormat(" claims %u bytes", length));
                }
                area = std::span(extent.data() + 24, length);
                continued = true;
                break;
            }
            ads.push_back(ad);
            if (ads.size() > kMaxAllocationDescriptors) {
                Damaged(At(what, read.icb) + " has too many allocation descriptors");
            }
        }
        if (!continued) {
            return ads;
        }
    }
}

void UDFVolume::AppendRuns(BlockAddress at, std::uint64_t bytes, std::vector<FileExtent>& out,
                           std::size_t maxExtents, const char* what) {
    const Partition& partition = PartitionAt(at.partition, what);
    std::uint64_t left = bytes;
    std::uint64_t block = at.block;
    while (left > 0) {
        const std::uint64_t need = Blocks(left);
        std::optional<BlockRun> run;
        if (block <= std::numeric_limits<std::uint32_t>::max()) {
            run = partition.Map(static_cast<std::uint32_t>(block),
                                static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                    need, std::numeric_limits<std::uint32_t>::max())));
        }
        if (!run) {
            Damaged(KString::FromFormat("%s reaches block %llu of partition %u, outside the "
                                        "partition",
                                        what, static_cast<unsigned long long>(block),
                                        at.partition));
        }
        if (run->recorded && run->sector + run->blocks > limit_) {
            Damaged(KString::FromFormat("%s lies past the end of the medium (sector %llu of %u)",
                                        what, static_cast<unsigned long long>(run->sector),
                                        limit_));
        }
        const std::uint64_t runBytes =
            std::min<std::uint64_t>(left, std::uint64_t{run->blocks} * kSector);
        FileExtent* previous = out.empty() ? nullptr : &out.back();
        if (!run->recorded) {
            if (previous != nullptr && previous->unrecorded) {
                previous->length += runBytes;
            } else {
                out.push_back({0, runBytes, 0, true});
            }
        } else if (previous != nullptr && !previous->unrecorded && previous->offset == 0 &&
                   previous->length % kSector == 0 &&
                   previous->start + previous->length / kSector == run->sector) {
            previous->length += runBytes;
        } else {
            out.push_back({run->sector, runBytes, 0, false});
        }
        if (out.size() > maxExtents) {
            Damaged(KString::FromFormat("%s lies in more than %zu extents", what, maxExtents));
        }
        left -= runBytes;
        block += run->blocks;
    }
}

std::vector<FileExtent> UDFVolume::Extents(const EntryRead& read, std::size_t maxExtents,
                                           const char* what) {
    std::vector<FileExtent> extents;
    const std::uint64_t length = read.entry.informationLength;
    if (read.entry.Form() == kAdEmbedded) {
        if (length > read.entry.adLength) {
            Damaged(At(what, read.icb) +
                    KString::FromFormat(" claims %llu bytes but embeds %u",
                                        static_cast<unsigned long long>(length),
                                        read.entry.adLength));
        }
        if (length > 0) {
            extents.push_back({read.sector, length, read.entry.adOffset, false});
        }
        return extents;
    }
    std::uint64_t left = length;
    for (const AllocationDescriptor& ad : Allocation(read, what)) {
        if (left == 0) {
            break;
        }
        const std::uint64_t bytes = std::min<std::uint64_t>(ad.length, left);
        if (ad.type == kExtentRecorded) {
            AppendRuns(ad.location, bytes, extents, maxExtents, what);
        } else if (!extents.empty() && extents.back().unrecorded) {
            extents.back().length += bytes;
        } else {
            extents.push_back({0, bytes, 0, true});
            if (extents.size() > maxExtents) {
                Damaged(KString::FromFormat("%s lies in more than %zu extents", what, maxExtents));
            }
        }
        left -= bytes;
    }
    if (left > 0) {
        Damaged(At(what, read.icb) +
                KString::FromFormat(" claims %llu bytes, but its extents hold only %llu",
                                    static_cast<unsigned long long>(length),
                                    static_cast<unsigned long long>(length - left)));
    }
    return extents;
}

std::vector<std::uint8_t> UDFVolume::ReadData(const EntryRead& read, std::uint64_t maxBytes,
                                              const char* what,
                                              std::vector<FileExtent>* extentsOut) {
    const std::uint64_t length = read.entry.informationLength;
    if (length > maxBytes) {
        Damaged(At(what, read.icb) +
                KString::FromFormat(" claims %llu bytes, more than %llu",
                                    static_cast<unsigned long long>(length),
                                    static_cast<unsigned long long>(maxBytes)));
    }
    const std::vector<FileExtent> extents = Extents(read, kMaxAllocationDescriptors, what);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    std::size_t done = 0;
    for (const FileExtent& extent : extents) {
        if (extent.unrecorded) {
            Damaged(At(what, read.icb) + " is not recorded");
        }
        if (extent.offset != 0) {
            std::memcpy(data.data() + done, read.block.data() + extent.offset, extent.length);
            done += extent.length;
            continue;
        }
        for (std::uint64_t s = 0; s < Blocks(extent.length); ++s) {
            const auto view = source_.ReadSector(static_cast<std::uint32_t>(extent.start + s));
            const std::size_t bytes = static_cast<std::size_t>(
                std::min<std::uint64_t>(kSector, extent.length - s * kSector));
            std::memcpy(data.data() + done, view.data(), bytes);
            done += bytes;
        }
    }
    if (extentsOut != nullptr) {
        *extentsOut = extents;
    }
    return data;
}

} // namespace FileSys::UDFLib
