// The file-system readers' contract with session opening: what a reader builds of a session,
// and the order in which opening a session asks the readers.
#pragma once

#include "foundation/FSObject.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace DrvLib {
class MMDevice;
}

namespace FileSys {

class SessionSource;

// The engine's numbering of the views a session opens as.
enum class FileSystemKind : std::int32_t {
    ISO9660 = 0,
    Joliet = 1,
    UDF = 2,
    Boot = 3, // the El Torito boot view
    Any = 4,
    RockRidge = 5,
};

// The kind a caller's EFileSystemType bits ask for, testing UDF, Rock Ridge, Joliet, ISO 9660
// and bootable in this order; no bit asks for Any.
FileSystemKind KindFromFileSystemBits(std::uint32_t bits);

// A file-system reader (ISO 9660 with its extensions, UDF). Readers keep no state between
// calls, so one reader serves any number of sessions, one call at a time.
class ISessionReader {
public:
    virtual ~ISessionReader() = default;

    // EFileSystemType bits of what the reader recognises in the session; builds no tree.
    virtual std::uint32_t DetectFileSystems(SessionSource& source) = 0;
    // Whether the reader builds that view (a concrete kind, never Any).
    virtual bool Builds(FileSystemKind kind) const = 0;
    // The session as that view shows it, or null when the session holds no such file system
    // or only an empty root. What the tree holds:
    // - every node named through NameFromRaw (RawNameAttribute.h): a name that cannot stand
    //   in a path is escaped and the raw one kept beside it; children are added in bulk
    //   (Directory::AddChildrenBulk), which renames names that clash ignoring case "New_...";
    // - files: size, every extent in file order (a file the medium stores in several extents
    //   is one file), the first extent's sector as start sector, the times;
    // - directories: a DirectoryAllocAttr with their own extent;
    // - the root: the session's attributes: ISOSessionInfoAttr for the ISO 9660 views,
    //   BootSessionInfoAttr for a bootable session (always on the boot view's root),
    //   UDFSessionInfo for UDF.
    // Throws KException: the device's sense-mapped code for a sector that cannot be read, 15
    // for damaged structures (loops, extents past the medium's end, absurd lengths or counts,
    // records that cross a sector, trees too deep or too large to hold).
    virtual std::unique_ptr<Directory> BuildTree(SessionSource& source, FileSystemKind kind) = 0;

protected:
    ISessionReader() = default;
    ISessionReader(const ISessionReader&) = default;
    ISessionReader& operator=(const ISessionReader&) = default;
};

// What opening a session yields.
struct SessionTree {
    // Null when no reader built a tree (or the medium holds no session).
    std::unique_ptr<Directory> root;
    // The view built; Any without a tree.
    FileSystemKind kind = FileSystemKind::Any;
    // EFileSystemType bits of everything the readers recognised in the session.
    std::uint32_t fileSystems = 0;
    // The 1-based session read (0 for a medium without sessions), of how many.
    std::int32_t session = 0;
    std::int32_t sessionCount = 0;
    std::uint32_t startLba = 0;
};

// Opens one session (1-based, -1 for the last) as the kind asked. The views are tried in this
// order, each only when the kind asked allows it, with the first reader that builds it: UDF
// (Any, UDF), the boot view (Boot only), Rock Ridge (Any, RockRidge), Joliet (Any, Joliet),
// ISO 9660 (Any, ISO9660); the first tree wins. A KException ends the call (session numbers
// the medium does not hold: 28); any other exception of a reader counts as no tree from it.
SessionTree OpenSessionTree(DrvLib::MMDevice& device, std::int32_t session, FileSystemKind kind,
                            std::span<ISessionReader* const> readers);
// The same with the engine's readers.
SessionTree OpenSessionTree(DrvLib::MMDevice& device, std::int32_t session, FileSystemKind kind);

// The engine's readers, in the order OpenSessionTree asks them.
std::vector<std::unique_ptr<ISessionReader>> MakeSessionReaders();

} // namespace FileSys
