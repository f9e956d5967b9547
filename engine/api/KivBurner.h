// The engine object: the one owner of the hub, the device selection, the current project and the
// running job, and the rules every engine call follows.
#pragma once

#include "api/CallEnums.h"
#include "api/DeviceSelector.h"
#include "api/ErrorDeviceName.h"
#include "api/IImageDeviceFactory.h"
#include "drives/MMDevice.h"
#include "foundation/AutoPtr.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/KCriticalSection.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"
#include "jobs/IThreadedJob.h"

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

    // True while a job runs. Callers hold the engine lock.
    bool IsBusy() const { return currentJob_ != nullptr; }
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
    Projects::IThreadedJob* CurrentJob() const { return currentJob_; }

    // The code of the exception being handled: a KException's own, else 101.
    static EErrorCode CodeOfCurrentException() noexcept;

private:
    // Aborts a running job and waits, without the engine lock, until it has ended.
    void AbortAndWaitForJob();

    KCriticalSection lock_;
    bool initialized_ = false;
    bool useMaxWriteSpeed_ = false;
    bool useMaxReadSpeed_ = false;
    CallBacks hub_;
    Projects::IThreadedJob* currentJob_ = nullptr;
    DeviceSelector devices_;
    ErrorDeviceName errorDevice_;
};

} // namespace NewSDK
