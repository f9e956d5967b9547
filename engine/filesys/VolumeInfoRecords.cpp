#include "filesys/VolumeInfoRecords.h"

namespace FileSys {

void FillISOVolumeInfo(const ISOLib::ISOSessionInfoAttr& info, tagISOVolumeInfo& record) {
    SetRecordText(record.VolumeLabel, info.volumeLabel.View());
    record.VolumeDescriptorAddress = info.volumeDescriptorAddress;
    record.VolumeSize = info.volumeSize;
    record.RootAddress = info.rootAddress;
    record.PathTableAddress = info.pathTableAddress;
    record.PathTableSize = info.pathTableSize;
    info.settings.ToApiRecord(record.ISOInfo);
}

void FillBootVolumeInfo(const ISOLib::BootSessionInfoAttr& info, tagBootVolumeInfo& record) {
    record.VolumeDescriptorAddress = static_cast<std::int32_t>(info.volumeDescriptorAddress);
    const tagBootInfoEx& boot = info.bootInfo;
    SetRecordText(record.BootInfo.DeveloperID, RecordText(boot.DeveloperID));
    record.BootInfo.BootIndicator = boot.BootIndicator;
    record.BootInfo.LoadSegment = boot.LoadSegment;
    record.BootInfo.PlatformID = boot.PlatformID;
    record.BootInfo.Emulation = boot.Emulation;
    record.BootInfo.SectorCount = boot.SectorCount;
}

void FillUDFVolumeInfo(const UDFLib::UDFSessionInfo& info, tagUDFVolumeInfo& record) {
    const auto number = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
    SetRecordText(record.VolumeLabel, info.volumeLabel.View());
    SetRecordText(record.Preparer, info.preparer.View());
    record.Version = info.revision;
    record.PartitionType = number(info.partitionType);
    record.MVDSAddress = number(info.mainSequence.location);
    record.RVDSAddress = number(info.reserveSequence.location);
    record.RootAddress = number(info.rootDirectory);
    record.RootFEAddress = number(info.rootFileEntry);
    record.PartitionAddress = number(info.partitionStart);
    record.PartitionLength = number(info.partitionLength);
    record.LVDAddress = number(info.logicalVolumeDescriptor);
    record.PVDAddress = number(info.primaryVolumeDescriptor);
    record.FSDAddress = number(info.fileSetDescriptor);
    record.VATAddress = number(info.vat);
    record.MetadataAddress = number(info.metadataFile);
    record.SparingAddress = number(info.sparingTable);
    record.FileCount = number(info.fileCount);
    record.DirCount = number(info.directoryCount);
}

} // namespace FileSys
