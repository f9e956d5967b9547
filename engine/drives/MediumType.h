// The one-byte medium code that names the kind of disc in a drive or image, and its families.
#pragma once

#include "foundation/KString.h"

#include <array>
#include <cstdint>

namespace DrvLib {

// The engine's medium codes. 0 to 20 are also the values of the call interface's EMediumType;
// 21 to 27 have no name there and reach clients as these numbers.
enum class MediumCode : std::uint8_t {
    Unknown = 0,
    CdRom = 1,
    CdR = 2,
    CdRw = 3,
    DvdRom = 4,
    DvdR = 5,
    DvdRam = 6,
    DvdRwRestrictedOverwrite = 7,
    DvdRw = 8, // never derived from a profile
    DvdRwSequential = 9,
    DvdPlusRw = 10,
    DvdPlusR = 11,
    DdcdRom = 12,
    DdcdR = 13,
    DdcdRw = 14,
    DvdPlusRDl = 15,
    DvdPlusRwDl = 16,
    DvdRDl = 17,
    BdR = 18,
    BdRe = 19,
    BdRom = 20,
    BdRRrm = 21,
    HdDvdR = 22,
    HdDvdRw = 23,
    HdDvdRom = 24,
    HdDvdRam = 25,
    HdDvdRDl = 26,
    HdDvdRwDl = 27,
};

inline constexpr std::size_t kMediumCodeCount = 28;

// The names by code, as the medium information record carries them.
inline constexpr std::array<const char16_t*, kMediumCodeCount> MediumTypeNames = {
    u"UNKNOWN",     u"CD-ROM",
    u"CD-R",        u"CD-RW",
    u"DVD-ROM",     u"DVD-R",
    u"DVD-RAM",     u"DVD-RW Restricted Overwrite",
    u"DVD-RW",      u"DVD-RW Sequential Recording",
    u"DVD+RW",      u"DVD+R",
    u"DDCD-ROM",    u"DDCD-R",
    u"DDCD-RW",     u"DVD+R DL",
    u"DVD+RW DL",   u"DVD-R DL",
    u"BD-R",        u"BD-RE",
    u"BD-ROM",      u"BD-R RRM",
    u"HD DVD-R",    u"HD DVD-RW",
    u"HD DVD-ROM",  u"HD DVD-RAM",
    u"HD DVD-R DL", u"HD DVD-RW DL",
};

struct ProfileMediumPair {
    std::uint16_t profile;
    MediumCode code;
};

// The MMC profiles that name a medium, closed by {0, 0}. Lookup stops at the first equal
// profile, so the order is part of the table.
inline constexpr std::array<ProfileMediumPair, 28> ProfileToMediumType = {{
    {0x0008, MediumCode::CdRom},
    {0x0009, MediumCode::CdR},
    {0x000A, MediumCode::CdRw},
    {0x0010, MediumCode::DvdRom},
    {0x0011, MediumCode::DvdR},
    {0x0012, MediumCode::DvdRam},
    {0x0013, MediumCode::DvdRwRestrictedOverwrite},
    {0x0014, MediumCode::DvdRwSequential},
    {0x001A, MediumCode::DvdPlusRw},
    {0x001B, MediumCode::DvdPlusR},
    {0x0020, MediumCode::DdcdRom},
    {0x0021, MediumCode::DdcdR},
    {0x0022, MediumCode::DdcdRw},
    {0x002B, MediumCode::DvdPlusRDl},
    {0x002A, MediumCode::DvdPlusRwDl},
    {0x0015, MediumCode::DvdRDl},
    {0x0016, MediumCode::DvdRDl},
    {0x0040, MediumCode::BdRom},
    {0x0041, MediumCode::BdR},
    {0x0042, MediumCode::BdRRrm},
    {0x0043, MediumCode::BdRe},
    {0x0050, MediumCode::HdDvdRom},
    {0x0051, MediumCode::HdDvdR},
    {0x0052, MediumCode::HdDvdRam},
    {0x0053, MediumCode::HdDvdRw},
    {0x0058, MediumCode::HdDvdRDl},
    {0x005A, MediumCode::HdDvdRwDl},
    {0x0000, MediumCode::Unknown},
}};

// A medium code with the family tests that decide recording, erasing and speeds.
class MediumType {
public:
    constexpr MediumType() = default;
    constexpr explicit MediumType(std::uint8_t code) : code_(code) {}
    constexpr MediumType(MediumCode code) : code_(static_cast<std::uint8_t>(code)) {}

    constexpr std::uint8_t GetCode() const { return code_; }
    constexpr void Set(std::uint8_t code) { code_ = code; }
    constexpr void Set(MediumCode code) { code_ = static_cast<std::uint8_t>(code); }

    constexpr bool Is(MediumCode code) const { return code_ == static_cast<std::uint8_t>(code); }
    constexpr bool IsNot(MediumCode code) const { return !Is(code); }

    constexpr bool IsCD() const { return code_ >= 1 && code_ <= 3; }
    // The double-density CD kinds (12-14) are not DVD.
    constexpr bool IsDVD() const {
        return (code_ >= 4 && code_ <= 11) || (code_ >= 15 && code_ <= 17);
    }
    constexpr bool IsBD() const { return code_ >= 18 && code_ <= 21; }
    // HD DVD-RAM and the dual-layer HD DVD kinds (25-27) belong to no family.
    constexpr bool IsHDDVD() const { return code_ >= 22 && code_ <= 24; }
    constexpr bool IsOverwritable() const {
        return code_ == 6 || code_ == 10 || code_ == 16 || code_ == 19;
    }
    constexpr bool IsRewritable() const {
        return code_ == 3 || (code_ >= 6 && code_ <= 10) || code_ == 16 || code_ == 19;
    }
    // Every code but the read-only kinds; UNKNOWN and DDCD-ROM count as recordable.
    constexpr bool IsRecordable() const {
        return code_ != 1 && code_ != 4 && code_ != 20 && code_ != 24;
    }

    // The 1x rate in KB/s: CD (and every code outside the CD, DVD and BD families) 176.4, DVD
    // 1385, BD 4495.5.
    constexpr double OneXSpeed() const {
        if (IsDVD()) {
            return 1385.0;
        }
        if (IsBD()) {
            return 4495.5;
        }
        return 176.4;
    }

    // The code's name; a code of 28 or more is a failed check (KException 4).
    KString Name() const;

    friend constexpr bool operator==(MediumType a, MediumType b) = default;

private:
    std::uint8_t code_ = 0;
};

static_assert(sizeof(MediumType) == 1);

// The medium code of an MMC profile; a profile that is not in the table gives UNKNOWN.
constexpr MediumType MediumTypeOfProfile(std::uint16_t profile) {
    for (const ProfileMediumPair& pair : ProfileToMediumType) {
        if (pair.profile == profile) {
            return pair.code;
        }
    }
    return MediumCode::Unknown;
}

} // namespace DrvLib
