// The burn items of the projects: a file or a range of it, a sector image's head or tail or a
// range of it, a pregap, and sectors read from a disc.
#pragma once

#include "foundation/AutoPtr.h"
#include "foundation/KString.h"
#include "jobs/BurnItem.h"
#include "jobs/SectorReaders.h"

#include <cstdint>

class CallBacks;

namespace DrvLib {
class MMDevice;
}

namespace FileSys {
class File;
}

namespace Projects {

class FileSysImage;

// length bytes of a file node from offset, in 2048-byte sectors. The node and the hub are not
// owned.
class FileItem final : public IBurnItem {
public:
    FileItem(const FileSys::File& file, CallBacks* hub, std::uint64_t offset, std::uint64_t length);

    // Through CreateFileReader: may throw for a node whose contents are held in memory.
    AutoPtr<IReader> OpenReader(std::int32_t startLba) override;
    // 0 for an empty range.
    std::int64_t GetSectorCount() const override;
    AutoPtr<IBurnItem> Clone() const override;
    // The node's name.
    KString GetName() const override;

private:
    const FileSys::File& file_;
    CallBacks* hub_;
    std::uint64_t offset_;
    std::uint64_t length_;
};

// The head of a sector image, or its tail.
class FileSysItem final : public IBurnItem {
public:
    FileSysItem(const FileSysImage& image, bool tail);

    // No reader for a tail without sectors.
    AutoPtr<IReader> OpenReader(std::int32_t startLba) override;
    std::int64_t GetSectorCount() const override;
    KString GetName() const override { return KString(u"file system"); }

private:
    const FileSysImage& image_;
    bool tail_;
};

// count sectors of a sector image from start.
class FileSysItem2 final : public IBurnItem {
public:
    FileSysItem2(const FileSysImage& image, std::int32_t start, std::uint32_t count);

    AutoPtr<IReader> OpenReader(std::int32_t startLba) override;
    std::int64_t GetSectorCount() const override { return count_; }
    KString GetName() const override { return KString(u"file system"); }

private:
    const FileSysImage& image_;
    std::int32_t start_;
    std::uint32_t count_;
};

// count zero sectors of bytesPerSector bytes.
class PregapItem final : public IBurnItem {
public:
    PregapItem(std::uint32_t count, std::uint32_t bytesPerSector);

    AutoPtr<IReader> OpenReader(std::int32_t startLba) override;
    std::int64_t GetSectorCount() const override { return count_; }
    KString GetName() const override { return KString(u"pregap"); }

private:
    std::uint32_t count_;
    std::uint32_t bytesPerSector_;
};

// count sectors of bytesPerSector bytes read from a device (not owned) from start.
class DiscReaderItem final : public IBurnItem {
public:
    DiscReaderItem(const KString& name, DrvLib::MMDevice* device, std::int32_t start,
                   std::uint32_t count, std::uint32_t bytesPerSector,
                   const DiscReadSettings& settings);

    // Throws when the device cannot read the range (see KDiscReader).
    AutoPtr<IReader> OpenReader(std::int32_t startLba) override;
    std::int64_t GetSectorCount() const override { return count_; }
    KString GetName() const override { return name_; }

private:
    KString name_;
    DrvLib::MMDevice* device_;
    std::int32_t start_;
    std::uint32_t count_;
    std::uint32_t bytesPerSector_;
    DiscReadSettings settings_;
};

// Every factory answers null when memory runs out.
// The whole file.
AutoPtr<IBurnItem> CreateFileItem(const FileSys::File& file, CallBacks* hub);
// KException 4 unless the range lies within the file's size.
AutoPtr<IBurnItem> CreateFileRangeItem(const FileSys::File& file, CallBacks* hub,
                                       std::uint64_t offset, std::uint64_t length);
AutoPtr<IBurnItem> CreateFileSysItem(const FileSysImage& image, bool tail);
AutoPtr<IBurnItem> CreateFileSysRangeItem(const FileSysImage& image, std::int32_t start,
                                          std::uint32_t count);
AutoPtr<IBurnItem> CreatePregapItem(std::uint32_t count, std::uint32_t bytesPerSector);
AutoPtr<IBurnItem> CreateDiscReaderItem(const KString& name, DrvLib::MMDevice* device,
                                        std::int32_t start, std::uint32_t count,
                                        std::uint32_t bytesPerSector,
                                        const DiscReadSettings& settings);

} // namespace Projects
