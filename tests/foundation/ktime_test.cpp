#include "foundation/KTime.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

// Local time is pinned for every case of this program.
class KTimeTest : public ::testing::Test {
protected:
    void SetUp() override { UseZone("UTC"); }
    void TearDown() override { UseZone("UTC"); }
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
};

TEST_F(KTimeTest, LocalFieldsAndFileTime) {
    const KTime t(2008, 3, 5, 14, 7, 9);
    EXPECT_EQ(t.GetValue(), 1204726029);
    EXPECT_EQ(t.GetYear(), 2008);
    EXPECT_EQ(t.GetMonth(), 3);
    EXPECT_EQ(t.GetDay(), 5);
    EXPECT_EQ(t.GetHour(), 14);
    EXPECT_EQ(t.GetMinute(), 7);
    EXPECT_EQ(t.GetSecond(), 9);

    const tagFileTime ft = MakeFileTime(t);
    EXPECT_EQ(ft.Year, 108);
    EXPECT_EQ(ft.Month, 3);
    EXPECT_EQ(ft.Day, 5);
    EXPECT_EQ(ft.Hour, 14);
    EXPECT_EQ(ft.Minute, 7);
    EXPECT_EQ(ft.Second, 9);
    EXPECT_EQ(KTime::FromFileTime(ft).GetValue(), t.GetValue());
    tagFileTime set{};
    SetFileTime(set, t);
    EXPECT_EQ(std::memcmp(&set, &ft, sizeof ft), 0);

    std::tm tm{};
    ASSERT_EQ(t.ToLocal(&tm), &tm);
    EXPECT_EQ(tm.tm_wday, 3);
    ASSERT_NE(t.ToLocal(), nullptr);
    EXPECT_EQ(t.ToLocal()->tm_yday, 64);
}

TEST_F(KTimeTest, FollowsTheLocalZone) {
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    const KTime winter(2008, 3, 5, 14, 7, 9);
    EXPECT_EQ(winter.GetValue(), 1204722429);
    const KTime summer(2008, 7, 1, 12, 0, 0);
    EXPECT_EQ(summer.GetValue(), 1214906400);
    EXPECT_EQ(MakeFileTime(KTime(1204722429)).Hour, 14);
    EXPECT_EQ(KTime(1204722429).Format(u"%H:%M:%S %Z"), u"14:07:09 CET");
}

TEST_F(KTimeTest, Format) {
    const KTime t(2008, 3, 5, 14, 7, 9);
    EXPECT_EQ(t.Format(u"%Y-%m-%d %H:%M:%S"), u"2008-03-05 14:07:09");
    EXPECT_EQ(t.Format(u"%H:%M:%S "), u"14:07:09 ");
    // The engine's own locale: English names whatever the process locale is.
    EXPECT_EQ(t.Format(u"%A %B"), u"Wednesday March");
    EXPECT_EQ(t.Format(u"\u20AC %Y \u00E9"), u"\u20AC 2008 \u00E9");
    EXPECT_TRUE(t.Format(u"").IsEmpty());
    EXPECT_EQ(t.Format(KString(255, u'x')).Length(), 255);
    EXPECT_TRUE(t.Format(KString(256, u'x')).IsEmpty());
    EXPECT_EQ(t.Format(KString(255, u'\u20AC')).Length(), 255);
}

TEST_F(KTimeTest, InvalidValues) {
    const KTime invalid(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(invalid.ToLocal(), nullptr);
    EXPECT_EQ(invalid.GetYear(), 0);
    EXPECT_EQ(invalid.GetMonth(), 0);
    EXPECT_EQ(invalid.GetDay(), 0);
    EXPECT_EQ(invalid.GetHour(), -1);
    EXPECT_EQ(invalid.GetMinute(), -1);
    EXPECT_EQ(invalid.GetSecond(), -1);
    EXPECT_TRUE(invalid.Format(u"%Y").IsEmpty());
    const tagFileTime zero = MakeFileTime(invalid);
    EXPECT_EQ(zero.Year + zero.Month + zero.Day + zero.Hour + zero.Minute + zero.Second, 0);

    EXPECT_EQ(KTime(std::numeric_limits<int>::min(), 1, 1, 0, 0, 0).GetYear(), 0);
    // One second before 1970 is a real time, though mktime answers -1 for it.
    const KTime before(1969, 12, 31, 23, 59, 59);
    EXPECT_EQ(before.GetValue(), -1);
    EXPECT_EQ(before.GetYear(), 1969);
    // Years beyond the record's byte are kept at its ends.
    EXPECT_EQ(MakeFileTime(KTime(2200, 1, 1, 0, 0, 0)).Year, 255);
    EXPECT_EQ(MakeFileTime(KTime(1850, 1, 1, 0, 0, 0)).Year, 0);
}

TEST_F(KTimeTest, NowAndOrder) {
    const std::time_t before = std::time(nullptr);
    const KTime now = KTime::Now();
    EXPECT_GE(now.GetValue(), before);
    EXPECT_LE(now.GetValue(), std::time(nullptr));
    tagFileTime ft{};
    SetFileTimeNow(ft);
    EXPECT_GE(ft.Year, 124);
    EXPECT_GE(ft.Month, 1);

    const KTime a(100), b(200);
    EXPECT_TRUE(a.IsLessThan(b));
    EXPECT_FALSE(b.IsLessThan(a));
    EXPECT_TRUE(b.IsGreaterThan(a));
    EXPECT_FALSE(a.IsGreaterThan(a));
    EXPECT_TRUE(KTime(-5).IsLessThan(a));
}

} // namespace
