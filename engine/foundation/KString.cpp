#include "foundation/KString.h"

#include "foundation/TextLocale.h"
#include "foundation/Utf8.h"

#include <algorithm>
#include <cstring>

namespace {

std::u16string_view WideView(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

// Up to the first 0, since the text never holds one.
std::u16string_view UpToZero(std::u16string_view text) {
    return text.substr(0, std::min(text.find(u'\0'), text.size()));
}

std::string_view UpToZero(std::string_view text) {
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Narrow text converted, or false when it is not UTF-8.
bool Convert(std::string_view utf8, std::u16string& out) {
    return Utf8::DecodeStrict(UpToZero(utf8), out);
}

bool Convert(const char* text, std::u16string& out) {
    if (!text) {
        return false;
    }
    return Convert(std::string_view(text), out);
}

// A narrow character is whole only when it is ASCII.
char16_t NarrowChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 ? static_cast<char16_t>(b) : u'\0';
}

int CompareUpper(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = i < a.size() ? ToUpperUnit(a[i]) : 0;
        const int cb = i < b.size() ? ToUpperUnit(b[i]) : 0;
        if (ca != cb) {
            return ca - cb;
        }
    }
    return 0;
}

} // namespace

KString::KString(const char16_t* text) : text_(WideView(text)) {}

KString::KString(const char* text) {
    Convert(text, text_);
}

KString::KString(const char* text, int count) {
    if (text && count > 0) {
        Convert(std::string_view(text, strnlen(text, static_cast<std::size_t>(count))), text_);
    }
}

KString::KString(std::u16string_view text) : text_(UpToZero(text)) {}

KString::KString(std::u16string&& text) : text_(std::move(text)) {
    text_.resize(UpToZero(text_).size());
}

KString::KString(std::string_view utf8) {
    Convert(utf8, text_);
}

KString::KString(char16_t c) {
    if (c != 0) {
        text_.assign(1, c);
    }
}

KString::KString(char c) : KString(NarrowChar(c)) {}

KString::KString(int count, char16_t c) {
    if (count > 0 && c != 0) {
        text_.assign(static_cast<std::size_t>(count), c);
    }
}

KString& KString::operator=(const KString& other) {
    if (this != &other) {
        text_ = other.text_;
    }
    return *this;
}

KString& KString::operator=(KString&& other) noexcept {
    if (this != &other) {
        text_ = std::move(other.text_);
        other.text_.clear();
    }
    return *this;
}

KString& KString::operator=(const char16_t* text) {
    AssignWide(WideView(text));
    return *this;
}

KString& KString::operator=(const char* text) {
    AssignNarrow(text ? std::string_view(text) : std::string_view());
    return *this;
}

KString& KString::operator=(char16_t c) {
    *this = KString(c);
    return *this;
}

KString& KString::operator=(char c) {
    *this = KString(c);
    return *this;
}

void KString::AssignWide(std::u16string_view text) {
    // The source may lie inside this string's own text.
    std::u16string copy(text);
    text_ = std::move(copy);
}

void KString::AssignNarrow(std::string_view utf8) {
    if (!Convert(utf8, text_)) {
        text_.clear();
    }
}

KString& KString::operator+=(const KString& other) {
    return Append(other.text_);
}

KString& KString::operator+=(const char16_t* text) {
    return Append(WideView(text));
}

KString& KString::operator+=(const char* text) {
    std::u16string converted;
    if (Convert(text, converted)) {
        text_ += converted;
    }
    return *this;
}

KString& KString::operator+=(char16_t c) {
    if (c != 0) {
        text_.push_back(c);
    }
    return *this;
}

KString& KString::operator+=(char c) {
    return *this += NarrowChar(c);
}

KString& KString::Append(std::u16string_view text) {
    // A copy first: the text may be this string's own.
    std::u16string copy(UpToZero(text));
    text_ += copy;
    return *this;
}

KString operator+(const KString& a, const KString& b) {
    KString s(a);
    s += b;
    return s;
}

KString operator+(const KString& a, char16_t b) {
    KString s(a);
    s += b;
    return s;
}

KString operator+(const KString& a, char b) {
    KString s(a);
    s += b;
    return s;
}

KString operator+(char16_t a, const KString& b) {
    KString s(a);
    s += b;
    return s;
}

KString operator+(char a, const KString& b) {
    KString s(a);
    s += b;
    return s;
}

const char* KString::GetAnsi() const {
    return GetUtf8();
}

const char* KString::GetUtf8() const {
    narrow_.clear();
    Utf8::AppendEncoded(narrow_, text_);
    return narrow_.c_str();
}

KString KString::FromUtf8(const char* utf8) {
    if (!utf8) {
        return KString();
    }
    return KString(Utf8::Decode(utf8));
}

std::string KString::Utf8String() const {
    return Utf8::Encode(text_);
}

char16_t KString::CharAt(int index) const noexcept {
    if (text_.empty()) {
        return 0;
    }
    return text_[std::min<std::size_t>(static_cast<unsigned>(index), text_.size() - 1)];
}

char16_t KString::CharFromEnd(int index) const noexcept {
    if (index < 0 || static_cast<std::size_t>(index) >= text_.size()) {
        return 0;
    }
    return text_[text_.size() - 1 - index];
}

void KString::SetCharAt(int index, char16_t c) {
    if (text_.empty()) {
        return;
    }
    const std::size_t i = std::min<std::size_t>(static_cast<unsigned>(index), text_.size() - 1);
    if (c == 0) {
        text_.resize(i);
    } else {
        text_[i] = c;
    }
}

char16_t* KString::BeginEdit(int count) {
    const std::size_t room = std::max<std::size_t>(text_.size(), count > 0 ? count : 0);
    edit_.assign(text_);
    edit_.resize(room + 1, u'\0');
    editing_ = true;
    return edit_.data();
}

void KString::EndEdit() {
    if (!editing_) {
        return;
    }
    text_.assign(UpToZero(edit_));
    std::u16string().swap(edit_);
    editing_ = false;
}

KString& KString::SetLength(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < text_.size()) {
        text_.resize(index);
    }
    return *this;
}

int KString::Erase(int index, int count) {
    if (index < 0) {
        index = 0;
    }
    if (static_cast<std::size_t>(index) < text_.size() && count > 0) {
        text_.erase(index, std::min<std::size_t>(count, text_.size() - index));
    }
    return Length();
}

KString& KString::TrimRight() {
    std::size_t n = text_.size();
    while (n > 0 && IsSpaceUnit(text_[n - 1])) {
        --n;
    }
    text_.resize(n);
    return *this;
}

KString& KString::TrimLeft() {
    std::size_t i = 0;
    while (i < text_.size() && IsSpaceUnit(text_[i])) {
        ++i;
    }
    text_.erase(0, i);
    return *this;
}

KString& KString::Trim() {
    return TrimRight().TrimLeft();
}

KString& KString::TrimRight(char16_t c) {
    std::size_t n = text_.size();
    while (n > 0 && text_[n - 1] == c) {
        --n;
    }
    text_.resize(n);
    return *this;
}

KString& KString::TrimLeft(char16_t c) {
    std::size_t i = 0;
    while (i < text_.size() && text_[i] == c) {
        ++i;
    }
    text_.erase(0, i);
    return *this;
}

KString& KString::Trim(char16_t c) {
    return TrimRight(c).TrimLeft(c);
}

KString& KString::KeepLeft(int count) {
    if (count >= 0 && static_cast<std::size_t>(count) < text_.size()) {
        text_.resize(count);
    }
    return *this;
}

KString& KString::KeepRight(int count) {
    if (count >= 0 && static_cast<std::size_t>(count) < text_.size()) {
        text_.erase(0, text_.size() - count);
    }
    return *this;
}

KString& KString::ToUpper() {
    for (char16_t& c : text_) {
        c = ToUpperUnit(c);
    }
    return *this;
}

KString& KString::ToLower() {
    for (char16_t& c : text_) {
        c = ToLowerUnit(c);
    }
    return *this;
}

KString KString::UpperCopy() const {
    KString s(*this);
    s.ToUpper();
    return s;
}

KString KString::Left(int count) const {
    if (count < 0 || static_cast<std::size_t>(count) >= text_.size()) {
        return *this;
    }
    return KString(View().substr(0, count));
}

KString KString::Right(int count) const {
    if (count < 0 || static_cast<std::size_t>(count) >= text_.size()) {
        return *this;
    }
    return KString(View().substr(text_.size() - count));
}

KString KString::Mid(int start) const {
    const std::size_t from = start < 0 ? 0 : static_cast<std::size_t>(start);
    if (from >= text_.size()) {
        return KString();
    }
    return KString(View().substr(from));
}

KString KString::Mid(int start, int count) const {
    const std::size_t from = start < 0 ? 0 : static_cast<std::size_t>(start);
    if (from >= text_.size() || count <= 0) {
        return KString();
    }
    return KString(View().substr(from, count));
}

int KString::Find(const KString& text, int start) const {
    if (start < 0) {
        start = 0;
    }
    if (static_cast<std::size_t>(start) >= text_.size()) {
        return -1;
    }
    const std::size_t at = text_.find(text.text_, start);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int KString::Find(const char16_t* text, int start) const {
    if (!text) {
        return -1;
    }
    return Find(KString(text), start);
}

int KString::Find(const char* text, int start) const {
    std::u16string converted;
    if (!Convert(text, converted)) {
        return -1;
    }
    return Find(KString(std::move(converted)), start);
}

int KString::Find(char16_t c, int start) const {
    if (c == 0) {
        return -1;
    }
    return Find(KString(c), start);
}

int KString::Find(char c, int start) const {
    return Find(NarrowChar(c), start);
}

int KString::FindLast(char16_t c) const {
    if (c == 0) {
        return -1;
    }
    const std::size_t at = text_.rfind(c);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int KString::FindLast(char c) const {
    return FindLast(NarrowChar(c));
}

bool operator==(const KString& a, const char16_t* b) noexcept {
    return a.View() == WideView(b);
}

bool operator==(const KString& a, const char* b) {
    std::u16string converted;
    Convert(b, converted);
    return a.text_ == converted;
}

bool operator==(const KString& a, char16_t b) noexcept {
    return a.text_.size() == 1 && a.text_[0] == b;
}

bool operator==(const KString& a, char b) noexcept {
    return a == NarrowChar(b);
}

int KString::CompareIgnoreCase(const KString& other) const {
    return CompareUpper(text_, other.text_);
}

int KString::CompareIgnoreCase(const char16_t* other) const {
    return CompareUpper(text_, WideView(other));
}

int KString::CompareIgnoreCase(const char* other) const {
    std::u16string converted;
    Convert(other, converted);
    return CompareUpper(text_, converted);
}

KString& KString::FormatV(const char16_t* format, std::span<const KFormat::Arg> args) {
    text_ = KFormat::WideV(format, args);
    text_.resize(UpToZero(text_).size());
    return *this;
}

KString& KString::FormatV(const char* format, std::span<const KFormat::Arg> args) {
    AssignNarrow(KFormat::NarrowV(format, args));
    return *this;
}
