// The enumerations and sets that the binding component shares with the program.
#pragma once

#include <cstdint>
#include <initializer_list>

// Drive-access layer handed to the engine at start-up.
enum TASPIType : int { atInternal = 0, atWinASPI = 1, atFrogASPI = 2 };

// Levels of the engine's info texts, from plain information to the most detailed debugging.
enum TInfoTextLevel : int { ilInfo = 0, ilLowDebug = 1, ilMediumDebug = 2, ilHighDebug = 3 };

// The engine's project kinds (0 to 10) and ptNone, which keeps no project.
enum TProjectType : int {
    ptAudio = 0,
    ptCue = 1,
    ptData = 2,
    ptVCD = 3,
    ptSVCD = 4,
    ptVideoDVD = 5,
    ptUDFDVD = 6,
    ptISOUDF = 7,
    ptBluray = 8,
    ptMixedMode = 9,
    ptRaw = 10,
    ptNone = 11,
};

// wmDefault leaves the engine's write method as it is.
enum TWriteMethod : int { wmTAO = 0, wmDAO = 1, wmDAO96 = 2, wmDefault = 3 };

enum TBurningOptionSwitch : int {
    osJolietFileSystem = 0,
    osBootable = 1,
    osFinalize = 2,
    osTestBurn = 3,
    osPerformOPC = 4,
    osVerifyAfterBurn = 5,
    osUnderrunProtection = 6,
    osEjectAfterBurn = 7,
    osAutoErase = 8,
    osRockRidgeFileSystem = 9,
    osPadDataTracks = 10,
};

// A set of enumeration elements held as bits, element n at bit n.
template <typename Element, typename Bits>
class TBitSet {
public:
    constexpr TBitSet() = default;
    constexpr TBitSet(std::initializer_list<Element> elements) {
        for (Element element : elements) {
            bits_ = static_cast<Bits>(bits_ | Bit(element));
        }
    }
    static constexpr TBitSet FromBits(Bits bits) {
        TBitSet set;
        set.bits_ = bits;
        return set;
    }

    constexpr bool Contains(Element element) const { return (bits_ & Bit(element)) != 0; }
    constexpr TBitSet& Include(Element element) {
        bits_ = static_cast<Bits>(bits_ | Bit(element));
        return *this;
    }
    constexpr TBitSet& Exclude(Element element) {
        bits_ = static_cast<Bits>(bits_ & ~Bit(element));
        return *this;
    }
    constexpr Bits ToBits() const { return bits_; }
    constexpr bool operator==(const TBitSet&) const = default;

private:
    static constexpr Bits Bit(Element element) {
        return static_cast<Bits>(Bits{1} << static_cast<int>(element));
    }
    Bits bits_ = 0;
};

using TBurningOptionSwitches = TBitSet<TBurningOptionSwitch, std::uint16_t>;

// ISO 9660 levels; the engine counts them from 1.
enum TISOLevel : int { ilLevel1 = 0, ilLevel2 = 1, ilLevel3 = 2, ilLevelRomeo = 3 };

enum TBootPlatformID : int { bp80x86 = 0, bpPowerPC = 1, bpMac = 2 };
enum TBootEmulation : int { beNone = 0, be12MB = 1, be144MB = 2, be288MB = 3, beHDD = 4 };

enum TUDFVersion : int { uv102, uv150, uv200, uv201, uv250, uv260 };
enum TUDFPartition : int { upPhysical = 0, upVirtual = 1, upSparable = 2 };

enum TAspectRatio : int {
    arSquarePixels = 0,
    ar4x3Display = 1,
    ar16x9Display = 2,
    ar221x2Display = 3,
    arUnknown = 4,
};
