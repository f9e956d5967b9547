// The records that travel through a device command: sense, status, command block, buffer, pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace DrvLib {

// Bits 0-7 and 8-15 of a value, and the two halves of a 32-bit value; command fields are written
// most significant byte first with them.
constexpr std::uint8_t LowByte(std::uint32_t value) {
    return static_cast<std::uint8_t>(value & 0xFFu);
}
constexpr std::uint8_t HighByte(std::uint32_t value) {
    return static_cast<std::uint8_t>((value >> 8) & 0xFFu);
}
constexpr std::uint16_t LowWord(std::uint32_t value) {
    return static_cast<std::uint16_t>(value & 0xFFFFu);
}
constexpr std::uint16_t HighWord(std::uint32_t value) {
    return static_cast<std::uint16_t>(value >> 16);
}

#pragma pack(push, 1)

// The sense a device keeps for its last command: fixed-format sense data in bytes 0-31 (a drive
// is asked for 32 bytes), byte 32 always zero.
struct SenseData {
    static constexpr std::size_t kSize = 33;
    static constexpr std::size_t kDriveBytes = 32;

    std::uint8_t bytes[kSize] = {};

    std::uint8_t ResponseCode() const { return bytes[0] & 0x7Fu; }
    // The sense key alone (the filemark, end-of-medium and length bits masked off).
    std::uint8_t SenseKey() const { return bytes[2] & 0x0Fu; }
    std::uint8_t Asc() const { return bytes[12]; }
    std::uint8_t Ascq() const { return bytes[13]; }

    void Clear();
    // Keeps what a transport returned: at most 32 bytes, the rest zero.
    void Store(std::span<const std::uint8_t> answer);
};
static_assert(sizeof(SenseData) == 33);

// {result, 0, SCSI status}: result 1 after a successful command and 4 after a failed one; the
// status byte as the drive returned it (0 after success). Image devices report {0, 0, 0}.
struct CommandStatus {
    static constexpr std::uint8_t kSucceeded = 1;
    static constexpr std::uint8_t kFailed = 4;
    static constexpr std::uint8_t kScsiBusy = 8;

    std::uint8_t result = 0;
    std::uint8_t reserved = 0;
    std::uint8_t scsiStatus = 0;

    // The drive answered BUSY: exactly {4, 0, 8}.
    bool IsBusy() const { return result == kFailed && reserved == 0 && scsiStatus == kScsiBusy; }
    friend bool operator==(const CommandStatus&, const CommandStatus&) = default;
};
static_assert(sizeof(CommandStatus) == 3);

// A command descriptor block: 12 bytes (byte 0 the operation code) and the length sent (6, 10
// or 12).
struct CommandBlock {
    static constexpr std::size_t kMaxLength = 12;

    std::uint8_t bytes[kMaxLength] = {};
    std::int32_t length = 0;

    CommandBlock() = default;
    CommandBlock(std::uint8_t operationCode, std::int32_t cdbLength) : length(cdbLength) {
        bytes[0] = operationCode;
    }

    std::uint8_t& operator[](std::size_t index) { return bytes[index]; }
    std::uint8_t operator[](std::size_t index) const { return bytes[index]; }
    // A big-endian field of 2, 3 or 4 bytes from byte at on.
    void SetBigEndian16(std::size_t at, std::uint16_t value);
    void SetBigEndian24(std::size_t at, std::uint32_t value);
    void SetBigEndian32(std::size_t at, std::uint32_t value);
};
static_assert(sizeof(CommandBlock) == 16);

// Mode page 05h from its page code byte on (56 bytes), as GetWriteParams returns it and
// SetWriteParams takes it. Multi-byte fields are big-endian, as the drive has them.
struct WriteParametersPage {
    static constexpr std::size_t kSize = 56;
    static constexpr std::uint8_t kPageCode = 0x05;

    // Write types.
    static constexpr std::uint8_t kPacket = 0;
    static constexpr std::uint8_t kTrackAtOnce = 1;
    static constexpr std::uint8_t kSessionAtOnce = 2;
    static constexpr std::uint8_t kRaw = 3;

    std::uint8_t bytes[kSize] = {};

    std::uint8_t PageCode() const { return bytes[0] & 0x3Fu; }
    std::uint8_t PageLength() const { return bytes[1]; }
    bool BufferUnderrunProtection() const { return Bit(2, 6); }
    void SetBufferUnderrunProtection(bool on) { SetBit(2, 6, on); }
    bool LinkSizeValid() const { return Bit(2, 5); }
    void SetLinkSizeValid(bool on) { SetBit(2, 5, on); }
    bool TestWrite() const { return Bit(2, 4); }
    void SetTestWrite(bool on) { SetBit(2, 4, on); }
    std::uint8_t WriteType() const { return bytes[2] & 0x0Fu; }
    void SetWriteType(std::uint8_t type);
    // 00b closes the disc, 11b leaves it open for a next session.
    std::uint8_t MultiSession() const { return static_cast<std::uint8_t>(bytes[3] >> 6); }
    void SetMultiSession(std::uint8_t value);
    bool FixedPacket() const { return Bit(3, 5); }
    void SetFixedPacket(bool on) { SetBit(3, 5, on); }
    bool Copy() const { return Bit(3, 4); }
    void SetCopy(bool on) { SetBit(3, 4, on); }
    std::uint8_t TrackMode() const { return bytes[3] & 0x0Fu; }
    void SetTrackMode(std::uint8_t mode);
    std::uint8_t DataBlockType() const { return bytes[4] & 0x0Fu; }
    void SetDataBlockType(std::uint8_t type);
    std::uint8_t LinkSize() const { return bytes[5]; }
    void SetLinkSize(std::uint8_t size) { bytes[5] = size; }
    std::uint8_t HostApplicationCode() const { return bytes[7] & 0x3Fu; }
    void SetHostApplicationCode(std::uint8_t code);
    std::uint8_t SessionFormat() const { return bytes[8]; }
    void SetSessionFormat(std::uint8_t format) { bytes[8] = format; }
    std::uint32_t PacketSize() const;
    void SetPacketSize(std::uint32_t size);
    std::uint16_t AudioPauseLength() const;
    void SetAudioPauseLength(std::uint16_t frames);
    // Media catalogue number: MCVAL and 13 digits; an empty text clears it. Characters after
    // the 13th are not stored.
    bool CatalogueValid() const { return Bit(16, 7); }
    void SetCatalogue(std::string_view digits);
    // ISRC: TCVAL and 12 characters, the same way.
    bool IsrcValid() const { return Bit(32, 7); }
    void SetIsrc(std::string_view characters);

private:
    bool Bit(std::size_t byte, unsigned bit) const { return ((bytes[byte] >> bit) & 1u) != 0; }
    void SetBit(std::size_t byte, unsigned bit, bool on);
};
static_assert(sizeof(WriteParametersPage) == 56);

// Mode page 01h from its page code byte on (12 bytes); byte 3 is the read retry count.
struct ErrorRecoveryPage {
    static constexpr std::size_t kSize = 12;
    static constexpr std::uint8_t kPageCode = 0x01;

    std::uint8_t bytes[kSize] = {};

    std::uint8_t ReadRetryCount() const { return bytes[3]; }
    void SetReadRetryCount(std::uint8_t count) { bytes[3] = count; }
};
static_assert(sizeof(ErrorRecoveryPage) == 12);

#pragma pack(pop)

// Answer blocks of fixed size, as the device operations fill them.
using InquiryBlock = std::array<std::uint8_t, 56>;
using DiscInformationBlock = std::array<std::uint8_t, 56>;
using TrackInformationBlock = std::array<std::uint8_t, 38>;
// Mode page 2Ah behind its 8-byte mode parameter header.
using CapabilitiesBlock = std::array<std::uint8_t, 44>;
using FormatParameterList = std::array<std::uint8_t, 12>;

// The memory a command transfers: a view on the caller's memory (Set) or a zeroed buffer of its
// own (Allocate). Its size is the allocation length of the command that fills it. No buffer:
// data null and size 0.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(std::uint8_t* data, std::uint32_t size) { Set(data, size); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&&) noexcept = default;
    ByteBuffer& operator=(ByteBuffer&&) noexcept = default;

    void Set(std::uint8_t* data, std::uint32_t size);
    void Allocate(std::uint32_t size);
    void Zero() const;

    std::uint8_t* Data() const { return data_; }
    std::uint32_t Size() const { return size_; }
    bool HasData() const { return data_ != nullptr; }
    std::span<std::uint8_t> Span() const { return {data_, data_ != nullptr ? size_ : 0u}; }

private:
    std::unique_ptr<std::uint8_t[]> owned_;
    std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
};

} // namespace DrvLib
