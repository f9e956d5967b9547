// Exports of the long operations and of the running job.
#include "api/TessaryApi.h"
#include "api/exports/ExportSupport.h"

using exports::Bool;
using exports::BoolOut;
using exports::WithEngine;
using NewSDK::KivBurner;

extern "C" {

EErrorCode BurnISO(const char16_t* image, tagOptions options) noexcept {
    return WithEngine([&](KivBurner& e) {
        return image == nullptr ? ERR_SCSI_ERROR_PARAM_10
                                : e.BurnISO(exports::Text(image), options);
    });
}

EErrorCode Burn() noexcept {
    return WithEngine([&](KivBurner& e) { return e.Burn(); });
}

EErrorCode Prepare() noexcept {
    return WithEngine([&](KivBurner& e) { return e.Prepare(); });
}

EErrorCode Erase(TessaryBool fast, TessaryBool eject) noexcept {
    return WithEngine([&](KivBurner& e) { return e.Erase(Bool(fast), Bool(eject)); });
}

EErrorCode CreateImage(tagCreateImageParams params, EImageTask task) noexcept {
    return WithEngine([&](KivBurner& e) { return e.CreateImage(params, task); });
}

EErrorCode SaveTrackToFile(std::int32_t device, std::int32_t track, const char16_t* path,
                           ESaveTrackFileFormat format) noexcept {
    return WithEngine([&](KivBurner& e) {
        return path == nullptr ? ERR_SCSI_ERROR_PARAM_10
                               : e.SaveTrackToFile(device, track, exports::Text(path), format);
    });
}

EErrorCode Abort() noexcept {
    return WithEngine([&](KivBurner& e) { return e.Abort(); });
}

EErrorCode SetVerify(TessaryBool verify) noexcept {
    return WithEngine([&](KivBurner& e) { return e.SetVerify(Bool(verify)); });
}

EErrorCode GetVerify(std::uint8_t* verify) noexcept {
    return WithEngine([&](KivBurner& e) {
        if (verify == nullptr) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        bool value = false;
        const EErrorCode result = e.GetVerify(value);
        return BoolOut(result, value, verify);
    });
}

} // extern "C"
