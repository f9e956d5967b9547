#include "jobs/VerifyFileTask.h"

#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "jobs/RingProducer.h"
#include "jobs/SessionFileReader.h"

#include <vector>

namespace Projects {

VerifyFileTask::VerifyFileTask(VerifyFileParams params, CallBacks* hub)
    : hub_(hub), params_(std::move(params)) {}

std::int32_t VerifyFileTask::Run(DrvLib::MMDevice& device) {
    const FileSys::FSObject* node = nullptr;
    const std::int32_t located = CatchToCode(ERR_SDK_ERROR_UNKNOWN, [&] {
        return LocateSessionNode(device, params_.root, params_.path, node, totalBytes_);
    });
    if (located != ERR_SDK_ERROR_NO) {
        return located;
    }
    const std::int32_t code = CatchToCode(ERR_SDK_ERROR_UNKNOWN, [&] {
        PostByteProgress(hub_, 0, totalBytes_);
        return VerifyNode(device, *node);
    });
    if (hub_ != nullptr) {
        hub_->PostVerifyDone(errorCount_);
    }
    return code;
}

std::int32_t VerifyFileTask::VerifyNode(DrvLib::MMDevice& device, const FileSys::FSObject& node) {
    if (const FileSys::File* file = node.AsFile()) {
        return VerifyOneFile(device, *file);
    }
    const FileSys::Directory* folder = node.AsDirectory();
    if (folder == nullptr) {
        return ERR_SDK_ERROR_GENERAL;
    }
    for (const FileSys::FSObject& child : *folder) {
        const std::int32_t code = VerifyNode(device, child);
        if (code != ERR_SDK_ERROR_NO) {
            return code;
        }
    }
    return ERR_SDK_ERROR_NO;
}

std::int32_t VerifyFileTask::VerifyOneFile(DrvLib::MMDevice& device, const FileSys::File& file) {
    const KString path = file.GetFullPath();
    if (file.GetSize() == 0) {
        if (hub_ != nullptr) {
            hub_->PostVerifyFile(path);
            hub_->PostProcess(0, 0, 0, 0, 0);
            hub_->PostProcess(1, 0, 0, 0, 0);
        }
        return ERR_SDK_ERROR_NO;
    }
    SetMaximumReadSpeed(device);
    SessionFileReader reader(device, file);
    if (hub_ != nullptr) {
        hub_->PostVerifyFile(path);
    }
    std::vector<std::uint8_t> chunk(SessionFileReader::kChunkBytes);
    while (!aborted_.load()) {
        const std::size_t bytes = reader.ReadNext(chunk.data());
        if (bytes == 0) {
            break;
        }
        bytesDone_ += static_cast<double>(bytes);
        PostByteProgress(hub_, bytesDone_, totalBytes_);
    }
    if (aborted_.load()) {
        return ERR_SDK_ERROR_ABORTED;
    }
    if (reader.BytesRead() < file.GetSize()) {
        ++errorCount_;
        if (hub_ != nullptr) {
            hub_->PostVerifyError(path, KString(u"Reading error"));
        }
    }
    return ERR_SDK_ERROR_NO;
}

AutoPtr<ITask> CreateVerifyFileTask(VerifyFileParams params, CallBacks* hub) {
    return AutoPtr<ITask>(std::make_unique<VerifyFileTask>(std::move(params), hub));
}

} // namespace Projects
