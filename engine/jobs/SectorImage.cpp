#include "jobs/SectorImage.h"

#include "foundation/KException.h"

#include <utility>

namespace Projects {
namespace {

constexpr const char* kOutOfRange = "Logical block address is out of range";

} // namespace

DiscImage::DiscImage(std::uint32_t sectorCount, std::uint32_t growthStep)
    : sectors_(sectorCount), growthStep_(growthStep != 0 ? growthStep : 1) {}

std::int32_t DiscImage::GetSectorCount() const {
    return static_cast<std::int32_t>(sectors_.size());
}

void DiscImage::WriteSector(std::int32_t lba, ImageSectorPtr sector, bool overwrite) {
    CheckOrThrow(lba >= 0, kOutOfRange);
    const auto index = static_cast<std::size_t>(lba);
    if (index >= sectors_.size()) {
        const std::size_t needed = index + 1;
        sectors_.resize((needed + growthStep_ - 1) / growthStep_ * growthStep_);
    }
    ImageSectorPtr& entry = sectors_[index];
    CheckOrThrow(overwrite || !entry, "Sector allocation conflict");
    entry = std::move(sector);
}

bool DiscImage::IsAllocated(std::int32_t lba) const {
    return lba >= 0 && static_cast<std::size_t>(lba) < sectors_.size();
}

const ImageSector* DiscImage::ReadSector(std::int32_t lba) const {
    return IsAllocated(lba) ? sectors_[static_cast<std::size_t>(lba)].get() : nullptr;
}

std::uint32_t DiscImage::Grow(std::uint32_t n) {
    if (sectors_.size() < n) {
        sectors_.resize(n);
    }
    return Length();
}

void DiscImage::Clear() {
    sectors_.clear();
}

FileSysImage::FileSysImage() = default;

std::int32_t FileSysImage::GetSectorCount() const {
    if (tailStart_ == kNoTail) {
        return -1;
    }
    return static_cast<std::int32_t>(std::int64_t{tailStart_} + tail_.Length() - headStart_);
}

std::pair<bool, std::int32_t> FileSysImage::Locate(std::int32_t lba) const {
    if (tailStart_ != kNoTail && lba >= tailStart_) {
        return {true, lba - tailStart_};
    }
    CheckOrThrow(lba >= headStart_, kOutOfRange);
    return {false, lba - headStart_};
}

void FileSysImage::WriteSector(std::int32_t lba, ImageSectorPtr sector, bool overwrite) {
    const auto [inTail, at] = Locate(lba);
    (inTail ? tail_ : head_).WriteSector(at, std::move(sector), overwrite);
}

bool FileSysImage::IsAllocated(std::int32_t lba) const {
    if (lba < headStart_ && (tailStart_ == kNoTail || lba < tailStart_)) {
        return false;
    }
    const auto [inTail, at] = Locate(lba);
    return (inTail ? tail_ : head_).IsAllocated(at);
}

const ImageSector* FileSysImage::ReadSector(std::int32_t lba) const {
    const auto [inTail, at] = Locate(lba);
    return (inTail ? tail_ : head_).ReadSector(at);
}

void FileSysImage::AddItem(AutoPtr<IBurnItem> item) {
    if (item) {
        items_.push_back(std::move(item));
    }
}

void FileSysImage::Clear() {
    headStart_ = 0;
    tailStart_ = kNoTail;
    head_.Clear();
    tail_.Clear();
    items_.clear();
}

std::int64_t FileSysImage::ItemSectorCount() const {
    std::int64_t sum = 0;
    for (const auto& item : items_) {
        const std::int64_t count = item->GetSectorCount();
        if (count != -1) {
            sum += count;
        }
    }
    return sum;
}

std::vector<IBurnItem*> FileSysImage::ItemList() const {
    std::vector<IBurnItem*> list;
    list.reserve(items_.size());
    for (const auto& item : items_) {
        list.push_back(item.get());
    }
    return list;
}

} // namespace Projects
