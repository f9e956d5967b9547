// The engine's time value: seconds since 1970 UTC, seen in local time.
#pragma once

#include "foundation/FileTime.h"
#include "foundation/KString.h"

#include <cstdint>
#include <ctime>

class KTime {
public:
    // 1970-01-01 00:00 UTC.
    KTime() = default;
    explicit KTime(std::int64_t seconds) : seconds_(seconds) {}
    // Local time; month 1-12; daylight saving 1, 0 or -1 (unknown). A time that the system
    // cannot represent gives an invalid value.
    KTime(int year, int month, int day, int hour, int minute, int second, int daylightSaving = -1);

    static KTime Now();
    static KTime FromFileTime(const tagFileTime& time);

    std::int64_t GetValue() const { return seconds_; }

    // The local time in the caller's record, or in one kept per thread; null when the value is
    // invalid.
    const std::tm* ToLocal(std::tm* out = nullptr) const;
    // strftime of the local time in the engine's own locale, at most 255 characters; the empty
    // string when the value is invalid or the text does not fit.
    KString Format(const KString& format) const;

    // 0 when the value is invalid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    // -1 when the value is invalid.
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;

    bool IsLessThan(const KTime& other) const { return seconds_ < other.seconds_; }
    bool IsGreaterThan(const KTime& other) const { return seconds_ > other.seconds_; }

private:
    std::int64_t seconds_ = 0;
};

// The local fields of the time (year - 1900, kept within 0-255); all zero for an invalid value.
tagFileTime MakeFileTime(const KTime& time);
void SetFileTime(tagFileTime& out, const KTime& time);
void SetFileTimeNow(tagFileTime& out);
