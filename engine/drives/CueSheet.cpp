#include "drives/CueSheet.h"

namespace DrvLib {
namespace {

constexpr int kFramesPerSecond = 75;
constexpr int kSecondsPerMinute = 60;
constexpr int kFramesPerMinute = kFramesPerSecond * kSecondsPerMinute;

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

int TwoDigits(const KString& text, int at) {
    return (text.CharAt(at) - u'0') * 10 + (text.CharAt(at + 1) - u'0');
}

} // namespace

std::string_view CueFileTypeText(CueFileType type) {
    switch (type) {
        case CueFileType::Binary:
            return CueKeywordText(CueKeyword::Binary);
        case CueFileType::Motorola:
            return CueKeywordText(CueKeyword::Motorola);
        case CueFileType::Aiff:
            return CueKeywordText(CueKeyword::Aiff);
        case CueFileType::Wave:
            return CueKeywordText(CueKeyword::Wave);
        case CueFileType::Mp3:
            return CueKeywordText(CueKeyword::Mp3);
    }
    return CueKeywordText(CueKeyword::Binary);
}

std::string_view CueTrackModeText(CueTrackMode mode) {
    const int first = static_cast<int>(CueKeyword::Audio);
    const int index = static_cast<int>(mode);
    if (index < 0 || index > static_cast<int>(CueTrackMode::Cdi2352)) {
        return CueKeywordText(CueKeyword::Audio);
    }
    return CueKeywords[static_cast<std::size_t>(first + index)];
}

int CueTrack::GetSectorSize() const {
    switch (mode) {
        case CueTrackMode::Cdg:
            return 2448;
        case CueTrackMode::Mode2_2336:
        case CueTrackMode::Cdi2336:
            return 2336;
        case CueTrackMode::Mode1_2048:
            return 2048;
        case CueTrackMode::Audio:
        case CueTrackMode::Mode1_2352:
        case CueTrackMode::Mode2_2352:
        case CueTrackMode::Cdi2352:
            return 2352;
    }
    return 2352;
}

MSF& CueTrack::Index(int n) {
    return indexes[n];
}

std::int32_t CueTimeToFrames(const MSF& time) {
    return time.minute * kFramesPerMinute + time.second * kFramesPerSecond + time.frame;
}

bool ParseCueTime(const KString& text, int& minutes, int& seconds, int& frames) {
    if (text.Length() != 8 || text.CharAt(2) != u':' || text.CharAt(5) != u':') {
        return false;
    }
    for (const int at : {0, 1, 3, 4, 6, 7}) {
        if (!IsDigit(text.CharAt(at))) {
            return false;
        }
    }
    minutes = TwoDigits(text, 0);
    seconds = TwoDigits(text, 3);
    frames = TwoDigits(text, 6);
    return seconds < kSecondsPerMinute && frames < kFramesPerSecond;
}

KString TwoDigitNumber(int n) {
    const int clamped = n < 0 ? 0 : n > 99 ? 99 : n;
    return KString::FromFormat(clamped < 10 ? u"0%i" : u"%i", clamped);
}

} // namespace DrvLib
