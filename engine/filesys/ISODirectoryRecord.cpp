#include "filesys/ISODirectoryRecord.h"

#include "filesys/DiscFields.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "foundation/Utf8.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace FileSys::ISOLib {

namespace {

// Zones run from -12 to +13 hours in quarter hours; anything else is taken as UTC.
int ZoneMinutes(std::int8_t quarterHours) {
    return quarterHours >= -48 && quarterHours <= 52 ? quarterHours * 15 : 0;
}

bool Digits(const std::uint8_t* at, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (at[i] < '0' || at[i] > '9') {
            return false;
        }
        value = value * 10 + (at[i] - '0');
    }
    return true;
}

} // namespace

DirectoryRecord ParseDirectoryRecord(std::span<const std::uint8_t> bytes, std::uint32_t lba) {
    DirectoryRecord record;
    const std::size_t length = bytes.empty() ? 0 : bytes[0];
    if (length < kMinRecordLength) {
        throw KException(ERR_SDK_ERROR_INVALID_FILE_FORMAT,
                         KString::FromFormat("a directory record at sector %u is too short", lba));
    }
    if (length > bytes.size()) {
        throw KException(
            ERR_SDK_ERROR_INVALID_FILE_FORMAT,
            KString::FromFormat("a directory record at sector %u crosses the sector's end", lba));
    }
    const std::size_t nameLength = bytes[32];
    if (nameLength == 0 || 33 + nameLength > length) {
        throw KException(
            ERR_SDK_ERROR_INVALID_FILE_FORMAT,
            KString::FromFormat("a directory record at sector %u has a bad name length", lba));
    }
    record.length = static_cast<std::uint8_t>(length);
    record.extendedAttributeLength = bytes[1];
    record.location = Le32(&bytes[2]);
    record.dataLength = Le32(&bytes[10]);
    record.date = &bytes[18];
    record.flags = bytes[25];
    record.unitSize = bytes[26];
    record.gapSize = bytes[27];
    record.name = bytes.subspan(33, nameLength);
    // A name of even length is followed by a padding byte.
    const std::size_t systemUse = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
    if (systemUse < length) {
        record.systemUse = bytes.subspan(systemUse, length - systemUse);
    }
    return record;
}

std::optional<std::int64_t> RecordSeconds(const std::uint8_t* date) {
    if (date[1] == 0 && date[2] == 0) {
        return std::nullopt;
    }
    ZonedDateTime time;
    time.year = 1900 + date[0];
    time.month = date[1];
    time.day = date[2];
    time.hour = date[3];
    time.minute = date[4];
    time.second = date[5];
    time.offsetMinutes = ZoneMinutes(static_cast<std::int8_t>(date[6]));
    return UtcSeconds(time);
}

KTime RecordTime(const std::uint8_t* date) {
    return KTime(RecordSeconds(date).value_or(0));
}

std::optional<std::int64_t> DecimalDateSeconds(const std::uint8_t* date) {
    ZonedDateTime time;
    int hundredths = 0;
    if (!Digits(date, 4, time.year) || !Digits(date + 4, 2, time.month) ||
        !Digits(date + 6, 2, time.day) || !Digits(date + 8, 2, time.hour) ||
        !Digits(date + 10, 2, time.minute) || !Digits(date + 12, 2, time.second) ||
        !Digits(date + 14, 2, hundredths) || time.year == 0) {
        return std::nullopt;
    }
    time.offsetMinutes = ZoneMinutes(static_cast<std::int8_t>(date[16]));
    return UtcSeconds(time);
}

std::optional<std::int64_t> DateMemo::Record(const std::uint8_t* date) {
    if (!record_.known || std::memcmp(record_.bytes.data(), date, 7) != 0) {
        record_.known = true;
        std::memcpy(record_.bytes.data(), date, 7);
        record_.seconds = RecordSeconds(date);
    }
    return record_.seconds;
}

std::optional<std::int64_t> DateMemo::Decimal(const std::uint8_t* date) {
    if (!decimal_.known || std::memcmp(decimal_.bytes.data(), date, 17) != 0) {
        decimal_.known = true;
        std::memcpy(decimal_.bytes.data(), date, 17);
        decimal_.seconds = DecimalDateSeconds(date);
    }
    return decimal_.seconds;
}

std::u16string DecodeNarrowName(std::span<const std::uint8_t> bytes) {
    std::u16string name;
    // Most names are ASCII, which needs no decoder.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) {
        name.assign(bytes.begin(), bytes.end());
        return name;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (Utf8::DecodeStrict(text, name)) {
        return name;
    }
    name.clear();
    name.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) {
        name += static_cast<char16_t>(byte);
    }
    return name;
}

std::u16string DecodeJolietName(std::span<const std::uint8_t> bytes) {
    std::u16string name;
    name.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        name += static_cast<char16_t>(Be16(&bytes[i]));
    }
    return name;
}

void StripVersion(std::u16string& name, bool trailingDot) {
    const std::size_t semicolon = name.rfind(u';');
    if (semicolon != std::u16string::npos) {
        bool digits = true;
        for (std::size_t i = semicolon + 1; i < name.size(); ++i) {
            digits = digits && name[i] >= u'0' && name[i] <= u'9';
        }
        if (digits) {
            name.resize(semicolon);
        }
    }
    if (trailingDot && name.size() > 1 && name.back() == u'.') {
        name.pop_back();
    }
}

std::u16string DescriptorText(std::span<const std::uint8_t> field, bool joliet) {
    std::u16string text = joliet ? DecodeJolietName(field) : DecodeNarrowName(field);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\0')) {
        text.pop_back();
    }
    return text;
}

} // namespace FileSys::ISOLib
