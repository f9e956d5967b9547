// A CD track's index points and ISRC, found in the Q sub-channel of its sectors.
#pragma once

#include "foundation/KString.h"

#include <cstdint>
#include <vector>

struct tagTrackInformation;

namespace DrvLib {

class MMDevice;

// A Q sub-channel position entry (ADR 1): the track and index it names (decimal, from the BCD
// of the sub-channel) and the sector it was read from.
struct QPosition {
    int track = 0;
    int index = 0;
    std::int32_t lba = 0;
};

enum QScanResult : std::int32_t {
    kQFound = 0,
    kQBadRange = 1,
    kQTooManyErrors = 2,
    kQNone = 3,
    kQUnsupported = 4,
};

// The first position entry among the sectors from up to (not including) to, read one sector at
// a time. A drive that refuses the read gives kQUnsupported; more than 10 reads out of range
// give kQTooManyErrors.
QScanResult ScanQPosition(MMDevice& device, std::int32_t from, std::int32_t to, QPosition& out);

// For an audio track as QueryTrackInformation described it (a data track, a track of size 0 or
// one that does not fit on a CD gives 2). Results: 0, 1 failed, 143 not supported, 4 no entry
// found. An image-file drive answers from its own index list.
//
// The number of indexes, index 0 included (a track with indexes 0 and 1 has 2).
std::int32_t QueryTrackIndexCount(MMDevice& device, const tagTrackInformation& track,
                                  std::int32_t& count);
// Where each index starts: entry 0 the pregap (-150 for a track at LBA 0), entry 1 the track
// start, the others found by bisection.
std::int32_t QueryTrackIndexPositions(MMDevice& device, const tagTrackInformation& track,
                                      std::vector<std::int32_t>& positions);
// The ISRC from the first 100 sectors: 0 found, 1 none or not valid, 143 when the drive cannot
// read the sub-channel.
std::int32_t QueryTrackISRC(MMDevice& device, const tagTrackInformation& track, KString& isrc);

} // namespace DrvLib
