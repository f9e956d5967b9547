#include "drives/CommandRecords.h"
#include "drives/DeviceRecord.h"
#include "drives/DeviceSpeed.h"
#include "drives/DiscID.h"
#include "drives/ImageDeviceBase.h"

#include "TestSupport.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace DrvLib;

// A 56-byte INQUIRY answer with the given texts (space-padded as drives pad them).
InquiryBlock InquiryAnswer(const char* vendor, const char* product, const char* revision) {
    InquiryBlock answer{};
    answer[0] = 0x05; // CD/DVD device
    answer[4] = 51;   // additional length: 56 bytes in all
    auto put = [&](std::size_t at, std::size_t width, const char* text) {
        std::memset(answer.data() + at, ' ', width);
        std::memcpy(answer.data() + at, text, std::min(width, std::strlen(text)));
    };
    put(8, 8, vendor);
    put(16, 16, product);
    put(32, 4, revision);
    return answer;
}

TEST(DeviceRecord, TextsFromInquiryKeepTheirTrailingSpaces) {
    DeviceRecord record;
    EXPECT_TRUE(record.name.IsEmpty());
    EXPECT_EQ(record.vendor[0], 0);
    record.name = KString("E:");
    record.adapter = 1;
    const InquiryBlock answer = InquiryAnswer("HL-DT-ST", "DVDRAM GH24NSB0", "LN01");
    record.SetInquiry(answer);
    EXPECT_STREQ(record.vendor, "HL-DT-ST");
    EXPECT_STREQ(record.product, "DVDRAM GH24NSB0 ");
    EXPECT_STREQ(record.revision, "LN01");
    EXPECT_EQ(0, std::memcmp(record.inquiry, answer.data(), answer.size()));
    EXPECT_EQ(record.inquiry[56], 0);
    EXPECT_EQ(record.Describe().Utf8String(), "E: [1:0:0] HL-DT-ST DVDRAM GH24NSB0  LN01");
    EXPECT_EQ(record.LogText().Utf8String(), "E: HL-DT-ST DVDRAM GH24NSB0");

    // Vendor trailing blanks stay inside the log text; only the ends are trimmed.
    record.SetIdentity("TDK     ", "CDRW321040X", "1.0");
    EXPECT_EQ(record.LogText().Utf8String(), "E: TDK      CDRW321040X");

    // A copy is a whole copy.
    const DeviceRecord copy = record;
    EXPECT_EQ(copy.Describe(), record.Describe());
}

TEST(DeviceRecord, AShortInquiryAnswerFillsOnlyWhatItHolds) {
    const InquiryBlock full = InquiryAnswer("VENDOR", "PRODUCT", "0001");
    const struct {
        std::size_t returned;
        std::uint8_t additionalLength;
        const char* vendor;
        const char* product;
        const char* revision;
    } cases[] = {
        {56, 51, "VENDOR  ", "PRODUCT         ", "0001"},
        {20, 51, "VENDOR  ", "PROD", ""}, // the drive sent 20 bytes
        {56, 11, "VENDOR  ", "", ""},     // it declares 16 bytes
        {56, 30, "VENDOR  ", "PRODUCT         ", "000"},
        {4, 51, "", "", ""}, // not even the length byte
        {0, 0, "", "", ""},
    };
    for (const auto& c : cases) {
        InquiryBlock answer = full;
        answer[4] = c.additionalLength;
        DeviceRecord record;
        record.SetIdentity("OLD", "OLD", "OLD");
        record.SetInquiry(std::span<const std::uint8_t>(answer.data(), c.returned));
        SCOPED_TRACE(c.returned);
        EXPECT_STREQ(record.vendor, c.vendor);
        EXPECT_STREQ(record.product, c.product);
        EXPECT_STREQ(record.revision, c.revision);
        EXPECT_EQ(record.inquiry[c.returned == 0 ? 0 : c.returned - 1],
                  c.returned == 0 ? 0 : answer[c.returned - 1]);
    }
}

TEST(CommandRecords, StatusBlockAndBuffer) {
    EXPECT_TRUE((CommandStatus{4, 0, 8}).IsBusy());
    EXPECT_FALSE((CommandStatus{4, 0, 2}).IsBusy());
    EXPECT_FALSE((CommandStatus{4, 1, 8}).IsBusy());
    EXPECT_FALSE((CommandStatus{1, 0, 8}).IsBusy());

    CommandBlock read10(0x28, 10);
    read10.SetBigEndian32(2, 0x00012345);
    read10.SetBigEndian16(7, 32);
    const std::array<std::uint8_t, 12> expected = {0x28, 0, 0x00, 0x01, 0x23, 0x45,
                                                   0,    0, 0x20, 0,    0,    0};
    EXPECT_EQ(0, std::memcmp(read10.bytes, expected.data(), expected.size()));
    EXPECT_EQ(read10.length, 10);
    CommandBlock cue(0x5D, 10);
    cue.SetBigEndian24(6, 5 * 8);
    EXPECT_EQ(cue[6], 0);
    EXPECT_EQ(cue[7], 0);
    EXPECT_EQ(cue[8], 40);
    EXPECT_EQ(LowByte(0x1234), 0x34);
    EXPECT_EQ(HighByte(0x1234), 0x12);
    EXPECT_EQ(HighWord(0x12345678), 0x1234);
    EXPECT_EQ(LowWord(0x12345678), 0x5678);

    ByteBuffer none;
    EXPECT_FALSE(none.HasData());
    none.Zero();
    ByteBuffer own;
    own.Allocate(16);
    EXPECT_EQ(own.Size(), 16u);
    EXPECT_EQ(own.Data()[15], 0);
    std::array<std::uint8_t, 4> memory = {1, 2, 3, 4};
    ByteBuffer view(memory.data(), 4);
    view.Zero();
    EXPECT_EQ(memory, (std::array<std::uint8_t, 4>{}));
}

TEST(CommandRecords, WriteParametersPageFields) {
    WriteParametersPage page;
    page.SetBufferUnderrunProtection(true);
    page.SetLinkSizeValid(true);
    page.SetTestWrite(true);
    page.SetWriteType(WriteParametersPage::kRaw);
    page.SetMultiSession(3);
    page.SetFixedPacket(true);
    page.SetCopy(true);
    page.SetTrackMode(4);
    page.SetDataBlockType(8);
    page.SetLinkSize(7);
    page.SetHostApplicationCode(0x3F);
    page.SetSessionFormat(0x20);
    page.SetPacketSize(0x01020304);
    page.SetAudioPauseLength(150);
    page.SetCatalogue("0123456789012");
    page.SetIsrc("USABC1234567");
    const std::uint8_t* b = page.bytes;
    EXPECT_EQ(b[2], 0x73);
    EXPECT_EQ(b[3], 0xF4);
    EXPECT_EQ(b[4], 0x08);
    EXPECT_EQ(b[5], 7);
    EXPECT_EQ(b[7], 0x3F);
    EXPECT_EQ(b[8], 0x20);
    EXPECT_EQ(0, std::memcmp(b + 10, "\x01\x02\x03\x04\x00\x96", 6));
    EXPECT_EQ(b[16], 0x80);
    EXPECT_EQ(0, std::memcmp(b + 17, "0123456789012\0\0", 15));
    EXPECT_EQ(b[32], 0x80);
    EXPECT_EQ(0, std::memcmp(b + 33, "USABC1234567\0\0\0", 15));
    EXPECT_TRUE(page.BufferUnderrunProtection() && page.LinkSizeValid() && page.TestWrite() &&
                page.FixedPacket() && page.Copy() && page.CatalogueValid() && page.IsrcValid());
    EXPECT_EQ(page.WriteType(), 3);
    EXPECT_EQ(page.MultiSession(), 3);
    EXPECT_EQ(page.TrackMode(), 4);
    EXPECT_EQ(page.PacketSize(), 0x01020304u);
    EXPECT_EQ(page.AudioPauseLength(), 150);
    page.SetCatalogue("");
    page.SetTestWrite(false);
    page.SetMultiSession(0);
    EXPECT_EQ(b[2], 0x63);
    EXPECT_EQ(b[3], 0x34);
    EXPECT_FALSE(page.CatalogueValid());
    EXPECT_EQ(b[17], 0);
}

TEST(DeviceSpeed, SpeedsWithinTwoKilobytesAreOne) {
    EXPECT_TRUE(DeviceSpeed::Equal(7056, 7055));
    EXPECT_TRUE(DeviceSpeed::Equal(7056, 7054));
    EXPECT_TRUE(DeviceSpeed::Less(7053, 7056));
    EXPECT_TRUE(DeviceSpeed::Greater(7059, 7056));
    EXPECT_TRUE(DeviceSpeed::LessOrEqual(7058, 7056));
    EXPECT_TRUE(DeviceSpeed::GreaterOrEqual(7054, 7056));
    EXPECT_TRUE(DeviceSpeed::NotEqual(-1, 176));
    DeviceSpeedSet speeds;
    for (std::int32_t s : {7056, 7055, 5645, 5646, 7058}) {
        speeds.insert(s);
    }
    std::vector<std::int32_t> kept;
    for (const DeviceSpeed& s : speeds) {
        kept.push_back(s.kbPerSecond);
    }
    EXPECT_EQ(kept, (std::vector<std::int32_t>{5645, 7056}));
}

// An image whose sector n is filled with n (mod 256), with a given capacity in sectors.
class PatternImage : public ImageDeviceBase {
public:
    PatternImage(const std::filesystem::path& path, std::size_t sectors)
        : ImageDeviceBase(KString(path.string()), false) {
        std::vector<std::uint8_t> bytes(sectors * 2048);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i / 2048);
        }
        testsupport::WriteAll(path, bytes);
    }
    bool ReadDiscInformation(DiscInformationBlock&) override { return Invalid(); }
    bool ReadTrackInformation(std::uint16_t, TrackInformationBlock&, std::uint8_t) override {
        return Invalid();
    }
    MediumType GetMediumType() override { return MediumCode::CdR; }
    bool WriteImageSectors(std::int32_t, std::uint32_t, const ByteBuffer&) override {
        return Invalid();
    }
};

class OtherDiscID : public IDiscID {
public:
    bool Equals(const IDiscID&) const override { return true; }
};

TEST(DiscID, IdentityIsTheFirstSessionAndThreeSectors) {
    testsupport::TempDir dir;
    PatternImage disc(dir / "disc.iso", 200);
    PatternImage other(dir / "other.iso", 200);
    std::vector<std::uint8_t> changed = testsupport::ReadAll(dir / "other.iso");
    changed[32 * 2048 + 100] ^= 1;
    testsupport::WriteAll(dir / "other.iso", changed);

    const auto cd = ReadDiscID(disc, MediumCode::CdR, 1, 2);
    const auto sameAsDvd = ReadDiscID(disc, MediumCode::DvdR, 1, 2);
    ASSERT_TRUE(cd && sameAsDvd);
    EXPECT_EQ(cd->Sector(0)[0], 16);
    EXPECT_EQ(cd->Sector(1)[2047], 32);
    EXPECT_EQ(cd->Sector(2)[0], 128);
    EXPECT_TRUE(cd->Equals(*sameAsDvd));
    EXPECT_FALSE(cd->Equals(*ReadDiscID(disc, MediumCode::CdR, 2, 2)));
    EXPECT_FALSE(cd->Equals(*ReadDiscID(other, MediumCode::CdR, 1, 2)));
    EXPECT_FALSE(cd->Equals(OtherDiscID()));

    // Without a last session nothing is read: three zero sectors.
    const auto blank = ReadDiscID(disc, MediumCode::CdR, 1, 0);
    EXPECT_EQ(blank->Sector(0), SingleDiscID::SectorCopy{});
    EXPECT_TRUE(blank->Equals(*ReadDiscID(other, MediumCode::CdRw, 1, 0)));

    // A sector that cannot be read stays zero.
    PatternImage small(dir / "small.iso", 40);
    const auto partial = ReadDiscID(small, MediumCode::CdR, 1, 1);
    EXPECT_EQ(partial->Sector(1)[0], 32);
    EXPECT_EQ(partial->Sector(2), SingleDiscID::SectorCopy{});
}

} // namespace
