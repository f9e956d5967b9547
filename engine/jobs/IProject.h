// The base of every project: its file tree, its burn options and the steps that turn it into a job.
#pragma once

#include "api/CallRecords.h"
#include "drives/DiscID.h"
#include "drives/MediumType.h"
#include "foundation/AutoPtr.h"
#include "foundation/EErrorCode.h"
#include "jobs/FileTree.h"
#include "jobs/TaskList.h"
#include "jobs/WriteOptions.h"

#include <cstdint>

namespace DrvLib {
class MMDevice;
}

namespace Projects {

// The task list CreateTasks fills; putting a new list in deletes the one it held.
using TaskListHolder = AutoPtr<TaskList>;

// Groups of tagOptions fields that a project type takes (GetSupportedOptions). TestBurn,
// PerformOPC, UnderrunProtection, CacheSize, Copies and AutoErase belong to no group and are
// always taken.
enum SupportedOption : std::uint32_t {
    kOptionVolumeLabel = 0x1,
    kOptionWriteMethod = 0x2,
    kOptionJoliet = 0x4,
    kOptionBoot = 0x8, // Bootable and BootImage
    kOptionFinalize = 0x10,
    kOptionVerify = 0x20,
    kOptionEject = 0x40,
    kOptionRockRidge = 0x80,
    kOptionPadDataTracks = 0x100,
};

// The smallest read-ahead cache a project keeps, in bytes.
inline constexpr std::int32_t kMinCacheSize = 524288;

// The option defaults that Init of the data projects sets.
void SetDataProjectDefaults(tagOptions& options);

// Life: created (every option not set), Init once, options and files given, Prepare against the
// recorder, CreateTasks for a job. Used on the thread that calls the engine, under its lock;
// SetOptions and GetOptions also while a job of this project runs (the tasks have their own
// copies by then).
class IProject : public FileSys::FileTree {
public:
    explicit IProject(CallBacks* hub);

    // Sets the project's option defaults; 0, or 1 when the project was initialised already.
    virtual EErrorCode Init() = 0;
    // The EProjectType value; -1 for a project without one.
    virtual std::int32_t GetProjectType() const = 0;
    // Writes GetOptions to a file: 0, or 140 when the file cannot be written.
    virtual EErrorCode SaveOptionsToFile(const KString& path);
    // Reads a file that SaveOptionsToFile wrote and applies it with SetOptions: 0; 16 when the
    // file cannot be opened; 15 when it is not such a file (the options stay as they were).
    virtual EErrorCode LoadOptionsFromFile(const KString& path);
    // The SupportedOption bits.
    virtual std::uint32_t GetSupportedOptions() const = 0;
    virtual bool IsMediumSupported(DrvLib::MediumType medium) const = 0;
    // The bytes the project burns.
    virtual std::uint64_t GetSize() const = 0;
    // Checks the medium and lays the project out.
    virtual EErrorCode Prepare(DrvLib::MMDevice& device) = 0;
    // Fills a new task list into the holder.
    virtual EErrorCode CreateTasks(DrvLib::MMDevice& device, TaskListHolder& holder) = 0;
    // The medium a virtual image recorder made for this project reports: CD-RW.
    virtual DrvLib::MediumType GetImageDeviceMediumType() const;

    // Takes the fields of the record that are set (not their not-set value) and that the
    // project supports; always 0. WriteMethod only as 0, 1 or 2; texts cut to leave room for
    // the terminator; CacheSize of at most kMinCacheSize becomes kMinCacheSize, a larger one is
    // rounded down to whole 2048-byte blocks; AutoErase is held at 0 while the project
    // continues a session. The reserved bytes are never taken.
    EErrorCode SetOptions(const tagOptions& options);
    // A copy in which every field of an unsupported group reads its not-set value, and
    // AutoErase reads 255 while the project continues a session.
    tagOptions GetOptions() const;
    // True when the project is an ISupportMultisession that holds a disc identity.
    bool IsContinuingSession() const;

    // The first steps of CreateTasks: a task list from GetOptions and the hub, put into the
    // holder (which deletes what it held); the list is returned.
    TaskList& NewTaskList(TaskListHolder& holder) const;
    // The recording task's parameters from GetOptions.
    WriteOptions MakeWriteOptions(std::int32_t writeSpeed, std::int32_t startLba) const;

protected:
    // The record as stored, for Init to set defaults without the mask.
    tagOptions& StoredOptions() { return options_; }

private:
    tagOptions options_;
};

// A project that can continue the last session of a disc. It holds the identity of that disc;
// none while the project starts a new disc.
class ISupportMultisession {
public:
    virtual ~ISupportMultisession();

    // Fills the project's tree from the root of the opened session it continues.
    virtual EErrorCode ImportPreviousSession(const FileSys::Directory& sessionRoot) = 0;

    // Replaces the identity (deleting the old one); null starts a new disc again.
    void AssignDiscID(AutoPtr<DrvLib::IDiscID> discId) { discId_ = std::move(discId); }
    const DrvLib::IDiscID* GetDiscID() const { return discId_.Get(); }
    bool HasDiscID() const { return discId_ != nullptr; }
    bool HasPreviousSession() const { return HasDiscID(); }

protected:
    ISupportMultisession() = default;
    ISupportMultisession(const ISupportMultisession&) = delete;
    ISupportMultisession& operator=(const ISupportMultisession&) = delete;

private:
    AutoPtr<DrvLib::IDiscID> discId_;
};

} // namespace Projects
