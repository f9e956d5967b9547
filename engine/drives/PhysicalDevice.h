// The device of a real drive: every operation as an MMC command block run through Execute.
#pragma once

#include "drives/MMDevice.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace DrvLib {

// Each command operation builds its command block, hands it to Execute (which a transport
// implements), logs a failure as "PhysicalDevice(<device>)::<operation> failed : <reason>"
// with the sense "KK/AA/QQ" as the reason, and answers whether the command succeeded. Nothing
// is logged on success and nothing throws.
//
// Transfer counts and allocation lengths are MMC's 16-bit fields: a sector count above 65535
// is refused without a command, and an allocation length is at most 65535 bytes of a larger
// buffer.
class PhysicalDevice : public MMDevice {
public:
    // The capabilities page (2Ah) behind its 8-byte mode header, with the page byte of each
    // field used.
    static constexpr std::size_t kModeHeaderSize = 8;
    static constexpr std::uint8_t kCapabilitiesPageCode = 0x2A;

    // Runs one command block: with a buffer, its whole size is transferred, to the drive when
    // dataOut is set and from it otherwise; without one (null or empty) nothing is. True when
    // the transport delivered the command and the drive answered GOOD. In every case the sense
    // and status of the command are kept for GetLastSense and GetLastStatus; the transport may
    // raise the time-out to what the command needs.
    virtual bool Execute(const CommandBlock& cdb, std::uint32_t timeoutMs, const ByteBuffer* buffer,
                         bool dataOut) = 0;

    bool TestUnitReady(std::uint32_t timeoutMs) override;
    bool LoadMedium(bool eject) override;
    // Immediate: the drive answers "in progress" until the blank is done.
    bool Blank(std::uint8_t blankingType) override;
    // Mode page 05h: its last MODE SENSE is kept and is what SetWriteParams sends back, with
    // the caller's bytes from byte 2 on.
    bool GetWriteParams(WriteParametersPage& page) override;
    bool SetWriteParams(const WriteParametersPage& page) override;
    // Mode page 01h, kept the same way.
    bool GetErrorRecoveryParams(ErrorRecoveryPage& page) override;
    bool SetErrorRecoveryParams(const ErrorRecoveryPage& page) override;
    bool CloseTrackSession(bool closeSession) override;
    bool CloseTrackDVD(std::uint8_t closeFunction, std::uint16_t trackNumber) override;
    bool RequestSense(SenseData& sense) override;
    bool ReadTOC(std::uint8_t format, const ByteBuffer& buffer, std::uint8_t number, bool msf,
                 std::uint8_t control) override;
    bool ReadDiscInformation(DiscInformationBlock& info) override;
    bool ReadTrackInformation(std::uint16_t number, TrackInformationBlock& info,
                              std::uint8_t addressType) override;
    // For a formatted medium the capacity is that of its first full-format descriptor (type
    // 00h or 26h) when the drive lists one, else the current capacity.
    bool GetFormatCapacity(std::uint32_t* blocks, std::uint32_t* blockLength,
                           std::uint8_t* descriptorType) override;
    bool ReadBufferCapacity(std::uint32_t* bufferLength, std::uint32_t* freeBytes) override;
    bool FlushCache(std::uint32_t timeoutMs, bool immediate) override;
    bool ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) override;
    bool ReserveTrack(std::uint32_t value, bool byAddress) override;
    bool Read10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) override;
    bool ReadCD(std::int32_t lba, std::uint32_t count, std::uint8_t mainSelection,
                std::uint8_t subSelection, const ByteBuffer& buffer) override;
    // track is the binary track number (ISRC).
    bool ReadSubChannel(std::uint8_t format, std::uint8_t track, const ByteBuffer& buffer) override;
    bool SendOPC() override;
    bool ReadDVDStructure(std::uint8_t mediaType, std::uint8_t layer, std::uint8_t format,
                          const ByteBuffer& buffer) override;
    bool SendDVDStructure(std::uint8_t format, const ByteBuffer& buffer) override;
    bool Inquiry(InquiryBlock& answer) override;
    bool LockMedium(bool lock) override;
    bool Write10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) override;
    bool SendCueSheet(const MMCCueSheet& sheet) override;
    void Rewind() override;
    bool FormatUnit(const FormatParameterList& list) override;
    bool GetCDDVDCapabilities(CapabilitiesBlock& capabilities) override;
    bool IsPseudoOverwriteCurrent() override;
    // Polls until the drive is ready; blocks for up to totalMs plus one poll and the commands.
    bool WaitForReady(std::int32_t totalMs, std::int32_t pollMs) override;

    KString GetShortName() const override;
    MediumType GetMediumType() override;
    bool GetCapabilities(std::uint32_t* word0, std::uint32_t* word1, std::uint32_t mask0,
                         std::uint32_t mask1) override;
    bool GetWriteModes(WriteModeFlags* modes) override;
    bool GetMaxDeviceWriteSpeed(std::int32_t& kbPerSecond) override;
    bool GetMaxDeviceReadSpeed(std::int32_t& kbPerSecond) override;
    bool GetDeviceReadSpeed(std::int32_t& kbPerSecond) override;
    bool GetDeviceWriteSpeed(std::int32_t& kbPerSecond) override;
    bool GetReadSpeeds(DeviceSpeedSet& speeds) override;
    bool GetWriteSpeeds(DeviceSpeedSet& speeds) override;
    // CD (or no medium): SET CD SPEED. Other media: SET STREAMING, whose refusal is logged but
    // not reported.
    bool SetDeviceWriteSpeed(std::int32_t kbPerSecond) override;
    bool SetDeviceReadSpeed(std::int32_t kbPerSecond) override;
    bool GetDeviceDetails(tagExtendedDeviceInformation& details) override;
    bool SetRegionalCode(std::uint8_t region) override;

    // Commands that the operations above build on.
    // Page code with the page control: current values, or the drive's defaults.
    bool ModeSense10(std::uint8_t page, const ByteBuffer& buffer, bool defaultValues);
    // Sends the buffer as the parameter list, pages in the standard form.
    bool ModeSelect10(const ByteBuffer& buffer);
    // KB/s; 0, or a speed beyond the 16-bit field, asks for the drive's fastest.
    bool SetCDSpeed(std::int32_t readKbPerSecond, std::int32_t writeKbPerSecond);
    bool GetPerformance(std::uint8_t type, std::uint8_t dataType, const ByteBuffer& buffer);
    bool SetStreaming(const std::array<std::uint8_t, 28>& descriptor);
    bool GetConfiguration(std::uint8_t requestType, std::uint16_t firstFeature,
                          const ByteBuffer& buffer);
    bool ReportKey(std::uint8_t keyFormat, const ByteBuffer& buffer);
    // GET CONFIGURATION of the one feature: true when the drive has it. The descriptor starts
    // at byte 8 of the buffer.
    bool GetFeature(std::uint16_t code, const ByteBuffer& buffer);

    // Model quirks, decided from the drive's identity at construction.
    bool ClosesImmediately() const { return immediateClose_; }
    bool IsSlowToBecomeReady() const { return slowReady_; }
    bool PollsEarly() const { return earlyPoll_; }

protected:
    explicit PhysicalDevice(const DeviceRecord& record);

    // WaitForReady's pause between polls.
    virtual void Sleep(std::uint32_t milliseconds);

    // "PhysicalDevice(<device>)::<operation> failed : <reason>" in the engine log.
    void LogFailure(const char* operation, const KString& reason) const;

private:
    // Execute, and the failure line with the sense when it fails.
    bool Run(const char* operation, const CommandBlock& cdb, std::uint32_t timeoutMs,
             const ByteBuffer* buffer, bool dataOut);
    bool CheckSectorCount(const char* operation, std::uint32_t count) const;
    // MODE SENSE of a page into its kept area; another page in the answer is logged under
    // operation.
    bool SensePage(const char* operation, std::uint8_t page, std::span<std::uint8_t> area);
    bool SelectPage(const char* operation, const char* reason, std::uint8_t pageCode,
                    std::span<std::uint8_t> area, std::span<const std::uint8_t> pageBytes);
    // The ASC of the last command's sense.
    std::uint8_t LastAsc() const;

    // Mode page 05h (header and 56 page bytes), then mode page 01h (header and 12 page bytes),
    // each as its last MODE SENSE gave it.
    static constexpr std::size_t kWriteArea = kModeHeaderSize + WriteParametersPage::kSize;
    static constexpr std::size_t kErrorArea = kModeHeaderSize + ErrorRecoveryPage::kSize;
    std::array<std::uint8_t, kWriteArea + kErrorArea> modePages_{};
    bool immediateClose_ = true;
    bool slowReady_ = false;
    bool earlyPoll_ = false;
};

// A 16-bit field of a capabilities block that GetCDDVDCapabilities gave, in host order;
// pageByte counts from the page code (8 maximum read speed, 12 buffer size, 14 current read
// speed, 18 maximum write speed, 20 current write speed, ...).
std::uint16_t CapabilitiesField(const CapabilitiesBlock& block, std::size_t pageByte);

} // namespace DrvLib
