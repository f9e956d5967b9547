// The blocks of a session at once as a SEND CUE SHEET lays them out, checked the way a careful
// recorder checks a cue sheet.
#pragma once

#include "drives/MMCCueSheet.h"
#include "drives/emulated/DiscModel.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace DrvLib::Emulated {

// Main-channel data forms (cue sheet byte 3, bits 0-5).
struct DataForm {
    // Bytes the host sends per block; 0 for the forms the drive generates.
    static std::size_t HostBytes(std::uint8_t form);
    static bool IsKnown(std::uint8_t form);
    static bool IsAudio(std::uint8_t form) { return form == 0x00 || form == 0x01; }
    static bool IsGenerated(std::uint8_t form);
    // 1 for the Mode 1 forms, 2 for the Mode 2 ones, 0Fh for audio.
    static std::uint8_t DataMode(std::uint8_t form);
};

// One run of blocks with one data form: an index of a track, or what precedes the first track.
struct CueRegion {
    std::int32_t start = 0;
    std::int32_t end = 0; // one past the last block
    std::uint8_t form = 0;
    std::uint8_t control = 0;
    int track = 0;
    int index = 0;
};

struct CueLayout {
    std::vector<CueRegion> regions; // from the session's first block to the lead-out
    std::int32_t leadOut = 0;
    std::string mcn;
    std::vector<TrackRecord> tracks; // as they will be once the session is closed

    const CueRegion* RegionAt(std::int32_t lba) const;
};

// Checks the entries against the open session: its first track number, where its program area
// begins and the last possible lead-out. Nothing, with the byte offset of the first bad field
// in the cue sheet, when the sheet cannot be written there.
std::optional<CueLayout> LayoutCueSheet(std::span<const MMCCueEntry> entries, int firstTrack,
                                        std::int32_t programStart, std::int32_t capacity,
                                        std::size_t& badOffset);

} // namespace DrvLib::Emulated
