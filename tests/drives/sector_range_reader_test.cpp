// labels: tsan
#include "drives/SectorRangeReader.h"

#include "TestSupport.h"
#include "api/CallRecords.h"
#include "drives/ImageDeviceBase.h"
#include "drives/MMDevice.h"
#include "drives/SenseCode.h"
#include "foundation/KThread.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using DrvLib::ByteBuffer;
using DrvLib::SectorRangeReader;
using DrvLib::SenseCode;
using DrvLib::SenseCodeConstants;

// The bytes a good sector holds, different for every address and offset.
std::uint8_t Pattern(std::int64_t lba, std::size_t offset) {
    return static_cast<std::uint8_t>(lba * 131 + static_cast<std::int64_t>(offset) * 7 + 1);
}

struct ReadCall {
    std::int32_t lba;
    std::uint32_t count;
    bool readCd;
    std::uint8_t mainSelection;
    std::uint8_t subSelection;
};

// A drive whose chosen sectors fail, fail for a while, or throw, and which records every read.
class FakeDevice : public DrvLib::MMDevice {
public:
    explicit FakeDevice(std::uint32_t lastLba) : lastLba_(lastLba) {}

    std::set<std::int32_t> bad;
    // Sectors that fail the first n reads that include them.
    std::map<std::int32_t, int> flaky;
    std::set<std::int32_t> throwing;
    SenseCode failSense = SenseCodeConstants::UnrecoveredReadError;
    std::optional<SenseCode> capacityFails;
    bool capacityThrows = false;
    bool recoveryReadFails = false;
    DrvLib::ErrorRecoveryPage page;
    int pageWrites = 0;
    std::vector<ReadCall> calls;

    // Single-sector reads of one address.
    int SingleReads(std::int32_t lba) const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const ReadCall& c) {
            return c.lba == lba && c.count == 1;
        }));
    }

    const DrvLib::SenseData& GetLastSense() const override { return sense_; }
    DrvLib::CommandStatus GetLastStatus() const override { return {}; }
    const DrvLib::DeviceRecord& GetDeviceRecord() const override { return record_; }
    DrvLib::Driver* GetDriver() const override { return nullptr; }
    KString GetNameFromDriver() const override { return {}; }

    bool ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) override {
        if (capacityThrows) {
            throw std::runtime_error("capacity");
        }
        if (capacityFails) {
            return Fail(*capacityFails);
        }
        if (lastLba != nullptr) {
            *lastLba = lastLba_;
        }
        if (blockLength != nullptr) {
            *blockLength = 2048;
        }
        return Succeed();
    }
    bool GetErrorRecoveryParams(DrvLib::ErrorRecoveryPage& out) override {
        if (recoveryReadFails) {
            return Fail(SenseCodeConstants::InvalidFieldInCdb);
        }
        out = page;
        return Succeed();
    }
    bool SetErrorRecoveryParams(const DrvLib::ErrorRecoveryPage& in) override {
        page = in;
        ++pageWrites;
        return Succeed();
    }
    bool Read10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) override {
        calls.push_back({lba, count, false, 0, 0});
        return Transfer(lba, count, 2048, buffer);
    }
    bool ReadCD(std::int32_t lba, std::uint32_t count, std::uint8_t mainSelection,
                std::uint8_t subSelection, const ByteBuffer& buffer) override {
        calls.push_back({lba, count, true, mainSelection, subSelection});
        return Transfer(lba, count, subSelection == 1 ? 2448 : 2352, buffer);
    }

    // Nothing else is used by the reader.
    bool TestUnitReady(std::uint32_t) override { return Unused(); }
    bool LoadMedium(bool) override { return Unused(); }
    bool Blank(std::uint8_t) override { return Unused(); }
    bool GetWriteParams(DrvLib::WriteParametersPage&) override { return Unused(); }
    bool SetWriteParams(const DrvLib::WriteParametersPage&) override { return Unused(); }
    bool CloseTrackSession(bool) override { return Unused(); }
    bool CloseTrackDVD(std::uint8_t, std::uint16_t) override { return Unused(); }
    bool RequestSense(DrvLib::SenseData&) override { return Unused(); }
    bool ReadTOC(std::uint8_t, const ByteBuffer&, std::uint8_t, bool, std::uint8_t) override {
        return Unused();
    }
    bool ReadDiscInformation(DrvLib::DiscInformationBlock&) override { return Unused(); }
    bool ReadTrackInformation(std::uint16_t, DrvLib::TrackInformationBlock&,
                              std::uint8_t) override {
        return Unused();
    }
    bool GetFormatCapacity(std::uint32_t*, std::uint32_t*, std::uint8_t*) override {
        return Unused();
    }
    bool ReadBufferCapacity(std::uint32_t*, std::uint32_t*) override { return Unused(); }
    bool FlushCache(std::uint32_t, bool) override { return Unused(); }
    bool ReserveTrack(std::uint32_t, bool) override { return Unused(); }
    bool ReadSubChannel(std::uint8_t, std::uint8_t, const ByteBuffer&) override { return Unused(); }
    bool SendOPC() override { return Unused(); }
    bool ReadDVDStructure(std::uint8_t, std::uint8_t, std::uint8_t, const ByteBuffer&) override {
        return Unused();
    }
    bool SendDVDStructure(std::uint8_t, const ByteBuffer&) override { return Unused(); }
    bool Inquiry(DrvLib::InquiryBlock&) override { return Unused(); }
    bool LockMedium(bool) override { return Unused(); }
    bool Write10(std::int32_t, std::uint32_t, const ByteBuffer&) override { return Unused(); }
    bool SendCueSheet(const DrvLib::MMCCueSheet&) override { return Unused(); }
    void Rewind() override { Unused(); }
    bool FormatUnit(const DrvLib::FormatParameterList&) override { return Unused(); }
    bool GetCDDVDCapabilities(DrvLib::CapabilitiesBlock&) override { return Unused(); }
    bool IsPseudoOverwriteCurrent() override { return Unused(); }
    bool WaitForReady(std::int32_t, std::int32_t) override { return Unused(); }
    KString GetShortName() const override { return record_.name; }
    DrvLib::MediumType GetMediumType() override { return DrvLib::MediumCode::CdRom; }
    bool GetCapabilities(std::uint32_t*, std::uint32_t*, std::uint32_t, std::uint32_t) override {
        return Unused();
    }
    bool GetWriteModes(DrvLib::WriteModeFlags*) override { return Unused(); }
    bool GetMaxDeviceWriteSpeed(std::int32_t&) override { return Unused(); }
    bool GetMaxDeviceReadSpeed(std::int32_t&) override { return Unused(); }
    bool GetDeviceReadSpeed(std::int32_t&) override { return Unused(); }
    bool GetDeviceWriteSpeed(std::int32_t&) override { return Unused(); }
    bool GetReadSpeeds(DrvLib::DeviceSpeedSet&) override { return Unused(); }
    bool GetWriteSpeeds(DrvLib::DeviceSpeedSet&) override { return Unused(); }
    bool SetDeviceWriteSpeed(std::int32_t) override { return Unused(); }
    bool SetDeviceReadSpeed(std::int32_t) override { return Unused(); }
    bool GetDeviceDetails(tagExtendedDeviceInformation&) override { return Unused(); }
    bool SetRegionalCode(std::uint8_t) override { return Unused(); }
    bool EnableMediaChangeNotification(bool) override { return Unused(); }

private:
    bool Succeed() {
        sense_.Clear();
        return true;
    }
    bool Fail(const SenseCode& code) {
        sense_.Clear();
        sense_.bytes[0] = 0x70;
        sense_.bytes[2] = code.key;
        sense_.bytes[7] = 10;
        sense_.bytes[12] = code.asc;
        sense_.bytes[13] = code.ascq;
        return false;
    }
    bool Unused() {
        ADD_FAILURE() << "the reader sent a command it has no use for";
        return Fail(SenseCodeConstants::InvalidCommandOperationCode);
    }
    // A failed read leaves garbage behind, as a drive may.
    bool Transfer(std::int32_t lba, std::uint32_t count, std::uint32_t size,
                  const ByteBuffer& buffer) {
        if (!buffer.HasData() || buffer.Size() < std::size_t{count} * size) {
            return Fail(SenseCodeConstants::InvalidFieldInCdb);
        }
        bool good = true;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::int32_t at = lba + static_cast<std::int32_t>(i);
            if (throwing.count(at) != 0) {
                throw std::runtime_error("read");
            }
            auto f = flaky.find(at);
            if (bad.count(at) != 0 || (f != flaky.end() && f->second > 0)) {
                if (f != flaky.end()) {
                    --f->second;
                }
                good = false;
            }
            std::uint8_t* sector = buffer.Data() + std::size_t{i} * size;
            for (std::size_t b = 0; b < size; ++b) {
                sector[b] = good ? Pattern(at, b) : 0xEE;
            }
        }
        return good ? Succeed() : Fail(failSense);
    }

    std::uint32_t lastLba_;
    DrvLib::SenseData sense_;
    DrvLib::DeviceRecord record_;
};

// Keeps the reports in the order they came.
class RecordingSink : public DrvLib::IReadErrorsCallBacks {
public:
    std::vector<std::string> reports;

    void OnReadErrors(std::int32_t firstLba, std::uint32_t count) noexcept override {
        reports.push_back("range " + std::to_string(firstLba) + " " + std::to_string(count));
    }
    void OnReadError(std::int32_t lba) noexcept override {
        reports.push_back("sector " + std::to_string(lba));
    }
};

tagReadErrorCorrectionParams Params(bool correction, std::uint8_t softwareRetries = 0,
                                    std::uint8_t hardwareRetries = 20) {
    tagReadErrorCorrectionParams params{};
    params.ErrorCorrection = correction ? 1 : 0;
    params.BlankBadSectors = 1;
    params.HardwareRetryCount = hardwareRetries;
    params.SoftwareRetryCount = softwareRetries;
    return params;
}

// The first sector of data[at ..] that differs from good data of lba.., or -1. Sectors listed
// in zeros must be all zero instead.
std::int64_t FirstWrongSector(const std::vector<std::uint8_t>& data, std::size_t at,
                              std::int64_t lba, std::uint32_t count, std::uint32_t size,
                              const std::set<std::int64_t>& zeros = {}) {
    for (std::uint32_t s = 0; s < count; ++s) {
        for (std::size_t b = 0; b < size; ++b) {
            const std::uint8_t want = zeros.count(lba + s) != 0 ? 0 : Pattern(lba + s, b);
            if (data[at + std::size_t{s} * size + b] != want) {
                return lba + s;
            }
        }
    }
    return -1;
}

TEST(SectorRangeReader, ReadsACleanRangeInChunksWithTheCommandOfItsSectorSize) {
    const struct {
        std::uint32_t size;
        std::uint32_t perRead;
        bool readCd;
        std::uint8_t subSelection;
    } cases[] = {
        {2048, 32, false, 0},
        {2352, 27, true, 0x00},
        {2448, 26, true, 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // 100 sectors ending exactly at the last LBA.
        FakeDevice device(109);
        RecordingSink sink;
        SectorRangeReader reader(&device, 10, 100, c.size, Params(true), &sink);
        ASSERT_EQ(reader.GetResult(), 0);
        ASSERT_EQ(reader.GetSectorsPerRead(), c.perRead);

        std::vector<std::uint8_t> chunk(std::size_t{c.perRead} * c.size);
        const ByteBuffer buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        std::vector<std::uint32_t> sizes;
        std::int64_t lba = 10;
        std::uint32_t read = 0;
        while (reader.ReadNext(buffer, c.perRead, read)) {
            EXPECT_EQ(FirstWrongSector(chunk, 0, lba, read, c.size), -1);
            sizes.push_back(read);
            lba += read;
        }
        EXPECT_EQ(read, 0u);
        EXPECT_EQ(lba, 110);
        EXPECT_EQ(reader.GetSectorsLeft(), 0u);
        const std::uint32_t tail = 100 - 3 * c.perRead;
        EXPECT_EQ(sizes, (std::vector<std::uint32_t>{c.perRead, c.perRead, c.perRead, tail}));

        ASSERT_EQ(device.calls.size(), 4u);
        for (std::size_t i = 0; i < device.calls.size(); ++i) {
            const ReadCall& call = device.calls[i];
            EXPECT_EQ(call.lba, 10 + static_cast<std::int32_t>(i * c.perRead));
            EXPECT_EQ(call.count, sizes[i]);
            EXPECT_EQ(call.readCd, c.readCd);
            EXPECT_EQ(call.mainSelection, c.readCd ? 0xF8 : 0x00);
            EXPECT_EQ(call.subSelection, c.subSelection);
        }
        EXPECT_TRUE(sink.reports.empty());
    }
}

TEST(SectorRangeReader, RetriesEachSectorOfAFailedChunkAndZeroFillsWhatStaysUnreadable) {
    const struct {
        const char* name;
        std::uint8_t retries;
        std::set<std::int32_t> bad;
        std::map<std::int32_t, int> flaky;
        std::set<std::int32_t> throwing;
        std::vector<std::string> reports;
        // Single-sector reads of the sectors named.
        std::map<std::int32_t, int> attempts;
    } cases[] = {
        {"no retries",
         0,
         {45, 49},
         {{43, 2}},
         {},
         {"sector 43", "sector 45", "sector 49"},
         {{40, 1}, {43, 1}, {45, 1}, {49, 1}}},
        {"two retries",
         2,
         {45, 49},
         {{43, 2}},
         {},
         {"sector 45", "sector 49"},
         {{40, 1}, {43, 2}, {45, 3}, {49, 3}}},
        {"the device throws", 2, {}, {}, {47}, {"sector 47"}, {{46, 1}, {47, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(199);
        device.bad = c.bad;
        device.flaky = c.flaky;
        device.throwing = c.throwing;
        RecordingSink sink;
        SectorRangeReader reader(&device, 40, 40, 2048, Params(true, c.retries), &sink);
        ASSERT_EQ(reader.GetResult(), 0);

        std::vector<std::uint8_t> chunk(32 * 2048, 0xAA);
        const ByteBuffer buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        std::uint32_t read = 0;
        bool ok = false;
        EXPECT_NO_THROW(ok = reader.ReadNext(buffer, 32, read));
        EXPECT_TRUE(ok);
        EXPECT_EQ(read, 32u);
        EXPECT_EQ(sink.reports, c.reports);
        for (const auto& [lba, n] : c.attempts) {
            EXPECT_EQ(device.SingleReads(lba), n) << lba;
        }
        std::set<std::int64_t> zeros;
        for (const std::string& report : c.reports) {
            zeros.insert(std::stoll(report.substr(7)));
        }
        EXPECT_EQ(FirstWrongSector(chunk, 0, 40, 32, 2048, zeros), -1);

        // The next chunk is the one that follows, read whole.
        device.calls.clear();
        ASSERT_TRUE(reader.ReadNext(buffer, 32, read));
        EXPECT_EQ(read, 8u);
        ASSERT_EQ(device.calls.size(), 1u);
        EXPECT_EQ(device.calls[0].lba, 72);
        EXPECT_EQ(FirstWrongSector(chunk, 0, 72, 8, 2048), -1);
    }
}

TEST(SectorRangeReader, WithoutCorrectionAFailedChunkIsReportedZeroFilledAndPassedOver) {
    // Every failure is reported, whatever the sense; an exception is a failure too.
    const struct {
        const char* name;
        SenseCode sense;
        bool throws;
    } cases[] = {
        {"medium error", SenseCodeConstants::UnrecoveredReadError, false},
        {"not ready", SenseCodeConstants::MediumNotPresent, false},
        {"illegal request", SenseCodeConstants::LogicalBlockAddressOutOfRange, false},
        {"exception", SenseCodeConstants::NoSense, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(99);
        device.failSense = c.sense;
        (c.throws ? device.throwing : device.bad).insert(40);
        RecordingSink sink;
        SectorRangeReader reader(&device, 0, 100, 2048, Params(false, 5), &sink);
        ASSERT_EQ(reader.GetResult(), 0);

        std::vector<std::uint8_t> chunk(32 * 2048, 0xAA);
        const ByteBuffer buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        std::vector<std::uint8_t> image;
        std::vector<bool> results;
        std::uint32_t read = 0;
        while (reader.GetSectorsLeft() > 0) {
            bool ok = false;
            EXPECT_NO_THROW(ok = reader.ReadNext(buffer, 32, read));
            results.push_back(ok);
            if (!ok) {
                EXPECT_EQ(read, 0u);
                EXPECT_TRUE(std::all_of(chunk.begin(), chunk.end(), [](auto b) { return b == 0; }));
                read = 32;
            }
            image.insert(image.end(), chunk.begin(), chunk.begin() + std::size_t{read} * 2048);
        }
        EXPECT_EQ(results, (std::vector<bool>{true, false, true, true}));
        EXPECT_EQ(sink.reports, (std::vector<std::string>{"range 32 32"}));
        ASSERT_EQ(image.size(), 100u * 2048);
        std::set<std::int64_t> zeros;
        for (std::int64_t lba = 32; lba < 64; ++lba) {
            zeros.insert(lba);
        }
        EXPECT_EQ(FirstWrongSector(image, 0, 0, 100, 2048, zeros), -1);
        // No sector-by-sector retry without correction.
        EXPECT_EQ(device.calls.size(), 4u);
    }
}

TEST(SectorRangeReader, AnUnsupportedSectorSizeFailsEveryReadWithoutAskingTheDevice) {
    for (const bool correction : {true, false}) {
        SCOPED_TRACE(correction);
        FakeDevice device(99);
        RecordingSink sink;
        SectorRangeReader reader(&device, 0, 3, 2336, Params(correction, 1), &sink);
        ASSERT_EQ(reader.GetResult(), 0);
        std::vector<std::uint8_t> chunk(3 * 2336, 0xAA);
        std::uint32_t read = 0;
        EXPECT_EQ(reader.ReadNext(ByteBuffer(chunk.data(), 3 * 2336), 3, read), correction);
        EXPECT_EQ(read, correction ? 3u : 0u);
        EXPECT_TRUE(std::all_of(chunk.begin(), chunk.end(), [](auto b) { return b == 0; }));
        const std::vector<std::string> reports =
            correction ? std::vector<std::string>{"sector 0", "sector 1", "sector 2"}
                       : std::vector<std::string>{"range 0 3"};
        EXPECT_EQ(sink.reports, reports);
        EXPECT_TRUE(device.calls.empty());
    }
}

TEST(SectorRangeReader, ABadRangeIsAnErrorResultAndReadsNothing) {
    constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    const struct {
        const char* name;
        bool noDevice;
        std::uint32_t lastLba;
        std::int32_t first;
        std::uint32_t count;
        std::uint32_t size;
        std::optional<SenseCode> capacityFails;
        bool capacityThrows;
        std::int32_t result;
        const char* text;
    } cases[] = {
        {"ends at the last LBA", false, 99, 90, 10, 2048, {}, false, 0, ""},
        {"no device", true, 99, 0, 10, 2048, {}, false, 4, "Invalid device"},
        {"no sectors", false, 99, 0, 0, 2048, {}, false, 4, "Invalid number of sectors"},
        {"one past the last LBA",
         false,
         99,
         90,
         11,
         2048,
         {},
         false,
         4,
         "Invalid number of sectors"},
        {"past the capacity", false, 99, 200, 1, 2048, {}, false, 4, "Invalid number of sectors"},
        {"empty medium", false, kEmpty, 0, 1, 2048, {}, false, 4, "Invalid number of sectors"},
        {"beyond an LBA's reach",
         false,
         0xFFFFFFF0u,
         0x7FFFFFF0,
         0x20,
         2048,
         {},
         false,
         4,
         "Invalid number of sectors"},
        {"no sector size", false, 99, 0, 10, 0, {}, false, 4, "Invalid sector size"},
        {"sector size over 64 KiB", false, 99, 0, 10, 70000, {}, false, 4, "Invalid sector size"},
        {"no capacity", false, 99, 0, 10, 2048, SenseCodeConstants::MediumNotPresent, false,
         DrvLib::SenseToErrorCode(SenseCodeConstants::MediumNotPresent), ""},
        {"capacity throws", false, 99, 0, 10, 2048, {}, true, 101, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(c.lastLba);
        device.capacityFails = c.capacityFails;
        device.capacityThrows = c.capacityThrows;
        RecordingSink sink;
        std::optional<SectorRangeReader> reader;
        ASSERT_NO_THROW(reader.emplace(c.noDevice ? nullptr : &device, c.first, c.count, c.size,
                                       Params(true), &sink));
        EXPECT_EQ(reader->GetResult(), c.result);
        EXPECT_EQ(reader->GetResultText().Utf8String(), c.text);
        if (c.result == 0) {
            continue;
        }
        EXPECT_EQ(device.pageWrites, 0);
        std::vector<std::uint8_t> chunk(32 * 2048);
        std::uint32_t read = 7;
        EXPECT_FALSE(reader->ReadNext(ByteBuffer(chunk.data(), 32 * 2048), 1, read));
        EXPECT_EQ(read, 0u);
        EXPECT_TRUE(device.calls.empty());
        EXPECT_TRUE(sink.reports.empty());
    }
}

TEST(SectorRangeReader, RefusesARequestItCannotServeWithoutPassingAnythingOver) {
    FakeDevice device(99);
    RecordingSink sink;
    SectorRangeReader reader(&device, 0, 36, 2048, Params(true), &sink);
    ASSERT_EQ(reader.GetResult(), 0);
    std::vector<std::uint8_t> chunk(33 * 2048);
    std::uint32_t read = 7;

    const struct {
        const char* name;
        std::uint32_t bufferBytes;
        std::uint32_t sectors;
    } refused[] = {
        {"more than one read", 33 * 2048, 33},
        {"buffer one byte short", 32 * 2048 - 1, 32},
        {"no sectors", 32 * 2048, 0},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(reader.ReadNext(ByteBuffer(chunk.data(), r.bufferBytes), r.sectors, read));
        EXPECT_EQ(read, 0u);
        EXPECT_EQ(reader.GetNextSector(), 0);
    }
    EXPECT_FALSE(reader.ReadNext(ByteBuffer(), 1, read));
    EXPECT_TRUE(device.calls.empty());

    // The last chunk is cut to what is left, and needs a buffer for that much only.
    ASSERT_TRUE(reader.ReadNext(ByteBuffer(chunk.data(), 32 * 2048), 32, read));
    EXPECT_EQ(read, 32u);
    ASSERT_TRUE(reader.ReadNext(ByteBuffer(chunk.data(), 4 * 2048), 32, read));
    EXPECT_EQ(read, 4u);
    EXPECT_FALSE(reader.ReadNext(ByteBuffer(chunk.data(), 32 * 2048), 32, read));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(device.calls.size(), 2u);
    EXPECT_TRUE(sink.reports.empty());
}

TEST(SectorRangeReader, SetsTheDrivesErrorRecoveryPage) {
    const struct {
        const char* name;
        bool correction;
        std::uint8_t hardwareRetries;
        std::uint8_t flagsBefore;
        std::uint8_t flagsAfter;
        std::uint8_t retriesAfter;
    } cases[] = {
        // AWRE, ARRE, TB and RC cleared; EER kept; DCR, DTE and PER cleared.
        {"correction", true, 7, 0xFF, 0x08, 7},
        {"correction, retries capped", true, 200, 0x00, 0x00, 20},
        // DCR and PER set, DTE cleared; the drive does not retry.
        {"no correction", false, 7, 0xFF, 0x0D, 0},
        {"no correction from zeros", false, 7, 0x00, 0x05, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(99);
        device.page.bytes[0] = 0x01;
        device.page.bytes[1] = 0x0A;
        device.page.bytes[2] = c.flagsBefore;
        device.page.bytes[3] = 5;
        device.page.bytes[8] = 0x33;
        SectorRangeReader reader(&device, 0, 10, 2048, Params(c.correction, 0, c.hardwareRetries),
                                 nullptr);
        ASSERT_EQ(reader.GetResult(), 0);
        EXPECT_EQ(device.pageWrites, 1);
        EXPECT_EQ(+device.page.bytes[2], +c.flagsAfter);
        EXPECT_EQ(+device.page.bytes[3], +c.retriesAfter);
        EXPECT_EQ(+device.page.bytes[0], 0x01);
        EXPECT_EQ(+device.page.bytes[1], 0x0A);
        EXPECT_EQ(+device.page.bytes[8], 0x33);
    }

    // A page the drive would not give is not written back, and reading goes on.
    FakeDevice device(99);
    device.recoveryReadFails = true;
    SectorRangeReader reader(&device, 0, 10, 2048, Params(true), nullptr);
    EXPECT_EQ(reader.GetResult(), 0);
    EXPECT_EQ(device.pageWrites, 0);
}

// The producer of image creation, as it uses the reader: every chunk goes out at its own
// address, zero-filled when unreadable, and what was not read is counted as skipped.
class Producer : public KThread, public DrvLib::IReadErrorsCallBacks {
public:
    Producer(DrvLib::MMDevice& device, std::uint32_t count, bool correction)
        : device_(device), count_(count), correction_(correction) {}

    std::int32_t result = -1;
    std::uint32_t skipped = 0;
    std::vector<std::uint8_t> image;
    std::vector<std::string> reports;

    void Run() override {
        SectorRangeReader reader(&device_, 0, count_, 2048, Params(correction_, 1), this);
        result = reader.GetResult();
        if (result != 0) {
            return;
        }
        std::vector<std::uint8_t> chunk(std::size_t{reader.GetSectorsPerRead()} * 2048);
        const ByteBuffer buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        for (std::uint32_t position = 0; position < count_;) {
            const std::uint32_t n = std::min(reader.GetSectorsPerRead(), count_ - position);
            std::uint32_t read = 0;
            reader.ReadNext(buffer, n, read);
            skipped += n - read;
            image.insert(image.end(), chunk.begin(), chunk.begin() + std::size_t{n} * 2048);
            position += n;
        }
    }
    void OnReadErrors(std::int32_t firstLba, std::uint32_t count) noexcept override {
        reports.push_back("range " + std::to_string(firstLba) + " " + std::to_string(count));
    }
    void OnReadError(std::int32_t lba) noexcept override {
        reports.push_back("sector " + std::to_string(lba));
    }

private:
    DrvLib::MMDevice& device_;
    std::uint32_t count_;
    bool correction_;
};

TEST(SectorRangeReader, NothingEscapesAProducerThread) {
    const struct {
        const char* name;
        bool capacityThrows;
        std::uint32_t count;
        bool correction;
        std::int32_t result;
        std::uint32_t skipped;
        std::vector<std::string> reports;
    } cases[] = {
        {"capacity throws", true, 70, true, 101, 0, {}},
        {"range past the capacity", false, 101, true, 4, 0, {}},
        {"read throws, correction", false, 70, true, 0, 0, {"sector 40"}},
        {"read throws, no correction", false, 70, false, 0, 32, {"range 32 32"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice device(99);
        device.capacityThrows = c.capacityThrows;
        device.throwing = {40};
        Producer producer(device, c.count, c.correction);
        ASSERT_TRUE(producer.Start());
        ASSERT_TRUE(producer.Join());
        EXPECT_EQ(producer.result, c.result);
        EXPECT_EQ(producer.skipped, c.skipped);
        EXPECT_EQ(producer.reports, c.reports);
        if (c.result != 0) {
            EXPECT_TRUE(producer.image.empty());
            continue;
        }
        ASSERT_EQ(producer.image.size(), std::size_t{c.count} * 2048);
        std::set<std::int64_t> zeros{40};
        if (!c.correction) {
            for (std::int64_t lba = 32; lba < 64; ++lba) {
                zeros.insert(lba);
            }
        }
        EXPECT_EQ(FirstWrongSector(producer.image, 0, 0, c.count, 2048, zeros), -1);
    }
}

// The image devices' common base over an ISO file; the capacity, which only the full image
// drive knows, is given.
class IsoDevice : public DrvLib::ImageDeviceBase {
public:
    IsoDevice(const std::filesystem::path& path, std::uint32_t sectors)
        : ImageDeviceBase(KString(path.string()), false), sectors_(sectors) {}

    bool ReadDiscInformation(DrvLib::DiscInformationBlock&) override { return Invalid(); }
    bool ReadTrackInformation(std::uint16_t, DrvLib::TrackInformationBlock&,
                              std::uint8_t) override {
        return Invalid();
    }
    DrvLib::MediumType GetMediumType() override { return DrvLib::MediumCode::CdRom; }
    bool ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) override {
        if (lastLba != nullptr) {
            *lastLba = sectors_ - 1;
        }
        if (blockLength != nullptr) {
            *blockLength = kSectorSize;
        }
        return Succeed();
    }
    bool WriteImageSectors(std::int32_t, std::uint32_t, const ByteBuffer&) override {
        return Invalid();
    }

private:
    std::uint32_t sectors_;
};

// Reads the whole range a chunk at a time, as the producers do; failed chunks stay zeros.
std::vector<std::uint8_t> ReadRange(SectorRangeReader& reader) {
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> chunk(std::size_t{reader.GetSectorsPerRead()} * 2048);
    const ByteBuffer buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    while (reader.GetSectorsLeft() > 0) {
        const std::uint32_t n = std::min(reader.GetSectorsPerRead(), reader.GetSectorsLeft());
        std::uint32_t read = 0;
        reader.ReadNext(buffer, n, read);
        image.insert(image.end(), chunk.begin(), chunk.begin() + std::size_t{n} * 2048);
    }
    return image;
}

TEST(SectorRangeReader, ReadsAnIsoImageThroughTheImageDeviceBase) {
    // 64 sectors, made by mkisofs (isoinfo: "Volume size is: 64").
    const std::filesystem::path iso = testsupport::SharedFixtures() / "external" / "copying.iso";
    const std::vector<std::uint8_t> bytes = testsupport::ReadAll(iso);
    ASSERT_EQ(bytes.size(), 64u * 2048);

    IsoDevice device(iso, 64);
    RecordingSink sink;
    SectorRangeReader reader(&device, 0, 64, 2048, Params(true), &sink);
    ASSERT_EQ(reader.GetResult(), 0);
    EXPECT_EQ(ReadRange(reader), bytes);
    EXPECT_TRUE(sink.reports.empty());

    // The same image cut after 50 sectors: the base answers 3/11h for the missing ones.
    testsupport::TempDir dir;
    const std::filesystem::path cut = dir / "cut.iso";
    testsupport::WriteAll(cut, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 50 * 2048));
    std::vector<std::uint8_t> expected = bytes;
    std::fill(expected.begin() + 50 * 2048, expected.end(), 0);

    IsoDevice cutDevice(cut, 64);
    RecordingSink corrected;
    SectorRangeReader retrying(&cutDevice, 0, 64, 2048, Params(true, 1), &corrected);
    ASSERT_EQ(retrying.GetResult(), 0);
    EXPECT_EQ(ReadRange(retrying), expected);
    std::vector<std::string> sectors;
    for (int lba = 50; lba < 64; ++lba) {
        sectors.push_back("sector " + std::to_string(lba));
    }
    EXPECT_EQ(corrected.reports, sectors);

    RecordingSink uncorrected;
    SectorRangeReader skipping(&cutDevice, 0, 64, 2048, Params(false), &uncorrected);
    ASSERT_EQ(skipping.GetResult(), 0);
    std::fill(expected.begin() + 32 * 2048, expected.end(), 0);
    EXPECT_EQ(ReadRange(skipping), expected);
    EXPECT_EQ(uncorrected.reports, (std::vector<std::string>{"range 32 32"}));
}

} // namespace
