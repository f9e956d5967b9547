// Conversions between UTF-16 and UTF-8, the narrow form of every engine text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Utf8 {

// A surrogate pair becomes one four-byte sequence; a lone surrogate becomes U+FFFD.
std::string Encode(std::u16string_view text);
void AppendEncoded(std::string& out, std::u16string_view text);

// Lenient: each invalid or truncated sequence (overlong forms, encoded surrogates, values above
// U+10FFFF, stray continuation bytes) becomes one U+FFFD. Reads exactly the bytes given.
std::u16string Decode(std::string_view bytes);
void AppendDecoded(std::u16string& out, std::string_view bytes);

// Strict: false (and out untouched) when the bytes are not valid UTF-8.
bool DecodeStrict(std::string_view bytes, std::u16string& out);

// One code point; anything that is not a Unicode scalar value becomes U+FFFD.
void AppendCodePoint(std::u16string& out, char32_t cp);
void AppendCodePoint(std::string& out, char32_t cp);

// The length of the longest prefix of bytes that does not end inside a multi-byte sequence.
std::size_t CompletePrefix(std::string_view bytes);

} // namespace Utf8
