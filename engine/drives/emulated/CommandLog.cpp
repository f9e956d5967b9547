#include "drives/emulated/CommandLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace DrvLib::Emulated {

CommandLog::~CommandLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool CommandLog::Open(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open the command log " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    return true;
}

void CommandLog::Append(char letter, std::span<const std::uint8_t> cdb, DataDirection direction,
                        std::size_t bytes, const TransportResult& result) {
    if (fd_ < 0) {
        return;
    }
    // Formatted into a fixed buffer: a command block is at most 16 bytes.
    char line[160];
    int n = std::snprintf(line, sizeof line, "%c:", letter);
    for (std::size_t i = 0; i < cdb.size() && i < 16; ++i) {
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02X", cdb[i]);
    }
    const char* way = direction == DataDirection::ToDrive     ? "out"
                      : direction == DataDirection::FromDrive ? "in"
                                                              : "none";
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " | %s %zu | ", way,
                       bytes);
    if (result.scsiStatus == 0x00) {
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "GOOD\n");
    } else if (result.scsiStatus == 0x08) {
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "BUSY\n");
    } else {
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                           "CHECK %02X/%02X/%02X\n", result.sense[2] & 0x0F, result.sense[12],
                           result.sense[13]);
    }
    // One write per line, so lines of two recorders sharing a log never interleave.
    const ssize_t written = ::write(fd_, line, static_cast<std::size_t>(n));
    (void)written;
}

} // namespace DrvLib::Emulated
