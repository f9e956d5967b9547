// Reading back every sector of a file or folder of an opened disc session, to find the files
// that cannot be read.
#pragma once

#include "foundation/AutoPtr.h"
#include "foundation/FSObject.h"
#include "foundation/KString.h"
#include "jobs/ITask.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CallBacks;

namespace Projects {

struct VerifyFileParams {
    // The session's root; not owned, null when no session is open.
    const FileSys::Directory* root = nullptr;
    // The file or folder in the session ('\'-separated).
    KString path;
    // Whatever keeps the session's tree alive while the task exists; may be empty.
    std::shared_ptr<const void> sessionHold;
};

// The one task of a file-verify job, on the job thread alone. Every file of the node is read
// whole (the data is compared with nothing); a file that cannot be read to its end gets one
// VerifyError "Reading error" and the verification goes on with the next. After the node,
// also after an exception or an abort, VerifyDone carries the number of such files; it is not
// posted when the device, the session or the path is missing.
//
// Results: 0 (unreadable files too); 23 device not ready; 2 no session; 8 path not in the
// session; 4 a node that is neither file nor folder; 138 aborted; a KException's code; 101
// for any other exception.
class VerifyFileTask final : public ITask {
public:
    VerifyFileTask(VerifyFileParams params, CallBacks* hub);

    std::int32_t Run(DrvLib::MMDevice& device) override;
    bool ChangesMedium() const noexcept override { return false; }
    std::uint64_t GetSize() const noexcept override { return 0; }
    void Abort() noexcept override { aborted_.store(true); }

    std::int32_t GetErrorCount() const { return errorCount_; }

private:
    std::int32_t VerifyNode(DrvLib::MMDevice& device, const FileSys::FSObject& node);
    std::int32_t VerifyOneFile(DrvLib::MMDevice& device, const FileSys::File& file);

    CallBacks* hub_;
    VerifyFileParams params_;
    std::atomic<bool> aborted_{false};
    double totalBytes_ = 0;
    double bytesDone_ = 0;
    std::int32_t errorCount_ = 0;
};

AutoPtr<ITask> CreateVerifyFileTask(VerifyFileParams params, CallBacks* hub);

} // namespace Projects
