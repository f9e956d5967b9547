// The task that erases the rewritable medium in a recorder: a CD-RW or DVD-RW is blanked by the
// drive, a DVD-RAM, DVD+RW or BD-RE overwritten with zeros where file systems keep their
// descriptors (quick) or everywhere (full).
#pragma once

#include "drives/MediumType.h"
#include "foundation/AutoPtr.h"
#include "jobs/ITask.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CallBacks;

namespace Projects {

// What the engine builds an erase task from.
struct EraseParams {
    std::int32_t quick = 1;          // non-zero: quick erase
    std::int32_t writeSpeed = 0;     // KB/s: the device's current write speed
    std::uint8_t reportProgress = 1; // post Process events
};

// The time the task measures and waits by. Monotonic seconds; Sleep pauses the calling thread.
class IEraseClock {
public:
    virtual double Seconds() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;

protected:
    IEraseClock() = default;
    IEraseClock(const IEraseClock&) = default;
    IEraseClock& operator=(const IEraseClock&) = default;
    ~IEraseClock() = default;
};

// How long the drive is expected to take for a blank it runs by itself, so that the wait for it
// can show progress: a CD 400 s quick or 5400 s full at 1x, a DVD-RW (restricted overwrite or
// sequential) 150 s or 3720 s at 1x, at the write speed, with half as much again to spare. Other
// media expect 0 (no estimate); so does a write speed that is not known.
class EraseTimeEstimate {
public:
    EraseTimeEstimate(DrvLib::MediumType medium, bool quick, std::int32_t writeSpeedKb);

    std::int32_t ExpectedSeconds() const { return expected_; }
    // The fraction done after that many seconds, at most 1. Once the time is past the
    // expectation, the expectation grows by a third of itself, each call.
    float Advance(double elapsedSeconds);

private:
    std::int32_t expected_ = 0;
};

// Run once, on the job thread, against the recorder. Abort comes from a client thread and
// only raises a flag: the zero writes and the waits stop, then the task finishes its closing
// steps and ends with the result of its erase step (0 when anything was written), so an
// aborted erase may end with 0. Run posts InfoText at the start and EraseDone at the end, with
// the result's text (empty for 0).
class EraseTask : public ITask {
public:
    // The hub is not owned and may be null (then nothing is posted).
    EraseTask(const EraseParams& params, CallBacks* hub);

    std::int32_t Run(DrvLib::MMDevice& device) override;
    bool ChangesMedium() const noexcept override { return true; }
    std::uint64_t GetSize() const noexcept override { return 0; }
    void Abort() noexcept override { aborted_.store(true); }

    // The clock the task sleeps and measures by; null restores the system's. Not owned; set
    // before Run.
    void SetClock(IEraseClock* clock);

protected:
    // The whole erase, by medium; a failure throws KException with its code.
    virtual void EraseMedium();

private:
    DrvLib::MMDevice& Device() const;
    bool Aborted() const { return aborted_.load(); }
    KString Text(std::int32_t id) const;
    void ReportProgress(float fraction);
    void ThrowDeviceError() const;

    void PrepareDevice();
    // TEST UNIT READY, else up to 30 s of waiting; 122 when the drive does not get ready.
    void EnsureReady();
    bool EraseStep();
    // Zero packets of the size at start + size * i; true when one of them was written.
    bool WritePackets(std::uint32_t packet, std::uint32_t rounds, std::uint32_t start,
                      bool withProgress);
    bool ZeroWrite(std::uint32_t count, std::uint32_t start, bool withProgress);
    bool FormatAreas(std::uint32_t packet);
    bool EraseDVDRAMFull();
    void EnsureFormatted();
    bool EraseDVDPlusRWQuick();
    bool EraseDVDPlusRWFull();
    bool EraseBDRE();
    // WaitForReady until the drive is ready; false when aborted meanwhile.
    bool WaitUntilReady();
    // READ DISC INFORMATION until the drive answers it after a flush.
    void WaitForDiscInformation();
    std::uint32_t TrackOneSize();
    void WaitWithProgress();
    void RestoreDevice();

    CallBacks* hub_;
    bool quick_;
    std::int32_t writeSpeed_;
    bool reportProgress_;
    DrvLib::MMDevice* device_ = nullptr;
    DrvLib::MediumType medium_;
    std::int32_t currentWriteSpeed_ = 0;
    std::atomic<bool> aborted_{false};
    IEraseClock* clock_;
    // One packet of zeros, the largest the task writes.
    std::vector<std::uint8_t> zeros_;
};

// A new erase task; null when memory runs out.
AutoPtr<ITask> CreateEraseTask(const EraseParams& params, CallBacks* hub);

} // namespace Projects
