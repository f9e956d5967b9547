// The kinds of disc an emulated recorder can hold, and what each kind is like.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace DrvLib::Emulated {

enum class MediumKind : std::uint8_t {
    None,
    CdRom,
    CdR,
    CdRw,
    DvdRom,
    DvdR,
    DvdRw,   // DVD-RW in sequential recording
    DvdRwRo, // DVD-RW in restricted overwrite
    DvdPlusR,
    DvdPlusRDl,
    DvdPlusRw,
    DvdRam,
    BdRom,
    BdR,
    BdRe,
};

enum class MediumFamily : std::uint8_t { None, Cd, Dvd, Bd };

// How the blocks of a new disc of the kind are recorded.
enum class Recording : std::uint8_t {
    None,
    Pressed,    // nothing can be written
    Sequential, // tracks and sessions, each written from its next writable address
    Random,     // any block of the formatted area, as often as the host likes
};

struct MediumTraits {
    MediumKind kind;
    std::string_view name; // as the configuration and the state file spell it
    std::uint16_t profile; // the MMC profile while the disc is in the drive (0: none)
    MediumFamily family;
    Recording recording;
    bool erasable;             // the disc information's Erasable bit
    std::int32_t capacity;     // a new disc's size: CD the last possible lead-out start
                               // (LBA), DVD and BD its 2048-byte blocks
    std::int32_t maxCapacity;  // the largest size the capacity key may give it
    std::int32_t leadInStart;  // CD: a new disc's first lead-in start (LBA), from its ATIP
    std::uint8_t layers;       // recording layers of a new disc
    std::uint8_t bookType;     // DVD: the physical format's book type
    std::string_view discType; // BD: the disc information's disc type ("BDR", ...)
    bool IsCd() const { return family == MediumFamily::Cd; }
};

const MediumTraits& TraitsOf(MediumKind kind);

// The kind a configuration or state file names; case is ignored. Nothing for an unknown name.
std::optional<MediumKind> MediumKindFromName(std::string_view name);

// Every name MediumKindFromName knows, comma-separated, for messages.
std::string_view MediumNames();

} // namespace DrvLib::Emulated
