#include "jobs/ImageProject.h"

#include "drives/MMDevice.h"
#include "drives/MediumOperations.h"
#include "foundation/CallBacks.h"
#include "foundation/FileAttributes.h"
#include "foundation/FileFunctions.h"
#include "jobs/BlockCount.h"
#include "jobs/BurnItems.h"
#include "jobs/DataProjectCacher.h"
#include "jobs/RecordingTaskFactory.h"
#include "jobs/TaskList.h"

#include <memory>
#include <sys/stat.h>

namespace Projects {

namespace {

constexpr EErrorCode kNoImage = static_cast<EErrorCode>(122);
constexpr EErrorCode kNotBlank = static_cast<EErrorCode>(326);
constexpr EErrorCode kImageTooLarge = static_cast<EErrorCode>(145);
constexpr EErrorCode kNoRecordingTask = static_cast<EErrorCode>(182);
constexpr EErrorCode kDiscAtOnceNeedsCD = static_cast<EErrorCode>(459);

} // namespace

ImageProject::ImageProject(CallBacks* hub) : IProject(hub) {}

ImageProject::~ImageProject() = default;

EErrorCode ImageProject::Init() {
    tagOptions& options = StoredOptions();
    options.EjectAfterBurn = 1;
    options.Finalize = 1;
    options.PerformOPC = 0;
    options.TestBurn = 0;
    options.WriteMethod = 0;
    options.CacheSize = 8388608;
    return ERR_SDK_ERROR_NO;
}

std::uint32_t ImageProject::GetSupportedOptions() const {
    return kOptionWriteMethod | kOptionFinalize | kOptionEject;
}

bool ImageProject::IsMediumSupported(DrvLib::MediumType medium) const {
    return (medium.IsCD() || medium.IsDVD() || medium.IsBD()) &&
           medium.IsNot(DrvLib::MediumCode::BdRRrm);
}

std::uint64_t ImageProject::GetSize() const {
    return imageFile_ != nullptr ? imageFile_->GetSize() : 0;
}

EErrorCode ImageProject::AddFileAt(FileSys::Directory& /*directory*/, const KString& sourcePath,
                                   const KString& /*name*/, std::int32_t /*flag*/) {
    prepared_ = false;
    image_.Clear();
    imageFile_ = nullptr;
    (void)Clear();
    struct stat info {};
    if (StatPath(sourcePath, &info) != 0) {
        return ERR_SDK_ERROR_INVALID_SRC_PATH;
    }
    std::unique_ptr<FileSys::File> file = FileSys::File::Create(
        sourcePath, FileTimes(), FILEATTR_ARCHIVE, static_cast<std::uint64_t>(info.st_size));
    FileSys::File* kept = file.get();
    if (!GetRoot()->AddChild(KString(u"Image"), std::move(file))) {
        return ERR_SDK_ERROR_GENERAL;
    }
    imageFile_ = kept;
    return ERR_SDK_ERROR_NO;
}

EErrorCode ImageProject::Prepare(DrvLib::MMDevice& device) {
    prepared_ = false;
    image_.Clear();
    if (imageFile_ == nullptr) {
        return kNoImage;
    }
    const tagOptions options = GetOptions();
    if (options.WriteMethod != 0 && !device.GetMediumType().IsCD()) {
        return kDiscAtOnceNeedsCD;
    }
    if (options.AutoErase != 1) {
        std::int32_t next = 0;
        CallBacks* hub = GetHub();
        const std::int32_t result = DrvLib::GetNextWritableAddress(
            device, next, hub != nullptr ? hub->GetLogger() : nullptr);
        if (result != 0) {
            return static_cast<EErrorCode>(result);
        }
        if (next != 0) {
            return kNotBlank;
        }
    }
    imageFile_->SetStartSector(0);
    image_.AddItem(CreateFileItem(*imageFile_, GetHub()));
    // Compared unsigned, as the medium reports its blocks.
    if (DrvLib::GetMediumCapacity(device) < BlockCount(GetSize(), 0, 2048)) {
        return kImageTooLarge;
    }
    prepared_ = true;
    return ERR_SDK_ERROR_NO;
}

EErrorCode ImageProject::CreateTasks(DrvLib::MMDevice& device, TaskListHolder& holder) {
    if (!prepared_) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    const tagOptions options = GetOptions();
    if (options.WriteMethod != 0 && !device.GetMediumType().IsCD()) {
        return kDiscAtOnceNeedsCD;
    }
    AutoPtr<ICacher> cacher = CreateDataProjectCacher(static_cast<std::uint64_t>(options.CacheSize),
                                                      GetSize(), image_.ItemList(), GetHub());
    TaskList& list = NewTaskList(holder);
    std::int32_t speed = 0;
    (void)device.GetDeviceWriteSpeed(speed);
    const WriteOptions writeOptions = MakeWriteOptions(speed, 0);
    AutoPtr<WriteTaskBase> task =
        CreateRecordingTask(device.GetMediumType(), std::move(cacher), &writeOptions, GetHub());
    if (!task) {
        return kNoRecordingTask;
    }
    list.PushBack(AutoPtr<ITask>(task.Release()));
    return ERR_SDK_ERROR_NO;
}

AutoPtr<ImageProject> CreateImageProject(CallBacks* hub) {
    return AutoPtr<ImageProject>(std::make_unique<ImageProject>(hub));
}

} // namespace Projects
