// The volume-information records of the call interface, filled from a session root's
// attributes.
#pragma once

#include "api/CallRecords.h"
#include "foundation/FileAttributes.h"

namespace FileSys {

// The label (at most 128 characters), the five addresses and sizes in their order, and the
// volume settings. The rest of the record is left as it is.
void FillISOVolumeInfo(const ISOLib::ISOSessionInfoAttr& info, tagISOVolumeInfo& record);
// The boot record's address and the boot entry (the developer ID at most 24 characters).
void FillBootVolumeInfo(const ISOLib::BootSessionInfoAttr& info, tagBootVolumeInfo& record);
// The label and the preparer (at most 128 characters each), the revision, the partition type,
// the addresses and the counts.
void FillUDFVolumeInfo(const UDFLib::UDFSessionInfo& info, tagUDFVolumeInfo& record);

} // namespace FileSys
