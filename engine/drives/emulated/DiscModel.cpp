#include "drives/emulated/DiscModel.h"

#include <algorithm>

namespace DrvLib::Emulated {

std::int32_t RoundUp(std::int32_t value, std::int32_t unit) {
    const std::int64_t rounded = (std::int64_t{value} + unit - 1) / unit * unit;
    return static_cast<std::int32_t>(std::min<std::int64_t>(rounded, INT32_MAX));
}

WritePage DefaultWritePage(MediumKind kind) {
    WritePage page{};
    page[0] = 0x05;
    page[1] = static_cast<std::uint8_t>(kWritePageSize - 2);
    if (TraitsOf(kind).family == MediumFamily::Cd || kind == MediumKind::None) {
        page[2] = 0x01; // track at once
        page[3] = 0x04; // data track, recorded uninterrupted
    } else {
        page[2] = 0x40; // BUFE, incremental
        page[3] = 0x25; // fixed packets, data track recorded incrementally
        page[13] = 16;  // packets of one ECC block
    }
    page[4] = 0x08; // Mode 1, 2048 bytes
    page[15] = 150; // audio pause length
    return page;
}

WriteSettings SettingsOf(const WritePage& page) {
    return {static_cast<std::uint8_t>(page[2] & 0x0Fu), (page[2] & 0x10u) != 0,
            static_cast<std::uint8_t>(page[3] >> 6),    static_cast<std::uint8_t>(page[3] & 0x0Fu),
            static_cast<std::uint8_t>(page[4] & 0x0Fu), page[8]};
}

ErrorPage DefaultErrorPage() {
    ErrorPage page{};
    page[0] = 0x01;
    page[1] = static_cast<std::uint8_t>(kErrorPageSize - 2);
    page[3] = 0x20; // read retries
    page[8] = 0x10; // write retries
    return page;
}

std::int32_t DiscModel::DefaultSpare(MediumKind kind, std::int32_t capacity) {
    const MediumFamily family = TraitsOf(kind).family;
    if (family == MediumFamily::Bd) {
        return capacity / 32 / 32 * 32; // a thirty-second, in whole clusters
    }
    if (kind == MediumKind::DvdRam) {
        return capacity / 64 / 16 * 16;
    }
    return 0;
}

DiscModel DiscModel::Blank(MediumKind kind, std::int32_t capacity) {
    DiscModel disc;
    disc.medium = kind;
    disc.capacity = capacity;
    disc.firstLeadIn = TraitsOf(kind).leadInStart;
    disc.writePage = DefaultWritePage(kind);
    if (kind == MediumKind::DvdRam) {
        disc.format.formatted = true;
        disc.format.spare = DefaultSpare(kind, capacity);
    } else if (kind == MediumKind::DvdRwRo) {
        disc.format.formatted = true;
        disc.format.growable = true;
    }
    return disc;
}

void DiscModel::Erase() {
    sessions.clear();
    tracks.clear();
    finalized = false;
    mcn.clear();
    cue.clear();
    saoNext = 0;
    saoTest = false;
    format = FormatState();
}

Recording DiscModel::RecordingMode() const {
    if (medium == MediumKind::BdR && format.formatted && format.bdMode == 2) {
        return Recording::Random;
    }
    return Traits().recording;
}

std::uint16_t DiscModel::Profile() const {
    if (medium == MediumKind::BdR && RecordingMode() == Recording::Random) {
        return 0x0042;
    }
    return Traits().profile;
}

std::int32_t DiscModel::Blocking() const {
    switch (Traits().family) {
        case MediumFamily::Dvd:
            return 16;
        case MediumFamily::Bd:
            return 32;
        default:
            return 1;
    }
}

std::int32_t DiscModel::RandomReadEnd() const {
    if (medium == MediumKind::DvdRwRo) {
        return format.written;
    }
    return format.formatted ? UserCapacity() : 0;
}

std::int32_t DiscModel::RandomWriteEnd() const {
    if (medium == MediumKind::DvdRwRo) {
        return format.growable ? UserCapacity() : RoundUp(format.written, Blocking());
    }
    return format.formatted ? UserCapacity() : 0;
}

bool DiscModel::IsBlank() const {
    if (IsRandom()) {
        return DiscStatus() == 0;
    }
    return tracks.empty() && sessions.empty();
}

std::int32_t DiscModel::SessionGap(int closedSession) const {
    switch (medium) {
        case MediumKind::DvdR:
        case MediumKind::DvdRw:
            return closedSession == 1 ? kDvdMinusFirstBorder : kDvdMinusLaterBorder;
        case MediumKind::DvdPlusR:
        case MediumKind::DvdPlusRDl:
            return kDvdPlusSessionGap;
        default:
            return 0;
    }
}

std::int32_t DiscModel::OpenSessionLeadIn() const {
    if (!IsCd()) {
        return OpenSessionProgramStart();
    }
    if (sessions.empty()) {
        return firstLeadIn;
    }
    const SessionRecord& last = sessions.back();
    return last.leadOut + (last.number == 1 ? kFirstLeadOutLength : kLaterLeadOutLength);
}

std::int32_t DiscModel::OpenSessionProgramStart() const {
    if (!IsCd()) {
        return sessions.empty()
                   ? 0
                   : RoundUp(sessions.back().leadOut + SessionGap(sessions.back().number),
                             Blocking());
    }
    return sessions.empty() ? -kPregap : OpenSessionLeadIn() + kLeadInLength;
}

bool DiscModel::OpenSessionHasTracks() const {
    return !tracks.empty() && tracks.back().session == OpenSessionNumber();
}

const TrackRecord* DiscModel::OpenTrack() const {
    return !tracks.empty() && tracks.back().open && !tracks.back().reserved ? &tracks.back()
                                                                            : nullptr;
}

TrackRecord* DiscModel::OpenTrack() {
    return !tracks.empty() && tracks.back().open && !tracks.back().reserved ? &tracks.back()
                                                                            : nullptr;
}

TrackRecord* DiscModel::ReservedTrackAt(std::int32_t lba) {
    for (TrackRecord& track : tracks) {
        if (track.open && track.reserved && track.RecordedEnd() == lba) {
            return &track;
        }
    }
    return nullptr;
}

bool DiscModel::HasOpenReservedTrack() const {
    return std::any_of(tracks.begin(), tracks.end(),
                       [](const TrackRecord& t) { return t.open && t.reserved; });
}

const TrackRecord* DiscModel::FindTrack(int number) const {
    if (number < 1 || number > static_cast<int>(tracks.size())) {
        return nullptr;
    }
    return &tracks[static_cast<std::size_t>(number - 1)];
}

const TrackRecord* DiscModel::TrackHolding(std::int32_t lba) const {
    for (const TrackRecord& track : tracks) {
        if (lba >= track.pregapStart && lba < track.RecordedEnd()) {
            return &track;
        }
    }
    return nullptr;
}

const TrackRecord* DiscModel::TrackSpanning(std::int32_t lba) const {
    for (const TrackRecord& track : tracks) {
        if (lba >= track.pregapStart && lba < track.End()) {
            return &track;
        }
    }
    return nullptr;
}

std::int32_t DiscModel::NextWritableAddress() const {
    if (const TrackRecord* open = OpenTrack()) {
        return open->RecordedEnd();
    }
    if (OpenSessionHasTracks()) {
        return RoundUp(tracks.back().End(), Blocking()) + PregapLength();
    }
    return OpenSessionProgramStart() + PregapLength();
}

std::int32_t DiscModel::RecordedEnd() const {
    std::int32_t end = IsCd() ? -kPregap : 0;
    for (const TrackRecord& track : tracks) {
        end = std::max(end, track.End());
    }
    return end;
}

std::uint8_t DiscModel::DiscStatus() const {
    switch (RecordingMode()) {
        case Recording::Pressed:
            return 2;
        case Recording::Random:
            return format.formatted ? 3 : 0;
        default:
            break;
    }
    if (finalized) {
        return 2;
    }
    return tracks.empty() && sessions.empty() ? 0 : 1;
}

std::uint8_t DiscModel::LastSessionState() const {
    switch (RecordingMode()) {
        case Recording::Pressed:
            return 3;
        case Recording::Random:
            return format.formatted ? 3 : 0;
        default:
            break;
    }
    if (finalized) {
        return 3;
    }
    return OpenSessionHasTracks() ? 1 : 0;
}

std::vector<const TrackRecord*> DiscModel::ClosedTracks() const {
    std::vector<const TrackRecord*> closed;
    for (const TrackRecord& track : tracks) {
        if (!track.open) {
            closed.push_back(&track);
        }
    }
    return closed;
}

TrackRecord& DiscModel::OpenNewTrack(std::uint8_t control, std::uint8_t dataMode,
                                     std::uint8_t blockType) {
    TrackRecord track;
    track.number = NextTrackNumber();
    track.session = OpenSessionNumber();
    track.start = NextWritableAddress();
    track.pregapStart = track.start - PregapLength();
    track.control = control;
    track.dataMode = dataMode;
    track.blockType = blockType;
    track.open = true;
    tracks.push_back(track);
    return tracks.back();
}

TrackRecord& DiscModel::ReserveTrack(std::int32_t size, std::uint8_t control) {
    TrackRecord& track = OpenNewTrack(control, 1, 8);
    track.size = size;
    track.reserved = true;
    return track;
}

bool DiscModel::CloseOpenTrack() {
    TrackRecord* track = OpenTrack();
    if (track == nullptr) {
        return false;
    }
    track->size = IsCd() ? track->recorded + kRunOut : RoundUp(track->recorded, Blocking());
    track->open = false;
    return true;
}

bool DiscModel::CloseSession(bool nextAllowed, std::uint8_t format) {
    CloseOpenTrack();
    for (TrackRecord& track : tracks) {
        track.open = false; // reserved tracks end where they were reserved to
    }
    if (!OpenSessionHasTracks()) {
        return false;
    }
    EndSession(tracks.back().End(), nextAllowed, format);
    return true;
}

void DiscModel::AddSession(std::vector<TrackRecord> sessionTracks, std::int32_t leadOut,
                           bool nextAllowed, std::uint8_t format) {
    for (TrackRecord& track : sessionTracks) {
        track.session = OpenSessionNumber();
        tracks.push_back(std::move(track));
    }
    EndSession(leadOut, nextAllowed, format);
}

void DiscModel::EndSession(std::int32_t leadOut, bool nextAllowed, std::uint8_t format) {
    SessionRecord session;
    session.number = OpenSessionNumber();
    session.leadIn = OpenSessionLeadIn();
    session.leadOut = leadOut;
    session.nextAllowed = nextAllowed;
    session.format = format;
    sessions.push_back(session);
    // The next session needs its lead-in, a pregap and a track before the last lead-out.
    if (!nextAllowed || std::int64_t{NextWritableAddress()} + kMinimumTrack > UserCapacity() ||
        NextTrackNumber() > MaxTracks()) {
        finalized = true;
        sessions.back().nextAllowed = false;
    }
}

} // namespace DrvLib::Emulated
