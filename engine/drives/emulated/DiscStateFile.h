// The state file of an emulated disc: a small versioned text file beside the sparse file of
// its blocks. docs/emulated-drives.md describes its lines.
#pragma once

#include "drives/emulated/DiscModel.h"

#include <filesystem>
#include <string>

namespace DrvLib::Emulated {

// Version 2 added DVD and BD media; files of version 1 (CD media) load as they are.
inline constexpr int kStateFormatVersion = 2;
// CD blocks are kept raw, from the first pregap on; DVD and BD blocks as their 2048 bytes from
// LBA 0 on.
inline constexpr std::size_t kCdSlotSize = 2352;
inline constexpr std::int32_t kCdFirstSlot = -150;
inline constexpr std::size_t kBlockSlotSize = 2048;

inline std::size_t SlotSizeOf(MediumKind kind) {
    return TraitsOf(kind).IsCd() ? kCdSlotSize : kBlockSlotSize;
}
inline std::int32_t FirstSlotOf(MediumKind kind) {
    return TraitsOf(kind).IsCd() ? kCdFirstSlot : 0;
}

// Writes the file whole under a temporary name, then renames it over the old one, so a
// failure leaves the previous state. dataName is the block file's name in the same folder.
bool SaveDiscState(const std::filesystem::path& path, const DiscModel& disc,
                   const std::string& dataName, std::string& error);

// Whether the disc is one the recorder could have written; false with the reason.
bool CheckDiscModel(const DiscModel& disc, std::string& error);

// Reads and checks a state file; false with a reason for a file that is not one, of another
// version, or whose values do not describe a disc.
bool LoadDiscState(const std::filesystem::path& path, DiscModel& disc, std::string& dataName,
                   std::string& error);

} // namespace DrvLib::Emulated
