#include "drives/DiscInfoFields.h"

#include "drives/DriveAnswer.h"

#include <algorithm>

namespace DrvLib {
namespace {

// The bytes an answer block declares: its 16-bit length field counts the bytes after it.
template <std::size_t N>
std::size_t DeclaredBytes(const std::array<std::uint8_t, N>& block) {
    return std::min<std::size_t>(N, std::size_t{HostField16(block.data())} + 2);
}

} // namespace

DiscInfoFields::DiscInfoFields(const DiscInformationBlock& block)
    : block_(block), valid_(DeclaredBytes(block)) {}

std::uint32_t DiscInfoFields::Host32(std::size_t at) const {
    return at + 4 <= valid_ ? HostField32(block_.data() + at) : 0;
}

std::uint16_t DiscInfoFields::RecordedSessions() const {
    const std::uint16_t sessions = Sessions();
    return sessions != 0 && LastSessionState() == kSessionEmpty
               ? static_cast<std::uint16_t>(sessions - 1)
               : sessions;
}

std::uint16_t DiscInfoFields::RecordedLastTrack() const {
    const std::uint16_t last = LastTrackOfLastSession();
    return last != 0 && Sessions() != 0 && LastSessionState() == kSessionEmpty
               ? static_cast<std::uint16_t>(last - 1)
               : last;
}

TrackInfoFields::TrackInfoFields(const TrackInformationBlock& block)
    : block_(block), valid_(DeclaredBytes(block)) {}

std::uint32_t TrackInfoFields::Host32(std::size_t at) const {
    return at + 4 <= valid_ ? HostField32(block_.data() + at) : 0;
}

void TrackInfoFields::Build(TrackInformationBlock& block, std::uint16_t track,
                            std::uint16_t session, std::uint8_t trackMode, std::uint32_t start,
                            std::uint32_t size) {
    block.fill(0);
    SetHostField16(block.data(), static_cast<std::uint16_t>(block.size() - 2));
    block[2] = LowByte(track);
    block[32] = HighByte(track);
    block[3] = LowByte(session);
    block[33] = HighByte(session);
    block[5] = trackMode & 0x0Fu;
    SetHostField32(block.data() + 8, start);
    SetHostField32(block.data() + 24, size);
}

} // namespace DrvLib
