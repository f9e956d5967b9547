// The engine's recording and erasing operations: the medium checks before a burn, the task
// list of a project, and the erase job.
#include "api/KivBurner.h"
#include "drives/MediumInfo.h"
#include "drives/SenseCode.h"
#include "jobs/EraseTask.h"
#include "jobs/ImageProject.h"

#include <memory>

namespace NewSDK {

namespace {

using Device = AutoPtr<DrvLib::MMDevice>;

EErrorCode DeviceError(const DrvLib::MMDevice& device) {
    return static_cast<EErrorCode>(DrvLib::GetDeviceErrorCode(device));
}

bool AutoErase(const Projects::IProject& project) {
    return project.GetOptions().AutoErase == 1;
}

} // namespace

EErrorCode KivBurner::RecordingSpeed(DrvLib::MMDevice& device, std::int32_t& speed) {
    if (useMaxWriteSpeed_) {
        std::int32_t maximum = 0;
        if (device.GetMaxDeviceWriteSpeed(maximum)) {
            (void)device.SetDeviceWriteSpeed(maximum);
        }
    }
    if (!device.GetDeviceWriteSpeed(speed)) {
        return DeviceError(device);
    }
    return ERR_SDK_ERROR_NO;
}

EErrorCode KivBurner::PrepareProject(Projects::IProject& project) {
    KScopedLock guard(lock_);
    Device device = devices_.CurrentBurnDevice();
    if (!device) {
        return ERR_SDK_ERROR_NO;
    }
    if (TestDeviceReady(*device, &errorDevice_) != ERR_SDK_ERROR_NO) {
        return ERR_SCSI_ERROR_DISK_31;
    }
    const DrvLib::MediumType medium = device->GetMediumType();
    if (medium.GetCode() == 0) {
        return DeviceError(*device);
    }
    const bool writable = DrvLib::IsMediumWritable(*device);
    if (!writable && !(medium.IsRewritable() && AutoErase(project))) {
        errorDevice_.Keep(*device);
        return ERR_SCSI_ERROR_DISK_29;
    }
    if (const auto* multisession = dynamic_cast<const Projects::ISupportMultisession*>(&project);
        multisession != nullptr && multisession->HasDiscID()) {
        const AutoPtr<DrvLib::IDiscID> disc = device->GetDiscID();
        if (!disc || !disc->Equals(*multisession->GetDiscID())) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        if (!writable) {
            return ERR_SCSI_ERROR_DISK_29;
        }
    }
    if (!project.IsMediumSupported(medium)) {
        return ERR_SCSI_ERROR_DISK_30;
    }
    return project.Prepare(*device);
}

EErrorCode KivBurner::BurnProject(Projects::IProject& project) {
    KScopedLock guard(lock_);
    if (IsBusy()) {
        return ERR_SDK_ERROR_BURN_IN_PROGRESS;
    }
    Device device = devices_.CurrentBurnDevice();
    if (!device) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    if (TestDeviceReady(*device, &errorDevice_) != ERR_SDK_ERROR_NO) {
        return ERR_SCSI_ERROR_DISK_31;
    }
    const auto* multisession = dynamic_cast<const Projects::ISupportMultisession*>(&project);
    const bool continuing = multisession != nullptr && multisession->HasPreviousSession();
    const DrvLib::MediumType medium = device->GetMediumType();
    const bool eraseFirst = medium.IsRewritable() && AutoErase(project) &&
                            !DrvLib::IsMediumBlank(*device) && !continuing;
    const bool writable = DrvLib::IsMediumWritable(*device);
    if (!writable && !eraseFirst) {
        errorDevice_.Keep(*device);
        return ERR_SCSI_ERROR_DISK_29;
    }
    if (eraseFirst && !DrvLib::IsMediumErasable(*device)) {
        return ERR_SCSI_ERROR_DISK_32;
    }
    if (!project.IsMediumSupported(medium)) {
        return ERR_SCSI_ERROR_DISK_30;
    }
    if (writable && eraseFirst) {
        const EErrorCode checked = CheckMediumForProject(project, 0, true);
        if (checked != ERR_SDK_ERROR_NO) {
            return checked;
        }
    }
    std::int32_t speed = 0;
    const EErrorCode speedRead = RecordingSpeed(*device, speed);
    if (speedRead != ERR_SDK_ERROR_NO) {
        return speedRead;
    }
    Projects::TaskListHolder tasks;
    const EErrorCode created = project.CreateTasks(*device, tasks);
    if (created != ERR_SDK_ERROR_NO) {
        errorDevice_.Keep(*device);
        return created;
    }
    if (!tasks) {
        return ERR_SDK_ERROR_GENERAL;
    }
    if (eraseFirst) {
        AutoPtr<Projects::ITask> erase = Projects::CreateEraseTask({1, speed, 1}, &hub_);
        if (!erase) {
            return ERR_SDK_ERROR_GENERAL;
        }
        tasks->PushFront(std::move(erase));
    }
    return StartJob(std::move(device), std::move(tasks));
}

EErrorCode KivBurner::BurnISO(const KString& image, const tagOptions& options) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        ReleaseProject(jobProject_);
        jobProject_ = Projects::CreateImageProject(&hub_);
        Projects::IProject& project = *jobProject_;
        (void)project.Init();
        const EErrorCode added = project.AddFile(image, KString(), KString(), 0);
        if (added != ERR_SDK_ERROR_NO) {
            return added;
        }
        (void)project.SetOptions(options);
        const EErrorCode prepared = PrepareProject(project);
        if (prepared != ERR_SDK_ERROR_NO) {
            return prepared;
        }
        return BurnProject(project);
    });
}

EErrorCode KivBurner::Burn() {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        if (!currentProject_) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        return BurnProject(*currentProject_);
    });
}

EErrorCode KivBurner::Prepare() {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        if (!currentProject_) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        if (IsBusy()) {
            return ERR_SDK_ERROR_BURN_IN_PROGRESS;
        }
        return PrepareProject(*currentProject_);
    });
}

EErrorCode KivBurner::Erase(bool fast, bool eject) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        Device device = devices_.CurrentBurnDevice();
        if (!device) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        if (TestDeviceReady(*device) != ERR_SDK_ERROR_NO) {
            return ERR_SCSI_ERROR_DISK_31;
        }
        if (!DrvLib::IsMediumErasable(*device)) {
            return ERR_SCSI_ERROR_DISK_32;
        }
        std::int32_t speed = 0;
        const EErrorCode speedRead = RecordingSpeed(*device, speed);
        if (speedRead != ERR_SDK_ERROR_NO) {
            return speedRead;
        }
        AutoPtr<Projects::ITask> task = Projects::CreateEraseTask({fast ? 1 : 0, speed, 1}, &hub_);
        if (!task) {
            return ERR_SDK_ERROR_GENERAL;
        }
        return StartJob(std::move(device), ListOf(std::move(task), eject, true));
    });
}

} // namespace NewSDK
