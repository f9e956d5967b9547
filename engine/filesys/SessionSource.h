// One session of a disc or image as the file-system readers read it: located from the
// device's disc and track information, read through READ (10) with read-ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace DrvLib {
class MMDevice;
}

namespace FileSys {

class File;

// Every sector goes through the device's Read10, so image files and real drives read alike.
// Sectors are fetched kReadAhead at a time and the last kCachedChunks fetches are kept, so
// walking a directory or a run of small records costs one command per 64 KiB, not one per
// sector.
//
// Addresses are absolute LBAs on the medium (ISO 9660 and UDF record them so, whatever the
// session). The source neither owns the device nor locks it: one thread uses both.
class SessionSource {
public:
    static constexpr std::uint32_t kSectorSize = 2048;
    static constexpr std::uint32_t kReadAhead = 32;
    static constexpr std::size_t kCachedChunks = 16;

    // Locates a session: 1-based, or -1 for the last one. The number of sessions and the
    // session's first track come from READ DISC INFORMATION and READ TRACK INFORMATION
    // (else the TOC's session format; a device that answers neither holds one session at LBA
    // 0); a last session that is empty does not count. Throws KException 28 for a session
    // number the medium does not hold, and the device's sense-mapped code when it cannot
    // tell where an existing session starts.
    SessionSource(DrvLib::MMDevice& device, std::int32_t session);
    // A session the caller has located already: its number and first sector (a data track
    // that file-system detection looks at). SessionCount() is that number.
    struct Located {
        std::int32_t session = 1;
        std::uint32_t startLba = 0;
    };
    SessionSource(DrvLib::MMDevice& device, const Located& located);
    SessionSource(const SessionSource&) = delete;
    SessionSource& operator=(const SessionSource&) = delete;

    // False for a medium without sessions (session -1 of a blank disc): nothing to read.
    bool HasSession() const { return session_ > 0; }
    std::int32_t Session() const { return session_; }
    std::int32_t SessionCount() const { return sessionCount_; }
    std::uint32_t StartLba() const { return startLba_; }
    // Sectors from LBA 0 as READ CAPACITY reports them; 0 when the device does not say.
    std::uint32_t Capacity() const { return capacity_; }
    DrvLib::MMDevice& Device() { return device_; }

    // The 2048 bytes of one sector, valid until the next read. Throws KException with the
    // device's sense-mapped code when the sector cannot be read, or with the code of "LBA out
    // of range" for a sector past the capacity.
    std::span<const std::uint8_t> ReadSector(std::uint32_t lba);
    // count whole sectors into out, which must hold them; long runs bypass the cache. Throws
    // as ReadSector.
    void ReadSectors(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out);

    // Device commands sent so far (for tests of the read-ahead).
    std::uint64_t DeviceReads() const { return deviceReads_; }

private:
    struct Chunk {
        std::int64_t first = -1;
        std::uint32_t count = 0;
        std::uint64_t lastUse = 0;
        std::vector<std::uint8_t> bytes;
    };

    void Locate(std::int32_t session);
    void ReadCapacity();
    bool DeviceRead(std::uint32_t lba, std::uint32_t count, std::uint8_t* into);
    [[noreturn]] void ThrowReadError(std::uint32_t lba) const;
    void CheckRange(std::uint32_t lba, std::uint32_t count) const;

    DrvLib::MMDevice& device_;
    std::int32_t session_ = 0;
    std::int32_t sessionCount_ = 0;
    std::uint32_t startLba_ = 0;
    std::uint32_t capacity_ = 0;
    std::vector<Chunk> chunks_;
    std::uint64_t useClock_ = 0;
    std::uint64_t deviceReads_ = 0;
};

// Reads up to out.size() bytes of a session's file from offset on, following its extents in
// order (unrecorded ones give zeros); answers the number of bytes read (less than asked only at
// the end of the file).
// Throws as SessionSource::ReadSector.
std::size_t ReadFileData(SessionSource& source, const File& file, std::uint64_t offset,
                         std::span<std::uint8_t> out);

} // namespace FileSys
