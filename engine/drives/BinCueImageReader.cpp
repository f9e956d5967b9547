#include "drives/BinCueImageReader.h"

#include "drives/CueSheetReader.h"

#include <limits>
#include <vector>

namespace DrvLib {
namespace {

constexpr std::int64_t kMaxLba = std::numeric_limits<std::int32_t>::max();

void SetLayout(ImageTrackEntry& entry, CueTrackMode mode) {
    struct Layout {
        std::uint16_t size;
        std::uint16_t head;
        std::uint16_t tail;
        bool probe;
    };
    Layout layout{2352, 0, 0, false};
    switch (mode) {
        case CueTrackMode::Audio:
            layout = {2352, 0, 0, false};
            break;
        case CueTrackMode::Mode1_2048:
            layout = {2048, 0, 0, false};
            break;
        case CueTrackMode::Mode1_2352:
            layout = {2352, 16, 288, false};
            break;
        case CueTrackMode::Mode2_2352:
            layout = {2352, 24, 280, false};
            break;
        // Sectors without sync and header: the subheader, then Form 1 user data and its EDC
        // and ECC.
        case CueTrackMode::Mode2_2336:
        case CueTrackMode::Cdi2336:
            layout = {2336, 8, 280, false};
            break;
        case CueTrackMode::Cdi2352:
            layout = {2352, 0, 0, true};
            break;
        // Audio followed by 96 bytes of sub-channel data.
        case CueTrackMode::Cdg:
            layout = {2448, 0, 96, false};
            break;
    }
    entry.sectorSize = layout.size;
    entry.head = layout.head;
    entry.tail = layout.tail;
    entry.probe = layout.probe;
}

std::int64_t Frames(const CueTrack& track, int index) {
    const auto found = track.indexes.find(index);
    return found == track.indexes.end() ? 0 : CueTimeToFrames(found->second);
}

// Position n: the address of INDEX n; positions no INDEX sets take the next index's address.
std::vector<std::int32_t> IndexPositions(const CueTrack& track, std::int64_t shift) {
    if (track.indexes.empty()) {
        return {};
    }
    std::vector<std::int32_t> positions(static_cast<std::size_t>(track.indexes.rbegin()->first) +
                                        1);
    std::int32_t value = 0;
    for (std::size_t n = positions.size(); n-- > 0;) {
        const auto found = track.indexes.find(static_cast<int>(n));
        if (found != track.indexes.end()) {
            value = static_cast<std::int32_t>(CueTimeToFrames(found->second) + shift);
        }
        positions[n] = value;
    }
    return positions;
}

} // namespace

bool BinCueImageReader::Read(const ImageReadContext& context, ImageTrackTable& table) {
    if (const std::optional<KString> sheet = context.FindCompanion(".cue")) {
        return ReadWithSheet(context, *sheet, table);
    }
    AddProbedTrack(table);
    return true;
}

bool BinCueImageReader::ReadWithSheet(const ImageReadContext&, const KString& sheetPath,
                                      ImageTrackTable& table) {
    return FillTable(*LoadCueSheet(sheetPath), table);
}

bool BinCueImageReader::FillTable(const CueSheet& sheet, ImageTrackTable& table) {
    if (sheet.files.empty()) {
        return false;
    }
    const auto& tracks = sheet.files.front()->tracks;
    // Where each track's sectors begin in the file: its INDEX 00 when it has one (the first
    // track's at the start of the file), else its INDEX 01.
    std::vector<std::int64_t> firstFrames(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const CueTrack& track = *tracks[i];
        firstFrames[i] = i == 0 ? 0 : track.HasIndex(0) ? Frames(track, 0) : Frames(track, 1);
    }
    std::int64_t shift = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const CueTrack& track = *tracks[i];
        const std::int64_t index1 = Frames(track, 1);
        const std::int64_t silence = CueTimeToFrames(track.pregap);
        shift += silence;
        const std::int64_t filePregap = index1 - firstFrames[i];
        const std::int64_t length = i + 1 < tracks.size() ? firstFrames[i + 1] - index1 : 0;
        if (filePregap < 0 || length < 0 || index1 + shift > kMaxLba) {
            return false;
        }
        ImageTrackEntry& entry = table.AddTrack(static_cast<std::int32_t>(index1 + shift),
                                                static_cast<std::int32_t>(length));
        SetLayout(entry, track.mode);
        entry.filePregap = static_cast<std::int32_t>(filePregap);
        entry.silentPregap = static_cast<std::int32_t>(silence);
        entry.indexes = IndexPositions(track, shift);
    }
    return true;
}

} // namespace DrvLib
