// Exports of device selection, devices, media and tracks.
#include "api/TessaryApi.h"
#include "api/exports/ExportSupport.h"

using exports::Bool;
using exports::BoolOut;
using exports::Letter;
using exports::Text;
using exports::WithEngine;
using NewSDK::KivBurner;

namespace {

constexpr EErrorCode kNullPointer = ERR_SCSI_ERROR_PARAM_10;

} // namespace

extern "C" {

EErrorCode SetASPI(EASPIInterface aspi) noexcept {
    return WithEngine([&](KivBurner& e) { return e.SetASPI(aspi); });
}

EErrorCode GetASPI(std::int32_t* aspi) noexcept {
    return WithEngine(
        [&](KivBurner& e) { return aspi == nullptr ? kNullPointer : e.GetASPI(*aspi); });
}

EErrorCode EnableImageDevice(TessaryBool enable) noexcept {
    return WithEngine([&](KivBurner& e) { return e.EnableImageDevice(Bool(enable)); });
}

EErrorCode RescanDevices() noexcept {
    return WithEngine([&](KivBurner& e) { return e.RescanDevices(); });
}

EErrorCode GetDevices(char16_t* devices, std::int32_t* count, TessaryBool burnersOnly) noexcept {
    return WithEngine([&](KivBurner& e) {
        return devices == nullptr || count == nullptr
                   ? kNullPointer
                   : e.GetDevices(devices, *count, Bool(burnersOnly));
    });
}

EErrorCode SetBurnDevice(TessaryLetter letter) noexcept {
    return WithEngine([&](KivBurner& e) { return e.SetBurnDevice(Letter(letter)); });
}

EErrorCode AddBurnDevice(TessaryLetter letter) noexcept {
    return WithEngine([&](KivBurner& e) { return e.AddBurnDevice(Letter(letter)); });
}

EErrorCode RemoveBurnDevice(TessaryLetter letter) noexcept {
    return WithEngine([&](KivBurner& e) { return e.RemoveBurnDevice(Letter(letter)); });
}

EErrorCode GetBurnDevice(char16_t* letters, std::int32_t* length) noexcept {
    return WithEngine([&](KivBurner& e) {
        if (length == nullptr) {
            return kNullPointer;
        }
        KString text;
        const EErrorCode result = e.GetBurnDevice(text);
        return result != ERR_SDK_ERROR_NO ? result : exports::TextOut(text, letters, length);
    });
}

EErrorCode SetReadDevice(TessaryLetter letter) noexcept {
    return WithEngine([&](KivBurner& e) { return e.SetReadDevice(Letter(letter)); });
}

EErrorCode GetReadDevice(char16_t* letter) noexcept {
    return WithEngine(
        [&](KivBurner& e) { return letter == nullptr ? kNullPointer : e.GetReadDevice(*letter); });
}

EErrorCode SetImageFilePath(const char16_t* path) noexcept {
    return WithEngine([&](KivBurner& e) { return e.SetImageFilePath(Text(path)); });
}

EErrorCode GetImageFilePath(char16_t* path, std::int32_t* length) noexcept {
    return WithEngine([&](KivBurner& e) {
        return length == nullptr ? kNullPointer
                                 : exports::TextOut(e.GetImageFilePath(), path, length);
    });
}

EErrorCode GetActiveDevicesCount(std::int32_t* count) noexcept {
    return WithEngine([&](KivBurner& e) {
        return count == nullptr ? kNullPointer : e.GetActiveDevicesCount(*count);
    });
}

EErrorCode GetErrorDeviceName(char16_t* name, std::int32_t length) noexcept {
    return WithEngine([&](KivBurner& e) { return e.GetErrorDeviceName(name, length); });
}

EErrorCode GetDeviceInformation(std::int32_t device, char16_t* vendor, char16_t* product,
                                char16_t* revision) noexcept {
    return WithEngine([&](KivBurner& e) {
        return vendor == nullptr || product == nullptr || revision == nullptr
                   ? kNullPointer
                   : e.GetDeviceInformation(device, vendor, product, revision);
    });
}

EErrorCode GetDeviceInformationEx(std::int32_t device,
                                  tagExtendedDeviceInformation* info) noexcept {
    return WithEngine([&](KivBurner& e) {
        return info == nullptr ? kNullPointer : e.GetDeviceInformationEx(device, *info);
    });
}

EErrorCode GetDeviceCapabilities(std::int32_t device, std::uint32_t* flags) noexcept {
    return WithEngine([&](KivBurner& e) {
        return flags == nullptr ? kNullPointer : e.GetDeviceCapabilities(device, flags);
    });
}

EErrorCode GetDeviceCapabilitiesHandle(std::int32_t device, std::int32_t* capabilities) noexcept {
    return WithEngine([&](KivBurner& e) {
        return capabilities == nullptr ? kNullPointer
                                       : e.GetDeviceCapabilitiesHandle(device, *capabilities);
    });
}

EErrorCode ReleaseDeviceCapabilities(std::int32_t capabilities) noexcept {
    return WithEngine([&](KivBurner& e) { return e.ReleaseDeviceCapabilities(capabilities); });
}

EErrorCode AnalyseDeviceCapability(std::int32_t capabilities, std::uint32_t low, std::uint32_t high,
                                   std::uint8_t* has) noexcept {
    return WithEngine([&](KivBurner& e) {
        if (has == nullptr) {
            return kNullPointer;
        }
        bool value = false;
        const EErrorCode result = e.AnalyseDeviceCapability(capabilities, low, high, value);
        return BoolOut(result, value, has);
    });
}

EErrorCode EjectDevice(std::int32_t device) noexcept {
    return WithEngine([&](KivBurner& e) { return e.EjectDevice(device, true); });
}

EErrorCode CloseDevice(std::int32_t device) noexcept {
    return WithEngine([&](KivBurner& e) { return e.EjectDevice(device, false); });
}

EErrorCode LockMedium(std::int32_t device, TessaryBool lock) noexcept {
    return WithEngine([&](KivBurner& e) { return e.LockMedium(device, Bool(lock)); });
}

EErrorCode IsDeviceReady(std::int32_t device, std::uint8_t* ready) noexcept {
    return WithEngine([&](KivBurner& e) {
        if (ready == nullptr) {
            return kNullPointer;
        }
        bool value = false;
        const EErrorCode result = e.IsDeviceReady(device, value);
        return BoolOut(result, value, ready);
    });
}

EErrorCode SetRegionalCode(std::int32_t device, std::int32_t region) noexcept {
    return WithEngine([&](KivBurner& e) { return e.SetRegionalCode(device, region); });
}

EErrorCode EnableMCNDisabling(TessaryBool disable) noexcept {
    return WithEngine([&](KivBurner& e) { return e.EnableMCNDisabling(Bool(disable)); });
}

EErrorCode GetMediumInformation(std::int32_t device, tagMediumInformation* info) noexcept {
    return WithEngine([&](KivBurner& e) {
        return info == nullptr ? kNullPointer : e.GetMediumInformation(device, *info);
    });
}

EErrorCode GetSessionInformation(std::int32_t device, std::int32_t session,
                                 tagSessionInformation* info) noexcept {
    return WithEngine([&](KivBurner& e) {
        return info == nullptr ? kNullPointer : e.GetSessionInformation(device, session, *info);
    });
}

EErrorCode GetTrackInformation(std::int32_t device, std::int32_t track,
                               tagTrackInformation* info) noexcept {
    return WithEngine([&](KivBurner& e) {
        return info == nullptr ? kNullPointer : e.GetTrackInformation(device, track, *info);
    });
}

EErrorCode GetTrackFormatEx(std::int32_t device, std::int32_t track,
                            std::uint8_t* format) noexcept {
    return WithEngine([&](KivBurner& e) {
        return format == nullptr ? kNullPointer : e.GetTrackFormatEx(device, track, *format);
    });
}

EErrorCode GetTrackISRC(std::int32_t device, std::int32_t track, char16_t* isrc) noexcept {
    return WithEngine([&](KivBurner& e) {
        return isrc == nullptr ? kNullPointer : e.GetTrackISRC(device, track, isrc);
    });
}

EErrorCode GetTrackIndexes(std::int32_t device, std::int32_t track, std::int32_t* indexes,
                           std::int32_t* count) noexcept {
    return WithEngine([&](KivBurner& e) {
        return count == nullptr ? kNullPointer : e.GetTrackIndexes(device, track, indexes, *count);
    });
}

EErrorCode GetPossibleImageFormats(std::uint16_t* formats) noexcept {
    return WithEngine([&](KivBurner& e) {
        return formats == nullptr ? kNullPointer : e.GetPossibleImageFormats(*formats);
    });
}

EErrorCode CloseSession(std::int32_t device) noexcept {
    return WithEngine([&](KivBurner& e) { return e.CloseSession(device); });
}

} // extern "C"
