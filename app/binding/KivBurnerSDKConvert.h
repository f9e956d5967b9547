// Conversions between the component's values and the fields of the engine's call records: texts,
// switches and dates.
#pragma once

#include "KivBurnerSDKEnums.h"
#include "api/CallRecords.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <cstdint>
#include <string_view>
#include <utility>

namespace KivBurnerSDKConvert {

// The zero-terminated UTF-16 text of a string, valid while the string lives unchanged.
inline const char16_t* Text(const QString& text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

inline std::uint8_t Switch(bool value) {
    return value ? 1 : 0;
}

// A record's text field: up to its first zero, or the whole field.
template <std::size_t N>
QString FromRecord(const char16_t (&field)[N]) {
    const std::u16string_view text = RecordText(field);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Writes at most maxUnits of text into a record field (which holds maxUnits and a zero), never
// splitting a surrogate pair.
template <std::size_t N>
void PutText(char16_t (&field)[N], const QString& text, std::size_t maxUnits) {
    std::u16string_view view(Text(text), static_cast<std::size_t>(text.size()));
    if (view.size() > maxUnits) {
        view = view.substr(0, maxUnits);
        if (!view.empty() && view.back() >= 0xD800 && view.back() <= 0xDBFF) {
            view.remove_suffix(1);
        }
    }
    SetRecordText(field, view);
}

// The first six bytes of an engine date; the other eight keep what the engine had there.
inline void PutDate(tagDateTimeField& field, const QDateTime& value) {
    const QDate date = value.date();
    const QTime time = value.time();
    field.Time.Year = static_cast<std::uint8_t>(date.year() - 1900);
    field.Time.Month = static_cast<std::uint8_t>(date.month());
    field.Time.Day = static_cast<std::uint8_t>(date.day());
    field.Time.Hour = static_cast<std::uint8_t>(time.hour());
    field.Time.Minute = static_cast<std::uint8_t>(time.minute());
    field.Time.Second = static_cast<std::uint8_t>(time.second());
}

// An engine date as local date and time; bytes that form no valid date or time (a disc may
// carry such) give the invalid value.
inline QDateTime FromDate(const tagDateTimeField& field) {
    const tagFileTime time = field.Time;
    const QDate date(time.Year + 1900, time.Month, time.Day);
    const QTime clock(time.Hour, time.Minute, time.Second);
    if (!date.isValid() || !clock.isValid()) {
        return {};
    }
    return QDateTime(date, clock);
}

// The engine's file-attribute bits of each element (ftAll stands for all of them).
inline constexpr std::pair<std::int32_t, TFileAttribute> kAttributeBits[] = {
    {FILEATTR_READONLY, ftReadOnly},   {FILEATTR_HIDDEN, ftHidden},   {FILEATTR_SYSTEM, ftSystem},
    {FILEATTR_DIRECTORY, ftDirectory}, {FILEATTR_ARCHIVE, ftArchive},
};

inline TFileAttributes AttributesOf(std::int32_t bits) {
    TFileAttributes attributes;
    for (const auto& [bit, element] : kAttributeBits) {
        if ((bits & bit) != 0) {
            attributes.Include(element);
        }
    }
    return attributes;
}

inline std::int32_t AttributeBits(TFileAttributes attributes) {
    if (attributes.Contains(ftAll)) {
        return FILEATTR_ALL;
    }
    std::int32_t bits = 0;
    for (const auto& [bit, element] : kAttributeBits) {
        if (attributes.Contains(element)) {
            bits |= bit;
        }
    }
    return bits;
}

} // namespace KivBurnerSDKConvert
