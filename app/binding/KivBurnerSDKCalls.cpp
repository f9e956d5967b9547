// The component's engine calls that the program's windows use: the device table and device
// information, device actions, medium, session and track information, disc sessions and their
// directories and volumes, the long operations and the engine's texts.
#include "KivBurnerSDKConvert.h"
#include "KivBurnerSDKCore.h"
#include "KivBurnerSDKMain.h"

#include <algorithm>
#include <cstring>

using KivBurnerSDKConvert::AttributesOf;
using KivBurnerSDKConvert::FromDate;
using KivBurnerSDKConvert::FromRecord;
using KivBurnerSDKConvert::PutText;
using KivBurnerSDKConvert::Switch;
using KivBurnerSDKConvert::Text;
using KivBurnerSDKCore::EntryPoints;

namespace {

constexpr std::int32_t kReadingDrive = -2;
// Image and bad-sector paths: the record holds 259 characters and a zero.
constexpr std::size_t kRecordPathUnits = 259;

// The two words that ask the engine for capability flag n (0 to 76).
struct CapabilityQuery {
    std::uint32_t first;
    std::uint32_t second;
};

CapabilityQuery CapabilityWords(int n) {
    if (n <= 15) {
        return {std::uint32_t{1} << n, 0};
    }
    if (n <= 30) {
        return {std::uint32_t{1} << (n + 1), 0}; // bit 16 is not asked
    }
    if (n <= 44) {
        return {0, std::uint32_t{1} << (n - 29)};
    }
    return {static_cast<std::uint32_t>(n - 44), 0xFFFF};
}

// The engine's file-system bits 1, 2, 4 and 8 are the elements 1 to 4; Rock Ridge has none.
TFileSystemTypes FileSystemsOf(std::uint8_t bits) {
    return TFileSystemTypes::FromBits(static_cast<std::uint8_t>((bits & 0x0F) << 1));
}

TFileEntry EntryOf(const tagFileEntry& record) {
    TFileEntry entry;
    entry.FileName = FromRecord(record.Name);
    entry.FilePath = FromRecord(record.Path);
    entry.FileOrigin = FromRecord(record.Origin);
    entry.FileSize = record.FileSize;
    const auto size = static_cast<std::uint64_t>(entry.FileSize);
    entry.FileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    entry.FileSizeLow = static_cast<std::uint32_t>(size & 0xFFFFFFFFU);
    entry.DateTime = FromDate(record.DateTime);
    entry.Attrib = AttributesOf(record.Attrib);
    return entry;
}

} // namespace

bool TDeviceCapabilities::Flag(int n) const {
    if (n < 0 || n >= kCount) {
        return false;
    }
    bool flags[kCount];
    std::memcpy(flags, this, sizeof flags);
    return flags[n];
}

int TKivBurnerSDK::ReadEngineText(int id, QString& text) {
    constexpr int kCapacity = 1024;
    std::array<char16_t, kCapacity> buffer{};
    std::int32_t length = kCapacity;
    const int code = EntryPoints().GetText(id, buffer.data(), &length);
    if (code == 0) {
        // The engine's length is outside input: never read past the buffer.
        length = std::clamp<std::int32_t>(length, 0, kCapacity);
        text = QString::fromUtf16(buffer.data(), length);
    }
    return code;
}

// --- Devices.

bool TKivBurnerSDK::GetDevices() {
    CheckActive();
    const auto& engine = EntryPoints();
    if (!CheckResult(engine.RescanDevices())) {
        return false;
    }
    // The rescan reset the engine's selection.
    burnDevice_ = 0;
    readDevice_ = 0;
    static_assert(sizeof(devices_) == kMaxDevices * kDeviceEntryChars * sizeof(char16_t));
    std::array<char16_t, kMaxDevices * kDeviceEntryChars> table{};
    std::int32_t count = 0;
    const bool read =
        CheckResult(engine.GetDevices(table.data(), &count, Switch(burningDevicesOnly_)));
    if (read) {
        std::memcpy(devices_.data(), table.data(), sizeof devices_);
        deviceCount_ = std::clamp<std::int32_t>(count, 0, kMaxDevices);
        if (autoGetDeviceInfo_) {
            GetDeviceInfo(0);
        }
    }
    RefreshBurnDeviceMap();
    return read;
}

bool TKivBurnerSDK::GetDeviceInfo(int Index) {
    CheckActive();
    if (Index > 0) {
        return ReadOneDeviceInfo(Index);
    }
    lastError_ = 0;
    bool read = true;
    for (int i = 1; i <= deviceCount_ && read; ++i) {
        read = ReadOneDeviceInfo(i);
    }
    return read;
}

bool TKivBurnerSDK::ReadOneDeviceInfo(int i) {
    emit OnGetDeviceInfo(this, i);
    const auto& engine = EntryPoints();
    // A drive the engine cannot make the reading drive is not read: the answers would be the
    // previous reading drive's.
    bool read = i <= kMaxDevices && CheckResult(engine.SetReadDevice(DeviceLetter(i)));
    char16_t vendor[kVendorUnits] = {};
    char16_t product[kProductUnits] = {};
    char16_t revision[kRevisionUnits] = {};
    tagExtendedDeviceInformation extended{};
    read =
        read && CheckResult(engine.GetDeviceInformation(kReadingDrive, vendor, product, revision));
    read = read && CheckResult(engine.GetDeviceInformationEx(kReadingDrive, &extended));
    if (read) {
        TDeviceInfo& info = deviceInfo_[static_cast<std::size_t>(i - 1)];
        info.VendorID = FromRecord(vendor).trimmed();
        info.ProductID = FromRecord(product).trimmed();
        info.ProductRevision = FromRecord(revision).trimmed();
        info.Name = FromRecord(extended.Name);
        info.Revision = FromRecord(extended.Revision);
        info.RegionCode = extended.RegionCode;
        info.RegionCodeChangesLeft = extended.RegionCodeChangesLeft;
        info.LoaderType = FromRecord(extended.LoaderType);
        info.ConnectionInterface = FromRecord(extended.ConnectionInterface);
        info.PhysicalInterface = FromRecord(extended.PhysicalInterface);
        info.NumberOfVolumeLevels = extended.NumberOfVolumeLevels;
        info.BufferSize = extended.BufferSize;
        info.SerialNumber = FromRecord(extended.SerialNumber);
        info.ReadRetryCount = extended.ReadRetryCount;
        std::int32_t capabilities = 0;
        read = CheckResult(engine.GetDeviceCapabilitiesHandle(kReadingDrive, &capabilities));
        if (read) {
            bool flags[TDeviceCapabilities::kCount];
            for (int n = 0; n < TDeviceCapabilities::kCount; ++n) {
                const CapabilityQuery query = CapabilityWords(n);
                std::uint8_t answer = 0;
                flags[n] = engine.AnalyseDeviceCapability(capabilities, query.first, query.second,
                                                          &answer) == 0 &&
                           answer != 0;
            }
            std::memcpy(&info.Capabilities, flags, sizeof flags);
            engine.ReleaseDeviceCapabilities(capabilities);
        }
    }
    ReadDeviceAgain();
    return read;
}

const TDeviceInfo& TKivBurnerSDK::DeviceInfo(int index) const {
    static const TDeviceInfo kNone{};
    return index >= 1 && index <= kMaxDevices ? deviceInfo_[static_cast<std::size_t>(index - 1)]
                                              : kNone;
}

void TKivBurnerSDK::ReadDeviceAgain() {
    if (readDevice_ != 0) {
        EntryPoints().SetReadDevice(DeviceLetter(readDevice_));
    }
}

bool TKivBurnerSDK::OnDevice(int Index, const std::function<int(std::int32_t)>& action) {
    CheckActive();
    if (Index <= 0) {
        return CheckResult(action(Index));
    }
    // The action must not reach the previous reading drive when entry Index names none.
    bool done = CheckResult(EntryPoints().SetReadDevice(DeviceLetter(Index)));
    done = done && CheckResult(action(kReadingDrive));
    ReadDeviceAgain();
    return done;
}

bool TKivBurnerSDK::EjectDevice(int Index) {
    return OnDevice(Index, [](std::int32_t device) { return EntryPoints().EjectDevice(device); });
}

bool TKivBurnerSDK::CloseDevice(int Index) {
    return OnDevice(Index, [](std::int32_t device) { return EntryPoints().CloseDevice(device); });
}

bool TKivBurnerSDK::LockDevice(int Index) {
    return OnDevice(Index, [](std::int32_t device) { return EntryPoints().LockMedium(device, 1); });
}

bool TKivBurnerSDK::UnlockDevice(int Index) {
    return OnDevice(Index, [](std::int32_t device) { return EntryPoints().LockMedium(device, 0); });
}

bool TKivBurnerSDK::SetRegionalCode(int Index, int RPC) {
    return OnDevice(
        Index, [RPC](std::int32_t device) { return EntryPoints().SetRegionalCode(device, RPC); });
}

// --- Medium, sessions and tracks.

bool TKivBurnerSDK::GetMediumInformation(int index) {
    CheckActive();
    tagMediumInformation record{};
    if (!CheckResult(EntryPoints().GetMediumInformation(index, &record))) {
        return false;
    }
    mediumInfo_.MediumType = FromRecord(record.MediumType);
    mediumInfo_.MediumStatus = static_cast<TMediumStatus>(record.MediumStatus);
    mediumInfo_.MediumSize = record.MediumSize;
    mediumInfo_.MediumUsedSize = record.MediumUsedSize;
    mediumInfo_.MediumFreeSize = record.MediumFreeSize;
    mediumInfo_.FirstSession = record.FirstSession;
    mediumInfo_.LastSession = record.LastSession;
    mediumInfo_.FirstTrack = record.FirstTrack;
    mediumInfo_.LastTrack = record.LastTrack;
    // One byte each in the component's record.
    mediumInfo_.LastSessionStatus =
        static_cast<TSessionStatus>(static_cast<std::uint8_t>(record.LastSessionStatus));
    mediumInfo_.MediumTypeCode =
        static_cast<TMediumTypeCode>(static_cast<std::uint8_t>(record.MediumTypeCode));
    mediumInfo_.ExtendedMediumType =
        static_cast<TExtendedMediumType>(static_cast<std::uint8_t>(record.ExtendedMediumType));
    mediumInfo_.UPCEANCode = FromRecord(record.UPCEANCode);
    return true;
}

bool TKivBurnerSDK::GetSessionInformation(int index, int Session) {
    CheckActive();
    tagSessionInformation record{};
    if (!CheckResult(EntryPoints().GetSessionInformation(index, Session, &record))) {
        return false;
    }
    sessionInfo_ = record;
    return true;
}

bool TKivBurnerSDK::GetTrackInformation(int index, int Track) {
    CheckActive();
    const auto& engine = EntryPoints();
    tagTrackInformation record{};
    if (!CheckResult(engine.GetTrackInformation(index, Track, &record))) {
        return false;
    }
    trackInfo_.TrackNumber = record.TrackNumber;
    trackInfo_.SessionNumber = record.SessionNumber;
    trackInfo_.StartLBA = record.StartLBA;
    trackInfo_.Size = record.Size;
    trackInfo_.Format = static_cast<TTrackFormatType>(record.TrackFormat);
    trackInfo_.FileSystem = FileSystemsOf(record.FileSystem);
    std::uint8_t format = 0;
    if (!CheckResult(engine.GetTrackFormatEx(index, Track, &format))) {
        return false;
    }
    trackInfo_.FormatEx = static_cast<TRawwriteTrackFormat>(format);
    return true;
}

// --- Disc sessions and directories.

void TKivBurnerSDK::SetDiskSession(int s) {
    CheckActive();
    const auto& engine = EntryPoints();
    if (diskSession_ != -1) {
        engine.CloseDiskSession(diskSessionHandle_);
        diskSessionHandle_ = nullptr;
        diskSession_ = -1;
    }
    if (s == -1) {
        lastError_ = 0;
        return;
    }
    TessaryHandle handle = nullptr;
    lastError_ = engine.OpenDiskSession(readDevice_, s, &handle, 0);
    if (lastError_ == 0) {
        diskSessionHandle_ = handle;
        diskSession_ = s;
    }
}

bool TKivBurnerSDK::SessionOpen() {
    if (diskSession_ == -1) {
        lastError_ = ERR_SDK_ERROR_BAD_REQUEST;
        return false;
    }
    return true;
}

bool TKivBurnerSDK::LoadDirectory(const QString& DirectoryName) {
    return LoadDirectory(DirectoryName, directoryContents_);
}

bool TKivBurnerSDK::LoadDirectory(const QString& DirectoryName, TFileEntryArray& Contents) {
    CheckActive();
    Contents.clear();
    if (!SessionOpen()) {
        return false;
    }
    const auto& engine = EntryPoints();
    TessaryHandle directory = nullptr;
    std::int32_t count = 0;
    if (!CheckResult(engine.OpenDirectory(diskSessionHandle_, Text(DirectoryName), &directory)) ||
        !CheckResult(engine.GetNumberOfFiles(directory, &count))) {
        return false;
    }
    // The directory handle lives until the session is closed, which releases it.
    for (std::int32_t i = 0; i < count; ++i) {
        tagFileEntry record{};
        engine.ReadDirectory(directory, i, &record);
        Contents.append(EntryOf(record));
    }
    return true;
}

TFileEntry TKivBurnerSDK::DirectoryContents(int i) {
    CheckActive();
    if (i < 1 || i > directoryContents_.size()) {
        throw EKivBurnerSDK("DirectoryContents index out of bounds");
    }
    return directoryContents_[i - 1];
}

int TKivBurnerSDK::DirectoryCount() {
    CheckActive();
    return static_cast<int>(directoryContents_.size());
}

bool TKivBurnerSDK::GetUDFVolumeInformation() {
    CheckActive();
    tagUDFVolumeInfo record{};
    if (!CheckResult(EntryPoints().GetUDFVolumeInformation(diskSessionHandle_, &record))) {
        return false;
    }
    TUDFVolumeInfo& info = udfVolumeInfo_;
    info.VolumeLabel = FromRecord(record.VolumeLabel);
    info.Preparer = FromRecord(record.Preparer);
    info.Version = record.Version;
    info.PartitionType = static_cast<TUDFPartition>(record.PartitionType);
    info.MVDSAddress = record.MVDSAddress;
    info.RVDSAddress = record.RVDSAddress;
    info.RootAddress = record.RootAddress;
    info.RootFEAddress = record.RootFEAddress;
    info.PartitionAddress = record.PartitionAddress;
    info.PartitionLength = record.PartitionLength;
    info.LVDAddress = record.LVDAddress;
    info.PVDAddress = record.PVDAddress;
    info.FSDAddress = record.FSDAddress;
    info.VATAddress = record.VATAddress;
    info.MetadataAddress = record.MetadataAddress;
    info.SparingAddress = record.SparingAddress;
    info.FileCount = record.FileCount;
    info.DirCount = record.DirCount;
    return true;
}

bool TKivBurnerSDK::GetISOVolumeInformation() {
    CheckActive();
    tagISOVolumeInfo record{};
    if (!CheckResult(EntryPoints().GetISOVolumeInformation(diskSessionHandle_, &record))) {
        return false;
    }
    isoVolumeInfo_.VolumeLabel = FromRecord(record.VolumeLabel);
    isoVolumeInfo_.VolumeDescriptorAddress = record.VolumeDescriptorAddress;
    isoVolumeInfo_.VolumeSize = record.VolumeSize;
    isoVolumeInfo_.RootAddress = record.RootAddress;
    isoVolumeInfo_.PathTableAddress = record.PathTableAddress;
    isoVolumeInfo_.PathTableSize = record.PathTableSize;
    // The volume's settings become the ISO settings, each pushed as it is set.
    const tagISOInfoEx& iso = record.ISOInfo;
    isoInfo_.SetAbstractFileIdentifier(FromRecord(iso.ISOAbstractFileIdentifier));
    isoInfo_.SetApplicationIdentifier(FromRecord(iso.ISOApplicationIdentifier));
    isoInfo_.SetBiblioIdentifier(FromRecord(iso.ISOBiblioIdentifier));
    isoInfo_.SetCopyrightFileIdentifier(FromRecord(iso.ISOCopyrightFileIdentifier));
    isoInfo_.SetDataPreparerIdentifier(FromRecord(iso.ISODataPreparerIdentifier));
    isoInfo_.SetPublisherIdentifier(FromRecord(iso.ISOPublisherIdentifier));
    isoInfo_.SetSetIdentifier(FromRecord(iso.ISOSetIdentifier));
    isoInfo_.SetSystemIdentifier(FromRecord(iso.ISOSystemIdentifier));
    isoInfo_.SetAddSuffix(iso.ISOAddSuffix == 1);
    const std::int32_t level = iso.ISOLevel;
    if (level >= ISOLevel1 && level <= ISOLevelRomeo) {
        isoInfo_.SetLevel(static_cast<TISOLevel>(level - 1));
    }
    isoInfo_.SetAllowManyDirectories(iso.ISOAllowManyDirectories == 1);
    isoInfo_.SetAllowLowercaseNames(iso.ISOAllowLowercaseNames == 1);
    // The pushes kept their codes in LastError; the answer is the read's.
    lastError_ = 0;
    return true;
}

bool TKivBurnerSDK::GetBootVolumeInformation() {
    CheckActive();
    tagBootVolumeInfo record{};
    if (!CheckResult(EntryPoints().GetBootVolumeInformation(diskSessionHandle_, &record))) {
        return false;
    }
    bootVolumeInfo_.VolumeDescriptorAddress = record.VolumeDescriptorAddress;
    const tagBootInfoEx& boot = record.BootInfo;
    bootInfo_.SetDeveloperID(FromRecord(boot.DeveloperID));
    bootInfo_.SetBootIndicator(boot.BootIndicator == 1);
    bootInfo_.SetLoadSegment(boot.LoadSegment);
    bootInfo_.SetPlatformID(static_cast<TBootPlatformID>(boot.PlatformID));
    bootInfo_.SetEmulation(static_cast<TBootEmulation>(boot.Emulation));
    bootInfo_.SetSectorCount(boot.SectorCount);
    lastError_ = 0;
    return true;
}

bool TKivBurnerSDK::ImportFile(const QString& SourcePath, const QString& DestFolderPath) {
    CheckActive();
    return SessionOpen() && CheckResult(EntryPoints().ImportFile(
                                diskSessionHandle_, Text(SourcePath), Text(DestFolderPath)));
}

bool TKivBurnerSDK::VerifyFile(const QString& SourcePath) {
    CheckActive();
    return SessionOpen() &&
           CheckResult(EntryPoints().VerifyFile(diskSessionHandle_, Text(SourcePath)));
}

// --- Long operations and other calls.

bool TKivBurnerSDK::CreateImage(const QString& ImagePath, const QString& BadSectorsPath,
                                TFileFormat ImageType, int Task) {
    CheckActive();
    tagCreateImageParams block{};
    PutText(block.ImagePath, ImagePath, kRecordPathUnits);
    PutText(block.BadSectorsFilePath, BadSectorsPath, kRecordPathUnits);
    block.ImageType = static_cast<std::int16_t>(ImageType); // ffISO 1, ffBin 2
    block.ErrorParams = readErrorParams_.ToRecord();
    return CheckResult(EntryPoints().CreateImage(block, static_cast<EImageTask>(Task)));
}

bool TKivBurnerSDK::SaveTrackToFile(int index, int TrackNumber, const QString& FileName,
                                    TFileFormat FileFormat) {
    CheckActive();
    return CheckResult(
        EntryPoints().SaveTrackToFile(index, TrackNumber & 0xFFFF, Text(FileName),
                                      static_cast<ESaveTrackFileFormat>(FileFormat)));
}

bool TKivBurnerSDK::SetImageFilePath(const QString& Path) {
    CheckActive();
    return CheckResult(EntryPoints().SetImageFilePath(Text(Path)));
}

bool TKivBurnerSDK::BurnISO(const QString& FilePath) {
    CheckActive();
    const auto& engine = EntryPoints();
    tagOptions options;
    engine.GetOptions(&options);
    return CheckResult(engine.BurnISO(Text(FilePath), options));
}

bool TKivBurnerSDK::AddFile(const QString& SourceFilePath, const QString& DestinationPath,
                            const QString& FileName, bool VideoFile, TSavePath SavePath) {
    CheckActive();
    tagFileAdd block{};
    block.SourceFilePath = Text(SourceFilePath);
    block.DestinationPath = Text(DestinationPath);
    block.FileName = Text(FileName);
    block.VideoFile = Switch(VideoFile);
    block.SavePath = SavePath;
    return CheckResult(EntryPoints().AddFile(block));
}

bool TKivBurnerSDK::ClearAll() {
    CheckActive();
    return CheckResult(EntryPoints().ClearAll());
}

bool TKivBurnerSDK::Prepare() {
    CheckActive();
    return CheckResult(EntryPoints().Prepare());
}

bool TKivBurnerSDK::Burn() {
    CheckActive();
    return CheckResult(EntryPoints().Burn());
}

bool TKivBurnerSDK::Abort() {
    CheckActive();
    return CheckResult(EntryPoints().Abort());
}

bool TKivBurnerSDK::Erase(bool Fast, bool EjectAfterErase) {
    CheckActive();
    return CheckResult(EntryPoints().Erase(Switch(Fast), Switch(EjectAfterErase)));
}

bool TKivBurnerSDK::GetTextEx(int TextID, QString& Text) {
    CheckActive();
    QString text;
    if (!CheckResult(ReadEngineText(TextID, text))) {
        return false;
    }
    Text = text;
    return true;
}

QString TKivBurnerSDK::GetText(int TextID) {
    QString text;
    return GetTextEx(TextID, text) ? text : QString();
}
