#include "drives/CcdImageReader.h"

#include "foundation/KFile.h"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace DrvLib {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr std::size_t kMaxTracks = 99;
constexpr int kMaxSessions = 99;
constexpr std::int64_t kMinLba = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMaxLba = std::numeric_limits<std::int32_t>::max();
// Ten digits hold every 32-bit value; longer numbers are refused before they can overflow.
constexpr std::size_t kMaxDigits = 10;
constexpr std::uint16_t kSectorSize = 2352;

constexpr std::string_view kVersion = "Version=";
constexpr std::string_view kSessions = "Sessions=";
constexpr std::string_view kMode = "MODE=";
constexpr std::string_view kIndex0 = "INDEX 0=";
constexpr std::string_view kIndex1 = "INDEX 1=";
constexpr std::string_view kSession = "Session=";
constexpr std::string_view kPoint = "Point=";
constexpr std::string_view kLeadOutPoint = "Point=0xa2";
constexpr std::string_view kPlba = "PLBA=";

struct CcdTrack {
    char mode = 0;
    std::int64_t index1 = 0;
    std::optional<std::int64_t> index0;
    std::int64_t start = 0;
    int session = 0;
};

struct CcdSession {
    std::int64_t leadOut = 0;
    std::size_t firstTrack = 0; // index into the track list
    std::size_t endTrack = 0;   // one past its last
};

// The decimal number from at to the end of its line (spaces around it allowed).
std::optional<std::int64_t> NumberAt(std::string_view text, std::size_t at) {
    const auto isBlank = [&] { return at < text.size() && (text[at] == ' ' || text[at] == '\t'); };
    while (isBlank()) {
        ++at;
    }
    const bool negative = at < text.size() && text[at] == '-';
    at += negative ? 1 : 0;
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        if (digits == kMaxDigits) {
            return std::nullopt;
        }
        value = value * 10 + (text[at] - '0');
    }
    while (isBlank()) {
        ++at;
    }
    if (digits == 0 || (at < text.size() && text[at] != '\r' && text[at] != '\n')) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The number after the first key found from `from` on; `from` moves past the key.
std::optional<std::int64_t> NumberAfter(std::string_view text, std::string_view key,
                                        std::size_t& from) {
    const std::size_t at = text.find(key, from);
    if (at == kNone) {
        return std::nullopt;
    }
    from = at + key.size();
    return NumberAt(text, from);
}

// The "Session=" value of the TOC entry whose "Point=" is at pointAt: the one between the
// entry's point and the point of the entry before it.
std::optional<std::int64_t> SessionOfEntry(std::string_view text, std::size_t pointAt) {
    const std::size_t session = text.rfind(kSession, pointAt);
    const std::size_t previous = pointAt == 0 ? kNone : text.rfind(kPoint, pointAt - 1);
    if (session == kNone || (previous != kNone && session < previous)) {
        return std::nullopt;
    }
    return NumberAt(text, session + kSession.size());
}

std::string TrackPoint(std::size_t number) {
    constexpr std::string_view kHex = "0123456789abcdef";
    return std::string(kPoint) + "0x" + kHex[number >> 4] + kHex[number & 15];
}

// The [TRACK] sections: a mode, then INDEX 1, with an INDEX 0 between them when the track's
// pregap is in the file. Stops at the first section without both.
bool ReadTrackSections(std::string_view text, std::vector<CcdTrack>& tracks) {
    for (std::size_t from = 0;;) {
        const std::size_t mode = text.find(kMode, from);
        if (mode == kNone) {
            break;
        }
        const std::size_t modeAt = mode + kMode.size();
        const std::size_t index1 = text.find(kIndex1, modeAt);
        if (index1 == kNone) {
            break;
        }
        if (tracks.size() == kMaxTracks) {
            return false;
        }
        CcdTrack track;
        track.mode = modeAt < text.size() ? text[modeAt] : '\0';
        const std::optional<std::int64_t> value = NumberAt(text, index1 + kIndex1.size());
        if (!value) {
            return false;
        }
        track.index1 = *value;
        if (const std::size_t index0 = text.find(kIndex0, modeAt); index0 < index1) {
            track.index0 = NumberAt(text, index0 + kIndex0.size());
            if (!track.index0) {
                return false;
            }
        }
        tracks.push_back(track);
        from = index1 + kIndex1.size();
    }
    return !tracks.empty();
}

// The TOC entries, session by session from the [Disc] section on: the session's lead-out
// (point A2h), then the points of the tracks that follow, as long as their entries name this
// session. Every session must get a track and every track a session.
bool ReadEntries(std::string_view text, std::size_t from, std::vector<CcdTrack>& tracks,
                 std::vector<CcdSession>& sessions) {
    std::size_t next = 0;
    for (std::size_t s = 1; s <= sessions.size(); ++s) {
        CcdSession& session = sessions[s - 1];
        const std::size_t leadOut = text.find(kLeadOutPoint, from);
        if (leadOut == kNone || SessionOfEntry(text, leadOut) != static_cast<std::int64_t>(s)) {
            return false;
        }
        from = leadOut + kLeadOutPoint.size();
        const std::optional<std::int64_t> leadOutLba = NumberAfter(text, kPlba, from);
        if (!leadOutLba) {
            return false;
        }
        session.leadOut = *leadOutLba;
        session.firstTrack = next;
        for (; next < tracks.size(); ++next) {
            const std::string point = TrackPoint(next + 1);
            const std::size_t at = text.find(point, from);
            if (at == kNone || SessionOfEntry(text, at) != static_cast<std::int64_t>(s)) {
                break;
            }
            std::size_t after = at + point.size();
            const std::optional<std::int64_t> start = NumberAfter(text, kPlba, after);
            if (!start) {
                return false;
            }
            tracks[next].start = *start;
            tracks[next].session = static_cast<int>(s);
            from = after;
        }
        session.endTrack = next;
        if (session.endTrack == session.firstTrack) {
            return false;
        }
    }
    return next == tracks.size();
}

void SetLayout(ImageTrackEntry& entry, char mode) {
    entry.sectorSize = kSectorSize;
    switch (mode) {
        case '0':
            break;
        case '1':
            entry.head = 16;
            entry.tail = 288;
            break;
        case '2':
            entry.head = 24;
            entry.tail = 280;
            break;
        default:
            entry.probe = true;
            break;
    }
}

std::int64_t Pregap(const CcdTrack& track) {
    return track.index0 ? track.index1 - *track.index0 : 0;
}

// Each track runs from its start to the next track's pregap, or to its session's lead-out;
// tracks and their pregaps follow one another.
bool AddTracks(const std::vector<CcdTrack>& tracks, const std::vector<CcdSession>& sessions,
               ImageTrackTable& table) {
    std::int64_t previousEnd = kMinLba;
    for (const CcdSession& session : sessions) {
        const auto first = static_cast<std::uint16_t>(session.firstTrack + 1);
        table.sessions.push_back({first, static_cast<std::uint16_t>(first - 1)});
        for (std::size_t i = session.firstTrack; i < session.endTrack; ++i) {
            const CcdTrack& track = tracks[i];
            const std::int64_t pregap = Pregap(track);
            const std::int64_t end = i + 1 < session.endTrack
                                         ? tracks[i + 1].start - Pregap(tracks[i + 1])
                                         : session.leadOut;
            const std::int64_t length = end - track.start;
            if (pregap < 0 || pregap > kMaxLba || track.start > kMaxLba ||
                track.start - pregap < previousEnd || length < 1 || end > kMaxLba) {
                return false;
            }
            ImageTrackEntry& entry = table.AddTrack(static_cast<std::int32_t>(track.start),
                                                    static_cast<std::int32_t>(length));
            entry.filePregap = static_cast<std::int32_t>(pregap);
            SetLayout(entry, track.mode);
            previousEnd = end;
        }
    }
    return true;
}

} // namespace

bool CcdImageReader::Read(const ImageReadContext& context, ImageTrackTable& table) {
    const std::optional<KString> control = context.FindCompanion(".ccd");
    return control && ReadWithControl(context, *control, table);
}

bool CcdImageReader::ReadWithControl(const ImageReadContext&, const KString& controlPath,
                                     ImageTrackTable& table) {
    KFile file;
    if (!file.Open(controlPath, "rb")) {
        return false;
    }
    const std::int64_t length = file.GetLength();
    if (length <= 0 || static_cast<std::uint64_t>(length) > kMaxCcdControlBytes) {
        return false;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    if (file.Read(text.data(), text.size()) != text.size()) {
        return false;
    }
    return FillTable(text, table);
}

bool CcdImageReader::FillTable(std::string_view text, ImageTrackTable& table) {
    const std::size_t version = text.find(kVersion);
    if (version == kNone || version + kVersion.size() >= text.size() ||
        text[version + kVersion.size()] != '3') {
        return false;
    }
    std::size_t entriesFrom = 0;
    const std::optional<std::int64_t> sessionCount = NumberAfter(text, kSessions, entriesFrom);
    if (!sessionCount || *sessionCount < 1 || *sessionCount > kMaxSessions) {
        return false;
    }
    std::vector<CcdTrack> tracks;
    if (!ReadTrackSections(text, tracks)) {
        return false;
    }
    std::vector<CcdSession> sessions(static_cast<std::size_t>(*sessionCount));
    return ReadEntries(text, entriesFrom, tracks, sessions) && AddTracks(tracks, sessions, table);
}

} // namespace DrvLib
