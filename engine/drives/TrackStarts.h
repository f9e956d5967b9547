// Keeps the start addresses an image's own entries give its tracks when the file does not
// store the pregap before them.
#pragma once

#include "drives/ImageTrackTable.h"

namespace DrvLib {

// The last address of a CD (99:59:74 less the 150 sectors before LBA 0).
constexpr std::int32_t kLastCdLba = 99 * 4500 + 59 * 75 + 74 - 150;

// Within a session the common pass lines each track up behind the one before it (its end, then
// the skipped sectors and the pregaps). Where a track's entry puts its start further on, the
// sectors between are a pregap that the file does not store: they become silence, so the track
// keeps its start. Starts beyond the last address of a CD are left to the common pass.
void KeepTrackStarts(ImageTrackTable& table);

} // namespace DrvLib
