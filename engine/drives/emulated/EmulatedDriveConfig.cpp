#include "drives/emulated/EmulatedDriveConfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace DrvLib::Emulated {
namespace {

constexpr std::int32_t kMinCapacity = 1000;
constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;

std::string_view Trim(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

template <class T>
bool ParseNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// INQUIRY identity fields: printable ASCII that fits the field.
bool IdentityField(std::string_view value, std::size_t width, std::string& out) {
    if (value.size() > width ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
        return false;
    }
    out = std::string(value);
    return true;
}

bool SetKey(EmulatedDriveConfig& drive, std::string_view key, std::string_view value,
            const std::filesystem::path& folder, std::string& reason) {
    const auto path = [&](std::filesystem::path& out) {
        if (value.empty()) {
            reason = "an empty path";
            return false;
        }
        out = folder / std::filesystem::path(std::string(value));
        out = out.lexically_normal();
        return true;
    };
    if (key == "vendor" || key == "product" || key == "revision") {
        const std::size_t width = key == "vendor" ? 8 : key == "product" ? 16 : 4;
        std::string& field = key == "vendor"    ? drive.vendor
                             : key == "product" ? drive.product
                                                : drive.revision;
        if (!IdentityField(value, width, field)) {
            reason = "at most " + std::to_string(width) + " printable ASCII characters";
            return false;
        }
        return true;
    }
    if (key == "medium") {
        const auto kind = MediumKindFromName(value);
        if (!kind) {
            reason = "not a medium (" + std::string(MediumNames()) + ")";
            return false;
        }
        drive.medium = *kind;
        return true;
    }
    if (key == "state") {
        return path(drive.state);
    }
    if (key == "log") {
        return path(drive.log);
    }
    if (key == "content") {
        return path(drive.content);
    }
    if (key == "speed") {
        if (!ParseNumber(value, drive.speed) || drive.speed > 0xFFFE) {
            reason = "a speed in KB/s from 0 to 65534";
            return false;
        }
        return true;
    }
    if (key == "buffer") {
        if (!ParseNumber(value, drive.bufferKb) || drive.bufferKb == 0 || drive.bufferKb > 0xFFFF) {
            reason = "a buffer size in KB from 1 to 65535";
            return false;
        }
        return true;
    }
    if (key == "capacity") {
        if (!ParseNumber(value, drive.capacity) || drive.capacity < kMinCapacity) {
            reason = "a block count of at least " + std::to_string(kMinCapacity);
            return false;
        }
        return true;
    }
    if (key == "time-scale") {
        double scale = 0;
        if (!ParseNumber(value, scale) || !(scale >= 0.0) || scale > 1000.0) {
            reason = "a factor from 0 to 1000";
            return false;
        }
        drive.timeScale = scale;
        return true;
    }
    if (key == "faults") {
        return ParseFaults(value, drive.faults, reason);
    }
    reason = "unknown key";
    return false;
}

// What one section's keys say together.
bool CheckDrive(const EmulatedDriveConfig& drive, std::string& reason) {
    const MediumTraits& traits = TraitsOf(drive.medium);
    const std::string name(traits.name);
    if (drive.medium != MediumKind::None && drive.state.empty()) {
        reason = "a disc needs a state file";
        return false;
    }
    if (drive.capacity > traits.maxCapacity && drive.medium != MediumKind::None) {
        reason = "a " + name + " holds at most " + std::to_string(traits.maxCapacity) + " blocks";
        return false;
    }
    const bool takesContent = traits.recording == Recording::Pressed ||
                              drive.medium == MediumKind::CdR || drive.medium == MediumKind::DvdR;
    if (!drive.content.empty() && !takesContent) {
        reason = "content is for CD-ROM, DVD-ROM, BD-ROM, CD-R and DVD-R";
        return false;
    }
    if (drive.content.empty() && traits.recording == Recording::Pressed) {
        reason = "a " + name + " needs its content";
        return false;
    }
    return true;
}

} // namespace

bool ParseEmulatedDrives(std::string_view text, const std::filesystem::path& folder,
                         std::vector<EmulatedDriveConfig>& drives, std::string& error) {
    drives.clear();
    std::set<std::string> keys;
    int lineNumber = 0;
    const auto fail = [&](const std::string& reason) {
        error = "line " + std::to_string(lineNumber) + ": " + reason;
        drives.clear();
        return false;
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            const std::string_view name = line.size() >= 2 && line.back() == ']'
                                              ? Trim(line.substr(1, line.size() - 2))
                                              : std::string_view();
            if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
                return fail("a section is named by one drive letter, as [E]");
            }
            const char letter =
                static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            if (std::any_of(drives.begin(), drives.end(),
                            [&](const EmulatedDriveConfig& d) { return d.letter == letter; })) {
                return fail(std::string("drive ") + letter + " is configured twice");
            }
            drives.emplace_back();
            drives.back().letter = letter;
            keys.clear();
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return fail("expected key = value");
        }
        if (drives.empty()) {
            return fail("a key before the first [letter] section");
        }
        const std::string key(Trim(line.substr(0, equals)));
        if (!keys.insert(key).second) {
            return fail("\"" + key + "\" given twice");
        }
        std::string reason;
        if (!SetKey(drives.back(), key, Trim(line.substr(equals + 1)), folder, reason)) {
            return fail("\"" + key + "\": " + reason);
        }
    }
    std::set<std::filesystem::path> states;
    for (const EmulatedDriveConfig& drive : drives) {
        std::string reason;
        if (!CheckDrive(drive, reason)) {
            error = std::string("drive ") + drive.letter + ": " + reason;
            drives.clear();
            return false;
        }
        if (!drive.state.empty() && !states.insert(drive.state).second) {
            error = std::string("drive ") + drive.letter + ": its state file is another drive's";
            drives.clear();
            return false;
        }
    }
    std::sort(drives.begin(), drives.end(),
              [](const auto& a, const auto& b) { return a.letter < b.letter; });
    return true;
}

bool LoadEmulatedDrives(const std::filesystem::path& file, std::vector<EmulatedDriveConfig>& drives,
                        std::string& error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (ec || !in) {
        error = file.string() + ": cannot be read";
        return false;
    }
    if (size > kMaxConfigBytes) {
        error = file.string() + ": too large for a configuration file";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseEmulatedDrives(text.str(), file.parent_path(), drives, error)) {
        error = file.string() + ": " + error;
        return false;
    }
    return true;
}

} // namespace DrvLib::Emulated
