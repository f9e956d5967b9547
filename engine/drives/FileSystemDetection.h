// Which file systems a data track of a disc or image carries, told without building a tree.
#pragma once

#include <cstdint>

namespace DrvLib {

class MMDevice;

struct FileSystemDetection {
    enum Kind : std::int32_t {
        kNone = 0,
        kIso9660 = 1,
        kUdf = 2,
        kIso9660AndUdf = 3,
        kEmpty = 4, // an empty medium, or no such track
    };

    std::int32_t kind = kNone;
    // The engine's marker in sector 0 of compressed or encrypted data.
    bool compressed = false;
    bool encrypted = false;
    // Only with ISO 9660.
    bool joliet = false;
    bool bootRecord = false;
    bool rockRidge = false;

    // EFileSystemType bits of what was found.
    std::uint32_t FileSystemBits() const;
};

// Track 1 to the track count, or 0 for the last track. A track past the count, or a medium
// whose first 32 sectors are empty, gives kEmpty; no device gives kNone; both with result 0.
// The file systems are those the session readers recognise (MakeSessionReaders) in the session
// that starts at the track. The result is the device's error code when the track cannot be
// located, or when a read fails with the engine's own "discs not identical" sense.
std::int32_t DetectTrackFileSystem(MMDevice* device, std::int32_t track, FileSystemDetection& out);

} // namespace DrvLib
