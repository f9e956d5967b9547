// Copying a file or a folder of an opened disc session into a folder of the computer.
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

struct ImportFileParams {
    // The session's root; not owned, null when no session is open.
    const FileSys::Directory* root = nullptr;
    // The file or folder in the session ('\'-separated).
    KString path;
    // The host folder that receives it; it must exist.
    KString destination;
    // Replace files that already exist at the target; without it such a file is left alone
    // and the import ends with 12.
    bool replaceExisting = false;
    // Whatever keeps the session's tree alive while the task exists (the session registry's use
    // of it); released with the task. May be empty.
    std::shared_ptr<const void> sessionHold;
};

// The one task of an import job. A file is read by a producer thread through the sector range
// reader into a 20 MiB ring while Run writes it; a folder is created beneath the destination
// and its children are copied into it in order, stopping at the first failure. Progress runs
// once from 0 to 1 over all the bytes of the node.
//
// Names from the session become host names only in their safe form: a name that is empty,
// "." or "..", or holds '/', '\' or NUL is percent-escaped as the session trees escape it.
// Folders and files are created beneath the destination without following symbolic links, and
// an existing file is replaced only with replaceExisting (then the old name is removed first, so
// nothing is written through a link).
//
// Results: 0; 23 device not ready; 2 no session; 8 path not in the session; 4 a node that is
// neither file nor folder, or a file that could not be read whole (the copy stops there, the
// partial file stays); 7 a folder or file that cannot be created; 12 a file that exists already;
// 138 aborted; a KException's code; 101 for any other exception.
class ImportFileTask final : public ITask {
public:
    ImportFileTask(ImportFileParams params, CallBacks* hub);

    std::int32_t Run(DrvLib::MMDevice& device) override;
    bool ChangesMedium() const noexcept override { return false; }
    std::uint64_t GetSize() const noexcept override { return 0; }
    void Abort() noexcept override { aborted_.store(true); }

    class HostFolder;

private:
    std::int32_t ImportNode(DrvLib::MMDevice& device, const FileSys::FSObject& node,
                            const HostFolder& destination);
    std::int32_t ImportOneFile(DrvLib::MMDevice& device, const FileSys::File& file,
                               const HostFolder& destination);

    CallBacks* hub_;
    ImportFileParams params_;
    std::atomic<bool> aborted_{false};
    double totalBytes_ = 0;
    double bytesDone_ = 0;
};

AutoPtr<ITask> CreateImportFileTask(ImportFileParams params, CallBacks* hub);

// The host name for a node's name: the name itself when it is safe, else its escaped form.
KString HostNameFor(const KString& name);

} // namespace Projects
