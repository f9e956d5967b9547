// Exports of the long operations and of the running job.
#include "api/TessaryApi.h"
#include "api/exports/ExportSupport.h"

using exports::Bool;
using exports::BoolOut;
using exports::WithEngine;
using NewSDK::KivBurner;

extern "C" {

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
