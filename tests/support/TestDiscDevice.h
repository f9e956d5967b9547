// A device over the 2048-byte sectors of an ISO image in a file or in memory, presented as a
// finished data disc of one or more sessions. Header-only, so fuzz targets can use it too.
#pragma once

#include "drives/ImageDeviceBase.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace testsupport {

// It answers what the file-system readers ask: READ (10), READ CAPACITY, READ DISC
// INFORMATION and READ TRACK INFORMATION (one data track per session). Sectors past the
// image read as zeros up to the capacity; sectors listed in failing answer 3/11h.
class TestDiscDevice final : public DrvLib::ImageDeviceBase {
public:
    // Copies bytes from the image at offset; false when it cannot.
    using ByteReader =
        std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

    TestDiscDevice(ByteReader read, std::uint64_t imageBytes, std::uint32_t capacity,
                   std::vector<std::uint32_t> sessionStarts = {0})
        : ImageDeviceBase(KString(), false), read_(std::move(read)), imageBytes_(imageBytes),
          capacity_(capacity), sessions_(std::move(sessionStarts)) {}

    // The image file's sectors; the capacity is the file's size in whole sectors unless given.
    static std::unique_ptr<TestDiscDevice> ForFile(const std::filesystem::path& path,
                                                   std::vector<std::uint32_t> sessions = {0},
                                                   std::uint32_t capacity = 0) {
        std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "rb"), [](std::FILE* f) {
            if (f != nullptr) {
                std::fclose(f);
            }
        });
        if (!file) {
            return nullptr;
        }
        const std::uint64_t size = std::filesystem::file_size(path);
        auto read = [file](std::uint64_t offset, std::size_t bytes, std::uint8_t* out) {
            return fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) == 0 &&
                   std::fread(out, 1, bytes, file.get()) == bytes;
        };
        return std::make_unique<TestDiscDevice>(
            read, size, capacity != 0 ? capacity : static_cast<std::uint32_t>(size / 2048),
            std::move(sessions));
    }

    // Bytes in memory, the last sector completed with zeros; lead zero sectors before them.
    static std::unique_ptr<TestDiscDevice> ForBytes(std::vector<std::uint8_t> bytes,
                                                    std::uint32_t leadSectors = 0,
                                                    std::vector<std::uint32_t> sessions = {0}) {
        const std::uint64_t lead = std::uint64_t{leadSectors} * 2048;
        auto image = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
        const std::uint64_t size = lead + image->size();
        auto read = [image, lead](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
            std::memset(out, 0, count);
            const std::uint64_t end = offset + count;
            const std::uint64_t from = std::max(offset, lead);
            const std::uint64_t to = std::min<std::uint64_t>(end, lead + image->size());
            if (from < to) {
                std::memcpy(out + (from - offset), image->data() + (from - lead), to - from);
            }
            return true;
        };
        return std::make_unique<TestDiscDevice>(
            read, size, static_cast<std::uint32_t>((size + 2047) / 2048), std::move(sessions));
    }

    bool Read10(std::int32_t lba, std::uint32_t count, const DrvLib::ByteBuffer& buffer) override {
        ++reads;
        if (!CheckTransfer(lba, count, buffer)) {
            return false;
        }
        if (std::uint64_t(lba) + count > capacity_) {
            return Fail(DrvLib::SenseCodeConstants::LogicalBlockAddressOutOfRange);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (failing.count(static_cast<std::uint32_t>(lba) + i) != 0) {
                return Fail(DrvLib::SenseCodeConstants::UnrecoveredReadError);
            }
        }
        const std::uint64_t offset = std::uint64_t(lba) * 2048;
        const std::size_t bytes = std::size_t{count} * 2048;
        std::memset(buffer.Data(), 0, bytes);
        if (offset < imageBytes_) {
            const auto stored =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes, imageBytes_ - offset));
            if (!read_(offset, stored, buffer.Data())) {
                return Fail(DrvLib::SenseCodeConstants::UnrecoveredReadError);
            }
        }
        return Succeed();
    }

    bool ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) override {
        if (lastLba != nullptr) {
            *lastLba = capacity_ - 1;
        }
        if (blockLength != nullptr) {
            *blockLength = 2048;
        }
        return Succeed();
    }

    bool ReadDiscInformation(DrvLib::DiscInformationBlock& info) override {
        info.fill(0);
        const auto count = static_cast<std::uint16_t>(sessions_.size());
        info[2] = count == 0 ? 0x00 : 0x0E; // empty, or complete with its last session
        info[4] = static_cast<std::uint8_t>(count & 0xFF);
        info[9] = static_cast<std::uint8_t>(count >> 8);
        return Succeed();
    }

    bool ReadTrackInformation(std::uint16_t number, DrvLib::TrackInformationBlock& info,
                              std::uint8_t addressType) override {
        info.fill(0);
        if (addressType != 2 || number < 1 || number > sessions_.size()) {
            return Fail(DrvLib::SenseCodeConstants::InvalidFieldInCdb);
        }
        const std::uint32_t start = sessions_[number - 1u];
        const std::uint32_t end = number < sessions_.size() ? sessions_[number] : capacity_;
        const std::uint32_t length = end - start;
        info[2] = static_cast<std::uint8_t>(number);
        info[3] = static_cast<std::uint8_t>(number);
        info[5] = 4; // data
        std::memcpy(info.data() + 8, &start, sizeof start);
        std::memcpy(info.data() + 24, &length, sizeof length);
        return Succeed();
    }

    DrvLib::MediumType GetMediumType() override { return DrvLib::MediumCode::CdRom; }

    bool WriteImageSectors(std::int32_t, std::uint32_t, const DrvLib::ByteBuffer&) override {
        return Invalid();
    }

    // READ (10) commands received, and sectors that answer an unrecovered read error.
    std::uint64_t reads = 0;
    std::set<std::uint32_t> failing;

private:
    ByteReader read_;
    std::uint64_t imageBytes_;
    std::uint32_t capacity_;
    std::vector<std::uint32_t> sessions_;
};

} // namespace testsupport
