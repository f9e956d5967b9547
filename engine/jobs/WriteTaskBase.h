// The base of every task that records user data: the run (prepare, write, finish, finalise), the
// packet loop from the read-ahead cache to WRITE(10), write retries, progress and the wait for a
// drive that works in the background.
#pragma once

#include "drives/MediumType.h"
#include "drives/SenseCode.h"
#include "foundation/AutoPtr.h"
#include "foundation/ILogger.h"
#include "foundation/KString.h"
#include "jobs/ICacher.h"
#include "jobs/ITask.h"
#include "jobs/ProgressAggregator.h"
#include "jobs/ProgressGenerator.h"
#include "jobs/WriteOptions.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string_view>

class CallBacks;

namespace Projects {

// Run, the packet loop and every device call run on the job thread; Abort comes from a client
// thread and only raises the abort flag, which the loop polls before every packet, in every
// retry and in every pass of WaitForDrive.
//
// Run: without a medium (code 0) only the device's error code. Otherwise Prepare, the cacher
// started at cacheStartLba, the packet loop, then (the loop always answers true, so also after
// an abort or a write failure) Finish and Finalize; whatever happened, the cacher is stopped and
// the aggregator moved on. The result is 0, or the code that the loop set, that a KException
// from a step carried (4 for any other exception), or that a failed cache reported.
class WriteTaskBase : public ITask, public IAggregatedTask {
public:
    // Takes over the cacher (which may be null for a task that feeds its packets itself) and
    // copies the options; the hub may be null (no events, no log).
    WriteTaskBase(AutoPtr<ICacher> cacher, const WriteOptions* options, CallBacks* hub);
    ~WriteTaskBase() override;

    std::int32_t Run(DrvLib::MMDevice& device) override;
    bool ChangesMedium() const noexcept override { return changesMedium_; }
    // The cacher's total size; 0 without one.
    std::uint64_t GetSize() const noexcept override;
    void Abort() noexcept override { abort_.store(true); }

    void SetProgressAggregator(ProgressAggregator* aggregator) override {
        aggregator_ = aggregator;
    }
    // Replaces (and deletes) the generator that WaitForDrive maps the drive's progress with; a
    // null one puts the default back.
    void SetProgressGenerator(AutoPtr<ProgressGenerator> generator);

    const WriteOptions& GetOptions() const { return options_; }
    DrvLib::MediumType GetMedium() const { return medium_; }
    bool GetSendData() const { return sendData_; }
    std::int32_t GetStartLba() const { return startLba_; }
    std::int32_t GetCurrentLba() const { return currentLba_; }
    std::uint32_t GetSubmittedSectors() const { return submittedSectors_; }

    // Packets between two reads of the drive buffer (and its starting value).
    static constexpr std::int32_t kInitialPollInterval = 2;
    // The packet size of the write loop: 32 sectors of 2048 bytes.
    static constexpr std::uint32_t kPacketSectors = 32;
    static constexpr std::uint32_t kPacketBytes = kPacketSectors * 2048;

protected:
    // Everything before the first packet: speed, write parameters, start address (startLba_ and
    // cacheStartLba_). Throws KException to end the run with its code.
    virtual void Prepare() = 0;
    // Writes the packet at currentLba_ (or counts it when sendData_ is clear), retrying busy and
    // failed writes. False ends the loop: result_ tells why (138, 141, 142), or 0 at EndLba.
    // sectors comes in as the packet's count; a subclass may set how many it took.
    virtual bool WritePacket(const CachePacket& packet, std::uint32_t& sectors);
    // Flush, close, wait; and Finalize, the last clean-up of the drive.
    virtual bool Finish() = 0;
    virtual bool Finalize() = 0;
    // The packet loop over the task's own cacher.
    virtual bool Burn();
    // True asks for the failed packet to be written again at once, uncounted; the base logs
    // "Write error occured: KK/AA/QQ" and answers false.
    virtual bool OnWriteError(const DrvLib::SenseCode& sense);
    virtual void BeforeFirstPacket(const CachePacket& packet) = 0;

    // The packet loop over a cacher; always true. A cacher that ended reading with a failure
    // sets result_ to its code (when nothing else failed first): the data is incomplete.
    bool Burn(ICacher& cacher);
    // Waits until the drive answers again after a flush or close it works on in the
    // background, posting its progress through the generator; ends early on abort.
    void WaitForDrive();
    // Polls the drive buffer every pollInterval_ calls and reports the task's progress.
    void ReportProgress(std::uint64_t bytesWritten);
    // True (result_ 138) once aborted.
    bool CheckAbort();

    void LogLine(std::u16string_view text) const;
    void LogLine(const KString& text) const { LogLine(text.View()); }
    void LogLine(const char16_t* text) const { LogLine(std::u16string_view(text)); }
    // The first text heads a group of the others; nothing for an empty list.
    void LogGroup(std::initializer_list<KString> texts) const;
    // Narrow printf-style line (KFormat).
    template <class... A>
    void LogFormat(const char* format, const A&... args) const {
        if (logger_) {
            logger_->Format(format, args...);
        }
    }
    // The text of the id, posted as an info text of level 0 unless it is empty.
    void PostInfoText(std::int32_t id) const;
    // The text of the id from the hub's language (the built-in one without a hub).
    KString GetText(std::int32_t id) const;

    DrvLib::MMDevice& Device() const { return *device_; }
    ICacher* GetCacher() const { return cacher_.Get(); }
    CallBacks* GetHub() const { return hub_; }
    ILogger* GetLogger() const { return logger_; }
    ProgressAggregator* GetAggregator() const { return aggregator_; }
    bool IsAborted() const { return abort_.load(); }

    DrvLib::MMDevice* device_ = nullptr;
    AutoPtr<ICacher> cacher_;
    DrvLib::MediumType medium_;
    std::int32_t cacheStartLba_ = 0;
    std::int32_t startLba_ = 0;
    std::int32_t currentLba_ = 0;
    std::uint32_t submittedSectors_ = 0;
    WriteOptions options_;
    bool sendData_ = true;
    std::atomic<bool> abort_{false};
    bool changesMedium_ = false;
    std::int32_t result_ = 0;
    std::int32_t pollInterval_ = kInitialPollInterval;
    std::int32_t pollCountdown_ = 0;
    std::uint32_t bufferLength_ = 0;
    std::uint32_t bufferFree_ = 0;

private:
    // The steps of Run inside its exception guard.
    std::int32_t RunSteps();
    // Sets the cache's throttle from the drive buffer's fill after a released packet.
    void Throttle(ICacher& cacher) const;
    // The drive's progress indication (sense-key specific bytes 16-17) mapped and reported.
    void ReportDriveProgress(const DrvLib::SenseData& sense);
    // The result of a cacher that has finished, when it failed and nothing failed before.
    void TakeCacherResult(const ICacher& cacher);

    CallBacks* hub_;
    ProgressAggregator* aggregator_ = nullptr;
    ILogger* logger_;
    AutoPtr<ProgressGenerator> generator_;
};

} // namespace Projects
