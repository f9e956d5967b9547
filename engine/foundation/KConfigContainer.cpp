#include "foundation/KConfigContainer.h"

#include "foundation/KFile.h"
#include "foundation/KFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t kMarker = 0xFFFFFFFF;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTerminatorSize = 8;

void PutU32(unsigned char*& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        *out++ = static_cast<unsigned char>(v >> (8 * i));
    }
}

std::uint32_t GetU32(const unsigned char* in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    }
    return v;
}

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view SkipSpace(std::string_view text) {
    while (!text.empty() && IsCSpace(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// The leading decimal integer as atoi reads it (white space, sign, digits); 0 without one,
// saturated at the 64-bit range.
std::int64_t LeadingInteger(std::string_view text) {
    text = SkipSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (result.ec == std::errc::result_out_of_range) {
        magnitude = std::numeric_limits<std::uint64_t>::max();
    } else if (result.ec != std::errc{}) {
        return 0;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        return magnitude > kMax ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(magnitude);
    }
    return magnitude > kMax ? std::numeric_limits<std::int64_t>::max()
                            : static_cast<std::int64_t>(magnitude);
}

} // namespace

bool KConfigContainer::Serialize(void* buffer, std::uint32_t& size) const {
    std::uint64_t needed = kHeaderSize + kTerminatorSize;
    for (const auto& [key, value] : entries_) {
        needed += 8 + key.size() + 1 + value.size() + 1;
    }
    if (needed > std::numeric_limits<std::uint32_t>::max()) {
        size = 0;
        return false;
    }
    if (size == 0) {
        size = static_cast<std::uint32_t>(needed);
        return false;
    }
    if (size < needed || !buffer) {
        size = 0;
        return false;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    PutU32(out, kMarker);
    PutU32(out, kMarker);
    for (const auto& [key, value] : entries_) {
        PutU32(out, static_cast<std::uint32_t>(key.size() + 1));
        PutU32(out, static_cast<std::uint32_t>(value.size() + 1));
        std::memcpy(out, key.data(), key.size());
        out += key.size();
        *out++ = 0;
        std::memcpy(out, value.data(), value.size());
        out += value.size();
        *out++ = 0;
    }
    PutU32(out, 0);
    PutU32(out, 0);
    size = static_cast<std::uint32_t>(needed);
    return true;
}

bool KConfigContainer::Deserialize(const void* buffer, std::size_t size) {
    const auto* in = static_cast<const unsigned char*>(buffer);
    if (!in || size < kHeaderSize || GetU32(in) != kMarker || GetU32(in + 4) != kMarker) {
        return false;
    }
    decltype(entries_) entries;
    std::size_t at = kHeaderSize;
    for (;;) {
        if (size - at < 8) {
            return false;
        }
        const std::size_t keySize = GetU32(in + at);
        const std::size_t valueSize = GetU32(in + at + 4);
        at += 8;
        if (keySize == 0 || valueSize == 0) {
            break;
        }
        if (size - at < keySize || size - at - keySize < valueSize || in[at + keySize - 1] != 0 ||
            in[at + keySize + valueSize - 1] != 0) {
            return false;
        }
        const auto* key = reinterpret_cast<const char*>(in + at);
        const auto* value = key + keySize;
        entries.insert_or_assign(std::string(key, keySize - 1), std::string(value, valueSize - 1));
        at += keySize + valueSize;
    }
    entries_ = std::move(entries);
    return true;
}

bool KConfigContainer::SetString(std::string_view key, std::string_view value) {
    entries_.insert_or_assign(std::string(key), std::string(value));
    return true;
}

bool KConfigContainer::SetInt(std::string_view key, int value) {
    return SetString(key, KFormat::Narrow("%d", value));
}

bool KConfigContainer::SetUnsigned(std::string_view key, unsigned value) {
    return SetString(key, KFormat::Narrow("%u", value));
}

bool KConfigContainer::SetDouble(std::string_view key, double value) {
    return SetString(key, KFormat::Narrow("%f", value));
}

const std::string* KConfigContainer::Find(std::string_view key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

bool KConfigContainer::GetString(std::string_view key, std::string& value) const {
    const std::string* found = Find(key);
    if (!found) {
        return false;
    }
    value = *found;
    return true;
}

bool KConfigContainer::GetString(std::string_view key, char* buffer, std::uint32_t& length) const {
    const std::string* found = Find(key);
    if (!found) {
        return false;
    }
    if (!buffer || length < found->size() + 1) {
        length = static_cast<std::uint32_t>(found->size() + 1);
        return false;
    }
    std::memcpy(buffer, found->c_str(), found->size() + 1);
    return true;
}

bool KConfigContainer::GetInt(std::string_view key, int& value) const {
    const std::string* found = Find(key);
    if (!found) {
        return false;
    }
    const std::int64_t v = LeadingInteger(*found);
    value = static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
    return true;
}

bool KConfigContainer::GetUnsigned(std::string_view key, unsigned& value) const {
    const std::string* found = Find(key);
    if (!found) {
        return false;
    }
    // Modulo 2^32, so every stored unsigned comes back and "-1" reads as the largest value.
    value = static_cast<unsigned>(static_cast<std::uint64_t>(LeadingInteger(*found)));
    return true;
}

bool KConfigContainer::GetDouble(std::string_view key, double& value) const {
    const std::string* found = Find(key);
    if (!found) {
        return false;
    }
    std::string_view text = SkipSpace(*found);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double v = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
    value = result.ec == std::errc{} ? v : 0.0;
    return true;
}

bool KConfigContainer::GetBytes(std::string_view key, std::uint8_t* buffer,
                                std::size_t count) const {
    const std::string* found = Find(key);
    if (!found || found->size() % 4 != 0 || count < found->size() / 4 ||
        (!buffer && !found->empty())) {
        return false;
    }
    for (std::size_t i = 0; i < found->size() / 4; ++i) {
        char group[5] = {};
        std::memcpy(group, found->data() + 4 * i, 4);
        buffer[i] = static_cast<std::uint8_t>(std::strtoul(group, nullptr, 0));
    }
    return true;
}

void StripIniComment(std::string& line) {
    if (const std::size_t hash = line.find('#'); hash != std::string::npos) {
        line.resize(hash);
    }
}

void RemoveTabs(std::string& line) {
    std::erase(line, '\t');
}

void NormalizeIniLine(std::string& line) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ' && out > 0 && line[out - 1] == ' ') {
            continue;
        }
        line[out++] = line[i];
    }
    line.resize(out);
    if (const std::size_t eq = line.find('='); eq != std::string::npos) {
        std::size_t at = eq;
        if (at + 1 < line.size() && line[at + 1] == ' ') {
            line.erase(at + 1, 1);
        }
        if (at > 0 && line[at - 1] == ' ') {
            line.erase(at - 1, 1);
        }
    }
    if (!line.empty() && line.front() == ' ') {
        line.erase(0, 1);
    }
}

void ReadIniLine(std::string_view text, std::string& section, KConfigContainer& container) {
    std::string line(text);
    StripIniComment(line);
    RemoveTabs(line);
    NormalizeIniLine(line);
    if (line.empty()) {
        return;
    }
    if (line.front() == '[') {
        const std::size_t close = line.find(']');
        section = close != std::string::npos
                      ? line.substr(1, close - 1)
                      : line.substr(1, line.size() > 1 ? line.size() - 2 : 0);
        return;
    }
    const std::size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    std::string value;
    if (const std::size_t quote = line.find('\''); quote != std::string::npos) {
        const std::size_t end = line.find('\'', quote + 1);
        value =
            line.substr(quote + 1, end == std::string::npos ? std::string::npos : end - quote - 1);
    } else {
        value = eq == std::string::npos ? line : line.substr(eq + 1);
    }
    if (!value.empty() && value.back() == ' ') {
        value.pop_back();
    }
    container.SetString(section + "." + key, value);
}

bool ReadIniFile(const char* path, KConfigContainer& container) {
    KStdioFile file;
    if (!path || !file.Open(KString(path), "r")) {
        return false;
    }
    // Text mode: a CR LF line end comes back as LF.
    std::string section;
    char line[1024];
    while (file.GetString(line, sizeof line)) {
        std::string_view text(line);
        if (!text.empty() && text.back() == '\n') {
            text.remove_suffix(1);
        }
        ReadIniLine(text, section, container);
    }
    return true;
}
