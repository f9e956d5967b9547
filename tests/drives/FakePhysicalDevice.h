// A command-layer device for tests: every command block it is given is recorded and answered
// by the test's handler, with data or with a failure and its sense.
#pragma once

#include "drives/PhysicalDevice.h"
#include "drives/SenseCode.h"
#include "foundation/KLogger.h"
#include "foundation/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fake {

using Bytes = std::vector<std::uint8_t>;

struct Command {
    Bytes cdb; // as long as the block's length
    std::uint32_t timeoutMs = 0;
    std::uint32_t transfer = 0; // the buffer's size; 0 without one
    bool dataOut = false;
    Bytes sent; // what went to the drive

    std::uint8_t Opcode() const { return cdb.at(0); }
    std::string Hex() const {
        std::string text;
        for (std::uint8_t b : cdb) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", b);
            text += digits;
        }
        return text;
    }
    std::uint16_t Be16(std::size_t at) const {
        return static_cast<std::uint16_t>(cdb.at(at) << 8 | cdb.at(at + 1));
    }
};

struct Reply {
    bool good = true;
    Bytes data; // copied into the buffer of a command from the drive, cut to it
    DrvLib::SenseCode sense{};
    std::uint8_t status = 0x02;

    static Reply Good(Bytes data = {}) { return {true, std::move(data), {}, 0}; }
    static Reply Fail(DrvLib::SenseCode sense, std::uint8_t status = 0x02) {
        return {false, {}, sense, status};
    }
};

inline const DrvLib::SenseCode kNotReady{0x02, 0x04, 0x01};
inline const DrvLib::SenseCode kInvalidField{0x05, 0x24, 0x00};
inline const DrvLib::SenseCode kInvalidOpcode{0x05, 0x20, 0x00};

inline DrvLib::DeviceRecord Record(const char* vendor, const char* product,
                                   const char* name = "E:") {
    DrvLib::DeviceRecord record;
    record.name = name;
    record.SetIdentity(vendor, product, "1.00");
    return record;
}

class Device : public DrvLib::PhysicalDevice {
public:
    using Handler = std::function<Reply(const Command&)>;

    explicit Device(const DrvLib::DeviceRecord& record = Record("TESSARY", "FAKE RW"))
        : PhysicalDevice(record), record_(record) {}

    // Answers every command; by default GOOD without data.
    Handler handler;
    std::vector<Command> commands;
    std::vector<std::uint32_t> sleeps;

    bool Execute(const DrvLib::CommandBlock& cdb, std::uint32_t timeoutMs,
                 const DrvLib::ByteBuffer* buffer, bool dataOut) override {
        Command command;
        command.cdb.assign(cdb.bytes, cdb.bytes + cdb.length);
        command.timeoutMs = timeoutMs;
        command.transfer = buffer != nullptr ? buffer->Size() : 0;
        command.dataOut = dataOut;
        if (buffer != nullptr && dataOut) {
            command.sent.assign(buffer->Data(), buffer->Data() + buffer->Size());
        }
        commands.push_back(command);
        const Reply reply = handler ? handler(command) : Reply::Good();
        if (buffer != nullptr && !dataOut && !reply.data.empty()) {
            std::memcpy(buffer->Data(), reply.data.data(),
                        std::min<std::size_t>(reply.data.size(), buffer->Size()));
        }
        sense_.Clear();
        if (!reply.good) {
            sense_.bytes[0] = 0x70;
            sense_.bytes[2] = reply.sense.key;
            sense_.bytes[7] = 10;
            sense_.bytes[12] = reply.sense.asc;
            sense_.bytes[13] = reply.sense.ascq;
        }
        status_ =
            reply.good ? DrvLib::CommandStatus{1, 0, 0} : DrvLib::CommandStatus{4, 0, reply.status};
        return reply.good;
    }

    const DrvLib::SenseData& GetLastSense() const override { return sense_; }
    DrvLib::CommandStatus GetLastStatus() const override { return status_; }
    const DrvLib::DeviceRecord& GetDeviceRecord() const override { return record_; }
    DrvLib::Driver* GetDriver() const override { return nullptr; }
    KString GetNameFromDriver() const override { return KString(); }
    bool EnableMediaChangeNotification(bool) override { return true; }

    // The commands with that operation code, in order.
    std::vector<Command> With(std::uint8_t opcode) const {
        std::vector<Command> found;
        std::copy_if(commands.begin(), commands.end(), std::back_inserter(found),
                     [opcode](const Command& c) { return c.Opcode() == opcode; });
        return found;
    }
    std::vector<std::uint8_t> Opcodes() const {
        std::vector<std::uint8_t> codes;
        for (const Command& c : commands) {
            codes.push_back(c.Opcode());
        }
        return codes;
    }

protected:
    void Sleep(std::uint32_t milliseconds) override { sleeps.push_back(milliseconds); }

private:
    DrvLib::DeviceRecord record_;
    DrvLib::SenseData sense_;
    DrvLib::CommandStatus status_;
};

// The engine log's lines since the last Clear, without their time stamps.
inline std::vector<std::string> LogLines() {
    const std::string text = Utf8::Encode(KLogger::Instance()->Text());
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        if (line.size() >= 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ') {
            line.erase(0, 9);
        }
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

inline void ClearLog() {
    KLogger::Instance()->Clear();
}

// Big-endian writers for crafted answers.
inline void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b.at(at) = static_cast<std::uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<std::uint8_t>(v);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}

} // namespace fake
