// The file trees of the disc sessions the client has opened (and of the current project's own
// tree, browsed as session 0), and the handles through which the client walks them.
#pragma once

#include "api/CallRecords.h"
#include "filesys/SessionReader.h"
#include "foundation/EErrorCode.h"
#include "foundation/FSObject.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>

namespace DrvLib {
class MMDevice;
}
namespace Projects {
class IProject;
}

namespace NewSDK {

// Handles are addresses of tree nodes: a session handle is the session's root directory, a
// directory handle a directory of it. The registry never follows a handle it is given: it looks
// the address up among the nodes it handed out, so a stale, foreign or made-up handle gets the
// call's error code and nothing else. A closed session (use count 0) counts as unknown for
// every call; its tree is deleted when the same session is opened again, or with the registry.
//
// The same session of the same device opened again shares one tree and counts one more use.
//
// No lock of its own: callers hold the engine lock. A job may read a tree it holds a use of
// (AddUse) while the client calls in; nothing the client can call then changes or deletes a
// live tree.
class DiskSessionRegistry : NonCopyableMix {
public:
    using Handle = void*;
    using Kind = FileSys::FileSystemKind;

    DiskSessionRegistry();
    // Deletes the trees of disc sessions; projects' trees stay their projects'.
    ~DiskSessionRegistry();

    // Opens session (1-based, -1 the last) of the medium in device as the kind asked (Any
    // tries UDF, Rock Ridge, Joliet, then ISO 9660). 0 with the handle, or 0 with a null handle
    // when the medium holds no session or no file system of that kind (an overwritable medium
    // whose first track holds nothing either); 4 without a device; a reader's KException code
    // (28 for a session the medium does not hold, the sense-mapped code of a read error, 15
    // for damaged structures).
    EErrorCode Open(DrvLib::MMDevice* device, std::int32_t session, Handle& handle, Kind kind);
    // Lets the project's tree (root) be browsed as session 0: the live entry of that project is
    // reused, else a new one made. 0 with the handle; 4 for a null project or root.
    EErrorCode RegisterTree(const Projects::IProject* project, FileSys::Directory* root,
                            Handle& handle);
    // Drops every entry of the project, whose tree is about to go: the engine calls it before
    // it deletes or replaces a project, so that no handle outlives the tree it points into.
    void ForgetProject(const Projects::IProject* project);

    // One more use of an open session (a job that reads it); false for an unknown or closed
    // one.
    bool AddUse(Handle session);
    // One use less; the last makes the session and its directory handles invalid. False for
    // an unknown or closed session.
    bool Close(Handle session);
    // The root of an open session, for a job that reads it; null for an unknown or closed one.
    FileSys::Directory* SessionRoot(Handle session) const;

    // The directory at a '\'-separated path of the session (the empty path or "\" is the
    // root; names compare ignoring case), registered with one more use; null when the session
    // is unknown or closed or the path names no directory.
    Handle OpenDirectory(Handle session, const KString& path);
    // One use less of an open directory; false when it is not open.
    bool CloseDirectory(Handle directory);
    // The open directory's number of entries: 0, or 3 when it is not open.
    EErrorCode GetNumberOfFiles(Handle directory, std::int32_t& count);
    // Entry index (in name order) of the open directory, into a zero-filled record: 0; 2 when
    // the directory is not open; 168 for an index outside 0 to count - 1.
    EErrorCode ReadDirectory(Handle directory, std::int32_t index, tagFileEntry& entry);

    // The session root's volume data: 0; 2 for an unknown or closed session; 1 when the
    // session has no such data (a plain ISO 9660 view has no UDF data, and so on).
    EErrorCode GetUDFVolumeInformation(Handle session, tagUDFVolumeInfo& info);
    EErrorCode GetISOVolumeInformation(Handle session, tagISOVolumeInfo& info);
    EErrorCode GetBootVolumeInformation(Handle session, tagBootVolumeInfo& info);

    // Up to buffer.size() bytes of the file at path (its directory part as in OpenDirectory,
    // without registering it) from offset on, read through device: 0 with read the bytes put
    // into the buffer (0 at or past the end of the file); 7 for a path without a file name;
    // 2 for an unknown or closed session or a file that is not there; 4 without a device. A
    // sector that cannot be read gives zeros.
    EErrorCode ReadFileContents(DrvLib::MMDevice* device, Handle session, const KString& path,
                                std::uint64_t offset, std::span<std::uint8_t> buffer,
                                std::size_t& read);

    // Entries held, closed ones included (for tests).
    std::size_t EntryCount() const { return sessions_.size(); }

private:
    struct OpenDirectoryEntry {
        FileSys::Directory* node = nullptr;
        KString path; // as it was opened
        std::int32_t useCount = 0;
    };
    struct DiskSessionEntry {
        FileSys::Directory* root = nullptr;
        std::unique_ptr<FileSys::Directory> ownedTree; // disc sessions; null for a project's
        std::int32_t session = 0;                      // 0 for a project's tree
        const Projects::IProject* project = nullptr;
        Kind kind = Kind::Any;
        KString device; // which device the tree was read from
        std::int32_t useCount = 0;
        std::map<const void*, OpenDirectoryEntry> directories;
    };
    struct DirectoryRef {
        DiskSessionEntry* session = nullptr;
        OpenDirectoryEntry* directory = nullptr;
    };

    DiskSessionEntry* FindOpenSession(Handle session);
    const DiskSessionEntry* FindOpenSession(Handle session) const;
    // The open directory of the handle, or nothing.
    DirectoryRef FindOpenDirectory(Handle directory);
    // The directory node at path below the session's root, or null.
    static FileSys::Directory* FindDirectory(const DiskSessionEntry& session, const KString& path);
    // Whether a directory node of the session is still in its tree: a project's tree may lose
    // directories while the client holds their handles.
    static bool StillInTree(const DiskSessionEntry& session, const OpenDirectoryEntry& directory);

    std::map<const void*, DiskSessionEntry> sessions_;
};

} // namespace NewSDK
