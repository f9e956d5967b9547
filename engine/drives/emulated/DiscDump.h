// Copies of an emulated disc in image files, for tests: its data as an ISO image, or all of
// its tracks as BIN and CUE.
#pragma once

#include <filesystem>
#include <string>

namespace DrvLib::Emulated {

// The user data of every block from LBA 0 to the end of the last data track (a disc written at
// random: its highest block written), 2048 bytes each; blocks outside data tracks, and
// unreadable ones, as zeros. False with a reason when the
// disc has no data track or a file cannot be read or written; a recorder that holds the disc
// makes it fail too.
bool DumpDiscAsIso(const std::filesystem::path& state, const std::filesystem::path& iso,
                   std::string& error);

// Every closed track as raw 2352-byte blocks, each from its pregap (the first track from its
// INDEX 01) to its end, and a CUE sheet for them; the gaps between sessions are left out.
bool DumpDiscAsBinCue(const std::filesystem::path& state, const std::filesystem::path& bin,
                      const std::filesystem::path& cue, std::string& error);

} // namespace DrvLib::Emulated
