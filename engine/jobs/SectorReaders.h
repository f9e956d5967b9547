// Readers of sectors that are no file: a sector image's, blank ones, and a disc's.
#pragma once

#include "api/CallRecords.h"
#include "drives/SectorRangeReader.h"
#include "foundation/AutoPtr.h"
#include "jobs/BurnItem.h"
#include "jobs/SectorImage.h"

#include <cstdint>

namespace DrvLib {
class MMDevice;
}

namespace Projects {

// count 2048-byte sectors of an image from start; addresses the image holds no sector for read
// as zeros. The image is not owned.
class KFileSysReader final : public IReader {
public:
    KFileSysReader(const IImage& image, std::int32_t start, std::uint32_t count);

    // Whole sectors only.
    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override;
    std::uint32_t GetBlockSize() const override { return kImageSectorSize; }

private:
    const IImage& image_;
    std::int32_t next_;
    std::uint32_t remaining_;
};

// count zero sectors of bytesPerSector bytes (pregaps).
class BlankReader final : public IReader {
public:
    // KException 4 "Invalid sector size" for a size of 0 or above 65536.
    BlankReader(std::uint32_t bytesPerSector, std::uint32_t count);

    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override;
    std::uint32_t GetBlockSize() const override { return bytesPerSector_; }

private:
    std::uint32_t bytesPerSector_;
    std::uint32_t remaining_;
};

// How a disc's sectors are read: the error policy and the sink for unreadable sectors (not
// owned; may be null), handed to the sector range reader.
struct DiscReadSettings {
    tagReadErrorCorrectionParams errorParams{};
    DrvLib::IReadErrorsCallBacks* errors = nullptr;
};

// count sectors of bytesPerSector bytes (2048, 2352 or 2448) from a device, from start, through
// a sector range reader, on the caller's thread. Sectors that stay unreadable come as zeros and
// are reported to the settings' sink, so that the item keeps its length.
class KDiscReader final : public IReader {
public:
    // KException with the range reader's code and text when the range cannot be read at all
    // (no device, a range past the disc, a size the drive cannot read, no capacity).
    KDiscReader(DrvLib::MMDevice* device, std::int32_t start, std::uint32_t count,
                std::uint32_t bytesPerSector, const DiscReadSettings& settings);

    // Whole sectors only, read in chunks of up to 64 KiB.
    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override;
    std::uint32_t GetBlockSize() const override { return bytesPerSector_; }

private:
    std::uint32_t bytesPerSector_;
    DrvLib::SectorRangeReader range_;
};

// Null when memory runs out; the readers' checks throw.
AutoPtr<IReader> CreateFileSysReader(const IImage& image, std::int32_t start, std::uint32_t count);
AutoPtr<IReader> CreateBlankReader(std::uint32_t bytesPerSector, std::uint32_t count);
AutoPtr<IReader> CreateDiscReader(DrvLib::MMDevice* device, std::int32_t start, std::uint32_t count,
                                  std::uint32_t bytesPerSector, const DiscReadSettings& settings);

} // namespace Projects
