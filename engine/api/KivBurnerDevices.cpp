// The engine's device-selection, device, medium and track operations.
#include "api/KivBurner.h"
#include "drives/MediumInfo.h"
#include "drives/SenseCode.h"
#include "drives/TrackIndexScan.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace NewSDK {

namespace {

using Device = AutoPtr<DrvLib::MMDevice>;

// Copies at most units - 1 characters and a zero.
void CopyCut(const std::u16string& text, char16_t* out, std::size_t units) {
    const std::size_t n = std::min(text.size(), units - 1);
    std::copy_n(text.data(), n, out);
    out[n] = u'\0';
}

// Widens an identity text of the drive into units UTF-16 units, the rest zero.
void Widen(const char* text, std::size_t chars, char16_t* out, std::size_t units) {
    std::fill_n(out, units, u'\0');
    for (std::size_t i = 0; i < chars && i + 1 < units && text[i] != '\0'; ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    }
}

EErrorCode DeviceError(const DrvLib::MMDevice& device) {
    return static_cast<EErrorCode>(DrvLib::GetDeviceErrorCode(device));
}

} // namespace

EErrorCode KivBurner::SetASPI(std::int32_t kind) {
    return Run(Busy::Allowed, [&] { return devices_.SetASPI(kind); });
}

EErrorCode KivBurner::GetASPI(std::int32_t& kind) {
    return Run(Busy::Allowed, [&] { return devices_.GetASPI(kind); });
}

EErrorCode KivBurner::EnableImageDevice(bool on) {
    return Run(Busy::Refused, [&] { return devices_.EnableImageDevice(on); });
}

EErrorCode KivBurner::RescanDevices() {
    return Run(Busy::Refused, [&] { return devices_.Rescan(); });
}

EErrorCode KivBurner::SetBurnDevice(char16_t letter) {
    return Run(Busy::Refused, [&] { return devices_.SetBurnDevice(letter); });
}

EErrorCode KivBurner::AddBurnDevice(char16_t letter) {
    return Run(Busy::Refused, [&] { return devices_.AddBurnDevice(letter); });
}

EErrorCode KivBurner::RemoveBurnDevice(char16_t letter) {
    return Run(Busy::Refused, [&] { return devices_.RemoveBurnDevice(letter); });
}

EErrorCode KivBurner::SetReadDevice(char16_t letter) {
    return Run(Busy::Refused, [&] { return devices_.SetReadDevice(letter); });
}

EErrorCode KivBurner::GetReadDevice(char16_t& letter) {
    return Run(Busy::Refused, [&] { return devices_.GetReadDevice(letter); });
}

EErrorCode KivBurner::SetImageFilePath(const KString& path) {
    return devices_.SetImageFilePath(path) ? ERR_SDK_ERROR_NO : ERR_SDK_ERROR_NOT_ALLOWED;
}

KString KivBurner::GetImageFilePath() const {
    return devices_.GetImageFilePath();
}

EErrorCode KivBurner::GetActiveDevicesCount(std::int32_t& count) {
    return Run(Busy::Allowed, [&] {
        count = devices_.GetSelectedCount();
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetDevices(char16_t* entries, std::int32_t& count, bool burnersOnly) {
    return Run(Busy::Allowed, [&] {
        const std::vector<KString> list = devices_.GetDeviceList(burnersOnly);
        for (std::size_t i = 0; i < list.size(); ++i) {
            CopyCut(list[i].Str(), entries + i * kDeviceEntryUnits, kDeviceEntryUnits);
        }
        count = static_cast<std::int32_t>(list.size());
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetBurnDevice(KString& letters) {
    return Run(Busy::Allowed, [&] {
        letters = KString();
        const Device device = devices_.CurrentBurnDevice();
        if (!device) {
            return ERR_SDK_ERROR_NO;
        }
        std::u16string text = device->GetDeviceRecord().name.Str();
        std::erase_if(text, [](char16_t c) { return c == u':' || c == u'\t'; });
        if (text.empty()) {
            return ERR_SDK_ERROR_GENERAL;
        }
        letters = KString(std::move(text));
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetErrorDeviceName(char16_t* buffer, std::int32_t length) {
    return Run(Busy::Allowed, [&] { return errorDevice_.Take(buffer, length); });
}

EErrorCode KivBurner::EnableMCNDisabling(bool disable) {
    return Run(Busy::Refused, [&] {
        devices_.SetMediaChangeNotificationDisabled(disable);
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetDeviceInformation(std::int32_t index, char16_t* vendor, char16_t* product,
                                           char16_t* revision) {
    return RunOnDevice(index, Ready::NotNeeded, [&](Device& device) {
        const DrvLib::DeviceRecord& record = device->GetDeviceRecord();
        Widen(record.vendor, 8, vendor, DrvLib::DeviceRecord::kVendorSize);
        Widen(record.product, 16, product, DrvLib::DeviceRecord::kProductSize);
        Widen(record.revision, 4, revision, DrvLib::DeviceRecord::kRevisionSize);
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetDeviceInformationEx(std::int32_t index,
                                             tagExtendedDeviceInformation& out) {
    std::memset(&out, 0, sizeof out);
    return RunOnDevice(index, Ready::NotNeeded, [&](Device& device) {
        return device->GetDeviceDetails(out) ? ERR_SDK_ERROR_NO : DeviceError(*device);
    });
}

EErrorCode KivBurner::GetDeviceCapabilities(std::int32_t index, std::uint32_t words[2]) {
    return RunOnDevice(index, Ready::NotNeeded, [&](Device& device) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        if (!device->GetCapabilities(&low, &high, 0xFFFFFFFFu, 0xFFFFFFFFu)) {
            return ERR_SDK_ERROR_BAD_REQUEST;
        }
        words[0] = low;
        words[1] = high;
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetDeviceCapabilitiesHandle(std::int32_t index, std::int32_t& handle) {
    return RunOnDevice(index, Ready::NotNeeded, [&](Device& device) {
        DeviceCapabilities record;
        if (!record.Read(*device)) {
            return ERR_SDK_ERROR_BAD_REQUEST;
        }
        handle = capabilities_.Add(record);
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::ReleaseDeviceCapabilities(std::int32_t handle) {
    return capabilities_.Remove(handle) ? ERR_SDK_ERROR_NO : kInvalidCapabilityHandle;
}

EErrorCode KivBurner::AnalyseDeviceCapability(std::int32_t handle, std::uint32_t low,
                                              std::uint32_t high, bool& has) {
    DeviceCapabilities record;
    if (!capabilities_.Get(handle, record)) {
        return kInvalidCapabilityHandle;
    }
    return record.Analyse(low, high, has);
}

EErrorCode KivBurner::IsDeviceReady(std::int32_t index, bool& ready) {
    return RunOnDevice(index, Ready::NotNeeded, [&](Device& device) {
        ready = TestDeviceReady(*device) == ERR_SDK_ERROR_NO;
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::EjectDevice(std::int32_t index, bool eject) {
    return RunOnDevice(index, Ready::NotNeeded, [&](Device& device) {
        return device->LoadMedium(eject) ? ERR_SDK_ERROR_NO : DeviceError(*device);
    });
}

EErrorCode KivBurner::LockMedium(std::int32_t index, bool lock) {
    return RunOnDevice(index, Ready::NotNeeded, [&](Device& device) {
        return device->LockMedium(lock) ? ERR_SDK_ERROR_NO : DeviceError(*device);
    });
}

EErrorCode KivBurner::SetRegionalCode(std::int32_t index, std::int32_t region) {
    return RunOnDevice(index, Ready::NotNeeded, [&](Device& device) {
        return device->SetRegionalCode(static_cast<std::uint8_t>(region)) ? ERR_SDK_ERROR_NO
                                                                          : DeviceError(*device);
    });
}

EErrorCode KivBurner::GetMediumInformation(std::int32_t index, tagMediumInformation& out) {
    return RunOnDevice(index, Ready::Needed, [&](Device& device) -> std::int32_t {
        DrvLib::MediumInfo info;
        const std::int32_t result = DrvLib::QueryMediumInformation(*device, info);
        if (result != 0) {
            return result;
        }
        DrvLib::FillMediumInformation(info, out);
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetSessionInformation(std::int32_t index, std::int32_t session,
                                            tagSessionInformation& out) {
    return RunOnDevice(
        index, Ready::Needed,
        [&](Device& device) { return DrvLib::QuerySessionInformation(*device, session, out); },
        &errorDevice_);
}

EErrorCode KivBurner::GetTrackInformation(std::int32_t index, std::int32_t track,
                                          tagTrackInformation& out) {
    return RunOnDevice(
        index, Ready::Needed,
        [&](Device& device) { return DrvLib::QueryTrackInformation(*device, track, out); },
        &errorDevice_);
}

EErrorCode KivBurner::GetTrackFormatEx(std::int32_t index, std::int32_t track,
                                       std::uint8_t& format) {
    return RunOnDevice(
        index, Ready::Needed,
        [&](Device& device) { return DrvLib::QueryTrackFormat(*device, track, format); },
        &errorDevice_);
}

EErrorCode KivBurner::GetTrackISRC(std::int32_t index, std::int32_t track, char16_t isrc[12]) {
    return RunOnDevice(
        index, Ready::Needed,
        [&](Device& device) -> std::int32_t {
            tagTrackInformation info;
            SetDefaultTrackInformation(info);
            const std::int32_t found = DrvLib::QueryTrackInformation(*device, track, info);
            if (found != 0) {
                return found;
            }
            KString text;
            const std::int32_t result = DrvLib::QueryTrackISRC(*device, info, text);
            if (result == 0) {
                const std::u16string& s = text.Str();
                std::fill_n(isrc, 12, u'\0');
                std::copy_n(s.data(), std::min<std::size_t>(s.size(), 12), isrc);
            }
            return result;
        },
        &errorDevice_);
}

EErrorCode KivBurner::GetTrackIndexes(std::int32_t index, std::int32_t track, std::int32_t* indexes,
                                      std::int32_t& count) {
    return RunOnDevice(
        index, Ready::Needed,
        [&](Device& device) -> std::int32_t {
            tagTrackInformation info;
            SetDefaultTrackInformation(info);
            const std::int32_t found = DrvLib::QueryTrackInformation(*device, track, info);
            if (found != 0) {
                return found;
            }
            if (indexes == nullptr || count == 0) {
                return DrvLib::QueryTrackIndexCount(*device, info, count);
            }
            std::vector<std::int32_t> positions;
            const std::int32_t result = DrvLib::QueryTrackIndexPositions(*device, info, positions);
            if (result != 0) {
                return result;
            }
            if (count < static_cast<std::int32_t>(positions.size())) {
                return ERR_SCSI_ERROR_PARAM_10;
            }
            std::copy(positions.begin(), positions.end(), indexes);
            count = static_cast<std::int32_t>(positions.size());
            return ERR_SDK_ERROR_NO;
        },
        &errorDevice_);
}

EErrorCode KivBurner::CloseSession(std::int32_t index) {
    return RunOnDevice(index, Ready::NotNeeded, [&](Device& device) {
        if (device->CloseTrackSession(true)) {
            return ERR_SDK_ERROR_NO;
        }
        errorDevice_.Keep(*device);
        return ERR_SDK_ERROR_GENERAL;
    });
}

} // namespace NewSDK
