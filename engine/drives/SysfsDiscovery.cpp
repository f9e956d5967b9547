#include "drives/SysfsDiscovery.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

namespace DrvLib {
namespace {

namespace fs = std::filesystem;

// Decimal digits only, no sign and no leading zero; false when out of range.
bool ParseDecimal(std::string_view text, unsigned limit, unsigned& value) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= limit;
}

// A name made of prefix and then a digit: "usb2", "ata1", "fw0.0".
bool NamedBus(std::string_view component, std::string_view prefix) {
    return component.size() > prefix.size() && component.substr(0, prefix.size()) == prefix &&
           component[prefix.size()] >= '0' && component[prefix.size()] <= '9';
}

fs::path BlockEntry(const SystemRoots& roots, std::string_view nodeName) {
    return roots.sys / "class" / "block" / fs::path(nodeName);
}

} // namespace

std::optional<unsigned> OpticalNodeNumber(std::string_view nodeName) {
    constexpr std::string_view prefix = "sr";
    unsigned number = 0;
    if (nodeName.substr(0, prefix.size()) != prefix ||
        !ParseDecimal(nodeName.substr(prefix.size()), 9999, number)) {
        return std::nullopt;
    }
    return number;
}

std::vector<DriveInfo> DiscoverOpticalDrives(const SystemRoots& roots) {
    std::vector<unsigned> numbers;
    std::error_code error;
    for (fs::directory_iterator it(roots.sys / "class" / "block", error), end; !error && it != end;
         it.increment(error)) {
        const std::optional<unsigned> number = OpticalNodeNumber(it->path().filename().string());
        if (number && *number <= kMaxOpticalNode) {
            numbers.push_back(*number);
        }
    }
    std::sort(numbers.begin(), numbers.end());

    std::vector<DriveInfo> drives;
    for (const unsigned number : numbers) {
        const std::string node = "sr" + std::to_string(number);
        const std::string path = (roots.dev / node).string();
        DriveInfo drive;
        drive.name = KString(static_cast<char16_t>(u'D' + number)) + u':';
        drive.path = KString(std::string_view(path));
        drive.description = drive.name + u" (" + drive.path + u")";
        drives.push_back(std::move(drive));
    }
    return drives;
}

bool ParseScsiAddress(std::string_view text, DriveAddress& address) {
    std::array<unsigned, 4> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t colon = i + 1 < parts.size() ? text.find(':') : text.size();
        if (colon == std::string_view::npos ||
            !ParseDecimal(text.substr(0, colon), 255, parts[i])) {
            return false;
        }
        text.remove_prefix(std::min(colon + 1, text.size()));
    }
    address.adapter = static_cast<std::uint8_t>(parts[0]);
    address.path = static_cast<std::uint8_t>(parts[1]);
    address.target = static_cast<std::uint8_t>(parts[2]);
    address.lun = static_cast<std::uint8_t>(parts[3]);
    return true;
}

KString BusTypeFromSysfsPath(const fs::path& devicePath) {
    for (const fs::path& part : devicePath) {
        const std::string component = part.string();
        if (NamedBus(component, "usb")) {
            return KString(u"USB");
        }
        // fw1 and fw1.0 under the current stack, fw-host0 under the old one.
        if (NamedBus(component, "fw") || component.starts_with("fw-host")) {
            return KString(u"IEEE 1394");
        }
        if (NamedBus(component, "ata")) {
            return KString(u"ATAPI");
        }
    }
    return KString(u"SCSI");
}

bool ReadSysfsAddress(const SystemRoots& roots, std::string_view nodeName, DriveAddress& address) {
    std::error_code error;
    const fs::path entry = BlockEntry(roots, nodeName);
    const fs::path device = fs::canonical(entry / "device", error);
    if (error) {
        return false;
    }
    DriveAddress found;
    if (!ParseScsiAddress(device.filename().string(), found)) {
        return false;
    }
    const fs::path sysRoot = fs::canonical(roots.sys, error);
    if (error) {
        return false;
    }
    found.busType = BusTypeFromSysfsPath(device.lexically_relative(sysRoot));
    address = std::move(found);
    return true;
}

} // namespace DrvLib
