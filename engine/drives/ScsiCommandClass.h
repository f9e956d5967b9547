// How a transport treats each command block: which ones need a drive handle open for writing,
// and the least time-out of the slow ones.
#pragma once

#include <chrono>
#include <cstdint>

namespace DrvLib {

enum class CommandClass {
    Other,          // reads, queries, tray and speed commands
    RecordingSetup, // changes the drive's write settings or the medium's layout
    Write,
    Flush,
    Close,
    Format,
    Blank,
};

// The least time-out of writes, flushes, closes, formats and blanks: the drive may hold them
// while it empties its buffer or works on the medium.
inline constexpr std::chrono::milliseconds kSlowCommandTimeout{120000};

CommandClass ClassifyCommand(std::uint8_t operationCode);

// Everything that records or changes the medium or the write settings.
bool NeedsWriteAccess(CommandClass commandClass);

// The caller's time-out, raised to kSlowCommandTimeout for the slow classes.
std::chrono::milliseconds CommandTimeout(CommandClass commandClass,
                                         std::chrono::milliseconds requested);

} // namespace DrvLib
