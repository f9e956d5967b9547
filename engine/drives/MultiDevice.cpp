#include "drives/MultiDevice.h"

#include "foundation/KException.h"

namespace DrvLib {

MultiDevice::MultiDevice(std::vector<AutoPtr<MMDevice>> members) : members_(std::move(members)) {
    CheckOrThrow(!members_.empty(), "a device group needs members");
    for (const AutoPtr<MMDevice>& member : members_) {
        CheckOrThrow(member != nullptr, "a device group member is missing");
    }
    last_ = members_.front().Get();
    record_ = last_->GetDeviceRecord();
    record_.name = KString();
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) {
            record_.name += u'\t';
        }
        record_.name += members_[i]->GetDeviceRecord().name;
    }
}

template <class Fn>
bool MultiDevice::All(Fn fn) {
    for (const AutoPtr<MMDevice>& member : members_) {
        last_ = member.Get();
        if (!fn(*member)) {
            return false;
        }
    }
    return true;
}

void MultiDevice::SetCloseAfterCommand(bool close) {
    for (const AutoPtr<MMDevice>& member : members_) {
        member->SetCloseAfterCommand(close);
    }
}

// clang-format off
bool MultiDevice::TestUnitReady(std::uint32_t timeoutMs) { return All([&](MMDevice& d) { return d.TestUnitReady(timeoutMs); }); }
bool MultiDevice::LoadMedium(bool eject) { return All([&](MMDevice& d) { return d.LoadMedium(eject); }); }
bool MultiDevice::Blank(std::uint8_t blankingType) { return All([&](MMDevice& d) { return d.Blank(blankingType); }); }
bool MultiDevice::GetWriteParams(WriteParametersPage& page) { return All([&](MMDevice& d) { return d.GetWriteParams(page); }); }
bool MultiDevice::SetWriteParams(const WriteParametersPage& page) { return All([&](MMDevice& d) { return d.SetWriteParams(page); }); }
bool MultiDevice::GetErrorRecoveryParams(ErrorRecoveryPage& page) { return All([&](MMDevice& d) { return d.GetErrorRecoveryParams(page); }); }
bool MultiDevice::SetErrorRecoveryParams(const ErrorRecoveryPage& page) { return All([&](MMDevice& d) { return d.SetErrorRecoveryParams(page); }); }
bool MultiDevice::CloseTrackSession(bool closeSession) { return All([&](MMDevice& d) { return d.CloseTrackSession(closeSession); }); }
bool MultiDevice::CloseTrackDVD(std::uint8_t closeFunction, std::uint16_t trackNumber) { return All([&](MMDevice& d) { return d.CloseTrackDVD(closeFunction, trackNumber); }); }
bool MultiDevice::RequestSense(SenseData& sense) { return All([&](MMDevice& d) { return d.RequestSense(sense); }); }
bool MultiDevice::ReadTOC(std::uint8_t format, const ByteBuffer& buffer, std::uint8_t number, bool msf, std::uint8_t control) { return All([&](MMDevice& d) { return d.ReadTOC(format, buffer, number, msf, control); }); }
bool MultiDevice::ReadDiscInformation(DiscInformationBlock& info) { return All([&](MMDevice& d) { return d.ReadDiscInformation(info); }); }
bool MultiDevice::ReadTrackInformation(std::uint16_t number, TrackInformationBlock& info, std::uint8_t addressType) { return All([&](MMDevice& d) { return d.ReadTrackInformation(number, info, addressType); }); }
bool MultiDevice::GetFormatCapacity(std::uint32_t* blocks, std::uint32_t* blockLength, std::uint8_t* descriptorType) { return All([&](MMDevice& d) { return d.GetFormatCapacity(blocks, blockLength, descriptorType); }); }
bool MultiDevice::ReadBufferCapacity(std::uint32_t* bufferLength, std::uint32_t* freeBytes) { return All([&](MMDevice& d) { return d.ReadBufferCapacity(bufferLength, freeBytes); }); }
bool MultiDevice::FlushCache(std::uint32_t timeoutMs, bool immediate) { return All([&](MMDevice& d) { return d.FlushCache(timeoutMs, immediate); }); }
bool MultiDevice::ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) { return All([&](MMDevice& d) { return d.ReadCapacity(lastLba, blockLength); }); }
bool MultiDevice::ReserveTrack(std::uint32_t value, bool byAddress) { return All([&](MMDevice& d) { return d.ReserveTrack(value, byAddress); }); }
bool MultiDevice::Read10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) { return All([&](MMDevice& d) { return d.Read10(lba, count, buffer); }); }
bool MultiDevice::ReadCD(std::int32_t lba, std::uint32_t count, std::uint8_t mainSelection, std::uint8_t subSelection, const ByteBuffer& buffer) { return All([&](MMDevice& d) { return d.ReadCD(lba, count, mainSelection, subSelection, buffer); }); }
bool MultiDevice::ReadSubChannel(std::uint8_t format, std::uint8_t track, const ByteBuffer& buffer) { return All([&](MMDevice& d) { return d.ReadSubChannel(format, track, buffer); }); }
bool MultiDevice::SendOPC() { return All([&](MMDevice& d) { return d.SendOPC(); }); }
bool MultiDevice::ReadDVDStructure(std::uint8_t mediaType, std::uint8_t layer, std::uint8_t format, const ByteBuffer& buffer) { return All([&](MMDevice& d) { return d.ReadDVDStructure(mediaType, layer, format, buffer); }); }
bool MultiDevice::SendDVDStructure(std::uint8_t format, const ByteBuffer& buffer) { return All([&](MMDevice& d) { return d.SendDVDStructure(format, buffer); }); }
bool MultiDevice::Inquiry(InquiryBlock& answer) { return All([&](MMDevice& d) { return d.Inquiry(answer); }); }
bool MultiDevice::LockMedium(bool lock) { return All([&](MMDevice& d) { return d.LockMedium(lock); }); }
bool MultiDevice::Write10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) { return All([&](MMDevice& d) { return d.Write10(lba, count, buffer); }); }
bool MultiDevice::SendCueSheet(const MMCCueSheet& sheet) { return All([&](MMDevice& d) { return d.SendCueSheet(sheet); }); }
bool MultiDevice::FormatUnit(const FormatParameterList& list) { return All([&](MMDevice& d) { return d.FormatUnit(list); }); }
bool MultiDevice::GetCDDVDCapabilities(CapabilitiesBlock& capabilities) { return All([&](MMDevice& d) { return d.GetCDDVDCapabilities(capabilities); }); }
bool MultiDevice::IsPseudoOverwriteCurrent() { return All([&](MMDevice& d) { return d.IsPseudoOverwriteCurrent(); }); }
bool MultiDevice::WaitForReady(std::int32_t totalMs, std::int32_t pollMs) { return All([&](MMDevice& d) { return d.WaitForReady(totalMs, pollMs); }); }
bool MultiDevice::GetMaxDeviceWriteSpeed(std::int32_t& kbPerSecond) { return All([&](MMDevice& d) { return d.GetMaxDeviceWriteSpeed(kbPerSecond); }); }
bool MultiDevice::GetMaxDeviceReadSpeed(std::int32_t& kbPerSecond) { return All([&](MMDevice& d) { return d.GetMaxDeviceReadSpeed(kbPerSecond); }); }
bool MultiDevice::GetDeviceReadSpeed(std::int32_t& kbPerSecond) { return All([&](MMDevice& d) { return d.GetDeviceReadSpeed(kbPerSecond); }); }
bool MultiDevice::GetDeviceWriteSpeed(std::int32_t& kbPerSecond) { return All([&](MMDevice& d) { return d.GetDeviceWriteSpeed(kbPerSecond); }); }
bool MultiDevice::SetDeviceWriteSpeed(std::int32_t kbPerSecond) { return All([&](MMDevice& d) { return d.SetDeviceWriteSpeed(kbPerSecond); }); }
bool MultiDevice::SetDeviceReadSpeed(std::int32_t kbPerSecond) { return All([&](MMDevice& d) { return d.SetDeviceReadSpeed(kbPerSecond); }); }
bool MultiDevice::GetDeviceDetails(tagExtendedDeviceInformation& details) { return All([&](MMDevice& d) { return d.GetDeviceDetails(details); }); }
bool MultiDevice::SetRegionalCode(std::uint8_t region) { return All([&](MMDevice& d) { return d.SetRegionalCode(region); }); }
bool MultiDevice::EnableMediaChangeNotification(bool enable) { return All([&](MMDevice& d) { return d.EnableMediaChangeNotification(enable); }); }
// clang-format on

void MultiDevice::Rewind() {
    for (const AutoPtr<MMDevice>& member : members_) {
        last_ = member.Get();
        member->Rewind();
    }
}

// Members whose lists start empty each fill their own; the last one's is the answer.
bool MultiDevice::GetReadSpeeds(DeviceSpeedSet& speeds) {
    DeviceSpeedSet answer = speeds;
    const bool ok = All([&](MMDevice& d) {
        answer = speeds;
        return d.GetReadSpeeds(answer);
    });
    speeds = answer;
    return ok;
}

bool MultiDevice::GetWriteSpeeds(DeviceSpeedSet& speeds) {
    DeviceSpeedSet answer = speeds;
    const bool ok = All([&](MMDevice& d) {
        answer = speeds;
        return d.GetWriteSpeeds(answer);
    });
    speeds = answer;
    return ok;
}

MediumType MultiDevice::GetMediumType() {
    const MediumType first = members_.front()->GetMediumType();
    for (std::size_t i = 1; i < members_.size(); ++i) {
        if (members_[i]->GetMediumType() != first) {
            return MediumCode::Unknown;
        }
    }
    return first;
}

bool MultiDevice::GetCapabilities(std::uint32_t* word0, std::uint32_t* word1, std::uint32_t mask0,
                                  std::uint32_t mask1) {
    std::uint32_t all0 = mask0;
    std::uint32_t all1 = mask1;
    const bool ok = All([&](MMDevice& d) {
        std::uint32_t w0 = 0;
        std::uint32_t w1 = 0;
        if (!d.GetCapabilities(&w0, &w1, mask0, mask1)) {
            return false;
        }
        all0 &= w0;
        all1 &= w1;
        return true;
    });
    if (word0 != nullptr) {
        *word0 = ok ? all0 : 0;
    }
    if (word1 != nullptr) {
        *word1 = ok ? all1 : 0;
    }
    return ok;
}

bool MultiDevice::GetWriteModes(WriteModeFlags* modes) {
    if (modes == nullptr) {
        return false;
    }
    WriteModeFlags all;
    all.SetAll();
    const bool ok = All([&](MMDevice& d) {
        WriteModeFlags own;
        if (!d.GetWriteModes(&own)) {
            return false;
        }
        all.And(own);
        return true;
    });
    *modes = ok ? all : WriteModeFlags();
    return ok;
}

} // namespace DrvLib
