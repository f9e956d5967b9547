#include "jobs/SessionFileReader.h"

#include "drives/MMDevice.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "jobs/BlockCount.h"
#include "jobs/RingProducer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Projects {

SessionFileReader::SessionFileReader(DrvLib::MMDevice& device, const FileSys::File& file)
    : device_(device), size_(file.GetSize()), extents_(file.Extents()), sectors_(kChunkBytes) {
    if (extents_.empty()) {
        extents_.push_back(FileSys::FileExtent{file.GetStartSector(), size_, 0, false});
    }
}

SessionFileReader::~SessionFileReader() = default;

void SessionFileReader::OnReadErrors(std::int32_t firstLba, std::uint32_t) noexcept {
    OnReadError(firstLba);
}

void SessionFileReader::OnReadError(std::int32_t lba) noexcept {
    if (!firstBad_ || lba < *firstBad_) {
        firstBad_ = lba;
    }
}

bool SessionFileReader::NextExtent() {
    reader_.reset();
    while (next_ < extents_.size()) {
        const FileSys::FileExtent& extent = extents_[next_++];
        extentLeft_ = std::min(extent.length, size_ - done_);
        if (extentLeft_ == 0) {
            continue;
        }
        unrecorded_ = extent.unrecorded;
        if (unrecorded_) {
            return true;
        }
        // The extent's place comes from the image: it must lie within the addresses the
        // device can read, and the bytes it names within sectors the reader can count.
        skip_ = extent.offset % kSectorSize;
        const std::uint64_t first = extent.start + extent.offset / kSectorSize;
        const std::uint64_t count = BlockCount(skip_ + extentLeft_, 0, kSectorSize);
        constexpr auto kLastLba = std::uint64_t{std::numeric_limits<std::int32_t>::max()};
        if (first > kLastLba || count > kLastLba - first + 1) {
            return false;
        }
        reader_ = std::make_unique<DrvLib::SectorRangeReader>(
            &device_, static_cast<std::int32_t>(first), static_cast<std::uint32_t>(count),
            kSectorSize, ReadingTaskParams(), this);
        return reader_->GetResult() == ERR_SDK_ERROR_NO;
    }
    return false;
}

std::size_t SessionFileReader::ReadNext(std::uint8_t* out) {
    if (stopped_ || done_ >= size_) {
        return 0;
    }
    if (extentLeft_ == 0 && !NextExtent()) {
        // The extents end before the file does, or one cannot be read.
        stopped_ = true;
        return 0;
    }
    std::size_t bytes = 0;
    if (unrecorded_) {
        bytes = static_cast<std::size_t>(std::min<std::uint64_t>(extentLeft_, kChunkBytes));
        std::memset(out, 0, bytes);
    } else {
        const std::uint32_t n = std::min(kChunkSectors, reader_->GetSectorsLeft());
        const std::int64_t firstLba = reader_->GetNextSector();
        const DrvLib::ByteBuffer buffer(sectors_.data(), static_cast<std::uint32_t>(kChunkBytes));
        std::uint32_t read = 0;
        firstBad_.reset();
        if (!reader_->ReadNext(buffer, n, read)) {
            stopped_ = true;
            return 0;
        }
        // Only the sectors before the first unreadable one count; the reader passed that one
        // on as zeros.
        std::uint64_t good = std::uint64_t{read} * kSectorSize;
        if (firstBad_) {
            good = static_cast<std::uint64_t>(*firstBad_ - firstLba) * kSectorSize;
            stopped_ = true;
        }
        const std::uint64_t usable = good > skip_ ? good - skip_ : 0;
        bytes = static_cast<std::size_t>(std::min(usable, extentLeft_));
        std::memmove(out, sectors_.data() + skip_, bytes);
        skip_ = 0;
    }
    extentLeft_ -= bytes;
    done_ += bytes;
    return bytes;
}

std::int32_t LocateSessionNode(DrvLib::MMDevice& device, const FileSys::Directory* root,
                               const KString& path, const FileSys::FSObject*& node, double& total) {
    constexpr std::uint32_t kReadyTimeoutMs = 5000;
    if (!device.TestUnitReady(kReadyTimeoutMs)) {
        return ERR_SCSI_ERROR_DISK_31;
    }
    if (root == nullptr) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    node = root->FindByPath(path);
    if (node == nullptr) {
        return ERR_SDK_ERROR_INVALID_SRC_PATH;
    }
    if (const FileSys::Directory* folder = node->AsDirectory()) {
        total = static_cast<double>(folder->GetTotalSize(true));
    } else if (const FileSys::File* file = node->AsFile()) {
        total = static_cast<double>(file->GetSize());
    } else {
        return ERR_SDK_ERROR_GENERAL;
    }
    return ERR_SDK_ERROR_NO;
}

void PostByteProgress(CallBacks* hub, double done, double total) {
    if (hub != nullptr) {
        hub->PostProcess(total > 0 ? static_cast<float>(done / total) : 0.0F, 0, 0, done, total);
    }
}

} // namespace Projects
