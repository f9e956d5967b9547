// The file tree of a project: its root directory and the path operations behind the file calls.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/FSObject.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"

#include <cstdint>
#include <memory>
#include <string_view>

class CallBacks;

namespace FileSys {

// A name a node of a project tree may carry: not empty, not "." or "..", and no character that a
// name inside a session path may not hold.
bool IsProjectNodeName(const KString& name);

// What a folder-adding call asks for besides the folder itself.
struct AddDirOptions {
    KString fileSpecification;       // wildcard pattern of the files to take ("*" for all)
    std::int32_t fileAttributes = 0; // EFileAttribute bits
    bool recursive = false;
    std::int32_t savePath = 0; // ESavePathOption
};

// Paths are project paths ('\'-separated, normalised as KPathString does); the empty path is the
// root. The path operations check their arguments, in the order their comments give, and answer
// the first failing check's code; only then do they call the node operation of the same kind
// (the ...At operations), which a project overrides to say what it takes. A refused call leaves
// the tree as it was.
//
// Built and read by one thread at a time (the engine lock guards a project's tree).
class FileTree : public PolymorphicMix, NonCopyableMix {
public:
    // The root is a new empty directory. The hub (not owned, may be null) receives the tree's
    // events.
    explicit FileTree(CallBacks* hub);
    ~FileTree() override;

    // Node operations. The base takes nothing: each answers 20 (not for this project), except
    // Clear, which empties the root (children and attributes) and answers 0.
    virtual EErrorCode Clear();
    virtual EErrorCode AddDirAt(Directory& directory, const KString& sourceFolder,
                                const AddDirOptions& options);
    virtual EErrorCode CreateDirAt(Directory& parent, const KString& name);
    virtual EErrorCode RemoveDirAt(Directory& parent, Directory::ChildIterator child);
    virtual EErrorCode RenameDirAt(Directory& oldParent, Directory::ChildIterator child,
                                   Directory& newParent, const KString& newName);
    virtual EErrorCode AddFileAt(Directory& directory, const KString& sourcePath,
                                 const KString& name, std::int32_t flag);
    virtual EErrorCode RemoveFileAt(Directory& parent, Directory::ChildIterator child);
    virtual EErrorCode RenameFileAt(Directory& oldParent, Directory::ChildIterator child,
                                    Directory& newParent, const KString& newName);
    virtual EErrorCode AddAttributeAt(FSObject& node, std::string_view kind,
                                      std::unique_ptr<IAttribute> attribute);

    // Name "." or ".." (or empty, or with a character a name may not hold) -> 10; parent not
    // found -> 9; a child of that name already there -> 0 and nothing added; then CreateDirAt.
    EErrorCode CreateDir(const KString& name, const KString& parentPath);
    // Parent directory or the directory itself not found (the root has no parent) -> 9; then
    // RemoveDirAt.
    EErrorCode RemoveDir(const KString& path);
    // Directory not found -> 9; source not on the computer -> 8; an empty name becomes the
    // source's file name; a name "." or ".." -> 10; then AddFileAt (a project that keeps the
    // name checks it with IsProjectNodeName).
    EErrorCode AddFile(const KString& sourcePath, const KString& directoryPath, const KString& name,
                       std::int32_t flag);
    // Directory not found -> 9; entry missing or not a file -> 10; then RemoveFileAt, and on 0
    // the RemoveFile event with the entry's project path, the directory path and the file's
    // source path.
    EErrorCode RemoveFile(const KString& directoryPath, const KString& name);
    // Renames or moves the entry at oldPath to newPath: new name with a character a name may not
    // hold -> 9; trailing white space is cut from the new name; new name empty -> 2; old parent
    // or old entry of the right kind not found -> 8; new name "." or ".." -> 10; new folder not
    // found -> 9; a folder moved into itself or below itself -> 9; another folder that already
    // holds the new name -> 12; same folder and same name (case-sensitive) -> 0; then
    // RenameFileAt or RenameDirAt.
    // A new path without '\' names the new name in the old folder; with one, the part before
    // the last '\' is the new folder (empty: the root).
    EErrorCode RenameFile(const KString& oldPath, const KString& newPath);
    EErrorCode RenameDir(const KString& oldPath, const KString& newPath);
    // Directory not found -> 9; then AddDirAt.
    EErrorCode AddDir(const KString& sourceFolder, const KString& directoryPath,
                      const AddDirOptions& options);

    Directory* GetRoot() { return root_.get(); }
    const Directory* GetRoot() const { return root_.get(); }
    CallBacks* GetHub() const { return hub_; }

    // The 2048-byte sectors of the files with a source on the computer, in the directory and
    // all below it; each such file takes at least one sector.
    static std::uint64_t CountSectors(const Directory& directory);

    // The directory at a project path, or null (also when the path names a file).
    Directory* FindDirectory(const KString& path);

private:
    EErrorCode Rename(const KString& oldPath, const KString& newPath, bool directory);

    CallBacks* hub_;
    std::unique_ptr<Directory> root_;
};

} // namespace FileSys
