#include "drives/ScsiCommandClass.h"

#include <algorithm>

namespace DrvLib {
namespace {

struct ClassEntry {
    std::uint8_t operationCode;
    CommandClass commandClass;
};

// Every operation code not listed is Other. Tray, lock and speed commands stay Other: they
// change nothing on the medium and work on a read-only handle where the system allows them.
constexpr ClassEntry kCommandClasses[] = {
    {0x04, CommandClass::Format},         // FORMAT UNIT
    {0x0A, CommandClass::Write},          // WRITE (6)
    {0x15, CommandClass::RecordingSetup}, // MODE SELECT (6)
    {0x2A, CommandClass::Write},          // WRITE (10)
    {0x2C, CommandClass::RecordingSetup}, // ERASE (10)
    {0x2E, CommandClass::Write},          // WRITE AND VERIFY (10)
    {0x35, CommandClass::Flush},          // SYNCHRONIZE CACHE (10)
    {0x53, CommandClass::RecordingSetup}, // RESERVE TRACK
    {0x54, CommandClass::RecordingSetup}, // SEND OPC INFORMATION
    {0x55, CommandClass::RecordingSetup}, // MODE SELECT (10)
    {0x58, CommandClass::RecordingSetup}, // REPAIR TRACK
    {0x5B, CommandClass::Close},          // CLOSE TRACK/SESSION
    {0x5D, CommandClass::RecordingSetup}, // SEND CUE SHEET
    {0x8A, CommandClass::Write},          // WRITE (16)
    {0x91, CommandClass::Flush},          // SYNCHRONIZE CACHE (16)
    {0xA1, CommandClass::Blank},          // BLANK
    {0xA3, CommandClass::RecordingSetup}, // SEND KEY
    {0xAA, CommandClass::Write},          // WRITE (12)
    {0xAE, CommandClass::Write},          // WRITE AND VERIFY (12)
    {0xBF, CommandClass::RecordingSetup}, // SEND DISC STRUCTURE
};

} // namespace

CommandClass ClassifyCommand(std::uint8_t operationCode) {
    const auto* entry = std::find_if(
        std::begin(kCommandClasses), std::end(kCommandClasses),
        [operationCode](const ClassEntry& e) { return e.operationCode == operationCode; });
    return entry != std::end(kCommandClasses) ? entry->commandClass : CommandClass::Other;
}

bool NeedsWriteAccess(CommandClass commandClass) {
    return commandClass != CommandClass::Other;
}

std::chrono::milliseconds CommandTimeout(CommandClass commandClass,
                                         std::chrono::milliseconds requested) {
    switch (commandClass) {
        case CommandClass::Write:
        case CommandClass::Flush:
        case CommandClass::Close:
        case CommandClass::Format:
        case CommandClass::Blank:
            return std::max(requested, kSlowCommandTimeout);
        case CommandClass::Other:
        case CommandClass::RecordingSetup:
            break;
    }
    return requested;
}

} // namespace DrvLib
