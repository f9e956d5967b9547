// What every export shares: finding the engine, copying text arguments, and keeping exceptions
// inside the library.
#pragma once

#include "api/KivBurner.h"
#include "api/LibraryState.h"
#include "foundation/EErrorCode.h"
#include "foundation/KString.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace exports {

inline NewSDK::KivBurner* Engine() noexcept {
    return LibraryState::Process().EngineInstance().GetEngine();
}

// A text argument that is not required: null reads as the empty text.
inline KString Text(const char16_t* text) {
    return text == nullptr ? KString() : KString(std::u16string_view(text));
}

// Runs call(engine): 1 without an engine, and the code of anything it throws.
template <class Call>
EErrorCode WithEngine(Call&& call) noexcept {
    NewSDK::KivBurner* engine = Engine();
    if (engine == nullptr) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    try {
        return static_cast<EErrorCode>(call(*engine));
    } catch (...) {
        return NewSDK::KivBurner::CodeOfCurrentException();
    }
}

// Copies the text, cut to units - 1 characters, with its terminating zero.
inline void CopyOut(const KString& text, char16_t* out, std::size_t units) {
    if (units == 0) {
        return;
    }
    const std::u16string& s = text.Str();
    const std::size_t n = std::min(s.size(), units - 1);
    std::copy_n(s.data(), n, out);
    out[n] = u'\0';
}

} // namespace exports
