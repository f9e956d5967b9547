#include "jobs/SectorReaders.h"

#include "drives/CommandRecords.h"
#include "foundation/KException.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace Projects {
namespace {

constexpr std::uint32_t kMaxSectorSize = 65536;

} // namespace

KFileSysReader::KFileSysReader(const IImage& image, std::int32_t start, std::uint32_t count)
    : image_(image), next_(start), remaining_(count) {}

std::uint32_t KFileSysReader::Read(std::uint8_t* buffer, std::uint32_t count) {
    const std::uint32_t sectors = std::min(count / kImageSectorSize, remaining_);
    for (std::uint32_t i = 0; i < sectors; ++i) {
        std::uint8_t* at = buffer + std::size_t{i} * kImageSectorSize;
        const ImageSector* sector = image_.ReadSector(next_ + static_cast<std::int32_t>(i));
        if (sector != nullptr) {
            std::memcpy(at, sector->data(), kImageSectorSize);
        } else {
            std::memset(at, 0, kImageSectorSize);
        }
    }
    remaining_ -= sectors;
    next_ += static_cast<std::int32_t>(sectors);
    return sectors * kImageSectorSize;
}

BlankReader::BlankReader(std::uint32_t bytesPerSector, std::uint32_t count)
    : bytesPerSector_(bytesPerSector), remaining_(count) {
    CheckOrThrow(bytesPerSector != 0 && bytesPerSector <= kMaxSectorSize, "Invalid sector size");
}

std::uint32_t BlankReader::Read(std::uint8_t* buffer, std::uint32_t count) {
    const std::uint32_t sectors = std::min(count / bytesPerSector_, remaining_);
    const std::uint32_t bytes = sectors * bytesPerSector_;
    std::memset(buffer, 0, bytes);
    remaining_ -= sectors;
    return bytes;
}

KDiscReader::KDiscReader(DrvLib::MMDevice* device, std::int32_t start, std::uint32_t count,
                         std::uint32_t bytesPerSector, const DiscReadSettings& settings)
    : bytesPerSector_(bytesPerSector),
      range_(device, start, count, bytesPerSector, settings.errorParams, settings.errors) {
    if (range_.GetResult() != 0) {
        throw KException(range_.GetResult(), range_.GetResultText());
    }
}

std::uint32_t KDiscReader::Read(std::uint8_t* buffer, std::uint32_t count) {
    const std::uint32_t wanted = count / bytesPerSector_;
    const std::uint32_t perRead = range_.GetSectorsPerRead();
    std::uint32_t done = 0;
    while (done < wanted && range_.GetSectorsLeft() > 0) {
        const std::uint32_t chunk = std::min(perRead, wanted - done);
        const std::uint32_t leftBefore = range_.GetSectorsLeft();
        const DrvLib::ByteBuffer target(buffer + std::size_t{done} * bytesPerSector_,
                                        chunk * bytesPerSector_);
        std::uint32_t read = 0;
        if (range_.ReadNext(target, chunk, read)) {
            done += read;
            continue;
        }
        // A chunk the reader passed over is zeros in the buffer and was reported to the sink;
        // dropping it would move everything after it to the wrong address.
        const std::uint32_t passed = leftBefore - range_.GetSectorsLeft();
        if (passed == 0) {
            break;
        }
        done += passed;
    }
    return done * bytesPerSector_;
}

AutoPtr<IReader> CreateFileSysReader(const IImage& image, std::int32_t start, std::uint32_t count) {
    return MakeOrNull<IReader, KFileSysReader>(image, start, count);
}

AutoPtr<IReader> CreateBlankReader(std::uint32_t bytesPerSector, std::uint32_t count) {
    return MakeOrNull<IReader, BlankReader>(bytesPerSector, count);
}

AutoPtr<IReader> CreateDiscReader(DrvLib::MMDevice* device, std::int32_t start, std::uint32_t count,
                                  std::uint32_t bytesPerSector, const DiscReadSettings& settings) {
    return MakeOrNull<IReader, KDiscReader>(device, start, count, bytesPerSector, settings);
}

} // namespace Projects
