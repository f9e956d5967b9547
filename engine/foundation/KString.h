// The engine's string value: UTF-16 text with a UTF-8 narrow form.
#pragma once

#include "foundation/KFormat.h"

#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// Every text inside the engine is a KString of UTF-16 code units. Its narrow form is UTF-8.
//
// Conversions:
// - Narrow text handed to constructors, assignment, append, search and comparison must be valid
//   UTF-8; anything else is unconvertible and counts as the empty text (append ignores it).
// - FromUtf8 is lenient: every invalid or truncated sequence becomes one U+FFFD; it never reads
//   past the terminator.
// - GetAnsi and GetUtf8 give the same UTF-8 bytes: a surrogate pair becomes one four-byte
//   sequence, a lone surrogate becomes U+FFFD.
// - The text never holds a 0 unit: a 0 put in (SetCharAt, a 0 character, EndEdit) ends the text.
// Case and white-space tests use the engine's own locale (see TextLocale.h), never the process
// locale; they map single units, so surrogates stay as they are.
// Indexes and counts are ints; negative ones are clamped or ignored as each operation says.
// Not for concurrent use, even for reading: GetAnsi and GetUtf8 fill a cache inside the object,
// whose text stays valid until the next such call or a change of the string.
class KString {
public:
    KString() = default;
    KString(const KString& other) : text_(other.text_) {}
    KString(KString&& other) noexcept = default;
    KString(const char16_t* text);
    KString(const char* text);
    // The first count bytes (up to a 0 among them), converted.
    KString(const char* text, int count);
    explicit KString(std::u16string_view text);
    explicit KString(std::u16string&& text);
    explicit KString(std::string_view utf8);
    explicit KString(char16_t c);
    // ASCII only: any other byte is not a whole UTF-8 character and gives the empty string.
    explicit KString(char c);
    // count copies of c (TAB indentation).
    KString(int count, char16_t c);
    ~KString() = default;

    KString& operator=(const KString& other);
    KString& operator=(KString&& other) noexcept;
    KString& operator=(const char16_t* text);
    KString& operator=(const char* text);
    KString& operator=(char16_t c);
    KString& operator=(char c);

    KString& operator+=(const KString& other);
    KString& operator+=(const char16_t* text);
    KString& operator+=(const char* text);
    KString& operator+=(char16_t c);
    KString& operator+=(char c);
    KString& Append(std::u16string_view text);

    friend KString operator+(const KString& a, const KString& b);
    friend KString operator+(const KString& a, char16_t b);
    friend KString operator+(const KString& a, char b);
    friend KString operator+(char16_t a, const KString& b);
    friend KString operator+(char a, const KString& b);

    // Access.
    int Length() const noexcept { return static_cast<int>(text_.size()); }
    bool IsEmpty() const noexcept { return text_.empty(); }
    // Never null.
    const char16_t* GetText() const noexcept { return text_.c_str(); }
    const char* GetAnsi() const;
    const char* GetUtf8() const;
    static KString FromUtf8(const char* utf8);
    std::string Utf8String() const;
    std::u16string_view View() const noexcept { return text_; }
    const std::u16string& Str() const noexcept { return text_; }

    // The index is taken as unsigned and clamped to the last character; 0 for the empty string.
    char16_t CharAt(int index) const noexcept;
    char16_t operator[](int index) const noexcept { return CharAt(index); }
    // 0 is the last character; 0 when the index lies before the start.
    char16_t CharFromEnd(int index) const noexcept;
    void SetCharAt(int index, char16_t c);

    // Hands out a zero-filled writable copy of the text with room for at least count characters
    // and a terminating 0; EndEdit takes the text back up to its first 0. The pointer stays valid
    // until EndEdit.
    char16_t* BeginEdit(int count);
    void EndEdit();

    // Editing in place.
    KString& SetLength(int index);
    KString& Truncate(int index) { return SetLength(index); }
    // Returns the new length.
    int Erase(int index, int count);
    KString& TrimRight();
    KString& TrimLeft();
    KString& Trim();
    KString& TrimRight(char16_t c);
    KString& TrimLeft(char16_t c);
    KString& Trim(char16_t c);
    KString& KeepLeft(int count);
    KString& KeepRight(int count);
    KString& ToUpper();
    KString& ToLower();
    KString UpperCopy() const;

    // Extraction. A negative count is taken as unsigned (the whole string); a start past the end
    // gives the empty string; a negative start counts as 0.
    KString Left(int count) const;
    KString Right(int count) const;
    KString Mid(int start) const;
    // A negative count gives the empty string.
    KString Mid(int start, int count) const;

    // Search: the index, or -1. A start not below the length, or an empty string, gives -1; a
    // negative start counts as 0. A null, 0 or unconvertible argument gives -1.
    int Find(const KString& text, int start = 0) const;
    int Find(const char16_t* text, int start = 0) const;
    int Find(const char* text, int start = 0) const;
    int Find(char16_t c, int start = 0) const;
    int Find(char c, int start = 0) const;
    int FindLast(char16_t c) const;
    int FindLast(char c) const;

    // Ordinal comparison. A null text equals exactly the empty string; a single character equals
    // a string of just that character (never the empty string).
    friend bool operator==(const KString& a, const KString& b) noexcept {
        return a.text_ == b.text_;
    }
    friend bool operator==(const KString& a, const char16_t* b) noexcept;
    friend bool operator==(const KString& a, const char* b);
    friend bool operator==(const KString& a, char16_t b) noexcept;
    friend bool operator==(const KString& a, char b) noexcept;
    friend std::strong_ordering operator<=>(const KString& a, const KString& b) noexcept {
        return a.text_.compare(b.text_) <=> 0;
    }

    // Both sides upper-cased unit by unit; the difference of the first unequal units, 0 when
    // equal. The empty string sorts before every other.
    int CompareIgnoreCase(const KString& other) const;
    int CompareIgnoreCase(const char16_t* other) const;
    int CompareIgnoreCase(const char* other) const;

    // printf-style formatting (see KFormat.h). Output is cut at 32000 units for a wide format and
    // at 32000 bytes for a narrow one; a narrow result that is not UTF-8 gives the empty string.
    template <class... A>
    KString& Format(const char16_t* format, const A&... args) {
        const std::array<KFormat::Arg, sizeof...(A)> list{KFormat::Arg(args)...};
        return FormatV(format, list);
    }
    template <class... A>
    KString& Format(const char* format, const A&... args) {
        const std::array<KFormat::Arg, sizeof...(A)> list{KFormat::Arg(args)...};
        return FormatV(format, list);
    }
    template <class... A>
    KString& Format(const KString& format, const A&... args) {
        const std::array<KFormat::Arg, sizeof...(A)> list{KFormat::Arg(args)...};
        return FormatV(format.GetText(), list);
    }
    template <class... A>
    static KString FromFormat(const char16_t* format, const A&... args) {
        KString s;
        s.Format(format, args...);
        return s;
    }
    template <class... A>
    static KString FromFormat(const char* format, const A&... args) {
        KString s;
        s.Format(format, args...);
        return s;
    }
    template <class... A>
    static KString FromFormat(const KString& format, const A&... args) {
        KString s;
        s.Format(format, args...);
        return s;
    }
    KString& FormatV(const char16_t* format, std::span<const KFormat::Arg> args);
    KString& FormatV(const char* format, std::span<const KFormat::Arg> args);

private:
    void AssignNarrow(std::string_view utf8);
    void AssignWide(std::u16string_view text);

    std::u16string text_;
    mutable std::string narrow_;
    std::u16string edit_;
    bool editing_ = false;
};

template <>
struct std::hash<KString> {
    std::size_t operator()(const KString& s) const noexcept {
        return std::hash<std::u16string_view>{}(s.View());
    }
};
