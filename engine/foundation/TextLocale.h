// The engine's own C library locale for case, white-space and time texts.
#pragma once

#include <locale.h>

// A UTF-8 C locale made once for the process ("C.UTF-8", or the plain "C" locale where the
// system has none); the engine never sets or reads the process locale, so a host program's
// setlocale changes none of its results.
locale_t EngineLocale();

// Single UTF-16 units; surrogates and characters whose mapping leaves the BMP stay as they are.
// ASCII is mapped inline: name sorting maps every unit.
char16_t ToUpperBeyondAscii(char16_t c);
inline char16_t ToUpperUnit(char16_t c) {
    if (c < 0x80) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    }
    return ToUpperBeyondAscii(c);
}
char16_t ToLowerUnit(char16_t c);
bool IsSpaceUnit(char16_t c);
