// The engine object: the one owner of the hub, the device selection, the current project and the
// running job, and the rules every engine call follows.
#pragma once

#include "api/CallEnums.h"
#include "api/CallRecords.h"
#include "api/DeviceCapabilities.h"
#include "api/DeviceSelector.h"
#include "api/DiskSessionRegistry.h"
#include "api/ErrorDeviceName.h"
#include "api/HandleTable.h"
#include "api/IImageDeviceFactory.h"
#include "api/TessaryApi.h"
#include "drives/MMDevice.h"
#include "foundation/AutoPtr.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/KCriticalSection.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"
#include "jobs/IProject.h"
#include "jobs/IThreadedJob.h"
#include "jobs/TaskList.h"

#include <atomic>
#include <cstdint>
#include <memory>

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

    // --- The current project: life, file tree, options and setting blocks.

    // session: the disc session the new project continues, -1 for a new disc.
    EErrorCode CreateProject(std::int32_t type, std::int32_t session);
    EErrorCode DeleteProject();
    EErrorCode GetProjectType(std::int32_t& type);
    EErrorCode ClearAll();
    EErrorCode GetImageSize(double& bytes);
    EErrorCode AddFile(const tagFileAdd& file);
    EErrorCode AddDir(const tagDirAdd& folder);
    EErrorCode CreateDir(const tagNameAndPath& folder);
    EErrorCode RemoveFile(const tagNameAndPath& file);
    EErrorCode RemoveDir(const tagPath& folder);
    EErrorCode RenameFile(const tagNameAndPath& paths);
    EErrorCode RenameDir(const tagNameAndPath& paths);
    EErrorCode SetOptions(const tagOptions& options);
    EErrorCode GetOptions(tagOptions& options);
    EErrorCode SetISOInfoEx(const tagISOInfoEx& info);
    EErrorCode GetISOInfoEx(tagISOInfoEx& info);
    EErrorCode SetUDFOptions(const tagUDFOptions& options);
    EErrorCode GetUDFOptions(tagUDFOptions& options);
    EErrorCode SetBootInfoEx(const tagBootInfoEx& info);
    EErrorCode GetBootInfoEx(tagBootInfoEx& info);
    EErrorCode SetCompressEncrypt(const tagCompressEncryptInfo& info);
    EErrorCode GetCompressEncrypt(tagCompressEncryptInfo& info);
    EErrorCode SetDVDVideoOptions(const tagDVDVideoOptions& options);
    EErrorCode GetDVDVideoOptions(tagDVDVideoOptions& options);
    EErrorCode SaveOptionsToFile(const KString& path);
    EErrorCode SetOptionsFromFile(const KString& path);

    // The video and raw projects' calls; their work lies off the engine's roads.
    EErrorCode StopMpegAction();
    EErrorCode EraseMpegByIndex(std::int32_t mpeg);
    // The count itself, 1 without a video project.
    std::int32_t GetMpegCount();
    EErrorCode SetVCDHandler(std::int32_t value, VCDHandlerCallback handler, void* user);
    EErrorCode SetRAWStructure(const void* tracks, std::int32_t count);
    EErrorCode SetAudioFileProperty(const tagAudioFileProperty& property);

    // Whether the disc in the recorder can take the project (session: the one it continues,
    // -1 for a new disc; strict refuses compression and encryption differences).
    EErrorCode CheckMediumForProject(Projects::IProject& project, std::int32_t session,
                                     bool strict);
    // Fills the project from the disc's session (0: the last) and makes it continue that disc.
    EErrorCode ImportSession(Projects::IProject* project, std::int32_t session);
    Projects::IProject* CurrentProject() const { return currentProject_.Get(); }
    // Checks the recorder's medium for the project and lays the project out against it.
    EErrorCode PrepareProject(Projects::IProject& project);
    // Checks the medium again, builds the project's tasks (a quick erase first when the
    // project asks to erase a rewritable disc that holds data) and starts the job.
    EErrorCode BurnProject(Projects::IProject& project);

    // --- Disc sessions and their directories (handles as DiskSessionRegistry gives them).

    // Session 0 is the current project's own tree, -1 the disc's last session.
    EErrorCode OpenDiskSession(std::int32_t index, std::int32_t session, void*& handle,
                               std::uint32_t fileSystems);
    EErrorCode CloseDiskSession(void* session);
    EErrorCode OpenDirectory(void* session, const KString& path, void*& directory);
    EErrorCode CloseDirectory(void* directory);
    EErrorCode GetNumberOfFiles(void* directory, std::int32_t& count);
    EErrorCode ReadDirectory(void* directory, std::int32_t index, tagFileEntry& entry);
    EErrorCode ReadFileContents(void* session, const KString& path, std::uint64_t offset,
                                std::uint8_t* buffer, std::int32_t size, std::int32_t& read);
    EErrorCode GetUDFVolumeInformation(void* session, tagUDFVolumeInfo& info);
    EErrorCode GetISOVolumeInformation(void* session, tagISOVolumeInfo& info);
    EErrorCode GetBootVolumeInformation(void* session, tagBootVolumeInfo& info);

    // --- Long operations: each starts a job and returns once its thread runs.

    // Copies a file or folder of an open session into an existing host folder.
    EErrorCode ImportFile(void* session, const KString& source, const KString& destination);
    // Reads back every sector of a file or folder of an open session.
    EErrorCode VerifyFile(void* session, const KString& path);

    // Burns one image file with the caller's options through a new image project, which
    // belongs to the job.
    EErrorCode BurnISO(const KString& image, const tagOptions& options);
    EErrorCode Burn();
    EErrorCode Prepare();
    EErrorCode Erase(bool fast, bool eject);
    EErrorCode CreateImage(const tagCreateImageParams& params, std::int32_t task);
    EErrorCode SaveTrackToFile(std::int32_t index, std::int32_t track, const KString& path,
                               ESaveTrackFileFormat format);
    // Bit 0 ISO, bit 1 BIN for the medium of the read device; works during a job.
    EErrorCode GetPossibleImageFormats(std::uint16_t& formats);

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
    // A task list of the one task, with its eject and verify switches.
    AutoPtr<Projects::TaskList> ListOf(AutoPtr<Projects::ITask> task, bool eject, bool verify);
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
    // With the use-maximum-write-speed switch set, sets the recorder to its maximum speed;
    // then the current write speed, or the device's error code.
    EErrorCode RecordingSpeed(DrvLib::MMDevice& device, std::int32_t& speed);
    // Registers the current project's tree as session 0: 1 without a project.
    EErrorCode OpenProjectTree(void*& handle);
    // A use of an open session that a job holds, given back when the job's task goes.
    std::shared_ptr<const void> HoldSession(void* session);

    // Deletes a project, first dropping the session handles into its tree.
    void ReleaseProject(AutoPtr<Projects::IProject>& project);
    // The current project as a setting block, or null.
    template <class Block>
    Block* ProjectBlock() const {
        return dynamic_cast<Block*>(currentProject_.Get());
    }

    AutoPtr<Projects::IProject> currentProject_;
    AutoPtr<Projects::IProject> jobProject_;
    ErrorDeviceName errorDevice_;
    DiskSessionRegistry sessions_;
    HandleTable<DeviceCapabilities> capabilities_;
};

} // namespace NewSDK
