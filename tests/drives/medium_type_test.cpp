#include "drives/MediumType.h"

#include "foundation/KException.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

using DrvLib::MediumType;

// Family flags of one code, as the medium table states them.
enum Family : unsigned {
    CD = 1u << 0,
    DVD = 1u << 1,
    BD = 1u << 2,
    HDDVD = 1u << 3,
    Overwritable = 1u << 4,
    Rewritable = 1u << 5,
    Recordable = 1u << 6,
};

struct MediumRow {
    int code;
    const char* name;
    unsigned families;
    double oneX;
};

constexpr unsigned R = Recordable;

const MediumRow kMedia[] = {
    {0, "UNKNOWN", R, 176.4},
    {1, "CD-ROM", CD, 176.4},
    {2, "CD-R", CD | R, 176.4},
    {3, "CD-RW", CD | Rewritable | R, 176.4},
    {4, "DVD-ROM", DVD, 1385},
    {5, "DVD-R", DVD | R, 1385},
    {6, "DVD-RAM", DVD | Overwritable | Rewritable | R, 1385},
    {7, "DVD-RW Restricted Overwrite", DVD | Rewritable | R, 1385},
    {8, "DVD-RW", DVD | Rewritable | R, 1385},
    {9, "DVD-RW Sequential Recording", DVD | Rewritable | R, 1385},
    {10, "DVD+RW", DVD | Overwritable | Rewritable | R, 1385},
    {11, "DVD+R", DVD | R, 1385},
    {12, "DDCD-ROM", R, 176.4},
    {13, "DDCD-R", R, 176.4},
    {14, "DDCD-RW", R, 176.4},
    {15, "DVD+R DL", DVD | R, 1385},
    {16, "DVD+RW DL", DVD | Overwritable | Rewritable | R, 1385},
    {17, "DVD-R DL", DVD | R, 1385},
    {18, "BD-R", BD | R, 4495.5},
    {19, "BD-RE", BD | Overwritable | Rewritable | R, 4495.5},
    {20, "BD-ROM", BD, 4495.5},
    {21, "BD-R RRM", BD | R, 4495.5},
    {22, "HD DVD-R", HDDVD | R, 176.4},
    {23, "HD DVD-RW", HDDVD | R, 176.4},
    {24, "HD DVD-ROM", HDDVD, 176.4},
    {25, "HD DVD-RAM", R, 176.4},
    {26, "HD DVD-R DL", R, 176.4},
    {27, "HD DVD-RW DL", R, 176.4},
};

TEST(MediumType, NamesFamiliesAndOneXSpeedOfEveryCode) {
    ASSERT_EQ(std::size(kMedia), DrvLib::kMediumCodeCount);
    for (const MediumRow& row : kMedia) {
        const MediumType m(static_cast<std::uint8_t>(row.code));
        SCOPED_TRACE(row.name);
        EXPECT_EQ(m.GetCode(), row.code);
        EXPECT_EQ(m.Name().Utf8String(), row.name);
        EXPECT_EQ(m.IsCD(), (row.families & CD) != 0);
        EXPECT_EQ(m.IsDVD(), (row.families & DVD) != 0);
        EXPECT_EQ(m.IsBD(), (row.families & BD) != 0);
        EXPECT_EQ(m.IsHDDVD(), (row.families & HDDVD) != 0);
        EXPECT_EQ(m.IsOverwritable(), (row.families & Overwritable) != 0);
        EXPECT_EQ(m.IsRewritable(), (row.families & Rewritable) != 0);
        EXPECT_EQ(m.IsRecordable(), (row.families & Recordable) != 0);
        EXPECT_DOUBLE_EQ(m.OneXSpeed(), row.oneX);
        EXPECT_TRUE(m.Is(static_cast<DrvLib::MediumCode>(row.code)));
        EXPECT_TRUE(m.IsNot(static_cast<DrvLib::MediumCode>((row.code + 1) % 28)));
    }
}

TEST(MediumType, NameOfACodeBeyondTheTableIsAFailedCheck) {
    for (int code : {28, 255}) {
        try {
            (void)MediumType(static_cast<std::uint8_t>(code)).Name();
            ADD_FAILURE() << "code " << code << " has a name";
        } catch (const KException& e) {
            EXPECT_EQ(e.GetCode(), 4);
        }
    }
    EXPECT_EQ(MediumType().GetCode(), 0);
}

TEST(MediumType, ProfilesGiveTheirCodes) {
    const struct {
        std::uint16_t profile;
        int code;
    } cases[] = {
        {0x0008, 1},  {0x0009, 2},  {0x000A, 3},  {0x0010, 4},  {0x0011, 5},  {0x0012, 6},
        {0x0013, 7},  {0x0014, 9},  {0x001A, 10}, {0x001B, 11}, {0x0020, 12}, {0x0021, 13},
        {0x0022, 14}, {0x002B, 15}, {0x002A, 16}, {0x0015, 17}, {0x0016, 17}, {0x0041, 18},
        {0x0043, 19}, {0x0040, 20}, {0x0042, 21}, {0x0051, 22}, {0x0053, 23}, {0x0050, 24},
        {0x0052, 25}, {0x0058, 26}, {0x005A, 27}, {0x0000, 0},  {0x0044, 0},  {0xFFFF, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DrvLib::MediumTypeOfProfile(c.profile).GetCode(), c.code)
            << "profile " << std::hex << c.profile;
    }
    // Only the 27 listed profiles name a medium, and none names plain DVD-RW (8).
    int named = 0;
    for (std::uint32_t p = 0; p <= 0xFFFF; ++p) {
        const MediumType m = DrvLib::MediumTypeOfProfile(static_cast<std::uint16_t>(p));
        named += m.GetCode() != 0 ? 1 : 0;
        EXPECT_NE(m.GetCode(), 8);
    }
    EXPECT_EQ(named, 27);
}

} // namespace
