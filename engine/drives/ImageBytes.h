// Bounded reading of the descriptor bytes of an image file (chunks, descriptor blocks): every
// number is read only when all its bytes lie inside the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class KFile;

namespace DrvLib {

struct ImageReadContext;

// Descriptors larger than this are refused rather than loaded: real ones take a few KiB.
constexpr std::uint64_t kMaxImageDescriptorBytes = 4u << 20;

// A view of bytes read from an image; positions are relative to its first byte. Reads outside
// it answer nothing, never touch memory beyond it.
class ImageBytes {
public:
    ImageBytes() = default;
    explicit ImageBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t Size() const { return bytes_.size(); }
    // True when count bytes from pos lie inside (without overflow).
    bool Holds(std::uint64_t pos, std::uint64_t count) const {
        return pos <= bytes_.size() && count <= bytes_.size() - pos;
    }
    // Unsigned numbers of 1 to 8 bytes at pos.
    std::optional<std::uint64_t> Be(std::uint64_t pos, unsigned width) const;
    std::optional<std::uint64_t> Le(std::uint64_t pos, unsigned width) const;
    // True when the bytes at pos spell text.
    bool Spells(std::uint64_t pos, std::string_view text) const;
    // The count bytes from pos; empty when they do not all lie inside.
    ImageBytes Part(std::uint64_t pos, std::uint64_t count) const;

private:
    std::span<const std::uint8_t> bytes_;
};

// Reads size bytes of the image from offset into bytes; false (bytes empty) when size is above
// kMaxImageDescriptorBytes or the image does not hold them all.
bool ReadImageBytes(const ImageReadContext& context, std::uint64_t offset, std::uint64_t size,
                    std::vector<std::uint8_t>& bytes);
// The whole of an open file (a companion file); false when it is larger than
// kMaxImageDescriptorBytes or cannot be read whole.
bool ReadWholeFile(KFile& file, std::vector<std::uint8_t>& bytes);

} // namespace DrvLib
