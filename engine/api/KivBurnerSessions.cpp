// The engine's disc-session calls, and the jobs that read the files of an open session.
#include "api/KivBurner.h"
#include "foundation/KPathString.h"
#include "foundation/PathFunctions.h"
#include "jobs/ImportFileTask.h"
#include "jobs/VerifyFileTask.h"

#include <memory>

namespace NewSDK {

namespace {

using Device = AutoPtr<DrvLib::MMDevice>;

} // namespace

EErrorCode KivBurner::OpenDiskSession(std::int32_t index, std::int32_t session, void*& handle,
                                      std::uint32_t fileSystems) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        handle = nullptr;
        if (session == 0) {
            return OpenProjectTree(handle);
        }
        Device device;
        const EErrorCode opened =
            devices_.OpenDevice(index, device, DeviceSelector::IndexCheck::Unchecked);
        if (opened != ERR_SDK_ERROR_NO) {
            return opened;
        }
        return sessions_.Open(device.Get(), session, handle,
                              FileSys::KindFromFileSystemBits(fileSystems));
    });
}

EErrorCode KivBurner::CloseDiskSession(void* session) {
    return Run(Busy::Allowed, [&] {
        (void)sessions_.Close(session);
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::OpenDirectory(void* session, const KString& path, void*& directory) {
    return Run(Busy::Refused, [&] {
        KPathString normalized(path);
        normalized.Normalize();
        directory = sessions_.OpenDirectory(session, normalized);
        return directory != nullptr ? ERR_SDK_ERROR_NO : ERR_SCSI_ERROR_PARAM_10;
    });
}

EErrorCode KivBurner::CloseDirectory(void* directory) {
    return Run(Busy::Allowed, [&] {
        (void)sessions_.CloseDirectory(directory);
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetNumberOfFiles(void* directory, std::int32_t& count) {
    return Run(Busy::Allowed, [&] { return sessions_.GetNumberOfFiles(directory, count); });
}

EErrorCode KivBurner::ReadDirectory(void* directory, std::int32_t index, tagFileEntry& entry) {
    return Run(Busy::Refused, [&] { return sessions_.ReadDirectory(directory, index, entry); });
}

EErrorCode KivBurner::ReadFileContents(void* session, const KString& path, std::uint64_t offset,
                                       std::uint8_t* buffer, std::int32_t size,
                                       std::int32_t& read) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        Device device = devices_.CurrentBurnDevice();
        if (!device) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        std::size_t got = 0;
        const EErrorCode result = sessions_.ReadFileContents(
            device.Get(), session, path, offset,
            std::span<std::uint8_t>(buffer, static_cast<std::size_t>(size)), got);
        read = static_cast<std::int32_t>(got);
        return result;
    });
}

EErrorCode KivBurner::GetUDFVolumeInformation(void* session, tagUDFVolumeInfo& info) {
    return Run(Busy::Refused, [&] { return sessions_.GetUDFVolumeInformation(session, info); });
}

EErrorCode KivBurner::GetISOVolumeInformation(void* session, tagISOVolumeInfo& info) {
    return Run(Busy::Refused, [&] { return sessions_.GetISOVolumeInformation(session, info); });
}

EErrorCode KivBurner::GetBootVolumeInformation(void* session, tagBootVolumeInfo& info) {
    return Run(Busy::Refused, [&] { return sessions_.GetBootVolumeInformation(session, info); });
}

EErrorCode KivBurner::OpenProjectTree(void*& handle) {
    if (!currentProject_) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    return sessions_.RegisterTree(currentProject_.Get(), currentProject_->GetRoot(), handle);
}

std::shared_ptr<const void> KivBurner::HoldSession(void* session) {
    if (!sessions_.AddUse(session)) {
        return nullptr;
    }
    // Given back on the job's thread as its task goes, before the job ends; the engine waits
    // for a running job before it goes away, so it is still there.
    return std::shared_ptr<const void>(session, [this](const void* held) {
        KScopedLock guard(lock_);
        (void)sessions_.Close(const_cast<void*>(held));
    });
}

EErrorCode KivBurner::ImportFile(void* session, const KString& source, const KString& destination) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        if (devices_.GetSelectedCount() != 1) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        Device device = devices_.DeviceFor(DeviceSelector::kSelectedReadDevice);
        if (!device) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        if (!IsValidPath(destination, true)) {
            return ERR_SDK_ERROR_INVALID_PATH;
        }
        std::shared_ptr<const void> hold = HoldSession(session);
        Projects::ImportFileParams params;
        params.root = sessions_.SessionRoot(session);
        params.path = source;
        params.destination = destination;
        params.sessionHold = std::move(hold);
        AutoPtr<Projects::ITask> task = Projects::CreateImportFileTask(params, &hub_);
        if (!task) {
            return ERR_SDK_ERROR_GENERAL;
        }
        return StartJob(std::move(device), ListOf(std::move(task), false, true));
    });
}

EErrorCode KivBurner::VerifyFile(void* session, const KString& path) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        if (devices_.GetSelectedCount() != 1) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        Device device = devices_.DeviceFor(DeviceSelector::kSelectedReadDevice);
        if (!device) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        // The verify job holds a use of the session too, so a client that closes it meanwhile
        // cannot take the tree away from under the job.
        Projects::VerifyFileParams params;
        params.sessionHold = HoldSession(session);
        params.root = sessions_.SessionRoot(session);
        params.path = path;
        AutoPtr<Projects::ITask> task = Projects::CreateVerifyFileTask(params, &hub_);
        if (!task) {
            return ERR_SDK_ERROR_GENERAL;
        }
        return StartJob(std::move(device), ListOf(std::move(task), false, true));
    });
}

} // namespace NewSDK
