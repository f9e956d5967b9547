// A configured emulated recorder for the drive tests, and command blocks built from MMC's
// field tables.
#pragma once

#include "TestSupport.h"
#include "drives/SenseCode.h"
#include "drives/emulated/EmulatedDriveConfig.h"
#include "drives/emulated/EmulatedTransport.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace rig {

using Bytes = std::vector<std::uint8_t>;

struct Answer {
    DrvLib::TransportResult result;
    Bytes data;

    bool Good() const { return result.Succeeded(); }
    DrvLib::SenseCode Sense() const {
        return {static_cast<std::uint8_t>(result.sense[2] & 0x0F), result.sense[12],
                result.sense[13]};
    }
    std::uint32_t Be32(std::size_t at) const {
        return std::uint32_t{data.at(at)} << 24 | std::uint32_t{data.at(at + 1)} << 16 |
               std::uint32_t{data.at(at + 2)} << 8 | data.at(at + 3);
    }
    std::uint16_t Be16(std::size_t at) const {
        return static_cast<std::uint16_t>(data.at(at) << 8 | data.at(at + 1));
    }
};

inline std::string SenseText(const Answer& a) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X/%02X/%02X st %02X", a.Sense().key, a.Sense().asc,
                  a.Sense().ascq, a.result.scsiStatus);
    return text;
}

// A drive E: with the configuration's keys; the state file lives in the rig's folder.
class Rig {
public:
    explicit Rig(const std::string& keys, const std::string& medium = "CD-R") {
        keys_ = "medium = " + medium + "\nstate = disc.state\n" + keys;
        Reopen();
    }

    const std::filesystem::path& Folder() const { return dir_.Path(); }
    std::filesystem::path State() const { return dir_ / "disc.state"; }
    std::filesystem::path ConfigPath() const { return dir_ / "drives.ini"; }

    // Throws the drive and the transport away and builds them again from the same files.
    void Reopen() {
        drive_.reset();
        transport_.reset();
        std::ofstream(ConfigPath()) << "[E]\nvendor = TESSARY\nproduct = EMULATED RW\n" << keys_;
        std::string error;
        transport_ = DrvLib::Emulated::OpenEmulatedDrives(ConfigPath(), error);
        ASSERT_NE(transport_, nullptr) << error;
        const auto drives = transport_->ListDrives();
        ASSERT_EQ(drives.size(), 1u);
        drive_ = transport_->Open(drives[0]);
        ASSERT_NE(drive_, nullptr);
    }
    void Close() {
        drive_.reset();
        transport_.reset();
    }

    Answer In(const Bytes& cdb, std::size_t length) {
        Answer a;
        a.data.assign(length, 0xEE);
        a.result = drive_->Execute(cdb, a.data,
                                   length != 0 ? DrvLib::DataDirection::FromDrive
                                               : DrvLib::DataDirection::None,
                                   std::chrono::milliseconds(10000));
        a.data.resize(length - std::min<std::size_t>(a.result.residual, length));
        return a;
    }
    Answer Out(const Bytes& cdb, Bytes data) {
        Answer a;
        a.result = drive_->Execute(cdb, data, DrvLib::DataDirection::ToDrive,
                                   std::chrono::milliseconds(10000));
        return a;
    }
    Answer None(const Bytes& cdb) { return In(cdb, 0); }
    DrvLib::TransportResult Raw(const Bytes& cdb, std::span<std::uint8_t> buffer,
                                DrvLib::DataDirection direction) {
        return drive_->Execute(cdb, buffer, direction, std::chrono::milliseconds(10000));
    }

private:
    testsupport::TempDir dir_;
    std::string keys_;
    std::unique_ptr<DrvLib::IScsiTransport> transport_;
    std::unique_ptr<DrvLib::IScsiDrive> drive_;
};

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}
inline void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// Command blocks.
inline Bytes TestUnitReady() {
    return {0x00, 0, 0, 0, 0, 0};
}
inline Bytes RequestSense() {
    return {0x03, 0, 0, 0, 18, 0};
}
inline Bytes Write10(std::int32_t lba, std::uint16_t count) {
    Bytes b = {0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put32(b, 2, static_cast<std::uint32_t>(lba));
    Put16(b, 7, count);
    return b;
}
inline Bytes Read10(std::int32_t lba, std::uint16_t count) {
    Bytes b = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put32(b, 2, static_cast<std::uint32_t>(lba));
    Put16(b, 7, count);
    return b;
}
inline Bytes ReadCd(std::int32_t lba, std::uint32_t count, std::uint8_t selection,
                    std::uint8_t sub = 0, std::uint8_t type = 0) {
    Bytes b = {0xBE, static_cast<std::uint8_t>(type << 2), 0, 0, 0, 0, 0, 0, 0, selection, sub, 0};
    Put32(b, 2, static_cast<std::uint32_t>(lba));
    b[6] = static_cast<std::uint8_t>(count >> 16);
    b[7] = static_cast<std::uint8_t>(count >> 8);
    b[8] = static_cast<std::uint8_t>(count);
    return b;
}
inline Bytes ReadToc(std::uint8_t format, bool msf = false, std::uint8_t number = 0) {
    return {0x43, static_cast<std::uint8_t>(msf ? 2 : 0), format, 0, 0, 0, number, 0x03, 0x24, 0};
}
inline Bytes ReadDiscInfo() {
    return {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0};
}
inline Bytes ReadTrackInfo(std::uint8_t type, std::uint32_t value) {
    Bytes b = {0x52, type, 0, 0, 0, 0, 0, 0, 48, 0};
    Put32(b, 2, value);
    return b;
}
inline Bytes SyncCache(bool immediate) {
    return {0x35, static_cast<std::uint8_t>(immediate ? 2 : 0), 0, 0, 0, 0, 0, 0, 0, 0};
}
inline Bytes Close(std::uint8_t function, bool immediate, std::uint16_t track = 0) {
    Bytes b = {0x5B, static_cast<std::uint8_t>(immediate ? 1 : 0), function, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, 4, track);
    return b;
}
inline Bytes Blank(std::uint8_t type, bool immediate) {
    return {
        0xA1, static_cast<std::uint8_t>(type | (immediate ? 0x10 : 0)), 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0};
}
inline Bytes SendCueSheet(std::size_t bytes) {
    Bytes b = {0x5D, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b[6] = static_cast<std::uint8_t>(bytes >> 16);
    b[7] = static_cast<std::uint8_t>(bytes >> 8);
    b[8] = static_cast<std::uint8_t>(bytes);
    return b;
}
inline Bytes ModeSense(std::uint8_t page, std::uint16_t length = 0xFC) {
    Bytes b = {0x5A, 0, page, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, 7, length);
    return b;
}
inline Bytes ModeSelect(std::uint16_t length) {
    Bytes b = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, 7, length);
    return b;
}

struct WriteParameters {
    std::uint8_t writeType = 1; // 1 track at once, 2 session at once
    std::uint8_t blockType = 8; // 0 audio 2352, 8 Mode 1 2048, 9 Mode 2 2336
    std::uint8_t trackMode = 4; // the control nibble
    std::uint8_t multiSession = 0;
    bool testWrite = false;
};

// MODE SENSE of page 05h, the fields changed, MODE SELECT of it back.
inline Answer SetWriteParameters(Rig& drive, const WriteParameters& p) {
    Answer sensed = drive.In(ModeSense(0x05), 0xFC);
    if (!sensed.Good()) {
        return sensed;
    }
    const std::size_t length = 8 + 2 + sensed.data[9];
    Bytes data(sensed.data.begin(), sensed.data.begin() + static_cast<std::ptrdiff_t>(length));
    data[0] = data[1] = 0;
    data[10] =
        static_cast<std::uint8_t>((data[10] & 0x40) | (p.testWrite ? 0x10 : 0) | p.writeType);
    data[11] = static_cast<std::uint8_t>(p.multiSession << 6 | p.trackMode);
    data[12] = p.blockType;
    return drive.Out(ModeSelect(static_cast<std::uint16_t>(length)), data);
}

// Blocks whose bytes say where they belong, so misplaced data shows.
inline Bytes Pattern(std::int32_t firstLba, std::size_t blocks, std::size_t blockSize) {
    Bytes data(blocks * blockSize);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::size_t block = i / blockSize;
        data[i] = static_cast<std::uint8_t>((firstLba + static_cast<std::int32_t>(block)) * 7 +
                                            (i % blockSize) * 13 + 1);
    }
    return data;
}

// Polls TEST UNIT READY until the drive is ready; the answers it saw while not ready.
inline std::vector<Answer> WaitReady(Rig& drive, int limit = 50000) {
    std::vector<Answer> busy;
    for (int i = 0; i < limit; ++i) {
        Answer a = drive.None(TestUnitReady());
        if (a.Good()) {
            return busy;
        }
        busy.push_back(a);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ADD_FAILURE() << "the drive never became ready";
    return busy;
}

} // namespace rig
