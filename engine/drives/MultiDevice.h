// Several selected recorders driven as one device.
#pragma once

#include "drives/MMDevice.h"

#include <vector>

namespace DrvLib {

// Every operation goes to each member in turn and stops at the first that fails; the last
// sense and status are those of the member that answered last. An operation that fills an
// output leaves the answer of the last member that ran. The group can do what each member can:
// the capability words and write modes are those all members share, and the medium type is
// the members' common one (UNKNOWN when they differ).
//
// The record's name lists the members' names separated by TAB ("D:\tE:"), its identity is the
// first member's.
class MultiDevice final : public MMDevice {
public:
    // members must not be empty and must not hold null.
    explicit MultiDevice(std::vector<AutoPtr<MMDevice>> members);

    std::size_t MemberCount() const { return members_.size(); }
    MMDevice& Member(std::size_t index) { return *members_.at(index); }

    const SenseData& GetLastSense() const override { return last_->GetLastSense(); }
    CommandStatus GetLastStatus() const override { return last_->GetLastStatus(); }
    const DeviceRecord& GetDeviceRecord() const override { return record_; }
    Driver* GetDriver() const override { return members_.front()->GetDriver(); }
    KString GetNameFromDriver() const override { return KString(); }
    void SetCloseAfterCommand(bool close) override;

    bool TestUnitReady(std::uint32_t timeoutMs) override;
    bool LoadMedium(bool eject) override;
    bool Blank(std::uint8_t blankingType) override;
    bool GetWriteParams(WriteParametersPage& page) override;
    bool SetWriteParams(const WriteParametersPage& page) override;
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
    bool GetFormatCapacity(std::uint32_t* blocks, std::uint32_t* blockLength,
                           std::uint8_t* descriptorType) override;
    bool ReadBufferCapacity(std::uint32_t* bufferLength, std::uint32_t* freeBytes) override;
    bool FlushCache(std::uint32_t timeoutMs, bool immediate) override;
    bool ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) override;
    bool ReserveTrack(std::uint32_t value, bool byAddress) override;
    bool Read10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) override;
    bool ReadCD(std::int32_t lba, std::uint32_t count, std::uint8_t mainSelection,
                std::uint8_t subSelection, const ByteBuffer& buffer) override;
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
    bool WaitForReady(std::int32_t totalMs, std::int32_t pollMs) override;

    KString GetShortName() const override { return record_.name; }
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
    bool SetDeviceWriteSpeed(std::int32_t kbPerSecond) override;
    bool SetDeviceReadSpeed(std::int32_t kbPerSecond) override;
    bool GetDeviceDetails(tagExtendedDeviceInformation& details) override;
    bool SetRegionalCode(std::uint8_t region) override;
    bool EnableMediaChangeNotification(bool enable) override;

private:
    // fn on each member in turn until one answers false.
    template <class Fn>
    bool All(Fn fn);

    std::vector<AutoPtr<MMDevice>> members_;
    MMDevice* last_;
    DeviceRecord record_;
};

} // namespace DrvLib
