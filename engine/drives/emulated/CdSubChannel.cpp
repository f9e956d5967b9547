#include "drives/emulated/CdSubChannel.h"

#include "foundation/Crc16.h"
#include "foundation/MSF.h"

#include <algorithm>
#include <cstdlib>

namespace DrvLib::Emulated {
namespace {

constexpr std::uint8_t kAdrPosition = 1;
constexpr std::uint8_t kAdrCatalog = 2;
constexpr std::uint8_t kAdrIsrc = 3;
// The catalogue number and the ISRC each stand in one frame of every hundred.
constexpr std::int32_t kTextEvery = 100;

std::uint8_t Bcd(int value) {
    return static_cast<std::uint8_t>((value / 10) << 4 | value % 10);
}

void PutBcdMsf(QFrame& q, std::size_t at, std::int32_t frames) {
    const MSF msf = MSF::FromFrames(frames, 0);
    q[at] = Bcd(msf.minute % 100);
    q[at + 1] = Bcd(msf.second);
    q[at + 2] = Bcd(msf.frame);
}

// The ISRC's six-bit code of a character: digits as themselves, letters from 17 on.
std::uint32_t IsrcCode(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<std::uint32_t>(c - '0');
    }
    return 0;
}

void CatalogFrame(const DiscModel& disc, std::uint8_t control, std::int32_t absolute, QFrame& q) {
    q[0] = static_cast<std::uint8_t>(control << 4 | kAdrCatalog);
    for (std::size_t i = 0; i < 13; ++i) {
        const auto digit = static_cast<std::uint8_t>(disc.mcn[i] - '0');
        q[1 + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? digit << 4 : digit);
    }
    q[9] = Bcd(MSF::FromFrames(absolute, 0).frame);
}

void IsrcFrame(const TrackRecord& track, std::int32_t absolute, QFrame& q) {
    q[0] = static_cast<std::uint8_t>(track.control << 4 | kAdrIsrc);
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        packed = packed << 6 | IsrcCode(track.isrc[i]);
    }
    packed <<= 2;
    for (std::size_t i = 0; i < 4; ++i) {
        q[1 + i] = static_cast<std::uint8_t>(packed >> (24 - 8 * i));
    }
    for (std::size_t i = 0; i < 7; ++i) {
        const auto digit = static_cast<std::uint8_t>(track.isrc[5 + i] - '0');
        q[5 + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? digit << 4 : digit);
    }
    q[9] = Bcd(MSF::FromFrames(absolute, 0).frame);
}

} // namespace

void SetQCrc(QFrame& q) {
    const auto crc = static_cast<std::uint16_t>(~UpdateCrc16(0, q.data(), 10));
    q[10] = static_cast<std::uint8_t>(crc >> 8);
    q[11] = static_cast<std::uint8_t>(crc);
}

bool QCrcMatches(const QFrame& q) {
    QFrame copy = q;
    SetQCrc(copy);
    return copy[10] == q[10] && copy[11] == q[11];
}

QFrame UnpackRawQ(std::span<const std::uint8_t, 96> raw) {
    QFrame q{};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if ((raw[i] & 0x40u) != 0) {
            q[i / 8] = static_cast<std::uint8_t>(q[i / 8] | 0x80u >> (i % 8));
        }
    }
    return q;
}

SubChannelFrame SubChannelAt(const DiscModel& disc, std::int32_t lba) {
    SubChannelFrame frame;
    QFrame& q = frame.q;
    const std::int32_t absolute = lba + 150;
    const TrackRecord* track = disc.TrackSpanning(lba);
    if (track == nullptr) {
        const std::vector<const TrackRecord*> closed = disc.ClosedTracks();
        const std::uint8_t control = closed.empty() ? 0 : closed.back()->control;
        q[0] = static_cast<std::uint8_t>(control << 4 | kAdrPosition);
        q[1] = 0xAA;
        q[2] = 0x01;
        PutBcdMsf(q, 3, std::max(0, lba - disc.RecordedEnd()));
        PutBcdMsf(q, 7, absolute);
        SetQCrc(q);
        return frame;
    }
    const bool inPregap = lba < track->start;
    frame.p = inPregap;
    if (!inPregap && !disc.mcn.empty() && absolute % kTextEvery == 0) {
        CatalogFrame(disc, track->control, absolute, q);
    } else if (!inPregap && !track->isrc.empty() && absolute % kTextEvery == kTextEvery / 2) {
        IsrcFrame(*track, absolute, q);
    } else {
        int index = inPregap ? 0 : 1;
        for (const auto& [number, start] : track->indexes) {
            if (lba >= start) {
                index = number;
            }
        }
        q[0] = static_cast<std::uint8_t>(track->control << 4 | kAdrPosition);
        q[1] = Bcd(track->number);
        q[2] = Bcd(index);
        PutBcdMsf(q, 3, std::abs(lba - track->start));
        PutBcdMsf(q, 7, absolute);
    }
    SetQCrc(q);
    return frame;
}

void PackRawSubChannel(const SubChannelFrame& frame, std::span<std::uint8_t, 96> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool qBit = ((frame.q[i / 8] >> (7 - i % 8)) & 1u) != 0;
        out[i] = static_cast<std::uint8_t>((frame.p ? 0x80u : 0u) | (qBit ? 0x40u : 0u));
    }
}

void PackFormattedQ(const SubChannelFrame& frame, std::span<std::uint8_t, 16> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::copy(frame.q.begin(), frame.q.end(), out.begin());
    out[15] = frame.p ? 0x80 : 0x00;
}

} // namespace DrvLib::Emulated
