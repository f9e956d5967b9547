// The fields of READ DISC INFORMATION and READ TRACK INFORMATION answers, read with their
// declared lengths.
#pragma once

#include "drives/CommandRecords.h"

#include <cstddef>
#include <cstdint>

namespace DrvLib {

// A disc information block as ReadDiscInformation hands it back (length and the 32-bit fields
// at bytes 16 and 20 in host order). The drive's length field is outside input: a field that
// lies past the length it declares reads as 0.
class DiscInfoFields {
public:
    // Disc status (byte 2 bits 0-1).
    static constexpr std::uint8_t kEmpty = 0;
    static constexpr std::uint8_t kIncomplete = 1;
    static constexpr std::uint8_t kComplete = 2;
    // Last-session state (byte 2 bits 2-3) of an empty session.
    static constexpr std::uint8_t kSessionEmpty = 0;

    explicit DiscInfoFields(const DiscInformationBlock& block);

    std::uint8_t DiscStatus() const { return U8(2) & 0x03u; }
    std::uint8_t LastSessionState() const { return (U8(2) >> 2) & 0x03u; }
    bool Erasable() const { return (U8(2) & 0x10u) != 0; }
    // Bytes 4 (low) and 9 (high).
    std::uint16_t Sessions() const { return Pair(4, 9); }
    // Bytes 5 and 10, 6 and 11.
    std::uint16_t FirstTrackOfLastSession() const { return Pair(5, 10); }
    std::uint16_t LastTrackOfLastSession() const { return Pair(6, 11); }
    // Byte 7 bits 0-1: a DVD+RW's background format, 0 never formatted, 1 stopped, 2 running,
    // 3 complete.
    std::uint8_t BackgroundFormatStatus() const { return U8(7) & 0x03u; }
    // MSF as 00 mm ss ff: the last session's lead-in start and the last possible lead-out.
    std::uint32_t LeadInStart() const { return Host32(16); }
    std::uint32_t LastPossibleLeadOut() const { return Host32(20); }
    // The sessions, one less when the last one is empty (and there is one).
    std::uint16_t RecordedSessions() const;
    // The last track of the last session, one less under the same condition.
    std::uint16_t RecordedLastTrack() const;

private:
    std::uint8_t U8(std::size_t at) const { return at < valid_ ? block_[at] : 0; }
    std::uint16_t Pair(std::size_t low, std::size_t high) const {
        return static_cast<std::uint16_t>(U8(high) << 8 | U8(low));
    }
    std::uint32_t Host32(std::size_t at) const;

    const DiscInformationBlock& block_;
    std::size_t valid_;
};

// A track information block as ReadTrackInformation hands it back (length and the 32-bit fields
// at bytes 8 to 28 in host order), read the same way.
class TrackInfoFields {
public:
    explicit TrackInfoFields(const TrackInformationBlock& block);

    // Bytes 2 (low) and 32 (high), 3 and 33.
    std::uint16_t TrackNumber() const { return Pair(2, 32); }
    std::uint16_t SessionNumber() const { return Pair(3, 33); }
    // Byte 5 bits 0-3: the track's CONTROL nibble; bit 2 set is a data track.
    std::uint8_t TrackMode() const { return U8(5) & 0x0Fu; }
    bool IsDataTrack() const { return (U8(5) & 0x04u) != 0; }
    bool NextWritableValid() const { return (U8(7) & 0x01u) != 0; }
    bool LastRecordedValid() const { return (U8(7) & 0x02u) != 0; }
    std::uint32_t TrackStart() const { return Host32(8); }
    std::uint32_t NextWritableAddress() const { return Host32(12); }
    std::uint32_t FreeBlocks() const { return Host32(16); }
    std::uint32_t FixedPacketSize() const { return Host32(20); }
    std::uint32_t TrackSize() const { return Host32(24); }
    std::uint32_t LastRecordedAddress() const { return Host32(28); }

    // Fills a block as ReadTrackInformation would, for a track known from elsewhere (the TOC):
    // every field of the block valid, those not named zero.
    static void Build(TrackInformationBlock& block, std::uint16_t track, std::uint16_t session,
                      std::uint8_t trackMode, std::uint32_t start, std::uint32_t size);

private:
    std::uint8_t U8(std::size_t at) const { return at < valid_ ? block_[at] : 0; }
    std::uint16_t Pair(std::size_t low, std::size_t high) const {
        return static_cast<std::uint16_t>(U8(high) << 8 | U8(low));
    }
    std::uint32_t Host32(std::size_t at) const;

    const TrackInformationBlock& block_;
    std::size_t valid_;
};

} // namespace DrvLib
