// Session-at-once recording of a CUE image to a CD: the drive is given the session's layout as
// a cue sheet, then the sectors of every track, and writes lead-in and lead-out itself.
#pragma once

#include "drives/MMCCueSheet.h"
#include "jobs/DaoTaskBase.h"

#include <cstdint>

namespace Projects {

// The cue sheet holds track and index numbers as plain numbers (MMCCueEntry::Set); the job
// sends them to the drive in BCD, as the drive reads them.
//
// Prepare: ready test, write parameters (session at once), speed, the cue sheet logged, the
// start address, SEND CUE SHEET. Packets go to the drive at the start address on (nothing is
// sent during a test run, which only counts them); a write that fails for any reason but a busy
// drive ends the job with the device's error code. Finish flushes and waits; the drive writes
// the lead-out itself. Finalize leaves the drive with plain write parameters.
class SAOJob final : public DaoTaskBase {
public:
    // Takes over the cacher and copies the cue sheet.
    SAOJob(const DrvLib::MMCCueSheet& cueSheet, AutoPtr<ICacher> cacher,
           const WriteOptions* options, CallBacks* hub);

    // Page 05h for session at once: test write, buffer-underrun protection (when the drive has
    // it), an open session when multisession and not a test write, the session format.
    bool SetWriteParameters(bool testWrite, bool underrunProtection, bool multisession,
                            std::uint8_t sessionFormat);

    const DrvLib::MMCCueSheet& GetCueSheet() const { return cueSheet_; }

    // The sheet as the drive takes it: track and index numbers in BCD (the lead-out's AAh and
    // anything above 99 as they are).
    static DrvLib::MMCCueSheet DriveSheet(const DrvLib::MMCCueSheet& sheet);
    // Where writing starts: from the lead-in's position when the lead-in carries host data,
    // else the first track entry's time minus 150 (-150 without one). Only the first asks the
    // device.
    std::int32_t FindStartAddress();

protected:
    void Prepare() override;
    bool WritePacket(const CachePacket& packet, std::uint32_t& sectors) override;
    bool Finish() override;
    bool Finalize() override;
    void BeforeFirstPacket(const CachePacket&) override {}

private:
    DrvLib::MMCCueSheet cueSheet_;
};

} // namespace Projects
