#include "drives/NrgImageReader.h"

#include "drives/ImageBytes.h"
#include "drives/TrackStarts.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace DrvLib {
namespace {

constexpr std::uint64_t kMaxTracks = 99;
constexpr std::uint64_t kDaoHeader = 22;
constexpr std::uint64_t kCueEntry = 8;

struct SectorLayout {
    std::uint16_t size = 0;
    std::uint16_t head = 0;
    std::uint16_t tail = 0;
};

// The layout a DAO or ETN entry's mode byte gives; nothing for a mode without a known size.
std::optional<SectorLayout> ModeLayout(std::uint64_t mode, bool etn) {
    switch (mode) {
        case 0x00:
        case 0x02:
            return SectorLayout{2048, 0, 0};
        case 0x01:
            return SectorLayout{2056, 8, 0};
        case 0x03:
            // Track-at-once entries store Mode 2 without sync and header: the subheader first,
            // Form 1 user data from byte 8.
            return etn ? SectorLayout{2336, 8, 280} : SectorLayout{2352, 16, 0};
        case 0x04:
            return SectorLayout{2352, 0, 304};
        case 0x05:
            return SectorLayout{2352, 16, 288};
        case 0x06:
            return SectorLayout{2352, 24, 0};
        case 0x07:
            return SectorLayout{2352, 0, 0};
        case 0x09:
            return SectorLayout{2368, 16, 304};
        case 0x0A:
        case 0x0B:
            return SectorLayout{2448, 16, 384};
        default:
            return std::nullopt;
    }
}

// One session's track list: a CUE chunk and the DAO chunk after it, or an ETN chunk. The
// version 2 chunks (CUEX, DAOX, ETN2) are the wide ones.
struct TrackList {
    bool etn = false;
    bool wide = false; // the CUE or ETN chunk's
    bool daoWide = false;
    bool hasDao = false;
    ImageBytes entries; // the CUE or ETN chunk's body
    ImageBytes dao;
};

struct Chunks {
    std::vector<std::uint64_t> sessionTracks;
    std::vector<TrackList> lists;
};

// A track as its entries place it in the file.
struct StoredTrack {
    std::int32_t start = 0;
    SectorLayout layout;
    bool probe = false;
    std::uint64_t index0 = 0; // the first stored pregap byte
    std::uint64_t index1 = 0; // the first byte of the sector at start
    std::uint64_t end = 0;
};

// False for a SINF chunk without its count. A chunk whose size runs past the area ends the walk
// without being taken.
bool WalkChunks(const ImageBytes& area, Chunks& chunks) {
    std::uint64_t pos = 0;
    while (area.Holds(pos, 8) && !area.Spells(pos, "END!")) {
        const std::uint64_t size = area.Be(pos + 4, 4).value_or(0);
        if (!area.Holds(pos + 8, size)) {
            break;
        }
        const ImageBytes body = area.Part(pos + 8, size);
        if (area.Spells(pos, "SINF")) {
            const std::optional<std::uint64_t> count = body.Be(0, 4);
            if (!count) {
                return false;
            }
            chunks.sessionTracks.push_back(*count);
        } else if (area.Spells(pos, "CUES") || area.Spells(pos, "CUEX")) {
            TrackList list;
            list.wide = area.Spells(pos, "CUEX");
            list.entries = body;
            chunks.lists.push_back(list);
        } else if (area.Spells(pos, "DAOI") || area.Spells(pos, "DAOX")) {
            if (!chunks.lists.empty() && !chunks.lists.back().etn && !chunks.lists.back().hasDao) {
                TrackList& list = chunks.lists.back();
                list.hasDao = true;
                list.daoWide = area.Spells(pos, "DAOX");
                list.dao = body;
            }
        } else if (area.Spells(pos, "ETNF") || area.Spells(pos, "ETN2")) {
            TrackList list;
            list.etn = true;
            list.wide = area.Spells(pos, "ETN2");
            list.entries = body;
            chunks.lists.push_back(list);
        }
        pos += 8 + size;
    }
    return true;
}

// The INDEX 01 addresses of a CUE chunk's tracks in order (the lead-in and lead-out entries
// are not tracks). Version 1 entries give minute, second and frame, version 2 ones the LBA.
std::vector<std::int32_t> CueStarts(const ImageBytes& cue, bool wide) {
    std::vector<std::int32_t> starts;
    for (std::uint64_t pos = 0; cue.Holds(pos, kCueEntry) && starts.size() < kMaxTracks;
         pos += kCueEntry) {
        const std::uint64_t track = cue.Be(pos + 1, 1).value_or(0);
        const std::uint64_t index = cue.Be(pos + 2, 1).value_or(0);
        if (track == 0 || track == 0xAA || index != 1) {
            continue;
        }
        if (wide) {
            starts.push_back(static_cast<std::int32_t>(cue.Be(pos + 4, 4).value_or(0)));
        } else {
            const std::uint64_t minute = cue.Be(pos + 5, 1).value_or(0);
            const std::uint64_t second = cue.Be(pos + 6, 1).value_or(0);
            const std::uint64_t frame = cue.Be(pos + 7, 1).value_or(0);
            starts.push_back(static_cast<std::int32_t>(minute * 4500 + second * 75 + frame) - 150);
        }
    }
    return starts;
}

bool ReadDaoTracks(const TrackList& list, std::uint64_t count, std::vector<StoredTrack>& out) {
    const std::vector<std::int32_t> starts = CueStarts(list.entries, list.wide);
    if (!list.hasDao || starts.size() < count) {
        return false;
    }
    const std::uint64_t entrySize = list.daoWide ? 42 : 30;
    const unsigned width = list.daoWide ? 8 : 4;
    for (std::uint64_t k = 0; k < count; ++k) {
        const ImageBytes entry = list.dao.Part(kDaoHeader + k * entrySize, entrySize);
        if (entry.Size() != entrySize) {
            return false;
        }
        StoredTrack track;
        track.start = starts[k];
        const std::uint64_t size = entry.Be(10, 4).value_or(0);
        const std::uint64_t mode = entry.Be(14, 1).value_or(0);
        track.index0 = entry.Be(18, width).value_or(0);
        track.index1 = entry.Be(18 + width, width).value_or(0);
        track.end = entry.Be(18 + 2 * width, width).value_or(0);
        if (const std::optional<SectorLayout> layout = ModeLayout(mode, false)) {
            if (size != layout->size) {
                return false;
            }
            track.layout = *layout;
        } else {
            // The entry's own size, classified from the data.
            if (size == 0 || size > std::numeric_limits<std::uint16_t>::max()) {
                return false;
            }
            track.layout = {static_cast<std::uint16_t>(size), 0, 0};
            track.probe = true;
        }
        out.push_back(track);
    }
    return true;
}

// Version 2 entries were written 28 bytes apart and 32 bytes apart (zeros after the start):
// the chunk's size tells which.
std::optional<std::uint64_t> EtnSpacing(std::uint64_t bytes, std::uint64_t count, bool wide) {
    const std::array<std::uint64_t, 2> sizes =
        wide ? std::array<std::uint64_t, 2>{32, 28} : std::array<std::uint64_t, 2>{20, 20};
    for (const std::uint64_t size : sizes) {
        if (bytes == count * size) {
            return size;
        }
    }
    for (const std::uint64_t size : sizes) {
        if (bytes % size == 0 && bytes >= count * size) {
            return size;
        }
    }
    return std::nullopt;
}

bool ReadEtnTracks(const TrackList& list, std::uint64_t count, std::vector<StoredTrack>& out) {
    const bool wide = list.wide;
    const std::optional<std::uint64_t> spacing = EtnSpacing(list.entries.Size(), count, wide);
    if (!spacing) {
        return false;
    }
    const unsigned width = wide ? 8 : 4;
    for (std::uint64_t k = 0; k < count; ++k) {
        const ImageBytes entry = list.entries.Part(k * *spacing, *spacing);
        if (entry.Size() != *spacing) {
            return false;
        }
        const std::uint64_t offset = entry.Be(0, width).value_or(0);
        const std::uint64_t length = entry.Be(width, width).value_or(0);
        const std::uint64_t mode = entry.Be(2 * width, 4).value_or(0);
        const std::optional<SectorLayout> layout = ModeLayout(mode, true);
        if (!layout || length > std::numeric_limits<std::uint64_t>::max() - offset) {
            return false;
        }
        StoredTrack track;
        track.start = static_cast<std::int32_t>(entry.Be(2 * width + 4, 4).value_or(0));
        track.layout = *layout;
        track.index0 = offset;
        track.index1 = offset;
        track.end = offset + length;
        out.push_back(track);
    }
    return true;
}

// The tracks in file order, each behind the one before; every byte before the chunk area.
bool AddTracks(const std::vector<StoredTrack>& stored, const std::vector<std::size_t>& sessionOf,
               std::uint64_t dataEnd, ImageTrackTable& table) {
    std::uint64_t previousEnd = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const StoredTrack& t = stored[i];
        const std::uint64_t size = t.layout.size;
        if (size == 0 || t.index0 < previousEnd || t.index1 < t.index0 || t.end < t.index1 ||
            t.end > dataEnd) {
            return false;
        }
        const std::uint64_t length = (t.end - t.index1) / size;
        const std::uint64_t pregapBytes = t.index1 - t.index0;
        const std::uint64_t skip = t.index0 - previousEnd + pregapBytes % size;
        if (length == 0 || length > std::numeric_limits<std::int32_t>::max() ||
            skip > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        while (table.sessions.size() < sessionOf[i]) {
            const auto next = static_cast<std::uint16_t>(table.tracks.size() + 1);
            table.sessions.push_back({next, static_cast<std::uint16_t>(next - 1)});
        }
        ImageTrackEntry& entry = table.AddTrack(t.start, static_cast<std::int32_t>(length));
        entry.sectorSize = t.layout.size;
        entry.head = t.layout.head;
        entry.tail = t.layout.tail;
        entry.probe = t.probe;
        entry.skip = static_cast<std::uint32_t>(skip);
        // Bounded by the file's size over the sector size.
        entry.filePregap = static_cast<std::int32_t>(pregapBytes / size);
        previousEnd = t.index1 + length * size;
    }
    return true;
}

} // namespace

bool NrgImageReader::Read(const ImageReadContext& context, ImageTrackTable& table) {
    const std::uint64_t fileSize = context.imageSize;
    std::vector<std::uint8_t> footerBytes;
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, 12);
    if (!ReadImageBytes(context, fileSize - tailSize, tailSize, footerBytes)) {
        return false;
    }
    const ImageBytes footer(footerBytes);
    std::uint64_t chunkOffset = 0;
    std::uint64_t footerSize = 0;
    if (tailSize == 12 && footer.Spells(0, "NER5")) {
        chunkOffset = footer.Be(4, 8).value_or(0);
        footerSize = 12;
    } else if (tailSize >= 8 && footer.Spells(tailSize - 8, "NERO")) {
        chunkOffset = footer.Be(tailSize - 4, 4).value_or(0);
        footerSize = 8;
    } else {
        return false;
    }
    // An offset of 0 would make the whole file the chunk area; one inside the footer leaves
    // no chunks.
    if (chunkOffset == 0 || chunkOffset >= fileSize - footerSize) {
        return false;
    }
    std::vector<std::uint8_t> areaBytes;
    if (!ReadImageBytes(context, chunkOffset, fileSize - footerSize - chunkOffset, areaBytes)) {
        return false;
    }
    Chunks chunks;
    if (!WalkChunks(ImageBytes(areaBytes), chunks) || chunks.sessionTracks.empty() ||
        chunks.sessionTracks.size() > kMaxTracks ||
        chunks.lists.size() < chunks.sessionTracks.size()) {
        return false;
    }
    std::vector<StoredTrack> stored;
    std::vector<std::size_t> sessionOf;
    for (std::size_t s = 0; s < chunks.sessionTracks.size(); ++s) {
        const std::uint64_t count = chunks.sessionTracks[s];
        if (count == 0 || count > kMaxTracks - stored.size()) {
            return false;
        }
        const TrackList& list = chunks.lists[s];
        if (!(list.etn ? ReadEtnTracks(list, count, stored) : ReadDaoTracks(list, count, stored))) {
            return false;
        }
        sessionOf.resize(stored.size(), s + 1);
    }
    if (!AddTracks(stored, sessionOf, chunkOffset, table)) {
        return false;
    }
    KeepTrackStarts(table);
    return true;
}

} // namespace DrvLib
