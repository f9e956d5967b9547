// Exports that register and read back the client's event callbacks. None takes the engine lock,
// so they work during a job.
#include "api/TessaryApi.h"
#include "api/exports/ExportSupport.h"

using exports::Engine;
using exports::WithEngine;

// Set<Kind>EventCallback stores the pair in the hub (null unregisters).
#define TESSARY_SET_CALLBACK(Kind)                                                                 \
    EErrorCode Set##Kind##EventCallback(Kind##EventCallback callback, void* user) noexcept {       \
        return WithEngine([&](NewSDK::KivBurner& e) -> std::int32_t {                              \
            e.GetCallBacks().Set##Kind##Callback(callback, user);                                  \
            return ERR_SDK_ERROR_NO;                                                               \
        });                                                                                        \
    }

// Get<Kind>EventCallback answers the registered function; null, writing nothing, without an
// engine.
#define TESSARY_GET_CALLBACK(Kind)                                                                 \
    Kind##EventCallback Get##Kind##EventCallback(void** user) noexcept {                           \
        NewSDK::KivBurner* engine = Engine();                                                      \
        return engine == nullptr ? nullptr : engine->GetCallBacks().Get##Kind##Callback(user);     \
    }

extern "C" {

TESSARY_SET_CALLBACK(EraseDone)
TESSARY_SET_CALLBACK(Finalize)
TESSARY_SET_CALLBACK(BurnDone)
TESSARY_SET_CALLBACK(AddFile)
TESSARY_SET_CALLBACK(CreateDir)
TESSARY_SET_CALLBACK(RemoveFile)
TESSARY_SET_CALLBACK(Process)
TESSARY_SET_CALLBACK(AudioDecoder)
TESSARY_SET_CALLBACK(AudioDecodeDone)
TESSARY_SET_CALLBACK(VideoScanner)
TESSARY_SET_CALLBACK(VideoScanDone)
TESSARY_SET_CALLBACK(StartVerify)
TESSARY_SET_CALLBACK(VerifyFile)
TESSARY_SET_CALLBACK(VerifyError)
TESSARY_SET_CALLBACK(VerifyDone)
TESSARY_SET_CALLBACK(JobDone)
TESSARY_SET_CALLBACK(BurnFile)
TESSARY_SET_CALLBACK(RAWData)

// Levels run from 0 (information) to 3 (most detailed debugging).
EErrorCode SetInfoTextEventCallback(InfoTextEventCallback callback, std::int32_t level,
                                    void* user) noexcept {
    return WithEngine([&](NewSDK::KivBurner& e) -> std::int32_t {
        if (level < 0 || level > 3) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        e.GetCallBacks().SetInfoTextCallback(callback, user);
        return ERR_SDK_ERROR_NO;
    });
}

TESSARY_GET_CALLBACK(InfoText)
TESSARY_GET_CALLBACK(Process)
TESSARY_GET_CALLBACK(EraseDone)
TESSARY_GET_CALLBACK(BurnFile)
TESSARY_GET_CALLBACK(Finalize)
TESSARY_GET_CALLBACK(BurnDone)
TESSARY_GET_CALLBACK(JobDone)
TESSARY_GET_CALLBACK(StartVerify)
TESSARY_GET_CALLBACK(VerifyFile)
TESSARY_GET_CALLBACK(VerifyError)
TESSARY_GET_CALLBACK(VerifyDone)
TESSARY_GET_CALLBACK(RAWData)

EErrorCode ResetCallbacks() noexcept {
    return WithEngine([&](NewSDK::KivBurner& e) -> std::int32_t {
        e.GetCallBacks().ResetCallbacks();
        return ERR_SDK_ERROR_NO;
    });
}

} // extern "C"
