#include "KivBurnerSDKOptions.h"

#include "KivBurnerSDKCore.h"
#include "KivBurnerSDKMain.h"

#include <QDate>
#include <QTime>

#include <cstring>

using KivBurnerSDKCore::EntryPoints;

namespace {

std::uint8_t Switch(bool value) {
    return value ? 1 : 0;
}

// Writes at most maxUnits of text into a record field (which holds maxUnits and a zero), never
// splitting a surrogate pair.
template <std::size_t N>
void PutText(char16_t (&field)[N], const QString& text, std::size_t maxUnits) {
    std::u16string_view view(reinterpret_cast<const char16_t*>(text.utf16()),
                             static_cast<std::size_t>(text.size()));
    if (view.size() > maxUnits) {
        view = view.substr(0, maxUnits);
        if (!view.empty() && view.back() >= 0xD800 && view.back() <= 0xDBFF) {
            view.remove_suffix(1);
        }
    }
    SetRecordText(field, view);
}

// The first six bytes of an engine date; the other eight keep what the engine had there.
void PutDate(tagDateTimeField& field, const QDateTime& value) {
    const QDate date = value.date();
    const QTime time = value.time();
    field.Time.Year = static_cast<std::uint8_t>(date.year() - 1900);
    field.Time.Month = static_cast<std::uint8_t>(date.month());
    field.Time.Day = static_cast<std::uint8_t>(date.day());
    field.Time.Hour = static_cast<std::uint8_t>(time.hour());
    field.Time.Minute = static_cast<std::uint8_t>(time.minute());
    field.Time.Second = static_cast<std::uint8_t>(time.second());
}

// The date-time value 0: midnight at the start of 30 December 1899.
QDateTime ZeroDateTime() {
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

} // namespace

void TOptionGroup::Changed() const {
    if (owner_ != nullptr) {
        owner_->PushGroup(*this);
    }
}

// --- Burning options.

void TBurningOptions::Assign(const TBurningOptions& source) {
    SetVolumeLabel(source.volumeLabel_);
    SetWriteMethod(source.writeMethod_);
    SetSwitches(source.switches_);
    SetBootImage(source.bootImage_);
    SetCacheSize(source.cacheSize_);
    SetCopies(source.copies_);
}

void TBurningOptions::SetVolumeLabel(const QString& value) {
    volumeLabel_ = value;
    Changed();
}
void TBurningOptions::SetWriteMethod(TWriteMethod value) {
    writeMethod_ = value;
    Changed();
}
void TBurningOptions::SetSwitches(TBurningOptionSwitches value) {
    switches_ = value;
    Changed();
}
void TBurningOptions::SetBootImage(const QString& value) {
    bootImage_ = value;
    Changed();
}
void TBurningOptions::SetCacheSize(int value) {
    cacheSize_ = value;
    Changed();
}
void TBurningOptions::SetCopies(int value) {
    copies_ = value;
    Changed();
}

int TBurningOptions::Push() const {
    const auto& engine = EntryPoints();
    tagOptions block;
    engine.GetOptions(&block);
    PutText(block.VolumeLabel, volumeLabel_, 127);
    if (writeMethod_ != wmDefault) {
        block.WriteMethod = writeMethod_;
    }
    block.JolietFileSystem = Switch(switches_.Contains(osJolietFileSystem));
    block.Bootable = Switch(switches_.Contains(osBootable));
    block.Finalize = Switch(switches_.Contains(osFinalize));
    block.TestBurn = Switch(switches_.Contains(osTestBurn));
    block.PerformOPC = Switch(switches_.Contains(osPerformOPC));
    block.VerifyAfterBurn = Switch(switches_.Contains(osVerifyAfterBurn));
    block.UnderrunProtection = Switch(switches_.Contains(osUnderrunProtection));
    block.EjectAfterBurn = Switch(switches_.Contains(osEjectAfterBurn));
    block.AutoErase = Switch(switches_.Contains(osAutoErase));
    block.RockRidgeFileSystem = Switch(switches_.Contains(osRockRidgeFileSystem));
    block.PadDataTracks = Switch(switches_.Contains(osPadDataTracks));
    PutText(block.BootImage, bootImage_, 259);
    block.CacheSize = cacheSize_;
    block.Copies = copies_;
    return engine.SetOptions(block);
}

// --- ISO 9660 settings.

TISOInfo::TISOInfo(TKivBurnerSDK* parent) : TOptionGroup(parent) {
    dates_.fill(ZeroDateTime());
}

void TISOInfo::Assign(const TISOInfo& source) {
    for (int i = AbstractFile; i <= System; ++i) {
        SetIdentifierAt(i, source.IdentifierAt(i));
    }
}

const QString& TISOInfo::IdentifierAt(int index) const {
    return identifiers_.at(static_cast<std::size_t>(index - 1));
}
void TISOInfo::SetIdentifierAt(int index, const QString& value) {
    identifiers_.at(static_cast<std::size_t>(index - 1)) = value;
    Changed();
}
bool TISOInfo::SwitchAt(int index) const {
    return switches_.at(static_cast<std::size_t>(index - 1));
}
void TISOInfo::SetSwitchAt(int index, bool value) {
    switches_.at(static_cast<std::size_t>(index - 1)) = value;
    Changed();
}
const QDateTime& TISOInfo::DateAt(int index) const {
    return dates_.at(static_cast<std::size_t>(index - 1));
}
void TISOInfo::SetDateAt(int index, const QDateTime& value) {
    dates_.at(static_cast<std::size_t>(index - 1)) = value;
    Changed();
}
void TISOInfo::SetLevel(TISOLevel value) {
    level_ = value;
    Changed();
}

int TISOInfo::Push() const {
    const auto& engine = EntryPoints();
    tagISOInfoEx block{};
    engine.GetISOInfoEx(&block);
    PutText(block.ISOAbstractFileIdentifier, IdentifierAt(AbstractFile), 35);
    PutText(block.ISOApplicationIdentifier, IdentifierAt(Application), 127);
    PutText(block.ISOBiblioIdentifier, IdentifierAt(Biblio), 35);
    PutText(block.ISOCopyrightFileIdentifier, IdentifierAt(CopyrightFile), 35);
    PutText(block.ISODataPreparerIdentifier, IdentifierAt(DataPreparer), 127);
    PutText(block.ISOPublisherIdentifier, IdentifierAt(Publisher), 127);
    PutText(block.ISOSetIdentifier, IdentifierAt(Set), 127);
    PutText(block.ISOSystemIdentifier, IdentifierAt(System), 30);
    block.ISOAddSuffix = Switch(AddSuffix());
    // The engine counts the levels from 1.
    block.ISOLevel = static_cast<std::int32_t>(level_) + 1;
    block.ISOAllowManyDirectories = Switch(AllowManyDirectories());
    block.ISOAllowLowercaseNames = Switch(AllowLowercaseNames());
    block.ISOAllowLongISO9660Names = Switch(AllowLongISO9660Names());
    block.ISOAllowLongJolietNames = Switch(AllowLongJolietNames());
    block.ISOUseCreationDateTime = Switch(UseCreationDateTime());
    PutDate(block.ISOCreationDateTime, CreationDateTime());
    block.ISOUseModificationDateTime = Switch(UseModificationDateTime());
    PutDate(block.ISOModificationDateTime, ModificationDateTime());
    block.ISOUseExpirationDateTime = Switch(UseExpirationDateTime());
    PutDate(block.ISOExpirationDateTime, ExpirationDateTime());
    block.ISOUseEffectiveDateTime = Switch(UseEffectiveDateTime());
    PutDate(block.ISOEffectiveDateTime, EffectiveDateTime());
    return engine.SetISOInfoEx(block);
}

// --- Boot settings.

void TBootInfo::Assign(const TBootInfo& source) {
    SetDeveloperID(source.developerID_);
    SetBootIndicator(source.bootIndicator_);
    SetLoadSegment(source.loadSegment_);
    SetPlatformID(source.platformID_);
    SetEmulation(source.emulation_);
    SetSectorCount(source.sectorCount_);
}

void TBootInfo::SetDeveloperID(const QString& value) {
    developerID_ = value;
    Changed();
}
void TBootInfo::SetBootIndicator(bool value) {
    bootIndicator_ = value;
    Changed();
}
void TBootInfo::SetLoadSegment(int value) {
    loadSegment_ = value;
    Changed();
}
void TBootInfo::SetPlatformID(TBootPlatformID value) {
    platformID_ = value;
    Changed();
}
void TBootInfo::SetEmulation(TBootEmulation value) {
    emulation_ = value;
    Changed();
}
void TBootInfo::SetSectorCount(int value) {
    sectorCount_ = value;
    Changed();
}

int TBootInfo::Push() const {
    const auto& engine = EntryPoints();
    tagBootInfoEx block{};
    SetDefaultBootInfo(block);
    engine.GetBootInfoEx(&block);
    PutText(block.DeveloperID, developerID_, 23);
    block.BootIndicator = Switch(bootIndicator_);
    block.LoadSegment = loadSegment_;
    block.PlatformID = platformID_;
    block.Emulation = emulation_;
    block.SectorCount = sectorCount_;
    return engine.SetBootInfoEx(block);
}

// --- UDF settings.

void TUDFOptions::Assign(const TUDFOptions& source) {
    version_ = source.version_;
    partitionType_ = source.partitionType_;
    writeFileStreams_ = source.writeFileStreams_;
}

void TUDFOptions::SetVersion(TUDFVersion value) {
    version_ = value;
    Changed();
}
void TUDFOptions::SetPartitionType(TUDFPartition value) {
    partitionType_ = value;
    Changed();
}
void TUDFOptions::SetWriteFileStreams(bool value) {
    writeFileStreams_ = value;
    Changed();
}

int TUDFOptions::Push() const {
    static constexpr EUDFVersion kVersionCodes[] = {UDFVERSION_102, UDFVERSION_150, UDFVERSION_200,
                                                    UDFVERSION_201, UDFVERSION_250, UDFVERSION_260};
    const auto& engine = EntryPoints();
    tagUDFOptions block{};
    SetDefaultUDFOptions(block);
    engine.GetUDFOptions(&block);
    block.Version = kVersionCodes[version_];
    block.PartitionType = partitionType_;
    block.WriteFileStreams = Switch(writeFileStreams_);
    return engine.SetUDFOptions(block);
}

// --- Compression and encryption.

void TCompressEncryptInfo::Assign(const TCompressEncryptInfo& source) {
    compression_ = source.compression_;
    compressionLevel_ = source.compressionLevel_;
    encryption_ = source.encryption_;
    password_ = source.password_;
}

void TCompressEncryptInfo::SetCompression(bool value) {
    compression_ = value;
    Changed();
}
void TCompressEncryptInfo::SetCompressionLevel(int value) {
    compressionLevel_ = value;
    Changed();
}
void TCompressEncryptInfo::SetEncryption(bool value) {
    encryption_ = value;
    Changed();
}
void TCompressEncryptInfo::SetPassword(const QString& value) {
    password_ = value;
    Changed();
}

int TCompressEncryptInfo::Push() const {
    const auto& engine = EntryPoints();
    tagCompressEncryptInfo block{};
    SetDefaultCompressEncryptInfo(block);
    engine.GetCompressEncrypt(&block);
    block.Compression = Switch(compression_);
    block.CompressionLevel = compressionLevel_;
    block.Encryption = Switch(encryption_);
    block.Password = reinterpret_cast<const char16_t*>(password_.utf16());
    return engine.SetCompressEncrypt(block);
}

// --- DVD-Video settings.

void TDVDVideoOptions::Assign(const TDVDVideoOptions& source) {
    padding_ = source.padding_;
    forceUppercase_ = source.forceUppercase_;
}

void TDVDVideoOptions::SetPadding(bool value) {
    padding_ = value;
    Changed();
}
void TDVDVideoOptions::SetForceUppercase(bool value) {
    forceUppercase_ = value;
    Changed();
}

int TDVDVideoOptions::Push() const {
    const auto& engine = EntryPoints();
    tagDVDVideoOptions block{};
    engine.GetDVDVideoOptions(&block);
    block.Padding = Switch(padding_);
    block.ForceUppercase = Switch(forceUppercase_);
    return engine.SetDVDVideoOptions(block);
}

// --- Read-error settings.

tagReadErrorCorrectionParams TReadErrorCorrectionParams::ToRecord() const {
    tagReadErrorCorrectionParams record{};
    record.ErrorCorrection = Switch(ErrorCorrection);
    record.BlankBadSectors = Switch(BlankBadSectors);
    record.HardwareRetryCount = static_cast<std::uint8_t>(HardwareRetryCount & 0xFF);
    record.SoftwareRetryCount = static_cast<std::uint8_t>(SoftwareRetryCount & 0xFF);
    return record;
}
