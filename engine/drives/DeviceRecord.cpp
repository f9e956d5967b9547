#include "drives/DeviceRecord.h"

#include <algorithm>
#include <cstring>

namespace DrvLib {
namespace {

constexpr std::size_t kAdditionalLengthByte = 4;
constexpr std::size_t kVendorOffset = 8;
constexpr std::size_t kProductOffset = 16;
constexpr std::size_t kRevisionOffset = 32;

// Copies the field's characters that lie inside the valid bytes; the rest stays zero.
template <std::size_t N>
void CopyField(char (&field)[N], const std::uint8_t* bytes, std::size_t valid, std::size_t offset) {
    std::memset(field, 0, N);
    if (offset < valid) {
        std::memcpy(field, bytes + offset, std::min(N - 1, valid - offset));
    }
}

template <std::size_t N>
void CopyText(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    if (text != nullptr) {
        std::memcpy(field, text, std::min(N - 1, std::strlen(text)));
    }
}

} // namespace

void DeviceRecord::SetInquiry(std::span<const std::uint8_t> answer) {
    std::memset(inquiry, 0, sizeof inquiry);
    const std::size_t returned = std::min(answer.size(), kInquirySize);
    if (returned > 0) {
        std::memcpy(inquiry, answer.data(), returned);
    }
    std::size_t valid = 0;
    if (returned > kAdditionalLengthByte) {
        valid = std::min(returned, kAdditionalLengthByte + 1 + inquiry[kAdditionalLengthByte]);
    }
    CopyField(vendor, inquiry, valid, kVendorOffset);
    CopyField(product, inquiry, valid, kProductOffset);
    CopyField(revision, inquiry, valid, kRevisionOffset);
}

void DeviceRecord::SetIdentity(const char* vendorText, const char* productText,
                               const char* revisionText) {
    CopyText(vendor, vendorText);
    CopyText(product, productText);
    CopyText(revision, revisionText);
}

KString DeviceRecord::Describe() const {
    return name + KString::FromFormat(u" [%d:%d:%d] %s %s %s", adapter, target, logicalUnit, vendor,
                                      product, revision);
}

KString DeviceRecord::LogText() const {
    KString text = name + KString::FromFormat(u" %s %s", vendor, product);
    return text.Trim(u' ');
}

} // namespace DrvLib
