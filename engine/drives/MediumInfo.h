// The engine's answers about the disc in a device: the medium record, the session and track
// records of the call interface, track formats, and the blank, writable and erasable tests.
#pragma once

#include "drives/MediumType.h"
#include "foundation/KString.h"

#include <cstdint>

struct tagMediumInformation;
struct tagSessionInformation;
struct tagTrackInformation;

namespace DrvLib {

class MMDevice;

// What GetMediumInformation reports, before it becomes a tagMediumInformation.
struct MediumInfo {
    MediumType medium;
    // EExtendedMediumType, or -1 where none applies.
    std::int16_t extendedType = -1;
    // EMediumStatus: READ DISC INFORMATION byte 2 bits 0-1.
    std::uint8_t discStatus = 0;
    std::uint32_t capacity = 0;
    std::uint32_t usedBlocks = 0;
    std::uint32_t freeBlocks = 0;
    std::uint32_t blockSize = 2048;
    std::int32_t firstSession = 0;
    std::int32_t lastSession = 0;
    // ELastSessionStatus: byte 2 bits 2-3.
    std::uint8_t lastSessionState = 0;
    std::int32_t firstTrack = 0;
    std::int32_t lastTrack = 0;
    // The disc's media catalogue number (13 digits), empty when it has none.
    KString upcEan;
};

// The parts QueryTrackInformation fills.
enum TrackInformationParts : std::uint32_t {
    kTrackBasics = 1,     // track and session number, start, size
    kTrackFormat = 2,     // TrackFormat
    kTrackFileSystem = 4, // TrackFormat and FileSystem
    kTrackEverything = 15,
};

// Each works on any device, drive or image, on the caller's thread; results are engine result
// codes. Record fields a query does not set keep what the caller put there.

// 0; 23 when the drive does not get ready.
std::int32_t QueryMediumInformation(MMDevice& device, MediumInfo& info);
// Session s (1-based; the session after the last may be asked for): 0, 2 for a session the
// medium does not have, 4 when no track of it is found.
std::int32_t QuerySessionInformation(MMDevice& device, std::int32_t session,
                                     tagSessionInformation& out);
// Track t (1-based; the track after the last, the open one, may be asked for): 0, 2 for a
// track the medium does not have, the device's error code when it cannot be read.
std::int32_t QueryTrackInformation(MMDevice& device, std::int32_t track, tagTrackInformation& out,
                                   std::uint32_t parts = kTrackEverything);
// ERawTrackFormat of track t: 0 audio, 1 Mode 1, 2 Mode 2 formless, 3 Mode 2 Form 1, 4 Form 2.
std::int32_t QueryTrackFormat(MMDevice& device, std::int32_t track, std::uint8_t& format);

// Whether a burn can start on a blank disc. Throws KException with the device's error code
// when the disc information cannot be read or a file-system search fails.
bool IsMediumBlank(MMDevice& device);
bool IsMediumErasable(MMDevice& device);
bool IsMediumWritable(MMDevice& device);

// The mode of the data sector at lba, read whole: 1 (also when it cannot be read) or 2.
std::uint8_t DetectDataMode(MMDevice& device, std::int32_t lba);
// The raw track format of the sector: 1 Mode 1 (also when it cannot be read), 2 Mode 2
// formless, 3 Form 1, 4 Form 2.
std::uint8_t DetectSectorMode(MMDevice& device, std::int32_t lba);
// EExtendedMediumType of the medium described: CD kinds from their tracks' formats.
std::int16_t DetectExtendedMediumType(MMDevice& device, const MediumInfo& info);

// The call interface's record: the medium's name (cut to 25 characters), the catalogue number
// (at most 14), the sizes in bytes.
void FillMediumInformation(const MediumInfo& info, tagMediumInformation& out);

} // namespace DrvLib
