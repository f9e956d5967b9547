#include "drives/MdsImageReader.h"

#include "drives/ImageBytes.h"
#include "drives/TrackStarts.h"
#include "foundation/KFile.h"

#include <limits>
#include <vector>

namespace DrvLib {
namespace {

constexpr std::uint64_t kMaxTracks = 99;
constexpr std::uint64_t kSessionBlocks = 88;
constexpr std::uint64_t kSessionBlock = 24;
constexpr std::uint64_t kEntry = 80;
constexpr std::uint64_t kExtraBlock = 8;
constexpr std::uint8_t kCd = 0x00;
constexpr std::uint8_t kDvd = 0x12;
constexpr std::uint16_t kDvdSector = 2048;

struct SectorLayout {
    std::uint16_t head = 0;
    std::uint16_t tail = 0;
};

// The layout of an entry's mode; a mode with a sub-channel byte above it has none.
std::optional<SectorLayout> ModeLayout(std::uint64_t mode) {
    switch (mode) {
        case 0xA9:
            return SectorLayout{0, 0};
        case 0xAA:
            return SectorLayout{16, 288};
        case 0xAB:
            return SectorLayout{16, 0};
        case 0xAC:
        case 0xEC:
            return SectorLayout{24, 280};
        case 0xAD:
        case 0xED:
            return SectorLayout{24, 4};
        default:
            return std::nullopt;
    }
}

} // namespace

bool MdsImageReader::Read(const ImageReadContext& context, ImageTrackTable& table) {
    const std::optional<KString> path = context.FindCompanion(".mds");
    if (!path) {
        return false;
    }
    KFile file;
    std::vector<std::uint8_t> descriptor;
    if (!file.Open(*path, "rb") || !ReadWholeFile(file, descriptor)) {
        return false;
    }
    return ReadDescriptor(descriptor, context, table);
}

bool MdsImageReader::ReadDescriptor(std::span<const std::uint8_t> descriptor,
                                    const ImageReadContext& mdf, ImageTrackTable& table) {
    const ImageBytes mds(descriptor);
    if (!mds.Spells(0, "MEDIA DESCRIPTOR") || mds.Be(16, 1) != 1u || mds.Be(17, 1) != 3u) {
        return false;
    }
    const std::uint64_t medium = mds.Be(18, 1).value_or(0xFF);
    if (medium == kDvd) {
        return AddWholeFileTrack(mdf, table, 0, kDvdSector, 0, 0);
    }
    const std::uint64_t sessions = mds.Be(20, 1).value_or(0);
    if (medium != kCd || sessions == 0 || !mds.Holds(kSessionBlocks, sessions * kSessionBlock)) {
        return false;
    }
    std::uint64_t entries = 0;
    for (std::uint64_t s = 0; s < sessions; ++s) {
        entries += mds.Be(kSessionBlocks + s * kSessionBlock + 10, 1).value_or(0);
    }
    const std::uint64_t entryStart = kSessionBlocks + sessions * kSessionBlock;
    const std::uint64_t extraStart = entryStart + entries * kEntry;
    if (!mds.Holds(entryStart, entries * (kEntry + kExtraBlock))) {
        return false;
    }
    std::uint64_t k = 0;
    for (std::uint64_t s = 0; s < sessions; ++s) {
        const auto next = static_cast<std::uint16_t>(table.tracks.size() + 1);
        table.sessions.push_back({next, static_cast<std::uint16_t>(next - 1)});
        const std::uint64_t count = mds.Be(kSessionBlocks + s * kSessionBlock + 10, 1).value_or(0);
        for (std::uint64_t e = 0; e < count; ++e, ++k) {
            const ImageBytes entry = mds.Part(entryStart + k * kEntry, kEntry);
            const std::uint64_t mode = entry.Le(0, 2).value_or(0);
            if (mode == 0) {
                continue;
            }
            const std::optional<SectorLayout> layout = ModeLayout(mode);
            const std::uint64_t size = entry.Le(16, 2).value_or(0);
            const std::uint64_t length = mds.Le(extraStart + k * kExtraBlock + 4, 4).value_or(0);
            if (!layout || size == 0 || length == 0 ||
                length > std::numeric_limits<std::int32_t>::max() ||
                table.tracks.size() >= kMaxTracks) {
                return false;
            }
            const auto start = static_cast<std::int32_t>(entry.Le(36, 4).value_or(0));
            ImageTrackEntry& track = table.AddTrack(start, static_cast<std::int32_t>(length));
            track.sectorSize = static_cast<std::uint16_t>(size);
            track.head = layout->head;
            track.tail = layout->tail;
        }
        if (table.sessions.back().lastTrack < next) {
            return false;
        }
    }
    KeepTrackStarts(table);
    return true;
}

} // namespace DrvLib
