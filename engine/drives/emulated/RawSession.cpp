#include "drives/emulated/RawSession.h"

#include "drives/SectorScrambler.h"
#include "drives/emulated/CdSectors.h"
#include "drives/emulated/CdSubChannel.h"
#include "foundation/MSF.h"

#include <algorithm>
#include <optional>

namespace DrvLib::Emulated {
namespace {

constexpr std::uint8_t kAdrPosition = 1;
constexpr std::uint8_t kAdrCatalog = 2;
constexpr std::uint8_t kAdrIsrc = 3;
constexpr std::uint8_t kAdrPointers = 5;
constexpr std::uint8_t kPointFirst = 0xA0;
constexpr std::uint8_t kPointLast = 0xA1;
constexpr std::uint8_t kPointLeadOut = 0xA2;
constexpr std::uint8_t kPointNextSession = 0xB0;
constexpr std::uint8_t kLeadOutTrack = 0xAA;

std::optional<int> FromBcd(std::uint8_t value) {
    if ((value & 0x0Fu) > 9 || (value >> 4) > 9) {
        return std::nullopt;
    }
    return (value >> 4) * 10 + (value & 0x0Fu);
}

// The LBA of a BCD minute, second and frame.
std::optional<std::int32_t> LbaOfBcd(const std::uint8_t* msf) {
    const auto m = FromBcd(msf[0]);
    const auto s = FromBcd(msf[1]);
    const auto f = FromBcd(msf[2]);
    if (!m || !s || !f || *s > 59 || *f > 74) {
        return std::nullopt;
    }
    return MsfToFrames(static_cast<std::uint8_t>(*m), static_cast<std::uint8_t>(*s),
                       static_cast<std::uint8_t>(*f)) -
           150;
}

// A six-bit ISRC code as its character: digits, then letters from 17 on.
std::optional<char> IsrcChar(std::uint32_t code) {
    if (code <= 9) {
        return static_cast<char>('0' + code);
    }
    if (code >= 17 && code <= 42) {
        return static_cast<char>('0' + code);
    }
    return std::nullopt;
}

} // namespace

RawSession::RawSession(std::int32_t leadIn, std::int32_t programStart, int firstTrack,
                       std::int32_t capacity, std::int32_t leadOutLength)
    : programStart_(programStart), firstTrack_(firstTrack), capacity_(capacity),
      leadOutLength_(leadOutLength), next_(leadIn) {}

RawSession::Outcome RawSession::Take(Block block, Kind& kind, std::size_t& bad) {
    const std::int32_t lba = next_;
    const QFrame q = UnpackRawQ(block.subspan<kSubChannelOffset, 96>());
    const std::uint8_t adr = q[0] & 0x0Fu;
    bad = kSubChannelOffset;
    if (!QCrcMatches(q)) {
        return Outcome::BadField;
    }
    if (lba < programStart_) {
        if (!TakeLeadIn(q)) {
            return Outcome::BadField;
        }
        kind = Kind::LeadIn;
    } else if (!tocDone_ && !FinishToc()) {
        return Outcome::BadField;
    } else if (lba >= leadOut_) {
        if (lba >= leadOut_ + leadOutLength_) {
            return Outcome::OutOfRange;
        }
        const bool position = adr == kAdrPosition && q[1] == kLeadOutTrack && LbaOfBcd(&q[7]) &&
                              *LbaOfBcd(&q[7]) == lba;
        if (!position && !(adr == kAdrCatalog && TakeMcn(q))) {
            return Outcome::BadField;
        }
        if (!leadOutSeen_) {
            // Every track of the table of contents came before, and the last reached INDEX 01.
            for (int t = firstInToc_; t <= lastInToc_; ++t) {
                if (!seen_[static_cast<std::size_t>(t)].seen) {
                    return Outcome::BadField;
                }
            }
            if (current_ != lastInToc_ || index_ < 1) {
                return Outcome::BadField;
            }
        }
        leadOutSeen_ = true;
        kind = Kind::LeadOut;
    } else {
        if (!TakeProgram(q, lba)) {
            return Outcome::BadField;
        }
        const TocPoint& point = points_[static_cast<std::size_t>(current_)];
        if ((seen_[static_cast<std::size_t>(current_)].control & 0x04u) != 0) {
            // Data sectors are recorded scrambled; the drive keeps them as the host framed them.
            std::copy_n(block.begin(), kRawSectorSize, sector_.begin());
            ScrambleSector(sector_);
            if (!CheckDataSector(sector_, bad)) {
                return Outcome::BadField;
            }
            if (lba == point.lba) {
                seen_[static_cast<std::size_t>(current_)].dataMode = sector_[15];
            }
            kind = Kind::Data;
        } else {
            kind = Kind::Audio;
        }
    }
    ++next_;
    return Outcome::Taken;
}

bool RawSession::TakeLeadIn(const QFrame& q) {
    const std::uint8_t adr = q[0] & 0x0Fu;
    const std::uint8_t control = q[0] >> 4;
    if (adr == kAdrCatalog) {
        return TakeMcn(q);
    }
    if (q[1] != 0) {
        return false; // lead-in frames belong to track 0
    }
    const std::uint8_t point = q[2];
    if (adr == kAdrPointers) {
        if (point == kPointNextSession) {
            nextAllowed_ = true;
        }
        return true; // C0 and the other pointers say nothing the drive keeps
    }
    if (adr != kAdrPosition) {
        return false;
    }
    // Each point may stand many times, always the same.
    const auto same = [](bool present, auto held, auto value) { return !present || held == value; };
    if (point == kPointFirst || point == kPointLast) {
        const std::optional<int> track = FromBcd(q[7]);
        if (!track || *track < 1 || *track > DiscModel::kMaxTracks) {
            return false;
        }
        int& held = point == kPointFirst ? firstInToc_ : lastInToc_;
        if (!same(held != 0, held, *track)) {
            return false;
        }
        if (point == kPointFirst) {
            const std::uint8_t type = q[8];
            if ((type != 0x00 && type != 0x10 && type != 0x20) || !same(held != 0, format_, type)) {
                return false;
            }
            format_ = type;
        }
        held = *track;
        return true;
    }
    const std::optional<std::int32_t> lba = LbaOfBcd(&q[7]);
    if (!lba) {
        return false;
    }
    if (point == kPointLeadOut) {
        if (!same(hasLeadOut_, leadOut_, *lba)) {
            return false;
        }
        hasLeadOut_ = true;
        leadOut_ = *lba;
        return true;
    }
    const std::optional<int> track = FromBcd(point);
    if (!track || *track < 1 || *track > DiscModel::kMaxTracks) {
        return false;
    }
    TocPoint& entry = points_[static_cast<std::size_t>(*track)];
    if (entry.present && (entry.lba != *lba || entry.control != control)) {
        return false;
    }
    entry = {true, control, *lba};
    return true;
}

bool RawSession::FinishToc() {
    if (firstInToc_ == 0 || lastInToc_ < firstInToc_ || !hasLeadOut_ ||
        firstInToc_ != firstTrack_) {
        return false;
    }
    std::int32_t previous = programStart_ - 1;
    for (int t = firstInToc_; t <= lastInToc_; ++t) {
        const TocPoint& point = points_[static_cast<std::size_t>(t)];
        if (!point.present || point.lba <= previous) {
            return false;
        }
        previous = point.lba;
    }
    for (std::size_t t = 1; t < points_.size(); ++t) {
        const bool listed = static_cast<int>(t) >= firstInToc_ && static_cast<int>(t) <= lastInToc_;
        if (points_[t].present && !listed) {
            return false; // a track outside A0 to A1
        }
    }
    if (leadOut_ <= previous || leadOut_ > capacity_) {
        return false;
    }
    tocDone_ = true;
    return true;
}

bool RawSession::TakeProgram(const QFrame& q, std::int32_t lba) {
    const std::uint8_t adr = q[0] & 0x0Fu;
    if (adr == kAdrCatalog || adr == kAdrIsrc) {
        // A catalogue frame may come first in the program area; an ISRC needs its track.
        return adr == kAdrCatalog ? TakeMcn(q) : current_ != 0 && TakeIsrc(q);
    }
    if (adr != kAdrPosition) {
        return false;
    }
    const std::optional<int> track = FromBcd(q[1]);
    const std::optional<int> index = FromBcd(q[2]);
    const std::optional<std::int32_t> absolute = LbaOfBcd(&q[7]);
    if (!track || !index || !absolute || *absolute != lba) {
        return false;
    }
    if (*track != current_) {
        const int expected = current_ == 0 ? firstInToc_ : current_ + 1;
        if (*track != expected || *track > lastInToc_ || (current_ != 0 && index_ < 1)) {
            return false;
        }
        current_ = *track;
        index_ = -1;
        SeenTrack& seen = seen_[static_cast<std::size_t>(current_)];
        seen.seen = true;
        seen.pregapStart = lba;
        seen.control = q[0] >> 4;
    }
    const TocPoint& point = points_[static_cast<std::size_t>(current_)];
    if (((q[0] >> 4) & 0x04u) != (seen_[static_cast<std::size_t>(current_)].control & 0x04u)) {
        return false; // a track is data or audio throughout
    }
    if (lba < point.lba) {
        if (*index != 0) {
            return false;
        }
    } else if (*index == 0 || *index < index_ ||
               (*index > index_ && *index != index_ + 1 && !(index_ < 1 && *index == 1))) {
        return false;
    } else if (*index > 1 && *index > index_) {
        seen_[static_cast<std::size_t>(current_)].indexes.emplace_back(
            static_cast<std::uint8_t>(*index), lba);
    }
    index_ = *index;
    return true;
}

bool RawSession::TakeMcn(const QFrame& q) {
    std::string digits;
    for (std::size_t i = 0; i < 13; ++i) {
        const std::uint8_t byte = q[1 + i / 2];
        const auto digit = static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0Fu);
        if (digit > 9) {
            return false;
        }
        digits.push_back(static_cast<char>('0' + digit));
    }
    if (!mcn_.empty() && mcn_ != digits) {
        return false;
    }
    mcn_ = digits;
    return true;
}

bool RawSession::TakeIsrc(const QFrame& q) {
    const std::uint32_t packed =
        std::uint32_t{q[1]} << 24 | std::uint32_t{q[2]} << 16 | std::uint32_t{q[3]} << 8 | q[4];
    std::string text;
    for (int i = 0; i < 5; ++i) {
        const std::optional<char> c = IsrcChar(packed >> (26 - 6 * i) & 0x3Fu);
        // The country code is two letters.
        if (!c || (i < 2 && (*c < 'A' || *c > 'Z'))) {
            return false;
        }
        text.push_back(*c);
    }
    for (std::size_t i = 0; i < 7; ++i) {
        const std::uint8_t byte = q[5 + i / 2];
        const auto digit = static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0Fu);
        if (digit > 9) {
            return false;
        }
        text.push_back(static_cast<char>('0' + digit));
    }
    std::string& held = seen_[static_cast<std::size_t>(current_)].isrc;
    if (!held.empty() && held != text) {
        return false;
    }
    held = text;
    return true;
}

std::vector<TrackRecord> RawSession::Tracks() const {
    std::vector<TrackRecord> tracks;
    for (int t = firstInToc_; t <= lastInToc_ && leadOutSeen_; ++t) {
        const TocPoint& point = points_[static_cast<std::size_t>(t)];
        const SeenTrack& seen = seen_[static_cast<std::size_t>(t)];
        TrackRecord track;
        track.number = t;
        track.pregapStart = seen.pregapStart;
        track.start = point.lba;
        const std::int32_t end =
            t < lastInToc_ ? seen_[static_cast<std::size_t>(t + 1)].pregapStart : leadOut_;
        track.size = end - track.start;
        track.recorded = track.size;
        track.control = seen.control;
        track.dataMode = (seen.control & 0x04u) != 0 ? seen.dataMode : std::uint8_t{0x0F};
        track.blockType = 0xFF;
        track.isrc = seen.isrc;
        track.indexes = seen.indexes;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

} // namespace DrvLib::Emulated
