// The UDF reader over arbitrary bytes: the volume and its tree are read and every file's first
// bytes with it; nothing may crash, hang or read outside the image. UDF puts its anchors at
// sector 256 and at the end, so the input lists only the sectors it sets: records of a sector
// number (16 bits, little-endian, below 8192), a length (16 bits, at most 2048) and that many
// bytes from the sector's start. The medium ends after the highest sector listed; the rest
// reads as zeros.
#include "../support/TestDiscDevice.h"

#include "filesys/SessionReader.h"
#include "filesys/SessionSource.h"
#include "filesys/UDFReader.h"
#include "foundation/FileAttributes.h"
#include "foundation/KException.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kSectors = 8192;
constexpr std::size_t kSector = 2048;

using Sectors = std::map<std::uint32_t, std::array<std::uint8_t, kSector>>;

std::shared_ptr<Sectors> Parse(const std::uint8_t* data, std::size_t size) {
    auto sectors = std::make_shared<Sectors>();
    for (std::size_t pos = 0; pos + 4 <= size;) {
        const std::uint32_t sector = (data[pos] | (data[pos + 1] << 8)) % kSectors;
        std::size_t length = data[pos + 2] | (data[pos + 3] << 8);
        pos += 4;
        length = std::min({length, kSector, size - pos});
        auto& bytes = (*sectors)[sector];
        std::memcpy(bytes.data(), data + pos, length);
        pos += length;
    }
    return sectors;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) {
        return 0;
    }
    const auto sectors = Parse(data, size);
    if (sectors->empty()) {
        return 0;
    }
    const std::uint32_t capacity = sectors->rbegin()->first + 1;
    auto read = [sectors](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
        std::memset(out, 0, count);
        const std::uint64_t end = offset + count;
        for (auto it = sectors->lower_bound(static_cast<std::uint32_t>(offset / kSector));
             it != sectors->end() && std::uint64_t{it->first} * kSector < end; ++it) {
            const std::uint64_t at = std::uint64_t{it->first} * kSector;
            const std::uint64_t from = std::max(at, offset);
            const std::uint64_t to = std::min(at + kSector, end);
            std::memcpy(out + (from - offset), it->second.data() + (from - at), to - from);
        }
        return true;
    };
    testsupport::TestDiscDevice device(read, std::uint64_t{capacity} * kSector, capacity);
    try {
        FileSys::SessionSource volumeSource(device, 1);
        (void)FileSys::UDFLib::UDFReader::ReadVolumeInformation(volumeSource);
    } catch (const KException&) {
    }
    try {
        const FileSys::SessionTree tree =
            FileSys::OpenSessionTree(device, 1, FileSys::FileSystemKind::UDF);
        if (!tree.root) {
            return 0;
        }
        FileSys::SessionSource source(device, 1);
        std::vector<const FileSys::Directory*> pending{tree.root.get()};
        std::array<std::uint8_t, 4096> buffer{};
        while (!pending.empty()) {
            const FileSys::Directory* directory = pending.back();
            pending.pop_back();
            for (const FileSys::FSObject& child : *directory) {
                if (const auto* sub = child.AsDirectory()) {
                    pending.push_back(sub);
                } else if (const auto* file = child.AsFile()) {
                    try {
                        (void)FileSys::ReadFileData(source, *file, 0, buffer);
                    } catch (const KException&) {
                    }
                }
            }
        }
    } catch (const KException&) {
    }
    return 0;
}
