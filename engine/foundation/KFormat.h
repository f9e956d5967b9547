// Type-safe printf-style formatting of wide (UTF-16) and narrow (UTF-8) text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class KString;

// The arguments carry their own types, so a conversion never reads an argument as something it is
// not:
// - Text conversions (s, S, ls, hs, ws) print any text argument, converting between UTF-8 and
// UTF-16
//   as the output needs (invalid UTF-8 becomes U+FFFD, a lone surrogate becomes U+FFFD in UTF-8).
// - Integers print at their own width and signedness: %d of an unsigned value prints it unsigned,
//   %u, %x, %X and %o of a negative value print its two's complement at the argument's width
//   (int -1 gives ffffffff, std::int64_t -1 gives ffffffffffffffff). Length modifiers (h, hh, l,
//   ll, L, j, z, t, I, I32, I64, w) are accepted and ignored.
// - A char argument is one narrow character (its value as a number is the unsigned byte);
//   signed char and unsigned char are small integers. bool prints as 1 or 0. %c of a number
//   prints the character of that code point.
// - A mismatched argument prints in its natural form: text as text, a number in decimal (double
//   as %g), a pointer as %p; %d of a double prints it truncated toward zero.
// - A conversion without an argument left prints nothing; %n prints nothing and writes nothing; an
//   unknown or incomplete conversion is copied to the output as it stands.
// - Flags - + space 0 #, width and precision (also *), as printf. '#' affects o, x and X only.
// - Floating-point output never depends on the process locale (the decimal point is '.').
// - Output stops at the limit (units for wide, bytes for narrow), never splitting a surrogate
//   pair or a UTF-8 sequence that the formatter wrote.
namespace KFormat {

inline constexpr std::size_t kLimit = 32000;

// One formatting argument: a view of the caller's value, valid for the formatting call only.
class Arg {
public:
    enum class Kind : std::uint8_t {
        Signed,
        Unsigned,
        Double,
        Char,
        NarrowText,
        WideText,
        Pointer
    };

    template <class T>
    requires std::is_integral_v<T> Arg(T value)
    noexcept {
        if constexpr (std::is_same_v<T, bool>) {
            kind_ = Kind::Unsigned;
            bytes_ = 1;
            u_ = value ? 1 : 0;
        } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char8_t>) {
            kind_ = Kind::Char;
            narrowChar_ = true;
            u_ = static_cast<unsigned char>(value);
        } else if constexpr (std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
            kind_ = Kind::Char;
            u_ = static_cast<std::uint32_t>(value);
        } else if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Signed;
            bytes_ = sizeof(T);
            i_ = value;
        } else {
            kind_ = Kind::Unsigned;
            bytes_ = sizeof(T);
            u_ = value;
        }
    }
    template <class T>
    requires std::is_enum_v<T> Arg(T value)
    noexcept : Arg(static_cast<std::underlying_type_t<T>>(value)) {}

    Arg(double value) noexcept : kind_(Kind::Double), d_(value) {}
    Arg(const char* text) noexcept;
    Arg(const char8_t* text) noexcept;
    Arg(const char16_t* text) noexcept;
    Arg(std::string_view text) noexcept;
    Arg(std::u16string_view text) noexcept;
    Arg(const KString& text) noexcept;
    Arg(const void* pointer) noexcept : kind_(Kind::Pointer), p_(pointer) {}
    Arg(std::nullptr_t) noexcept : kind_(Kind::Pointer), p_(nullptr) {}

    // Wide text is always char16_t.
    Arg(wchar_t) = delete;
    Arg(const wchar_t*) = delete;

    Kind GetKind() const noexcept { return kind_; }
    int Bytes() const noexcept { return bytes_; }
    bool IsNarrowChar() const noexcept { return narrowChar_; }
    std::int64_t Signed() const noexcept { return i_; }
    std::uint64_t Unsigned() const noexcept { return u_; }
    double Double() const noexcept { return d_; }
    const void* Pointer() const noexcept { return p_; }
    std::string_view Narrow() const noexcept { return {static_cast<const char*>(p_), len_}; }
    std::u16string_view Wide() const noexcept { return {static_cast<const char16_t*>(p_), len_}; }

private:
    Kind kind_ = Kind::Signed;
    std::uint8_t bytes_ = 8;
    bool narrowChar_ = false;
    std::size_t len_ = 0;
    union {
        std::int64_t i_;
        std::uint64_t u_;
        double d_;
        const void* p_;
    };
};

// A null format gives the empty text.
std::u16string WideV(const char16_t* format, std::span<const Arg> args, std::size_t limit = kLimit);
std::string NarrowV(const char* format, std::span<const Arg> args, std::size_t limit = kLimit);

// The same, appended to out (whose capacity is reused); the limit counts the appended part only.
void AppendWideV(std::u16string& out, const char16_t* format, std::span<const Arg> args,
                 std::size_t limit = kLimit);
void AppendNarrowV(std::string& out, const char* format, std::span<const Arg> args,
                   std::size_t limit = kLimit);

template <class... A>
std::u16string Wide(const char16_t* format, const A&... args) {
    const std::array<Arg, sizeof...(A)> list{Arg(args)...};
    return WideV(format, list);
}

template <class... A>
std::string Narrow(const char* format, const A&... args) {
    const std::array<Arg, sizeof...(A)> list{Arg(args)...};
    return NarrowV(format, list);
}

} // namespace KFormat
