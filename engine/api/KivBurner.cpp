#include "api/KivBurner.h"

#include "drives/ImageDeviceFactory.h"
#include "foundation/KException.h"
#include "foundation/KLogger.h"
#include "foundation/KThread.h"
#include "jobs/ThreadedJob.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace NewSDK {

namespace {

std::mutex threadLibraryLock;
int liveEngines = 0;

} // namespace

KThreadLibInitializer::KThreadLibInitializer() {
    const std::lock_guard guard(threadLibraryLock);
    if (liveEngines++ == 0) {
        InitThreadLibrary();
    }
}

KThreadLibInitializer::~KThreadLibInitializer() {
    const std::lock_guard guard(threadLibraryLock);
    if (--liveEngines == 0) {
        ReleaseThreadLibrary();
    }
}

KivBurner::KivBurner() = default;

KivBurner::~KivBurner() {
    AbortAndWaitForJob();
    if (initialized_) {
        (void)DeInitialize();
    }
}

EErrorCode KivBurner::CodeOfCurrentException() noexcept {
    try {
        throw;
    } catch (const KException& e) {
        return static_cast<EErrorCode>(e.GetCode());
    } catch (...) {
        return ERR_SDK_ERROR_UNKNOWN;
    }
}

EErrorCode KivBurner::Initialize(EASPIInterface aspi, bool enableImageDevice) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        if (initialized_) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        initialized_ = true;
        KLogger& log = *KLogger::Instance();
        log.Line(u"Initializing");
        LogSystemInformation(log);
        devices_.Init(enableImageDevice, this);
        (void)hub_.Start();
        (void)devices_.SetASPI(aspi);
        return CreateProject(BURNER_DATA, -1);
    });
}

EErrorCode KivBurner::DeInitialize() {
    // A job still running calls back into this object when it ends, so it ends first.
    AbortAndWaitForJob();
    EErrorCode result = ERR_SDK_ERROR_NO;
    {
        KScopedLock guard(lock_);
        if (!initialized_) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        KLogger::Instance()->Line(u"Shutting down");
        (void)StopMpegAction();
        (void)DeleteProject();
        initialized_ = false;
    }
    // Stopping the hub and clearing its callbacks wait for a callback that runs, and that
    // callback may be waiting for the engine lock: both happen outside it.
    hub_.Stop();
    hub_.ResetCallbacks();
    return result;
}

EErrorCode KivBurner::ForceDeInitialize(bool /*flag*/) {
    return ERR_SDK_ERROR_NO;
}

void KivBurner::OnJobStarted(Projects::IThreadedJob* /*job*/) {
    // The starting operation still holds the lock: the job's work begins once it returns.
    KScopedLock guard(lock_);
}

void KivBurner::OnJobFinished(Projects::IThreadedJob* job) {
    KScopedLock guard(lock_);
    if (currentJob_ == job) {
        currentJob_ = nullptr;
    }
    ReleaseProject(jobProject_);
    hub_.PostJobDone();
}

EErrorCode KivBurner::StartJob(AutoPtr<Projects::IThreadedJob> job) {
    if (!job) {
        return ERR_SDK_ERROR_GENERAL;
    }
    currentJob_ = job.Get();
    if (job->Start() != 0) {
        currentJob_ = nullptr;
        return ERR_SDK_ERROR_GENERAL;
    }
    (void)job.Release(); // the job's thread owns it now
    return ERR_SDK_ERROR_NO;
}

EErrorCode KivBurner::StartJob(AutoPtr<DrvLib::MMDevice> device,
                               AutoPtr<Projects::TaskList> tasks) {
    return StartJob(Projects::CreateThreadedJob(this, std::move(device), std::move(tasks), &hub_));
}

AutoPtr<Projects::TaskList> KivBurner::ListOf(AutoPtr<Projects::ITask> task, bool eject,
                                              bool verify) {
    AutoPtr<Projects::TaskList> list(std::make_unique<Projects::TaskList>(eject, verify, &hub_));
    list->PushBack(std::move(task));
    return list;
}

EErrorCode KivBurner::Abort() {
    return Run(Busy::Allowed, [&] {
        Projects::IThreadedJob* job = currentJob_.load();
        if (job == nullptr) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        (void)job->Abort();
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::SetVerify(bool verify) {
    return Run(Busy::Allowed, [&] {
        Projects::IThreadedJob* job = currentJob_.load();
        if (job == nullptr) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        job->SetVerify(verify);
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetVerify(bool& verify) {
    return Run(Busy::Allowed, [&] {
        Projects::IThreadedJob* job = currentJob_.load();
        if (job == nullptr) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        verify = job->GetVerify();
        return ERR_SDK_ERROR_NO;
    });
}

void KivBurner::AbortAndWaitForJob() {
    {
        KScopedLock guard(lock_);
        if (currentJob_ == nullptr) {
            return;
        }
        (void)currentJob_.load()->Abort();
    }
    for (;;) {
        {
            KScopedLock guard(lock_);
            if (currentJob_ == nullptr) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

AutoPtr<DrvLib::MMDevice> KivBurner::CreateImageDevice(const KString& path) {
    const DrvLib::MediumType medium = currentProject_
                                          ? currentProject_->GetImageDeviceMediumType()
                                          : DrvLib::MediumType(DrvLib::MediumCode::CdRw);
    return DrvLib::CreateImageDeviceForFile(path, true, medium, [this](const KString& line) {
        if (ILogger* log = hub_.GetLogger()) {
            log->Line(line.Str());
        }
    });
}

EErrorCode KivBurner::OpenReadyDevice(std::int32_t deviceIndex, Ready ready,
                                      AutoPtr<DrvLib::MMDevice>& device, ErrorDeviceName* failing) {
    const EErrorCode opened = devices_.OpenDevice(deviceIndex, device);
    if (opened != ERR_SDK_ERROR_NO) {
        return opened;
    }
    return ready == Ready::Needed ? TestDeviceReady(*device, failing) : ERR_SDK_ERROR_NO;
}

} // namespace NewSDK
