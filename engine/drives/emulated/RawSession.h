// A CD session written raw (write type 3): 2448-byte blocks, 2352 bytes of main channel and 96
// of raw P-W sub-channel, from the session's lead-in to its lead-out. The recorder learns the
// session from the Q channel: its table of contents (track starts, lead-out, whether another
// session follows) from the lead-in; each track's kind, pregap, indexes and ISRC, and the
// catalogue number from the program area.
#pragma once

#include "drives/SectorFraming.h"
#include "drives/emulated/DiscModel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace DrvLib::Emulated {

class RawSession {
public:
    static constexpr std::size_t kBlockBytes = 2448;
    static constexpr std::size_t kSubChannelOffset = 2352;
    using Block = std::span<const std::uint8_t, kBlockBytes>;

    // What one block turned out to be.
    enum class Kind : std::uint8_t {
        LeadIn,  // not recorded: the table of contents is kept instead
        Audio,   // recorded as it came
        Data,    // recorded descrambled (Sector())
        LeadOut, // not recorded
    };
    enum class Outcome : std::uint8_t {
        Taken,
        BadField,   // a field of the block does not fit; see the offset
        OutOfRange, // past the end of the lead-out
    };

    // The open session of the disc: where its lead-in and program area begin, its first track
    // number, the last possible lead-out and the length of the lead-out it writes.
    RawSession(std::int32_t leadIn, std::int32_t programStart, int firstTrack,
               std::int32_t capacity, std::int32_t leadOutLength);

    std::int32_t Next() const { return next_; }
    bool LeadOutStarted() const { return leadOutSeen_; }

    // Checks the block at Next() and takes in its Q channel. BadField gives the offset of the
    // field within the block: the sub-channel for a bad CRC or Q that does not fit, the main
    // channel for a data sector whose sync, mode or EDC is wrong.
    Outcome Take(Block block, Kind& kind, std::size_t& bad);
    // The main channel of the last block taken as data, descrambled.
    std::span<const std::uint8_t, kRawSectorSize> Sector() const { return sector_; }

    // The session once its lead-out has begun.
    std::vector<TrackRecord> Tracks() const;
    std::int32_t LeadOut() const { return leadOut_; }
    bool NextSessionAllowed() const { return nextAllowed_; }
    std::uint8_t Format() const { return format_; }
    const std::string& Mcn() const { return mcn_; }

private:
    struct TocPoint {
        bool present = false;
        std::uint8_t control = 0;
        std::int32_t lba = 0;
    };
    struct SeenTrack {
        bool seen = false;
        std::uint8_t control = 0; // from its own Q, which decides data or audio
        std::int32_t pregapStart = 0;
        std::uint8_t dataMode = 0x0F;
        std::string isrc;
        std::vector<std::pair<std::uint8_t, std::int32_t>> indexes;
    };

    bool TakeLeadIn(const std::array<std::uint8_t, 12>& q);
    bool FinishToc();
    bool TakeProgram(const std::array<std::uint8_t, 12>& q, std::int32_t lba);
    bool TakeMcn(const std::array<std::uint8_t, 12>& q);
    bool TakeIsrc(const std::array<std::uint8_t, 12>& q);

    std::int32_t programStart_;
    int firstTrack_;
    std::int32_t capacity_;
    std::int32_t leadOutLength_;
    std::int32_t next_;

    // The lead-in's table of contents: points 1 to 99, A0, A1, A2.
    std::array<TocPoint, 100> points_{};
    int firstInToc_ = 0;
    int lastInToc_ = 0;
    bool hasLeadOut_ = false;
    std::uint8_t format_ = 0;
    bool nextAllowed_ = false;
    bool tocDone_ = false;
    std::int32_t leadOut_ = 0;
    std::string mcn_;

    // The program area so far.
    std::array<SeenTrack, 100> seen_{};
    int current_ = 0;
    int index_ = 0;
    bool leadOutSeen_ = false;
    std::array<std::uint8_t, kRawSectorSize> sector_{};
};

} // namespace DrvLib::Emulated
