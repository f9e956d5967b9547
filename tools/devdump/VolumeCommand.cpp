#include "DevDump.h"

#include "api/CallEnums.h"
#include "filesys/SessionSource.h"
#include "filesys/UDFReader.h"
#include "filesys/VolumeInfoRecords.h"
#include "foundation/FileAttributes.h"
#include "foundation/KException.h"

#include <cstdio>
#include <memory>
#include <string>

namespace devdump {

namespace {

constexpr std::string_view kUsage = "volume IMAGE [--fs iso|joliet|rr|boot|udf] [--session N]";

std::string FileSystemNames(std::uint32_t bits) {
    std::string names;
    const std::pair<std::uint32_t, const char*> kNames[] = {
        {FS_ISO9660, "iso"}, {FS_JOLIET, "joliet"}, {FS_ROCKRIDGE, "rr"},
        {FS_UDF, "udf"},     {FS_BOOTABLE, "boot"},
    };
    for (const auto& [bit, name] : kNames) {
        if ((bits & bit) != 0) {
            names += names.empty() ? "" : " ";
            names += name;
        }
    }
    return names;
}

template <std::size_t N>
std::string Text(const char16_t (&field)[N]) {
    return KString(RecordText(field)).Utf8String();
}

void PrintText(const char* label, const std::string& text) {
    std::printf("%s: %s\n", label, text.c_str());
}

void PrintNumber(const char* label, std::int64_t value) {
    std::printf("%s: %lld\n", label, static_cast<long long>(value));
}

void PrintDate(const char* label, std::uint8_t use, const tagDateTimeField& field) {
    if (use == 0) {
        std::printf("%s: -\n", label);
        return;
    }
    const tagFileTime time = field.Time;
    std::printf("%s: %04d-%02d-%02d %02d:%02d:%02d\n", label, 1900 + time.Year, time.Month,
                time.Day, time.Hour, time.Minute, time.Second);
}

void PrintISO(const FileSys::ISOLib::ISOSessionInfoAttr& info) {
    auto record = std::make_unique<tagISOVolumeInfo>();
    FileSys::FillISOVolumeInfo(info, *record);
    const tagISOInfoEx& iso = record->ISOInfo;
    PrintText("Volume label", Text(record->VolumeLabel));
    PrintNumber("Volume descriptor address", record->VolumeDescriptorAddress);
    PrintNumber("Volume size", record->VolumeSize);
    PrintNumber("Root address", record->RootAddress);
    PrintNumber("Path table address", record->PathTableAddress);
    PrintNumber("Path table size", record->PathTableSize);
    PrintText("System identifier", Text(iso.ISOSystemIdentifier));
    PrintText("Volume set identifier", Text(iso.ISOSetIdentifier));
    PrintText("Publisher identifier", Text(iso.ISOPublisherIdentifier));
    PrintText("Data preparer identifier", Text(iso.ISODataPreparerIdentifier));
    PrintText("Application identifier", Text(iso.ISOApplicationIdentifier));
    PrintText("Copyright file identifier", Text(iso.ISOCopyrightFileIdentifier));
    PrintText("Abstract file identifier", Text(iso.ISOAbstractFileIdentifier));
    PrintText("Bibliographic file identifier", Text(iso.ISOBiblioIdentifier));
    PrintNumber("Level", iso.ISOLevel);
    PrintNumber("Many directories", iso.ISOAllowManyDirectories);
    PrintNumber("Lower-case names", iso.ISOAllowLowercaseNames);
    PrintNumber("Long ISO 9660 names", iso.ISOAllowLongISO9660Names);
    PrintNumber("Long Joliet names", iso.ISOAllowLongJolietNames);
    PrintDate("Creation date", iso.ISOUseCreationDateTime, iso.ISOCreationDateTime);
    PrintDate("Modification date", iso.ISOUseModificationDateTime, iso.ISOModificationDateTime);
    PrintDate("Expiration date", iso.ISOUseExpirationDateTime, iso.ISOExpirationDateTime);
    PrintDate("Effective date", iso.ISOUseEffectiveDateTime, iso.ISOEffectiveDateTime);
}

void PrintBoot(const FileSys::ISOLib::BootSessionInfoAttr& info) {
    tagBootVolumeInfo record{};
    FileSys::FillBootVolumeInfo(info, record);
    PrintNumber("Boot record address", record.VolumeDescriptorAddress);
    PrintText("Boot developer ID", Text(record.BootInfo.DeveloperID));
    PrintNumber("Boot indicator", record.BootInfo.BootIndicator);
    PrintNumber("Boot load segment", record.BootInfo.LoadSegment);
    PrintNumber("Boot platform ID", record.BootInfo.PlatformID);
    PrintNumber("Boot emulation", record.BootInfo.Emulation);
    PrintNumber("Boot sector count", record.BootInfo.SectorCount);
}

// "2.50" for 0x250, whatever the value.
std::string Revision(std::uint16_t revision) {
    char text[16];
    std::snprintf(text, sizeof text, "%x.%02x", revision >> 8, revision & 0xFF);
    return text;
}

std::string Sectors(const std::vector<std::uint32_t>& sectors) {
    std::string text;
    for (const std::uint32_t sector : sectors) {
        text += text.empty() ? "" : " ";
        text += std::to_string(sector);
    }
    return text;
}

void PrintUDF(const FileSys::UDFLib::UDFSessionInfo& info) {
    auto record = std::make_unique<tagUDFVolumeInfo>();
    FileSys::FillUDFVolumeInfo(info, *record);
    PrintText("UDF revision", KString(FileSys::UDFRevisionText(record->Version)).Utf8String());
    PrintText("Volume label", Text(record->VolumeLabel));
    PrintText("Preparer", Text(record->Preparer));
    PrintNumber("Partition type", record->PartitionType);
    PrintNumber("Main sequence address", record->MVDSAddress);
    PrintNumber("Reserve sequence address", record->RVDSAddress);
    PrintNumber("Root address", record->RootAddress);
    PrintNumber("Root file entry address", record->RootFEAddress);
    PrintNumber("Partition address", record->PartitionAddress);
    PrintNumber("Partition length", record->PartitionLength);
    PrintNumber("Logical volume descriptor address", record->LVDAddress);
    PrintNumber("Primary volume descriptor address", record->PVDAddress);
    PrintNumber("File set descriptor address", record->FSDAddress);
    PrintNumber("VAT address", record->VATAddress);
    PrintNumber("Metadata address", record->MetadataAddress);
    PrintNumber("Sparing table address", record->SparingAddress);
    PrintNumber("Files", record->FileCount);
    PrintNumber("Directories", record->DirCount);
    // What the reader found beside the record.
    PrintNumber("Recognition sequence address", info.recognitionSequence);
    PrintText("Anchors", Sectors(info.anchors));
    PrintNumber("Main sequence sectors", info.mainSequence.length / 2048);
    PrintNumber("Reserve sequence sectors", info.reserveSequence.length / 2048);
    PrintNumber("Reserve sequence used", info.reserveSequenceUsed);
    PrintNumber("Integrity sequence address", info.integritySequence.location);
    PrintText("Sparing tables", Sectors(info.sparingTables));
    PrintNumber("Metadata mirror used", info.metadataMirrorUsed);
    PrintText("Minimum read revision", Revision(info.minimumReadRevision));
    PrintText("Minimum write revision", Revision(info.minimumWriteRevision));
    PrintText("Maximum write revision", Revision(info.maximumWriteRevision));
    PrintText("Volume identifier", info.volumeIdentifier.Utf8String());
    PrintText("File set identifier", info.fileSetIdentifier.Utf8String());
}

} // namespace

int VolumeCommand(Args args) {
    std::vector<std::string_view> positional;
    SessionOptions options;
    if (!ParseSessionOptions(args, positional, options) || positional.size() != 1) {
        return Usage(kUsage);
    }
    AutoPtr<DrvLib::VDImageDevice> device;
    if (const int code = OpenImage(positional[0], device); code != 0) {
        return Fail(code);
    }
    FileSys::SessionTree tree;
    std::unique_ptr<FileSys::UDFLib::UDFSessionInfo> emptyVolume;
    try {
        tree = FileSys::OpenSessionTree(*device, options.session, options.kind);
        const bool udfAsked = options.kind == FileSys::FileSystemKind::Any ||
                              options.kind == FileSys::FileSystemKind::UDF;
        if (!tree.root && tree.session != 0 && udfAsked && (tree.fileSystems & FS_UDF) != 0) {
            FileSys::SessionSource source(*device, tree.session);
            emptyVolume = FileSys::UDFLib::UDFReader::ReadVolumeInformation(source);
        }
    } catch (const KException& error) {
        return Fail(error.GetCode(), error.GetMessage());
    }
    if (!tree.root && !emptyVolume) {
        return NoTree(options, tree);
    }
    PrintText("File systems", FileSystemNames(tree.fileSystems));
    PrintText("View", emptyVolume ? "udf (empty root)" : std::string(KindText(tree.kind)));
    std::printf("Session: %d of %d, from sector %u\n", tree.session, tree.sessionCount,
                tree.startLba);
    if (emptyVolume) {
        PrintUDF(*emptyVolume);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (const auto* iso = FileSys::FindISOSessionInfoAttr(*tree.root)) {
        PrintISO(*iso);
    }
    if (const auto* boot = FileSys::FindBootSessionInfoAttr(*tree.root)) {
        PrintBoot(*boot);
    }
    if (const auto* udf = FileSys::FindUDFSessionInfo(*tree.root)) {
        PrintUDF(*udf);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace devdump
