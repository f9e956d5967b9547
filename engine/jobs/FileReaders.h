// Readers of a project file's bytes: from the host file, or from a copy held in memory.
#pragma once

#include "foundation/AutoPtr.h"
#include "foundation/KFile.h"
#include "foundation/KString.h"
#include "jobs/BurnItem.h"

#include <cstddef>
#include <cstdint>

class CallBacks;

namespace FileSys {
class File;
}

namespace Projects {

// A length that stands for the rest of the file from the offset.
inline constexpr std::uint64_t kWholeFile = ~std::uint64_t{0};

// length bytes of a host file from offset, in 2048-byte sectors. A file that cannot be opened is
// told through the hub ("Could not open file ..." at level 0) and read as zeros, and so are bytes
// the file no longer holds (it shrank after the project was built): the item keeps its size, so
// everything after it keeps its place on the disc.
class KFileReader final : public IReader {
public:
    // The hub may be null (nothing is told then).
    KFileReader(const KString& path, std::uint64_t offset, std::uint64_t length, CallBacks* hub);

    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override;
    std::uint32_t GetBlockSize() const override { return 2048; }

    bool IsOpen() const { return file_.GetHandle() != nullptr; }

private:
    KFile file_;
    std::uint64_t remaining_;
};

// length bytes from offset of a file's contents held in memory (not owned: the file tree keeps
// them while a job runs).
class KMemReader final : public IReader {
public:
    // KException 4 "Invalid cached file offset" for an offset past the size, "Invalid cached
    // file size" when offset + length overflows or passes it.
    KMemReader(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
               std::uint64_t length);

    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override;
    std::uint32_t GetBlockSize() const override { return 2048; }

private:
    const std::uint8_t* data_;
    std::uint64_t remaining_;
};

// A KMemReader when the node holds its contents (FileSys::CachedAttr), otherwise a KFileReader
// on its source path. A length of kWholeFile means the node's size. Null when memory runs out;
// KMemReader's checks throw.
AutoPtr<IReader> CreateFileReader(const FileSys::File& file, CallBacks* hub, std::uint64_t offset,
                                  std::uint64_t length);

} // namespace Projects
