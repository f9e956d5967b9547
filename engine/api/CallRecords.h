// The packed records of the flat call interface, shared by the engine and the desktop program.
#pragma once

#include "api/CallEnums.h"
#include "api/CallRecordText.h"
#include "foundation/FileTime.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

// Every record is packed: fields follow each other without gaps, so both sides of the interface
// agree on each byte. Texts are fixed UTF-16 arrays holding a zero-terminated text; a text that
// fills its array has no terminator (see CallRecordText.h). Reserved bytes keep the sizes; the
// engine neither sets nor reads them. Many fields sit at offsets that do not suit their type:
// read and write them by value, never through a reference or pointer to the field (EXPECT_EQ
// and std::max take references). Text arrays always sit at even offsets.
//
// Pointers inside records (text addresses of the project calls, the password) are pointer-sized,
// so those records grow on 64-bit systems; with 4-byte pointers every record has the size the
// interface was designed with. Their checks below give sizes and offsets as with 4-byte
// pointers plus (sizeof(void*) - 4) for each pointer field that comes before.

// "Not set" in records that have not-set values: -1 in 32-bit fields, 255 in switch bytes and
// kNotSetText in texts. A switch is a byte meaning false (0) or true (1).
inline constexpr std::int32_t kNotSetInt32 = -1;
inline constexpr std::uint8_t kNotSetSwitch = 255;

// The size of the small reserved tails (8 bytes).
inline constexpr std::size_t STRUCTURE_PADDING_SMALL = 8;

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
static_assert(sizeof(char16_t) == 2);

#pragma pack(push, 1)

// Burn options of a project. The constructor fills the not-set values.
struct tagOptions {
    tagOptions();

    char16_t VolumeLabel[128];
    std::int32_t WriteMethod; // EWriteMethod
    std::uint8_t JolietFileSystem;
    std::uint8_t Bootable;
    char16_t BootImage[260]; // path of the boot image file
    std::uint8_t Finalize;   // close the disc after writing
    std::uint8_t TestBurn;   // write with the laser off
    std::uint8_t PerformOPC; // power calibration before writing
    std::uint8_t VerifyAfterBurn;
    std::int32_t CacheSize; // bytes of the read-ahead cache
    std::uint8_t UnderrunProtection;
    std::uint8_t EjectAfterBurn;
    std::uint8_t AutoErase; // erase a rewritable disc that is not blank before burning
    std::uint8_t RockRidgeFileSystem;
    std::int32_t Copies;
    std::uint8_t PadDataTracks;
    std::uint8_t Reserved[1087];
};

// How image creation handles unreadable sectors.
struct tagReadErrorCorrectionParams {
    std::uint8_t ErrorCorrection;    // re-read a failing range sector by sector
    std::uint8_t BlankBadSectors;    // carried only
    std::uint8_t HardwareRetryCount; // the drive's retry count
    std::uint8_t SoftwareRetryCount; // re-reads of one sector
};

// Image creation or verification; the task (EImageTask) travels as a separate argument.
struct tagCreateImageParams {
    char16_t ImagePath[260];
    char16_t BadSectorsFilePath[260]; // empty: no read-error list
    std::int16_t ImageType;           // EImageFormat
    tagReadErrorCorrectionParams ErrorParams;
    std::uint8_t Reserved[1104];
};

struct tagMediumInformation {
    char16_t MediumType[25];   // name of the medium code
    std::int32_t MediumStatus; // EMediumStatus
    double MediumSize;         // bytes
    double MediumUsedSize;     // bytes
    double MediumFreeSize;     // bytes
    std::int32_t FirstSession;
    std::int32_t LastSession;
    std::int32_t FirstTrack;
    std::int32_t LastTrack;
    std::int32_t LastSessionStatus;  // ELastSessionStatus
    std::uint16_t MediumTypeCode;    // the engine's medium code, 0 to 27
    std::int16_t ExtendedMediumType; // EExtendedMediumType, -1 when unknown
    char16_t UPCEANCode[14];         // 13-digit catalogue number, empty when none
};

struct tagSessionInformation {
    std::int32_t SessionSize; // sectors
    std::uint8_t LastSession; // 1 when it is the disc's last session
    std::int32_t StartLBA;
    std::int32_t FirstTrack;
    std::int32_t LastTrack;
    std::uint8_t Reserved[28];
};

// The engine writes these 14 bytes only, even into a larger buffer.
struct tagTrackInformation {
    std::int16_t TrackNumber;
    std::int16_t SessionNumber;
    std::int32_t StartLBA;
    std::int32_t Size;        // sectors
    std::uint8_t TrackFormat; // ETrackFormatType
    std::uint8_t FileSystem;  // EFileSystemType bits
};

// The 14-byte date of file entries and ISO volume settings: a local date and time, then bytes
// carried along unread.
struct tagDateTimeField {
    tagFileTime Time;
    std::uint8_t Reserved[8];
};

struct tagFileEntry {
    char16_t Name[260];
    char16_t Path[260];   // path inside the session
    char16_t Origin[260]; // the file's source, where the tree knows one
    std::int32_t Address; // first sector
    std::int64_t FileSize;
    tagDateTimeField DateTime;
    std::int32_t Attrib; // EFileAttribute bits
    std::uint8_t Reserved[1088];
};

// ISO 9660 volume settings. Switch bytes are 0 or 1 when read from a session.
struct tagISOInfoEx {
    char16_t ISOAbstractFileIdentifier[36];
    char16_t ISOApplicationIdentifier[128];
    char16_t ISOBiblioIdentifier[36];
    char16_t ISOCopyrightFileIdentifier[36];
    char16_t ISODataPreparerIdentifier[128];
    char16_t ISOPublisherIdentifier[128];
    char16_t ISOSetIdentifier[128];
    char16_t ISOSystemIdentifier[31];
    std::uint8_t ISOAddSuffix;
    std::int32_t ISOLevel; // EISOLevel
    std::uint8_t ISOAllowManyDirectories;
    std::uint8_t ISOAllowLowercaseNames;
    std::uint8_t ISOAllowLongISO9660Names;
    std::uint8_t ISOAllowLongJolietNames;
    std::uint8_t ISOUseCreationDateTime;
    tagDateTimeField ISOCreationDateTime;
    std::uint8_t ISOUseModificationDateTime;
    tagDateTimeField ISOModificationDateTime;
    std::uint8_t ISOUseExpirationDateTime;
    tagDateTimeField ISOExpirationDateTime;
    std::uint8_t ISOUseEffectiveDateTime;
    tagDateTimeField ISOEffectiveDateTime;
    std::uint8_t Reserved[1026];
};

struct tagISOVolumeInfo {
    char16_t VolumeLabel[128];
    std::int32_t VolumeDescriptorAddress;
    std::int32_t VolumeSize;
    std::int32_t RootAddress;
    std::int32_t PathTableAddress;
    std::int32_t PathTableSize;
    tagISOInfoEx ISOInfo;
};

struct tagUDFVolumeInfo {
    char16_t VolumeLabel[128];
    char16_t Preparer[128];
    std::int32_t Version;       // EUDFVersion
    std::int32_t PartitionType; // EUDFPartition
    std::int32_t MVDSAddress;
    std::int32_t RVDSAddress;
    std::int32_t RootAddress;
    std::int32_t RootFEAddress;
    std::int32_t PartitionAddress;
    std::int32_t PartitionLength;
    std::int32_t LVDAddress;
    std::int32_t PVDAddress;
    std::int32_t FSDAddress;
    std::int32_t VATAddress;
    std::int32_t MetadataAddress;
    std::int32_t SparingAddress;
    std::int32_t FileCount;
    std::int32_t DirCount;
};

// One El Torito boot entry.
struct tagBootInfoEx {
    char16_t DeveloperID[24];   // of the boot catalogue's validation entry
    std::uint8_t BootIndicator; // bootable entry
    std::int32_t LoadSegment;
    std::int32_t PlatformID;
    std::int32_t Emulation;   // boot media type
    std::int32_t SectorCount; // sectors loaded at boot
    std::uint8_t Reserved[80];
};

struct tagBootVolumeInfo {
    std::int32_t VolumeDescriptorAddress;
    tagBootInfoEx BootInfo;
};

struct tagUDFOptions {
    std::int32_t Version;       // EUDFVersion
    std::int32_t PartitionType; // EUDFPartition
    std::uint8_t WriteFileStreams;
    std::uint8_t Reserved[16];
};

// Password is a pointer: the address of the caller's zero-terminated password text.
struct tagCompressEncryptInfo {
    std::uint8_t Compression;
    std::int32_t CompressionLevel;
    std::uint8_t Encryption;
    const char16_t* Password;
    std::uint8_t Reserved[STRUCTURE_PADDING_SMALL];
};

struct tagDVDVideoOptions {
    std::uint8_t Padding;
    std::uint8_t ForceUppercase;
    std::uint8_t Reserved[16];
};

struct tagExtendedDeviceInformation {
    char16_t Name[260];
    char16_t Revision[260];
    std::int32_t RegionCode;
    std::int32_t RegionCodeChangesLeft;
    char16_t LoaderType[260];
    char16_t ConnectionInterface[260];
    char16_t PhysicalInterface[260];
    std::int32_t NumberOfVolumeLevels;
    std::int32_t BufferSize;
    char16_t SerialNumber[260];
    std::int32_t ReadRetryCount;
    std::uint8_t Reserved[1088];
};

// One entry of a speed list; lists are stepped through 16 bytes at a time. The engine never
// writes the reserved bytes.
struct TSSpeed {
    float Speed; // multiple of the medium's 1x speed, one decimal
    std::int32_t SpeedInKBPerSec;
    std::uint8_t Reserved[STRUCTURE_PADDING_SMALL];
};

// AddFile. SourceFilePath, DestinationPath and FileName are pointers to zero-terminated texts
// (null reads as empty); an empty FileName keeps the source's own name.
struct tagFileAdd {
    const char16_t* SourceFilePath;
    const char16_t* DestinationPath; // folder inside the project
    const char16_t* FileName;
    std::uint8_t VideoFile; // carried, not read by the engine
    std::int32_t SavePath;  // ESavePathOption
    std::uint8_t Reserved[STRUCTURE_PADDING_SMALL];
};

// AddDir. SourceDirPath, DestinationPath and FileSpecification (a wildcard pattern) are
// pointers to zero-terminated texts.
struct tagDirAdd {
    const char16_t* SourceDirPath;
    const char16_t* DestinationPath;
    const char16_t* FileSpecification;
    std::int32_t FileAttributes; // EFileAttribute bits
    std::uint8_t Recursive;
    std::int32_t SavePath; // ESavePathOption
    std::uint8_t Reserved[16];
};

// CreateDir {name, destination}, RemoveFile {file, destination}, RenameFile and RenameDir
// {source path, destination path}. Both fields are pointers to zero-terminated texts.
struct tagNameAndPath {
    const char16_t* Name;
    const char16_t* DestinationPath;
    std::uint8_t Reserved[STRUCTURE_PADDING_SMALL];
};

// RemoveDir. Path is a pointer to a zero-terminated text.
struct tagPath {
    const char16_t* Path;
    std::uint8_t Reserved[STRUCTURE_PADDING_SMALL];
};

// CopyDisk. The bytes not named here are reserved.
struct tagCopyDiskParams {
    std::uint8_t WriteMethod; // EWriteMethod
    std::uint8_t ReadMode;    // EReadMode
    std::uint8_t VerifyAfterBurn;
    tagReadErrorCorrectionParams ErrorParams;
    std::uint8_t Reserved1[16];
    std::uint8_t EjectAfterBurn;
    std::uint8_t Reserved2[15];
};

// GrabAudioTrack; the track number and the target path travel as separate arguments.
struct tagGrabAudioParams {
    std::int32_t BitRate;
    std::int32_t MinBitRate;
    std::int32_t MaxBitRate;
    std::uint8_t BitrateType;
    std::uint8_t EncoderType;
    std::uint8_t TagExtraction;
    std::int32_t TagsHandle; // disc tags from the network database, -1 when none
    std::uint8_t Reserved[81];
};

// SetAudioFileProperty. Texts are eight pointers to zero-terminated texts and List a pointer to
// ListLength 32-bit values; the engine itself checks only that Pause is not negative.
struct tagAudioFileProperty {
    const char16_t* Texts[8];
    std::int32_t Pause;
    const std::int32_t* List;
    std::int32_t ListLength;
    std::uint8_t Reserved[28];
};

#pragma pack(pop)

// Fillers for the not-set and default values. They leave reserved bytes as they are, except
// ClearExtendedDeviceInformation, which clears the whole record.

inline void SetDefaultOptions(tagOptions& options) {
    SetRecordText(options.VolumeLabel, kNotSetText);
    options.WriteMethod = kNotSetInt32;
    options.JolietFileSystem = kNotSetSwitch;
    options.Bootable = kNotSetSwitch;
    SetRecordText(options.BootImage, kNotSetText);
    options.Finalize = kNotSetSwitch;
    options.TestBurn = kNotSetSwitch;
    options.PerformOPC = kNotSetSwitch;
    options.VerifyAfterBurn = kNotSetSwitch;
    options.CacheSize = kNotSetInt32;
    options.UnderrunProtection = kNotSetSwitch;
    options.EjectAfterBurn = kNotSetSwitch;
    options.AutoErase = kNotSetSwitch;
    options.RockRidgeFileSystem = kNotSetSwitch;
    options.Copies = kNotSetInt32;
    options.PadDataTracks = kNotSetSwitch;
}

inline void InitOptions(tagOptions& options) {
    SetDefaultOptions(options);
}

inline tagOptions::tagOptions() {
    InitOptions(*this);
}

inline void SetDefaultReadErrorParams(tagReadErrorCorrectionParams& params) {
    params.ErrorCorrection = 1;
    params.BlankBadSectors = 1;
    params.HardwareRetryCount = 20;
    params.SoftwareRetryCount = 0;
}

inline void SetDefaultSessionInformation(tagSessionInformation& session) {
    session.SessionSize = kNotSetInt32;
    session.LastSession = kNotSetSwitch;
    session.StartLBA = kNotSetInt32;
    session.FirstTrack = kNotSetInt32;
    session.LastTrack = kNotSetInt32;
}

inline void SetDefaultTrackInformation(tagTrackInformation& track) {
    track.TrackNumber = -1;
    track.SessionNumber = -1;
    track.StartLBA = kNotSetInt32;
    track.Size = kNotSetInt32;
    track.TrackFormat = 255;
    track.FileSystem = 255;
}

inline void SetDefaultBootInfo(tagBootInfoEx& boot) {
    SetRecordText(boot.DeveloperID, kNotSetText);
    boot.BootIndicator = kNotSetSwitch;
    boot.LoadSegment = 0x7C0;
    boot.PlatformID = 0;
    boot.Emulation = 2;
    boot.SectorCount = 1;
}

inline void SetDefaultUDFOptions(tagUDFOptions& udf) {
    udf.Version = UDFVERSION_102;
    udf.PartitionType = UDFPARTITION_PHYSICAL;
    udf.WriteFileStreams = 0;
}

inline void SetDefaultCompressEncryptInfo(tagCompressEncryptInfo& info) {
    info.Compression = kNotSetSwitch;
    info.CompressionLevel = 0;
    info.Encryption = kNotSetSwitch;
    info.Password = nullptr;
}

inline void ClearExtendedDeviceInformation(tagExtendedDeviceInformation& info) {
    info = tagExtendedDeviceInformation{};
}

inline void SetDefaultSpeed(TSSpeed& speed) {
    speed.Speed = -1.0F;
    speed.SpeedInKBPerSec = -1;
}

// Layout checks. Records cross the interface as plain bytes, by value or through pointers.
#define TESSARY_RECORD_SIZE(record, size)                                                          \
    static_assert(sizeof(record) == (size), #record " has the wrong size");                        \
    static_assert(std::is_trivially_copyable_v<record> && std::is_standard_layout_v<record>,       \
                  #record " must be plain bytes")
#define TESSARY_RECORD_FIELD(record, field, offset)                                                \
    static_assert(offsetof(record, field) == (offset), #record "::" #field " is misplaced")
// Size and offset as with 4-byte pointers, and the number of pointer fields before.
#define TESSARY_RECORD_SIZE_P(record, size, pointers)                                              \
    TESSARY_RECORD_SIZE(record, (size) + (pointers) * (sizeof(void*) - 4))
#define TESSARY_RECORD_FIELD_P(record, field, offset, pointers)                                    \
    TESSARY_RECORD_FIELD(record, field, (offset) + (pointers) * (sizeof(void*) - 4))

TESSARY_RECORD_SIZE(tagOptions, 1886);
TESSARY_RECORD_FIELD(tagOptions, VolumeLabel, 0);
TESSARY_RECORD_FIELD(tagOptions, WriteMethod, 256);
TESSARY_RECORD_FIELD(tagOptions, JolietFileSystem, 260);
TESSARY_RECORD_FIELD(tagOptions, Bootable, 261);
TESSARY_RECORD_FIELD(tagOptions, BootImage, 262);
TESSARY_RECORD_FIELD(tagOptions, Finalize, 782);
TESSARY_RECORD_FIELD(tagOptions, TestBurn, 783);
TESSARY_RECORD_FIELD(tagOptions, PerformOPC, 784);
TESSARY_RECORD_FIELD(tagOptions, VerifyAfterBurn, 785);
TESSARY_RECORD_FIELD(tagOptions, CacheSize, 786);
TESSARY_RECORD_FIELD(tagOptions, UnderrunProtection, 790);
TESSARY_RECORD_FIELD(tagOptions, EjectAfterBurn, 791);
TESSARY_RECORD_FIELD(tagOptions, AutoErase, 792);
TESSARY_RECORD_FIELD(tagOptions, RockRidgeFileSystem, 793);
TESSARY_RECORD_FIELD(tagOptions, Copies, 794);
TESSARY_RECORD_FIELD(tagOptions, PadDataTracks, 798);
TESSARY_RECORD_FIELD(tagOptions, Reserved, 799);

TESSARY_RECORD_SIZE(tagReadErrorCorrectionParams, 4);
TESSARY_RECORD_FIELD(tagReadErrorCorrectionParams, ErrorCorrection, 0);
TESSARY_RECORD_FIELD(tagReadErrorCorrectionParams, BlankBadSectors, 1);
TESSARY_RECORD_FIELD(tagReadErrorCorrectionParams, HardwareRetryCount, 2);
TESSARY_RECORD_FIELD(tagReadErrorCorrectionParams, SoftwareRetryCount, 3);

TESSARY_RECORD_SIZE(tagCreateImageParams, 2150);
TESSARY_RECORD_FIELD(tagCreateImageParams, ImagePath, 0);
TESSARY_RECORD_FIELD(tagCreateImageParams, BadSectorsFilePath, 520);
TESSARY_RECORD_FIELD(tagCreateImageParams, ImageType, 1040);
TESSARY_RECORD_FIELD(tagCreateImageParams, ErrorParams, 1042);
TESSARY_RECORD_FIELD(tagCreateImageParams, Reserved, 1046);

TESSARY_RECORD_SIZE(tagMediumInformation, 130);
TESSARY_RECORD_FIELD(tagMediumInformation, MediumType, 0);
TESSARY_RECORD_FIELD(tagMediumInformation, MediumStatus, 50);
TESSARY_RECORD_FIELD(tagMediumInformation, MediumSize, 54);
TESSARY_RECORD_FIELD(tagMediumInformation, MediumUsedSize, 62);
TESSARY_RECORD_FIELD(tagMediumInformation, MediumFreeSize, 70);
TESSARY_RECORD_FIELD(tagMediumInformation, FirstSession, 78);
TESSARY_RECORD_FIELD(tagMediumInformation, LastSession, 82);
TESSARY_RECORD_FIELD(tagMediumInformation, FirstTrack, 86);
TESSARY_RECORD_FIELD(tagMediumInformation, LastTrack, 90);
TESSARY_RECORD_FIELD(tagMediumInformation, LastSessionStatus, 94);
TESSARY_RECORD_FIELD(tagMediumInformation, MediumTypeCode, 98);
TESSARY_RECORD_FIELD(tagMediumInformation, ExtendedMediumType, 100);
TESSARY_RECORD_FIELD(tagMediumInformation, UPCEANCode, 102);

TESSARY_RECORD_SIZE(tagSessionInformation, 45);
TESSARY_RECORD_FIELD(tagSessionInformation, SessionSize, 0);
TESSARY_RECORD_FIELD(tagSessionInformation, LastSession, 4);
TESSARY_RECORD_FIELD(tagSessionInformation, StartLBA, 5);
TESSARY_RECORD_FIELD(tagSessionInformation, FirstTrack, 9);
TESSARY_RECORD_FIELD(tagSessionInformation, LastTrack, 13);
TESSARY_RECORD_FIELD(tagSessionInformation, Reserved, 17);

TESSARY_RECORD_SIZE(tagTrackInformation, 14);
TESSARY_RECORD_FIELD(tagTrackInformation, TrackNumber, 0);
TESSARY_RECORD_FIELD(tagTrackInformation, SessionNumber, 2);
TESSARY_RECORD_FIELD(tagTrackInformation, StartLBA, 4);
TESSARY_RECORD_FIELD(tagTrackInformation, Size, 8);
TESSARY_RECORD_FIELD(tagTrackInformation, TrackFormat, 12);
TESSARY_RECORD_FIELD(tagTrackInformation, FileSystem, 13);

TESSARY_RECORD_SIZE(tagDateTimeField, 14);
TESSARY_RECORD_FIELD(tagDateTimeField, Time, 0);
TESSARY_RECORD_FIELD(tagDateTimeField, Reserved, 6);

TESSARY_RECORD_SIZE(tagFileEntry, 2678);
TESSARY_RECORD_FIELD(tagFileEntry, Name, 0);
TESSARY_RECORD_FIELD(tagFileEntry, Path, 520);
TESSARY_RECORD_FIELD(tagFileEntry, Origin, 1040);
TESSARY_RECORD_FIELD(tagFileEntry, Address, 1560);
TESSARY_RECORD_FIELD(tagFileEntry, FileSize, 1564);
TESSARY_RECORD_FIELD(tagFileEntry, DateTime, 1572);
TESSARY_RECORD_FIELD(tagFileEntry, Attrib, 1586);
TESSARY_RECORD_FIELD(tagFileEntry, Reserved, 1590);

TESSARY_RECORD_SIZE(tagISOInfoEx, 2397);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOAbstractFileIdentifier, 0);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOApplicationIdentifier, 72);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOBiblioIdentifier, 328);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOCopyrightFileIdentifier, 400);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISODataPreparerIdentifier, 472);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOPublisherIdentifier, 728);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOSetIdentifier, 984);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOSystemIdentifier, 1240);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOAddSuffix, 1302);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOLevel, 1303);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOAllowManyDirectories, 1307);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOAllowLowercaseNames, 1308);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOAllowLongISO9660Names, 1309);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOAllowLongJolietNames, 1310);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOUseCreationDateTime, 1311);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOCreationDateTime, 1312);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOUseModificationDateTime, 1326);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOModificationDateTime, 1327);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOUseExpirationDateTime, 1341);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOExpirationDateTime, 1342);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOUseEffectiveDateTime, 1356);
TESSARY_RECORD_FIELD(tagISOInfoEx, ISOEffectiveDateTime, 1357);
TESSARY_RECORD_FIELD(tagISOInfoEx, Reserved, 1371);

TESSARY_RECORD_SIZE(tagISOVolumeInfo, 2673);
TESSARY_RECORD_FIELD(tagISOVolumeInfo, VolumeLabel, 0);
TESSARY_RECORD_FIELD(tagISOVolumeInfo, VolumeDescriptorAddress, 256);
TESSARY_RECORD_FIELD(tagISOVolumeInfo, VolumeSize, 260);
TESSARY_RECORD_FIELD(tagISOVolumeInfo, RootAddress, 264);
TESSARY_RECORD_FIELD(tagISOVolumeInfo, PathTableAddress, 268);
TESSARY_RECORD_FIELD(tagISOVolumeInfo, PathTableSize, 272);
TESSARY_RECORD_FIELD(tagISOVolumeInfo, ISOInfo, 276);

TESSARY_RECORD_SIZE(tagUDFVolumeInfo, 576);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, VolumeLabel, 0);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, Preparer, 256);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, Version, 512);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, PartitionType, 516);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, MVDSAddress, 520);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, RVDSAddress, 524);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, RootAddress, 528);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, RootFEAddress, 532);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, PartitionAddress, 536);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, PartitionLength, 540);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, LVDAddress, 544);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, PVDAddress, 548);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, FSDAddress, 552);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, VATAddress, 556);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, MetadataAddress, 560);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, SparingAddress, 564);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, FileCount, 568);
TESSARY_RECORD_FIELD(tagUDFVolumeInfo, DirCount, 572);

TESSARY_RECORD_SIZE(tagBootInfoEx, 145);
TESSARY_RECORD_FIELD(tagBootInfoEx, DeveloperID, 0);
TESSARY_RECORD_FIELD(tagBootInfoEx, BootIndicator, 48);
TESSARY_RECORD_FIELD(tagBootInfoEx, LoadSegment, 49);
TESSARY_RECORD_FIELD(tagBootInfoEx, PlatformID, 53);
TESSARY_RECORD_FIELD(tagBootInfoEx, Emulation, 57);
TESSARY_RECORD_FIELD(tagBootInfoEx, SectorCount, 61);
TESSARY_RECORD_FIELD(tagBootInfoEx, Reserved, 65);

TESSARY_RECORD_SIZE(tagBootVolumeInfo, 149);
TESSARY_RECORD_FIELD(tagBootVolumeInfo, VolumeDescriptorAddress, 0);
TESSARY_RECORD_FIELD(tagBootVolumeInfo, BootInfo, 4);

TESSARY_RECORD_SIZE(tagUDFOptions, 25);
TESSARY_RECORD_FIELD(tagUDFOptions, Version, 0);
TESSARY_RECORD_FIELD(tagUDFOptions, PartitionType, 4);
TESSARY_RECORD_FIELD(tagUDFOptions, WriteFileStreams, 8);
TESSARY_RECORD_FIELD(tagUDFOptions, Reserved, 9);

TESSARY_RECORD_SIZE_P(tagCompressEncryptInfo, 18, 1);
TESSARY_RECORD_FIELD(tagCompressEncryptInfo, Compression, 0);
TESSARY_RECORD_FIELD(tagCompressEncryptInfo, CompressionLevel, 1);
TESSARY_RECORD_FIELD(tagCompressEncryptInfo, Encryption, 5);
TESSARY_RECORD_FIELD(tagCompressEncryptInfo, Password, 6);
TESSARY_RECORD_FIELD_P(tagCompressEncryptInfo, Reserved, 10, 1);

TESSARY_RECORD_SIZE(tagDVDVideoOptions, 18);
TESSARY_RECORD_FIELD(tagDVDVideoOptions, Padding, 0);
TESSARY_RECORD_FIELD(tagDVDVideoOptions, ForceUppercase, 1);
TESSARY_RECORD_FIELD(tagDVDVideoOptions, Reserved, 2);

TESSARY_RECORD_SIZE(tagExtendedDeviceInformation, 4228);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, Name, 0);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, Revision, 520);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, RegionCode, 1040);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, RegionCodeChangesLeft, 1044);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, LoaderType, 1048);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, ConnectionInterface, 1568);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, PhysicalInterface, 2088);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, NumberOfVolumeLevels, 2608);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, BufferSize, 2612);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, SerialNumber, 2616);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, ReadRetryCount, 3136);
TESSARY_RECORD_FIELD(tagExtendedDeviceInformation, Reserved, 3140);

TESSARY_RECORD_SIZE(TSSpeed, 16);
TESSARY_RECORD_FIELD(TSSpeed, Speed, 0);
TESSARY_RECORD_FIELD(TSSpeed, SpeedInKBPerSec, 4);
TESSARY_RECORD_FIELD(TSSpeed, Reserved, 8);

TESSARY_RECORD_SIZE_P(tagFileAdd, 25, 3);
TESSARY_RECORD_FIELD_P(tagFileAdd, SourceFilePath, 0, 0);
TESSARY_RECORD_FIELD_P(tagFileAdd, DestinationPath, 4, 1);
TESSARY_RECORD_FIELD_P(tagFileAdd, FileName, 8, 2);
TESSARY_RECORD_FIELD_P(tagFileAdd, VideoFile, 12, 3);
TESSARY_RECORD_FIELD_P(tagFileAdd, SavePath, 13, 3);
TESSARY_RECORD_FIELD_P(tagFileAdd, Reserved, 17, 3);

TESSARY_RECORD_SIZE_P(tagDirAdd, 37, 3);
TESSARY_RECORD_FIELD_P(tagDirAdd, SourceDirPath, 0, 0);
TESSARY_RECORD_FIELD_P(tagDirAdd, DestinationPath, 4, 1);
TESSARY_RECORD_FIELD_P(tagDirAdd, FileSpecification, 8, 2);
TESSARY_RECORD_FIELD_P(tagDirAdd, FileAttributes, 12, 3);
TESSARY_RECORD_FIELD_P(tagDirAdd, Recursive, 16, 3);
TESSARY_RECORD_FIELD_P(tagDirAdd, SavePath, 17, 3);
TESSARY_RECORD_FIELD_P(tagDirAdd, Reserved, 21, 3);

TESSARY_RECORD_SIZE_P(tagNameAndPath, 16, 2);
TESSARY_RECORD_FIELD_P(tagNameAndPath, Name, 0, 0);
TESSARY_RECORD_FIELD_P(tagNameAndPath, DestinationPath, 4, 1);
TESSARY_RECORD_FIELD_P(tagNameAndPath, Reserved, 8, 2);

TESSARY_RECORD_SIZE_P(tagPath, 12, 1);
TESSARY_RECORD_FIELD_P(tagPath, Path, 0, 0);
TESSARY_RECORD_FIELD_P(tagPath, Reserved, 4, 1);

TESSARY_RECORD_SIZE(tagCopyDiskParams, 39);
TESSARY_RECORD_FIELD(tagCopyDiskParams, WriteMethod, 0);
TESSARY_RECORD_FIELD(tagCopyDiskParams, ReadMode, 1);
TESSARY_RECORD_FIELD(tagCopyDiskParams, VerifyAfterBurn, 2);
TESSARY_RECORD_FIELD(tagCopyDiskParams, ErrorParams, 3);
TESSARY_RECORD_FIELD(tagCopyDiskParams, Reserved1, 7);
TESSARY_RECORD_FIELD(tagCopyDiskParams, EjectAfterBurn, 23);
TESSARY_RECORD_FIELD(tagCopyDiskParams, Reserved2, 24);

TESSARY_RECORD_SIZE(tagGrabAudioParams, 100);
TESSARY_RECORD_FIELD(tagGrabAudioParams, BitRate, 0);
TESSARY_RECORD_FIELD(tagGrabAudioParams, MinBitRate, 4);
TESSARY_RECORD_FIELD(tagGrabAudioParams, MaxBitRate, 8);
TESSARY_RECORD_FIELD(tagGrabAudioParams, BitrateType, 12);
TESSARY_RECORD_FIELD(tagGrabAudioParams, EncoderType, 13);
TESSARY_RECORD_FIELD(tagGrabAudioParams, TagExtraction, 14);
TESSARY_RECORD_FIELD(tagGrabAudioParams, TagsHandle, 15);
TESSARY_RECORD_FIELD(tagGrabAudioParams, Reserved, 19);

TESSARY_RECORD_SIZE_P(tagAudioFileProperty, 72, 9);
TESSARY_RECORD_FIELD_P(tagAudioFileProperty, Texts, 0, 0);
TESSARY_RECORD_FIELD_P(tagAudioFileProperty, Pause, 32, 8);
TESSARY_RECORD_FIELD_P(tagAudioFileProperty, List, 36, 8);
TESSARY_RECORD_FIELD_P(tagAudioFileProperty, ListLength, 40, 9);
TESSARY_RECORD_FIELD_P(tagAudioFileProperty, Reserved, 44, 9);

#undef TESSARY_RECORD_FIELD_P
#undef TESSARY_RECORD_SIZE_P
#undef TESSARY_RECORD_FIELD
#undef TESSARY_RECORD_SIZE
