#include "drives/TrackStarts.h"

namespace DrvLib {

void KeepTrackStarts(ImageTrackTable& table) {
    // Where the previous track ends once the common pass has lined it up.
    std::int64_t previousEnd = 0;
    for (std::size_t i = 0; i < table.tracks.size(); ++i) {
        ImageTrackEntry& track = table.tracks[i];
        std::int64_t start = track.start;
        if (i > 0 && table.tracks[i - 1].session == track.session) {
            const std::int64_t hidden = track.sectorSize != 0 ? track.skip / track.sectorSize : 0;
            const std::int64_t lined = previousEnd + hidden + track.filePregap + track.silentPregap;
            const std::int64_t silence = std::int64_t{track.silentPregap} + (start - lined);
            if (start > lined && start <= kLastCdLba && silence <= kLastCdLba) {
                track.silentPregap = static_cast<std::int32_t>(silence);
            } else {
                start = lined;
            }
        }
        previousEnd = start + track.length;
    }
}

} // namespace DrvLib
