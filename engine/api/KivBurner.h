// The engine object: the one owner of the hub, the device selection, the current project and the
// running job, and the rules every engine call follows.
#pragma once

#include "api/CallEnums.h"
#include "api/CallRecords.h"
#include "api/DeviceCapabilities.h"
#include "api/DeviceSelector.h"
#include "api/ErrorDeviceName.h"
#include "api/HandleTable.h"
#include "api/IImageDeviceFactory.h"
#include "drives/MMDevice.h"
#include "foundation/AutoPtr.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/KCriticalSection.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"
#include "jobs/IThreadedJob.h"
#include "jobs/TaskList.h"

#include <atomic>
#include <cstdint>

namespace NewSDK {

// Counts live engine objects; the first sets up the thread library, the last tears it down.
class KThreadLibInitializer {
protected:
    KThreadLibInitializer();
    ~KThreadLibInitializer();
    KThreadLibInitializer(const KThreadLibInitializer&) = delete;
    KThreadLibInitializer& operator=(const KThreadLibInitializer&) = delete;
};

// Every operation answers an EErrorCode and lets no exception out. Lock order: the engine lock,
// then a job's own lock, then the hub's, then the logger's (see jobs/IThreadedJob.h).
class KivBurner : public Projects::IThreadedJobCallback,
                  public IImageDeviceFactory,
                  NonCopyableMix,
                  KThreadLibInitializer {
public:
    KivBurner();
    // Runs DeInitialize when still initialised; a job still running is aborted and waited for
    // first, since it calls back into this object when it ends.
    ~KivBurner() override;

    EErrorCode Initialize(EASPIInterface aspi, bool enableImageDevice);
    EErrorCode DeInitialize();
    EErrorCode ForceDeInitialize(bool flag);
    bool IsInitialized() const { return initialized_; }

    // True while a job runs. Starting and ending a job happen under the engine lock.
    bool IsBusy() const { return currentJob_.load() != nullptr; }
    CallBacks& GetCallBacks() { return hub_; }
    DeviceSelector& Devices() { return devices_; }
    KCriticalSection& Lock() { return lock_; }

    // The job-thread notifications.
    void OnJobStarted(Projects::IThreadedJob* job) override;
    void OnJobFinished(Projects::IThreadedJob* job) override;

    // The image-file drive for a path, with the medium code the current project asks for.
    AutoPtr<DrvLib::MMDevice> CreateImageDevice(const KString& path) override;

    // The speed switches of SetBurnSpeed and SetReadSpeed with speed 0.
    bool UseMaximumWriteSpeed() const { return useMaxWriteSpeed_; }
    bool UseMaximumReadSpeed() const { return useMaxReadSpeed_; }
    void SetUseMaximumWriteSpeed(bool on) { useMaxWriteSpeed_ = on; }
    void SetUseMaximumReadSpeed(bool on) { useMaxReadSpeed_ = on; }

    // The short name of the device of the last device error; GetErrorDeviceName takes it.
    ErrorDeviceName& ErrorDevice() { return errorDevice_; }

    // --- Device selection, devices, media and tracks. Outs are written only on success unless
    // a comment says otherwise.

    EErrorCode SetASPI(std::int32_t kind);
    EErrorCode GetASPI(std::int32_t& kind);
    EErrorCode EnableImageDevice(bool on);
    EErrorCode RescanDevices();
    EErrorCode SetBurnDevice(char16_t letter);
    EErrorCode AddBurnDevice(char16_t letter);
    EErrorCode RemoveBurnDevice(char16_t letter);
    EErrorCode SetReadDevice(char16_t letter);
    EErrorCode GetReadDevice(char16_t& letter);
    // Neither takes the engine lock.
    EErrorCode SetImageFilePath(const KString& path);
    KString GetImageFilePath() const;
    EErrorCode GetActiveDevicesCount(std::int32_t& count);
    // One entry of kDeviceEntryUnits units per device, each cut to 49 characters.
    EErrorCode GetDevices(char16_t* entries, std::int32_t& count, bool burnersOnly);
    static constexpr std::size_t kDeviceEntryUnits = 50;
    // The letters of the selected burn devices ("#" for the image-file drive); empty, 0, when
    // none is selected.
    EErrorCode GetBurnDevice(KString& letters);
    EErrorCode GetErrorDeviceName(char16_t* buffer, std::int32_t length);
    EErrorCode EnableMCNDisabling(bool disable);

    EErrorCode GetDeviceInformation(std::int32_t index, char16_t* vendor, char16_t* product,
                                    char16_t* revision);
    EErrorCode GetDeviceInformationEx(std::int32_t index, tagExtendedDeviceInformation& out);
    EErrorCode GetDeviceCapabilities(std::int32_t index, std::uint32_t words[2]);
    EErrorCode GetDeviceCapabilitiesHandle(std::int32_t index, std::int32_t& handle);
    // Neither takes the engine lock.
    EErrorCode ReleaseDeviceCapabilities(std::int32_t handle);
    EErrorCode AnalyseDeviceCapability(std::int32_t handle, std::uint32_t low, std::uint32_t high,
                                       bool& has);
    EErrorCode IsDeviceReady(std::int32_t index, bool& ready);
    EErrorCode EjectDevice(std::int32_t index, bool eject);
    EErrorCode LockMedium(std::int32_t index, bool lock);
    EErrorCode SetRegionalCode(std::int32_t index, std::int32_t region);

    EErrorCode GetMediumInformation(std::int32_t index, tagMediumInformation& out);
    EErrorCode GetSessionInformation(std::int32_t index, std::int32_t session,
                                     tagSessionInformation& out);
    EErrorCode GetTrackInformation(std::int32_t index, std::int32_t track,
                                   tagTrackInformation& out);
    EErrorCode GetTrackFormatEx(std::int32_t index, std::int32_t track, std::uint8_t& format);
    // The 12 characters of the ISRC, no terminating zero.
    EErrorCode GetTrackISRC(std::int32_t index, std::int32_t track, char16_t isrc[12]);
    // A null array or a count of 0 asks for the count only.
    EErrorCode GetTrackIndexes(std::int32_t index, std::int32_t track, std::int32_t* indexes,
                               std::int32_t& count);
    EErrorCode CloseSession(std::int32_t index);

    // --- The running job.

    // 1 when no job runs.
    EErrorCode Abort();
    EErrorCode SetVerify(bool verify);
    EErrorCode GetVerify(bool& verify);

    // --- Speeds, sectors and the calls whose work lies off the engine's roads.

    // The out value is -1 unless the call succeeds.
    EErrorCode GetReadSpeed(std::int32_t index, std::int32_t& kbPerSecond);
    EErrorCode GetBurnSpeed(std::int32_t index, std::int32_t& kbPerSecond);
    EErrorCode GetMaxReadSpeed(std::int32_t index, std::int32_t& kbPerSecond);
    EErrorCode GetMaxBurnSpeed(std::int32_t index, std::int32_t& kbPerSecond);
    // Speed 0 asks for the drive's maximum, now and before every later recording.
    EErrorCode SetReadSpeed(std::int32_t index, std::int32_t kbPerSecond);
    EErrorCode SetBurnSpeed(std::int32_t index, std::int32_t kbPerSecond);
    EErrorCode ConvertSpeedFromKBPerSec(std::int32_t kbPerSecond, float& multiple);
    // A null array only counts; count is in/out: the room, then the entries written.
    EErrorCode GetPossibleBurnSpeeds(std::int32_t index, TSSpeed* speeds, std::int32_t& count);
    EErrorCode GetPossibleReadSpeeds(std::int32_t index, TSSpeed* speeds, std::int32_t& count);
    // size: the buffer's bytes, which must hold count sectors of the chosen size.
    EErrorCode ReadSectors(std::int32_t index, std::int32_t first, std::int32_t count,
                           std::int32_t format, std::uint8_t* buffer, std::int32_t size);
    EErrorCode GetMediumFreedbId(std::int32_t index, char16_t id[9]);

    EErrorCode CopyDisk(const tagCopyDiskParams& params);
    EErrorCode GrabAudioTrack(const tagGrabAudioParams& params, std::int32_t track,
                              const KString& path);
    EErrorCode PlayAudioTrack(std::int32_t track);
    EErrorCode PlayAudioFile(const KString& path);
    EErrorCode GetPlayTime(const KString& path, std::int32_t* seconds);
    EErrorCode GetPrecisePlayTime(const KString& path, double* seconds);
    EErrorCode AudioFileStop();

    // --- The operation template, one helper per rule.

    enum class Busy : std::uint8_t { Refused, Allowed };
    enum class Ready : std::uint8_t { NotNeeded, Needed };

    // Runs body() under the engine lock: 27 first while a job runs (unless allowed), a
    // KException's code, 101 for any other exception.
    template <class Body>
    EErrorCode Run(Busy busy, Body&& body) noexcept {
        try {
            KScopedLock guard(lock_);
            if (busy == Busy::Refused && IsBusy()) {
                return ERR_SDK_ERROR_BURN_IN_PROGRESS;
            }
            return static_cast<EErrorCode>(body());
        } catch (...) {
            return CodeOfCurrentException();
        }
    }

    // Run, with the device of an engine call's device index opened first (3 for a bad index,
    // 1 for no device) and, when asked, its readiness tested (23). body(device) may keep the
    // device by moving it away (a job takes it). A failed ready test keeps the device's name
    // in failing when it is given.
    template <class Body>
    EErrorCode RunOnDevice(std::int32_t deviceIndex, Ready ready, Body&& body,
                           ErrorDeviceName* failing = nullptr) noexcept {
        return Run(Busy::Refused, [&]() -> std::int32_t {
            AutoPtr<DrvLib::MMDevice> device;
            const EErrorCode opened = OpenReadyDevice(deviceIndex, ready, device, failing);
            if (opened != ERR_SDK_ERROR_NO) {
                return opened;
            }
            return body(device);
        });
    }

    // The device of an index, as RunOnDevice opens it.
    EErrorCode OpenReadyDevice(std::int32_t deviceIndex, Ready ready,
                               AutoPtr<DrvLib::MMDevice>& device,
                               ErrorDeviceName* failing = nullptr);

    // Makes the job the current one and starts it (the engine lock is held): 4 when no thread
    // starts. On 0 the job's thread owns the job.
    EErrorCode StartJob(AutoPtr<Projects::IThreadedJob> job);
    // A job of the tasks on the device, started as above; 4 when it cannot be made.
    EErrorCode StartJob(AutoPtr<DrvLib::MMDevice> device, AutoPtr<Projects::TaskList> tasks);
    Projects::IThreadedJob* CurrentJob() const { return currentJob_; }

    // The code of the exception being handled: a KException's own, else 101.
    static EErrorCode CodeOfCurrentException() noexcept;

private:
    enum class SpeedKind : std::uint8_t { Read, Write };
    EErrorCode GetSpeed(std::int32_t index, SpeedKind kind, bool current, std::int32_t& out);
    EErrorCode SetSpeed(std::int32_t index, SpeedKind kind, std::int32_t kbPerSecond);
    EErrorCode PossibleSpeeds(std::int32_t index, SpeedKind kind, TSSpeed* speeds,
                              std::int32_t& count);

    // Aborts a running job and waits, without the engine lock, until it has ended.
    void AbortAndWaitForJob();

    KCriticalSection lock_;
    bool initialized_ = false;
    bool useMaxWriteSpeed_ = false;
    bool useMaxReadSpeed_ = false;
    CallBacks hub_;
    std::atomic<Projects::IThreadedJob*> currentJob_{nullptr};
    DeviceSelector devices_;
    ErrorDeviceName errorDevice_;
    HandleTable<DeviceCapabilities> capabilities_;
};

} // namespace NewSDK
