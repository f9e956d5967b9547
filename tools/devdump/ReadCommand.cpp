#include "DevDump.h"

#include "drives/SectorFraming.h"
#include "drives/SenseCode.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace devdump {
namespace {

constexpr std::string_view kUsage = "read IMAGE LBA COUNT --user|--raw";
// Sectors per READ CD: large reads keep the copy of a whole image near the speed of the disk.
constexpr std::uint32_t kChunkSectors = 1024;
constexpr std::uint8_t kUserData = 0x10;
constexpr std::uint8_t kWholeSector = 0xF8;

} // namespace

int ReadCommand(Args args) {
    std::int64_t lba = 0;
    std::int64_t count = 0;
    if (args.size() != 4 || !ParseNumber(args[1], lba) || !ParseNumber(args[2], count) ||
        (args[3] != "--user" && args[3] != "--raw") ||
        lba > std::numeric_limits<std::int32_t>::max() ||
        count > std::numeric_limits<std::int32_t>::max()) {
        return Usage(kUsage);
    }
    const bool raw = args[3] == "--raw";
    AutoPtr<DrvLib::VDImageDevice> device;
    if (const int code = OpenImage(args[0], device); code != 0) {
        return Fail(code);
    }
    const DrvLib::ImageTrackTable& table = device->GetTrackTable();
    const auto buffer = std::make_unique<std::uint8_t[]>(kChunkSectors * DrvLib::kRawSectorSize);
    const DrvLib::ByteBuffer view(
        buffer.get(), static_cast<std::uint32_t>(kChunkSectors * DrvLib::kRawSectorSize));
    for (std::int64_t at = lba, end = lba + count; at < end;) {
        auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(end - at, kChunkSectors));
        std::size_t slot = DrvLib::kRawSectorSize;
        // User data differs in size from track to track: one track per read.
        if (const int i = table.FindTrack(at); i >= 0) {
            const auto track = static_cast<std::size_t>(i);
            n = static_cast<std::uint32_t>(std::min<std::int64_t>(n, table.ExtentEnd(track) - at));
            if (!raw) {
                slot = table.tracks[track].UserDataSize();
            }
        }
        if (!device->ReadCD(static_cast<std::int32_t>(at), n, raw ? kWholeSector : kUserData, 0,
                            view)) {
            return Fail(DrvLib::GetDeviceErrorCode(*device));
        }
        if (!WriteOut(buffer.get(), std::size_t{n} * slot)) {
            std::perror("devdump: standard output");
            return 1;
        }
        at += n;
    }
    return 0;
}

} // namespace devdump
