// The enumerations whose values cross the flat call interface, in records or as arguments.
#pragma once

#include <cstdint>

// Values and names are part of the call interface and must not change. Every enumeration has a
// fixed underlying type so that its size never depends on the compiler; record fields keep their
// own widths (a byte, 16 or 32 bits) and carry these values.

enum EProjectType : std::int32_t {
    BURNER_AUDIO = 0,
    BURNER_CUE = 1,
    BURNER_DATA = 2,
    BURNER_VCD = 3,
    BURNER_SVCD = 4,
    BURNER_VIDEODVD = 5,
    BURNER_UDFDVD = 6,
    BURNER_ISOUDF = 7,
    BURNER_BLURAY = 8,
    BURNER_MIXEDMODE = 9,
    BURNER_RAW = 10,
};

enum EWriteMethod : std::int32_t {
    WRITEMETHOD_TAO = 0,
    WRITEMETHOD_DAO = 1,
    WRITEMETHOD_DAO96 = 2, // disc at once with raw 96-byte sub-channel
};

enum EMediumStatus : std::int32_t {
    MEDIUM_EMPTY_DISK = 0,
    MEDIUM_INCOMPLETE_DISK = 1,
    MEDIUM_COMPLETE_DISK = 2,
    MEDIUM_OTHER = 3,
};

enum ELastSessionStatus : std::int32_t {
    SESSION_EMPTY_SESSION = 0,
    SESSION_INCOMPLETE_SESSION = 1,
    SESSION_DAMAGED_SESSION = 2,
    SESSION_COMPLETE_SESSION = 3,
};

enum EExtendedMediumType : std::int32_t {
    EMT_CD_ROM = 0,
    EMT_CD_ROM_XA = 1,
    EMT_CD_AUDIO = 2,
    EMT_CD_MIXED_MODE = 3,
    EMT_CD_ENHANCED = 4,
    EMT_CD_MULTISESSION = 5,
    EMT_DVD = 6,
    EMT_BD = 7,
    EMT_HDDVD = 8,
};

enum EImageFormat : std::int32_t {
    IF_ISO = 1, // 2048-byte sectors
    IF_BIN = 2, // 2352-byte sectors with a CUE sheet
};

enum EImageTask : std::int32_t {
    IT_CREATE = 1,
    IT_VERIFY = 2,
    IT_CREATE_VERIFY = 3,
};

enum ESaveTrackFileFormat : std::int32_t {
    eWave = 0,
    eISO = 1,
    eBin = 2,
    eMPEG = 3,
};

enum ETrackFormatType : std::int32_t {
    TF_AUDIO = 0,
    TF_DATA_MODE1 = 1,
    TF_DATA_MODE2 = 2,
};

enum ERawTrackFormatType : std::int32_t {
    RTF_AUDIO = 0,
    RTF_MODE1 = 1,
    RTF_MODE2_FORMLESS = 2,
    RTF_MODE2_FORM1 = 3,
    RTF_MODE2_FORM2 = 4,
};

// Bits; a track or session may carry several. Unsigned because it travels as a uint32 argument.
enum EFileSystemType : std::uint32_t {
    FS_UNKNOWN = 0,
    FS_ISO9660 = 1,
    FS_JOLIET = 2,
    FS_UDF = 4,
    FS_BOOTABLE = 8,
    FS_ROCKRIDGE = 16,
};

enum EUDFVersion : std::int32_t {
    UDFVERSION_102 = 0x102,
    UDFVERSION_150 = 0x150,
    UDFVERSION_200 = 0x200,
    UDFVERSION_201 = 0x201,
    UDFVERSION_250 = 0x250,
    UDFVERSION_260 = 0x260,
};

enum EUDFPartition : std::int32_t {
    UDFPARTITION_PHYSICAL = 0,
    UDFPARTITION_VIRTUAL = 1,
    UDFPARTITION_SPARABLE = 2,
};

enum EISOLevel : std::int32_t {
    ISOLevel1 = 1,
    ISOLevel2 = 2,
    ISOLevel3 = 3,
    ISOLevelRomeo = 4,
};

// Bits, as in a directory record's attributes; FILEATTR_ALL selects every kind.
enum EFileAttribute : std::int32_t {
    FILEATTR_READONLY = 1,
    FILEATTR_HIDDEN = 2,
    FILEATTR_SYSTEM = 4,
    FILEATTR_DIRECTORY = 16,
    FILEATTR_ARCHIVE = 32,
    FILEATTR_ALL = 63,
};

enum ESavePathOption : std::int32_t {
    PATH_DONT_SAVE_PATH = 0,
    PATH_WHOLE_PATH = 1,
    PATH_PARENTDIR_ONLY = 2,
};

enum EReadMode : std::int32_t {
    READMODE_USERDATA = 0,
    READMODE_RAW = 1,
    READMODE_RAW_SUBCHANNEL = 2,
};

// The engine's own medium codes (0 to 27) agree with these for 0 to 20.
enum EMediumType : std::int32_t {
    MTYPE_UNKNOWN = 0,
    MTYPE_CD_ROM = 1,
    MTYPE_CD_R = 2,
    MTYPE_CD_RW = 3,
    MTYPE_DVD_ROM = 4,
    MTYPE_DVD_R = 5,
    MTYPE_DVD_RAM = 6,
    MTYPE_DVD_RW_RO = 7,
    MTYPE_DVD_RW = 8,
    MTYPE_DVD_RW_SR = 9,
    MTYPE_DVD_PLUSRW = 10,
    MTYPE_DVD_PLUSR = 11,
    MTYPE_DDCD_ROM = 12,
    MTYPE_DDCD_R = 13,
    MTYPE_DDCD_RW = 14,
    MTYPE_DVD_RDL_PLUS = 15,
    MTYPE_DVD_RWDL_PLUS = 16,
    MTYPE_DVD_MRDL = 17,
    MTYPE_BLURAY_R = 18,
    MTYPE_BLURAY_RE = 19,
    MTYPE_BLURAY_ROM = 20,
    MTYPE_HD_DVD_R = 21,
    MTYPE_HD_DVD_RW = 22,
    MTYPE_HD_DVD_ROM = 23,
};

// The drive-access layer asked for at start-up; this system always uses the first.
enum EASPIInterface : std::int32_t {
    ASPI_INTERNAL = 0,
    ASPI_WNASPI = 1,
    ASPI_FROGASPI = 2,
};

// A capability flag of AnalyseDeviceCapability, which takes it as two 32-bit words (low, high).
// The value here is high << 32 | low: one bit of the low word, one bit of the high word, or a
// number 1 to 32 with the high word FFFFh. Scoped, since the names are plain words.
enum class EDeviceCapability : std::uint64_t {
    // Single bits of the low word (bit 16 names no capability).
    ReadCDR = 0x00000001,
    ReadCDRW = 0x00000002,
    ReadDVD = 0x00000004,
    ReadDVDR = 0x00000008,
    ReadDVDRW = 0x00000010,
    ReadDVDRAM = 0x00000020,
    ReadDVDRPlus = 0x00000040,
    ReadDVDRWPlus = 0x00000080,
    ReadDVDDL = 0x00000100,
    ReadDVDMRDL = 0x00000200,
    ReadBlurayR = 0x00000400,
    ReadBlurayRE = 0x00000800,
    ReadBlurayROM = 0x00001000,
    ReadHDDVDR = 0x00002000,
    ReadHDDVDRW = 0x00004000,
    ReadHDDVDROM = 0x00008000,
    ReadMOUNTRAINER = 0x00020000,
    ReadCDRWCAV = 0x00040000,
    WriteCDR = 0x00080000,
    WriteCDRW = 0x00100000,
    WriteDVDR = 0x00200000,
    WriteDVDRW = 0x00400000,
    WriteDVDRAM = 0x00800000,
    WriteDVDRPlus = 0x01000000,
    WriteDVDRWPlus = 0x02000000,
    WriteDVDDL = 0x04000000,
    WriteDVDMRDL = 0x08000000,
    WriteBlurayR = 0x10000000,
    WriteBlurayRE = 0x20000000,
    WriteHDDVDR = 0x40000000,
    WriteHDDVDRW = 0x80000000,
    // Single bits of the high word (bits 0 and 1 name no capability).
    WriteMOUNTRAINER = 0x0004ull << 32,
    WriteCDRWCAV = 0x0008ull << 32,
    WriteTest = 0x0010ull << 32,
    UnderrunProtection = 0x0020ull << 32,
    Smart = 0x0040ull << 32,
    MultiSession = 0x0080ull << 32,
    CPRMAuth = 0x0100ull << 32,
    DefectManagement = 0x0200ull << 32,
    Streaming = 0x0400ull << 32,
    ReadDVDRDLPlus = 0x0800ull << 32,
    ReadDVDRWDLPlus = 0x1000ull << 32,
    WriteDVDRDLPlus = 0x2000ull << 32,
    WriteDVDRWDLPlus = 0x4000ull << 32,
    LayerJumpRecording = 0x8000ull << 32,
    // Numbers with the high word FFFFh.
    AnalogAudioPlayback = 0xFFFFull << 32 | 1,
    CompositeAudioAndVideo = 0xFFFFull << 32 | 2,
    DigitalPort1 = 0xFFFFull << 32 | 3,
    DigitalPort2 = 0xFFFFull << 32 | 4,
    Mode2Form1Read = 0xFFFFull << 32 | 5,
    Mode2Form2Read = 0xFFFFull << 32 | 6,
    CDDACommands = 0xFFFFull << 32 | 7,
    CDDAStreamIsAccurate = 0xFFFFull << 32 | 8,
    RWSubchannelsRead = 0xFFFFull << 32 | 9,
    RWSubchannelsDeintAnorr = 0xFFFFull << 32 | 10,
    C2Pointers = 0xFFFFull << 32 | 11,
    ISRCRead = 0xFFFFull << 32 | 12,
    UPCRead = 0xFFFFull << 32 | 13,
    BarcodeRead = 0xFFFFull << 32 | 14,
    LockMedia = 0xFFFFull << 32 | 15,
    LockState = 0xFFFFull << 32 | 16,
    PreventJumper = 0xFFFFull << 32 | 17,
    EjectIndividualOrMagazine = 0xFFFFull << 32 | 18,
    SeparateVolumeLevels = 0xFFFFull << 32 | 19,
    SeparateChannelMute = 0xFFFFull << 32 | 20,
    ChangerSupportsDiscPresent = 0xFFFFull << 32 | 21,
    ChangerSoftwareSlotSelection = 0xFFFFull << 32 | 22,
    ChangerSideChangeCapable = 0xFFFFull << 32 | 23,
    RWSubchannelsInLeadInRead = 0xFFFFull << 32 | 24,
    Method2AddressingFixedPackets = 0xFFFFull << 32 | 25,
    CDTextRead = 0xFFFFull << 32 | 26,
    CDTextWrite = 0xFFFFull << 32 | 27,
    DAORaw = 0xFFFFull << 32 | 28,
    DAO16 = 0xFFFFull << 32 | 29,
    DAO96Pack = 0xFFFFull << 32 | 30,
    DAO96Raw = 0xFFFFull << 32 | 31,
    PacketWrite = 0xFFFFull << 32 | 32,
};

constexpr std::uint32_t CapabilityLowWord(EDeviceCapability flag) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(flag));
}

constexpr std::uint32_t CapabilityHighWord(EDeviceCapability flag) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(flag) >> 32);
}

// Every capability flag, in the order of the program's capability list (its flag numbers).
inline constexpr EDeviceCapability kDeviceCapabilities[] = {
    EDeviceCapability::ReadCDR,
    EDeviceCapability::ReadCDRW,
    EDeviceCapability::ReadDVD,
    EDeviceCapability::ReadDVDR,
    EDeviceCapability::ReadDVDRW,
    EDeviceCapability::ReadDVDRAM,
    EDeviceCapability::ReadDVDRPlus,
    EDeviceCapability::ReadDVDRWPlus,
    EDeviceCapability::ReadDVDDL,
    EDeviceCapability::ReadDVDMRDL,
    EDeviceCapability::ReadBlurayR,
    EDeviceCapability::ReadBlurayRE,
    EDeviceCapability::ReadBlurayROM,
    EDeviceCapability::ReadHDDVDR,
    EDeviceCapability::ReadHDDVDRW,
    EDeviceCapability::ReadHDDVDROM,
    EDeviceCapability::ReadMOUNTRAINER,
    EDeviceCapability::ReadCDRWCAV,
    EDeviceCapability::WriteCDR,
    EDeviceCapability::WriteCDRW,
    EDeviceCapability::WriteDVDR,
    EDeviceCapability::WriteDVDRW,
    EDeviceCapability::WriteDVDRAM,
    EDeviceCapability::WriteDVDRPlus,
    EDeviceCapability::WriteDVDRWPlus,
    EDeviceCapability::WriteDVDDL,
    EDeviceCapability::WriteDVDMRDL,
    EDeviceCapability::WriteBlurayR,
    EDeviceCapability::WriteBlurayRE,
    EDeviceCapability::WriteHDDVDR,
    EDeviceCapability::WriteHDDVDRW,
    EDeviceCapability::WriteMOUNTRAINER,
    EDeviceCapability::WriteCDRWCAV,
    EDeviceCapability::WriteTest,
    EDeviceCapability::UnderrunProtection,
    EDeviceCapability::Smart,
    EDeviceCapability::MultiSession,
    EDeviceCapability::CPRMAuth,
    EDeviceCapability::DefectManagement,
    EDeviceCapability::Streaming,
    EDeviceCapability::ReadDVDRDLPlus,
    EDeviceCapability::ReadDVDRWDLPlus,
    EDeviceCapability::WriteDVDRDLPlus,
    EDeviceCapability::WriteDVDRWDLPlus,
    EDeviceCapability::LayerJumpRecording,
    EDeviceCapability::AnalogAudioPlayback,
    EDeviceCapability::CompositeAudioAndVideo,
    EDeviceCapability::DigitalPort1,
    EDeviceCapability::DigitalPort2,
    EDeviceCapability::Mode2Form1Read,
    EDeviceCapability::Mode2Form2Read,
    EDeviceCapability::CDDACommands,
    EDeviceCapability::CDDAStreamIsAccurate,
    EDeviceCapability::RWSubchannelsRead,
    EDeviceCapability::RWSubchannelsDeintAnorr,
    EDeviceCapability::C2Pointers,
    EDeviceCapability::ISRCRead,
    EDeviceCapability::UPCRead,
    EDeviceCapability::BarcodeRead,
    EDeviceCapability::LockMedia,
    EDeviceCapability::LockState,
    EDeviceCapability::PreventJumper,
    EDeviceCapability::EjectIndividualOrMagazine,
    EDeviceCapability::SeparateVolumeLevels,
    EDeviceCapability::SeparateChannelMute,
    EDeviceCapability::ChangerSupportsDiscPresent,
    EDeviceCapability::ChangerSoftwareSlotSelection,
    EDeviceCapability::ChangerSideChangeCapable,
    EDeviceCapability::RWSubchannelsInLeadInRead,
    EDeviceCapability::Method2AddressingFixedPackets,
    EDeviceCapability::CDTextRead,
    EDeviceCapability::CDTextWrite,
    EDeviceCapability::DAORaw,
    EDeviceCapability::DAO16,
    EDeviceCapability::DAO96Pack,
    EDeviceCapability::DAO96Raw,
    EDeviceCapability::PacketWrite,
};

static_assert(sizeof(kDeviceCapabilities) / sizeof(kDeviceCapabilities[0]) == 77);
static_assert(sizeof(EProjectType) == 4 && sizeof(EFileSystemType) == 4 &&
              sizeof(EDeviceCapability) == 8);
