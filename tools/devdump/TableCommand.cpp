#include "DevDump.h"

#include "drives/SenseCode.h"

#include <array>
#include <cstdio>
#include <vector>

namespace devdump {
namespace {

constexpr std::uint8_t kLeadOut = 0xAA;

struct TocEntry {
    std::uint8_t track;
    std::int32_t lba;
};

const char* ModeName(const DrvLib::ImageTrackEntry& track) {
    switch (track.Kind()) {
        case DrvLib::ImageTrackKind::Audio:
            return "AUDIO";
        case DrvLib::ImageTrackKind::Mode2:
            return "MODE2";
        case DrvLib::ImageTrackKind::Mode1:
            break;
    }
    return "MODE1";
}

} // namespace

int TableCommand(Args args) {
    if (args.size() != 1) {
        return Usage("table IMAGE");
    }
    AutoPtr<DrvLib::VDImageDevice> device;
    if (const int code = OpenImage(args[0], device); code != 0) {
        return Fail(code);
    }
    // A TOC of 99 tracks and the lead-out.
    std::array<std::uint8_t, 4 + 8 * 100> toc{};
    const DrvLib::ByteBuffer tocBuffer(toc.data(), static_cast<std::uint32_t>(toc.size()));
    std::vector<TocEntry> entries;
    if (device->ReadTOC(0, tocBuffer, 0, false, 0)) {
        const std::size_t length = std::size_t{toc[0]} << 8 | toc[1];
        for (std::size_t at = 4; at + 8 <= toc.size() && at + 8 <= length + 2; at += 8) {
            const std::uint8_t* d = toc.data() + at;
            const auto lba =
                static_cast<std::int32_t>(std::uint32_t{d[4]} << 24 | std::uint32_t{d[5]} << 16 |
                                          std::uint32_t{d[6]} << 8 | d[7]);
            entries.push_back({d[2], lba});
        }
    } else if (device->GetTrackTable().tracks.empty()) {
        // An empty disc has no TOC: no tracks and the lead-out at 0.
        entries.push_back({kLeadOut, 0});
    } else {
        return Fail(DrvLib::GetDeviceErrorCode(*device));
    }
    std::int32_t leadOut = 0;
    const auto& tracks = device->GetTrackTable().tracks;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TocEntry& entry = entries[i];
        if (entry.track == kLeadOut) {
            leadOut = entry.lba;
            break;
        }
        if (entry.track < 1 || entry.track > tracks.size() || i + 1 >= entries.size()) {
            return Fail(4);
        }
        DrvLib::TrackInformationBlock info{};
        if (!device->ReadTrackInformation(entry.track, info, 1)) {
            return Fail(DrvLib::GetDeviceErrorCode(*device));
        }
        const int session = info[3] | info[33] << 8;
        std::printf("session %d track %d %s start %d length %d\n", session, entry.track,
                    ModeName(tracks[entry.track - 1u]), entry.lba, entries[i + 1].lba - entry.lba);
    }
    std::uint32_t lastLba = 0;
    if (!device->ReadCapacity(&lastLba, nullptr)) {
        return Fail(DrvLib::GetDeviceErrorCode(*device));
    }
    std::printf("leadout %d\ncapacity %u\n", leadOut, lastLba + 1);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace devdump
