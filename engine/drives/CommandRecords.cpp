#include "drives/CommandRecords.h"

#include <algorithm>
#include <cstring>

namespace DrvLib {

void SenseData::Clear() {
    std::memset(bytes, 0, sizeof bytes);
}

void SenseData::Store(std::span<const std::uint8_t> answer) {
    Clear();
    const std::size_t count = std::min(answer.size(), kDriveBytes);
    if (count > 0) {
        std::memcpy(bytes, answer.data(), count);
    }
}

void CommandBlock::SetBigEndian16(std::size_t at, std::uint16_t value) {
    bytes[at] = HighByte(value);
    bytes[at + 1] = LowByte(value);
}

void CommandBlock::SetBigEndian24(std::size_t at, std::uint32_t value) {
    bytes[at] = LowByte(value >> 16);
    SetBigEndian16(at + 1, LowWord(value));
}

void CommandBlock::SetBigEndian32(std::size_t at, std::uint32_t value) {
    SetBigEndian16(at, HighWord(value));
    SetBigEndian16(at + 2, LowWord(value));
}

void WriteParametersPage::SetBit(std::size_t byte, unsigned bit, bool on) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    bytes[byte] = static_cast<std::uint8_t>(on ? bytes[byte] | mask : bytes[byte] & ~mask);
}

void WriteParametersPage::SetWriteType(std::uint8_t type) {
    bytes[2] = static_cast<std::uint8_t>((bytes[2] & 0xF0u) | (type & 0x0Fu));
}

void WriteParametersPage::SetMultiSession(std::uint8_t value) {
    bytes[3] = static_cast<std::uint8_t>((bytes[3] & 0x3Fu) | (value & 0x03u) << 6);
}

void WriteParametersPage::SetTrackMode(std::uint8_t mode) {
    bytes[3] = static_cast<std::uint8_t>((bytes[3] & 0xF0u) | (mode & 0x0Fu));
}

void WriteParametersPage::SetDataBlockType(std::uint8_t type) {
    bytes[4] = static_cast<std::uint8_t>((bytes[4] & 0xF0u) | (type & 0x0Fu));
}

void WriteParametersPage::SetHostApplicationCode(std::uint8_t code) {
    bytes[7] = static_cast<std::uint8_t>((bytes[7] & 0xC0u) | (code & 0x3Fu));
}

std::uint32_t WriteParametersPage::PacketSize() const {
    return std::uint32_t{bytes[10]} << 24 | std::uint32_t{bytes[11]} << 16 |
           std::uint32_t{bytes[12]} << 8 | bytes[13];
}

void WriteParametersPage::SetPacketSize(std::uint32_t size) {
    bytes[10] = HighByte(HighWord(size));
    bytes[11] = LowByte(HighWord(size));
    bytes[12] = HighByte(size);
    bytes[13] = LowByte(size);
}

std::uint16_t WriteParametersPage::AudioPauseLength() const {
    return static_cast<std::uint16_t>(bytes[14] << 8 | bytes[15]);
}

void WriteParametersPage::SetAudioPauseLength(std::uint16_t frames) {
    bytes[14] = HighByte(frames);
    bytes[15] = LowByte(frames);
}

namespace {

// A valid bit and a text in a 16-byte field: bit 7 of the first byte, the text from the second
// byte on (at most length characters), zeros after it.
void SetFlaggedText(std::uint8_t* field, std::string_view text, std::size_t length) {
    std::memset(field, 0, 16);
    if (text.empty()) {
        return;
    }
    field[0] = 0x80;
    std::memcpy(field + 1, text.data(), std::min(text.size(), length));
}

} // namespace

void WriteParametersPage::SetCatalogue(std::string_view digits) {
    SetFlaggedText(bytes + 16, digits, 13);
}

void WriteParametersPage::SetIsrc(std::string_view characters) {
    SetFlaggedText(bytes + 32, characters, 12);
}

void ByteBuffer::Set(std::uint8_t* data, std::uint32_t size) {
    owned_.reset();
    data_ = data;
    size_ = data != nullptr ? size : 0;
}

void ByteBuffer::Allocate(std::uint32_t size) {
    owned_ = std::make_unique<std::uint8_t[]>(size);
    data_ = owned_.get();
    size_ = size;
}

void ByteBuffer::Zero() const {
    if (data_ != nullptr && size_ > 0) {
        std::memset(data_, 0, size_);
    }
}

} // namespace DrvLib
