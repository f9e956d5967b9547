#include "filesys/ISO9660Reader.h"

#include "api/CallEnums.h"
#include "filesys/ElTorito.h"
#include "filesys/ISODirectoryRecord.h"
#include "filesys/ISOVolumeDescriptors.h"
#include "filesys/RockRidge.h"
#include "filesys/SessionSource.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileAttributes.h"
#include "foundation/KException.h"
#include "foundation/RawNameAttribute.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace FileSys::ISOLib {

namespace {

constexpr std::uint32_t kSector = SessionSource::kSectorSize;
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kRegularFile = 0100000;
constexpr std::uint32_t kDirectoryType = 0040000;

enum class NameStyle : std::uint8_t { Plain, Joliet, RockRidge };

[[noreturn]] void Damaged(const KString& what) {
    throw KException(ERR_SDK_ERROR_INVALID_FILE_FORMAT, what);
}

std::uint64_t SectorsOf(std::uint64_t bytes) {
    return (bytes + kSector - 1) / kSector;
}

// What the walked hierarchy shows of the settings it was made with.
struct WalkStats {
    bool multiExtent = false;
    bool beyond83 = false; // a name longer than 8.3 (level 2 and up)
    bool beyond31 = false; // a name longer than level 2 allows
    bool lowerCase = false;
    bool longJolietNames = false; // a Joliet name beyond 64 characters
    int depth = 0;
};

// Notes what a primary-hierarchy identifier shows, from its bytes (ISO 9660 names are ASCII).
void NoteIsoName(WalkStats& stats, std::span<const std::uint8_t> identifier, bool directory) {
    std::string_view name(reinterpret_cast<const char*>(identifier.data()), identifier.size());
    if (!directory) {
        name = name.substr(0, name.rfind(';'));
        if (name.size() > 1 && name.back() == '.') {
            name.remove_suffix(1);
        }
    }
    const std::size_t dot = directory ? std::string_view::npos : name.rfind('.');
    const std::size_t base = dot == std::string_view::npos ? name.size() : dot;
    const std::size_t extension = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
    stats.beyond83 = stats.beyond83 || base > 8 || extension > 3;
    stats.beyond31 = stats.beyond31 || name.size() > 31;
    stats.lowerCase = stats.lowerCase || std::any_of(name.begin(), name.end(),
                                                     [](char c) { return c >= 'a' && c <= 'z'; });
}

void ApplyStats(const WalkStats& stats, ISOInfoEx& settings) {
    settings.level = stats.multiExtent ? ISOLevel3 : stats.beyond83 ? ISOLevel2 : ISOLevel1;
    settings.allowManyDirectories = stats.depth > 8;
    settings.allowLowerCaseNames = stats.lowerCase;
    settings.allowLongISONames = stats.beyond31;
    settings.allowLongJolietNames = stats.longJolietNames;
}

// Builds one hierarchy breadth first, which is the order mastering tools lay directories
// out in, so the read-ahead serves the next directory too.
class TreeBuilder {
public:
    TreeBuilder(SessionSource& source, NameStyle style, std::uint8_t skip, std::uint32_t limit)
        : source_(source), style_(style), skip_(skip), limit_(limit) {}

    std::unique_ptr<Directory> Build(const DirectoryRecord& rootRecord) {
        const KTime stamp = RecordTime(rootRecord.date);
        auto root = Directory::Create(FileTimes(stamp, stamp, stamp), 0);
        const std::uint64_t extent =
            std::uint64_t{rootRecord.location} + rootRecord.extendedAttributeLength;
        CheckDirectoryExtent(extent, rootRecord.dataLength);
        SetAlloc(*root, extent, rootRecord.dataLength);
        std::deque<Pending> queue;
        queue.push_back({root.get(), static_cast<std::uint32_t>(extent), rootRecord.dataLength, 0});
        while (!queue.empty()) {
            const Pending next = queue.front();
            queue.pop_front();
            ReadDirectory(next, queue);
        }
        return root;
    }

    const WalkStats& Stats() const { return stats_; }

private:
    struct Pending {
        Directory* node;
        std::uint32_t extent;
        std::uint32_t size;
        int depth;
    };

    // A file whose later extents may follow in the next records.
    struct OpenFile {
        File* file = nullptr;
        std::vector<std::uint8_t> identifier;
    };

    static void SetAlloc(Directory& directory, std::uint64_t extent, std::uint32_t size) {
        auto alloc = std::make_unique<DirectoryAllocAttr>();
        alloc->startSector = static_cast<std::uint32_t>(extent);
        alloc->size = size;
        directory.AddAttribute(kDirectoryAllocAttrKind, std::move(alloc));
    }

    void CheckDirectoryExtent(std::uint64_t extent, std::uint32_t size) const {
        if (size == 0) {
            Damaged(KString::FromFormat("the directory at sector %u has no extent",
                                        static_cast<std::uint32_t>(extent)));
        }
        if (extent + SectorsOf(size) > limit_) {
            Damaged(KString::FromFormat("the directory at sector %llu lies past the end of the "
                                        "medium (%u sectors)",
                                        static_cast<unsigned long long>(extent), limit_));
        }
    }

    void ReadDirectory(const Pending& at, std::deque<Pending>& queue) {
        if (!visited_.insert(at.extent).second) {
            Damaged(KString::FromFormat(
                "the directory at sector %u comes round again: the hierarchy loops", at.extent));
        }
        stats_.depth = std::max(stats_.depth, at.depth);
        std::vector<std::unique_ptr<FSObject>> children;
        std::vector<Pending> subdirectories;
        OpenFile open;
        const std::uint64_t sectors = SectorsOf(at.size);
        bool first = true;
        for (std::uint64_t i = 0; i < sectors; ++i) {
            const auto lba = static_cast<std::uint32_t>(at.extent + i);
            // Rock Ridge continuation areas are read while the records are walked.
            const auto view = source_.ReadSector(lba);
            std::memcpy(sector_.data(), view.data(), kSector);
            const std::size_t used =
                std::min<std::uint64_t>(kSector, std::uint64_t{at.size} - i * kSector);
            for (std::size_t pos = 0; pos < used && sector_[pos] != 0;) {
                const DirectoryRecord record =
                    ParseDirectoryRecord(std::span(sector_.data() + pos, used - pos), lba);
                pos += record.length;
                if (first && !record.IsSelf()) {
                    Damaged(KString::FromFormat(
                        "the directory at sector %u does not begin with its own entry", at.extent));
                }
                first = false;
                AddRecord(record, at, children, subdirectories, open);
            }
            if (first) {
                Damaged(KString::FromFormat(
                    "the directory at sector %u does not begin with its own entry", at.extent));
            }
        }
        const std::size_t dropped = at.node->AddChildrenBulk(std::move(children));
        std::unordered_set<const FSObject*> kept;
        if (dropped != 0) {
            for (const FSObject& child : *at.node) {
                kept.insert(&child);
            }
        }
        for (const Pending& subdirectory : subdirectories) {
            if (dropped == 0 || kept.count(subdirectory.node) != 0) {
                queue.push_back(subdirectory);
            }
        }
    }

    void CountEntry() {
        if (++entries_ > ISO9660Reader::kMaxEntries) {
            Damaged(KString::FromFormat("the session holds more than %zu entries",
                                        ISO9660Reader::kMaxEntries));
        }
    }

    std::u16string NameOf(const DirectoryRecord& record, bool directory) {
        if (style_ == NameStyle::Joliet) {
            std::u16string name = DecodeJolietName(record.name);
            StripVersion(name, false);
            stats_.longJolietNames = stats_.longJolietNames || name.size() > 64;
            return name;
        }
        NoteIsoName(stats_, record.name, directory);
        if (style_ == NameStyle::RockRidge && rr_.hasName) {
            return DecodeNarrowName(
                std::span(reinterpret_cast<const std::uint8_t*>(rr_.name.data()), rr_.name.size()));
        }
        std::u16string name = DecodeNarrowName(record.name);
        if (!directory) {
            StripVersion(name, true);
        }
        return name;
    }

    FileTimes TimesOf(const DirectoryRecord& record) {
        const std::int64_t recorded = dates_.Record(record.date).value_or(0);
        if (style_ != NameStyle::RockRidge) {
            const KTime stamp(recorded);
            return FileTimes(stamp, stamp, stamp);
        }
        const std::int64_t modified = rr_.modified.value_or(recorded);
        const std::int64_t accessed = rr_.accessed.value_or(modified);
        // Without a creation stamp the earliest one stands in, so that none is moved.
        return FileTimes(KTime(rr_.created.value_or(std::min(modified, accessed))), KTime(modified),
                         KTime(accessed));
    }

    void AddExtents(File& file, const DirectoryRecord& record) {
        const std::uint64_t length = record.dataLength;
        if (length == 0) {
            return;
        }
        const std::uint64_t start = std::uint64_t{record.location} + record.extendedAttributeLength;
        // Interleaved files lie in units of unitSize blocks with gapSize blocks between.
        const std::uint64_t unit =
            record.unitSize == 0 ? SectorsOf(length) : std::uint64_t{record.unitSize};
        const std::uint64_t step = unit + record.gapSize;
        const std::uint64_t units = (SectorsOf(length) + unit - 1) / unit;
        const std::uint64_t end = start + (units - 1) * step + unit;
        if (end > limit_) {
            Damaged(KString::FromFormat("a file at sector %llu lies past the end of the medium "
                                        "(%u sectors)",
                                        static_cast<unsigned long long>(start), limit_));
        }
        if (file.Extents().size() + units > ISO9660Reader::kMaxExtentsPerFile) {
            Damaged(KString::FromFormat("a file at sector %llu has too many extents",
                                        static_cast<unsigned long long>(start)));
        }
        if (file.Extents().empty()) {
            file.SetStartSector(static_cast<std::uint32_t>(start));
        }
        std::uint64_t left = length;
        for (std::uint64_t lba = start; left > 0; lba += step) {
            const std::uint64_t bytes = std::min(left, unit * kSector);
            file.AddExtent({lba, bytes});
            left -= bytes;
        }
        file.SetSize(file.GetSize() + length);
    }

    void AddRecord(const DirectoryRecord& record, const Pending& at,
                   std::vector<std::unique_ptr<FSObject>>& children,
                   std::vector<Pending>& subdirectories, OpenFile& open) {
        if (record.IsSelf() || record.IsParent() || (record.flags & kRecordAssociated) != 0) {
            return;
        }
        // A file's further extents follow in records of the same name.
        if (open.file != nullptr && !record.IsDirectory() &&
            std::equal(record.name.begin(), record.name.end(), open.identifier.begin(),
                       open.identifier.end())) {
            AddExtents(*open.file, record);
            if ((record.flags & kRecordMultiExtent) == 0) {
                open.file = nullptr;
            }
            return;
        }
        open.file = nullptr;

        rr_.Clear();
        if (style_ == NameStyle::RockRidge) {
            ReadRockRidge(source_, record.systemUse, skip_, dates_, rr_);
            if (rr_.relocated) {
                return;
            }
        }
        CountEntry();
        const bool directory = record.IsDirectory() || rr_.childLink.has_value();
        std::u16string name = NameOf(record, directory);
        const std::uint32_t flags = (record.flags & kRecordHidden) != 0 ? FILEATTR_HIDDEN : 0;
        if (directory) {
            std::uint64_t extent = std::uint64_t{record.location} + record.extendedAttributeLength;
            std::uint32_t size = record.dataLength;
            if (rr_.childLink) {
                extent = *rr_.childLink;
                size = RelocatedSize(extent);
            }
            CheckDirectoryExtent(extent, size);
            if (at.depth + 1 > ISO9660Reader::kMaxDepth) {
                Damaged(KString::FromFormat("directories nest deeper than %d levels",
                                            ISO9660Reader::kMaxDepth));
            }
            auto node = Directory::Create(TimesOf(record), flags);
            NameFromRaw(*node, std::move(name));
            SetAlloc(*node, extent, size);
            subdirectories.push_back(
                {node.get(), static_cast<std::uint32_t>(extent), size, at.depth + 1});
            children.push_back(std::move(node));
            return;
        }
        auto file = std::make_unique<File>(KString(), TimesOf(record), flags);
        NameFromRaw(*file, std::move(name));
        file->SetStartSector(record.location);
        AddExtents(*file, record);
        if (style_ == NameStyle::RockRidge &&
            (rr_.hasLink || (rr_.hasMode && (rr_.mode & kFileTypeMask) != kRegularFile &&
                             (rr_.mode & kFileTypeMask) != kDirectoryType))) {
            auto attributes = std::make_unique<ISOAttributes>();
            attributes->posixMode = rr_.mode;
            attributes->linkTarget = KString(DecodeNarrowName(
                std::span(reinterpret_cast<const std::uint8_t*>(rr_.linkTarget.data()),
                          rr_.linkTarget.size())));
            file->AddAttribute(kISOAttributesKind, std::move(attributes));
        }
        if ((record.flags & kRecordMultiExtent) != 0) {
            stats_.multiExtent = true;
            open.file = file.get();
            open.identifier.assign(record.name.begin(), record.name.end());
        }
        children.push_back(std::move(file));
    }

    // A relocated directory's size, from its own first record.
    std::uint32_t RelocatedSize(std::uint64_t extent) {
        if (extent >= limit_) {
            Damaged(KString::FromFormat("a relocated directory at sector %llu lies past the end "
                                        "of the medium",
                                        static_cast<unsigned long long>(extent)));
        }
        const auto lba = static_cast<std::uint32_t>(extent);
        const auto view = source_.ReadSector(lba);
        std::array<std::uint8_t, kSector> copy{};
        std::memcpy(copy.data(), view.data(), kSector);
        const DirectoryRecord self = ParseDirectoryRecord(copy, lba);
        if (!self.IsSelf()) {
            Damaged(KString::FromFormat(
                "the directory at sector %u does not begin with its own entry", lba));
        }
        return self.dataLength;
    }

    SessionSource& source_;
    NameStyle style_;
    std::uint8_t skip_;
    std::uint32_t limit_;
    std::unordered_set<std::uint32_t> visited_;
    std::size_t entries_ = 0;
    WalkStats stats_;
    RockRidgeEntries rr_;
    DateMemo dates_;
    std::array<std::uint8_t, kSector> sector_{};
};

// The root's own record announces Rock Ridge; answers its skip count.
std::optional<std::uint8_t> RockRidgeSkip(SessionSource& source, const DirectoryRecord& root,
                                          std::uint32_t limit) {
    const std::uint64_t extent = std::uint64_t{root.location} + root.extendedAttributeLength;
    if (extent >= limit) {
        return std::nullopt;
    }
    const auto lba = static_cast<std::uint32_t>(extent);
    const auto view = source.ReadSector(lba);
    std::array<std::uint8_t, kSector> copy{};
    std::memcpy(copy.data(), view.data(), kSector);
    if (copy[0] == 0) {
        return std::nullopt;
    }
    const DirectoryRecord self = ParseDirectoryRecord(copy, lba);
    if (!self.IsSelf()) {
        return std::nullopt;
    }
    return FindRockRidge(source, self.systemUse);
}

std::uint32_t Limit(SessionSource& source, const VolumeDescriptor& primary) {
    return source.Capacity() != 0 ? source.Capacity() : primary.VolumeSpaceSize();
}

std::optional<BootCatalog> ReadCatalog(SessionSource& source, const VolumeDescriptorSet& set,
                                       std::uint32_t limit) {
    if (!set.bootRecordLba || set.bootCatalogLba >= limit) {
        return std::nullopt;
    }
    return ReadBootCatalog(source, *set.bootRecordLba, set.bootCatalogLba);
}

FileTimes VolumeTimes(const VolumeDescriptor& primary, const DirectoryRecord& root) {
    const auto created = DecimalDateSeconds(&primary.bytes[813]);
    const KTime stamp = created ? KTime(*created) : RecordTime(root.date);
    return FileTimes(stamp, stamp, stamp);
}

} // namespace

std::uint32_t ISO9660Reader::DetectFileSystems(SessionSource& source) {
    std::uint32_t found = FS_UNKNOWN;
    try {
        const VolumeDescriptorSet set = ReadVolumeDescriptors(source);
        if (!set.primary) {
            return found;
        }
        found |= FS_ISO9660;
        if (set.joliet) {
            found |= FS_JOLIET;
        }
        if (set.bootRecordLba) {
            found |= FS_BOOTABLE;
        }
        if (RockRidgeSkip(source, set.primary->Root(), Limit(source, *set.primary))) {
            found |= FS_ROCKRIDGE;
        }
    } catch (const KException&) {
        // What cannot be read is not there.
    }
    return found;
}

bool ISO9660Reader::Builds(FileSystemKind kind) const {
    return kind == FileSystemKind::ISO9660 || kind == FileSystemKind::Joliet ||
           kind == FileSystemKind::RockRidge || kind == FileSystemKind::Boot;
}

std::unique_ptr<Directory> ISO9660Reader::BuildTree(SessionSource& source, FileSystemKind kind) {
    if (!Builds(kind)) {
        return nullptr;
    }
    const VolumeDescriptorSet set = ReadVolumeDescriptors(source);
    if (!set.primary) {
        return nullptr;
    }
    const VolumeDescriptor& primary = *set.primary;
    const DirectoryRecord primaryRoot = primary.Root();
    const std::uint32_t limit = Limit(source, primary);

    if (kind == FileSystemKind::Boot) {
        if (!set.bootRecordLba) {
            return nullptr;
        }
        const auto catalog = ReadCatalog(source, set, limit);
        if (!catalog) {
            Damaged(KString::FromFormat("the boot catalog at sector %u is damaged",
                                        set.bootCatalogLba));
        }
        auto root = BuildBootView(source, *catalog, limit, VolumeTimes(primary, primaryRoot));
        auto info = std::make_unique<ISOSessionInfoAttr>();
        primary.FillSessionInfo(*info);
        root->AddAttribute(kISOSessionInfoAttrKind, std::move(info));
        return root;
    }

    const VolumeDescriptor* descriptor = &primary;
    NameStyle style = NameStyle::Plain;
    std::uint8_t skip = 0;
    if (kind == FileSystemKind::Joliet) {
        if (!set.joliet) {
            return nullptr;
        }
        descriptor = &*set.joliet;
        style = NameStyle::Joliet;
    } else if (kind == FileSystemKind::RockRidge) {
        const auto found = RockRidgeSkip(source, primaryRoot, limit);
        if (!found) {
            return nullptr;
        }
        style = NameStyle::RockRidge;
        skip = *found;
    }
    TreeBuilder builder(source, style, skip, limit);
    auto root = builder.Build(descriptor->Root());
    if (root->GetSize() == 0) {
        return nullptr;
    }
    auto info = std::make_unique<ISOSessionInfoAttr>();
    descriptor->FillSessionInfo(*info);
    ApplyStats(builder.Stats(), info->settings);
    root->AddAttribute(kISOSessionInfoAttrKind, std::move(info));

    // A damaged or unreadable boot catalog costs the boot information, not the file tree.
    try {
        if (const auto catalog = ReadCatalog(source, set, limit)) {
            auto boot = std::make_unique<BootSessionInfoAttr>();
            FillBootSessionInfo(*catalog, *boot);
            root->AddAttribute(kBootSessionInfoAttrKind, std::move(boot));
        }
    } catch (const KException&) {
    }
    return root;
}

} // namespace FileSys::ISOLib
