#include "DevDump.h"

#include "drives/SystemTransport.h"
#include "foundation/EErrorCode.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace devdump {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUsage = "cdb LETTER HEXBYTES [--in N | --out FILE]";
// Far above what one command of a recorder moves; it keeps a mistyped count from taking memory.
constexpr std::size_t kMaxTransfer = 16u << 20;

std::optional<std::uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// A command block of 6 to 16 bytes as one string of hex digits.
std::optional<std::vector<std::uint8_t>> ParseCdb(std::string_view hex) {
    if (hex.size() % 2 != 0 || hex.size() < 12 || hex.size() > 32) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto high = HexDigit(hex[i]);
        const auto low = HexDigit(hex[i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return bytes;
}

// "E", "e" or "E:" to the drive name "E:".
std::optional<KString> ParseLetter(std::string_view text) {
    if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) {
        return std::nullopt;
    }
    char letter = text[0];
    if (letter >= 'a' && letter <= 'z') {
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    if (letter < 'A' || letter > 'Z') {
        return std::nullopt;
    }
    return KString(letter) + ':';
}

std::optional<std::size_t> ParseCount(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > kMaxTransfer) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || size > kMaxTransfer || !in) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

void PrintHexLine(const char* label, std::span<const std::uint8_t> bytes) {
    std::string line(label);
    line += ' ';
    for (const std::uint8_t b : bytes) {
        constexpr char kDigits[] = "0123456789ABCDEF";
        line += kDigits[b >> 4];
        line += kDigits[b & 0x0F];
    }
    std::printf("%s\n", line.c_str());
}

} // namespace

int Cdb(Args args) {
    if (args.size() != 2 && args.size() != 4) {
        return Usage(kUsage);
    }
    const std::optional<KString> name = ParseLetter(args[0]);
    const std::optional<std::vector<std::uint8_t>> cdb = ParseCdb(args[1]);
    if (!name || !cdb) {
        return Usage(kUsage);
    }
    std::vector<std::uint8_t> buffer;
    DrvLib::DataDirection direction = DrvLib::DataDirection::None;
    if (args.size() == 4) {
        const std::string value(args[3]);
        if (args[2] == "--in") {
            const std::optional<std::size_t> count = ParseCount(value);
            if (!count) {
                return Usage(kUsage);
            }
            buffer.assign(*count, 0);
            direction = DrvLib::DataDirection::FromDrive;
        } else if (args[2] == "--out") {
            std::optional<std::vector<std::uint8_t>> bytes = ReadFile(value);
            if (!bytes) {
                std::fprintf(stderr, "devdump: %s cannot be read (at most %zu bytes)\n",
                             value.c_str(), kMaxTransfer);
                return 1;
            }
            buffer = std::move(*bytes);
            direction = DrvLib::DataDirection::ToDrive;
        } else {
            return Usage(kUsage);
        }
    }

    const std::unique_ptr<DrvLib::IScsiTransport> transport = DrvLib::CreateSystemTransport();
    std::unique_ptr<DrvLib::IScsiDrive> drive;
    for (const DrvLib::DriveInfo& info : transport->ListDrives()) {
        if (info.name == *name) {
            drive = transport->Open(info);
            if (!drive) {
                std::fprintf(stderr, "devdump: %s cannot be opened\n", info.description.GetUtf8());
                return 1;
            }
            break;
        }
    }
    if (!drive) {
        return Fail(ERR_SCSI_ERROR_ASPI_06);
    }

    const DrvLib::TransportResult result = drive->Execute(*cdb, buffer, direction, 60s);
    if (!result.transportOk) {
        std::fprintf(stderr, "devdump: the command was not delivered: %s\n",
                     std::strerror(result.systemError));
    } else if (result.hostStatus != 0 || result.driverStatus != 0) {
        std::fprintf(stderr, "devdump: host status %04X, driver status %04X\n", result.hostStatus,
                     result.driverStatus);
    }
    std::printf("status %02X\n", result.scsiStatus);
    if (result.senseLength > 0) {
        PrintHexLine("sense", std::span(result.sense).first(result.senseLength));
    }
    if (direction == DrvLib::DataDirection::FromDrive) {
        const std::size_t read =
            buffer.size() - std::min<std::size_t>(result.residual, buffer.size());
        PrintHexLine("data", std::span(buffer).first(read));
    }
    return result.Succeeded() ? 0 : 1;
}

} // namespace devdump
