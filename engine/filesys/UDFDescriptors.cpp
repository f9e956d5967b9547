#include "filesys/UDFDescriptors.h"

#include "filesys/DiscFields.h"
#include "foundation/Crc16.h"

#include <algorithm>

namespace FileSys::UDFLib {

namespace {

constexpr std::size_t kTagSize = 16;

} // namespace

TagCheck CheckTag(std::span<const std::uint8_t> bytes, Tag& tag) {
    tag = {};
    if (bytes.size() < kTagSize) {
        return TagCheck::BadChecksum;
    }
    const std::uint8_t* at = bytes.data();
    tag.id = Le16(at);
    tag.version = Le16(at + 2);
    tag.crcLength = Le16(at + 10);
    tag.location = Le32(at + 12);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kTagSize; ++i) {
        if (i != 4) {
            sum = static_cast<std::uint8_t>(sum + at[i]);
        }
    }
    if (sum != at[4]) {
        return TagCheck::BadChecksum;
    }
    if (tag.crcLength > bytes.size() - kTagSize ||
        UpdateCrc16(0, at + kTagSize, tag.crcLength) != Le16(at + 8)) {
        return TagCheck::BadCrc;
    }
    return TagCheck::Good;
}

const char* TagProblemText(TagCheck check) {
    switch (check) {
        case TagCheck::Good:
            return "";
        case TagCheck::BadChecksum:
            return " fails its tag checksum";
        case TagCheck::BadCrc:
            return " fails its CRC";
    }
    return "";
}

std::size_t AdSize(AdForm form) {
    switch (form) {
        case kAdShort:
            return 8;
        case kAdLong:
            return 16;
        case kAdExtended:
            return 20;
        case kAdEmbedded:
            return 0;
    }
    return 0;
}

namespace {

void SplitLength(std::uint32_t raw, AllocationDescriptor& ad) {
    ad.length = raw & 0x3FFFFFFFu;
    ad.type = static_cast<ExtentType>(raw >> 30);
}

} // namespace

AllocationDescriptor ParseLongAd(const std::uint8_t* bytes) {
    AllocationDescriptor ad;
    SplitLength(Le32(bytes), ad);
    ad.location = {Le32(bytes + 4), Le16(bytes + 8)};
    return ad;
}

AllocationDescriptor ParseAd(AdForm form, const std::uint8_t* bytes, std::uint16_t partition) {
    AllocationDescriptor ad;
    switch (form) {
        case kAdShort:
            SplitLength(Le32(bytes), ad);
            ad.location = {Le32(bytes + 4), partition};
            break;
        case kAdLong:
            ad = ParseLongAd(bytes);
            break;
        case kAdExtended:
            // The extent's length, then its recorded and information lengths, then its place.
            SplitLength(Le32(bytes), ad);
            ad.location = {Le32(bytes + 12), Le16(bytes + 16)};
            break;
        case kAdEmbedded:
            break;
    }
    return ad;
}

SectorExtent ParseExtentAd(const std::uint8_t* bytes) {
    return {Le32(bytes), Le32(bytes + 4)};
}

std::string_view EntityIdentifier(const std::uint8_t* regid) {
    std::string_view id(reinterpret_cast<const char*>(regid + 1), 23);
    const std::size_t end = id.find('\0');
    return end == std::string_view::npos ? id : id.substr(0, end);
}

std::uint16_t DomainRevision(const std::uint8_t* regid) {
    return Le16(regid + 24);
}

std::optional<std::u16string> DecodeCs0(std::span<const std::uint8_t> bytes) {
    std::u16string text;
    if (bytes.empty()) {
        return text;
    }
    const std::uint8_t id = bytes[0];
    const auto body = bytes.subspan(1);
    if (id == 8 || id == 254) {
        text.reserve(body.size());
        for (const std::uint8_t byte : body) {
            text.push_back(byte);
        }
        return text;
    }
    if ((id == 16 || id == 255) && body.size() % 2 == 0) {
        text.reserve(body.size() / 2);
        for (std::size_t i = 0; i < body.size(); i += 2) {
            text.push_back(static_cast<char16_t>((body[i] << 8) | body[i + 1]));
        }
        return text;
    }
    return std::nullopt;
}

std::u16string DecodeDString(std::span<const std::uint8_t> field) {
    if (field.size() < 2) {
        return {};
    }
    const std::size_t used = std::min<std::size_t>(field.back(), field.size() - 1);
    std::u16string text = DecodeCs0(field.first(used)).value_or(std::u16string());
    while (!text.empty() && text.back() == u'\0') {
        text.pop_back();
    }
    return text;
}

std::optional<std::int64_t> TimestampSeconds(const std::uint8_t* at) {
    const std::uint16_t typeAndZone = Le16(at);
    const int type = typeAndZone >> 12;
    int zone = typeAndZone & 0xFFF;
    if ((zone & 0x800) != 0) {
        zone -= 0x1000;
    }
    ZonedDateTime time;
    time.year = static_cast<std::int16_t>(Le16(at + 2));
    time.month = at[4];
    time.day = at[5];
    time.hour = at[6];
    time.minute = at[7];
    time.second = at[8];
    // Local time (type 1) carries its offset from UTC unless it is unspecified (-2047).
    time.offsetMinutes = type == 1 && zone >= -1440 && zone <= 1440 ? zone : 0;
    return UtcSeconds(time);
}

std::optional<FileEntry> ParseFileEntry(std::span<const std::uint8_t> block) {
    constexpr std::size_t kFileEntryFixed = 176;
    constexpr std::size_t kExtendedFixed = 216;
    const std::uint8_t* at = block.data();
    FileEntry entry;
    entry.tagId = Le16(at);
    const bool extended = entry.tagId == kTagExtendedFileEntry;
    const std::size_t fixed = extended ? kExtendedFixed : kFileEntryFixed;
    if (block.size() < fixed) {
        return std::nullopt;
    }
    entry.strategy = Le16(at + 20);
    entry.fileType = at[27];
    entry.icbFlags = Le16(at + 34);
    entry.permissions = Le32(at + 44);
    entry.informationLength = std::uint64_t{Le32(at + 56)} | (std::uint64_t{Le32(at + 60)} << 32);
    std::uint32_t extendedLength = 0;
    if (extended) {
        entry.accessed = TimestampSeconds(at + 80);
        entry.modified = TimestampSeconds(at + 92);
        entry.created = TimestampSeconds(at + 104);
        entry.uniqueId = std::uint64_t{Le32(at + 200)} | (std::uint64_t{Le32(at + 204)} << 32);
        extendedLength = Le32(at + 208);
        entry.adLength = Le32(at + 212);
    } else {
        entry.accessed = TimestampSeconds(at + 72);
        entry.modified = TimestampSeconds(at + 84);
        entry.uniqueId = std::uint64_t{Le32(at + 160)} | (std::uint64_t{Le32(at + 164)} << 32);
        extendedLength = Le32(at + 168);
        entry.adLength = Le32(at + 172);
    }
    const std::uint64_t end = std::uint64_t{fixed} + extendedLength + entry.adLength;
    if (end > block.size()) {
        return std::nullopt;
    }
    entry.adOffset = static_cast<std::uint32_t>(fixed + extendedLength);
    return entry;
}

} // namespace FileSys::UDFLib
