// The reading thread of image creation: sectors from the device into the task's ring.
#pragma once

#include "api/CallRecords.h"
#include "drives/SectorRangeReader.h"
#include "foundation/KString.h"
#include "foundation/KThread.h"

#include <atomic>
#include <cstdint>

class KCircularBuffer;

namespace DrvLib {
class MMDevice;
}

namespace Projects {

// Reads sectors 0 .. count - 1 a chunk (64 KiB worth of sectors) at a time through a
// SectorRangeReader and writes every chunk into the ring at its own place: a chunk the reader
// passed over goes in as zeros and counts as skipped. Marks the ring finished at the end, also
// after a failure, and stops early when the ring is aborted.
//
// The task starts it joinable and aborts the ring before it joins it. The device, the ring and
// the skipped counter belong to the task; only this thread uses the device and writes the
// counter while it runs.
//
// Unreadable sectors are appended to the parameters' read-error file, when it names one, one
// line each: "first - count" for a range, "lba" for one sector.
class ImageCreateProducer : public KThread, public DrvLib::IReadErrorsCallBacks {
public:
    ImageCreateProducer(DrvLib::MMDevice* device, KCircularBuffer* ring,
                        std::atomic<std::uint32_t>* skipped, std::uint32_t sectorSize,
                        std::uint32_t sectorCount, const tagCreateImageParams& params);

    // 0, or why reading could not go on (a reader that could not start, a thread that threw):
    // the image is then not complete. Read after Join.
    std::int32_t GetResult() const { return result_.load(); }

    void OnReadErrors(std::int32_t firstLba, std::uint32_t count) noexcept override;
    void OnReadError(std::int32_t lba) noexcept override;

protected:
    void Run() override;

private:
    std::int32_t ReadAll();

    std::uint32_t sectorCount_;
    std::uint32_t sectorSize_;
    DrvLib::MMDevice* device_;
    tagReadErrorCorrectionParams errorParams_;
    KString badSectorsPath_;
    KCircularBuffer* ring_;
    std::atomic<std::uint32_t>* skipped_;
    std::atomic<std::int32_t> result_{0};
};

// The zero-terminated text of a fixed path field of a call record, at most its size.
KString RecordPath(const char16_t (&field)[260]);

} // namespace Projects
