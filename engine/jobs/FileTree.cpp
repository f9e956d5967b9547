#include "jobs/FileTree.h"

#include "foundation/CallBacks.h"
#include "foundation/FileFunctions.h"
#include "foundation/KPathString.h"
#include "foundation/PathFunctions.h"
#include "jobs/BlockCount.h"

#include <string_view>
#include <utility>

namespace FileSys {

namespace {

// A project path cut at its last '\'.
struct SplitPath {
    KString folder;         // before the last '\'; empty for the root
    KString name;           // after it
    bool hasFolder = false; // the path held a '\'
};

SplitPath SplitAtLastSeparator(const KString& path) {
    const KPathString normal(path);
    const std::u16string_view text = normal.View();
    const std::size_t cut = text.rfind(u'\\');
    if (cut == std::u16string_view::npos) {
        return {KString(), normal, false};
    }
    return {KString(text.substr(0, cut)), KString(text.substr(cut + 1)), true};
}

bool IsDotName(const KString& name) {
    return name == u"." || name == u"..";
}

bool IsSelfOrBelow(const Directory* candidate, const FSObject& node) {
    for (const Directory* d = candidate; d != nullptr; d = d->GetParent()) {
        if (d == &node) {
            return true;
        }
    }
    return false;
}

} // namespace

bool IsProjectNodeName(const KString& name) {
    return !name.IsEmpty() && !IsDotName(name) && IsValidPathChars(name, true, PathKind::Session);
}

FileTree::FileTree(CallBacks* hub)
    : hub_(hub), root_(Directory::Create(FileTimes(), kDirectoryFlag)) {}

FileTree::~FileTree() = default;

EErrorCode FileTree::Clear() {
    root_->Clear();
    return ERR_SDK_ERROR_NO;
}

EErrorCode FileTree::AddDirAt(Directory&, const KString&, const AddDirOptions&) {
    return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
}

EErrorCode FileTree::CreateDirAt(Directory&, const KString&) {
    return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
}

EErrorCode FileTree::RemoveDirAt(Directory&, Directory::ChildIterator) {
    return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
}

EErrorCode FileTree::RenameDirAt(Directory&, Directory::ChildIterator, Directory&, const KString&) {
    return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
}

EErrorCode FileTree::AddFileAt(Directory&, const KString&, const KString&, std::int32_t) {
    return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
}

EErrorCode FileTree::RemoveFileAt(Directory&, Directory::ChildIterator) {
    return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
}

EErrorCode FileTree::RenameFileAt(Directory&, Directory::ChildIterator, Directory&,
                                  const KString&) {
    return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
}

EErrorCode FileTree::AddAttributeAt(FSObject&, std::string_view, std::unique_ptr<IAttribute>) {
    return ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER;
}

Directory* FileTree::FindDirectory(const KString& path) {
    FSObject* node = root_->FindByPath(KPathString(path));
    return node != nullptr ? node->AsDirectory() : nullptr;
}

EErrorCode FileTree::CreateDir(const KString& name, const KString& parentPath) {
    if (!IsProjectNodeName(name)) {
        return ERR_SDK_ERROR_INVALID_FILE_NAME;
    }
    Directory* parent = FindDirectory(parentPath);
    if (parent == nullptr) {
        return ERR_SDK_ERROR_INVALID_DEST_PATH;
    }
    if (parent->FindChild(name) != parent->End()) {
        return ERR_SDK_ERROR_NO;
    }
    return CreateDirAt(*parent, name);
}

EErrorCode FileTree::RemoveDir(const KString& path) {
    const SplitPath split = SplitAtLastSeparator(path);
    Directory* parent = split.hasFolder ? FindDirectory(split.folder) : root_.get();
    if (parent == nullptr || split.name.IsEmpty()) {
        return ERR_SDK_ERROR_INVALID_DEST_PATH;
    }
    const Directory::ChildIterator child = parent->FindChild(split.name);
    if (child == parent->End() || child->IsFile()) {
        return ERR_SDK_ERROR_INVALID_DEST_PATH;
    }
    return RemoveDirAt(*parent, child);
}

EErrorCode FileTree::AddFile(const KString& sourcePath, const KString& directoryPath,
                             const KString& name, std::int32_t flag) {
    Directory* directory = FindDirectory(directoryPath);
    if (directory == nullptr) {
        return ERR_SDK_ERROR_INVALID_DEST_PATH;
    }
    if (!FileExists(sourcePath)) {
        return ERR_SDK_ERROR_INVALID_SRC_PATH;
    }
    const KString fileName = name.IsEmpty() ? GetFileNamePart(sourcePath) : name;
    if (IsDotName(fileName)) {
        return ERR_SDK_ERROR_INVALID_FILE_NAME;
    }
    return AddFileAt(*directory, sourcePath, fileName, flag);
}

EErrorCode FileTree::RemoveFile(const KString& directoryPath, const KString& name) {
    Directory* directory = FindDirectory(directoryPath);
    if (directory == nullptr) {
        return ERR_SDK_ERROR_INVALID_DEST_PATH;
    }
    const Directory::ChildIterator child = directory->FindChild(name);
    if (child == directory->End() || !child->IsFile()) {
        return ERR_SDK_ERROR_INVALID_FILE_NAME;
    }
    // The node is gone once the project has removed it.
    const KString fullPath = child->GetFullPath();
    const KString source = child->AsFile()->SourcePath();
    const EErrorCode result = RemoveFileAt(*directory, child);
    if (result == ERR_SDK_ERROR_NO && hub_ != nullptr) {
        hub_->PostRemoveFile(fullPath, KPathString(directoryPath), source);
    }
    return result;
}

EErrorCode FileTree::RenameFile(const KString& oldPath, const KString& newPath) {
    return Rename(oldPath, newPath, false);
}

EErrorCode FileTree::RenameDir(const KString& oldPath, const KString& newPath) {
    return Rename(oldPath, newPath, true);
}

EErrorCode FileTree::Rename(const KString& oldPath, const KString& newPath, bool directory) {
    SplitPath target = SplitAtLastSeparator(newPath);
    if (!IsValidPathChars(target.name, true, PathKind::Session)) {
        return ERR_SDK_ERROR_INVALID_DEST_PATH;
    }
    target.name.TrimRight();
    if (target.name.IsEmpty()) {
        return ERR_SCSI_ERROR_PARAM_10;
    }

    const SplitPath source = SplitAtLastSeparator(oldPath);
    Directory* oldParent = source.hasFolder ? FindDirectory(source.folder) : root_.get();
    if (oldParent == nullptr || source.name.IsEmpty()) {
        return ERR_SDK_ERROR_INVALID_SRC_PATH;
    }
    const Directory::ChildIterator child = oldParent->FindChild(source.name);
    if (child == oldParent->End() || child->IsFile() == directory) {
        return ERR_SDK_ERROR_INVALID_SRC_PATH;
    }
    if (IsDotName(target.name)) {
        return ERR_SDK_ERROR_INVALID_FILE_NAME;
    }
    Directory* newParent = target.hasFolder ? FindDirectory(target.folder) : oldParent;
    if (newParent == nullptr) {
        return ERR_SDK_ERROR_INVALID_DEST_PATH;
    }
    // A folder moved below itself would own itself.
    if (directory && IsSelfOrBelow(newParent, *child)) {
        return ERR_SDK_ERROR_INVALID_DEST_PATH;
    }
    const KString& newName = target.name;
    if (newParent != oldParent && newParent->FindChild(newName) != newParent->End()) {
        return ERR_SDK_ERROR_FILE_EXISTS;
    }
    if (newParent == oldParent && child->Name() == newName) {
        return ERR_SDK_ERROR_NO;
    }
    return directory ? RenameDirAt(*oldParent, child, *newParent, newName)
                     : RenameFileAt(*oldParent, child, *newParent, newName);
}

EErrorCode FileTree::AddDir(const KString& sourceFolder, const KString& directoryPath,
                            const AddDirOptions& options) {
    Directory* directory = FindDirectory(directoryPath);
    if (directory == nullptr) {
        return ERR_SDK_ERROR_INVALID_DEST_PATH;
    }
    return AddDirAt(*directory, sourceFolder, options);
}

std::uint64_t FileTree::CountSectors(const Directory& directory) {
    std::uint64_t sectors = 0;
    for (const FSObject& node : directory) {
        if (const File* file = node.AsFile()) {
            if (!file->SourcePath().IsEmpty()) {
                sectors += Projects::BlockCount(file->GetSize(), 1, 2048);
            }
        } else if (const Directory* sub = node.AsDirectory()) {
            sectors += CountSectors(*sub);
        }
    }
    return sectors;
}

} // namespace FileSys
