// The descriptors of UDF volumes and file systems as the UDF reader reads them: tags and their
// checks, addresses, allocation descriptors, entity identifiers, names and time stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace FileSys::UDFLib {

// Tag identifiers.
enum TagId : std::uint16_t {
    kTagSparingTable = 0, // the sparing table's tag keeps identifier 0
    kTagPrimaryVolume = 1,
    kTagAnchor = 2,
    kTagVolumePointer = 3,
    kTagImplementationUse = 4,
    kTagPartition = 5,
    kTagLogicalVolume = 6,
    kTagUnallocatedSpace = 7,
    kTagTerminating = 8,
    kTagIntegrity = 9,
    kTagFileSet = 256,
    kTagFileIdentifier = 257,
    kTagAllocationExtent = 258,
    kTagIndirectEntry = 259,
    kTagTerminalEntry = 260,
    kTagFileEntry = 261,
    kTagExtendedFileEntry = 266,
};

// File types of an ICB tag.
enum FileType : std::uint8_t {
    kFileTypeUnspecified = 0,
    kFileTypeIndirect = 3,
    kFileTypeDirectory = 4,
    kFileTypeBytes = 5,
    kFileTypeBlockDevice = 6,
    kFileTypeCharacterDevice = 7,
    kFileTypeFifo = 9,
    kFileTypeSocket = 10,
    kFileTypeSymbolicLink = 12,
    kFileTypeStreamDirectory = 13,
    kFileTypeVat = 248,
    kFileTypeRealTime = 249,
    kFileTypeMetadata = 250,
    kFileTypeMetadataMirror = 251,
    kFileTypeMetadataBitmap = 252,
};

struct Tag {
    std::uint16_t id = 0;
    std::uint16_t version = 0;
    std::uint16_t crcLength = 0;
    std::uint32_t location = 0;
};

enum class TagCheck : std::uint8_t { Good, BadChecksum, BadCrc };

// Checks the 16-byte tag at the start of bytes: its checksum, and its CRC over the crcLength
// bytes after it, which must lie inside bytes. The tag is filled either way.
TagCheck CheckTag(std::span<const std::uint8_t> bytes, Tag& tag);
// " fails its tag checksum" and so on, for messages.
const char* TagProblemText(TagCheck check);

// A block of a partition (lb_addr).
struct BlockAddress {
    std::uint32_t block = 0;
    std::uint16_t partition = 0;
};

// Extent types in the top two bits of an allocation descriptor's length.
enum ExtentType : std::uint8_t {
    kExtentRecorded = 0,
    kExtentAllocated = 1,   // allocated but not recorded
    kExtentUnallocated = 2, // neither
    kExtentContinuation = 3,
};

// One allocation descriptor of any form, with its partition made explicit.
struct AllocationDescriptor {
    std::uint32_t length = 0; // bytes
    ExtentType type = kExtentRecorded;
    BlockAddress location;
};

// The forms in an ICB tag's flags; 3 is data embedded in the entry itself.
enum AdForm : std::uint8_t { kAdShort = 0, kAdLong = 1, kAdExtended = 2, kAdEmbedded = 3 };

// Bytes one descriptor of the form takes; 0 for embedded data.
std::size_t AdSize(AdForm form);
// The descriptor at the start of bytes (which holds AdSize(form) of them); a short one lies in
// the partition of the entry that holds it.
AllocationDescriptor ParseAd(AdForm form, const std::uint8_t* bytes, std::uint16_t partition);
// A long_ad (the form that names its partition).
AllocationDescriptor ParseLongAd(const std::uint8_t* bytes);

// An extent_ad: length in bytes and absolute sector.
struct SectorExtent {
    std::uint32_t length = 0;
    std::uint32_t location = 0;
};
SectorExtent ParseExtentAd(const std::uint8_t* bytes);

// The identifier of a 32-byte entity identifier (regid), without trailing NULs.
std::string_view EntityIdentifier(const std::uint8_t* regid);
// The UDF revision a domain identifier's suffix names.
std::uint16_t DomainRevision(const std::uint8_t* regid);

// OSTA compressed Unicode: compression ID 8 gives one byte per character (Latin-1), 16 two
// bytes, most significant first; 254 and 255 are their forms for deleted names. None for
// another ID or an odd 16-bit length. The empty string (no ID byte) decodes empty.
std::optional<std::u16string> DecodeCs0(std::span<const std::uint8_t> bytes);
// A fixed dstring field: its last byte is the length used. What cannot be decoded gives "".
std::u16string DecodeDString(std::span<const std::uint8_t> field);

// A 12-byte timestamp as seconds since 1970 UTC; none for an unset or invalid one.
std::optional<std::int64_t> TimestampSeconds(const std::uint8_t* at);

// The fields the reader needs of a file entry or an extended file entry (one logical block).
struct FileEntry {
    std::uint16_t tagId = 0;
    std::uint16_t strategy = 0;
    std::uint8_t fileType = 0;
    std::uint16_t icbFlags = 0;
    std::uint32_t permissions = 0;
    std::uint64_t informationLength = 0;
    std::optional<std::int64_t> accessed;
    std::optional<std::int64_t> modified;
    std::optional<std::int64_t> created; // extended file entries only
    std::uint64_t uniqueId = 0;
    std::uint32_t adOffset = 0; // where the allocation descriptors (or the data) begin
    std::uint32_t adLength = 0;

    AdForm Form() const { return static_cast<AdForm>(icbFlags & 7); }
};

// The entry in block (whose tag was checked and is 261 or 266); none when its extended
// attributes and allocation descriptors do not fit in the block.
std::optional<FileEntry> ParseFileEntry(std::span<const std::uint8_t> block);

// File characteristics of a file identifier.
enum FileCharacteristic : std::uint8_t {
    kFidHidden = 1,
    kFidDirectory = 2,
    kFidDeleted = 4,
    kFidParent = 8,
    kFidMetadata = 16,
};

} // namespace FileSys::UDFLib
