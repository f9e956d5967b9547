// Operations on the medium in a drive that recording, erasing and the information queries
// share: session and track counts, capacity and block counts, the end of a file system, the
// next writable address, the write-parameters page per medium and the lead-in addresses.
#pragma once

#include "drives/CommandRecords.h"
#include "drives/MediumType.h"
#include "foundation/KString.h"
#include "foundation/MSF.h"

#include <cstdint>

class ILogger;

namespace DrvLib {

class MMDevice;

// Each works on any device, drive or image, on the caller's thread, and throws only where it
// says so. Block counts are of 2048-byte blocks.

// The sessions of the medium, one less when the last one is empty; 0 when READ DISC
// INFORMATION fails or the disc is empty.
std::uint16_t CountSessions(MMDevice& device);
// The last track of the last session, one less under the same condition; 0 the same way.
std::uint16_t CountTracks(MMDevice& device);

// READ TRACK INFORMATION of the track number; when the drive refuses it, the track as the TOC
// lists it (TrackInfoFromTOC). False when both fail.
bool ReadTrackInformationOrTOC(MMDevice& device, std::uint16_t track, TrackInformationBlock& info);
// The track from READ TOC format 0: track and session number both the track's number, its
// start and size (up to the next entry), the CONTROL nibble as track mode. False when the TOC
// cannot be read or has no entry after that track's.
bool TrackInfoFromTOC(MMDevice& device, std::uint16_t track, TrackInformationBlock& info);

// The last command ended with the drive answering BUSY.
bool IsDeviceBusy(const MMDevice& device);

// 0 with notEmpty set from the disc status; 4 without an output; the device's error code when
// READ DISC INFORMATION fails.
std::int32_t QueryDiscNotEmpty(MMDevice& device, bool* notEmpty);

// The medium's total of writable blocks, the blocks used and the blocks still free; 0 where
// nothing can be read.
std::uint32_t GetMediumCapacity(MMDevice& device);
std::uint32_t GetMediumUsedBlocks(MMDevice& device);
std::uint32_t GetMediumFreeBlocks(MMDevice& device);

// Where a file system on the medium ends, in blocks from LBA 0: the volume space of an ISO 9660
// descriptor among sectors 16 to 32, else (DVD-RAM, DVD+RW, BD-RE) the end of the UDF
// partitions. 0 with blocks 0 when neither is found; the device's error code when a sector
// cannot be read.
std::int32_t GetFileSystemEnd(MMDevice& device, std::uint32_t& blocks);

// The address the next write goes to: 0, or 144 with the reason given to the logger (when
// there is one), or the device's error code.
std::int32_t GetNextWritableAddress(MMDevice& device, std::int32_t& lba, ILogger* logger);

// Reads the write-parameters page, sets it up for the medium and sends it back; true when the
// drive took it. leaveOpen keeps the disc open for another session. A catalogue number other
// than empty or 13 characters, or an ISRC other than empty or 12, throws KException 4.
bool ApplyWriteParameters(MMDevice& device, bool testWrite, bool underrunProtection, bool leaveOpen,
                          MediumType medium, std::uint8_t dataBlockType, const KString& catalogue,
                          const KString& isrc);

// From READ DISC INFORMATION: the last session's lead-in start, the last possible lead-out.
bool GetLeadInLocation(MMDevice& device, MSF& msf);
bool GetLastPossibleLeadOut(MMDevice& device, MSF& msf);

// text + " Device reported error: KK/AA/QQ" of the device's last sense.
KString AppendDeviceError(const KString& text, const MMDevice& device);

} // namespace DrvLib
