#include "drives/SectorScrambler.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <gtest/gtest.h>

namespace {

using Sector = std::array<std::uint8_t, DrvLib::kRawSectorSize>;

// Scrambling a zero sector gives the sequence itself in bytes 12-2351.
Sector ScrambledZeros() {
    Sector sector{};
    DrvLib::ScrambleSector(sector);
    return sector;
}

bool SequenceBit(const Sector& sector, std::size_t n) {
    return ((sector[12 + n / 8] >> (n % 8)) & 1u) != 0;
}

TEST(SectorScrambler, SequenceFollowsTheShiftRegister) {
    const Sector sector = ScrambledZeros();
    EXPECT_TRUE(std::all_of(sector.begin(), sector.begin() + 12, [](auto b) { return b == 0; }))
        << "the sync is not scrambled";
    const std::array<std::uint8_t, 8> start = {0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), sector.begin() + 12));
    // x^15 + x + 1: every output bit is the XOR of the bits 15 and 14 places before it. With the
    // preset's first 15 bits this fixes the whole sequence.
    const std::size_t bits = (DrvLib::kRawSectorSize - 12) * 8;
    for (std::size_t n = 0; n + 15 < bits; ++n) {
        ASSERT_EQ(SequenceBit(sector, n + 15), SequenceBit(sector, n) != SequenceBit(sector, n + 1))
            << "bit " << n + 15;
    }
}

TEST(SectorScrambler, ScramblingTwiceGivesTheSectorBack) {
    Sector original;
    for (std::size_t i = 0; i < original.size(); ++i) {
        original[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    }
    Sector sector = original;
    DrvLib::ScrambleSector(sector);
    EXPECT_NE(sector, original);
    DrvLib::ScrambleSector(sector);
    EXPECT_EQ(sector, original);
}

} // namespace
