#include "jobs/CUEProject.h"

#include "api/CallEnums.h"
#include "api/LibraryState.h"
#include "drives/CueSheetReader.h"
#include "drives/MMDevice.h"
#include "drives/MediumOperations.h"
#include "foundation/FileFunctions.h"
#include "foundation/KException.h"
#include "jobs/BlockCount.h"
#include "jobs/CueReaders.h"
#include "jobs/DaoJobFactory.h"
#include "jobs/DataProjectCacher.h"
#include "jobs/PlayerLibraryBinding.h"
#include "jobs/TaskList.h"

#include <sys/stat.h>

namespace Projects {

namespace {

using DrvLib::CueFile;
using DrvLib::CueFileType;
using DrvLib::CueTrack;
using DrvLib::CueTrackMode;
using DrvLib::MMCCueEntry;

constexpr std::int32_t kFirstPregapFrames = 150;
constexpr std::int32_t kShortestTrackFrames = 300;
// 99:59:74, the last address a cue sheet entry can hold.
constexpr std::int32_t kLastAddress = 99 * 4500 + 59 * 75 + 74;
constexpr std::uint8_t kLastTrack = 99;

[[noreturn]] void Fail(EErrorCode code) {
    throw KException(code);
}

bool IsAudioFile(const CueFile& file) {
    return file.type == CueFileType::Wave || file.type == CueFileType::Mp3;
}

// The data form (bits 0-5) and sub-channel form (bits 6-7) of a track's entries.
void DataForm(CueTrackMode mode, std::uint8_t& form, std::uint8_t& subChannel) {
    subChannel = 0;
    switch (mode) {
        case CueTrackMode::Audio:
            form = 0x00;
            return;
        case CueTrackMode::Cdg:
            form = 0x21;
            subChannel = 1;
            return;
        case CueTrackMode::Mode1_2048:
            form = 0x10;
            return;
        case CueTrackMode::Mode1_2352:
            form = 0x11;
            return;
        case CueTrackMode::Mode2_2336:
            form = 0x30;
            return;
        case CueTrackMode::Mode2_2352:
            form = 0x31;
            return;
        case CueTrackMode::Cdi2336:
            form = 0x20;
            return;
        case CueTrackMode::Cdi2352:
            form = 0x21;
            return;
    }
    form = 0x00;
}

} // namespace

CueSheetBuilder::CueSheetBuilder(const DrvLib::CueSheet& sheet, DrvLib::MMCCueSheet& target,
                                 FileSysImage& items, PlayerLibraryBinding& player, CallBacks* hub)
    : target_(target), items_(items), sheet_(sheet), player_(player), hub_(hub) {}

void CueSheetBuilder::Build() {
    target_.Clear();
    totalSectors_ = 0;
    totalBytes_ = 0;
    position_ = 0;
    nextTrack_ = 1;
    if (!sheet_.catalog.IsEmpty()) {
        target_.AddCatalogEntries(sheet_.catalog);
    }
    MMCCueEntry leadIn;
    leadIn.Set(0, 0, 0, 0x01, 0);
    target_.PushBack(leadIn);
    for (const auto& file : sheet_.files) {
        BuildFile(*file);
    }
    MMCCueEntry leadOut;
    leadOut.Set(0, MMCCueEntry::kLeadOutTrack, 1, 0x01, 0);
    AddEntry(leadOut, 1);
}

void CueSheetBuilder::AddEntry(const MMCCueEntry& model, std::uint8_t index) {
    MMCCueEntry entry = model;
    entry.indexNumber = index;
    const MSF at = MSF::FromFrames(position_, 0);
    entry.minute = at.minute;
    entry.second = at.second;
    entry.frame = at.frame;
    target_.PushBack(entry);
}

void CueSheetBuilder::Advance(std::int32_t frames) {
    if (frames < 0 || frames > kLastAddress - position_) {
        Fail(ERR_SDK_ERROR_TOO_MUCH_DATA);
    }
    position_ += frames;
}

std::int32_t CueSheetBuilder::FileEnd(const CueFile& file) const {
    if (IsAudioFile(file)) {
        if (!player_.IsAvailable()) {
            Fail(ERR_SDK_ERROR_MP3LIB_NOT_FOUND);
        }
        std::int32_t seconds = 0;
        // The library's answer is outside input: a time no disc can hold is as good as none.
        if (!player_.GetPlayTimeSeconds(file.fileName, seconds) || seconds <= 0 ||
            seconds > kLastAddress / 75) {
            Fail(ERR_SDK_ERROR_INVALID_FILE_FORMAT);
        }
        return seconds * 75;
    }
    struct stat info {};
    if (StatPath(file.fileName, &info) != 0 || info.st_size < 0) {
        Fail(ERR_SDK_ERROR_BIN_FILE_NOT_FOUND);
    }
    const std::uint64_t frames =
        BlockCount(static_cast<std::uint64_t>(info.st_size), 0,
                   static_cast<std::uint32_t>(file.tracks.front()->GetSectorSize()));
    // Larger than any disc: the layout check below refuses it by its size.
    return frames > static_cast<std::uint64_t>(kLastAddress) + 1
               ? kLastAddress + 1
               : static_cast<std::int32_t>(frames);
}

std::vector<std::int32_t> CueSheetBuilder::ComputeIndexList(const CueFile& file) const {
    std::vector<std::int32_t> list;
    for (const auto& track : file.tracks) {
        for (const auto& [number, time] : track->indexes) {
            list.push_back(DrvLib::CueTimeToFrames(time));
        }
    }
    const std::int32_t end = FileEnd(file);
    if (list.empty() || end <= list.back()) {
        Fail(ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE);
    }
    list.push_back(end);
    return list;
}

void CueSheetBuilder::BuildFile(const CueFile& file) {
    const std::vector<std::int32_t> indexes = ComputeIndexList(file);
    const auto sectorSize = static_cast<std::uint32_t>(file.tracks.front()->GetSectorSize());
    AutoPtr<CUEReaderBase> reader;
    if (IsAudioFile(file)) {
        reader = std::make_unique<CUEAudioReader>(file.fileName, player_, hub_);
    } else {
        reader = std::make_unique<CUEBinaryReader>(file.fileName, sectorSize);
    }
    reader->SetLeadingSkip(std::uint64_t(indexes.front()) * reader->GetBlockSize());
    std::size_t k = 0;
    // The next entry of the list minus the current one; the list runs forward only.
    const auto nextLength = [&](bool mayBeEmpty) {
        const std::int32_t length = indexes[k + 1] - indexes[k];
        ++k;
        if (length < 0 || (length == 0 && !mayBeEmpty)) {
            Fail(ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE);
        }
        return length;
    };
    using Kind = CUEReaderBase::RunKind;
    for (const auto& trackPtr : file.tracks) {
        const CueTrack& track = *trackPtr;
        if (nextTrack_ > kLastTrack) {
            Fail(ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE);
        }
        const std::uint8_t number = nextTrack_++;
        const bool audio = track.mode == CueTrackMode::Audio;
        std::uint8_t form = 0;
        std::uint8_t subChannel = 0;
        DataForm(track.mode, form, subChannel);
        std::uint8_t ctl = audio ? 0 : 4;
        if (audio && track.fourChannel) {
            ctl |= 8;
        }
        if (audio && track.pre) {
            ctl |= 1;
        }
        if (track.dcp) {
            ctl |= 2;
        }
        MMCCueEntry model;
        model.Set(ctl, number, 0, form, subChannel);
        model.SetScms(audio && track.scms);
        if (!track.isrc.IsEmpty()) {
            target_.AddIsrcEntries(ctl, number, track.isrc);
        }

        const std::int32_t pregap =
            (number == 1 ? kFirstPregapFrames : 0) + DrvLib::CueTimeToFrames(track.pregap);
        reader->AddRun(Kind::Zeros, static_cast<std::uint32_t>(pregap));
        std::int32_t zeroLength = 0;
        if (track.HasIndex(0)) {
            zeroLength = nextLength(true);
            reader->AddRun(Kind::Data, static_cast<std::uint32_t>(zeroLength));
        }
        if (pregap + zeroLength != 0) {
            AddEntry(model, 0);
            Advance(pregap);
            Advance(zeroLength);
        }

        std::int32_t length = 0;
        int lastIndex = 0;
        for (const auto& [index, time] : track.indexes) {
            if (index == 0) {
                continue;
            }
            AddEntry(model, static_cast<std::uint8_t>(index));
            const std::int32_t part = nextLength(false);
            Advance(part);
            length += part;
            lastIndex = index;
            reader->AddRun(Kind::Data, static_cast<std::uint32_t>(part));
        }

        if (track.postgap.IsNonZero() || length < kShortestTrackFrames) {
            if (lastIndex >= CueTrack::kMaxIndex) {
                Fail(ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE);
            }
            std::int32_t gap = DrvLib::CueTimeToFrames(track.postgap);
            if (length < kShortestTrackFrames) {
                gap += kShortestTrackFrames - length;
            }
            AddEntry(model, static_cast<std::uint8_t>(lastIndex + 1));
            Advance(gap);
            reader->AddRun(Kind::Zeros, static_cast<std::uint32_t>(gap));
        }
    }
    // Every run stays within the disc's addresses, so these sums cannot overflow.
    const std::uint64_t sectors = reader->GetSectorCount();
    totalSectors_ += static_cast<std::uint32_t>(sectors);
    totalBytes_ += sectors * reader->GetBlockSize();
    items_.AddItem(AutoPtr<IBurnItem>(std::make_unique<CUEFileItem>(std::move(reader))));
}

CUEProject::CUEProject(CallBacks* hub) : CUEProject(hub, LibraryState::Process().PlayerLibrary()) {}

CUEProject::CUEProject(CallBacks* hub, PlayerLibraryBinding& player)
    : IProject(hub), player_(player) {}

CUEProject::~CUEProject() = default;

EErrorCode CUEProject::Init() {
    if (initialised_) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    prepared_ = false;
    tagOptions& options = StoredOptions();
    SetRecordText(options.VolumeLabel, u"");
    options.WriteMethod = kWriteMethodDao;
    options.JolietFileSystem = 255;
    options.Bootable = 255;
    SetRecordText(options.BootImage, u"BS_NDEF");
    options.Finalize = 1;
    options.TestBurn = 0;
    options.PerformOPC = 1;
    options.VerifyAfterBurn = 255;
    options.CacheSize = 8388608;
    options.UnderrunProtection = 1;
    options.EjectAfterBurn = 1;
    options.AutoErase = 0;
    options.RockRidgeFileSystem = 255;
    options.Copies = 1;
    initialised_ = true;
    return ERR_SDK_ERROR_NO;
}

std::int32_t CUEProject::GetProjectType() const {
    return BURNER_CUE;
}

std::uint32_t CUEProject::GetSupportedOptions() const {
    return kOptionWriteMethod | kOptionFinalize | kOptionEject;
}

bool CUEProject::IsMediumSupported(DrvLib::MediumType medium) const {
    return medium.IsCD();
}

bool CUEProject::ValidateCueSheet(const DrvLib::CueSheet& sheet) {
    if (sheet.files.empty()) {
        return false;
    }
    for (const auto& file : sheet.files) {
        if (file->tracks.empty()) {
            return false;
        }
        const CueTrackMode mode = file->tracks.front()->mode;
        for (const auto& track : file->tracks) {
            const bool audio = track->mode == CueTrackMode::Audio;
            // Decoded files give audio sectors only.
            if (track->mode != mode || (IsAudioFile(*file) && !audio)) {
                return false;
            }
            if (track->indexes.empty() || (track->indexes.size() == 1 && track->HasIndex(0))) {
                return false;
            }
            if ((!audio && track->dcp) || track->fourChannel || track->pre) {
                return false;
            }
        }
    }
    return true;
}

EErrorCode CUEProject::AddFileAt(FileSys::Directory& /*directory*/, const KString& sourcePath,
                                 const KString& /*name*/, std::int32_t /*flag*/) {
    prepared_ = false;
    sheet_.reset();
    try {
        std::unique_ptr<DrvLib::CueSheet> sheet = DrvLib::LoadCueSheet(sourcePath);
        if (!sheet || !ValidateCueSheet(*sheet)) {
            return ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE;
        }
        sheet_ = std::move(sheet);
    } catch (const KException& error) {
        return static_cast<EErrorCode>(error.GetCode());
    }
    return ERR_SDK_ERROR_NO;
}

EErrorCode CUEProject::Prepare(DrvLib::MMDevice& device) {
    prepared_ = false;
    image_.Clear();
    if (!device.GetMediumType().IsCD()) {
        return ERR_SCSI_ERROR_DISK_30;
    }
    if (DrvLib::CountSessions(device) != 0 && GetOptions().AutoErase != 1) {
        return ERR_SCSI_ERROR_DISK_34;
    }
    if (!sheet_) {
        return ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE;
    }
    CueSheetBuilder builder(*sheet_, cueSheet_, image_, player_, GetHub());
    try {
        builder.Build();
    } catch (const KException& error) {
        image_.Clear();
        cueSheet_.Clear();
        return static_cast<EErrorCode>(error.GetCode());
    }
    totalBytes_ = builder.TotalBytes();
    if (builder.TotalSectors() > DrvLib::GetMediumCapacity(device)) {
        return ERR_SDK_ERROR_TOO_MUCH_DATA;
    }
    prepared_ = true;
    return ERR_SDK_ERROR_NO;
}

EErrorCode CUEProject::CreateTasks(DrvLib::MMDevice& /*device*/, TaskListHolder& holder) {
    const tagOptions options = GetOptions();
    if (!prepared_ || options.WriteMethod == WRITEMETHOD_TAO) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    TaskList& list = NewTaskList(holder);
    const WriteOptions writeOptions = MakeWriteOptions(0, 0);
    AutoPtr<ICacher> cacher = CreateDataProjectCacher(static_cast<std::uint64_t>(options.CacheSize),
                                                      totalBytes_, image_.ItemList(), GetHub());
    if (!cacher) {
        return ERR_SDK_ERROR_GENERAL;
    }
    try {
        list.PushBack(CreateDAOJob(cueSheet_, std::move(cacher), &writeOptions, GetHub(),
                                   options.WriteMethod));
    } catch (const KException& error) {
        return static_cast<EErrorCode>(error.GetCode());
    }
    // The readers now go to the cache: the items hand each one out once.
    prepared_ = false;
    return ERR_SDK_ERROR_NO;
}

} // namespace Projects
