#include "filesys/SessionReader.h"

#include "api/CallEnums.h"
#include "filesys/ISO9660Reader.h"
#include "filesys/SessionSource.h"
#include "filesys/UDFReader.h"
#include "foundation/KException.h"

#include <array>
#include <exception>

namespace FileSys {

namespace {

bool Allows(FileSystemKind asked, FileSystemKind view) {
    if (asked == view) {
        return true;
    }
    return asked == FileSystemKind::Any && view != FileSystemKind::Boot;
}

} // namespace

FileSystemKind KindFromFileSystemBits(std::uint32_t bits) {
    if ((bits & FS_UDF) != 0) {
        return FileSystemKind::UDF;
    }
    if ((bits & FS_ROCKRIDGE) != 0) {
        return FileSystemKind::RockRidge;
    }
    if ((bits & FS_JOLIET) != 0) {
        return FileSystemKind::Joliet;
    }
    if ((bits & FS_ISO9660) != 0) {
        return FileSystemKind::ISO9660;
    }
    if ((bits & FS_BOOTABLE) != 0) {
        return FileSystemKind::Boot;
    }
    return FileSystemKind::Any;
}

SessionTree OpenSessionTree(DrvLib::MMDevice& device, std::int32_t session, FileSystemKind kind,
                            std::span<ISessionReader* const> readers) {
    SessionSource source(device, session);
    SessionTree result;
    result.session = source.Session();
    result.sessionCount = source.SessionCount();
    result.startLba = source.StartLba();
    if (!source.HasSession()) {
        return result;
    }
    for (ISessionReader* reader : readers) {
        result.fileSystems |= reader->DetectFileSystems(source);
    }
    static constexpr std::array kOrder{FileSystemKind::UDF, FileSystemKind::Boot,
                                       FileSystemKind::RockRidge, FileSystemKind::Joliet,
                                       FileSystemKind::ISO9660};
    for (const FileSystemKind view : kOrder) {
        if (!Allows(kind, view)) {
            continue;
        }
        for (ISessionReader* reader : readers) {
            if (!reader->Builds(view)) {
                continue;
            }
            std::unique_ptr<Directory> root;
            try {
                root = reader->BuildTree(source, view);
            } catch (const KException&) {
                throw;
            } catch (const std::exception&) {
                root.reset();
            }
            if (root) {
                result.root = std::move(root);
                result.kind = view;
                return result;
            }
            break;
        }
    }
    return result;
}

SessionTree OpenSessionTree(DrvLib::MMDevice& device, std::int32_t session, FileSystemKind kind) {
    const auto owned = MakeSessionReaders();
    std::vector<ISessionReader*> readers;
    for (const auto& reader : owned) {
        readers.push_back(reader.get());
    }
    return OpenSessionTree(device, session, kind, readers);
}

std::vector<std::unique_ptr<ISessionReader>> MakeSessionReaders() {
    std::vector<std::unique_ptr<ISessionReader>> readers;
    readers.push_back(std::make_unique<ISOLib::ISO9660Reader>());
    readers.push_back(std::make_unique<UDFLib::UDFReader>());
    return readers;
}

} // namespace FileSys
