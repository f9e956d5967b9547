// The command log of an emulated recorder: one line per command block with its answer,
// appended to a file.
#pragma once

#include "drives/ScsiTransport.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace DrvLib::Emulated {

class CommandLog {
public:
    CommandLog() = default;
    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    // Appends to the file, creating it. False with a reason when it cannot be opened.
    bool Open(const std::filesystem::path& path, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }

    // "E: 2A 00 00 00 00 00 00 00 20 00 | out 65536 | GOOD" or "... | CHECK 05/21/02".
    void Append(char letter, std::span<const std::uint8_t> cdb, DataDirection direction,
                std::size_t bytes, const TransportResult& result);

private:
    int fd_ = -1;
};

} // namespace DrvLib::Emulated
