// The sub-channel an emulated recorder writes beside the blocks of a track: the Q channel
// (positions, the catalogue number and ISRC) and the P flag of the pauses.
#pragma once

#include "drives/emulated/DiscModel.h"

#include <array>
#include <cstdint>
#include <span>

namespace DrvLib::Emulated {

// Ten Q bytes and their CRC, most significant byte first.
using QFrame = std::array<std::uint8_t, 12>;

struct SubChannelFrame {
    QFrame q{};
    bool p = false; // inside a pause (INDEX 00)
};

// The frame of a block of the disc. Blocks outside every track get a lead-out frame.
SubChannelFrame SubChannelAt(const DiscModel& disc, std::int32_t lba);

// The CRC of the first ten bytes into bytes 10 and 11.
void SetQCrc(QFrame& q);
// Whether bytes 10 and 11 hold the CRC of the first ten.
bool QCrcMatches(const QFrame& q);

// The Q channel of 96 raw sub-channel bytes: bit 6 of each, the first byte's bit first.
QFrame UnpackRawQ(std::span<const std::uint8_t, 96> raw);

// READ CD's 96 raw bytes: P in bit 7 and Q in bit 6 of each byte, R to W zero.
void PackRawSubChannel(const SubChannelFrame& frame, std::span<std::uint8_t, 96> out);
// READ CD's 16 bytes of formatted Q: the 12 Q bytes, then zeros with P in bit 7 of byte 15.
void PackFormattedQ(const SubChannelFrame& frame, std::span<std::uint8_t, 16> out);

} // namespace DrvLib::Emulated
