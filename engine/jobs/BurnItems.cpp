#include "jobs/BurnItems.h"

#include "foundation/FSObject.h"
#include "foundation/KException.h"
#include "jobs/BlockCount.h"
#include "jobs/FileReaders.h"
#include "jobs/SectorImage.h"

#include <memory>
#include <utility>

namespace Projects {
FileItem::FileItem(const FileSys::File& file, CallBacks* hub, std::uint64_t offset,
                   std::uint64_t length)
    : file_(file), hub_(hub), offset_(offset), length_(length) {}

AutoPtr<IReader> FileItem::OpenReader(std::int32_t) {
    return CreateFileReader(file_, hub_, offset_, length_);
}

std::int64_t FileItem::GetSectorCount() const {
    return static_cast<std::int64_t>(BlockCount(length_, 0, kImageSectorSize));
}

AutoPtr<IBurnItem> FileItem::Clone() const {
    return MakeOrNull<IBurnItem, FileItem>(file_, hub_, offset_, length_);
}

KString FileItem::GetName() const {
    return file_.Name();
}

FileSysItem::FileSysItem(const FileSysImage& image, bool tail) : image_(image), tail_(tail) {}

AutoPtr<IReader> FileSysItem::OpenReader(std::int32_t) {
    if (tail_) {
        if (image_.Tail().Length() == 0) {
            return nullptr;
        }
        return CreateFileSysReader(image_, image_.TailStart(), image_.Tail().Length());
    }
    return CreateFileSysReader(image_, image_.HeadStart(), image_.Head().Length());
}

std::int64_t FileSysItem::GetSectorCount() const {
    return tail_ ? image_.Tail().Length() : image_.Head().Length();
}

FileSysItem2::FileSysItem2(const FileSysImage& image, std::int32_t start, std::uint32_t count)
    : image_(image), start_(start), count_(count) {}

AutoPtr<IReader> FileSysItem2::OpenReader(std::int32_t) {
    return CreateFileSysReader(image_, start_, count_);
}

PregapItem::PregapItem(std::uint32_t count, std::uint32_t bytesPerSector)
    : count_(count), bytesPerSector_(bytesPerSector) {}

AutoPtr<IReader> PregapItem::OpenReader(std::int32_t) {
    return CreateBlankReader(bytesPerSector_, count_);
}

DiscReaderItem::DiscReaderItem(const KString& name, DrvLib::MMDevice* device, std::int32_t start,
                               std::uint32_t count, std::uint32_t bytesPerSector,
                               const DiscReadSettings& settings)
    : name_(name), device_(device), start_(start), count_(count), bytesPerSector_(bytesPerSector),
      settings_(settings) {}

AutoPtr<IReader> DiscReaderItem::OpenReader(std::int32_t) {
    return CreateDiscReader(device_, start_, count_, bytesPerSector_, settings_);
}

AutoPtr<IBurnItem> CreateFileItem(const FileSys::File& file, CallBacks* hub) {
    return MakeOrNull<IBurnItem, FileItem>(file, hub, 0, file.GetSize());
}

AutoPtr<IBurnItem> CreateFileRangeItem(const FileSys::File& file, CallBacks* hub,
                                       std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t size = file.GetSize();
    CheckOrThrow(offset <= size && length <= size - offset, "");
    return MakeOrNull<IBurnItem, FileItem>(file, hub, offset, length);
}

AutoPtr<IBurnItem> CreateFileSysItem(const FileSysImage& image, bool tail) {
    return MakeOrNull<IBurnItem, FileSysItem>(image, tail);
}

AutoPtr<IBurnItem> CreateFileSysRangeItem(const FileSysImage& image, std::int32_t start,
                                          std::uint32_t count) {
    return MakeOrNull<IBurnItem, FileSysItem2>(image, start, count);
}

AutoPtr<IBurnItem> CreatePregapItem(std::uint32_t count, std::uint32_t bytesPerSector) {
    return MakeOrNull<IBurnItem, PregapItem>(count, bytesPerSector);
}

AutoPtr<IBurnItem> CreateDiscReaderItem(const KString& name, DrvLib::MMDevice* device,
                                        std::int32_t start, std::uint32_t count,
                                        std::uint32_t bytesPerSector,
                                        const DiscReadSettings& settings) {
    return MakeOrNull<IBurnItem, DiscReaderItem>(name, device, start, count, bytesPerSector,
                                                 settings);
}

} // namespace Projects
