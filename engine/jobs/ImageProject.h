// The project of a burn of one existing image file as a single data track.
#pragma once

#include "jobs/IProject.h"
#include "jobs/SectorImage.h"

namespace Projects {

// The image (an ISO image, or any file taken as 2048-byte sectors) is the one file of the
// tree, named "Image"; adding another replaces it. Not one of the EProjectType projects.
class ImageProject final : public IProject {
public:
    explicit ImageProject(CallBacks* hub);
    ~ImageProject() override;

    // Eject after burning, finalise, no power calibration, no test burn, track at once, an
    // 8 MiB cache; 0, also when called again.
    EErrorCode Init() override;
    std::int32_t GetProjectType() const override { return -1; }
    std::uint32_t GetSupportedOptions() const override;
    // CD, DVD and BD media, BD-R in random recording mode excepted.
    bool IsMediumSupported(DrvLib::MediumType medium) const override;
    // The image file's bytes; 0 without an image.
    std::uint64_t GetSize() const override;
    // Checks the write method and free space against the medium: 122 without an image, 459
    // for disc-at-once on a medium that is not a CD, 326 for a medium that is not blank
    // (unless it is erased first), 145 for an image larger than the medium.
    EErrorCode Prepare(DrvLib::MMDevice& device) override;
    // The recording task for the medium behind a read-ahead cache of the image: 1 before a
    // successful Prepare, 182 for a medium without a recording task.
    EErrorCode CreateTasks(DrvLib::MMDevice& device, TaskListHolder& holder) override;

    // The directory, name and flag are not used. 8 when the image's size cannot be read.
    EErrorCode AddFileAt(FileSys::Directory& directory, const KString& sourcePath,
                         const KString& name, std::int32_t flag) override;

private:
    bool prepared_ = false;
    FileSysImage image_;
    FileSys::File* imageFile_ = nullptr;
};

// A new image project on the hub.
AutoPtr<ImageProject> CreateImageProject(CallBacks* hub);

} // namespace Projects
