#include "drives/SectorFraming.h"

#include <array>
#include <cstring>

namespace DrvLib {
namespace {

// Sector layout.
constexpr std::size_t kHeaderOffset = 12;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kSubheaderOffset = 16;
constexpr std::size_t kMode1EdcOffset = 2064;
constexpr std::size_t kMode1ZeroOffset = 2068;
constexpr std::size_t kMode1ZeroSize = 8;
constexpr std::size_t kForm1EdcOffset = 2072;
constexpr std::size_t kForm2EdcOffset = 2348;
constexpr std::size_t kParityPOffset = 2076;
constexpr std::size_t kParityQOffset = 2248;

constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// 100 minutes of 75 frames a second.
constexpr std::int64_t kAddressSpaceFrames = 100 * 60 * 75;
constexpr std::int64_t kLbaOffset = 150;

void WriteHeader(std::uint8_t* sector, MSF address, std::uint8_t mode) {
    address.ToBcd();
    std::memcpy(sector, kSync.data(), kSync.size());
    sector[12] = address.minute;
    sector[13] = address.second;
    sector[14] = address.frame;
    sector[15] = mode;
}

void StoreLittleEndian32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t LoadLittleEndian32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// --- EDC ---------------------------------------------------------------------------------------
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1) = x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1,
// bit-reversed because the bytes are fed least significant bit first.
constexpr std::uint32_t kEdcPolynomialReflected = 0xD8018001u;

// Table k gives the CRC of a byte followed by k zero bytes, so eight bytes are folded per step.
constexpr std::size_t kEdcSlices = 8;
using EdcTables = std::array<std::array<std::uint32_t, 256>, kEdcSlices>;

constexpr EdcTables MakeEdcTables() {
    EdcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? kEdcPolynomialReflected : 0u);
        }
        tables[0][i] = crc;
    }
    for (std::size_t slice = 1; slice < kEdcSlices; ++slice) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = tables[slice - 1][i];
            tables[slice][i] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr EdcTables kEdcTables = MakeEdcTables();

// --- RSPC over GF(2^8), field polynomial x^8 + x^4 + x^3 + x^2 + 1, primitive element 2 ---------
constexpr unsigned kFieldPolynomialLow = 0x1D;

constexpr std::uint8_t GfMultiply(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0;
    unsigned x = a;
    for (unsigned y = b; y != 0; y >>= 1) {
        if ((y & 1u) != 0) {
            product ^= x;
        }
        x <<= 1;
        if ((x & 0x100u) != 0) {
            x ^= 0x100u | kFieldPolynomialLow;
        }
    }
    return static_cast<std::uint8_t>(product);
}

// Solving the two check equations of a code word for its parity symbols ends in a division by
// (1 + alpha) = 3; this table does it.
constexpr std::array<std::uint8_t, 256> MakeDivideByThree() {
    std::uint8_t inverse = 1;
    while (GfMultiply(3, inverse) != 1) {
        ++inverse;
    }
    std::array<std::uint8_t, 256> table{};
    for (unsigned x = 0; x < 256; ++x) {
        table[x] = GfMultiply(static_cast<std::uint8_t>(x), inverse);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDivideByThree = MakeDivideByThree();

// Eight field elements in one word: each byte lane times alpha. The mask keeps the shifted bits
// inside their lane, so the result does not depend on the machine's byte order.
inline std::uint64_t TimesAlpha(std::uint64_t lanes) {
    const std::uint64_t carries = (lanes & 0x8080808080808080ull) >> 7;
    return ((lanes & 0x7F7F7F7F7F7F7F7Full) << 1) ^ (carries * kFieldPolynomialLow);
}

// Both codes have the check rows (1 ... 1) and (alpha^(n-1) ... alpha 1) and the parity in the
// last two places. Per lane: sum = S0 of the data, horner = sum of d_i alpha^(n-3-i). Then
// S1 = alpha^2 horner, p0 = (S0 + S1) / (1 + alpha) and p1 = S0 + p0.
template <std::size_t Words>
void StoreParity(const std::array<std::uint64_t, Words>& sum,
                 const std::array<std::uint64_t, Words>& horner, std::size_t lanes,
                 std::uint8_t* parity0, std::uint8_t* parity1) {
    std::array<std::uint64_t, Words> weighted{};
    for (std::size_t w = 0; w < Words; ++w) {
        weighted[w] = TimesAlpha(TimesAlpha(horner[w]));
    }
    std::array<std::uint8_t, Words * 8> s0{};
    std::array<std::uint8_t, Words * 8> s1{};
    std::memcpy(s0.data(), sum.data(), s0.size());
    std::memcpy(s1.data(), weighted.data(), s1.size());
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        const std::uint8_t p0 = kDivideByThree[s0[lane] ^ s1[lane]];
        parity0[lane] = p0;
        parity1[lane] = static_cast<std::uint8_t>(s0[lane] ^ p0);
    }
}

// P: 43 columns of 24 data words (rows of 43 consecutive words from byte 12); each byte of a
// word is a code of its own, so a row is 86 contiguous lanes.
constexpr std::size_t kPLanes = 86;
constexpr std::size_t kPDataRows = 24;
constexpr std::size_t kPWords = (kPLanes + 7) / 8;

// Q: 26 diagonals of 43 data words, word (44 m + 43 n) mod 1118 of diagonal n; 52 lanes.
constexpr std::size_t kQDiagonals = 26;
constexpr std::size_t kQDataWords = 43;
constexpr std::size_t kQLanes = 2 * kQDiagonals;
constexpr std::size_t kQWords = (kQLanes + 7) / 8;
constexpr std::size_t kRspcWords = 1118;

using QOffsets = std::array<std::array<std::uint16_t, kQDiagonals>, kQDataWords>;

constexpr QOffsets MakeQOffsets() {
    QOffsets offsets{};
    for (std::size_t m = 0; m < kQDataWords; ++m) {
        for (std::size_t n = 0; n < kQDiagonals; ++n) {
            const std::size_t word = (44 * m + 43 * n) % kRspcWords;
            offsets[m][n] = static_cast<std::uint16_t>(kHeaderOffset + 2 * word);
        }
    }
    return offsets;
}

constexpr QOffsets kQOffsets = MakeQOffsets();

static_assert(kHeaderOffset + kPLanes * kPDataRows == kParityPOffset);
static_assert(kParityPOffset + 2 * kPLanes == kParityQOffset);
static_assert(kParityQOffset + 2 * kQLanes == kRawSectorSize);
// The last word of the last P row reads past the row, still inside the sector.
static_assert(kHeaderOffset + kPLanes * (kPDataRows - 1) + kPWords * 8 <= kRawSectorSize);

} // namespace

MSF LbaToSectorAddress(std::int32_t lba) {
    std::int64_t frames = (static_cast<std::int64_t>(lba) + kLbaOffset) % kAddressSpaceFrames;
    if (frames < 0) {
        frames += kAddressSpaceFrames;
    }
    return MSF::FromFrames(static_cast<std::int32_t>(frames), 0);
}

std::uint32_t ComputeEdc(std::span<const std::uint8_t> bytes) {
    const auto& t = kEdcTables;
    const std::uint8_t* p = bytes.data();
    std::size_t size = bytes.size();
    std::uint32_t crc = 0;
    for (; size >= 8; size -= 8, p += 8) {
        const std::uint32_t low = LoadLittleEndian32(p) ^ crc;
        const std::uint32_t high = LoadLittleEndian32(p + 4);
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^
              t[4][low >> 24] ^ t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^
              t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    }
    for (; size > 0; --size, ++p) {
        crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFFu];
    }
    return crc;
}

void ComputeEccP(RawSectorSpan sector) {
    std::array<std::uint64_t, kPWords> sum{};
    std::array<std::uint64_t, kPWords> horner{};
    const std::uint8_t* row = sector.data() + kHeaderOffset;
    for (std::size_t r = 0; r < kPDataRows; ++r, row += kPLanes) {
        for (std::size_t w = 0; w < kPWords; ++w) {
            std::uint64_t lanes;
            std::memcpy(&lanes, row + 8 * w, sizeof lanes);
            sum[w] ^= lanes;
            horner[w] = TimesAlpha(horner[w]) ^ lanes;
        }
    }
    std::uint8_t* parity = sector.data() + kParityPOffset;
    StoreParity(sum, horner, kPLanes, parity, parity + kPLanes);
}

void ComputeEccQ(RawSectorSpan sector) {
    std::array<std::uint64_t, kQWords> sum{};
    std::array<std::uint64_t, kQWords> horner{};
    const std::uint8_t* base = sector.data();
    for (std::size_t m = 0; m < kQDataWords; ++m) {
        std::array<std::uint8_t, kQWords * 8> gathered{};
        for (std::size_t n = 0; n < kQDiagonals; ++n) {
            std::memcpy(&gathered[2 * n], base + kQOffsets[m][n], 2);
        }
        for (std::size_t w = 0; w < kQWords; ++w) {
            std::uint64_t lanes;
            std::memcpy(&lanes, &gathered[8 * w], sizeof lanes);
            sum[w] ^= lanes;
            horner[w] = TimesAlpha(horner[w]) ^ lanes;
        }
    }
    std::uint8_t* parity = sector.data() + kParityQOffset;
    StoreParity(sum, horner, kQLanes, parity, parity + kQLanes);
}

void BuildMode1Sector(RawSectorSpan sector, MSF address, bool withHeader, bool withEdcEcc) {
    std::uint8_t* s = sector.data();
    if (withHeader) {
        WriteHeader(s, address, 1);
    }
    if (withEdcEcc) {
        std::memset(s + kMode1ZeroOffset, 0, kMode1ZeroSize);
        StoreLittleEndian32(s + kMode1EdcOffset, ComputeEdc(sector.first(kMode1EdcOffset)));
        ComputeEccP(sector);
        ComputeEccQ(sector);
    }
}

void BuildMode2Header(RawSectorSpan sector, MSF address, bool withHeader) {
    if (withHeader) {
        WriteHeader(sector.data(), address, 2);
    }
}

void BuildMode2Form1Sector(RawSectorSpan sector, MSF address, bool withHeader, bool withEdcEcc) {
    std::uint8_t* s = sector.data();
    if (withEdcEcc) {
        // Form 1 parity is defined over a zero header; the caller's header goes back after.
        std::array<std::uint8_t, kHeaderSize> header{};
        std::memcpy(header.data(), s + kHeaderOffset, kHeaderSize);
        std::memset(s + kHeaderOffset, 0, kHeaderSize);
        StoreLittleEndian32(
            s + kForm1EdcOffset,
            ComputeEdc(sector.subspan(kSubheaderOffset, kForm1EdcOffset - kSubheaderOffset)));
        ComputeEccP(sector);
        ComputeEccQ(sector);
        std::memcpy(s + kHeaderOffset, header.data(), kHeaderSize);
    }
    BuildMode2Header(sector, address, withHeader);
}

void BuildMode2Form2Sector(RawSectorSpan sector, MSF address, bool withHeader, bool withEdc) {
    if (withEdc) {
        StoreLittleEndian32(
            sector.data() + kForm2EdcOffset,
            ComputeEdc(sector.subspan(kSubheaderOffset, kForm2EdcOffset - kSubheaderOffset)));
    }
    BuildMode2Header(sector, address, withHeader);
}

} // namespace DrvLib
