#include "foundation/KFormat.h"

#include "foundation/KString.h"
#include "foundation/Utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace KFormat {

Arg::Arg(const char* text) noexcept : kind_(Kind::NarrowText) {
    p_ = text ? text : "(null)";
    len_ = std::strlen(static_cast<const char*>(p_));
}

Arg::Arg(const char8_t* text) noexcept : Arg(reinterpret_cast<const char*>(text)) {}

Arg::Arg(const char16_t* text) noexcept : kind_(Kind::WideText) {
    p_ = text ? text : u"(null)";
    len_ = std::char_traits<char16_t>::length(static_cast<const char16_t*>(p_));
}

Arg::Arg(std::string_view text) noexcept : kind_(Kind::NarrowText), len_(text.size()) {
    p_ = text.data();
}

Arg::Arg(std::u16string_view text) noexcept : kind_(Kind::WideText), len_(text.size()) {
    p_ = text.data();
}

Arg::Arg(const KString& text) noexcept : Arg(text.View()) {}

namespace {

// Widths and precisions beyond any output limit only waste time.
constexpr int kMaxField = 1000000;

struct Field {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alt = false;
    int width = 0;
    int precision = -1;
};

enum class Class { Integer, Float, Character, Text, Pointer };

bool Classify(unsigned c, Class& cls) {
    switch (c) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            cls = Class::Integer;
            return true;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            cls = Class::Float;
            return true;
        case 'c':
        case 'C':
            cls = Class::Character;
            return true;
        case 's':
        case 'S':
            cls = Class::Text;
            return true;
        case 'p':
            cls = Class::Pointer;
            return true;
        default:
            return false;
    }
}

std::uint64_t WidthMask(int bytes) {
    return bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
}

int ClampInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, -kMaxField, kMaxField));
}

// Truncated toward zero and saturated; NaN gives 0.
std::int64_t DoubleToInt(double d) {
    if (std::isnan(d)) {
        return 0;
    }
    if (d >= 9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (d <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(d);
}

template <class C>
class Formatter {
public:
    // Appends to out; the limit counts the appended units only.
    Formatter(std::basic_string<C>& out, std::size_t limit)
        : base_(out.size()),
          limit_(limit < out.max_size() - base_ ? base_ + limit : out.max_size()), out_(out) {}

    void Run(std::basic_string_view<C> format, std::span<const Arg> args);

private:
    using View = std::basic_string_view<C>;

    void Put(C c) {
        if (out_.size() < limit_) {
            out_.push_back(c);
        } else {
            truncated_ = true;
        }
    }
    void Fill(C c, std::size_t n) {
        const std::size_t room = limit_ - out_.size();
        if (n > room) {
            n = room;
            truncated_ = true;
        }
        out_.append(n, c);
    }
    void Append(View s) {
        const std::size_t room = limit_ - out_.size();
        if (s.size() > room) {
            s = s.substr(0, room);
            truncated_ = true;
        }
        out_.append(s);
    }
    void AppendAscii(std::string_view s) {
        for (char c : s) {
            Put(static_cast<C>(c));
        }
    }
    // Writes body (ASCII) padded to the width; zero padding goes after the prefix.
    void Padded(const Field& field, std::string_view prefix, std::size_t zeros,
                std::string_view body) {
        const std::size_t length = prefix.size() + zeros + body.size();
        const std::size_t pad =
            static_cast<std::size_t>(field.width) > length ? field.width - length : 0;
        if (!field.left) {
            Fill(C(' '), pad);
        }
        AppendAscii(prefix);
        Fill(C('0'), zeros);
        AppendAscii(body);
        if (field.left) {
            Fill(C(' '), pad);
        }
    }
    void PaddedText(const Field& field, View text) {
        const std::size_t pad =
            static_cast<std::size_t>(field.width) > text.size() ? field.width - text.size() : 0;
        if (!field.left) {
            Fill(C(' '), pad);
        }
        Append(text);
        if (field.left) {
            Fill(C(' '), pad);
        }
    }

    void Emit(Field field, unsigned conv, const Arg& arg);
    void Integer(const Field& field, unsigned conv, bool negative, std::uint64_t magnitude);
    void Integer(const Field& field, unsigned conv, const Arg& arg);
    void Float(const Field& field, unsigned conv, double value);
    void Character(const Field& field, std::uint64_t code, bool narrowByte);
    void Text(const Field& field, const Arg& arg);
    void Pointer(const Field& field, std::uint64_t value);

    std::size_t base_;
    std::size_t limit_;
    std::basic_string<C>& out_;
    bool truncated_ = false;
};

template <class C>
void Formatter<C>::Integer(const Field& field, unsigned conv, bool negative,
                           std::uint64_t magnitude) {
    const unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    const char* digitSet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    std::size_t n = 0;
    if (!(field.precision == 0 && magnitude == 0)) {
        do {
            digits[n++] = digitSet[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    }
    std::reverse(digits, digits + n);
    std::size_t zeros = field.precision > 0 && static_cast<std::size_t>(field.precision) > n
                            ? field.precision - n
                            : 0;
    std::string_view prefix;
    if (conv == 'd' || conv == 'i') {
        prefix = negative ? "-" : field.plus ? "+" : field.space ? " " : "";
    } else if (field.alt && n > 0 && digits[0] != '0' && (conv == 'x' || conv == 'X')) {
        prefix = conv == 'x' ? "0x" : "0X";
    } else if (field.alt && conv == 'o' && zeros == 0 && (n == 0 || digits[0] != '0')) {
        zeros = 1;
    }
    if (field.zero && !field.left && field.precision < 0) {
        const std::size_t length = prefix.size() + zeros + n;
        if (static_cast<std::size_t>(field.width) > length) {
            zeros += field.width - length;
        }
    }
    Padded(field, prefix, zeros, std::string_view(digits, n));
}

template <class C>
void Formatter<C>::Integer(const Field& field, unsigned conv, const Arg& arg) {
    const bool isSigned = conv == 'd' || conv == 'i';
    std::int64_t s = 0;
    std::uint64_t u = 0;
    bool fromSigned = false;
    int bytes = 8;
    switch (arg.GetKind()) {
        case Arg::Kind::Signed:
            s = arg.Signed();
            bytes = arg.Bytes();
            fromSigned = true;
            break;
        case Arg::Kind::Double:
            s = DoubleToInt(arg.Double());
            fromSigned = true;
            break;
        case Arg::Kind::Pointer:
            u = reinterpret_cast<std::uintptr_t>(arg.Pointer());
            break;
        default:
            u = arg.Unsigned();
            break;
    }
    if (!fromSigned) {
        Integer(field, conv, false, u);
    } else if (isSigned) {
        const bool negative = s < 0;
        const auto magnitude = static_cast<std::uint64_t>(s);
        Integer(field, conv, negative, negative ? 0 - magnitude : magnitude);
    } else {
        Integer(field, conv, false, static_cast<std::uint64_t>(s) & WidthMask(bytes));
    }
}

template <class C>
void Formatter<C>::Float(const Field& field, unsigned conv, double value) {
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    const unsigned lower = conv | 0x20;
    // Common precisions fit on the stack; only a long one takes a buffer from the heap.
    std::array<char, 512> local;
    std::string heap;
    char* first = local.data();
    std::size_t capacity = local.size();
    std::size_t length = 0;
    std::string_view hexPrefix;
    const bool finite = std::isfinite(magnitude);
    if (!finite) {
        const std::string_view word = std::isnan(magnitude) ? "nan" : "inf";
        length = word.copy(first, word.size());
    } else {
        // Digits beyond the output limit would be cut anyway.
        const int cap = static_cast<int>(std::min<std::size_t>(limit_ - base_, kMaxField));
        const int precision = field.precision < 0 ? 6 : std::min(field.precision, cap);
        const std::size_t room = static_cast<std::size_t>(precision) + 400;
        if (room > capacity) {
            heap.resize(room);
            first = heap.data();
            capacity = room;
        }
        char* last = first + capacity;
        std::to_chars_result r{};
        switch (lower) {
            case 'f':
                r = std::to_chars(first, last, magnitude, std::chars_format::fixed, precision);
                break;
            case 'e':
                r = std::to_chars(first, last, magnitude, std::chars_format::scientific, precision);
                break;
            case 'g':
                r = std::to_chars(first, last, magnitude, std::chars_format::general,
                                  precision == 0 ? 1 : precision);
                break;
            default:
                hexPrefix = "0x";
                r = field.precision < 0
                        ? std::to_chars(first, last, magnitude, std::chars_format::hex)
                        : std::to_chars(first, last, magnitude, std::chars_format::hex, precision);
                break;
        }
        length = r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - first) : 0;
    }
    std::string prefix = negative ? "-" : field.plus ? "+" : field.space ? " " : "";
    prefix += hexPrefix;
    if (conv != lower) {
        auto upper = [](char& c) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        };
        std::for_each(prefix.begin(), prefix.end(), upper);
        std::for_each(first, first + length, upper);
    }
    const std::string_view body(first, length);
    std::size_t zeros = 0;
    if (finite && field.zero && !field.left) {
        const std::size_t length = prefix.size() + body.size();
        if (static_cast<std::size_t>(field.width) > length) {
            zeros = field.width - length;
        }
    }
    Padded(field, prefix, zeros, body);
}

template <class C>
void Formatter<C>::Character(const Field& field, std::uint64_t code, bool narrowByte) {
    if (code == 0) {
        return; // a 0 would end the text
    }
    std::basic_string<C> text;
    if constexpr (std::is_same_v<C, char>) {
        if (narrowByte) {
            text.push_back(static_cast<char>(code));
        } else {
            Utf8::AppendCodePoint(text, code > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(code));
        }
    } else {
        const bool byteAlone = narrowByte && code >= 0x80;
        Utf8::AppendCodePoint(text,
                              byteAlone || code > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(code));
    }
    PaddedText(field, text);
}

template <class C>
void Formatter<C>::Text(const Field& field, const Arg& arg) {
    std::basic_string<C> converted;
    View text;
    if constexpr (std::is_same_v<C, char>) {
        if (arg.GetKind() == Arg::Kind::NarrowText) {
            text = arg.Narrow();
        } else {
            converted = Utf8::Encode(arg.Wide());
            text = converted;
        }
        if (field.precision >= 0 && static_cast<std::size_t>(field.precision) < text.size()) {
            text = text.substr(0, Utf8::CompletePrefix(text.substr(0, field.precision)));
        }
    } else {
        if (arg.GetKind() == Arg::Kind::WideText) {
            text = arg.Wide();
        } else {
            converted = Utf8::Decode(arg.Narrow());
            text = converted;
        }
        if (field.precision >= 0 && static_cast<std::size_t>(field.precision) < text.size()) {
            std::size_t cut = field.precision;
            if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF &&
                text[cut] >= 0xDC00 && text[cut] <= 0xDFFF) {
                --cut; // keep the pair whole
            }
            text = text.substr(0, cut);
        }
    }
    PaddedText(field, text);
}

template <class C>
void Formatter<C>::Pointer(const Field& field, std::uint64_t value) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, 16);
    Field plain = field;
    plain.zero = false;
    Padded(plain, "0x", 0, std::string_view(digits, r.ptr - digits));
}

template <class C>
void Formatter<C>::Emit(Field field, unsigned conv, const Arg& arg) {
    Class cls = Class::Text;
    Classify(conv, cls);
    const Arg::Kind kind = arg.GetKind();
    if (kind == Arg::Kind::NarrowText || kind == Arg::Kind::WideText) {
        if (cls != Class::Text) {
            field.precision = -1;
        }
        Text(field, arg);
        return;
    }
    // The natural form of a value that meets a field of another kind.
    auto natural = [&] {
        field.precision = -1;
        switch (kind) {
            case Arg::Kind::Double:
                Float(field, 'g', arg.Double());
                break;
            case Arg::Kind::Char:
                Character(field, arg.Unsigned(), arg.IsNarrowChar());
                break;
            case Arg::Kind::Pointer:
                Pointer(field, reinterpret_cast<std::uintptr_t>(arg.Pointer()));
                break;
            default:
                Integer(field, 'd', arg);
                break;
        }
    };
    switch (cls) {
        case Class::Integer:
            Integer(field, conv, arg);
            break;
        case Class::Float:
            switch (kind) {
                case Arg::Kind::Double:
                    Float(field, conv, arg.Double());
                    break;
                case Arg::Kind::Signed:
                    Float(field, conv, static_cast<double>(arg.Signed()));
                    break;
                case Arg::Kind::Unsigned:
                case Arg::Kind::Char:
                    Float(field, conv, static_cast<double>(arg.Unsigned()));
                    break;
                default:
                    natural();
                    break;
            }
            break;
        case Class::Character:
            if (kind == Arg::Kind::Char || kind == Arg::Kind::Unsigned) {
                Character(field, arg.Unsigned(), arg.IsNarrowChar());
            } else if (kind == Arg::Kind::Signed) {
                Character(field, arg.Signed() < 0 ? 0xFFFD : arg.Signed(), false);
            } else {
                natural();
            }
            break;
        case Class::Pointer:
            if (kind == Arg::Kind::Pointer) {
                Pointer(field, reinterpret_cast<std::uintptr_t>(arg.Pointer()));
            } else if (kind == Arg::Kind::Signed) {
                Pointer(field, static_cast<std::uint64_t>(arg.Signed()) & WidthMask(arg.Bytes()));
            } else if (kind == Arg::Kind::Double) {
                natural();
            } else {
                Pointer(field, arg.Unsigned());
            }
            break;
        case Class::Text:
            natural();
            break;
    }
}

template <class C>
void Formatter<C>::Run(View format, std::span<const Arg> args) {
    std::size_t next = 0;
    auto take = [&]() -> const Arg* { return next < args.size() ? &args[next++] : nullptr; };
    auto takeInt = [&]() -> int {
        const Arg* a = take();
        if (!a) {
            return 0;
        }
        switch (a->GetKind()) {
            case Arg::Kind::Signed:
                return ClampInt(a->Signed());
            case Arg::Kind::Unsigned:
            case Arg::Kind::Char:
                return ClampInt(
                    static_cast<std::int64_t>(std::min<std::uint64_t>(a->Unsigned(), kMaxField)));
            case Arg::Kind::Double:
                return ClampInt(DoubleToInt(a->Double()));
            default:
                return 0;
        }
    };
    auto isDigit = [](C c) { return c >= C('0') && c <= C('9'); };

    const std::size_t n = format.size();
    std::size_t i = 0;
    while (i < n && out_.size() < limit_) {
        const C c = format[i];
        if (c != C('%')) {
            Put(c);
            ++i;
            continue;
        }
        const std::size_t start = i++;
        if (i < n && format[i] == C('%')) {
            Put(C('%'));
            ++i;
            continue;
        }
        Field field;
        for (; i < n; ++i) {
            const C f = format[i];
            if (f == C('-')) {
                field.left = true;
            } else if (f == C('+')) {
                field.plus = true;
            } else if (f == C(' ')) {
                field.space = true;
            } else if (f == C('0')) {
                field.zero = true;
            } else if (f == C('#')) {
                field.alt = true;
            } else {
                break;
            }
        }
        if (i < n && format[i] == C('*')) {
            ++i;
            const int w = takeInt();
            if (w < 0) {
                field.left = true;
            }
            field.width = w < 0 ? -w : w;
        } else {
            for (; i < n && isDigit(format[i]); ++i) {
                field.width = std::min(field.width * 10 + (format[i] - C('0')), kMaxField);
            }
        }
        if (i < n && format[i] == C('.')) {
            ++i;
            field.precision = 0;
            if (i < n && format[i] == C('*')) {
                ++i;
                const int p = takeInt();
                field.precision = p < 0 ? -1 : p;
            } else {
                for (; i < n && isDigit(format[i]); ++i) {
                    field.precision =
                        std::min(field.precision * 10 + (format[i] - C('0')), kMaxField);
                }
            }
        }
        for (; i < n; ++i) {
            const C m = format[i];
            if (m == C('I') && i + 2 < n &&
                ((format[i + 1] == C('6') && format[i + 2] == C('4')) ||
                 (format[i + 1] == C('3') && format[i + 2] == C('2')))) {
                i += 2;
            } else if (m != C('h') && m != C('l') && m != C('L') && m != C('q') && m != C('j') &&
                       m != C('z') && m != C('t') && m != C('I') && m != C('w')) {
                break;
            }
        }
        if (i >= n) {
            Append(format.substr(start));
            break;
        }
        const auto conv = static_cast<unsigned>(format[i]);
        ++i;
        Class cls = Class::Text;
        if (conv == 'n') {
            take();
            continue;
        }
        if (conv > 0x7F || !Classify(conv, cls)) {
            Append(format.substr(start, i - start));
            continue;
        }
        if (const Arg* arg = take()) {
            Emit(field, conv, *arg);
        }
    }
    if (i < n) {
        truncated_ = true;
    }
    if (truncated_) {
        if constexpr (std::is_same_v<C, char>) {
            out_.resize(base_ + Utf8::CompletePrefix(std::string_view(out_).substr(base_)));
        } else if (out_.size() > base_ && out_.back() >= 0xD800 && out_.back() <= 0xDBFF) {
            out_.pop_back();
        }
    }
}

} // namespace

std::u16string WideV(const char16_t* format, std::span<const Arg> args, std::size_t limit) {
    std::u16string out;
    AppendWideV(out, format, args, limit);
    return out;
}

std::string NarrowV(const char* format, std::span<const Arg> args, std::size_t limit) {
    std::string out;
    AppendNarrowV(out, format, args, limit);
    return out;
}

void AppendWideV(std::u16string& out, const char16_t* format, std::span<const Arg> args,
                 std::size_t limit) {
    if (format) {
        Formatter<char16_t>(out, limit).Run(format, args);
    }
}

void AppendNarrowV(std::string& out, const char* format, std::span<const Arg> args,
                   std::size_t limit) {
    if (format) {
        Formatter<char>(out, limit).Run(format, args);
    }
}

} // namespace KFormat
