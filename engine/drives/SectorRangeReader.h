// Reads a contiguous range of sectors from a device, a chunk at a time, for producer threads.
#pragma once

#include "api/CallRecords.h"
#include "drives/CommandRecords.h"
#include "foundation/KString.h"

#include <cstdint>

namespace DrvLib {

class MMDevice;

// Where a reader reports the sectors it could not read. It is called on the reader's thread from
// inside its read loop, so it must not throw.
class IReadErrorsCallBacks {
public:
    virtual ~IReadErrorsCallBacks() = default;

    // count sectors from firstLba could not be read and were passed over as zeros. Sinks that
    // forward OnReadError here use a count of 0 for one sector; the reader never does.
    virtual void OnReadErrors(std::int32_t firstLba, std::uint32_t count) noexcept = 0;
    // One sector stayed unreadable after its retries and was replaced by zeros.
    virtual void OnReadError(std::int32_t lba) noexcept = 0;

protected:
    IReadErrorsCallBacks() = default;
    IReadErrorsCallBacks(const IReadErrorsCallBacks&) = default;
    IReadErrorsCallBacks& operator=(const IReadErrorsCallBacks&) = default;
};

// Reads sectors first .. first + count - 1 of 2048 (READ 10), 2352 (READ CD, whole sector) or
// 2448 bytes (READ CD, whole sector and raw sub-channel); reads of any other size fail.
//
// Nothing here throws: it runs on producer threads, where an exception would end the program.
// A bad request is a result code, and an exception from the device counts as a failed read.
//
// With error correction a failed chunk is read again sector by sector; a sector that stays
// unreadable is zero-filled and reported with OnReadError, and the chunk counts as read. Without
// it a failed chunk is zero-filled, reported with OnReadErrors, and passed over. Either way the
// next call reads the sectors that follow, so every chunk keeps its own address.
//
// The constructor sets the drive's error-recovery page for the chosen behaviour and leaves it so.
// The device and the sink are not owned; one thread uses the reader and its device.
class SectorRangeReader {
public:
    static constexpr std::uint32_t kMaxHardwareRetries = 20;

    SectorRangeReader(MMDevice* device, std::int32_t firstSector, std::uint32_t count,
                      std::uint32_t sectorSize, const tagReadErrorCorrectionParams& params,
                      IReadErrorsCallBacks* callbacks);
    SectorRangeReader(const SectorRangeReader&) = delete;
    SectorRangeReader& operator=(const SectorRangeReader&) = delete;

    // 0 when the reader is ready. 4 for no device, no sectors, a range past the capacity or an
    // unusable sector size (GetResultText says which); the device's error code when it cannot
    // report its capacity; 101 when it threw. A reader that is not ready reads nothing.
    std::int32_t GetResult() const { return result_; }
    KString GetResultText() const;

    // Reads the next chunk of up to GetSectorsPerRead sectors, cut to what is left of the range,
    // into buffer, which must hold it. read is the number of sectors read, zero-filled ones
    // included. False with read 0 when the chunk failed (it is passed over) and, without
    // passing anything over, when the request is refused: too many sectors, a buffer too small,
    // nothing left to read, or a reader that is not ready.
    bool ReadNext(const ByteBuffer& buffer, std::uint32_t sectors, std::uint32_t& read);

    // One device read with the command of the sector size; false on failure or exception.
    bool ReadSectors(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer);

    std::uint32_t GetSectorsPerRead() const { return sectorsPerRead_; }
    std::uint32_t GetSectorSize() const { return sectorSize_; }
    // The next sector ReadNext reads, and how many of the range are left.
    std::int64_t GetNextSector() const { return std::int64_t{first_} + done_; }
    std::uint32_t GetSectorsLeft() const { return count_ - done_; }

private:
    std::int32_t Open();
    void SetErrorRecovery();
    void RetrySectors(const ByteBuffer& buffer, std::int32_t lba, std::uint32_t count);

    MMDevice* device_;
    std::int32_t first_;
    std::uint32_t count_;
    std::uint32_t done_ = 0;
    std::uint32_t sectorSize_;
    std::uint32_t sectorsPerRead_ = 0;
    tagReadErrorCorrectionParams params_;
    IReadErrorsCallBacks* callbacks_;
    const char* resultText_ = "";
    std::int32_t result_ = 0;
};

} // namespace DrvLib
