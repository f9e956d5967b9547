#include "jobs/ImageCreateProducer.h"

#include "drives/CommandRecords.h"
#include "foundation/EErrorCode.h"
#include "foundation/KCircularBuffer.h"
#include "foundation/OutputFile.h"
#include "foundation/SectorsPer64K.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace Projects {

KString RecordPath(const char16_t (&field)[260]) {
    const auto end = std::find(std::begin(field), std::end(field), u'\0');
    return KString(std::u16string_view(field, static_cast<std::size_t>(end - std::begin(field))));
}

ImageCreateProducer::ImageCreateProducer(DrvLib::MMDevice* device, KCircularBuffer* ring,
                                         std::atomic<std::uint32_t>* skipped,
                                         std::uint32_t sectorSize, std::uint32_t sectorCount,
                                         const tagCreateImageParams& params)
    : sectorCount_(sectorCount), sectorSize_(sectorSize), device_(device),
      errorParams_(params.ErrorParams), badSectorsPath_(RecordPath(params.BadSectorsFilePath)),
      ring_(ring), skipped_(skipped) {}

void ImageCreateProducer::Run() {
    // Nothing may leave the thread's body; the consumer waits for the end of the data.
    try {
        result_.store(ReadAll());
    } catch (...) {
        result_.store(ERR_SDK_ERROR_UNKNOWN);
    }
    ring_->Finish();
}

std::int32_t ImageCreateProducer::ReadAll() {
    DrvLib::SectorRangeReader reader(device_, 0, sectorCount_, sectorSize_, errorParams_, this);
    if (reader.GetResult() != 0) {
        return reader.GetResult();
    }
    const std::uint32_t perChunk = SectorsPer64K(sectorSize_);
    std::vector<std::uint8_t> chunk(std::size_t{perChunk} * sectorSize_);
    std::uint32_t position = 0;
    while (position < sectorCount_) {
        const std::uint32_t n = std::min(perChunk, sectorCount_ - position);
        const std::size_t bytes = std::size_t{n} * sectorSize_;
        std::uint32_t read = 0;
        const DrvLib::ByteBuffer buffer(chunk.data(), static_cast<std::uint32_t>(bytes));
        // A chunk passed over holds zeros; one the reader refused would put every later chunk
        // at the wrong place.
        if (!reader.ReadNext(buffer, n, read) &&
            reader.GetNextSector() != std::int64_t{position} + n) {
            return ERR_SDK_ERROR_GENERAL;
        }
        skipped_->fetch_add(n - read);
        if (!ring_->Write(chunk.data(), bytes)) {
            return ERR_SDK_ERROR_NO;
        }
        position += n;
    }
    return ERR_SDK_ERROR_NO;
}

void ImageCreateProducer::OnReadErrors(std::int32_t firstLba, std::uint32_t count) noexcept {
    if (badSectorsPath_.IsEmpty()) {
        return;
    }
    char line[48];
    const int length = count != 0 ? std::snprintf(line, sizeof line, "%d - %u\r\n", firstLba, count)
                                  : std::snprintf(line, sizeof line, "%d\r\n", firstLba);
    try {
        AutoPtr<OutputFile> file = OutputFile::OpenForWriting(badSectorsPath_, true);
        if (file) {
            file->Write(line, static_cast<std::size_t>(length));
            file->Close();
        }
    } catch (...) {
        // The list is a report; reading goes on without it.
    }
}

void ImageCreateProducer::OnReadError(std::int32_t lba) noexcept {
    OnReadErrors(lba, 0);
}

} // namespace Projects
