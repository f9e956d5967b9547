// The project that burns a CUE image (BINARY, WAVE and MP3 files) disc at once.
#pragma once

#include "drives/CueSheet.h"
#include "drives/MMCCueSheet.h"
#include "jobs/IProject.h"
#include "jobs/SectorImage.h"

#include <cstdint>
#include <memory>
#include <vector>

class CallBacks;
class PlayerLibraryBinding;

namespace Projects {

// Lays a parsed sheet out as the drive's cue sheet and one CUEFileItem per FILE: a generated
// two-second pregap before track 1, each track's PREGAP generated and its INDEX 00 part taken
// from the file, and a generated postgap for a POSTGAP or a track shorter than four seconds.
// One per preparation. Throws KException: 18 a BINARY file that cannot be sized, 164 a WAVE or
// MP3 file without the player library, 15 one whose play time is unknown, 17 a FILE that ends
// before its last index, indexes out of order or more than 99 tracks, 145 a layout that passes
// the last address a disc can have.
class CueSheetBuilder {
public:
    CueSheetBuilder(const DrvLib::CueSheet& sheet, DrvLib::MMCCueSheet& target, FileSysImage& items,
                    PlayerLibraryBinding& player, CallBacks* hub);

    void Build();

    std::uint32_t TotalSectors() const { return totalSectors_; }
    std::uint64_t TotalBytes() const { return totalBytes_; }

private:
    void BuildFile(const DrvLib::CueFile& file);
    // Every INDEX of the file's tracks as frames, in order, and the file's end last.
    std::vector<std::int32_t> ComputeIndexList(const DrvLib::CueFile& file) const;
    std::int32_t FileEnd(const DrvLib::CueFile& file) const;
    void AddEntry(const DrvLib::MMCCueEntry& model, std::uint8_t index);
    // Moves the position on by frames (KException 145 past the disc's last address).
    void Advance(std::int32_t frames);

    std::int32_t position_ = 0;
    DrvLib::MMCCueSheet& target_;
    FileSysImage& items_;
    std::uint32_t totalSectors_ = 0;
    std::uint64_t totalBytes_ = 0;
    const DrvLib::CueSheet& sheet_;
    std::uint8_t nextTrack_ = 1;
    PlayerLibraryBinding& player_;
    CallBacks* hub_;
};

// Project type 1 (BURNER_CUE): the .cue file given to AddFile, written disc at once (write
// method 1 session at once, 2 raw with P-W sub-channel) to a CD.
class CUEProject final : public IProject {
public:
    // With the engine library's player-library binding.
    explicit CUEProject(CallBacks* hub);
    // With a binding of the caller's, which outlives the project.
    CUEProject(CallBacks* hub, PlayerLibraryBinding& player);
    ~CUEProject() override;

    // Disc at once, finalise, power calibration, underrun protection, eject, an 8 MiB cache;
    // 1 when called again.
    EErrorCode Init() override;
    std::int32_t GetProjectType() const override;
    std::uint32_t GetSupportedOptions() const override;
    // The CD family.
    bool IsMediumSupported(DrvLib::MediumType medium) const override;
    // The bytes of the last preparation.
    std::uint64_t GetSize() const override { return totalBytes_; }
    // 22 for a medium that is not a CD, 456 for a disc with sessions that is not erased first,
    // the builder's code, 145 for an image larger than the medium.
    EErrorCode Prepare(DrvLib::MMDevice& device) override;
    // The disc-at-once job behind a read-ahead cache of the items: 1 before a successful
    // Prepare or for track-at-once writing.
    EErrorCode CreateTasks(DrvLib::MMDevice& device, TaskListHolder& holder) override;

    // Only the source path is used: parses the sheet (the parser's code on failure), then
    // ValidateCueSheet (17 when it fails); an earlier sheet is dropped first.
    EErrorCode AddFileAt(FileSys::Directory& directory, const KString& sourcePath,
                         const KString& name, std::int32_t flag) override;

    // False for a sheet without FILE, a FILE without TRACK, a track whose mode is not that of
    // its FILE's first track, a WAVE or MP3 FILE with other than AUDIO tracks, a track without
    // INDEX or with INDEX 00 alone, a data track with DCP, and any track with 4CH or PRE.
    static bool ValidateCueSheet(const DrvLib::CueSheet& sheet);

    // What the last preparation built, and the parsed sheet (null before AddFile).
    const DrvLib::MMCCueSheet& DriveCueSheet() const { return cueSheet_; }
    const FileSysImage& Image() const { return image_; }
    const DrvLib::CueSheet* Sheet() const { return sheet_.get(); }

private:
    bool initialised_ = false;
    bool prepared_ = false;
    std::uint64_t totalBytes_ = 0;
    FileSysImage image_;
    DrvLib::MMCCueSheet cueSheet_;
    std::unique_ptr<DrvLib::CueSheet> sheet_;
    PlayerLibraryBinding& player_;
};

} // namespace Projects
