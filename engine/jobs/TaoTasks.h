// Track-at-once recording of one track of 2048-byte sectors, with what differs per medium: the
// write parameters page, formatting or reserving before writing, closing, the buffer poll rate.
#pragma once

#include "drives/CommandRecords.h"
#include "jobs/WriteTaskBase.h"

#include <cstdint>

namespace Projects {

// Run with the device after the data is written (and only when data was really sent).
class ITaskFollowUp : public PolymorphicMix {
public:
    virtual void Run(DrvLib::MMDevice& device) = 0;
};

// Prepare: rewind, speed, start address, medium format, write parameters, track preparation and
// OPC, each step logged; failures that only touch preparation are logged and the run goes on,
// those that make writing impossible throw KException with the device's or formatter's code.
// Finish: the aggregator told, flush, close (only when data was sent), wait for the drive and,
// for the last task, the drive left clean. Finalize (last task): flush and reset the drive.
class TAOTask : public WriteTaskBase {
public:
    TAOTask(AutoPtr<ICacher> cacher, const WriteOptions* options, CallBacks* hub,
            AutoPtr<ITaskFollowUp> followUp = nullptr);

    // Logs the settings, reads page 05h, sets the common and the medium's fields, sends it and
    // reads back what the drive kept; sendData_ follows the kept Test Write bit of a test run.
    // False when the page cannot be read, sent or read back.
    virtual bool SetWriteParameters();

    std::uint16_t GetTrackNumber() const { return trackNumber_; }

protected:
    void Prepare() override;
    bool Finish() override;
    bool Finalize() override;
    void BeforeFirstPacket(const CachePacket& packet) override;

    virtual void CloseSession() = 0;
    virtual void FlushCache() = 0;
    virtual std::int32_t GetBufferPollInterval(std::int32_t kbPerSecond) = 0;
    virtual void CheckMediumFormat() {}
    virtual void PrepareTrack(std::int32_t kbPerSecond) = 0;
    virtual void FillWriteParamsPage(bool testWrite, bool underrunProtection, bool multisession,
                                     DrvLib::MediumType medium,
                                     DrvLib::WriteParametersPage& page) = 0;

    // Multisession is asked for whenever the disc is not to be finalised.
    bool Multisession() const { return !options_.Finalize; }
    bool IsLastTask() const { return (options_.LastTask & 0xFF) != 0; }
    // Sets the write speed; a failure is only logged.
    void SetSpeed(std::int32_t kbPerSecond);
    // A close (or reserve) step that failed: the text and the sense, and the run goes on.
    void LogCloseError(const char16_t* text) const;
    // WaitForReady (10000, 1000), a timeout only logged.
    void WaitReady();
    // The DVD-R and DVD-RW reservation: a track of the cache's sector count.
    void ReserveTrack(const char* logFormat, const char16_t* errorText);
    // The drive left clean: the plain write parameters, the fastest read speed.
    void ResetDrive();

    std::uint16_t trackNumber_ = 0;
    AutoPtr<ITaskFollowUp> followUp_;
};

// CD-R and CD-RW.
class CDTAOTask final : public TAOTask {
public:
    using TAOTask::TAOTask;

protected:
    void CloseSession() override;
    void FlushCache() override;
    std::int32_t GetBufferPollInterval(std::int32_t) override { return 5; }
    void PrepareTrack(std::int32_t) override {}
    void FillWriteParamsPage(bool testWrite, bool underrunProtection, bool multisession,
                             DrvLib::MediumType medium, DrvLib::WriteParametersPage& page) override;
};

class DVDTAOTask : public TAOTask {
public:
    using TAOTask::TAOTask;

    // The DVD poll table: 5 packets at 1200 to 1600 KB/s, 14 above 2400 to 2900 and above 3000
    // to 3800, 27 above 4000 to 6500, else 40 (speeds compared as DeviceSpeed).
    static std::int32_t DvdPollInterval(std::int32_t kbPerSecond);

protected:
    // Every DVD close but DVD-RAM's begins here: the parameters again for the last task.
    void CloseSession() override;
    void FlushCache() override;
    std::int32_t GetBufferPollInterval(std::int32_t kbPerSecond) override {
        return DvdPollInterval(kbPerSecond);
    }
};

// DVD+R and DVD+R DL.
class DVDRPlusTask final : public DVDTAOTask {
public:
    using DVDTAOTask::DVDTAOTask;

protected:
    void CloseSession() override;
    void PrepareTrack(std::int32_t kbPerSecond) override { SetSpeed(kbPerSecond); }
    void FillWriteParamsPage(bool testWrite, bool underrunProtection, bool multisession,
                             DrvLib::MediumType medium, DrvLib::WriteParametersPage& page) override;
};

class DVDRMinusTask final : public DVDTAOTask {
public:
    using DVDTAOTask::DVDTAOTask;

protected:
    void CloseSession() override;
    void PrepareTrack(std::int32_t kbPerSecond) override;
    void FillWriteParamsPage(bool testWrite, bool underrunProtection, bool multisession,
                             DrvLib::MediumType medium, DrvLib::WriteParametersPage& page) override;
};

class DVDRAMTask final : public DVDTAOTask {
public:
    using DVDTAOTask::DVDTAOTask;

protected:
    void CloseSession() override {}
    void PrepareTrack(std::int32_t) override {}
    void FillWriteParamsPage(bool testWrite, bool underrunProtection, bool multisession,
                             DrvLib::MediumType medium, DrvLib::WriteParametersPage& page) override;
};

// DVD+RW and DVD+RW DL.
class DVDRWPlusTask final : public DVDTAOTask {
public:
    using DVDTAOTask::DVDTAOTask;

protected:
    void CloseSession() override;
    void PrepareTrack(std::int32_t kbPerSecond) override;
    void FillWriteParamsPage(bool testWrite, bool underrunProtection, bool multisession,
                             DrvLib::MediumType medium, DrvLib::WriteParametersPage& page) override;
    // A format the drive cannot write (30/05, 30/06) before anything was written: format again
    // (once) and write the packet again. Otherwise it is a write error like any other.
    bool OnWriteError(const DrvLib::SenseCode& sense) override;

private:
    bool reformatted_ = false;
};

// DVD-RW, restricted overwrite (7) or sequential (9).
class DVDRWMinusTask final : public DVDTAOTask {
public:
    using DVDTAOTask::DVDTAOTask;

protected:
    void CloseSession() override;
    void CheckMediumFormat() override;
    void PrepareTrack(std::int32_t kbPerSecond) override;
    void FillWriteParamsPage(bool testWrite, bool underrunProtection, bool multisession,
                             DrvLib::MediumType medium, DrvLib::WriteParametersPage& page) override;
};

class BDTAOTask : public TAOTask {
public:
    using TAOTask::TAOTask;

protected:
    void FlushCache() override;
    void PrepareTrack(std::int32_t kbPerSecond) override { SetSpeed(kbPerSecond); }
    // The page stays as the drive reported it, bar the common fields.
    void FillWriteParamsPage(bool, bool, bool, DrvLib::MediumType,
                             DrvLib::WriteParametersPage&) override {}
    // The disc information unit logged, then the disc formatted unless it holds data.
    void FormatWhenBlank(const char16_t* notFormattedText, bool recordable);
};

class BDRTask final : public BDTAOTask {
public:
    using BDTAOTask::BDTAOTask;

protected:
    void CloseSession() override;
    std::int32_t GetBufferPollInterval(std::int32_t) override { return 30; }
    void CheckMediumFormat() override;
};

class BDRETask final : public BDTAOTask {
public:
    using BDTAOTask::BDTAOTask;

protected:
    void CloseSession() override {}
    std::int32_t GetBufferPollInterval(std::int32_t) override { return 10; }
    void CheckMediumFormat() override;
};

} // namespace Projects
