// The binding component's option objects: each mirrors one of the engine's setting blocks, and
// a change on an active component writes the whole block back to the engine at once.
#pragma once

#include "KivBurnerSDKEnums.h"
#include "api/CallRecords.h"

#include <QDateTime>
#include <QString>

#include <array>

class TKivBurnerSDK;

// One group of settings that an owner pushes to the engine. Every setter of a group calls
// Changed, which asks the owner to push the group; the owner decides whether it can (active,
// not being loaded).
class TOptionGroup {
public:
    TOptionGroup(const TOptionGroup&) = delete;
    TOptionGroup& operator=(const TOptionGroup&) = delete;
    virtual ~TOptionGroup() = default;

    TKivBurnerSDK* Owner() const { return owner_; }
    // Reads the engine's block, overwrites the fields this group owns and writes it back;
    // answers the writing export's code (the reading export's code is not looked at).
    virtual int Push() const = 0;

protected:
    explicit TOptionGroup(TKivBurnerSDK* owner) : owner_(owner) {}
    void Changed() const;

private:
    TKivBurnerSDK* owner_;
};

// The project's burn options (the engine's option block).
class TBurningOptions final : public TOptionGroup {
public:
    explicit TBurningOptions(TKivBurnerSDK* parent) : TOptionGroup(parent) {}

    // Copies every property through its setter, so each may push.
    void Assign(const TBurningOptions& source);

    const QString& VolumeLabel() const { return volumeLabel_; }
    void SetVolumeLabel(const QString& value);
    TWriteMethod WriteMethod() const { return writeMethod_; }
    void SetWriteMethod(TWriteMethod value);
    TBurningOptionSwitches Switches() const { return switches_; }
    void SetSwitches(TBurningOptionSwitches value);
    const QString& BootImage() const { return bootImage_; }
    void SetBootImage(const QString& value);
    int CacheSize() const { return cacheSize_; }
    void SetCacheSize(int value);
    int Copies() const { return copies_; }
    void SetCopies(int value);

    int Push() const override;

private:
    QString volumeLabel_;
    TWriteMethod writeMethod_ = wmDefault;
    TBurningOptionSwitches switches_{osJolietFileSystem, osUnderrunProtection, osEjectAfterBurn};
    QString bootImage_;
    int cacheSize_ = 0;
    int copies_ = 0;
};

// ISO 9660 volume settings of a data project. Identifiers, switches and dates are addressed by
// index (1-based) as well as by name.
class TISOInfo final : public TOptionGroup {
public:
    enum Identifier : int {
        AbstractFile = 1,
        Application,
        Biblio,
        CopyrightFile,
        DataPreparer,
        Publisher,
        Set,
        System,
    };
    enum Switch : int {
        AddSuffixSwitch = 1,
        AllowManyDirectoriesSwitch,
        AllowLowercaseNamesSwitch,
        AllowLongISO9660NamesSwitch,
        AllowLongJolietNamesSwitch,
        UseCreationDateTimeSwitch,
        UseModificationDateTimeSwitch,
        UseExpirationDateTimeSwitch,
        UseEffectiveDateTimeSwitch,
    };
    enum Date : int { CreationDate = 1, ModificationDate, ExpirationDate, EffectiveDate };

    explicit TISOInfo(TKivBurnerSDK* parent);

    // Copies the eight identifiers only, each through its setter.
    void Assign(const TISOInfo& source);

    const QString& IdentifierAt(int index) const;
    void SetIdentifierAt(int index, const QString& value);
    bool SwitchAt(int index) const;
    void SetSwitchAt(int index, bool value);
    const QDateTime& DateAt(int index) const;
    void SetDateAt(int index, const QDateTime& value);
    TISOLevel Level() const { return level_; }
    void SetLevel(TISOLevel value);

    const QString& AbstractFileIdentifier() const { return IdentifierAt(AbstractFile); }
    void SetAbstractFileIdentifier(const QString& v) { SetIdentifierAt(AbstractFile, v); }
    const QString& ApplicationIdentifier() const { return IdentifierAt(Application); }
    void SetApplicationIdentifier(const QString& v) { SetIdentifierAt(Application, v); }
    const QString& BiblioIdentifier() const { return IdentifierAt(Biblio); }
    void SetBiblioIdentifier(const QString& v) { SetIdentifierAt(Biblio, v); }
    const QString& CopyrightFileIdentifier() const { return IdentifierAt(CopyrightFile); }
    void SetCopyrightFileIdentifier(const QString& v) { SetIdentifierAt(CopyrightFile, v); }
    const QString& DataPreparerIdentifier() const { return IdentifierAt(DataPreparer); }
    void SetDataPreparerIdentifier(const QString& v) { SetIdentifierAt(DataPreparer, v); }
    const QString& PublisherIdentifier() const { return IdentifierAt(Publisher); }
    void SetPublisherIdentifier(const QString& v) { SetIdentifierAt(Publisher, v); }
    const QString& SetIdentifier() const { return IdentifierAt(Set); }
    void SetSetIdentifier(const QString& v) { SetIdentifierAt(Set, v); }
    const QString& SystemIdentifier() const { return IdentifierAt(System); }
    void SetSystemIdentifier(const QString& v) { SetIdentifierAt(System, v); }

    bool AddSuffix() const { return SwitchAt(AddSuffixSwitch); }
    void SetAddSuffix(bool v) { SetSwitchAt(AddSuffixSwitch, v); }
    bool AllowManyDirectories() const { return SwitchAt(AllowManyDirectoriesSwitch); }
    void SetAllowManyDirectories(bool v) { SetSwitchAt(AllowManyDirectoriesSwitch, v); }
    bool AllowLowercaseNames() const { return SwitchAt(AllowLowercaseNamesSwitch); }
    void SetAllowLowercaseNames(bool v) { SetSwitchAt(AllowLowercaseNamesSwitch, v); }
    bool AllowLongISO9660Names() const { return SwitchAt(AllowLongISO9660NamesSwitch); }
    void SetAllowLongISO9660Names(bool v) { SetSwitchAt(AllowLongISO9660NamesSwitch, v); }
    bool AllowLongJolietNames() const { return SwitchAt(AllowLongJolietNamesSwitch); }
    void SetAllowLongJolietNames(bool v) { SetSwitchAt(AllowLongJolietNamesSwitch, v); }
    bool UseCreationDateTime() const { return SwitchAt(UseCreationDateTimeSwitch); }
    void SetUseCreationDateTime(bool v) { SetSwitchAt(UseCreationDateTimeSwitch, v); }
    bool UseModificationDateTime() const { return SwitchAt(UseModificationDateTimeSwitch); }
    void SetUseModificationDateTime(bool v) { SetSwitchAt(UseModificationDateTimeSwitch, v); }
    bool UseExpirationDateTime() const { return SwitchAt(UseExpirationDateTimeSwitch); }
    void SetUseExpirationDateTime(bool v) { SetSwitchAt(UseExpirationDateTimeSwitch, v); }
    bool UseEffectiveDateTime() const { return SwitchAt(UseEffectiveDateTimeSwitch); }
    void SetUseEffectiveDateTime(bool v) { SetSwitchAt(UseEffectiveDateTimeSwitch, v); }

    const QDateTime& CreationDateTime() const { return DateAt(CreationDate); }
    void SetCreationDateTime(const QDateTime& v) { SetDateAt(CreationDate, v); }
    const QDateTime& ModificationDateTime() const { return DateAt(ModificationDate); }
    void SetModificationDateTime(const QDateTime& v) { SetDateAt(ModificationDate, v); }
    const QDateTime& ExpirationDateTime() const { return DateAt(ExpirationDate); }
    void SetExpirationDateTime(const QDateTime& v) { SetDateAt(ExpirationDate, v); }
    const QDateTime& EffectiveDateTime() const { return DateAt(EffectiveDate); }
    void SetEffectiveDateTime(const QDateTime& v) { SetDateAt(EffectiveDate, v); }

    int Push() const override;

private:
    std::array<QString, 8> identifiers_;
    std::array<bool, 9> switches_{};
    std::array<QDateTime, 4> dates_;
    TISOLevel level_ = ilLevel1;
};

// The El Torito boot entry of a data project.
class TBootInfo final : public TOptionGroup {
public:
    explicit TBootInfo(TKivBurnerSDK* parent) : TOptionGroup(parent) {}

    // Copies every property through its setter.
    void Assign(const TBootInfo& source);

    const QString& DeveloperID() const { return developerID_; }
    void SetDeveloperID(const QString& value);
    bool BootIndicator() const { return bootIndicator_; }
    void SetBootIndicator(bool value);
    int LoadSegment() const { return loadSegment_; }
    void SetLoadSegment(int value);
    TBootPlatformID PlatformID() const { return platformID_; }
    void SetPlatformID(TBootPlatformID value);
    TBootEmulation Emulation() const { return emulation_; }
    void SetEmulation(TBootEmulation value);
    int SectorCount() const { return sectorCount_; }
    void SetSectorCount(int value);

    int Push() const override;

private:
    QString developerID_;
    bool bootIndicator_ = true;
    int loadSegment_ = 0x7C0;
    TBootPlatformID platformID_ = bp80x86;
    TBootEmulation emulation_ = be144MB;
    int sectorCount_ = 1;
};

class TUDFOptions final : public TOptionGroup {
public:
    explicit TUDFOptions(TKivBurnerSDK* parent) : TOptionGroup(parent) {}

    // Copies the fields directly, without a push.
    void Assign(const TUDFOptions& source);

    TUDFVersion Version() const { return version_; }
    void SetVersion(TUDFVersion value);
    TUDFPartition PartitionType() const { return partitionType_; }
    void SetPartitionType(TUDFPartition value);
    bool WriteFileStreams() const { return writeFileStreams_; }
    void SetWriteFileStreams(bool value);

    int Push() const override;

private:
    TUDFVersion version_ = uv102;
    TUDFPartition partitionType_ = upPhysical;
    bool writeFileStreams_ = false;
};

class TCompressEncryptInfo final : public TOptionGroup {
public:
    explicit TCompressEncryptInfo(TKivBurnerSDK* parent) : TOptionGroup(parent) {}

    // Copies the fields directly, without a push.
    void Assign(const TCompressEncryptInfo& source);

    bool Compression() const { return compression_; }
    void SetCompression(bool value);
    int CompressionLevel() const { return compressionLevel_; }
    void SetCompressionLevel(int value);
    bool Encryption() const { return encryption_; }
    void SetEncryption(bool value);
    const QString& Password() const { return password_; }
    void SetPassword(const QString& value);

    // The block carries the address of the password text, valid while this object keeps it.
    int Push() const override;

private:
    bool compression_ = false;
    int compressionLevel_ = 0;
    bool encryption_ = false;
    QString password_;
};

class TDVDVideoOptions final : public TOptionGroup {
public:
    explicit TDVDVideoOptions(TKivBurnerSDK* parent) : TOptionGroup(parent) {}

    // Copies the fields directly, without a push.
    void Assign(const TDVDVideoOptions& source);

    bool Padding() const { return padding_; }
    void SetPadding(bool value);
    bool ForceUppercase() const { return forceUppercase_; }
    void SetForceUppercase(bool value);

    int Push() const override;

private:
    bool padding_ = false;
    bool forceUppercase_ = false;
};

// Read-error settings that go with each image-creation and disc-copy call; never pushed alone.
struct TReadErrorCorrectionParams {
    bool ErrorCorrection = true;
    bool BlankBadSectors = true;
    int HardwareRetryCount = 5;
    int SoftwareRetryCount = 5;

    void Assign(const TReadErrorCorrectionParams& source) { *this = source; }
    // The four bytes of the engine's record: the switches as 0 or 1, the counts' low bytes.
    tagReadErrorCorrectionParams ToRecord() const;
};
