// ISO 9660 directory records, their names and their dates, as the reader decodes them.
#pragma once

#include "foundation/KTime.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace FileSys::ISOLib {

// File flags of a directory record.
inline constexpr std::uint8_t kRecordHidden = 0x01;
inline constexpr std::uint8_t kRecordDirectory = 0x02;
inline constexpr std::uint8_t kRecordAssociated = 0x04;
inline constexpr std::uint8_t kRecordMultiExtent = 0x80;

// The smallest record: 33 fixed bytes and a one-byte name.
inline constexpr std::size_t kMinRecordLength = 34;

// One directory record. The spans point into the bytes it was parsed from.
struct DirectoryRecord {
    std::uint8_t length = 0;
    std::uint8_t extendedAttributeLength = 0; // blocks before the data
    std::uint32_t location = 0;               // the extent's first block
    std::uint32_t dataLength = 0;             // bytes
    const std::uint8_t* date = nullptr;       // 7 bytes
    std::uint8_t flags = 0;
    std::uint8_t unitSize = 0; // interleaved files: blocks per unit
    std::uint8_t gapSize = 0;  // and blocks between units
    std::span<const std::uint8_t> name;
    std::span<const std::uint8_t> systemUse;

    bool IsDirectory() const { return (flags & kRecordDirectory) != 0; }
    // The records a directory begins with: itself (name byte 0) and its parent (byte 1).
    bool IsSelf() const { return name.size() == 1 && name[0] == 0; }
    bool IsParent() const { return name.size() == 1 && name[0] == 1; }
};

// The record at the start of bytes, which end where the record's sector (or directory) ends.
// Throws KException 15 when the record is shorter than its fixed part and name, or when it
// runs past the end of bytes (a record may not cross a sector). lba names the sector in the
// message.
DirectoryRecord ParseDirectoryRecord(std::span<const std::uint8_t> bytes, std::uint32_t lba);

// A record's seven-byte date (years since 1900, month, day, hour, minute, second, zone in
// quarter hours) as UTC seconds; none for an unset or impossible date.
std::optional<std::int64_t> RecordSeconds(const std::uint8_t* date);
// The same as a time value; the epoch when there is none.
KTime RecordTime(const std::uint8_t* date);
// A volume descriptor's or Rock Ridge's seventeen-byte date ("YYYYMMDDHHMMSScc" and the
// zone); none when unset or not a date.
std::optional<std::int64_t> DecimalDateSeconds(const std::uint8_t* date);

// Decodes the dates of records, remembering the last of each form: the records of one
// directory mostly share their dates.
class DateMemo {
public:
    // As RecordSeconds and DecimalDateSeconds.
    std::optional<std::int64_t> Record(const std::uint8_t* date);
    std::optional<std::int64_t> Decimal(const std::uint8_t* date);

private:
    struct Last {
        bool known = false;
        std::array<std::uint8_t, 17> bytes{};
        std::optional<std::int64_t> seconds;
    };
    Last record_;
    Last decimal_;
};

// Names as they stand on the medium: bytes as UTF-8 when they are valid UTF-8 and as
// ISO 8859-1 otherwise; Joliet names as UCS-2 big-endian (a stray last byte is dropped).
std::u16string DecodeNarrowName(std::span<const std::uint8_t> bytes);
std::u16string DecodeJolietName(std::span<const std::uint8_t> bytes);
// Takes off a ";" version suffix (";" followed by digits only, or by nothing). For plain
// ISO 9660 file names, also the "." that ends a name without extension.
void StripVersion(std::u16string& name, bool trailingDot);
// A descriptor's text field, without the spaces (and NULs) that pad it.
std::u16string DescriptorText(std::span<const std::uint8_t> field, bool joliet);

} // namespace FileSys::ISOLib
