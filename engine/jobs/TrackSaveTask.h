// Saving one track of the read device's medium into a file: WAVE, user data, raw sectors with a
// CUE sheet, or the MPEG stream of a video track.
#pragma once

#include "api/CallEnums.h"
#include "api/CallRecords.h"
#include "foundation/AutoPtr.h"
#include "foundation/KString.h"
#include "jobs/ITask.h"

#include <atomic>
#include <cstdint>

class CallBacks;

namespace DrvLib {
class MMDevice;
}

namespace Projects {

struct SaveTrackParams {
    std::int32_t track = 1;
    ESaveTrackFileFormat format = eWave;
    // A host path; for eBin the CUE sheet goes beside it (track.bin gets track.cue).
    KString path;
};

// The one task of a track-saving job. A producer thread reads the track a 64 KiB chunk at a time
// through the sector range reader (unreadable sectors are retried and passed on as zeros) into a
// 20 MiB ring while Run writes the file:
// - eWave: the 2352-byte audio sectors as the samples of a WAVE file;
// - eISO: the 2048-byte user data of a mode-1 track;
// - eBin: whole 2352-byte sectors, then a CUE sheet of one track beside the file;
// - eMPEG: the 2324-byte form-2 user data of the sectors that begin an MPEG pack.
// Results: 0; 23 device not ready; the track query's code; 16 target not created; 138 aborted
// (the partial file stays); 4 when the track could not be read whole or the file not written;
// a KException's code; 101 for any other exception.
class SaveTrackTask final : public ITask {
public:
    SaveTrackTask(const SaveTrackParams& params, CallBacks* hub);

    std::int32_t Run(DrvLib::MMDevice& device) override;
    bool ChangesMedium() const noexcept override { return false; }
    std::uint64_t GetSize() const noexcept override { return 0; }
    void Abort() noexcept override { aborted_.store(true); }

    std::int32_t SaveTrack(DrvLib::MMDevice& device, const tagTrackInformation& track);
    // The sheet of one track at INDEX 01 00:00:00 naming the target file.
    std::int32_t WriteCueSheet(const tagTrackInformation& track) const;
    // The target path up to its last '.' in the file name (or all of it), then ".cue".
    static KString CueSheetPath(const KString& target);

private:
    CallBacks* hub_;
    SaveTrackParams params_;
    std::atomic<bool> aborted_{false};
    std::uint32_t sectorSize_;
};

AutoPtr<ITask> CreateSaveTrackTask(const SaveTrackParams& params, CallBacks* hub);

// Whether the format suits the track, before the job starts: 0 when it does, 1 when not (also
// for no device or one not ready in 5000 ms), the track query's code when that fails. eBin suits
// any track of a CD; eWave an audio track, eISO a mode-1 track, eMPEG a mode-2 track. The device
// is deleted before the call returns.
std::int32_t CheckSaveTrackFormat(ESaveTrackFileFormat format, std::int32_t track,
                                  AutoPtr<DrvLib::MMDevice> device);

} // namespace Projects
