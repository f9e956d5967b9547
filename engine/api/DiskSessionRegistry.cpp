#include "api/DiskSessionRegistry.h"

#include "drives/FileSystemDetection.h"
#include "drives/ImageDeviceBase.h"
#include "drives/MMDevice.h"
#include "filesys/SessionSource.h"
#include "filesys/VolumeInfoRecords.h"
#include "foundation/FileAttributes.h"
#include "foundation/KException.h"
#include "foundation/KTime.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

namespace NewSDK {
namespace {

constexpr std::uint64_t kSector = FileSys::SessionSource::kSectorSize;

// Sessions of different devices (or of different image files on the image-file drive) with the
// same number are different sessions.
KString DeviceIdentity(DrvLib::MMDevice& device) {
    KString identity = device.GetDeviceRecord().name;
    if (const auto* image = dynamic_cast<const DrvLib::ImageDeviceBase*>(&device)) {
        identity += u"|";
        identity += image->GetImagePath();
    }
    return identity;
}

// Any is served by every view but the boot view, which only asking for it opens.
bool KindServes(FileSys::FileSystemKind asked, FileSys::FileSystemKind held) {
    return asked == held ||
           (asked == FileSys::FileSystemKind::Any && held != FileSys::FileSystemKind::Boot);
}

// Bytes of the file from offset on into out; then out is complete. A piece of the file in a
// sector that cannot be read (or lying past the medium's end) and bytes past the file's
// recorded extents are zeros.
void ReadFileBytes(FileSys::SessionSource& source, const FileSys::File& file, std::uint64_t offset,
                   std::span<std::uint8_t> out) {
    std::size_t done = 0;
    try {
        done = FileSys::ReadFileData(source, file, offset, out);
    } catch (const KException&) {
        // Piece by piece, each piece ending where a sector of the file ends, so that a bad
        // sector costs only its own bytes.
        while (done < out.size()) {
            const std::uint64_t at = offset + done;
            const std::size_t piece = static_cast<std::size_t>(
                std::min<std::uint64_t>(out.size() - done, kSector - at % kSector));
            const auto part = out.subspan(done, piece);
            std::size_t got = 0;
            try {
                got = FileSys::ReadFileData(source, file, at, part);
            } catch (const KException&) {
                got = 0;
            }
            std::memset(part.data() + got, 0, piece - got);
            done += piece;
        }
    }
    std::memset(out.data() + done, 0, out.size() - done);
}

// A session root's volume data into its record: 2 without a root, 1 without the attribute.
template <class Attribute, class Record>
EErrorCode CopyVolumeInformation(const FileSys::Directory* root,
                                 const Attribute* (*find)(const FileSys::FSObject&),
                                 void (*fill)(const Attribute&, Record&), Record& record) {
    if (root == nullptr) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    const Attribute* attribute = find(*root);
    if (attribute == nullptr) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    fill(*attribute, record);
    return ERR_SDK_ERROR_NO;
}

} // namespace

DiskSessionRegistry::DiskSessionRegistry() = default;
DiskSessionRegistry::~DiskSessionRegistry() = default;

EErrorCode DiskSessionRegistry::Open(DrvLib::MMDevice* device, std::int32_t session, Handle& handle,
                                     Kind kind) {
    handle = nullptr;
    if (device == nullptr) {
        return ERR_SDK_ERROR_GENERAL;
    }
    try {
        if (session == -1) {
            // The readers' own count (an empty last session does not count), so that the
            // number matched below is the session they read.
            session = FileSys::SessionSource(*device, -1).Session();
            if (session == 0) {
                return ERR_SDK_ERROR_NO;
            }
        }
        const KString identity = DeviceIdentity(*device);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            DiskSessionEntry& entry = it->second;
            if (entry.project != nullptr || entry.session != session) {
                ++it;
            } else if (entry.useCount == 0) {
                it = sessions_.erase(it);
            } else if (entry.device == identity && KindServes(kind, entry.kind)) {
                ++entry.useCount;
                handle = entry.root;
                return ERR_SDK_ERROR_NO;
            } else {
                ++it;
            }
        }
        if (device->GetMediumType().IsOverwritable()) {
            // Such a medium reports one session whether or not anything was ever written.
            DrvLib::FileSystemDetection detection;
            if (DrvLib::DetectTrackFileSystem(device, 1, detection) != 0 ||
                detection.kind == DrvLib::FileSystemDetection::kEmpty) {
                return ERR_SDK_ERROR_NO;
            }
        }
        FileSys::SessionTree tree = FileSys::OpenSessionTree(*device, session, kind);
        if (!tree.root) {
            return ERR_SDK_ERROR_NO;
        }
        FileSys::Directory* root = tree.root.get();
        DiskSessionEntry entry;
        entry.root = root;
        entry.ownedTree = std::move(tree.root);
        entry.session = tree.session;
        entry.kind = tree.kind;
        entry.device = identity;
        entry.useCount = 1;
        sessions_.insert_or_assign(root, std::move(entry));
        handle = root;
        return ERR_SDK_ERROR_NO;
    } catch (const KException& error) {
        return static_cast<EErrorCode>(error.GetCode());
    } catch (const std::exception&) {
        return ERR_SDK_ERROR_NO;
    }
}

EErrorCode DiskSessionRegistry::RegisterTree(const Projects::IProject* project,
                                             FileSys::Directory* root, Handle& handle) {
    handle = nullptr;
    if (project == nullptr || root == nullptr) {
        return ERR_SDK_ERROR_GENERAL;
    }
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        DiskSessionEntry& entry = it->second;
        if (entry.project != project) {
            ++it;
        } else if (entry.useCount > 0 && entry.root == root) {
            ++entry.useCount;
            handle = root;
            return ERR_SDK_ERROR_NO;
        } else {
            it = sessions_.erase(it);
        }
    }
    try {
        DiskSessionEntry entry;
        entry.root = root;
        entry.project = project;
        entry.useCount = 1;
        // An entry still keyed by this address belongs to a tree that is gone.
        sessions_.insert_or_assign(root, std::move(entry));
    } catch (const std::bad_alloc&) {
        return ERR_SDK_ERROR_GENERAL;
    }
    handle = root;
    return ERR_SDK_ERROR_NO;
}

void DiskSessionRegistry::ForgetProject(const Projects::IProject* project) {
    if (project == nullptr) {
        return;
    }
    std::erase_if(sessions_,
                  [project](const auto& item) { return item.second.project == project; });
}

bool DiskSessionRegistry::AddUse(Handle session) {
    DiskSessionEntry* entry = FindOpenSession(session);
    if (entry == nullptr || entry->useCount == std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    ++entry->useCount;
    return true;
}

bool DiskSessionRegistry::Close(Handle session) {
    DiskSessionEntry* entry = FindOpenSession(session);
    if (entry == nullptr) {
        return false;
    }
    if (--entry->useCount == 0) {
        for (auto& [node, directory] : entry->directories) {
            directory.useCount = 0;
        }
    }
    return true;
}

FileSys::Directory* DiskSessionRegistry::SessionRoot(Handle session) const {
    const DiskSessionEntry* entry = FindOpenSession(session);
    return entry != nullptr ? entry->root : nullptr;
}

DiskSessionRegistry::Handle DiskSessionRegistry::OpenDirectory(Handle session,
                                                               const KString& path) {
    DiskSessionEntry* entry = FindOpenSession(session);
    if (entry == nullptr) {
        return nullptr;
    }
    FileSys::Directory* node = FindDirectory(*entry, path);
    if (node == nullptr) {
        return nullptr;
    }
    try {
        auto [it, added] = entry->directories.try_emplace(node, OpenDirectoryEntry{node, path, 0});
        OpenDirectoryEntry& directory = it->second;
        if (!added && !StillInTree(*entry, directory)) {
            // A node made at the address of one the project has dropped.
            directory = OpenDirectoryEntry{node, path, 0};
        }
        if (directory.useCount == std::numeric_limits<std::int32_t>::max()) {
            return nullptr;
        }
        ++directory.useCount;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return node;
}

bool DiskSessionRegistry::CloseDirectory(Handle directory) {
    for (auto& [root, entry] : sessions_) {
        const auto it = entry.directories.find(directory);
        if (it == entry.directories.end()) {
            continue;
        }
        if (it->second.useCount == 0) {
            return false;
        }
        --it->second.useCount;
        return true;
    }
    return false;
}

EErrorCode DiskSessionRegistry::GetNumberOfFiles(Handle directory, std::int32_t& count) {
    const DirectoryRef found = FindOpenDirectory(directory);
    if (found.directory == nullptr) {
        return ERR_SDK_ERROR_BAD_REQUEST;
    }
    count = static_cast<std::int32_t>(std::min<std::uint64_t>(
        found.directory->node->GetSize(), std::numeric_limits<std::int32_t>::max()));
    return ERR_SDK_ERROR_NO;
}

EErrorCode DiskSessionRegistry::ReadDirectory(Handle directory, std::int32_t index,
                                              tagFileEntry& entry) {
    std::memset(&entry, 0, sizeof entry);
    const DirectoryRef found = FindOpenDirectory(directory);
    if (found.directory == nullptr) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    const FileSys::Directory& node = *found.directory->node;
    if (index < 0 || static_cast<std::uint64_t>(index) >= node.GetSize()) {
        return ERR_SDK_ERROR_INVALID_DIR_INDEX;
    }
    const FileSys::FSObject& child = *FileSys::Directory::ConstChildIterator(
        node.Begin().Inside() + static_cast<std::ptrdiff_t>(index));
    SetRecordText(entry.Name, child.Name().View());
    SetRecordText(entry.Path, found.directory->path.View());
    entry.DateTime.Time = MakeFileTime(child.Times().Modified());
    if (const FileSys::File* file = child.AsFile()) {
        entry.FileSize = static_cast<std::int64_t>(
            std::min<std::uint64_t>(file->GetSize(), std::numeric_limits<std::int64_t>::max()));
        SetRecordText(entry.Origin, file->SourcePath().View());
        entry.Address = static_cast<std::int32_t>(file->GetStartSector());
    } else {
        if (const auto* alloc = FileSys::FindDirectoryAllocAttr(child)) {
            entry.Address = static_cast<std::int32_t>(alloc->startSector);
            entry.FileSize = alloc->size;
        }
        entry.Attrib = static_cast<std::int32_t>(FileSys::kDirectoryFlag);
    }
    return ERR_SDK_ERROR_NO;
}

EErrorCode DiskSessionRegistry::GetUDFVolumeInformation(Handle session, tagUDFVolumeInfo& info) {
    return CopyVolumeInformation(SessionRoot(session), &FileSys::FindUDFSessionInfo,
                                 &FileSys::FillUDFVolumeInfo, info);
}

EErrorCode DiskSessionRegistry::GetISOVolumeInformation(Handle session, tagISOVolumeInfo& info) {
    return CopyVolumeInformation(SessionRoot(session), &FileSys::FindISOSessionInfoAttr,
                                 &FileSys::FillISOVolumeInfo, info);
}

EErrorCode DiskSessionRegistry::GetBootVolumeInformation(Handle session, tagBootVolumeInfo& info) {
    return CopyVolumeInformation(SessionRoot(session), &FileSys::FindBootSessionInfoAttr,
                                 &FileSys::FillBootVolumeInfo, info);
}

EErrorCode DiskSessionRegistry::ReadFileContents(DrvLib::MMDevice* device, Handle session,
                                                 const KString& path, std::uint64_t offset,
                                                 std::span<std::uint8_t> buffer,
                                                 std::size_t& read) {
    read = 0;
    if (device == nullptr) {
        return ERR_SDK_ERROR_GENERAL;
    }
    const std::u16string_view text = path.View();
    const std::size_t cut = text.rfind(u'\\');
    const std::u16string_view name = cut == std::u16string_view::npos ? text : text.substr(cut + 1);
    if (name.empty()) {
        return ERR_SDK_ERROR_INVALID_PATH;
    }
    const DiskSessionEntry* entry = FindOpenSession(session);
    if (entry == nullptr) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    const KString folder(cut == std::u16string_view::npos ? std::u16string_view()
                                                          : text.substr(0, cut));
    FileSys::Directory* directory = FindDirectory(*entry, folder);
    const FileSys::File* file = directory != nullptr ? directory->FindFile(KString(name)) : nullptr;
    if (file == nullptr) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    if (offset >= file->GetSize() || buffer.empty()) {
        return ERR_SDK_ERROR_NO;
    }
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file->GetSize() - offset));
    try {
        FileSys::SessionSource source(*device, FileSys::SessionSource::Located{entry->session, 0});
        if (file->Extents().empty()) {
            // A project's file has no extents: its data lies where the layout put it.
            FileSys::File laidOut(KString(), file->Times(), 0);
            laidOut.SetSize(file->GetSize());
            laidOut.AddExtent({file->GetStartSector(), file->GetSize(), 0, false});
            ReadFileBytes(source, laidOut, offset, buffer.first(size));
        } else {
            ReadFileBytes(source, *file, offset, buffer.first(size));
        }
    } catch (const std::bad_alloc&) {
        return ERR_SDK_ERROR_GENERAL;
    }
    read = size;
    return ERR_SDK_ERROR_NO;
}

DiskSessionRegistry::DiskSessionEntry* DiskSessionRegistry::FindOpenSession(Handle session) {
    const auto it = sessions_.find(session);
    return it != sessions_.end() && it->second.useCount > 0 ? &it->second : nullptr;
}

const DiskSessionRegistry::DiskSessionEntry*
DiskSessionRegistry::FindOpenSession(Handle session) const {
    const auto it = sessions_.find(session);
    return it != sessions_.end() && it->second.useCount > 0 ? &it->second : nullptr;
}

DiskSessionRegistry::DirectoryRef DiskSessionRegistry::FindOpenDirectory(Handle directory) {
    for (auto& [root, entry] : sessions_) {
        const auto it = entry.directories.find(directory);
        if (it == entry.directories.end()) {
            continue;
        }
        if (it->second.useCount == 0 || !StillInTree(entry, it->second)) {
            return {};
        }
        return {&entry, &it->second};
    }
    return {};
}

FileSys::Directory* DiskSessionRegistry::FindDirectory(const DiskSessionEntry& session,
                                                       const KString& path) {
    FileSys::FSObject* node = session.root->FindByPath(path);
    return node != nullptr ? node->AsDirectory() : nullptr;
}

bool DiskSessionRegistry::StillInTree(const DiskSessionEntry& session,
                                      const OpenDirectoryEntry& directory) {
    // A disc session's tree does not change. In a project's, the directory is found again from
    // the root by the path it was opened with: the node at the same address is the one opened
    // (or one made in its place at that path), never freed memory.
    return session.project == nullptr || FindDirectory(session, directory.path) == directory.node;
}

} // namespace NewSDK
