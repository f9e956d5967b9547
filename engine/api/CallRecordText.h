// Reading and writing the fixed UTF-16 text arrays of call records.
#pragma once

#include <cstddef>
#include <string_view>

// The text that marks a record's text field as not set.
inline constexpr char16_t kNotSetText[] = u"BS_NDEF";

// The text held in a record field: up to its first zero, or the whole array when the text fills
// it (such a text has no terminating zero).
template <std::size_t N>
constexpr std::u16string_view RecordText(const char16_t (&field)[N]) noexcept {
    std::size_t length = 0;
    while (length < N && field[length] != u'\0') {
        ++length;
    }
    return {field, length};
}

// Writes text into a record field. A text shorter than the array is zero-terminated; one exactly
// as long fills the array without a terminator; a longer one is cut to the array, never between
// the two halves of a surrogate pair. Units after the text are zero, so nothing stale remains.
// Returns false when the text was cut.
template <std::size_t N>
constexpr bool SetRecordText(char16_t (&field)[N], std::u16string_view text) noexcept {
    std::size_t length = text.size() < N ? text.size() : N;
    if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 &&
        text[length - 1] <= 0xDBFF) {
        --length;
    }
    for (std::size_t i = 0; i < N; ++i) {
        field[i] = i < length ? text[i] : u'\0';
    }
    return length == text.size();
}

// True when the field holds the not-set text.
template <std::size_t N>
constexpr bool IsNotSetText(const char16_t (&field)[N]) noexcept {
    return RecordText(field) == std::u16string_view(kNotSetText);
}
