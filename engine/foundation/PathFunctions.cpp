#include "foundation/PathFunctions.h"

#include <climits>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

constexpr int kSessionPathMax = 259;

template <class T>
T RoundSaturated(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(static_cast<double>(value));
    if (rounded >= static_cast<double>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<T>::min())) {
        return std::numeric_limits<T>::min();
    }
    return static_cast<T>(rounded);
}

} // namespace

KString& AddTrailingBackslash(KString& path) {
    if (!path.IsEmpty() && path.CharFromEnd(0) != u'/') {
        path += u'/';
    }
    return path;
}

bool IsValidPathChars(const KString& path, bool nameOnly, PathKind kind) {
    if (kind == PathKind::Session ? path.Length() > kSessionPathMax
                                  : path.Utf8String().size() > std::size_t{PATH_MAX - 1}) {
        return false;
    }
    for (char16_t c : path.View()) {
        switch (c) {
            case u'*':
            case u'"':
            case u'?':
            case u'<':
            case u'>':
            case u'|':
                return false;
            case u'/':
                if (nameOnly || kind == PathKind::Session) {
                    return false;
                }
                break;
            case u'\\':
            case u':':
                if (nameOnly) {
                    return false;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

bool IsValidPath(KString path, bool mustExist) {
    if (path.IsEmpty() || !IsValidPathChars(path)) {
        return false;
    }
    if (!mustExist) {
        return true;
    }
    if (path.Length() > 1 && path.CharFromEnd(0) == u'/') {
        path.SetLength(path.Length() - 1);
    }
    struct stat st {};
    return stat(path.GetAnsi(), &st) == 0;
}

void SplitPath(const KString& path, KString& directory, KString& name) {
    const int at = path.FindLast(u'/');
    // Name first: either output may be the path itself.
    KString rest = at < 0 ? path : path.Mid(at + 1);
    directory = at < 0 ? KString() : path.Left(at + 1);
    name = std::move(rest);
}

std::int16_t RoundToShort(float value) {
    return RoundSaturated<std::int16_t>(value);
}

std::int32_t RoundToInt(float value) {
    return RoundSaturated<std::int32_t>(value);
}
