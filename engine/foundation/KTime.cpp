#include "foundation/KTime.h"

#include "foundation/TextLocale.h"
#include "foundation/Utf8.h"

#include <algorithm>
#include <limits>

namespace {

// No local time exists for it, so every calendar view of it fails.
constexpr std::int64_t kInvalid = std::numeric_limits<std::int64_t>::min();

constexpr std::size_t kMaxFormatted = 255;

} // namespace

KTime::KTime(int year, int month, int day, int hour, int minute, int second, int daylightSaving)
    : seconds_(kInvalid) {
    const std::int64_t tmYear = std::int64_t{year} - 1900;
    if (tmYear < std::numeric_limits<int>::min() || tmYear > std::numeric_limits<int>::max()) {
        return;
    }
    std::tm tm{};
    tm.tm_year = static_cast<int>(tmYear);
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = daylightSaving;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) {
        // -1 is also one second before 1970: valid only when it is what was asked for (mktime
        // has normalised tm).
        std::tm check{};
        if (!localtime_r(&t, &check) || check.tm_year != tm.tm_year || check.tm_mon != tm.tm_mon ||
            check.tm_mday != tm.tm_mday || check.tm_hour != tm.tm_hour ||
            check.tm_min != tm.tm_min || check.tm_sec != tm.tm_sec) {
            return;
        }
    }
    seconds_ = t;
}

KTime KTime::Now() {
    return KTime(static_cast<std::int64_t>(std::time(nullptr)));
}

KTime KTime::FromFileTime(const tagFileTime& time) {
    return KTime(time.Year + 1900, time.Month, time.Day, time.Hour, time.Minute, time.Second, -1);
}

const std::tm* KTime::ToLocal(std::tm* out) const {
    thread_local std::tm shared;
    std::tm* target = out ? out : &shared;
    const auto t = static_cast<std::time_t>(seconds_);
    return localtime_r(&t, target);
}

KString KTime::Format(const KString& format) const {
    std::tm tm{};
    if (format.IsEmpty() || !ToLocal(&tm)) {
        return KString();
    }
    const std::string narrowFormat = format.Utf8String();
    // Enough bytes for 255 characters of up to three bytes each.
    char buffer[kMaxFormatted * 3 + 4];
    const std::size_t n =
        strftime_l(buffer, sizeof buffer, narrowFormat.c_str(), &tm, EngineLocale());
    if (n == 0) {
        return KString();
    }
    KString text(Utf8::Decode(std::string_view(buffer, n)));
    return static_cast<std::size_t>(text.Length()) <= kMaxFormatted ? text : KString();
}

int KTime::GetYear() const {
    std::tm tm{};
    return ToLocal(&tm) ? tm.tm_year + 1900 : 0;
}

int KTime::GetMonth() const {
    std::tm tm{};
    return ToLocal(&tm) ? tm.tm_mon + 1 : 0;
}

int KTime::GetDay() const {
    std::tm tm{};
    return ToLocal(&tm) ? tm.tm_mday : 0;
}

int KTime::GetHour() const {
    std::tm tm{};
    return ToLocal(&tm) ? tm.tm_hour : -1;
}

int KTime::GetMinute() const {
    std::tm tm{};
    return ToLocal(&tm) ? tm.tm_min : -1;
}

int KTime::GetSecond() const {
    std::tm tm{};
    return ToLocal(&tm) ? tm.tm_sec : -1;
}

tagFileTime MakeFileTime(const KTime& time) {
    tagFileTime out{};
    std::tm tm{};
    if (!time.ToLocal(&tm)) {
        return out;
    }
    out.Year = static_cast<std::uint8_t>(std::clamp(tm.tm_year, 0, 255));
    out.Month = static_cast<std::uint8_t>(tm.tm_mon + 1);
    out.Day = static_cast<std::uint8_t>(tm.tm_mday);
    out.Hour = static_cast<std::uint8_t>(tm.tm_hour);
    out.Minute = static_cast<std::uint8_t>(tm.tm_min);
    out.Second = static_cast<std::uint8_t>(tm.tm_sec);
    return out;
}

void SetFileTime(tagFileTime& out, const KTime& time) {
    out = MakeFileTime(time);
}

void SetFileTimeNow(tagFileTime& out) {
    out = MakeFileTime(KTime::Now());
}
