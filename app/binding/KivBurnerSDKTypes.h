// The records that the binding component hands to the program.
#pragma once

#include "KivBurnerSDKEnums.h"
#include "api/CallRecords.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>

// What the engine's video scanner found out about a file.
struct TVideoFormat {
    bool Useable = false;
    int Width = 0;
    int Height = 0;
    int BitRate = 0;
    double FPS = 0.0;
    TAspectRatio AspectRatio = arSquarePixels;
    int Playtime = 0;
};

// The medium in a drive; sizes in bytes.
struct TMediumInfo {
    QString MediumType;
    TMediumStatus MediumStatus = mtEmptyDisk;
    double MediumSize = 0.0;
    double MediumUsedSize = 0.0;
    double MediumFreeSize = 0.0;
    int FirstSession = 0;
    int LastSession = 0;
    int FirstTrack = 0;
    int LastTrack = 0;
    TSessionStatus LastSessionStatus = ssEmptySession;
    TMediumTypeCode MediumTypeCode = mtcUnknown;
    TExtendedMediumType ExtendedMediumType = emtCD_ROM;
    QString UPCEANCode;
};

// The engine's session record itself, byte for byte (packed: read its fields by value).
using TSessionInfo = tagSessionInformation;

struct TTrackInfo {
    int TrackNumber = 0;
    int SessionNumber = 0;
    int StartLBA = 0;
    int Size = 0; // sectors
    TTrackFormatType Format = tftAudio;
    TRawwriteTrackFormat FormatEx = rtfAudio;
    TFileSystemTypes FileSystem;
};

// One entry of a directory in a disc session or project tree.
struct TFileEntry {
    QString FileName;
    QString FilePath;
    QString FileOrigin;
    std::int64_t FileSize = 0;
    std::uint32_t FileSizeHigh = 0;
    std::uint32_t FileSizeLow = 0;
    // Local time; invalid when the disc's date bytes form no valid date and time.
    QDateTime DateTime;
    TFileAttributes Attrib;
};
using TFileEntryArray = QList<TFileEntry>;

// A drive's capabilities, numbered 0 to 76 in declaration order.
struct TDeviceCapabilities {
    bool ReadCDR, ReadCDRW, ReadDVD, ReadDVDR, ReadDVDRW, ReadDVDRAM, ReadDVDRPlus, ReadDVDRWPlus,
        ReadDVDDL, ReadDVDMRDL, ReadBlurayR, ReadBlurayRE, ReadBlurayROM, ReadHDDVDR, ReadHDDVDRW,
        ReadHDDVDROM, ReadMOUNTRAINER, ReadCDRWCAV, WriteCDR, WriteCDRW, WriteDVDR, WriteDVDRW,
        WriteDVDRAM, WriteDVDRPlus, WriteDVDRWPlus, WriteDVDDL, WriteDVDMRDL, WriteBlurayR,
        WriteBlurayRE, WriteHDDVDR, WriteHDDVDRW, WriteMOUNTRAINER, WriteCDRWCAV, WriteTest,
        UnderrunProtection, Smart, MultiSession, CPRMAuth, DefectManagement, Streaming,
        ReadDVDRDLPlus, ReadDVDRWDLPlus, WriteDVDRDLPlus, WriteDVDRWDLPlus, LayerJumpRecording,
        AnalogAudioPlayback, CompositeAudioAndVideo, DigitalPort1, DigitalPort2, Mode2Form1Read,
        Mode2Form2Read, CDDACommands, CDDAStreamIsAccurate, RWSubchannelsRead,
        RWSubchannelsDeintAnorr, C2Pointers, ISRCRead, UPCRead, BarcodeRead, LockMedia, LockState,
        PreventJumper, EjectIndividualOrMagazine, SeparateVolumeLevels, SeparateChannelMute,
        ChangerSupportsDiscPresent, ChangerSoftwareSlotSelection, ChangerSideChangeCapable,
        RWSubchannelsInLeadInRead, Method2AddressingFixedPackets, CDTextRead, CDTextWrite, DAORaw,
        DAO16, DAO96Pack, DAO96Raw, PacketWrite;

    static constexpr int kCount = 77;
    // Flag n, in declaration order; false outside 0..76.
    bool Flag(int n) const;
};
static_assert(sizeof(TDeviceCapabilities) == TDeviceCapabilities::kCount);

struct TDeviceInfo {
    QString VendorID;
    QString ProductID;
    QString ProductRevision;
    QString Name;
    QString Revision;
    int RegionCode = 0;
    int RegionCodeChangesLeft = 0;
    QString LoaderType;
    QString ConnectionInterface;
    QString PhysicalInterface;
    int NumberOfVolumeLevels = 0;
    int BufferSize = 0;
    QString SerialNumber;
    int ReadRetryCount = 0;
    TDeviceCapabilities Capabilities{};
};

struct TISOVolumeInfo {
    QString VolumeLabel;
    int VolumeDescriptorAddress = 0;
    int VolumeSize = 0;
    int RootAddress = 0;
    int PathTableAddress = 0;
    int PathTableSize = 0;
};

struct TUDFVolumeInfo {
    QString VolumeLabel;
    QString Preparer;
    int Version = 0; // the engine's code, such as 0x102 or 0x250
    TUDFPartition PartitionType = upPhysical;
    int MVDSAddress = 0;
    int RVDSAddress = 0;
    int RootAddress = 0;
    int RootFEAddress = 0;
    int PartitionAddress = 0;
    int PartitionLength = 0;
    int LVDAddress = 0;
    int PVDAddress = 0;
    int FSDAddress = 0;
    int VATAddress = 0;
    int MetadataAddress = 0;
    int SparingAddress = 0;
    int FileCount = 0;
    int DirCount = 0;
};

struct TBootVolumeInfo {
    int VolumeDescriptorAddress = 0;
};

// A disc's or track's CD-Text, in the order of the engine's items 0 to 5.
struct TCDTextTags {
    QString Arranger;
    QString Composer;
    QString Title;
    QString Message;
    QString Performer;
    QString SongWriter;
};

// A disc's or track's tags from the network disc database.
struct TCDDBTags {
    int DiskLenght = 0;
    int FrameOffset = 0;
    int Revision = 0;
    int Year = 0;
    QString Artist;
    QString Category;
    QString DiskID;
    QString ExtendedInfo;
    QString Genre;
    QString SubmittedVia;
    QString Title;
};
