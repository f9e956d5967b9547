#include "filesys/UDFReader.h"

#include "api/CallEnums.h"
#include "filesys/DiscFields.h"
#include "filesys/SessionSource.h"
#include "filesys/UDFVolume.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileAttributes.h"
#include "foundation/KException.h"
#include "foundation/RawNameAttribute.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace FileSys::UDFLib {

namespace {

constexpr std::size_t kFidFixed = 38;
constexpr std::uint64_t kMaxLinkBytes = 4096;

[[noreturn]] void Damaged(const KString& what) {
    throw KException(ERR_SDK_ERROR_INVALID_FILE_FORMAT, what);
}

FileTimes TimesOf(const FileEntry& entry) {
    const std::int64_t modified =
        entry.modified.value_or(entry.created.value_or(entry.accessed.value_or(0)));
    const std::int64_t accessed = entry.accessed.value_or(modified);
    // A file copied with its times kept was created after it was last modified: the created
    // stamp gives way, so that the modified one stands.
    const std::int64_t created = std::min({entry.created.value_or(modified), modified, accessed});
    return FileTimes(KTime(created), KTime(modified), KTime(accessed));
}

bool HoldsBytes(std::uint8_t type) {
    return type == kFileTypeBytes || type == kFileTypeUnspecified || type == kFileTypeRealTime;
}

// A symbolic link's path components joined with '/'; "" when they are damaged.
KString LinkTarget(std::span<const std::uint8_t> data) {
    std::u16string target;
    for (std::size_t pos = 0; pos + 4 <= data.size();) {
        const std::uint8_t type = data[pos];
        const std::size_t length = data[pos + 1];
        if (pos + 4 + length > data.size()) {
            return KString();
        }
        const auto identifier = data.subspan(pos + 4, length);
        pos += 4 + length;
        if (type == 1 || type == 2) {
            target.assign(1, u'/');
            continue;
        }
        if (!target.empty() && target.back() != u'/') {
            target += u'/';
        }
        if (type == 3) {
            target.append(2, u'.');
        } else if (type == 4) {
            target.push_back(u'.');
        } else if (type == 5) {
            const auto name = DecodeCs0(identifier);
            if (!name) {
                return KString();
            }
            target += *name;
        }
    }
    return KString(std::move(target));
}

// Builds the hierarchy breadth first, which is the order writers lay directories out in, so
// the read-ahead serves the next one too.
class TreeBuilder {
public:
    explicit TreeBuilder(UDFVolume& volume) : volume_(volume) {}

    std::unique_ptr<Directory> Build() {
        EntryRead root;
        volume_.ReadEntry(volume_.RootIcb(), root, "the root directory's entry");
        if (root.entry.fileType != kFileTypeDirectory) {
            Damaged(KString::FromFormat("the root directory's entry at sector %llu is not a "
                                        "directory",
                                        static_cast<unsigned long long>(root.sector)));
        }
        visited_.insert(root.sector);
        auto directory = Directory::Create(TimesOf(root.entry), 0);
        UDFSessionInfo& info = volume_.Info();
        info.rootFileEntry = static_cast<std::uint32_t>(root.sector);
        std::deque<Pending> queue;
        queue.push_back({directory.get(), root.icb, 0});
        bool first = true;
        while (!queue.empty()) {
            const Pending next = queue.front();
            queue.pop_front();
            const std::uint64_t start = ReadDirectory(next, queue);
            if (first) {
                info.rootDirectory = static_cast<std::uint32_t>(start);
                first = false;
            }
        }
        return directory;
    }

    std::size_t Files() const { return files_; }
    std::size_t Directories() const { return directories_; }

private:
    struct Pending {
        Directory* node;
        BlockAddress icb;
        int depth;
    };

    void CountEntry() {
        if (++entries_ > UDFReader::kMaxEntries) {
            Damaged(KString::FromFormat("the session holds more than %zu entries",
                                        UDFReader::kMaxEntries));
        }
    }

    // Answers the first sector of the directory's data.
    std::uint64_t ReadDirectory(const Pending& at, std::deque<Pending>& queue) {
        EntryRead read;
        volume_.ReadEntry(at.icb, read, "a directory's entry");
        std::vector<FileExtent> extents;
        const std::vector<std::uint8_t> data =
            volume_.ReadData(read, UDFReader::kMaxDirectoryBytes, "a directory", &extents);
        const std::uint64_t start = extents.empty() ? read.sector : extents.front().start;
        auto alloc = std::make_unique<DirectoryAllocAttr>();
        alloc->startSector = static_cast<std::uint32_t>(start);
        alloc->size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            read.entry.informationLength, std::numeric_limits<std::uint32_t>::max()));
        at.node->AddAttribute(kDirectoryAllocAttrKind, std::move(alloc));

        std::vector<std::unique_ptr<FSObject>> children;
        std::vector<Pending> subdirectories;
        for (std::size_t pos = 0; pos < data.size();) {
            const std::size_t rest = data.size() - pos;
            const auto where = [&](const char* problem) {
                return KString::FromFormat("the file identifier at byte %zu of the directory at "
                                           "sector %llu%s",
                                           pos, static_cast<unsigned long long>(read.sector),
                                           problem);
            };
            const std::span<const std::uint8_t> fid(data.data() + pos, rest);
            // Some writers count zeros after the last identifier into the directory.
            if (std::all_of(fid.begin(), fid.end(), [](std::uint8_t b) { return b == 0; })) {
                break;
            }
            if (rest < kFidFixed) {
                Damaged(where(" is cut off"));
            }
            Tag tag;
            const TagCheck check = CheckTag(fid, tag);
            if (check != TagCheck::Good) {
                Damaged(where(TagProblemText(check)));
            }
            if (tag.id != kTagFileIdentifier) {
                Damaged(where(" is another descriptor"));
            }
            const std::uint8_t characteristics = fid[18];
            const std::size_t nameLength = fid[19];
            const AllocationDescriptor icb = ParseLongAd(fid.data() + 20);
            const std::size_t useLength = Le16(fid.data() + 36);
            const std::size_t length = kFidFixed + useLength + nameLength;
            if (length > rest) {
                Damaged(where(" is cut off"));
            }
            const auto rawName = fid.subspan(kFidFixed + useLength, nameLength);
            pos += std::min(rest, (length + 3) & ~std::size_t{3});
            if ((characteristics & (kFidDeleted | kFidParent | kFidMetadata)) != 0) {
                continue;
            }
            auto name = DecodeCs0(rawName);
            if (!name) {
                Damaged(where(" has a name in an unknown character set"));
            }
            AddEntry(std::move(*name), characteristics, icb.location, at.depth, children,
                     subdirectories);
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
        return start;
    }

    void AddEntry(std::u16string name, std::uint8_t characteristics, BlockAddress icb, int depth,
                  std::vector<std::unique_ptr<FSObject>>& children,
                  std::vector<Pending>& subdirectories) {
        EntryRead read;
        volume_.ReadEntry(icb, read, "a file entry");
        const std::uint8_t type = read.entry.fileType;
        if (type == kFileTypeStreamDirectory) {
            return;
        }
        CountEntry();
        const std::uint32_t flags = (characteristics & kFidHidden) != 0 ? FILEATTR_HIDDEN : 0;
        if (type == kFileTypeDirectory) {
            if (!visited_.insert(read.sector).second) {
                Damaged(KString::FromFormat("the directory at sector %llu comes round again: "
                                            "the hierarchy loops",
                                            static_cast<unsigned long long>(read.sector)));
            }
            if (depth + 1 > UDFReader::kMaxDepth) {
                Damaged(KString::FromFormat("directories nest deeper than %d levels",
                                            UDFReader::kMaxDepth));
            }
            auto node = Directory::Create(TimesOf(read.entry), flags);
            NameFromRaw(*node, std::move(name));
            subdirectories.push_back({node.get(), read.icb, depth + 1});
            children.push_back(std::move(node));
            ++directories_;
            return;
        }
        auto file = std::make_unique<File>(KString(), TimesOf(read.entry), flags);
        NameFromRaw(*file, std::move(name));
        file->SetStartSector(static_cast<std::uint32_t>(read.sector));
        if (HoldsBytes(type)) {
            std::vector<FileExtent> extents =
                volume_.Extents(read, UDFReader::kMaxExtentsPerFile, "a file");
            for (const FileExtent& extent : extents) {
                if (!extent.unrecorded && extent.offset == 0) {
                    file->SetStartSector(static_cast<std::uint32_t>(extent.start));
                    break;
                }
            }
            file->SetSize(read.entry.informationLength);
            file->SetExtents(std::move(extents));
        } else {
            auto attributes = std::make_unique<AllocAttributes>();
            attributes->fileType = type;
            attributes->permissions = read.entry.permissions;
            attributes->icbSector = read.sector;
            if (type == kFileTypeSymbolicLink) {
                try {
                    attributes->linkTarget =
                        LinkTarget(volume_.ReadData(read, kMaxLinkBytes, "a symbolic link"));
                } catch (const KException& error) {
                    if (error.GetCode() != ERR_SDK_ERROR_INVALID_FILE_FORMAT) {
                        throw;
                    }
                }
            }
            file->AddAttribute(kUDFAllocAttributesKind, std::move(attributes));
        }
        children.push_back(std::move(file));
        ++files_;
    }

    UDFVolume& volume_;
    std::unordered_set<std::uint64_t> visited_; // sectors of directory entries
    std::size_t entries_ = 0;
    std::size_t files_ = 0;
    std::size_t directories_ = 0;
};

} // namespace

std::uint32_t UDFReader::DetectFileSystems(SessionSource& source) {
    return UDFVolume::Recognised(source) ? FS_UDF : FS_UNKNOWN;
}

bool UDFReader::Builds(FileSystemKind kind) const {
    return kind == FileSystemKind::UDF;
}

std::unique_ptr<Directory> UDFReader::BuildTree(SessionSource& source, FileSystemKind kind) {
    if (!Builds(kind)) {
        return nullptr;
    }
    const auto volume = UDFVolume::Open(source);
    if (!volume) {
        return nullptr;
    }
    TreeBuilder builder(*volume);
    auto root = builder.Build();
    if (root->GetSize() == 0) {
        return nullptr;
    }
    auto info = volume->TakeInfo();
    if (!volume->HaveCounts()) {
        info->fileCount = static_cast<std::uint32_t>(builder.Files());
        info->directoryCount = static_cast<std::uint32_t>(builder.Directories() + 1);
    }
    root->AddAttribute(kUDFSessionInfoKind, std::move(info));
    return root;
}

std::unique_ptr<UDFSessionInfo> UDFReader::ReadVolumeInformation(SessionSource& source) {
    const auto volume = UDFVolume::Open(source);
    if (!volume) {
        return nullptr;
    }
    EntryRead root;
    volume->ReadEntry(volume->RootIcb(), root, "the root directory's entry");
    UDFSessionInfo& info = volume->Info();
    info.rootFileEntry = static_cast<std::uint32_t>(root.sector);
    const std::vector<FileExtent> extents =
        volume->Extents(root, kMaxExtentsPerFile, "the root directory");
    info.rootDirectory =
        static_cast<std::uint32_t>(extents.empty() ? root.sector : extents.front().start);
    return volume->TakeInfo();
}

} // namespace FileSys::UDFLib
