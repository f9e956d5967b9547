#include "foundation/AutoPtr.h"
#include "foundation/ByteOrder.h"
#include "foundation/Crc16.h"
#include "foundation/KException.h"
#include "foundation/MSF.h"
#include "foundation/Mixins.h"
#include "foundation/SectorsPer64K.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string Text(const MSF& m) {
    return KFormat::Narrow("%02d:%02d:%02d", m.minute, m.second, m.frame);
}

TEST(MSF, FromFramesAndBack) {
    struct Case {
        std::int32_t lba;
        const char* msf;
    };
    // Program-area addresses map back to lba + 150, lead-in addresses (minute 90 and up) to
    // the lba itself.
    const Case cases[] = {
        {0, "00:02:00"},      {-150, "00:00:00"},   {-100, "00:00:50"},
        {16, "00:02:16"},     {449849, "99:59:74"}, {-151, "99:59:74"},
        {-11625, "97:27:00"}, {-45150, "90:00:00"}, {359849, "79:59:74"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        const MSF m = MSF::FromFrames(c.lba, 150);
        EXPECT_EQ(Text(m), c.msf);
        std::uint8_t mm = 0, ss = 0, ff = 0;
        FramesToMsf(c.lba, 150, mm, ss, ff);
        EXPECT_EQ(MSF(mm, ss, ff), m);
    }
    for (std::int32_t lba : {-45150, -11625, -151}) {
        EXPECT_EQ(MsfToFrames(MSF::FromFrames(lba, 150)), lba);
    }
    for (std::int32_t lba : {-150, 0, 16, 359849}) {
        EXPECT_EQ(MsfToFrames(MSF::FromFrames(lba, 150)) - 150, lba);
    }
    EXPECT_EQ(MsfToFrames(0, 2, 0), 150);
    EXPECT_EQ(MsfToFrames(90, 0, 0), -45150);
    EXPECT_EQ(MsfToFrames(99, 59, 74), -151);
    EXPECT_EQ(MsfToFrames(89, 59, 74), 404999);
    EXPECT_EQ(MsfToFrames(std::uint32_t{0x00040200}), 154); // minute in the lowest byte
    EXPECT_EQ(FramesToTimeText(3 * 4500 + 4 * 75 + 5), u"03:04:05");
    EXPECT_EQ(FramesToTimeText(0), u"00:00:00");
}

TEST(MSF, Arithmetic) {
    MSF m(0, 59, 74);
    EXPECT_EQ(Text(++m), "01:00:00");
    m = MSF(99, 59, 74);
    EXPECT_EQ(Text(++m), "00:00:00");
    EXPECT_EQ(Text(--m), "99:59:74");
    m = MSF(0, 1, 0);
    EXPECT_EQ(Text(m--), "00:01:00");
    EXPECT_EQ(Text(m), "00:00:74");
    EXPECT_EQ(Text(MSF(0, 59, 50) + MSF(0, 0, 30)), "01:00:05");
    EXPECT_EQ(Text(MSF(1, 30, 40) + MSF(2, 45, 70)), "04:16:35");
    EXPECT_EQ(Text(MSF(1, 0, 5) - MSF(0, 59, 50)), "00:00:30");
    // 99:59:74 minus a lead-in start, as the lead-in writer counts its frames.
    EXPECT_EQ(MsfToFrames(MSF(99, 59, 74) - MSF(97, 27, 0)) + 1, 11475);
    EXPECT_TRUE(MSF().IsZero());
    EXPECT_TRUE(MSF(0, 0, 1).IsNonZero());
    EXPECT_LT(MSF(0, 59, 74), MSF(1, 0, 0));
    EXPECT_LE(MSF(1, 2, 3), MSF(1, 2, 3));
    EXPECT_LT(MSF(1, 2, 3), MSF(1, 3, 0));
    EXPECT_FALSE(MSF(2, 0, 0) < MSF(1, 59, 74));
}

TEST(MSF, Bcd) {
    EXPECT_EQ(ToBcd(59), 0x59);
    EXPECT_EQ(ToBcd(0), 0x00);
    EXPECT_EQ(ToBcd(99), 0x99);
    MSF m(12, 34, 56);
    m.ToBcd();
    EXPECT_EQ(m, MSF(0x12, 0x34, 0x56));
    try {
        ToBcd(100);
        FAIL() << "no exception";
    } catch (const KException& e) {
        EXPECT_EQ(e.GetCode(), 4);
    }
    MSF big(100, 0, 0);
    EXPECT_THROW(big.ToBcd(), KException);
    EXPECT_EQ(big, MSF(100, 0, 0));
}

TEST(Crc16, CcittCheckValues) {
    const char* digits = "123456789";
    EXPECT_EQ(UpdateCrc16(0, digits, 9), 0x31C3);
    EXPECT_EQ(UpdateCrc16(0, "abc", 3), 0x9DD6);
    EXPECT_EQ(UpdateCrc16(UpdateCrc16(0, digits, 4), digits + 4, 5), 0x31C3);
    EXPECT_EQ(UpdateCrc16(0xFFFF, digits, 9), 0x29B1);
    EXPECT_EQ(UpdateCrc16(0x1234, digits, 0), 0x1234);
}

TEST(CommonValues, ByteSwapsAndSectorChunks) {
    static_assert(ByteSwap16(0x1234) == 0x3412);
    static_assert(ByteSwap32(0x12345678) == 0x78563412);
    EXPECT_EQ(SectorsPer64K(2048), 32u);
    EXPECT_EQ(SectorsPer64K(2352), 27u);
    EXPECT_EQ(SectorsPer64K(2336), 28u);
    EXPECT_THROW(SectorsPer64K(0), KException);
}

TEST(KException, CarriesCodeAndMessage) {
    const KException e(16, KString(u"Fichier \u00E9"));
    EXPECT_EQ(e.GetCode(), 16);
    EXPECT_EQ(e.GetMessage(), u"Fichier \u00E9");
    EXPECT_STREQ(e.what(), "Fichier \xC3\xA9");
    const KException copy = e;
    EXPECT_EQ(copy.GetCode(), 16);
    EXPECT_STREQ(copy.what(), e.what());

    EXPECT_NO_THROW(CheckOrThrow(true, "unused"));
    try {
        CheckOrThrow(false, "Invalid device");
        FAIL() << "no exception";
    } catch (const std::exception& caught) {
        const auto* k = dynamic_cast<const KException*>(&caught);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->GetCode(), KException::kCheckFailed);
        EXPECT_EQ(k->GetMessage(), u"Invalid device");
    }
    int value = 5;
    EXPECT_EQ(EnsurePointer(&value, "Invalid buffer"), &value);
    EXPECT_THROW(EnsurePointer(static_cast<int*>(nullptr), "Invalid buffer"), KException);
    EXPECT_TRUE(KException(4).GetMessage().IsEmpty());
    EXPECT_THROW(CheckOrThrow(false, nullptr), KException);
}

class Counted : public PolymorphicMix {};

class Tracked : public Counted {
public:
    explicit Tracked(int& deaths) : deaths_(deaths) {}
    ~Tracked() override { ++deaths_; }

private:
    int& deaths_;
};

TEST(AutoPtr, OwnsOneObject) {
    int deaths = 0;
    {
        AutoPtr<Counted> p(new Tracked(deaths));
        Counted* raw = p.Get();
        p.Reset(raw); // the same object: kept
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(p.Get(), raw);
        p.Reset(new Tracked(deaths));
        EXPECT_EQ(deaths, 1);
        AutoPtr<Counted> released(p.Release());
        EXPECT_EQ(p.Get(), nullptr);
        p.Reset(nullptr);
        EXPECT_EQ(deaths, 1);
        AutoPtr<Counted> moved = std::move(released);
        EXPECT_EQ(released.Get(), nullptr);
        EXPECT_NE(moved.Get(), nullptr);
        AutoPtr<Tracked> derived(new Tracked(deaths));
        moved = std::move(derived);
        EXPECT_EQ(deaths, 2);
    }
    EXPECT_EQ(deaths, 3); // through the virtual destructor
    AutoPtr<std::uint8_t[]> buffer(new std::uint8_t[16]());
    buffer.Get()[15] = 1;
    EXPECT_EQ(buffer[15], 1);
}

} // namespace
