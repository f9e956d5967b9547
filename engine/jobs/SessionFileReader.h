// Reading the files of an opened disc session through the sector range reader, for the import
// and verification tasks, and the steps both take before they start.
#pragma once

#include "drives/SectorRangeReader.h"
#include "foundation/FSObject.h"
#include "foundation/KString.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CallBacks;

namespace DrvLib {
class MMDevice;
}

namespace Projects {

// Reads one file's bytes in file order, a chunk of at most 32 sectors (64 KiB) at a time,
// following the file's extents as the session's reader found them (a file without extents lies
// in BlockCount(size, 0, 2048) sectors from its start sector; unrecorded extents read as
// zeros). Sectors are read with error correction and 20 drive retries.
//
// Reading stops at the first sector that stays unreadable, and at an extent that the device
// cannot read (past the medium's end, say): the bytes before it are delivered, and Stopped()
// tells the caller that the file was not read whole. One thread uses the reader and the device.
class SessionFileReader final : public DrvLib::IReadErrorsCallBacks {
public:
    static constexpr std::uint32_t kSectorSize = 2048;
    static constexpr std::uint32_t kChunkSectors = 32;
    static constexpr std::size_t kChunkBytes = std::size_t{kChunkSectors} * kSectorSize;

    SessionFileReader(DrvLib::MMDevice& device, const FileSys::File& file);
    ~SessionFileReader() override;
    SessionFileReader(const SessionFileReader&) = delete;
    SessionFileReader& operator=(const SessionFileReader&) = delete;

    // The next bytes of the file into out (kChunkBytes long): their count, 0 at the end of the
    // file or once reading stopped.
    std::size_t ReadNext(std::uint8_t* out);

    bool Stopped() const { return stopped_; }
    std::uint64_t BytesRead() const { return done_; }

private:
    void OnReadErrors(std::int32_t firstLba, std::uint32_t count) noexcept override;
    void OnReadError(std::int32_t lba) noexcept override;
    // Moves on to the next extent that has bytes of the file; false when none is left.
    bool NextExtent();

    DrvLib::MMDevice& device_;
    std::uint64_t size_;
    std::vector<FileSys::FileExtent> extents_;
    std::size_t next_ = 0;
    // The extent being read: its bytes of the file still to come, and its reader (none for an
    // unrecorded extent); skip is the extent's offset into its first sector, not yet passed.
    std::uint64_t extentLeft_ = 0;
    std::uint32_t skip_ = 0;
    bool unrecorded_ = false;
    std::unique_ptr<DrvLib::SectorRangeReader> reader_;
    std::vector<std::uint8_t> sectors_;
    std::optional<std::int64_t> firstBad_;
    std::uint64_t done_ = 0;
    bool stopped_ = false;
};

// The first steps of an import or a verification: the device ready within 5000 ms (else 23),
// a session root (else 2), the node at the path (else 8), and the bytes it holds (a folder's
// files, recursively). 0 with node and total set, or the code.
std::int32_t LocateSessionNode(DrvLib::MMDevice& device, const FileSys::Directory* root,
                               const KString& path, const FileSys::FSObject*& node, double& total);

// Posts the job's progress: done of total bytes (a total of 0 counts as nothing done).
void PostByteProgress(CallBacks* hub, double done, double total);

} // namespace Projects
