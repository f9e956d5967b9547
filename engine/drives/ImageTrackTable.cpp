#include "drives/ImageTrackTable.h"

#include "foundation/KFile.h"

#include <array>
#include <limits>

namespace DrvLib {
namespace {

constexpr std::uint16_t kUserData = 2048;
constexpr std::uint16_t kRawSector = 2352;
constexpr std::size_t kMaxTracks = 99;
constexpr std::int64_t kMinLba = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMaxLba = std::numeric_limits<std::int32_t>::max();

constexpr std::size_t kModeByte = 15;
constexpr std::size_t kSubModeByte = 18;
constexpr std::uint8_t kForm2Bit = 0x20;

void SetLayout(ImageTrackEntry& entry, std::uint16_t size, std::uint16_t head, std::uint16_t tail) {
    entry.sectorSize = size;
    entry.head = head;
    entry.tail = tail;
}

// Sessions cover the tracks one after another, and every track names the session it is in.
bool SessionsConsistent(const ImageTrackTable& table) {
    const std::size_t count = table.tracks.size();
    if (count > kMaxTracks) {
        return false;
    }
    if (count == 0) {
        return table.sessions.empty();
    }
    std::size_t next = 1;
    for (std::size_t s = 0; s < table.sessions.size(); ++s) {
        const ImageSessionEntry& session = table.sessions[s];
        if (session.firstTrack != next || session.lastTrack < session.firstTrack ||
            session.lastTrack > count) {
            return false;
        }
        for (std::size_t t = session.firstTrack; t <= session.lastTrack; ++t) {
            if (table.tracks[t - 1].session != static_cast<std::int32_t>(s + 1)) {
                return false;
            }
        }
        next = std::size_t{session.lastTrack} + 1;
    }
    return next == count + 1;
}

std::array<std::uint8_t, 20> ReadFirstBytes(KFile& file, std::uint64_t offset) {
    // A sector the file does not hold whole shows no mode.
    std::array<std::uint8_t, 20> bytes{};
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        file.Seek(static_cast<std::int64_t>(offset), 0) != 0 ||
        file.Read(bytes.data(), bytes.size()) != bytes.size()) {
        bytes.fill(0);
    }
    return bytes;
}

// The probe of Complete: a known size keeps itself as a plain layout when its sector shows no
// data mode; an unknown one is tried as raw, then as user data, and ends as user data.
void ProbeTrack(ImageTrackEntry& entry, KFile& file, std::uint64_t dataStart) {
    if (entry.sectorSize != 0) {
        const std::uint16_t size = entry.sectorSize;
        const auto bytes = ReadFirstBytes(file, dataStart + std::uint64_t{size} * entry.filePregap);
        if (!ProbeSectorLayout(entry, bytes)) {
            SetLayout(entry, size, 0, 0);
        }
        return;
    }
    for (const std::uint16_t size : {kRawSector, kUserData}) {
        entry.sectorSize = size;
        const auto bytes = ReadFirstBytes(file, dataStart + std::uint64_t{size} * entry.filePregap);
        if (ProbeSectorLayout(entry, bytes)) {
            return;
        }
    }
    SetLayout(entry, kUserData, 0, 0);
}

} // namespace

std::uint32_t ImageTrackEntry::UserDataSize() const {
    const int size = int{sectorSize} - head - tail;
    return size > 0 ? static_cast<std::uint32_t>(size) : 0u;
}

ImageTrackKind ImageTrackEntry::Kind() const {
    if (head == 0 && sectorSize >= kRawSector) {
        return ImageTrackKind::Audio;
    }
    // A Mode 2 sector's user data follows an 8-byte subheader: at 24 in a raw sector, at 8 in
    // one stored without sync and header.
    if (head >= 24 || head == 8) {
        return ImageTrackKind::Mode2;
    }
    return ImageTrackKind::Mode1;
}

ImageTrackEntry& ImageTrackTable::AddTrack(std::int32_t start, std::int32_t length) {
    if (sessions.empty()) {
        sessions.push_back({1, 0});
    }
    ImageTrackEntry entry;
    entry.start = start;
    entry.length = length;
    entry.session = static_cast<std::int32_t>(sessions.size());
    tracks.push_back(entry);
    ++sessions.back().lastTrack;
    return tracks.back();
}

bool ImageTrackTable::Complete(KFile& file) {
    if (!SessionsConsistent(*this)) {
        return false;
    }
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        ImageTrackEntry& track = tracks[i];
        if (track.length < 0 || track.filePregap < 0 || track.silentPregap < 0) {
            return false;
        }
        const std::uint64_t dataStart = running + track.skip;
        if (track.probe) {
            ProbeTrack(track, file, dataStart);
        }
        if (track.sectorSize == 0) {
            SetLayout(track, kUserData, 0, 0);
        }
        if (int{track.head} + track.tail > track.sectorSize ||
            int{track.head} + kUserData > track.sectorSize ||
            (track.scrambled && track.sectorSize < kRawSector)) {
            return false;
        }
        // Within a session each track follows the one before; its skipped sectors and
        // pregaps lie between them.
        if (i > 0 && tracks[i - 1].session == track.session) {
            const std::int64_t expected = tracks[i - 1].EndLba() + track.skip / track.sectorSize +
                                          track.filePregap + track.silentPregap;
            if (expected > kMaxLba) {
                return false;
            }
            track.start = static_cast<std::int32_t>(expected);
        }
        const std::uint64_t size = track.sectorSize;
        track.fileOffset = dataStart + size * static_cast<std::uint64_t>(track.filePregap);
        if (track.fileOffset > imageSize) {
            return false;
        }
        if (track.length == 0) {
            const std::uint64_t rest = (imageSize - track.fileOffset) / size;
            track.length = static_cast<std::int32_t>(
                std::min<std::uint64_t>(rest, static_cast<std::uint64_t>(kMaxLba)));
        }
        const std::uint64_t end =
            track.fileOffset + size * static_cast<std::uint64_t>(track.length);
        if (end > imageSize || track.EndLba() > kMaxLba || track.FirstLba() < kMinLba) {
            return false;
        }
        running = end;
        if (size > kUserData) {
            mediumCode = MediumCode::CdR;
        } else {
            mediumCode = imageSize > kCdImageLimit ? MediumCode::DvdR : MediumCode::CdR;
        }
    }
    return true;
}

std::int32_t ImageTrackTable::LeadOut() const {
    return tracks.empty() ? 0 : static_cast<std::int32_t>(tracks.back().EndLba());
}

std::uint32_t ImageTrackTable::Capacity() const {
    const std::int32_t leadOut = LeadOut();
    return leadOut > 0 ? static_cast<std::uint32_t>(leadOut) : 0u;
}

std::int64_t ImageTrackTable::ExtentEnd(std::size_t i) const {
    if (i + 1 < tracks.size() && tracks[i + 1].session == tracks[i].session) {
        return tracks[i + 1].FirstLba();
    }
    return tracks[i].EndLba();
}

int ImageTrackTable::FindTrack(std::int64_t lba) const {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (lba >= tracks[i].FirstLba() && lba < ExtentEnd(i)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool ProbeSectorLayout(ImageTrackEntry& entry, std::span<const std::uint8_t, 20> firstBytes) {
    const std::uint8_t mode = firstBytes[kModeByte];
    if (mode == 1) {
        if (entry.sectorSize == kUserData) {
            SetLayout(entry, kUserData, 0, 0);
        } else if (entry.sectorSize == kRawSector) {
            SetLayout(entry, kRawSector, 16, 288);
        }
        return true;
    }
    if (mode == 2) {
        if (entry.sectorSize == kUserData) {
            SetLayout(entry, kUserData, 0, 0);
        } else if (entry.sectorSize == kRawSector) {
            const bool form2 = (firstBytes[kSubModeByte] & kForm2Bit) != 0;
            SetLayout(entry, kRawSector, 24, form2 ? 4 : 280);
        }
        return true;
    }
    entry.sectorSize = 0;
    return false;
}

} // namespace DrvLib
