// The sense triples an emulated recorder answers with, and fixed-format sense data.
#pragma once

#include "drives/SenseCode.h"

#include <array>
#include <cstdint>
#include <optional>

namespace DrvLib::Emulated {

struct Sense {
    static constexpr SenseCode kNoSense{0x00, 0x00, 0x00};
    static constexpr SenseCode kNotReady{0x02, 0x04, 0x00};
    static constexpr SenseCode kBecomingReady{0x02, 0x04, 0x01};
    static constexpr SenseCode kFormatInProgress{0x02, 0x04, 0x04};
    static constexpr SenseCode kOperationInProgress{0x02, 0x04, 0x07};
    static constexpr SenseCode kLongWriteInProgress{0x02, 0x04, 0x08};
    static constexpr SenseCode kNoMediumTrayClosed{0x02, 0x3A, 0x01};
    static constexpr SenseCode kNoMediumTrayOpen{0x02, 0x3A, 0x02};
    static constexpr SenseCode kWriteError{0x03, 0x0C, 0x00};
    static constexpr SenseCode kReadError{0x03, 0x11, 0x00};
    static constexpr SenseCode kParameterLength{0x05, 0x1A, 0x00};
    static constexpr SenseCode kInvalidOpcode{0x05, 0x20, 0x00};
    static constexpr SenseCode kLbaOutOfRange{0x05, 0x21, 0x00};
    static constexpr SenseCode kInvalidWriteAddress{0x05, 0x21, 0x02};
    static constexpr SenseCode kInvalidField{0x05, 0x24, 0x00};
    static constexpr SenseCode kInvalidParameter{0x05, 0x26, 0x00};
    static constexpr SenseCode kSequenceError{0x05, 0x2C, 0x00};
    static constexpr SenseCode kIncompatibleMedium{0x05, 0x30, 0x00};
    static constexpr SenseCode kCannotReadFormat{0x05, 0x30, 0x02};
    static constexpr SenseCode kCannotWriteFormat{0x05, 0x30, 0x05};
    static constexpr SenseCode kCannotFormatMedium{0x05, 0x30, 0x06};
    static constexpr SenseCode kMediumNotFormatted{0x05, 0x30, 0x10};
    static constexpr SenseCode kSavingNotSupported{0x05, 0x39, 0x00};
    static constexpr SenseCode kRemovalPrevented{0x05, 0x53, 0x02};
    static constexpr SenseCode kIllegalMode{0x05, 0x64, 0x00};
    static constexpr SenseCode kRegionPermanent{0x05, 0x6F, 0x05};
    static constexpr SenseCode kWriteProtected{0x07, 0x27, 0x00};
};

// Fixed format, 18 bytes.
using SenseBytes = std::array<std::uint8_t, 18>;

// progress fills the sense-key specific bytes with a progress indication (0 to 65535 of the
// whole), field with a field pointer (to a CDB byte or a byte of the data sent); information
// sets the information field and its valid bit.
void FillSense(SenseBytes& out, SenseCode sense, std::optional<std::uint16_t> progress,
               std::optional<std::uint16_t> field, bool fieldInCdb,
               std::optional<std::uint32_t> information);

} // namespace DrvLib::Emulated
