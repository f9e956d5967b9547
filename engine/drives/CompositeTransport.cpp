#include "drives/CompositeTransport.h"

#include <algorithm>
#include <span>

namespace DrvLib {
namespace {

bool HasName(std::span<const DriveInfo> drives, const KString& name) {
    return std::any_of(drives.begin(), drives.end(),
                       [&name](const DriveInfo& drive) { return drive.name == name; });
}

} // namespace

CompositeTransport::CompositeTransport(std::unique_ptr<IScsiTransport> real,
                                       std::unique_ptr<IScsiTransport> emulated)
    : real_(std::move(real)), emulated_(std::move(emulated)) {}

std::vector<DriveInfo> CompositeTransport::ListDrives() {
    std::vector<DriveInfo> drives = emulated_->ListDrives();
    const std::size_t emulatedCount = drives.size();
    for (DriveInfo& drive : real_->ListDrives()) {
        if (!HasName(std::span<const DriveInfo>(drives).first(emulatedCount), drive.name)) {
            drives.push_back(std::move(drive));
        }
    }
    std::stable_sort(drives.begin(), drives.end(),
                     [](const DriveInfo& a, const DriveInfo& b) { return a.name < b.name; });
    return drives;
}

std::unique_ptr<IScsiDrive> CompositeTransport::Open(const DriveInfo& drive) {
    return HasName(emulated_->ListDrives(), drive.name) ? emulated_->Open(drive)
                                                        : real_->Open(drive);
}

} // namespace DrvLib
