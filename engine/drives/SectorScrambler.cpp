#include "drives/SectorScrambler.h"

#include <array>

namespace DrvLib {
namespace {

constexpr std::size_t kScrambledOffset = 12;
constexpr std::size_t kScrambledSize = kRawSectorSize - kScrambledOffset;

// The register shifts toward bit 0, which is the output bit; the XOR of its two lowest stages
// enters at bit 14 (x^15 + x + 1). Output bits fill each byte from its least significant bit.
constexpr std::array<std::uint8_t, kScrambledSize> MakeScrambleSequence() {
    std::array<std::uint8_t, kScrambledSize> sequence{};
    unsigned shiftRegister = 0x0001;
    for (auto& byte : sequence) {
        unsigned value = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            value |= (shiftRegister & 1u) << bit;
            const unsigned feedback = (shiftRegister ^ (shiftRegister >> 1)) & 1u;
            shiftRegister = (shiftRegister >> 1) | (feedback << 14);
        }
        byte = static_cast<std::uint8_t>(value);
    }
    return sequence;
}

constexpr std::array<std::uint8_t, kScrambledSize> kScrambleSequence = MakeScrambleSequence();

} // namespace

void ScrambleSector(RawSectorSpan sector) {
    std::uint8_t* data = sector.data() + kScrambledOffset;
    for (std::size_t i = 0; i < kScrambledSize; ++i) {
        data[i] ^= kScrambleSequence[i];
    }
}

} // namespace DrvLib
