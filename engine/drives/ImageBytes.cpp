#include "drives/ImageBytes.h"

#include "drives/ImageFormatReader.h"
#include "foundation/KFile.h"

namespace DrvLib {

std::optional<std::uint64_t> ImageBytes::Be(std::uint64_t pos, unsigned width) const {
    if (width == 0 || width > 8 || !Holds(pos, width)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = value << 8 | bytes_[pos + i];
    }
    return value;
}

std::optional<std::uint64_t> ImageBytes::Le(std::uint64_t pos, unsigned width) const {
    if (width == 0 || width > 8 || !Holds(pos, width)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (unsigned i = width; i > 0; --i) {
        value = value << 8 | bytes_[pos + i - 1];
    }
    return value;
}

bool ImageBytes::Spells(std::uint64_t pos, std::string_view text) const {
    if (!Holds(pos, text.size())) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bytes_[pos + i] != static_cast<std::uint8_t>(text[i])) {
            return false;
        }
    }
    return true;
}

ImageBytes ImageBytes::Part(std::uint64_t pos, std::uint64_t count) const {
    if (!Holds(pos, count)) {
        return {};
    }
    return ImageBytes(bytes_.subspan(pos, count));
}

bool ReadImageBytes(const ImageReadContext& context, std::uint64_t offset, std::uint64_t size,
                    std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (size > kMaxImageDescriptorBytes || offset > context.imageSize ||
        size > context.imageSize - offset) {
        return false;
    }
    bytes.resize(size);
    if (context.ReadAt(offset, bytes) != size) {
        bytes.clear();
        return false;
    }
    return true;
}

bool ReadWholeFile(KFile& file, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const std::int64_t length = file.GetLength();
    if (length < 0 || static_cast<std::uint64_t>(length) > kMaxImageDescriptorBytes ||
        file.SeekToBegin() != 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(length));
    if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
        bytes.clear();
        return false;
    }
    return true;
}

} // namespace DrvLib
