#include "drives/emulated/DiscStateFile.h"

#include "drives/emulated/CueLayout.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace DrvLib::Emulated {
namespace {

constexpr const char* kMagic = "tessary-emulated-disc";
constexpr std::size_t kMaxStateBytes = 1 << 20;
constexpr std::size_t kMaxCueEntries = 1024;
constexpr std::int32_t kMaxLba = 100 * 4500 - 1 - 150;
constexpr std::int32_t kEarliestLeadIn = 90 * 4500 - 450150;
constexpr std::int32_t kMinCapacity = 1000;
constexpr int kOldestVersion = 1;

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0Fu]);
    }
    return text;
}

bool FromHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t value = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (ec != std::errc() || ptr != text.data() + i + 2) {
            return false;
        }
        bytes.push_back(value);
    }
    return true;
}

template <class T>
bool Number(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

bool IsDigits(const std::string& text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsIsrc(const std::string& text) {
    if (text.size() != 12) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool upper = c >= 'A' && c <= 'Z';
        const bool digit = c >= '0' && c <= '9';
        if (i < 2 ? !upper : i < 5 ? !(upper || digit) : !digit) {
            return false;
        }
    }
    return true;
}

// A plain file name in the state file's own folder.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool Check(bool condition, const char* reason, std::string& error) {
    if (!condition && error.empty()) {
        error = reason;
    }
    return condition;
}

bool CheckFormat(const DiscModel& disc, std::string& error) {
    const FormatState& f = disc.format;
    if (disc.IsCd() || disc.IsPressed()) {
        return Check(f == FormatState(), "a format on a disc that has none", error);
    }
    const bool bdR = disc.medium == MediumKind::BdR;
    const bool plusRw = disc.medium == MediumKind::DvdPlusRw;
    const bool ro = disc.medium == MediumKind::DvdRwRo;
    const bool alwaysFormatted = ro || disc.medium == MediumKind::DvdRam;
    const bool formattable = alwaysFormatted || plusRw || bdR || disc.medium == MediumKind::BdRe;
    return Check(f.spare >= 0 && f.spare <= disc.capacity / 4 && f.written >= 0 &&
                     f.written <= disc.UserCapacity(),
                 "format sizes out of range", error) &&
           Check((!f.formatted || formattable) && (!alwaysFormatted || f.formatted) &&
                     (f.bdMode == 0 || (bdR && f.formatted && f.bdMode <= 2)) &&
                     (plusRw ? f.formatted == (f.background != 0) && f.background <= 3
                             : f.background == 0) &&
                     (!f.growable || ro) && (f.written == 0 || disc.IsRandom()) &&
                     (f.spare == 0 || f.formatted),
                 "a format the medium cannot have", error);
}

// The values describe a disc the recorder could have written.
bool CheckDisc(const DiscModel& disc, std::string& error) {
    error.clear();
    const MediumTraits& traits = disc.Traits();
    const bool cd = traits.IsCd();
    if (!Check(disc.medium != MediumKind::None, "no medium", error) ||
        !Check(disc.capacity >= kMinCapacity && disc.capacity <= traits.maxCapacity,
               "capacity out of range", error) ||
        !Check(cd ? disc.firstLeadIn >= kEarliestLeadIn && disc.firstLeadIn < -150
                  : disc.firstLeadIn == 0,
               "lead-in out of range", error) ||
        !Check(disc.sessions.size() <= static_cast<std::size_t>(disc.MaxTracks()) &&
                   disc.tracks.size() <= static_cast<std::size_t>(disc.MaxTracks()),
               "too many sessions or tracks", error) ||
        !Check(disc.mcn.empty() || (cd && IsDigits(disc.mcn, 13)), "bad catalogue number", error) ||
        !Check(disc.writePage[0] == 0x05 && disc.writePage[1] == kWritePageSize - 2 &&
                   disc.errorPage[0] == 0x01 && disc.errorPage[1] == kErrorPageSize - 2,
               "bad mode page", error) ||
        !CheckFormat(disc, error)) {
        return false;
    }
    if (disc.IsRandom()) {
        return Check(disc.tracks.empty() && disc.sessions.empty() && !disc.finalized &&
                         disc.cue.empty(),
                     "tracks on a disc written at random", error);
    }
    if (!Check(!disc.finalized || !disc.sessions.empty(), "finalized without a session", error) ||
        !Check(!disc.IsPressed() || disc.finalized, "a pressed disc that is not finished", error)) {
        return false;
    }
    const std::int32_t firstSlot = cd ? kCdFirstSlot : 0;
    const std::int32_t lastLba = cd ? kMaxLba : disc.UserCapacity();
    const auto inRange = [&](std::int32_t value) { return value >= firstSlot && value <= lastLba; };
    DiscModel replay = DiscModel::Blank(disc.medium, disc.capacity);
    replay.firstLeadIn = disc.firstLeadIn;
    replay.format = disc.format;
    for (const SessionRecord& session : disc.sessions) {
        if (!Check(inRange(session.leadOut), "bad session", error) ||
            !Check(session.number == replay.OpenSessionNumber() &&
                       session.leadIn == replay.OpenSessionLeadIn() &&
                       session.leadOut > session.leadIn && session.leadOut <= disc.UserCapacity() &&
                       (session.format == 0x00 ||
                        (cd && (session.format == 0x10 || session.format == 0x20))),
                   "bad session", error)) {
            return false;
        }
        replay.sessions.push_back(session);
    }
    std::int32_t previousEnd = firstSlot;
    for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
        const TrackRecord& t = disc.tracks[i];
        const bool last = i + 1 == disc.tracks.size();
        const int openSession = disc.OpenSessionNumber();
        const SessionRecord* session =
            t.session >= 1 && t.session <= static_cast<int>(disc.sessions.size())
                ? &disc.sessions[static_cast<std::size_t>(t.session - 1)]
                : nullptr;
        const bool inOpenSession = t.session == openSession && !disc.finalized;
        const std::int32_t sessionEnd = session != nullptr ? session->leadOut : disc.UserCapacity();
        if (!Check(inRange(t.pregapStart) && inRange(t.start) && t.size >= 0 &&
                       t.size <= lastLba - firstSlot && t.recorded <= lastLba - firstSlot,
                   "track values out of range", error) ||
            !Check(t.number == static_cast<int>(i) + 1, "tracks out of order", error) ||
            !Check(session != nullptr || inOpenSession, "track in no session", error) ||
            !Check(i == 0 || t.session >= disc.tracks[i - 1].session, "sessions out of order",
                   error) ||
            !Check(t.pregapStart >= previousEnd && t.pregapStart <= t.start && t.recorded >= 0 &&
                       (t.open || t.size >= t.recorded) && t.End() <= sessionEnd,
                   "track extent out of range", error) ||
            !Check(!t.open || (inOpenSession && (last || t.reserved)), "open track before the last",
                   error) ||
            !Check(!t.reserved || (!cd && t.size > 0 && t.recorded <= t.size), "bad reserved track",
                   error) ||
            !Check(t.control <= 0x0F && (t.dataMode == 1 || t.dataMode == 2 || t.dataMode == 0x0F),
                   "bad track mode", error) ||
            !Check(cd || (t.pregapStart == t.start && t.dataMode == 1 && t.IsData() &&
                          t.isrc.empty() && t.indexes.empty()),
                   "a CD track on another medium", error) ||
            !Check(t.isrc.empty() || IsIsrc(t.isrc), "bad ISRC", error)) {
            return false;
        }
        std::int32_t indexLba = t.start;
        std::uint8_t indexNumber = 1;
        for (const auto& [number, lba] : t.indexes) {
            if (!Check(number == indexNumber + 1 && lba > indexLba && lba < t.End(),
                       "bad index point", error)) {
                return false;
            }
            indexNumber = number;
            indexLba = lba;
        }
        previousEnd = t.End();
    }
    for (const SessionRecord& session : disc.sessions) {
        const bool hasTrack =
            std::any_of(disc.tracks.begin(), disc.tracks.end(),
                        [&](const auto& t) { return t.session == session.number; });
        if (!Check(hasTrack, "empty closed session", error)) {
            return false;
        }
    }
    if (!disc.cue.empty()) {
        std::size_t bad = 0;
        const auto layout = cd ? LayoutCueSheet(disc.cue, disc.NextTrackNumber(),
                                                disc.OpenSessionProgramStart(), disc.capacity, bad)
                               : std::nullopt;
        if (!Check(!disc.finalized && !disc.OpenSessionHasTracks() && layout.has_value() &&
                       disc.saoNext >= layout->regions.front().start &&
                       disc.saoNext <= layout->leadOut,
                   "bad pending cue sheet", error)) {
            return false;
        }
    }
    return true;
}

struct ParseState {
    std::string dataName;
    std::size_t slotSize = 0;
    std::int32_t firstSlot = 0;
    bool ended = false;
};

bool Flag(const std::string& text, bool& value) {
    int number = 0;
    if (!Number(text, number) || number < 0 || number > 1) {
        return false;
    }
    value = number == 1;
    return true;
}

bool ParseLine(const std::vector<std::string>& w, DiscModel& disc, ParseState& state) {
    std::string& dataName = state.dataName;
    const std::string& key = w[0];
    const std::size_t n = w.size();
    std::vector<std::uint8_t> bytes;
    if (key == "medium" && n == 2) {
        const auto kind = MediumKindFromName(w[1]);
        disc.medium = kind.value_or(MediumKind::None);
        return kind.has_value();
    }
    if (key == "capacity" && n == 2) {
        return Number(w[1], disc.capacity);
    }
    if (key == "lead-in" && n == 2) {
        return Number(w[1], disc.firstLeadIn);
    }
    if (key == "data" && n == 2) {
        dataName = w[1];
        return IsPlainName(dataName);
    }
    if (key == "slots" && n == 3) {
        return Number(w[1], state.slotSize) && Number(w[2], state.firstSlot);
    }
    if (key == "finalized" && n == 2) {
        return Flag(w[1], disc.finalized);
    }
    if (key == "formatted" && n == 2) {
        return Flag(w[1], disc.format.formatted);
    }
    if (key == "growable" && n == 2) {
        return Flag(w[1], disc.format.growable);
    }
    if (key == "spare" && n == 2) {
        return Number(w[1], disc.format.spare);
    }
    if (key == "written" && n == 2) {
        return Number(w[1], disc.format.written);
    }
    if ((key == "bd-mode" || key == "background") && n == 2) {
        int value = 0;
        if (!Number(w[1], value) || value < 0 || value > 3) {
            return false;
        }
        (key == "bd-mode" ? disc.format.bdMode : disc.format.background) =
            static_cast<std::uint8_t>(value);
        return true;
    }
    if (key == "mcn" && n == 2) {
        disc.mcn = w[1];
        return true;
    }
    if ((key == "write-page" || key == "error-page") && n == 2) {
        if (!FromHex(w[1], bytes)) {
            return false;
        }
        if (key == "write-page" && bytes.size() == kWritePageSize) {
            std::copy(bytes.begin(), bytes.end(), disc.writePage.begin());
            return true;
        }
        if (key == "error-page" && bytes.size() == kErrorPageSize) {
            std::copy(bytes.begin(), bytes.end(), disc.errorPage.begin());
            return true;
        }
        return false;
    }
    if (key == "session" && n == 6) {
        SessionRecord s;
        int next = 0;
        std::uint8_t format = 0;
        if (!Number(w[1], s.number) || !Number(w[2], s.leadIn) || !Number(w[3], s.leadOut) ||
            !Number(w[4], next) || next < 0 || next > 1 || !FromHex(w[5], bytes) ||
            bytes.size() != 1) {
            return false;
        }
        format = bytes[0];
        s.nextAllowed = next == 1;
        s.format = format;
        disc.sessions.push_back(s);
        return true;
    }
    if (key == "track" && (n == 11 || n == 12)) {
        TrackRecord t;
        int control = 0;
        int mode = 0;
        int blockType = 0;
        if (!Number(w[1], t.number) || !Number(w[2], t.session) || !Number(w[3], t.pregapStart) ||
            !Number(w[4], t.start) || !Number(w[5], t.size) || !Number(w[6], t.recorded) ||
            !Number(w[7], control) || control < 0 || control > 15 || !Number(w[8], mode) ||
            mode < 0 || mode > 15 || !Number(w[9], blockType) || blockType < 0 || blockType > 255 ||
            (w[10] != "open" && w[10] != "closed" && w[10] != "reserved" &&
             w[10] != "reserved-closed")) {
            return false;
        }
        t.control = static_cast<std::uint8_t>(control);
        t.dataMode = static_cast<std::uint8_t>(mode);
        t.blockType = static_cast<std::uint8_t>(blockType);
        t.open = w[10] == "open" || w[10] == "reserved";
        t.reserved = w[10] == "reserved" || w[10] == "reserved-closed";
        if (n == 12) {
            t.isrc = w[11];
        }
        disc.tracks.push_back(t);
        return true;
    }
    if (key == "index" && n == 4) {
        int track = 0;
        int number = 0;
        std::int32_t lba = 0;
        if (!Number(w[1], track) || track != static_cast<int>(disc.tracks.size()) || track < 1 ||
            !Number(w[2], number) || number < 2 || number > 99 || !Number(w[3], lba)) {
            return false;
        }
        disc.tracks.back().indexes.emplace_back(static_cast<std::uint8_t>(number), lba);
        return true;
    }
    if (key == "cue" && n == 2) {
        if (!FromHex(w[1], bytes) || bytes.empty() || bytes.size() % sizeof(MMCCueEntry) != 0 ||
            bytes.size() / sizeof(MMCCueEntry) > kMaxCueEntries) {
            return false;
        }
        disc.cue.resize(bytes.size() / sizeof(MMCCueEntry));
        std::memcpy(disc.cue.data(), bytes.data(), bytes.size());
        return true;
    }
    if (key == "sao" && n == 3) {
        int test = 0;
        disc.saoTest = false;
        if (!Number(w[1], disc.saoNext) || !Number(w[2], test) || test < 0 || test > 1) {
            return false;
        }
        disc.saoTest = test == 1;
        return true;
    }
    if (key == "end" && n == 1) {
        state.ended = true;
        return true;
    }
    return false;
}

} // namespace

bool CheckDiscModel(const DiscModel& disc, std::string& error) {
    return CheckDisc(disc, error);
}

bool SaveDiscState(const std::filesystem::path& path, const DiscModel& disc,
                   const std::string& dataName, std::string& error) {
    std::ostringstream out;
    out << kMagic << ' ' << kStateFormatVersion << '\n';
    out << "medium " << TraitsOf(disc.medium).name << '\n';
    out << "capacity " << disc.capacity << '\n';
    if (disc.IsCd()) {
        out << "lead-in " << disc.firstLeadIn << '\n';
    }
    out << "data " << dataName << '\n';
    out << "slots " << SlotSizeOf(disc.medium) << ' ' << FirstSlotOf(disc.medium) << '\n';
    out << "finalized " << (disc.finalized ? 1 : 0) << '\n';
    if (!disc.IsCd()) {
        const FormatState& f = disc.format;
        out << "formatted " << (f.formatted ? 1 : 0) << '\n';
        out << "spare " << f.spare << '\n';
        out << "bd-mode " << int{f.bdMode} << '\n';
        out << "background " << int{f.background} << '\n';
        out << "growable " << (f.growable ? 1 : 0) << '\n';
        out << "written " << f.written << '\n';
    }
    if (!disc.mcn.empty()) {
        out << "mcn " << disc.mcn << '\n';
    }
    out << "write-page " << Hex(disc.writePage.data(), disc.writePage.size()) << '\n';
    out << "error-page " << Hex(disc.errorPage.data(), disc.errorPage.size()) << '\n';
    for (const SessionRecord& s : disc.sessions) {
        out << "session " << s.number << ' ' << s.leadIn << ' ' << s.leadOut << ' '
            << (s.nextAllowed ? 1 : 0) << ' ' << Hex(&s.format, 1) << '\n';
    }
    for (const TrackRecord& t : disc.tracks) {
        out << "track " << t.number << ' ' << t.session << ' ' << t.pregapStart << ' ' << t.start
            << ' ' << t.size << ' ' << t.recorded << ' ' << int{t.control} << ' ' << int{t.dataMode}
            << ' ' << int{t.blockType} << ' '
            << (t.reserved ? (t.open ? "reserved" : "reserved-closed")
                           : (t.open ? "open" : "closed"));
        if (!t.isrc.empty()) {
            out << ' ' << t.isrc;
        }
        out << '\n';
        for (const auto& [number, lba] : t.indexes) {
            out << "index " << t.number << ' ' << int{number} << ' ' << lba << '\n';
        }
    }
    if (!disc.cue.empty()) {
        out << "cue "
            << Hex(reinterpret_cast<const std::uint8_t*>(disc.cue.data()),
                   disc.cue.size() * sizeof(MMCCueEntry))
            << '\n';
        out << "sao " << disc.saoNext << ' ' << (disc.saoTest ? 1 : 0) << '\n';
    }
    out << "end\n";
    const std::string text = out.str();

    std::filesystem::path temporary = path;
    temporary += ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool ok = fd >= 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    if (fd >= 0) {
        ok = ::close(fd) == 0 && ok;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
    }
    if (!ok) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
    }
    return ok;
}

bool LoadDiscState(const std::filesystem::path& path, DiscModel& disc, std::string& dataName,
                   std::string& error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        error = path.string() + ": cannot be read";
        return false;
    }
    if (size > kMaxStateBytes) {
        error = path.string() + ": too large for a state file";
        return false;
    }
    disc = DiscModel();
    ParseState state;
    bool first = true;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        bool ok = !state.ended;
        if (ok && first) {
            int version = 0;
            ok = w.size() == 2 && w[0] == kMagic && Number(w[1], version) &&
                 version >= kOldestVersion && version <= kStateFormatVersion;
            first = false;
        } else if (ok && !w.empty()) {
            ok = ParseLine(w, disc, state);
        }
        if (!ok) {
            error = path.string() + ": line " + std::to_string(lineNumber) +
                    (lineNumber == 1 ? " is not a state file of a version this recorder reads"
                                     : " is not valid");
            return false;
        }
    }
    std::string reason;
    dataName = state.dataName;
    if (!state.ended || dataName.empty()) {
        reason = "the file is cut short";
    } else if (state.slotSize != SlotSizeOf(disc.medium) ||
               state.firstSlot != FirstSlotOf(disc.medium)) {
        reason = "its block slots do not fit the medium";
    } else if (!CheckDisc(disc, reason)) {
        reason = "the disc it describes is not valid: " + reason;
    }
    if (!reason.empty()) {
        error = path.string() + ": " + reason;
        return false;
    }
    return true;
}

} // namespace DrvLib::Emulated
