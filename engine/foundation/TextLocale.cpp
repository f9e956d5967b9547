#include "foundation/TextLocale.h"

#include <initializer_list>
#include <wctype.h>

locale_t EngineLocale() {
    // Made once and kept for the life of the process.
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (locale_t l = newlocale(LC_ALL_MASK, name, locale_t{})) {
                return l;
            }
        }
        return newlocale(LC_ALL_MASK, "C", locale_t{});
    }();
    return locale;
}

namespace {

bool IsSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

char16_t Mapped(char16_t c, wint_t to) {
    return to <= 0xFFFF ? static_cast<char16_t>(to) : c;
}

} // namespace

char16_t ToUpperBeyondAscii(char16_t c) {
    return IsSurrogate(c) ? c : Mapped(c, towupper_l(c, EngineLocale()));
}

char16_t ToLowerUnit(char16_t c) {
    if (c < 0x80) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
    }
    return IsSurrogate(c) ? c : Mapped(c, towlower_l(c, EngineLocale()));
}

bool IsSpaceUnit(char16_t c) {
    if (c < 0x80) {
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    }
    return !IsSurrogate(c) && iswspace_l(c, EngineLocale()) != 0;
}
