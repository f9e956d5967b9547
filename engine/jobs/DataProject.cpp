#include "jobs/DataProject.h"

#include "foundation/CallBacks.h"
#include "foundation/FileFunctions.h"
#include "foundation/KTime.h"
#include "foundation/PathFunctions.h"

#include <sys/stat.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace Projects {

using FileSys::Directory;
using FileSys::File;
using FileSys::FSObject;

namespace {

constexpr std::uint32_t kArchiveFlag = FILEATTR_ARCHIVE;
constexpr std::int32_t kHiddenBits = FILEATTR_HIDDEN;
constexpr std::int32_t kPlainFileBits = FILEATTR_READONLY | FILEATTR_SYSTEM | FILEATTR_ARCHIVE;

constexpr ProjectKind kISOKind{BURNER_DATA, 511, kFamilyCD | kFamilyDVD | kFamilyBD};
constexpr ProjectKind kUDFKind{BURNER_UDFDVD, 115, kFamilyCD | kFamilyDVD | kFamilyBD};
constexpr ProjectKind kISOUDFKind{BURNER_ISOUDF, 255, kFamilyCD | kFamilyDVD | kFamilyBD};
constexpr ProjectKind kVCDKind{BURNER_VCD, 115, kFamilyCD};
constexpr ProjectKind kSVCDKind{BURNER_SVCD, 115, kFamilyCD};
constexpr ProjectKind kDVDVideoKind{BURNER_VIDEODVD, 115, kFamilyDVD};
constexpr ProjectKind kBlurayKind{BURNER_BLURAY, 115, kFamilyBD};
constexpr ProjectKind kMixedModeKind{BURNER_MIXEDMODE, 247, kFamilyCD};
constexpr ProjectKind kAudioKind{BURNER_AUDIO, 82, kFamilyCD};
constexpr ProjectKind kRAWKind{BURNER_RAW, 82, kFamilyCD};

tagUDFOptions UDFStart(std::int32_t version) {
    tagUDFOptions udf{};
    SetDefaultUDFOptions(udf);
    udf.Version = version;
    return udf;
}

// The non-empty components of a host folder path.
std::vector<KString> FolderComponents(const KString& hostFolder) {
    std::vector<KString> components;
    const std::u16string_view text = hostFolder.View();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t cut = text.find(u'/', start);
        if (cut == std::u16string_view::npos) {
            cut = text.size();
        }
        if (cut > start) {
            components.emplace_back(text.substr(start, cut - start));
        }
        start = cut + 1;
    }
    return components;
}

} // namespace

TreeProject::TreeProject(CallBacks* hub, const ProjectKind& kind) : IProject(hub), kind_(kind) {}

EErrorCode TreeProject::Init() {
    if (initialised_) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    SetDataProjectDefaults(StoredOptions());
    initialised_ = true;
    return ERR_SDK_ERROR_NO;
}

bool TreeProject::IsMediumSupported(DrvLib::MediumType medium) const {
    return ((kind_.media & kFamilyCD) != 0 && medium.IsCD()) ||
           ((kind_.media & kFamilyDVD) != 0 && medium.IsDVD()) ||
           ((kind_.media & kFamilyBD) != 0 && medium.IsBD());
}

std::uint64_t TreeProject::GetSize() const {
    return CountSectors(*GetRoot()) * kImageSectorSize;
}

EErrorCode TreeProject::Prepare(DrvLib::MMDevice&) {
    return ERR_SDK_ERROR_NOT_IMPLEMENTED;
}

EErrorCode TreeProject::CreateTasks(DrvLib::MMDevice&, TaskListHolder&) {
    return ERR_SDK_ERROR_NOT_IMPLEMENTED;
}

Directory* TreeProject::EnsureDirectory(Directory& parent, const KString& name, EErrorCode& code) {
    if (!FileSys::IsProjectNodeName(name)) {
        code = ERR_SDK_ERROR_INVALID_FILE_NAME;
        return nullptr;
    }
    const Directory::ChildIterator existing = parent.FindChild(name);
    if (existing != parent.End()) {
        Directory* directory = existing->AsDirectory();
        if (directory == nullptr) {
            code = ERR_SDK_ERROR_INVALID_DEST_PATH;
        }
        return directory;
    }
    code = CreateDirAt(parent, name);
    return code == ERR_SDK_ERROR_NO ? parent.FindDirectory(name) : nullptr;
}

Directory* TreeProject::SavePathTarget(Directory& directory, const KString& hostFolder,
                                       std::int32_t flag, EErrorCode& code) {
    code = ERR_SDK_ERROR_NO;
    if (flag != PATH_WHOLE_PATH && flag != PATH_PARENTDIR_ONLY) {
        return &directory;
    }
    std::vector<KString> components = FolderComponents(hostFolder);
    if (flag == PATH_PARENTDIR_ONLY && components.size() > 1) {
        components.erase(components.begin(), components.end() - 1);
    }
    Directory* target = &directory;
    for (const KString& component : components) {
        target = EnsureDirectory(*target, component, code);
        if (target == nullptr) {
            return nullptr;
        }
    }
    return target;
}

EErrorCode TreeProject::CreateDirAt(Directory& parent, const KString& name) {
    std::unique_ptr<Directory> node = Directory::Create(FileTimes(), FileSys::kDirectoryFlag);
    Directory* added = node.get();
    if (!parent.AddChild(name, std::move(node))) {
        return ERR_SDK_ERROR_INVALID_FILE_NAME;
    }
    if (CallBacks* hub = GetHub()) {
        const KString& finalName = added->Name();
        hub->PostCreateDir(added->GetFullPath(), finalName, finalName, finalName);
    }
    return ERR_SDK_ERROR_NO;
}

EErrorCode TreeProject::AddFileAt(Directory& directory, const KString& sourcePath,
                                  const KString& name, std::int32_t flag) {
    if (!FileSys::IsProjectNodeName(name)) {
        return ERR_SDK_ERROR_INVALID_FILE_NAME;
    }
    struct stat info {};
    if (StatPath(sourcePath, &info) != 0 || !S_ISREG(info.st_mode)) {
        return ERR_SDK_ERROR_INVALID_SRC_PATH;
    }
    EErrorCode code = ERR_SDK_ERROR_NO;
    Directory* target = SavePathTarget(directory, GetDirectoryPart(sourcePath), flag, code);
    if (target == nullptr) {
        return code;
    }
    const KTime modified(static_cast<std::int64_t>(info.st_mtime));
    const KTime accessed(static_cast<std::int64_t>(info.st_atime));
    std::unique_ptr<File> node =
        File::Create(sourcePath, FileTimes(modified, modified, accessed), kArchiveFlag,
                     static_cast<std::uint64_t>(info.st_size));
    File* added = node.get();
    if (!target->AddChild(name, std::move(node))) {
        return ERR_SDK_ERROR_INVALID_FILE_NAME;
    }
    if (CallBacks* hub = GetHub()) {
        const KString& finalName = added->Name();
        hub->PostAddFile(added->GetFullPath(), finalName, finalName, finalName,
                         static_cast<double>(info.st_mtime), static_cast<double>(info.st_size));
    }
    return ERR_SDK_ERROR_NO;
}

EErrorCode TreeProject::AddDirAt(Directory& directory, const KString& sourceFolder,
                                 const FileSys::AddDirOptions& options) {
    if (!FolderExists(sourceFolder, true)) {
        return ERR_SDK_ERROR_INVALID_SRC_PATH;
    }
    EErrorCode code = ERR_SDK_ERROR_NO;
    Directory* target = SavePathTarget(directory, sourceFolder, options.savePath, code);
    if (target == nullptr) {
        return code;
    }
    return AddFolderContents(*target, sourceFolder, options, 0);
}

EErrorCode TreeProject::AddFolderContents(Directory& target, const KString& hostFolder,
                                          const FileSys::AddDirOptions& options, int depth) {
    if (depth >= kMaxFolderDepth) {
        return ERR_ILE_TOO_LONG_DIRECTORY_NESTING;
    }
    KString folder = hostFolder;
    AddTrailingBackslash(folder);
    const auto wanted = [&options](const KString& name) {
        const bool hidden = name.View().starts_with(u'.');
        return (options.fileAttributes & (hidden ? kHiddenBits : kPlainFileBits)) != 0;
    };

    FileList files;
    const KString pattern =
        options.fileSpecification.IsEmpty() ? KString("*") : options.fileSpecification;
    FindFiles(folder + pattern, files);
    for (const KString& path : files) {
        struct stat info {};
        const KString name = GetFileNamePart(path);
        if (StatPath(path, &info) != 0 || !S_ISREG(info.st_mode) || !wanted(name)) {
            continue;
        }
        const EErrorCode code = AddFileAt(target, path, name, PATH_DONT_SAVE_PATH);
        if (code != ERR_SDK_ERROR_NO) {
            return code;
        }
    }
    if (!options.recursive) {
        return ERR_SDK_ERROR_NO;
    }

    FileList entries;
    FindFiles(folder + "*", entries);
    for (const KString& path : entries) {
        std::string bytes;
        struct stat info {};
        const KString name = GetFileNamePart(path);
        if (!HostPathBytes(path, bytes) || ::lstat(bytes.c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) ||
            (name.View().starts_with(u'.') && (options.fileAttributes & FILEATTR_HIDDEN) == 0)) {
            continue;
        }
        EErrorCode code = ERR_SDK_ERROR_NO;
        Directory* sub = EnsureDirectory(target, name, code);
        if (sub == nullptr) {
            return code;
        }
        code = AddFolderContents(*sub, path, options, depth + 1);
        if (code != ERR_SDK_ERROR_NO) {
            return code;
        }
    }
    return ERR_SDK_ERROR_NO;
}

EErrorCode TreeProject::RemoveDirAt(Directory& parent, Directory::ChildIterator child) {
    parent.RemoveChild(child);
    return ERR_SDK_ERROR_NO;
}

EErrorCode TreeProject::RemoveFileAt(Directory& parent, Directory::ChildIterator child) {
    parent.RemoveChild(child);
    return ERR_SDK_ERROR_NO;
}

EErrorCode TreeProject::RenameDirAt(Directory& oldParent, Directory::ChildIterator child,
                                    Directory& newParent, const KString& newName) {
    return Move(oldParent, child, newParent, newName);
}

EErrorCode TreeProject::RenameFileAt(Directory& oldParent, Directory::ChildIterator child,
                                     Directory& newParent, const KString& newName) {
    return Move(oldParent, child, newParent, newName);
}

EErrorCode TreeProject::Move(Directory& oldParent, Directory::ChildIterator child,
                             Directory& newParent, const KString& newName) {
    // A clash would rename the node to "New_..." or, with no room left, delete it.
    const Directory::ChildIterator clash = newParent.FindChild(newName);
    if (clash != newParent.End() && &*clash != &*child) {
        return ERR_SDK_ERROR_FILE_EXISTS;
    }
    std::unique_ptr<FSObject> node = oldParent.RemoveChild(child);
    newParent.AddChild(newName, std::move(node));
    return ERR_SDK_ERROR_NO;
}

DataProject::DataProject(CallBacks* hub, const ProjectKind& kind) : TreeProject(hub, kind) {}

EErrorCode DataProject::ImportPreviousSession(const Directory& sessionRoot) {
    GetRoot()->Clear();
    std::vector<std::unique_ptr<FSObject>> copies;
    copies.reserve(sessionRoot.GetSize());
    for (const FSObject& node : sessionRoot) {
        std::unique_ptr<FSObject> copy = node.Clone();
        copy->SetName(node.Name());
        copies.push_back(std::move(copy));
    }
    GetRoot()->AddChildrenBulk(std::move(copies));
    return ERR_SDK_ERROR_NO;
}

ISOProject::ISOProject(CallBacks* hub) : DataProject(hub, kISOKind) {}

UDFProject::UDFProject(CallBacks* hub) : UDFProject(hub, kUDFKind) {}

UDFProject::UDFProject(CallBacks* hub, const ProjectKind& kind)
    : DataProject(hub, kind), UDFOptionsSetting(UDFStart(UDFVERSION_102)) {}

ISOUDFProject::ISOUDFProject(CallBacks* hub) : UDFProject(hub, kISOUDFKind) {}

VCDProject::VCDProject(CallBacks* hub) : DataProject(hub, kVCDKind) {}

SVCDProject::SVCDProject(CallBacks* hub) : DataProject(hub, kSVCDKind) {}

DVDVideoProject::DVDVideoProject(CallBacks* hub)
    : DataProject(hub, kDVDVideoKind), UDFOptionsSetting(UDFStart(UDFVERSION_102), false),
      BootInfoSetting(false) {}

BlurayProject::BlurayProject(CallBacks* hub)
    : DataProject(hub, kBlurayKind), UDFOptionsSetting(UDFStart(UDFVERSION_250)) {}

MixedModeProject::MixedModeProject(CallBacks* hub) : DataProject(hub, kMixedModeKind) {}

AudioProject::AudioProject(CallBacks* hub) : TreeProject(hub, kAudioKind) {}

RAWProject::RAWProject(CallBacks* hub) : TreeProject(hub, kRAWKind) {}

} // namespace Projects
