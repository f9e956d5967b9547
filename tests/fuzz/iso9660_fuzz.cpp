// The ISO 9660 reader over arbitrary bytes: every view of the session is built, and nothing
// may crash, hang or read outside the image. The input is the image from sector 16 on (the
// system area before it is zeros), so the seeds stay small.
#include "../support/TestDiscDevice.h"

#include "filesys/SessionReader.h"
#include "filesys/SessionSource.h"
#include "foundation/KException.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader's limits bound the work by the image's size; keep that size small.
    if (size > 256 * 1024) {
        return 0;
    }
    auto device =
        testsupport::TestDiscDevice::ForBytes(std::vector<std::uint8_t>(data, data + size), 16);
    static constexpr std::array kKinds{
        FileSys::FileSystemKind::RockRidge, FileSys::FileSystemKind::Joliet,
        FileSys::FileSystemKind::ISO9660, FileSys::FileSystemKind::Boot};
    for (const FileSys::FileSystemKind kind : kKinds) {
        try {
            const FileSys::SessionTree tree = FileSys::OpenSessionTree(*device, 1, kind);
            if (!tree.root) {
                continue;
            }
            // Read every file's first bytes through its extents.
            FileSys::SessionSource source(*device, 1);
            std::vector<const FileSys::Directory*> pending{tree.root.get()};
            std::array<std::uint8_t, 4096> buffer{};
            while (!pending.empty()) {
                const FileSys::Directory* directory = pending.back();
                pending.pop_back();
                for (const FileSys::FSObject& child : *directory) {
                    if (const auto* sub = child.AsDirectory()) {
                        pending.push_back(sub);
                    } else if (const auto* file = child.AsFile()) {
                        (void)FileSys::ReadFileData(source, *file, 0, buffer);
                    }
                }
            }
        } catch (const KException&) {
        }
    }
    return 0;
}
