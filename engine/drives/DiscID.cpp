#include "drives/DiscID.h"

#include "drives/MMDevice.h"

namespace DrvLib {

SingleDiscID::SingleDiscID(MediumType medium, std::int32_t firstSession)
    : medium_(medium), firstSession_(firstSession) {}

bool SingleDiscID::Equals(const IDiscID& other) const {
    const auto* single = dynamic_cast<const SingleDiscID*>(&other);
    return single != nullptr && single->firstSession_ == firstSession_ &&
           single->sectors_ == sectors_;
}

AutoPtr<SingleDiscID> ReadDiscID(MMDevice& device, MediumType medium, std::int32_t firstSession,
                                 std::int32_t lastSession) {
    auto id = std::make_unique<SingleDiscID>(medium, firstSession);
    if (lastSession != 0) {
        for (std::size_t i = 0; i < SingleDiscID::kSectors.size(); ++i) {
            SingleDiscID::SectorCopy& copy = id->Sector(i);
            const ByteBuffer buffer(copy.data(), static_cast<std::uint32_t>(copy.size()));
            if (!device.Read10(SingleDiscID::kSectors[i], 1, buffer)) {
                copy.fill(0);
            }
        }
    }
    return id;
}

} // namespace DrvLib
