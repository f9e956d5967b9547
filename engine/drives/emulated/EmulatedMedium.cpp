#include "drives/emulated/EmulatedMedium.h"

#include <array>
#include <cctype>

namespace DrvLib::Emulated {
namespace {

// 80-minute discs: lead-in from 97:27:00, last possible lead-out at 79:59:74; the CD clock
// ends at 99:59:74.
constexpr std::int32_t kCdCapacity = 79 * 4500 + 59 * 75 + 74 - 150;
constexpr std::int32_t kCdMaxCapacity = 100 * 4500 - 1 - 150;
constexpr std::int32_t kCdLeadIn = -11625;
// User blocks of 12 cm discs.
constexpr std::int32_t kDvdMinus = 2298496;
constexpr std::int32_t kDvdPlus = 2295104;
constexpr std::int32_t kDvdPlusDl = 4173824;
constexpr std::int32_t kDvdRam = 2236704;
constexpr std::int32_t kDvdMax = kDvdPlusDl;
constexpr std::int32_t kBd = 12219392;
constexpr std::int32_t kBdMax = 2 * kBd;

using F = MediumFamily;
using R = Recording;

constexpr std::array<MediumTraits, 15> kMedia = {{
    {MediumKind::None, "none", 0x0000, F::None, R::None, false, 0, 0, 0, 0, 0, ""},
    {MediumKind::CdRom, "CD-ROM", 0x0008, F::Cd, R::Pressed, false, kCdCapacity, kCdMaxCapacity,
     kCdLeadIn, 1, 0, ""},
    {MediumKind::CdR, "CD-R", 0x0009, F::Cd, R::Sequential, false, kCdCapacity, kCdMaxCapacity,
     kCdLeadIn, 1, 0, ""},
    {MediumKind::CdRw, "CD-RW", 0x000A, F::Cd, R::Sequential, true, kCdCapacity, kCdMaxCapacity,
     kCdLeadIn, 1, 0, ""},
    {MediumKind::DvdRom, "DVD-ROM", 0x0010, F::Dvd, R::Pressed, false, kDvdMinus, kDvdMax, 0, 1,
     0x0, ""},
    {MediumKind::DvdR, "DVD-R", 0x0011, F::Dvd, R::Sequential, false, kDvdMinus, kDvdMax, 0, 1, 0x2,
     ""},
    {MediumKind::DvdRw, "DVD-RW", 0x0014, F::Dvd, R::Sequential, true, kDvdMinus, kDvdMax, 0, 1,
     0x3, ""},
    {MediumKind::DvdRwRo, "DVD-RW-RO", 0x0013, F::Dvd, R::Random, true, kDvdMinus, kDvdMax, 0, 1,
     0x3, ""},
    {MediumKind::DvdPlusR, "DVD+R", 0x001B, F::Dvd, R::Sequential, false, kDvdPlus, kDvdMax, 0, 1,
     0xA, ""},
    {MediumKind::DvdPlusRDl, "DVD+R-DL", 0x002B, F::Dvd, R::Sequential, false, kDvdPlusDl, kDvdMax,
     0, 2, 0xE, ""},
    {MediumKind::DvdPlusRw, "DVD+RW", 0x001A, F::Dvd, R::Random, true, kDvdPlus, kDvdMax, 0, 1, 0x9,
     ""},
    {MediumKind::DvdRam, "DVD-RAM", 0x0012, F::Dvd, R::Random, true, kDvdRam, kDvdMax, 0, 1, 0x1,
     ""},
    {MediumKind::BdRom, "BD-ROM", 0x0040, F::Bd, R::Pressed, false, kBd, kBdMax, 0, 1, 0, "BDO"},
    {MediumKind::BdR, "BD-R", 0x0041, F::Bd, R::Sequential, false, kBd, kBdMax, 0, 1, 0, "BDR"},
    {MediumKind::BdRe, "BD-RE", 0x0043, F::Bd, R::Random, true, kBd, kBdMax, 0, 1, 0, "BDW"},
}};

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

const MediumTraits& TraitsOf(MediumKind kind) {
    for (const MediumTraits& traits : kMedia) {
        if (traits.kind == kind) {
            return traits;
        }
    }
    return kMedia[0];
}

std::optional<MediumKind> MediumKindFromName(std::string_view name) {
    for (const MediumTraits& traits : kMedia) {
        if (SameName(traits.name, name)) {
            return traits.kind;
        }
    }
    return std::nullopt;
}

std::string_view MediumNames() {
    return "none, CD-ROM, CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RW, DVD-RW-RO, DVD+R, DVD+R-DL, "
           "DVD+RW, DVD-RAM, BD-ROM, BD-R or BD-RE";
}

} // namespace DrvLib::Emulated
