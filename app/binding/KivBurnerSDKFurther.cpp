// The component's further engine calls, off the program's own roads: several recorders, track
// extras, speeds, data-project content, raw tracks, file and sector reading, disc copy, the
// engine's dialogs, video projects, audio and disc tags.
#include "KivBurnerSDKConvert.h"
#include "KivBurnerSDKCore.h"
#include "KivBurnerSDKMain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using KivBurnerSDKConvert::AttributeBits;
using KivBurnerSDKConvert::FromRecord;
using KivBurnerSDKConvert::Switch;
using KivBurnerSDKConvert::Text;
using KivBurnerSDKCore::EntryPoints;

namespace {

constexpr int kMaxTrackIndexes = 1000;
// Deeper trees than this are not walked: a damaged file system may loop.
constexpr int kMaxDirectoryDepth = 255;
// A CD holds at most 99 tracks.
constexpr int kMaxTagTracks = 99;
// The longest tag text taken from the engine, in UTF-16 units.
constexpr std::int32_t kMaxTagUnits = 65536;

// The CD-Text items 0 to 5.
constexpr QString TCDTextTags::*kCDTextItems[] = {
    &TCDTextTags::Arranger, &TCDTextTags::Composer,  &TCDTextTags::Title,
    &TCDTextTags::Message,  &TCDTextTags::Performer, &TCDTextTags::SongWriter,
};

// The network tags' numbers and texts by item; the disc length (7) is the disc's only.
constexpr int kDiscLengthItem = 7;
constexpr std::pair<int, int TCDDBTags::*> kCDDBNumbers[] = {
    {7, &TCDDBTags::DiskLenght},
    {8, &TCDDBTags::FrameOffset},
    {9, &TCDDBTags::Revision},
    {10, &TCDDBTags::Year},
};
constexpr std::pair<int, QString TCDDBTags::*> kCDDBTexts[] = {
    {2, &TCDDBTags::Artist},       {0, &TCDDBTags::Category}, {1, &TCDDBTags::DiskID},
    {6, &TCDDBTags::ExtendedInfo}, {5, &TCDDBTags::Genre},    {4, &TCDDBTags::SubmittedVia},
    {3, &TCDDBTags::Title},
};

// Entry 0 the disc's tags, then one entry per track of the medium, which readMedium reads into
// medium; stops at the first failure.
template <typename Tags, typename ReadItems, typename ReadMedium>
bool ReadDiscAndTracks(QList<Tags>& all, ReadItems readItems, ReadMedium readMedium,
                       const TMediumInfo& medium) {
    all.append(Tags{});
    if (!readItems(0, all.back()) || !readMedium()) {
        return false;
    }
    const int first = medium.FirstTrack;
    for (int track = first; track <= medium.LastTrack && track - first < kMaxTagTracks; ++track) {
        all.append(Tags{});
        if (!readItems(track, all.back())) {
            return false;
        }
    }
    return true;
}

tagNameAndPath NameAndPath(const QString& name, const QString& path) {
    tagNameAndPath block{};
    block.Name = Text(name);
    block.DestinationPath = Text(path);
    return block;
}

} // namespace

// --- Devices, tracks and speeds.

bool TKivBurnerSDK::SetASPIType(TASPIType ASPIType) {
    CheckActive();
    return CheckResult(EntryPoints().SetASPI(static_cast<EASPIInterface>(ASPIType)));
}

bool TKivBurnerSDK::AddBurnDevice(int Index) {
    CheckActive();
    if (!CheckResult(EntryPoints().AddBurnDevice(DeviceLetter(Index)))) {
        return false;
    }
    RefreshBurnDeviceMap();
    return true;
}

bool TKivBurnerSDK::RemoveBurnDevice(int Index) {
    if (Index < 1 || Index > burnDeviceCount_) {
        throw EKivBurnerSDK("RemoveBurnDevice index out of bounds");
    }
    CheckActive();
    if (!CheckResult(EntryPoints().RemoveBurnDevice(DeviceLetter(Index)))) {
        return false;
    }
    RefreshBurnDeviceMap();
    return true;
}

bool TKivBurnerSDK::MultiDeviceDialog() {
    CheckActive();
    if (!CheckResult(EntryPoints().MultiDeviceDialog())) {
        return false;
    }
    RefreshBurnDeviceMap();
    return true;
}

bool TKivBurnerSDK::GetTrackIndexes(int index, int Track) {
    CheckActive();
    std::vector<std::int32_t> indexes(kMaxTrackIndexes);
    std::int32_t count = kMaxTrackIndexes;
    if (!CheckResult(EntryPoints().GetTrackIndexes(index, Track, indexes.data(), &count))) {
        return false;
    }
    indexes.resize(static_cast<std::size_t>(std::clamp(count, 0, kMaxTrackIndexes)));
    trackIndexes_.assign(indexes.begin(), indexes.end());
    return true;
}

int TKivBurnerSDK::TrackIndexes(int i) const {
    return i >= 1 && i <= TrackIndexCount() ? trackIndexes_[static_cast<std::size_t>(i - 1)] : 0;
}

QString TKivBurnerSDK::GetTrackISRC(int index, int Track) {
    CheckActive();
    char16_t isrc[kISRCUnits] = {};
    return CheckResult(EntryPoints().GetTrackISRC(index, Track, isrc)) ? FromRecord(isrc)
                                                                       : QString();
}

QString TKivBurnerSDK::GetMediumFreedbId(int index) {
    CheckActive();
    char16_t id[kFreedbIdUnits] = {};
    return CheckResult(EntryPoints().GetMediumFreedbId(index, id)) ? FromRecord(id) : QString();
}

bool TKivBurnerSDK::ReadSpeedList(int code, const TSSpeed* list, std::int32_t listCount,
                                  std::array<int, kMaxSpeeds>& speeds, int& count) {
    // A full list (26: more speeds than room) keeps the entries the engine wrote.
    if (code != 0 && code != ERR_SDK_ERROR_MORE_SPACE_NEEDED) {
        return CheckResult(code);
    }
    count = std::clamp<std::int32_t>(listCount, 0, kMaxSpeeds);
    for (int k = 0; k < count; ++k) {
        speeds[static_cast<std::size_t>(k)] = list[k].SpeedInKBPerSec;
    }
    return CheckResult(0);
}

bool TKivBurnerSDK::GetSpeeds(int index) {
    CheckActive();
    const auto& engine = EntryPoints();
    std::int32_t maxRead = -1;
    std::int32_t maxBurn = -1;
    const bool maxima = CheckResult(engine.GetMaxReadSpeed(index, &maxRead));
    maxReadSpeed_ = maxRead;
    if (!maxima || !CheckResult(engine.GetMaxBurnSpeed(index, &maxBurn))) {
        maxBurnSpeed_ = maxBurn;
        return false;
    }
    maxBurnSpeed_ = maxBurn;
    readSpeedCount_ = 0;
    burnSpeedCount_ = 0;
    TSSpeed list[kMaxSpeeds] = {};
    std::int32_t count = kMaxSpeeds;
    int code = engine.GetPossibleReadSpeeds(index, list, &count);
    if (!ReadSpeedList(code, list, count, readSpeeds_, readSpeedCount_)) {
        return false;
    }
    count = kMaxSpeeds;
    code = engine.GetPossibleBurnSpeeds(index, list, &count);
    return ReadSpeedList(code, list, count, burnSpeeds_, burnSpeedCount_);
}

int TKivBurnerSDK::ReadSpeeds(int k) const {
    return k >= 1 && k <= readSpeedCount_ ? readSpeeds_[static_cast<std::size_t>(k - 1)] : 0;
}

int TKivBurnerSDK::BurnSpeeds(int k) const {
    return k >= 1 && k <= burnSpeedCount_ ? burnSpeeds_[static_cast<std::size_t>(k - 1)] : 0;
}

QString TKivBurnerSDK::SpeedToText(int Speed) {
    CheckActive();
    float speed = 0.0F;
    if (EntryPoints().ConvertSpeedFromKBPerSec(Speed, &speed) != 0 || !std::isfinite(speed) ||
        std::fabs(speed) > 1e9F) {
        return {};
    }
    // Halves go to the even neighbour, as the default rounding does.
    const double whole = std::nearbyint(static_cast<double>(speed));
    return QString::number(static_cast<qint64>(whole)) + QLatin1Char('x');
}

int TKivBurnerSDK::ReadSpeed() {
    CheckActive();
    std::int32_t speed = -1;
    lastError_ = EntryPoints().GetReadSpeed(readDevice_, &speed);
    return lastError_ == 0 ? speed : -1;
}

void TKivBurnerSDK::SetReadSpeed(int value) {
    CheckActive();
    lastError_ = EntryPoints().SetReadSpeed(readDevice_, value);
}

int TKivBurnerSDK::BurnSpeed() {
    CheckActive();
    std::int32_t speed = -1;
    lastError_ = EntryPoints().GetBurnSpeed(-1, &speed);
    return lastError_ == 0 ? speed : -1;
}

void TKivBurnerSDK::SetBurnSpeed(int value) {
    CheckActive();
    lastError_ = EntryPoints().SetBurnSpeed(-1, value);
}

TImageTypes TKivBurnerSDK::PossibleImageTypes() {
    CheckActive();
    std::uint16_t formats = 0;
    EntryPoints().GetPossibleImageFormats(&formats);
    TImageTypes types;
    if ((formats & 1) != 0) {
        types.Include(ffISO);
    }
    if ((formats & 2) != 0) {
        types.Include(ffBin);
    }
    return types;
}

// --- Data-project content and raw tracks.

bool TKivBurnerSDK::CreateDir(const QString& Dir, const QString& DestinationPath) {
    CheckActive();
    return CheckResult(EntryPoints().CreateDir(NameAndPath(Dir, DestinationPath)));
}

bool TKivBurnerSDK::RemoveDir(const QString& DestinationPath) {
    CheckActive();
    tagPath block{};
    block.Path = Text(DestinationPath);
    return CheckResult(EntryPoints().RemoveDir(block));
}

bool TKivBurnerSDK::RemoveFile(const QString& _File, const QString& DestinationPath) {
    CheckActive();
    return CheckResult(EntryPoints().RemoveFile(NameAndPath(_File, DestinationPath)));
}

bool TKivBurnerSDK::RenameFile(const QString& SourcePath, const QString& DestinationPath) {
    CheckActive();
    return CheckResult(EntryPoints().RenameFile(NameAndPath(SourcePath, DestinationPath)));
}

bool TKivBurnerSDK::RenameDir(const QString& SourcePath, const QString& DestinationPath) {
    CheckActive();
    return CheckResult(EntryPoints().RenameDir(NameAndPath(SourcePath, DestinationPath)));
}

bool TKivBurnerSDK::AddDir(const QString& SourceDirPath, const QString& DestinationPath,
                           const QString& FileSpecification, TFileAttributes FileAttributes,
                           bool Recursive, TSavePath SavePath) {
    CheckActive();
    tagDirAdd block{};
    block.SourceDirPath = Text(SourceDirPath);
    block.DestinationPath = Text(DestinationPath);
    block.FileSpecification = Text(FileSpecification);
    block.FileAttributes = AttributeBits(FileAttributes);
    block.Recursive = Switch(Recursive);
    block.SavePath = SavePath;
    return CheckResult(EntryPoints().AddDir(block));
}

void TKivBurnerSDK::AddDirectoryTotals(const QString& Dir, int depth, std::int64_t& size,
                                       int& count) {
    TFileEntryArray entries;
    if (!LoadDirectory(Dir, entries)) {
        return;
    }
    for (const TFileEntry& entry : entries) {
        if (!entry.Attrib.Contains(ftDirectory)) {
            size += entry.FileSize;
            ++count;
        } else if (depth < kMaxDirectoryDepth) {
            AddDirectoryTotals(Dir + entry.FileName + QLatin1Char('\\'), depth + 1, size, count);
        }
    }
}

std::int64_t TKivBurnerSDK::GetDirectoryTotalSize(const QString& Dir) {
    std::int64_t size = 0;
    int count = 0;
    AddDirectoryTotals(Dir, 0, size, count);
    return size;
}

int TKivBurnerSDK::GetDirectoryTotalCount(const QString& Dir) {
    std::int64_t size = 0;
    int count = 0;
    AddDirectoryTotals(Dir, 0, size, count);
    return count;
}

std::int64_t TKivBurnerSDK::DataProjectSize() {
    SetDiskSession(0);
    return GetDirectoryTotalSize(QStringLiteral("\\"));
}

int TKivBurnerSDK::DataProjectCount() {
    SetDiskSession(0);
    return GetDirectoryTotalCount(QStringLiteral("\\"));
}

bool TKivBurnerSDK::ClearRawTracks() {
    CheckActive();
    rawTracks_.clear();
    return CheckResult(EntryPoints().SetRAWStructure(nullptr, 0));
}

bool TKivBurnerSDK::AddRawTrack(int Number, int Index, TRawwriteTrackFormat Format,
                                TRawwriteDataTypeFlags DataTypeMask,
                                TRawwriteDataTypeFlags IgnoreDataMask, int StartAddress, int Length,
                                std::int64_t Offset) {
    CheckActive();
    TRawTrackToAdd track{};
    track.Number = Number;
    track.Index = Index;
    track.Format = Format;
    track.DataTypeMask = DataTypeMask.ToBits();
    track.IgnoreDataMask = IgnoreDataMask.ToBits();
    track.StartAddress = StartAddress;
    track.Length = Length;
    track.Offset = Offset;
    rawTracks_.push_back(track);
    return CheckResult(EntryPoints().SetRAWStructure(rawTracks_.data(),
                                                     static_cast<std::int32_t>(rawTracks_.size())));
}

bool TKivBurnerSDK::SetRawDataFile(const QString& DataFile) {
    CheckActive();
    tagFileAdd block{};
    block.SourceFilePath = Text(DataFile);
    return CheckResult(EntryPoints().AddFile(block));
}

// --- Other engine calls.

bool TKivBurnerSDK::ReadFileContents(const QString& FilePath, std::int64_t Offset, void* Buffer,
                                     int Length, int& ActualLength) {
    CheckActive();
    if (!SessionOpen()) {
        return false;
    }
    const auto offset = static_cast<std::uint64_t>(Offset);
    std::int32_t read = 0;
    const int code = EntryPoints().ReadFileContents(
        diskSessionHandle_, Text(FilePath), static_cast<std::uint32_t>(offset & 0xFFFFFFFFU),
        static_cast<std::int32_t>(offset >> 32), Buffer, Length, &read);
    ActualLength = std::clamp(read, 0, std::max(Length, 0));
    return CheckResult(code);
}

bool TKivBurnerSDK::CloseSession(int Index) {
    CheckActive();
    return CheckResult(EntryPoints().CloseSession(Index));
}

double TKivBurnerSDK::ImageSize() {
    CheckActive();
    lastError_ = 0;
    double size = 0.0;
    EntryPoints().GetImageSize(&size);
    return size;
}

bool TKivBurnerSDK::Verify() {
    CheckActive();
    std::uint8_t verify = 0;
    EntryPoints().GetVerify(&verify);
    return verify == 1;
}

void TKivBurnerSDK::SetVerify(bool value) {
    CheckActive();
    EntryPoints().SetVerify(Switch(value));
}

bool TKivBurnerSDK::CopyDisk(TWriteMethod WriteMethod, TReadMode ReadMode, bool VerifyAfterBurn,
                             bool EjectAfterBurn) {
    CheckActive();
    tagCopyDiskParams block{};
    block.WriteMethod = static_cast<std::uint8_t>(WriteMethod);
    block.ReadMode = static_cast<std::uint8_t>(ReadMode);
    block.VerifyAfterBurn = Switch(VerifyAfterBurn);
    block.ErrorParams = readErrorParams_.ToRecord();
    block.EjectAfterBurn = Switch(EjectAfterBurn);
    return CheckResult(EntryPoints().CopyDisk(block));
}

bool TKivBurnerSDK::ReadSectors(int index, int LBA, int Count, bool RawFormat, void* Buff) {
    CheckActive();
    // The engine reads 2352-byte sectors for its BIN format only, and needs the whole
    // buffer's size.
    const std::int64_t sectorSize = RawFormat ? 2352 : 2048;
    const std::int64_t size = std::int64_t{Count} * sectorSize;
    if (Count < 0 || size > std::numeric_limits<std::int32_t>::max()) {
        return CheckResult(ERR_SCSI_ERROR_PARAM_10);
    }
    return CheckResult(EntryPoints().ReadSectors(index, LBA, Count, RawFormat ? IF_BIN : IF_ISO,
                                                 Buff, static_cast<std::int32_t>(size)));
}

bool TKivBurnerSDK::EraseDialog(const QString& Title) {
    CheckActive();
    return CheckResult(EntryPoints().EraseDialog(Text(Title)));
}

bool TKivBurnerSDK::BurnDialog(bool AutoRun, bool OpenSettings, bool ViewSettings,
                               const QString& Title, const QString& ISOFilePath) {
    CheckActive();
    return CheckResult(EntryPoints().BurnDialog(Switch(AutoRun), Switch(OpenSettings),
                                                Switch(ViewSettings), Text(Title),
                                                Text(ISOFilePath)));
}

bool TKivBurnerSDK::IsValidVideoTSFolder(const QString& Path) {
    CheckActive();
    lastError_ = 0;
    return (EntryPoints().IsValidVideoTsFolder(Text(Path)) & 0xFF) != 0;
}

int TKivBurnerSDK::MpegCount() {
    CheckActive();
    return EntryPoints().GetMpegCount();
}

bool TKivBurnerSDK::RemoveMpeg(int index) {
    CheckActive();
    const auto& engine = EntryPoints();
    return CheckResult(index <= engine.GetMpegCount() - 1 ? engine.EraseMpegByIndex(index)
                                                          : ERR_SDK_ERROR_GENERAL);
}

bool TKivBurnerSDK::StopMpegAction() {
    CheckActive();
    return CheckResult(EntryPoints().StopMpegAction());
}

// --- Audio and disc tags.

bool TKivBurnerSDK::PlayAudioFile(const QString& FileName) {
    CheckActive();
    const auto& engine = EntryPoints();
    if (audioPlaying_) {
        engine.AudioFileStop();
    }
    audioPlaying_ = CheckResult(engine.PlayAudioFile(Text(FileName)));
    return audioPlaying_;
}

bool TKivBurnerSDK::AudioFileStop() {
    CheckActive();
    if (!audioPlaying_) {
        return true;
    }
    const bool stopped = CheckResult(EntryPoints().AudioFileStop());
    audioPlaying_ = false;
    return stopped;
}

bool TKivBurnerSDK::PlayAudioTrack(int TrackNumber) {
    CheckActive();
    return CheckResult(EntryPoints().PlayAudioTrack(TrackNumber));
}

int TKivBurnerSDK::GetPlayTime(const QString& FileName) {
    CheckActive();
    std::int32_t seconds = 0;
    lastError_ = EntryPoints().GetPlayTime(Text(FileName), &seconds);
    return lastError_ == 0 ? seconds : 0;
}

double TKivBurnerSDK::GetPrecisePlayTime(const QString& FileName) {
    CheckActive();
    double seconds = 0.0;
    lastError_ = EntryPoints().GetPrecisePlayTime(Text(FileName), &seconds);
    return lastError_ == 0 ? seconds : 0.0;
}

bool TKivBurnerSDK::SetAudioFileProperty(const QString& Text1, const QString& Text2,
                                         const QString& Text3, const QString& Text4,
                                         const QString& Text5, const QString& Text6,
                                         const QString& Text7, const QString& Text8, int Number,
                                         const QList<int>& List) {
    CheckActive();
    const std::vector<std::int32_t> list(List.begin(), List.end());
    tagAudioFileProperty block{};
    const QString* texts[] = {&Text1, &Text2, &Text3, &Text4, &Text5, &Text6, &Text7, &Text8};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        block.Texts[i] = Text(*texts[i]);
    }
    block.Pause = Number;
    block.List = list.data();
    block.ListLength = static_cast<std::int32_t>(list.size());
    return CheckResult(EntryPoints().SetAudioFileProperty(block));
}

bool TKivBurnerSDK::GrabAudioTrack(int TrackNumber, int BitRate, int MinBitRate, int MaxBitRate,
                                   const QString& SavePath, TBitrateType BitrateType,
                                   TEncoderType EncoderType, TTagExtraction TagExtraction) {
    CheckActive();
    const auto& engine = EntryPoints();
    std::int32_t tags = -1;
    if (TagExtraction == teNetwork || TagExtraction == teCDTextNetwork ||
        TagExtraction == teNetworkCDText) {
        if (engine.TagsFromNetworkDialog(readDevice_, &tags) != 0) {
            tags = -1;
        }
    }
    tagGrabAudioParams block{};
    block.BitRate = BitRate;
    block.MinBitRate = MinBitRate;
    block.MaxBitRate = MaxBitRate;
    block.BitrateType = static_cast<std::uint8_t>(BitrateType);
    block.EncoderType = static_cast<std::uint8_t>(EncoderType);
    block.TagExtraction = static_cast<std::uint8_t>(TagExtraction);
    block.TagsHandle = tags;
    const bool started = CheckResult(engine.GrabAudioTrack(block, TrackNumber, Text(SavePath)));
    if (tags != -1) {
        engine.CloseNetworkTagsHandle(tags);
    }
    return started;
}

bool TKivBurnerSDK::FetchTagText(const std::function<int(char16_t*, std::int32_t*)>& get,
                                 QString& text) {
    std::int32_t length = 0;
    const int asked = get(nullptr, &length);
    if (asked == 0) {
        text.clear();
        return CheckResult(0);
    }
    if (asked != ERR_SDK_ERROR_MORE_SPACE_NEEDED) {
        return CheckResult(asked);
    }
    // The length is outside input: a bounded buffer, and nothing read past it.
    const std::int32_t capacity = std::clamp<std::int32_t>(length, 1, kMaxTagUnits);
    std::vector<char16_t> buffer(static_cast<std::size_t>(capacity));
    std::int32_t size = capacity;
    if (!CheckResult(get(buffer.data(), &size))) {
        return false;
    }
    size = std::clamp<std::int32_t>(size, 0, capacity);
    text = QString::fromUtf16(buffer.data(), size);
    return true;
}

bool TKivBurnerSDK::GetCDTextTags(int index) {
    CheckActive();
    const auto& engine = EntryPoints();
    TessaryHandle handle = nullptr;
    if (!CheckResult(engine.ReadCDText(index, &handle))) {
        return false;
    }
    // track 0: the disc.
    auto readItems = [&](int track, TCDTextTags& tags) {
        for (int item = 0; item < static_cast<int>(std::size(kCDTextItems)); ++item) {
            const bool read = FetchTagText(
                [&](char16_t* text, std::int32_t* length) {
                    return track == 0
                               ? engine.GetCDTextDiskTagString(handle, item, text, length)
                               : engine.GetCDTextTrackTagString(handle, track, item, text, length);
                },
                tags.*kCDTextItems[item]);
            if (!read) {
                return false;
            }
        }
        return true;
    };
    QList<TCDTextTags> all;
    const bool read = ReadDiscAndTracks(
        all, readItems, [&] { return GetMediumInformation(index); }, mediumInfo_);
    engine.CloseCDTextHandle(handle);
    if (read) {
        cdTextTags_ = all;
    }
    return read;
}

bool TKivBurnerSDK::GetCDDBTags(int index) {
    CheckActive();
    const auto& engine = EntryPoints();
    std::int32_t handle = -1;
    if (!CheckResult(engine.TagsFromNetworkDialog(index, &handle))) {
        return false;
    }
    // track 0: the disc.
    auto readItems = [&](int track, TCDDBTags& tags) {
        for (const auto& [item, field] : kCDDBNumbers) {
            if (track != 0 && item == kDiscLengthItem) {
                continue;
            }
            std::int32_t value = 0;
            const int code = track == 0 ? engine.GetNetworkDiskTagInt(handle, item, &value)
                                        : engine.GetNetworkTrackTagInt(handle, track, item, &value);
            if (!CheckResult(code)) {
                return false;
            }
            tags.*field = value;
        }
        for (const auto& [item, field] : kCDDBTexts) {
            const bool read = FetchTagText(
                [&, item = item](char16_t* text, std::int32_t* length) {
                    return track == 0
                               ? engine.GetNetworkDiskTagString(handle, item, text, length)
                               : engine.GetNetworkTrackTagString(handle, track, item, text, length);
                },
                tags.*field);
            if (!read) {
                return false;
            }
        }
        return true;
    };
    QList<TCDDBTags> all;
    const bool read = ReadDiscAndTracks(
        all, readItems, [&] { return GetMediumInformation(index); }, mediumInfo_);
    engine.CloseNetworkTagsHandle(handle);
    if (read) {
        cddbTags_ = all;
    }
    return read;
}
