#include "drives/ImageDeviceBase.h"

#include "TestSupport.h"
#include "api/CallRecords.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using DrvLib::ByteBuffer;
using DrvLib::ImageDeviceBase;
using DrvLib::SenseCode;
using DrvLib::SenseCodeConstants;

constexpr std::uint32_t kSector = 2048;

// The smallest image device: a CD-R whose capacity, when given, is what the image declares.
class TestImageDevice : public ImageDeviceBase {
public:
    TestImageDevice(const std::filesystem::path& path, bool replaceOnFirstWrite,
                    std::optional<std::uint32_t> capacity = std::nullopt)
        : ImageDeviceBase(KString(path.string()), replaceOnFirstWrite), capacity_(capacity) {}

    bool ReadDiscInformation(DrvLib::DiscInformationBlock&) override { return Invalid(); }
    bool ReadTrackInformation(std::uint16_t, DrvLib::TrackInformationBlock&,
                              std::uint8_t) override {
        return Invalid();
    }
    DrvLib::MediumType GetMediumType() override { return DrvLib::MediumCode::CdR; }
    bool ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) override {
        if (!capacity_) {
            return ImageDeviceBase::ReadCapacity(lastLba, blockLength);
        }
        if (lastLba != nullptr) {
            *lastLba = *capacity_ - 1;
        }
        if (blockLength != nullptr) {
            *blockLength = kSector;
        }
        return Succeed();
    }
    bool WriteImageSectors(std::int32_t lba, std::uint32_t count,
                           const ByteBuffer& buffer) override {
        KFile& file = ImageFile();
        const std::size_t bytes = std::size_t{count} * kSector;
        if (file.Seek(std::int64_t{lba} * kSector, 0) != 0 ||
            file.Write(buffer.Data(), bytes) != bytes || !file.Flush()) {
            return Fail(SenseCode(0x03, 0x0C, 0x00));
        }
        return Succeed();
    }

private:
    std::optional<std::uint32_t> capacity_;
};

SenseCode LastSense(const DrvLib::MMDevice& device) {
    return SenseCode::FromSenseData(device.GetLastSense());
}

std::string Text(const SenseCode& sense) {
    return sense.Format().Utf8String();
}

// The standard output of a command.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char chunk[512];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        out.append(chunk, n);
    }
    pclose(pipe);
    return out;
}

// An ISO image made by genisoimage from a few files of known bytes, with the volume size that
// isoinfo reads from it.
struct IsoFixture {
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;
    std::uint32_t volumeSectors = 0;
};

std::optional<IsoFixture> MakeIso(const testsupport::TempDir& dir) {
    if (!testsupport::HaveTool("genisoimage") || !testsupport::HaveTool("isoinfo")) {
        return std::nullopt;
    }
    const std::filesystem::path content = dir / "content";
    std::filesystem::create_directories(content / "sub");
    for (int f = 0; f < 3; ++f) {
        std::vector<std::uint8_t> data(5000 + 3000 * f);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i * 31 + f * 7);
        }
        testsupport::WriteAll(content / (f == 2 ? "sub/c.bin" : f == 1 ? "b.bin" : "a.bin"), data);
    }
    IsoFixture iso;
    iso.path = dir / "image.iso";
    if (testsupport::Run("genisoimage -quiet -J -R -o '" + iso.path.string() + "' '" +
                         content.string() + "'") != 0) {
        return std::nullopt;
    }
    iso.bytes = testsupport::ReadAll(iso.path);
    const std::string info = Output("isoinfo -d -i '" + iso.path.string() + "'");
    const std::string key = "Volume size is: ";
    const std::size_t at = info.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    iso.volumeSectors = static_cast<std::uint32_t>(std::stoul(info.substr(at + key.size())));
    return iso;
}

TEST(ImageDeviceBase, OperationsAnImageCannotDoAreInvalidCommands) {
    testsupport::TempDir dir;
    TestImageDevice device(dir / "none.iso", false);
    std::vector<std::uint8_t> memory(4 * kSector);
    const ByteBuffer buffer(memory.data(), static_cast<std::uint32_t>(memory.size()));
    DrvLib::InquiryBlock inquiry{};
    const DrvLib::FormatParameterList formatList{};
    std::uint32_t lastLba = 0;
    const struct {
        const char* name;
        std::function<bool()> call;
    } operations[] = {
        {"FlushCache", [&] { return device.FlushCache(1000, true); }},
        {"ReadTOC", [&] { return device.ReadTOC(0, buffer, 0, false, 0); }},
        {"ReadCapacity", [&] { return device.ReadCapacity(&lastLba, nullptr); }},
        {"ReserveTrack", [&] { return device.ReserveTrack(100, false); }},
        {"ReadCD", [&] { return device.ReadCD(0, 1, 0xF8, 0, buffer); }},
        {"ReadSubChannel", [&] { return device.ReadSubChannel(2, 0, buffer); }},
        {"SendOPC", [&] { return device.SendOPC(); }},
        {"ReadDVDStructure", [&] { return device.ReadDVDStructure(0, 0, 0, buffer); }},
        {"SendDVDStructure", [&] { return device.SendDVDStructure(0, buffer); }},
        {"Inquiry", [&] { return device.Inquiry(inquiry); }},
        {"LockMedium", [&] { return device.LockMedium(true); }},
        {"FormatUnit", [&] { return device.FormatUnit(formatList); }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.name);
        ASSERT_TRUE(device.TestUnitReady(5000));
        EXPECT_EQ(LastSense(device), SenseCodeConstants::NoSense);
        EXPECT_FALSE(op.call());
        EXPECT_EQ(Text(LastSense(device)), "05/20/00");
        EXPECT_EQ(DrvLib::GetDeviceErrorCode(device), 281);
        EXPECT_EQ(device.GetLastStatus(), DrvLib::CommandStatus());
    }
    // The file is never touched by them.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.iso"));
}

TEST(ImageDeviceBase, OperationsItPretendsSucceedAndClearTheSense) {
    testsupport::TempDir dir;
    TestImageDevice device(dir / "none.iso", false);
    DrvLib::WriteParametersPage page;
    DrvLib::ErrorRecoveryPage recovery;
    DrvLib::MMCCueSheet sheet;
    DrvLib::WriteModeFlags modes;
    std::int32_t speed = 0;
    DrvLib::DeviceSpeedSet speeds{DrvLib::DeviceSpeed(1000), DrvLib::DeviceSpeed(2000)};
    const struct {
        const char* name;
        std::function<bool()> call;
    } operations[] = {
        {"TestUnitReady", [&] { return device.TestUnitReady(5000); }},
        {"LoadMedium", [&] { return device.LoadMedium(true); }},
        {"GetWriteParams", [&] { return device.GetWriteParams(page); }},
        {"SetWriteParams", [&] { return device.SetWriteParams(page); }},
        {"GetErrorRecoveryParams", [&] { return device.GetErrorRecoveryParams(recovery); }},
        {"SetErrorRecoveryParams", [&] { return device.SetErrorRecoveryParams(recovery); }},
        {"CloseTrackSession", [&] { return device.CloseTrackSession(true); }},
        {"CloseTrackDVD", [&] { return device.CloseTrackDVD(2, 1); }},
        {"GetFormatCapacity", [&] { return device.GetFormatCapacity(nullptr, nullptr, nullptr); }},
        {"ReadBufferCapacity", [&] { return device.ReadBufferCapacity(nullptr, nullptr); }},
        {"SendCueSheet", [&] { return device.SendCueSheet(sheet); }},
        {"WaitForReady", [&] { return device.WaitForReady(3000, 5000); }},
        {"GetWriteModes", [&] { return device.GetWriteModes(&modes); }},
        {"GetMaxDeviceWriteSpeed", [&] { return device.GetMaxDeviceWriteSpeed(speed); }},
        {"GetMaxDeviceReadSpeed", [&] { return device.GetMaxDeviceReadSpeed(speed); }},
        {"GetDeviceReadSpeed", [&] { return device.GetDeviceReadSpeed(speed); }},
        {"GetDeviceWriteSpeed", [&] { return device.GetDeviceWriteSpeed(speed); }},
        {"GetReadSpeeds", [&] { return device.GetReadSpeeds(speeds); }},
        {"GetWriteSpeeds", [&] { return device.GetWriteSpeeds(speeds); }},
        {"EnableMediaChangeNotification",
         [&] { return device.EnableMediaChangeNotification(false); }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.name);
        ASSERT_FALSE(device.FlushCache(0, false));
        EXPECT_TRUE(op.call());
        EXPECT_EQ(LastSense(device), SenseCodeConstants::NoSense);
        EXPECT_EQ(DrvLib::GetDeviceErrorCode(device), 200);
    }
    EXPECT_EQ(speed, -1);
    ASSERT_EQ(speeds.size(), 1u);
    EXPECT_EQ(speeds.begin()->kbPerSecond, -1);
    ASSERT_FALSE(device.FlushCache(0, false));
    EXPECT_FALSE(device.IsPseudoOverwriteCurrent());
    EXPECT_EQ(LastSense(device), SenseCodeConstants::NoSense);
}

TEST(ImageDeviceBase, IdentityPagesAndCapabilities) {
    testsupport::TempDir dir;
    TestImageDevice device(dir / "none.iso", false);
    const DrvLib::DeviceRecord& record = device.GetDeviceRecord();
    EXPECT_EQ(record.Describe().Utf8String(), "#: [0:0:0] Kiv SDK Image Device 0.1");
    EXPECT_EQ(device.GetShortName().Utf8String(), "#:");
    EXPECT_TRUE(device.GetNameFromDriver().IsEmpty());
    EXPECT_EQ(device.GetDriver(), nullptr);

    DrvLib::WriteParametersPage page;
    ASSERT_TRUE(device.GetWriteParams(page));
    std::array<std::uint8_t, 56> expected{};
    expected[0] = 0x05;
    expected[1] = 0x38;
    expected[2] = 0x41; // BUFE, track at once
    expected[3] = 0x05; // track mode 5
    expected[4] = 0x08; // Mode 1 blocks
    expected[15] = 150; // audio pause, big-endian
    EXPECT_EQ(0, std::memcmp(page.bytes, expected.data(), expected.size()));
    page.SetTestWrite(true);
    page.SetWriteType(DrvLib::WriteParametersPage::kSessionAtOnce);
    ASSERT_TRUE(device.SetWriteParams(page));
    DrvLib::WriteParametersPage back;
    ASSERT_TRUE(device.GetWriteParams(back));
    EXPECT_EQ(0, std::memcmp(back.bytes, page.bytes, sizeof page.bytes));
    EXPECT_EQ(back.bytes[2], 0x52);

    ASSERT_TRUE(device.SetDeviceReadSpeed(1764));
    ASSERT_TRUE(device.SetDeviceWriteSpeed(7056));
    DrvLib::CapabilitiesBlock caps;
    caps.fill(0xCC);
    ASSERT_TRUE(device.GetCDDVDCapabilities(caps));
    const std::uint8_t* p = caps.data() + 8;
    auto field = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, p + at, sizeof v);
        return v;
    };
    EXPECT_EQ(p[0] & 0x3F, 0x2A);
    EXPECT_EQ(p[2], 0x03);
    EXPECT_EQ(p[3], 0x07);
    EXPECT_EQ(p[4], 0x80);
    EXPECT_EQ(field(8), 0xFFFF);
    EXPECT_EQ(field(14), 1764);
    EXPECT_EQ(field(18), 0xFFFF);
    EXPECT_EQ(field(20), 7056);
    EXPECT_TRUE(std::all_of(caps.begin(), caps.begin() + 8, [](auto b) { return b == 0; }));

    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    EXPECT_TRUE(device.GetCapabilities(&word0, &word1, 0, 0));
    EXPECT_EQ(word0, 0xFFFFFFFFu);
    EXPECT_EQ(word1, 0xFFFFFFFFu);
    EXPECT_FALSE(device.GetCapabilities(&word0, nullptr, 1, 1));
    EXPECT_EQ(Text(LastSense(device)), "05/24/00");
    EXPECT_FALSE(device.GetWriteModes(nullptr));
    EXPECT_EQ(Text(LastSense(device)), "05/24/00");

    std::uint32_t blocks = 0;
    std::uint32_t blockLength = 0;
    std::uint8_t type = 9;
    EXPECT_TRUE(device.GetFormatCapacity(&blocks, &blockLength, &type));
    EXPECT_EQ(blocks, 0xFFFFFFFFu);
    EXPECT_EQ(blockLength, 2048u);
    EXPECT_EQ(type, 0);
    std::uint32_t bufferLength = 0;
    std::uint32_t freeBytes = 7;
    EXPECT_TRUE(device.ReadBufferCapacity(&bufferLength, &freeBytes));
    EXPECT_EQ(bufferLength, 65536u);
    EXPECT_EQ(freeBytes, 0u);

    auto details = std::make_unique<tagExtendedDeviceInformation>();
    std::memset(details.get(), 0x5A, sizeof *details);
    EXPECT_TRUE(device.GetDeviceDetails(*details));
    EXPECT_EQ(RecordText(details->Name), u"Kiv SDK Image Device");
    EXPECT_EQ(RecordText(details->Revision), u"0.1");
    EXPECT_EQ(RecordText(details->SerialNumber), u"");
    EXPECT_EQ(+details->BufferSize, 1024);
    EXPECT_EQ(+details->RegionCode, 0);
    EXPECT_EQ(+details->ReadRetryCount, 0);

    EXPECT_FALSE(device.SetRegionalCode(2));
    EXPECT_EQ(LastSense(device), SenseCodeConstants::DriveRegionMustBePermanent);
    EXPECT_EQ(DrvLib::GetDeviceErrorCode(device), 442);

    // RequestSense hands out the last failure's sense, then the device is clear.
    DrvLib::SenseData sense;
    EXPECT_TRUE(device.RequestSense(sense));
    EXPECT_EQ(SenseCode::FromSenseData(sense), SenseCodeConstants::DriveRegionMustBePermanent);
    EXPECT_EQ(LastSense(device), SenseCodeConstants::NoSense);
}

TEST(ImageDeviceBase, ReadsTheSectorsOfAnIsoFile) {
    testsupport::TempDir dir;
    const auto iso = MakeIso(dir);
    if (!iso) {
        GTEST_SKIP() << "genisoimage or isoinfo is missing";
    }
    ASSERT_EQ(iso->bytes.size(), std::size_t{iso->volumeSectors} * kSector);
    TestImageDevice device(iso->path, false, iso->volumeSectors);

    // The volume descriptor as isoinfo found it, then every sector in 32-sector reads.
    std::vector<std::uint8_t> memory(32 * kSector);
    const ByteBuffer buffer(memory.data(), static_cast<std::uint32_t>(memory.size()));
    ASSERT_TRUE(device.Read10(16, 1, buffer));
    EXPECT_EQ(std::memcmp(memory.data(),
                          "\x01"
                          "CD001",
                          6),
              0);
    for (std::uint32_t lba = 0; lba < iso->volumeSectors; lba += 32) {
        const std::uint32_t count = std::min<std::uint32_t>(32, iso->volumeSectors - lba);
        ASSERT_TRUE(device.Read10(static_cast<std::int32_t>(lba), count, buffer)) << lba;
        ASSERT_EQ(std::memcmp(memory.data(), iso->bytes.data() + std::size_t{lba} * kSector,
                              std::size_t{count} * kSector),
                  0)
            << "sectors from " << lba;
    }
    EXPECT_EQ(LastSense(device), SenseCodeConstants::NoSense);
    EXPECT_EQ(device.GetOpenMode(), ImageDeviceBase::OpenMode::Read);
    // One beyond the last sector is out of range.
    EXPECT_FALSE(device.Read10(static_cast<std::int32_t>(iso->volumeSectors), 1, buffer));
    EXPECT_EQ(LastSense(device), SenseCodeConstants::LogicalBlockAddressOutOfRange);
}

// A truncated image keeps the volume size it declares: what lies past the file's end is an
// unreadable sector (3/11h), what lies past the declared size or does not fit the request is an
// invalid request (5/21h, 5/24h).
TEST(ImageDeviceBase, UnreadableSectorsAndInvalidRequestsCarryTheirSense) {
    testsupport::TempDir dir;
    const auto iso = MakeIso(dir);
    if (!iso) {
        GTEST_SKIP() << "genisoimage or isoinfo is missing";
    }
    const std::uint32_t n = iso->volumeSectors;
    ASSERT_GT(n, 30u);
    const std::filesystem::path truncated = dir / "truncated.iso";
    std::vector<std::uint8_t> cut(iso->bytes.begin(),
                                  iso->bytes.begin() + std::size_t{n - 4} * kSector + 700);
    testsupport::WriteAll(truncated, cut);
    TestImageDevice device(truncated, false, n);
    TestImageDevice noCapacity(truncated, false);

    std::vector<std::uint8_t> memory(8 * kSector);
    const struct {
        TestImageDevice* device;
        std::int64_t lba;
        std::uint32_t count;
        std::uint32_t bufferSectors; // 0: no buffer
        const char* sense;
        std::int32_t code;
    } cases[] = {
        {&device, n - 5, 1, 8, "00/00/00", 200},     // the last whole sector
        {&device, n - 4, 1, 8, "03/11/00", 246},     // the cut sector
        {&device, n - 2, 2, 8, "03/11/00", 246},     // past the file's end
        {&device, n - 6, 4, 8, "03/11/00", 246},     // a range that runs past it
        {&noCapacity, n - 1, 3, 8, "03/11/00", 246}, // no declared size: still unreadable
        {&device, n, 1, 8, "05/21/00", 282},         // past the declared size
        {&device, n - 1, 2, 8, "05/21/00", 282},     // a range that runs past it
        {&device, -1, 1, 8, "05/21/00", 282},        // no negative addresses
        {&noCapacity, -100, 1, 8, "05/21/00", 282},  //
        {&device, 0, 2, 1, "05/24/00", 285},         // more sectors than the buffer holds
        {&device, 0, 1, 0, "05/24/00", 285},         // no buffer
        {&device, 0, 0x10000, 8, "05/24/00", 285},   // beyond a 16-bit transfer length
        {&device, 0, 0, 0, "00/00/00", 200},         // nothing asked, nothing read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("lba " + std::to_string(c.lba) + " count " + std::to_string(c.count));
        const ByteBuffer buffer(c.bufferSectors != 0 ? memory.data() : nullptr,
                                c.bufferSectors * kSector);
        const bool ok = c.device->Read10(static_cast<std::int32_t>(c.lba), c.count, buffer);
        EXPECT_EQ(ok, std::string(c.sense) == "00/00/00");
        EXPECT_EQ(Text(LastSense(*c.device)), c.sense);
        EXPECT_EQ(DrvLib::GetDeviceErrorCode(*c.device), c.code);
    }

    // A missing image is a missing medium.
    TestImageDevice missing(dir / "missing.iso", false);
    const ByteBuffer buffer(memory.data(), kSector);
    EXPECT_FALSE(missing.Read10(0, 1, buffer));
    EXPECT_EQ(LastSense(missing), SenseCodeConstants::MediumNotPresent);
    EXPECT_EQ(DrvLib::GetDeviceErrorCode(missing), 353);
    TestImageDevice noPath("", false);
    EXPECT_FALSE(noPath.OpenImage(ImageDeviceBase::OpenMode::Read));
    EXPECT_EQ(Text(LastSense(noPath)), "02/53/00");
    EXPECT_EQ(DrvLib::GetDeviceErrorCode(noPath), 460);
}

std::vector<std::uint8_t> Filled(std::size_t sectors, std::uint8_t value) {
    return std::vector<std::uint8_t>(sectors * kSector, value);
}

TEST(ImageDeviceBase, OpeningForWritingCreatesAMissingImageAndKeepsAnExistingOne) {
    testsupport::TempDir dir;
    TestImageDevice fresh(dir / "new.iso", false);
    ASSERT_TRUE(fresh.OpenImage(ImageDeviceBase::OpenMode::ReadWrite));
    EXPECT_EQ(fresh.GetOpenMode(), ImageDeviceBase::OpenMode::ReadWrite);
    EXPECT_EQ(std::filesystem::file_size(dir / "new.iso"), 0u);

    testsupport::WriteAll(dir / "old.iso", Filled(3, 0xEE));
    TestImageDevice existing(dir / "old.iso", false);
    auto data = Filled(1, 0xAB);
    const ByteBuffer buffer(data.data(), kSector);
    ASSERT_TRUE(existing.Write10(1, 1, buffer));
    existing.CloseImage();
    std::vector<std::uint8_t> expected = Filled(3, 0xEE);
    std::fill_n(expected.begin() + kSector, kSector, 0xAB);
    EXPECT_EQ(testsupport::ReadAll(dir / "old.iso"), expected);

    // A request the buffer does not hold writes nothing.
    EXPECT_FALSE(existing.Write10(0, 2, buffer));
    EXPECT_EQ(Text(LastSense(existing)), "05/24/00");
    EXPECT_EQ(testsupport::ReadAll(dir / "old.iso"), expected);
}

TEST(ImageDeviceBase, TheFirstWriteReplacesTheImageAndLaterReadsSeeWhatWasWritten) {
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "replace.iso";
    testsupport::WriteAll(path, Filled(3, 0xEE));
    TestImageDevice device(path, true);

    auto memory = Filled(2, 0x11);
    const ByteBuffer buffer(memory.data(), 2 * kSector);
    ASSERT_TRUE(device.Read10(0, 2, buffer));
    EXPECT_EQ(memory, Filled(2, 0));

    auto data = Filled(1, 0xAB);
    ASSERT_TRUE(device.Write10(0, 1, ByteBuffer(data.data(), kSector)));
    EXPECT_EQ(testsupport::ReadAll(path), Filled(1, 0xAB));
    ASSERT_TRUE(device.Read10(0, 1, buffer));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin()));
    // The second write goes into the same image.
    ASSERT_TRUE(device.Write10(1, 1, ByteBuffer(data.data(), kSector)));
    EXPECT_EQ(testsupport::ReadAll(path), Filled(2, 0xAB));
}

TEST(ImageDeviceBase, BlankDeletesTheImageAndReportsWhenItCannot) {
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "blank.iso";
    testsupport::WriteAll(path, Filled(2, 0xEE));
    TestImageDevice device(path, false);
    ASSERT_TRUE(device.Blank(0));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(device.GetOpenMode(), ImageDeviceBase::OpenMode::Closed);

    // A file of the process that the system lets it open but never delete.
    const std::filesystem::path undeletable = "/proc/self/comm";
    if (!std::filesystem::exists(undeletable)) {
        GTEST_SKIP() << "no " << undeletable;
    }
    TestImageDevice stuck(undeletable, false);
    EXPECT_FALSE(stuck.Blank(0));
    EXPECT_EQ(Text(LastSense(stuck)), "03/51/00");
    EXPECT_EQ(DrvLib::GetDeviceErrorCode(stuck), 21);
}

} // namespace
