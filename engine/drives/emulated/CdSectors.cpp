#include "drives/emulated/CdSectors.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace DrvLib::Emulated {
namespace {

constexpr std::size_t kSubheaderOffset = 16;
constexpr std::size_t kFormlessOffset = 16;

void CopyAt(RawSectorSpan sector, std::size_t offset, std::span<const std::uint8_t> bytes) {
    std::memcpy(sector.data() + offset, bytes.data(), bytes.size());
}

bool IsForm2(RawSectorSpan sector) {
    return (sector[kSubheaderOffset + 2] & 0x20u) != 0;
}

} // namespace

void BuildSectorFromHost(std::uint8_t form, std::int32_t lba, std::span<const std::uint8_t> host,
                         RawSectorSpan sector) {
    const MSF address = LbaToSectorAddress(lba);
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    switch (form) {
        case 0x00: // audio
        case 0x11: // Mode 1 as the host framed it
        case 0x21:
        case 0x31:
            CopyAt(sector, 0, host);
            break;
        case 0x01: // silence
            break;
        case 0x10: // Mode 1 user data
        case 0x12:
            CopyAt(sector, 16, host);
            BuildMode1Sector(sector, address, true, true);
            break;
        case 0x13: // Mode 1 whose header and parity the drive makes again
            CopyAt(sector, 0, host);
            BuildMode1Sector(sector, address, true, true);
            break;
        case 0x14:
            BuildMode1Sector(sector, address, true, true);
            break;
        case 0x20: // sub-header, user data and EDC as the host made them
        case 0x30: // Mode 2 without a form
        case 0x32:
            CopyAt(sector, kFormlessOffset, host);
            BuildMode2Header(sector, address, true);
            break;
        case 0x22: // sub-header and user data; the drive makes EDC and parity
        case 0x23:
            if (form == 0x22) {
                CopyAt(sector, kSubheaderOffset, host);
            } else {
                CopyAt(sector, 0, host);
            }
            if (IsForm2(sector)) {
                BuildMode2Form2Sector(sector, address, true, true);
            } else {
                BuildMode2Form1Sector(sector, address, true, true);
            }
            break;
        case 0x24: // Form 1 with a zero sub-header
            BuildMode2Form1Sector(sector, address, true, true);
            break;
        case 0x33:
            CopyAt(sector, 0, host);
            BuildMode2Header(sector, address, true);
            break;
        case 0x34:
            BuildMode2Header(sector, address, true);
            break;
        default:
            break;
    }
}

SectorType ClassifySector(std::span<const std::uint8_t, kRawSectorSize> sector, bool dataTrack) {
    if (!dataTrack) {
        return SectorType::Audio;
    }
    if (sector[15] != 2) {
        return SectorType::Mode1;
    }
    // The sub-header is written twice; two copies that differ mean Mode 2 without a form.
    if (std::memcmp(sector.data() + 16, sector.data() + 20, 4) != 0) {
        return SectorType::Mode2Formless;
    }
    return (sector[18] & 0x20u) != 0 ? SectorType::Mode2Form2 : SectorType::Mode2Form1;
}

SectorParts PartsOf(SectorType type) {
    switch (type) {
        case SectorType::Audio:
            return {0, 0, 0, 0, 0, 0, 0, kRawSectorSize, 0, 0};
        case SectorType::Mode2Formless:
            return {0, 12, 12, 4, 16, 0, 16, 2336, 2352, 0};
        case SectorType::Mode2Form1:
            return {0, 12, 12, 4, 16, 8, 24, 2048, 2072, 280};
        case SectorType::Mode2Form2:
            return {0, 12, 12, 4, 16, 8, 24, 2324, 2348, 4};
        case SectorType::Mode1:
        case SectorType::Any:
            break;
    }
    return {0, 12, 12, 4, 16, 0, 16, 2048, 2064, 288};
}

bool CheckDataSector(std::span<const std::uint8_t, kRawSectorSize> sector, std::size_t& bad) {
    static constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (!std::equal(kSync.begin(), kSync.end(), sector.begin())) {
        bad = 0;
        return false;
    }
    const auto edcMatches = [&](std::size_t from, std::size_t edcAt) {
        const std::uint32_t edc = ComputeEdc(sector.subspan(from, edcAt - from));
        const std::uint32_t stored =
            std::uint32_t{sector[edcAt]} | std::uint32_t{sector[edcAt + 1]} << 8 |
            std::uint32_t{sector[edcAt + 2]} << 16 | std::uint32_t{sector[edcAt + 3]} << 24;
        bad = edcAt;
        return edc == stored;
    };
    switch (sector[15]) {
        case 1:
            return edcMatches(0, 2064);
        case 2:
            break;
        default:
            bad = 15;
            return false;
    }
    switch (ClassifySector(sector, true)) {
        case SectorType::Mode2Form1:
            return edcMatches(16, 2072);
        case SectorType::Mode2Form2: {
            // Form 2 may leave its EDC zero.
            const bool none = std::all_of(sector.begin() + 2348, sector.end(),
                                          [](std::uint8_t b) { return b == 0; });
            return none || edcMatches(16, 2348);
        }
        default:
            return true; // Mode 2 without a form has no EDC
    }
}

bool FormOfBlockType(std::uint8_t blockType, std::uint8_t& form) {
    switch (blockType) {
        case 0:
            form = 0x00;
            return true;
        case 8:
            form = 0x10;
            return true;
        case 9:
            form = 0x30;
            return true;
        default:
            return false;
    }
}

} // namespace DrvLib::Emulated
