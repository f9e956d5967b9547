// The identity of one drive: its SCSI address, short name and INQUIRY texts.
#pragma once

#include "foundation/KString.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace DrvLib {

struct DeviceRecord {
    static constexpr std::size_t kVendorSize = 9;   // 8 characters and a zero
    static constexpr std::size_t kProductSize = 17; // 16 characters and a zero
    static constexpr std::size_t kRevisionSize = 5; // 4 characters and a zero
    static constexpr std::size_t kInquirySize = 96;

    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    std::uint8_t logicalUnit = 0;
    // "X:" for drive X, "#:" for image devices.
    KString name;
    // INQUIRY bytes 8-15, 16-31 and 32-35 as the drive reports them, trailing spaces kept.
    char vendor[kVendorSize] = {};
    char product[kProductSize] = {};
    char revision[kRevisionSize] = {};
    // The bytes the drive returned, the rest zero.
    std::uint8_t inquiry[kInquirySize] = {};

    // Takes the raw bytes and the three texts from an INQUIRY answer. A drive's answer is
    // outside input: only the bytes it returned and its additional length (byte 4) declares
    // are used, so a short answer leaves the texts it does not reach empty.
    void SetInquiry(std::span<const std::uint8_t> answer);
    // Sets the three texts, each cut to its field.
    void SetIdentity(const char* vendorText, const char* productText, const char* revisionText);

    // name + " [adapter:target:unit] vendor product revision".
    KString Describe() const;
    // name + " vendor product", blanks trimmed at both ends: the device text of failure lines.
    KString LogText() const;
};

// A character field of a record as text, up to its first zero (or whole, when it has none).
template <std::size_t N>
std::string_view RecordFieldText(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

} // namespace DrvLib
