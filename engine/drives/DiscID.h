// The identity of the disc in a drive, by which a multisession project recognises its disc.
#pragma once

#include "drives/MediumType.h"
#include "foundation/AutoPtr.h"

#include <array>
#include <cstdint>

namespace DrvLib {

class IDiscID {
public:
    virtual ~IDiscID() = default;
    virtual bool Equals(const IDiscID& other) const = 0;

protected:
    IDiscID() = default;
    IDiscID(const IDiscID&) = default;
    IDiscID& operator=(const IDiscID&) = default;
};

// The first session number and copies of sectors 16, 32 and 128 (zero when not read). The
// medium code is kept but not compared: one disc may be reported as different kinds.
class SingleDiscID final : public IDiscID {
public:
    static constexpr std::size_t kSectorSize = 2048;
    using SectorCopy = std::array<std::uint8_t, kSectorSize>;
    // The sectors whose copies identify a disc.
    static constexpr std::array<std::int32_t, 3> kSectors = {16, 32, 128};

    SingleDiscID(MediumType medium, std::int32_t firstSession);

    bool Equals(const IDiscID& other) const override;

    MediumType GetMediumType() const { return medium_; }
    std::int32_t GetFirstSession() const { return firstSession_; }
    SectorCopy& Sector(std::size_t index) { return sectors_.at(index); }
    const SectorCopy& Sector(std::size_t index) const { return sectors_.at(index); }

private:
    MediumType medium_;
    std::int32_t firstSession_;
    std::array<SectorCopy, kSectors.size()> sectors_{};
};

class MMDevice;

// The identity of the disc in the device from its medium code and session numbers: when the
// last session is not 0, sectors 16, 32 and 128 are read (one READ (10) each; a failed read
// leaves zeros).
AutoPtr<SingleDiscID> ReadDiscID(MMDevice& device, MediumType medium, std::int32_t firstSession,
                                 std::int32_t lastSession);

} // namespace DrvLib
