// Copies the medium of a read device into an ISO or BIN image and compares an image with it.
#pragma once

#include "api/CallRecords.h"
#include "foundation/AutoPtr.h"
#include "foundation/KString.h"
#include "jobs/ITask.h"

#include <atomic>
#include <cstdint>

class CallBacks;
class OutputFile;

namespace DrvLib {
class MMDevice;
}

namespace Projects {

// The one task of an image job. The task byte holds IT_CREATE (1) and IT_VERIFY (2) as flags;
// with both, the image is made first and a failed creation skips the verification.
//
// Creation: an ISO image holds the 2048 bytes of user data of every sector, a BIN image of a CD
// the whole 2352-byte sectors, with a CUE sheet beside it (the image path up to the last '.' of
// its file name, then ".cue"). A BIN image of any other medium holds 2048-byte sectors and its
// sheet says MODE1/2048, so that the image, its sheet and its verification agree. A producer
// thread reads the medium into an 8 MiB ring; this thread writes the file. The image file may
// exist (the user chose to replace it); the sheet and the report replace theirs too. None of
// them is opened through a symlink, and none may be the source image or its sheet.
//
// Verification compares the image with the medium sector by sector and writes the report (the
// image path with ".verificate.txt" appended): one "Wrong sector (LBA: n)" line for each sector
// that differs, then the count of errors, or "No errors"; CR LF line ends.
//
// An abort ends the run with 138 at the next chunk or sector; the image and the sheet this run
// wrote are then deleted (so is an unfinished report). Abort may come from any thread.
class ImageCreateTask : public ITask {
public:
    static constexpr std::uint32_t kRingBytes = 8388608;

    ImageCreateTask(const tagCreateImageParams& params, CallBacks* hub, std::uint8_t task);

    std::int32_t Run(DrvLib::MMDevice& device) override;
    bool ChangesMedium() const noexcept override { return false; }
    std::uint64_t GetSize() const noexcept override { return 0; }
    void Abort() noexcept override { aborted_.store(true); }

    // The steps of Run, against the device Run was given; each throws KException with its code.
    virtual void Verify();
    virtual void CreateImage();
    // The sheet of a BIN image: 0, or the code of a track query that failed.
    virtual std::int32_t WriteCueSheet();

    const KString& GetImagePath() const { return imagePath_; }
    KString GetCueSheetPath() const;
    KString GetReportPath() const;
    bool IsBin() const;

private:
    // Ready (122 when it does not get so), the tray closed, a medium known.
    void CheckDevice();
    // Last LBA + 1 from READ CAPACITY, or the device's error code.
    std::uint32_t ReadSectorCount();
    void UseMaximumSpeeds();
    // An output file to replace, checked not to be what the device reads, then emptied;
    // written is set once the file is this run's own (made or emptied). A file that cannot be
    // opened throws KException with failure.
    AutoPtr<OutputFile> OpenOutput(const KString& path, bool& written, std::int32_t failure) const;
    // Process with the fraction, a count (skipped sectors or errors) and the sectors done.
    void Progress(float fraction, std::uint32_t count, std::uint32_t done, std::uint32_t total);
    void RemoveOutputs();

    CallBacks* hub_;
    tagCreateImageParams params_;
    KString imagePath_;
    DrvLib::MMDevice* device_ = nullptr;
    std::atomic<bool> aborted_{false};
    bool notCD_ = false;
    bool deviceChecked_ = false;
    std::uint8_t task_;
    // Written by the producer only, read here for the progress.
    std::atomic<std::uint32_t> skipped_{0};
    // What this run wrote, for an abort to remove.
    bool imageWritten_ = false;
    bool cueWritten_ = false;
};

// A task over a copy of the parameters; task is the EImageTask byte.
AutoPtr<ITask> CreateImageCreateTask(const tagCreateImageParams& params, CallBacks* hub,
                                     std::uint8_t task);

// The image formats the medium of the device can be saved as: IF_ISO (1) for a medium of one
// Mode 1 data track, IF_BIN (2) for any medium with tracks. 0, or the code of the track query.
std::int32_t DetectImageFormats(DrvLib::MMDevice& device, std::uint16_t& formats);

} // namespace Projects
