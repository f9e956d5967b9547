// Sector images: the 2048-byte sectors a project builds in memory, and the project's burn items
// between a head and a tail of such sectors.
#pragma once

#include "foundation/AutoPtr.h"
#include "foundation/Mixins.h"
#include "jobs/BurnItem.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Projects {

inline constexpr std::uint32_t kImageSectorSize = 2048;
using ImageSector = std::array<std::uint8_t, kImageSectorSize>;
using ImageSectorPtr = std::unique_ptr<ImageSector>;

// Sectors addressed by LBA. Built on the thread that calls the engine; read, not changed, while
// a job runs.
class IImage : public PolymorphicMix, NonCopyableMix {
public:
    virtual std::int32_t GetStartLba() const = 0;
    // -1 when the image does not know its end.
    virtual std::int32_t GetSectorCount() const = 0;
    // Takes the sector. KException 4 "Sector allocation conflict" when the address holds one
    // already and overwrite is false.
    virtual void WriteSector(std::int32_t lba, ImageSectorPtr sector, bool overwrite) = 0;
    virtual bool IsAllocated(std::int32_t lba) const = 0;
    // Null where the image holds no sector.
    virtual const ImageSector* ReadSector(std::int32_t lba) const = 0;
};

// Sectors from LBA 0 in a vector that grows in steps as sectors are written past its end.
class DiscImage final : public IImage {
public:
    // That many empty entries; a growth step of 0 counts as 1.
    DiscImage(std::uint32_t sectorCount, std::uint32_t growthStep);

    std::int32_t GetStartLba() const override { return 0; }
    std::int32_t GetSectorCount() const override;
    // An address past the end grows the vector to lba + 1, rounded up to the growth step. A
    // negative one is KException 4 "Logical block address is out of range".
    void WriteSector(std::int32_t lba, ImageSectorPtr sector, bool overwrite) override;
    // Every address below the length counts, whether or not a sector was written there.
    bool IsAllocated(std::int32_t lba) const override;
    const ImageSector* ReadSector(std::int32_t lba) const override;

    // Extends the vector to n empty entries when it is shorter; answers the length.
    std::uint32_t Grow(std::uint32_t n);
    std::uint32_t Length() const { return static_cast<std::uint32_t>(sectors_.size()); }
    void Clear();

private:
    std::vector<ImageSectorPtr> sectors_;
    std::uint32_t growthStep_;
};

// A project's disc: the head's sectors from headStart up, the burn items after them and the
// tail's sectors from tailStart up. It owns its items; the read-ahead cache borrows them.
class FileSysImage final : public IImage {
public:
    static constexpr std::int32_t kNoTail = -1;

    FileSysImage();

    std::int32_t GetStartLba() const override { return headStart_; }
    // -1 while there is no tail; otherwise the sectors from headStart to the tail's end.
    std::int32_t GetSectorCount() const override;
    // Addresses from tailStart go to the tail, from headStart to the head; below headStart
    // they are KException 4 "Logical block address is out of range".
    void WriteSector(std::int32_t lba, ImageSectorPtr sector, bool overwrite) override;
    // False below headStart.
    bool IsAllocated(std::int32_t lba) const override;
    const ImageSector* ReadSector(std::int32_t lba) const override;

    // Takes the item (a null one is ignored).
    void AddItem(AutoPtr<IBurnItem> item);
    // No tail, head from 0, head and tail emptied, every item deleted.
    void Clear();
    std::uint32_t GrowHead(std::uint32_t n) { return head_.Grow(n); }
    std::uint32_t GrowTail(std::uint32_t n) { return tail_.Grow(n); }
    // The items' sectors, leaving out items that cannot tell theirs.
    std::int64_t ItemSectorCount() const;
    // The items in disc order, for the read-ahead cache.
    std::vector<IBurnItem*> ItemList() const;
    std::size_t ItemCount() const { return items_.size(); }

    std::int32_t HeadStart() const { return headStart_; }
    void SetHeadStart(std::int32_t lba) { headStart_ = lba; }
    std::int32_t TailStart() const { return tailStart_; }
    void SetTailStart(std::int32_t lba) { tailStart_ = lba; }
    const DiscImage& Head() const { return head_; }
    const DiscImage& Tail() const { return tail_; }

private:
    // Whether the address lies in the tail, and the address within its part; throws below
    // headStart.
    std::pair<bool, std::int32_t> Locate(std::int32_t lba) const;

    std::int32_t headStart_ = 0;
    std::int32_t tailStart_ = kNoTail;
    std::vector<AutoPtr<IBurnItem>> items_;
    DiscImage head_{16, 1};
    DiscImage tail_{0, 1};
};

} // namespace Projects
