#include "drives/SectorFraming.h"

#include "foundation/KException.h"

#include "TestSupport.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using DrvLib::kRawSectorSize;
using DrvLib::RawSectorSpan;

using Sector = std::array<std::uint8_t, kRawSectorSize>;

// Loads a raw image from the shared fixtures; empty when it is missing.
std::vector<std::uint8_t> LoadRawImage(const std::string& relativePath) {
    const std::filesystem::path path = testsupport::SharedFixtures() / relativePath;
    if (!std::filesystem::exists(path)) {
        return {};
    }
    return testsupport::ReadAll(path);
}

const std::uint8_t* SectorAt(const std::vector<std::uint8_t>& image, std::size_t index) {
    return image.data() + index * kRawSectorSize;
}

// A sector whose bytes outside [begin, end) are junk, so the builder must write all of them.
Sector KeepOnly(const std::uint8_t* original, std::size_t begin, std::size_t end,
                std::uint8_t junk) {
    Sector sector;
    sector.fill(junk);
    std::copy(original + begin, original + end,
              sector.begin() + static_cast<std::ptrdiff_t>(begin));
    return sector;
}

// "" when equal, else where the first difference is.
std::string FirstDifference(const Sector& built, const std::uint8_t* expected, std::size_t index) {
    const auto mismatch = std::mismatch(built.begin(), built.end(), expected);
    if (mismatch.first == built.end()) {
        return {};
    }
    return "sector " + std::to_string(index) + " differs at byte " +
           std::to_string(mismatch.first - built.begin());
}

struct Mode1Image {
    const char* name;
    const char* path;
    std::size_t mode1Sectors; // leading Mode 1 sectors; 0 = the whole file
};

void PrintTo(const Mode1Image& image, std::ostream* out) {
    *out << image.path;
}

class Mode1RealImage : public testing::TestWithParam<Mode1Image> {};

// Every sector is rebuilt from its 2048 bytes of user data alone at the address of its LBA.
TEST_P(Mode1RealImage, RebuildsEverySectorByteForByte) {
    const auto image = LoadRawImage(GetParam().path);
    if (image.empty()) {
        GTEST_SKIP() << "shared fixture " << GetParam().path << " is missing";
    }
    ASSERT_EQ(image.size() % kRawSectorSize, 0u);
    const std::size_t count =
        GetParam().mode1Sectors != 0 ? GetParam().mode1Sectors : image.size() / kRawSectorSize;
    ASSERT_LE(count * kRawSectorSize, image.size());
    for (std::size_t i = 0; i < count; ++i) {
        Sector sector = KeepOnly(SectorAt(image, i), 16, 2064, 0xA5);
        DrvLib::BuildMode1Sector(sector, DrvLib::LbaToSectorAddress(static_cast<std::int32_t>(i)),
                                 true, true);
        ASSERT_EQ(FirstDifference(sector, SectorAt(image, i), i), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, Mode1RealImage,
    testing::Values(Mode1Image{"IsofsM1", "external/isofs-m1.bin", 0},
                    Mode1Image{"BinCueTrack1", "generated/bincue/fixture.bin", 384}),
    [](const testing::TestParamInfo<Mode1Image>& info) { return std::string(info.param.name); });

// Form 1 and Form 2 sectors come back from subheader and user data, once with the header and
// once without it over junk in bytes 0-15: Form 1 parity must not depend on the header.
TEST(SectorFraming, Mode2FormsRebuildVideoCdImage) {
    const auto image = LoadRawImage("generated/vcd/vcd2.bin");
    if (image.empty()) {
        GTEST_SKIP() << "shared fixture generated/vcd/vcd2.bin is missing";
    }
    ASSERT_EQ(image.size() % kRawSectorSize, 0u);
    std::size_t form1 = 0;
    std::size_t form2 = 0;
    std::size_t form2WithoutEdc = 0;
    for (std::size_t i = 0; i < image.size() / kRawSectorSize; ++i) {
        const std::uint8_t* original = SectorAt(image, i);
        const bool isForm2 = (original[18] & 0x20) != 0;
        const std::size_t userEnd = isForm2 ? 2348 : 2072;
        const MSF address = DrvLib::LbaToSectorAddress(static_cast<std::int32_t>(i));
        auto build = [&](Sector& sector, bool withHeader) {
            if (isForm2) {
                DrvLib::BuildMode2Form2Sector(sector, address, withHeader, true);
            } else {
                DrvLib::BuildMode2Form1Sector(sector, address, withHeader, true);
            }
        };
        Sector sector = KeepOnly(original, 16, userEnd, 0x5A);
        build(sector, true);
        ASSERT_EQ(FirstDifference(sector, original, i), "");

        Sector headerless = KeepOnly(original, 16, userEnd, 0xC3);
        build(headerless, false);
        ASSERT_TRUE(std::all_of(headerless.begin(), headerless.begin() + 16,
                                [](std::uint8_t b) { return b == 0xC3; }))
            << "sector " << i;
        ASSERT_TRUE(std::equal(headerless.begin() + 16, headerless.end(), original + 16))
            << "sector " << i;

        ++(isForm2 ? form2 : form1);
        if (isForm2 &&
            std::all_of(original + 2348, original + 2352, [](std::uint8_t b) { return b == 0; })) {
            ++form2WithoutEdc;
        }
    }
    EXPECT_EQ(form1, 300u);
    EXPECT_EQ(form2, 972u);
    // This image's Form 2 sectors all carry a real EDC, none the optional zero.
    EXPECT_EQ(form2WithoutEdc, 0u);
}

TEST(SectorFraming, LbaToSectorAddress) {
    struct Case {
        std::int32_t lba;
        MSF address;
    };
    // Below LBA -150 the lead-in counts down from 99:59:74.
    const Case cases[] = {
        {0, {0, 2, 0}},         {-150, {0, 0, 0}},   {16, {0, 2, 16}},     {4350, {1, 0, 0}},
        {449849, {99, 59, 74}}, {449850, {0, 0, 0}}, {-151, {99, 59, 74}}, {-11635, {97, 26, 65}},
    };
    for (const Case& c : cases) {
        const MSF got = DrvLib::LbaToSectorAddress(c.lba);
        EXPECT_EQ(got, c.address) << "lba " << c.lba << " gave " << int(got.minute) << ":"
                                  << int(got.second) << ":" << int(got.frame);
    }
}

TEST(SectorFraming, HeaderHoldsSyncBcdAddressAndMode) {
    const std::array<std::uint8_t, 12> sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    struct Case {
        MSF address;
        int mode;
        std::array<std::uint8_t, 4> header;
    };
    const Case cases[] = {
        {{0, 2, 0}, 1, {0x00, 0x02, 0x00, 0x01}},
        {{99, 59, 74}, 1, {0x99, 0x59, 0x74, 0x01}},
        {{12, 34, 56}, 2, {0x12, 0x34, 0x56, 0x02}},
    };
    for (const Case& c : cases) {
        Sector sector{};
        if (c.mode == 1) {
            DrvLib::BuildMode1Sector(sector, c.address, true, true);
        } else {
            DrvLib::BuildMode2Header(sector, c.address, true);
        }
        EXPECT_TRUE(std::equal(sync.begin(), sync.end(), sector.begin()));
        EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), sector.begin() + 12))
            << "mode " << c.mode << " at " << int(c.address.minute) << ":" << int(c.address.second)
            << ":" << int(c.address.frame);
    }
    // A header cannot hold minute 100.
    Sector sector{};
    EXPECT_THROW(DrvLib::BuildMode1Sector(sector, MSF(100, 0, 0), true, false), KException);
}

// Without their flags the builders leave the header and the EDC/ECC bytes as the caller gave
// them (a source's EDC of zero in Form 2, "no EDC", is kept).
TEST(SectorFraming, BuildersTouchOnlyWhatTheirFlagsAsk) {
    Sector pattern;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    std::fill(pattern.begin() + 2348, pattern.end(), 0);
    const MSF address{1, 2, 3};
    struct Case {
        const char* name;
        void (*build)(RawSectorSpan, MSF);
        std::size_t changedFrom; // bytes from here on may change; 2352 = none
    };
    const Case cases[] = {
        {"mode 1, nothing",
         [](RawSectorSpan s, MSF a) { DrvLib::BuildMode1Sector(s, a, false, false); }, 2352},
        {"mode 2 header, nothing",
         [](RawSectorSpan s, MSF a) { DrvLib::BuildMode2Header(s, a, false); }, 2352},
        {"form 1, nothing",
         [](RawSectorSpan s, MSF a) { DrvLib::BuildMode2Form1Sector(s, a, false, false); }, 2352},
        {"form 2, nothing",
         [](RawSectorSpan s, MSF a) { DrvLib::BuildMode2Form2Sector(s, a, false, false); }, 2352},
        {"form 1, EDC/ECC only",
         [](RawSectorSpan s, MSF a) { DrvLib::BuildMode2Form1Sector(s, a, false, true); }, 2072},
        {"form 2, EDC only",
         [](RawSectorSpan s, MSF a) { DrvLib::BuildMode2Form2Sector(s, a, false, true); }, 2348},
        {"mode 1, EDC/ECC only",
         [](RawSectorSpan s, MSF a) { DrvLib::BuildMode1Sector(s, a, false, true); }, 2064},
    };
    for (const Case& c : cases) {
        Sector sector = pattern;
        c.build(sector, address);
        EXPECT_TRUE(std::equal(sector.begin(),
                               sector.begin() + static_cast<std::ptrdiff_t>(c.changedFrom),
                               pattern.begin()))
            << c.name;
    }
    // With only the header asked for, nothing after byte 15 changes.
    Sector sector = pattern;
    DrvLib::BuildMode2Form2Sector(sector, address, true, false);
    EXPECT_TRUE(std::equal(sector.begin() + 16, sector.end(), pattern.begin() + 16));
    EXPECT_EQ(sector[15], 2);
}

// The EDC is a CRC without final inversion: over the protected bytes followed by their stored
// EDC it comes out zero, whatever the data.
TEST(SectorFraming, EdcOverDataAndItsStoredValueIsZero) {
    Sector sector;
    for (std::size_t i = 0; i < sector.size(); ++i) {
        sector[i] = static_cast<std::uint8_t>((i * i) >> 3);
    }
    DrvLib::BuildMode1Sector(sector, {0, 2, 0}, true, true);
    EXPECT_EQ(DrvLib::ComputeEdc(std::span<const std::uint8_t>(sector.data(), 2068)), 0u);
}

} // namespace
