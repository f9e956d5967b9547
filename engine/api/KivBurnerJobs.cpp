// The engine's long operations: each checks what it needs, builds its task list and starts a
// job on its device.
#include "api/KivBurner.h"
#include "jobs/ImageCreateTask.h"
#include "jobs/TrackSaveTask.h"

#include <memory>

namespace NewSDK {

namespace {

using Device = AutoPtr<DrvLib::MMDevice>;

} // namespace

EErrorCode KivBurner::CreateImage(const tagCreateImageParams& params, std::int32_t task) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        Device device = devices_.CurrentReadDevice();
        if (!device) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        if (TestDeviceReady(*device) != ERR_SDK_ERROR_NO) {
            return ERR_SCSI_ERROR_DISK_31;
        }
        AutoPtr<Projects::ITask> imageTask =
            Projects::CreateImageCreateTask(params, &hub_, static_cast<std::uint8_t>(task & 0xFF));
        if (!imageTask) {
            return ERR_SDK_ERROR_GENERAL;
        }
        return StartJob(std::move(device), ListOf(std::move(imageTask), true, true));
    });
}

EErrorCode KivBurner::SaveTrackToFile(std::int32_t index, std::int32_t track, const KString& path,
                                      ESaveTrackFileFormat format) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        if (devices_.GetSelectedCount() != 1) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        const std::int32_t number = static_cast<std::int16_t>(track & 0xFFFF);
        if (Projects::CheckSaveTrackFormat(format, number, devices_.CurrentReadDevice()) != 0) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        AutoPtr<Projects::ITask> saveTask =
            Projects::CreateSaveTrackTask(Projects::SaveTrackParams{number, format, path}, &hub_);
        if (!saveTask) {
            return ERR_SDK_ERROR_GENERAL;
        }
        AutoPtr<Projects::TaskList> list = ListOf(std::move(saveTask), false, true);
        Device device;
        const EErrorCode opened =
            devices_.OpenDevice(index, device, DeviceSelector::IndexCheck::Unchecked);
        if (opened != ERR_SDK_ERROR_NO) {
            return opened;
        }
        return StartJob(std::move(device), std::move(list));
    });
}

EErrorCode KivBurner::GetPossibleImageFormats(std::uint16_t& formats) {
    // The engine lock after all: the selection this reads changes under it.
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        Device device = devices_.CurrentReadDevice();
        if (!device) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        return Projects::DetectImageFormats(*device, formats);
    });
}

} // namespace NewSDK
