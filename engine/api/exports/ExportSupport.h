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

// A 32-bit boolean argument: true when its low byte is not zero.
inline bool Bool(std::int32_t value) {
    return (value & 0xFF) != 0;
}

// A drive letter in the low 16 bits.
inline char16_t Letter(std::int32_t value) {
    return static_cast<char16_t>(value & 0xFFFF);
}

// A boolean out byte: 1 or 0 after a result of 0, 255 after any other.
inline EErrorCode BoolOut(EErrorCode result, bool value, std::uint8_t* out) {
    *out = result != ERR_SDK_ERROR_NO ? 255 : (value ? 1 : 0);
    return result;
}

// The length protocol of texts read into a caller's buffer: a length not above the text's
// asks for more space (26, the length needed goes back); else the text and its zero are
// copied and the length becomes the text's.
inline EErrorCode TextOut(const KString& text, char16_t* buffer, std::int32_t* length) {
    const auto size = static_cast<std::int32_t>(text.Str().size());
    if (size >= *length) {
        *length = size + 1;
        return ERR_SDK_ERROR_MORE_SPACE_NEEDED;
    }
    if (buffer == nullptr) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    std::copy_n(text.Str().c_str(), size + 1, buffer);
    *length = size;
    return ERR_SDK_ERROR_NO;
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
