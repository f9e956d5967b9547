// Exports the program's loader needs but its tasks never call: the engine's own dialogs,
// CD-Text reading and network disc tags. This engine offers none of them; each checks its
// pointers and answers 19 (not implemented).
#include "api/TessaryApi.h"
#include "api/exports/ExportSupport.h"

using exports::WithEngine;

namespace {

// 2 when any required pointer is null, else 19.
template <class... Pointers>
EErrorCode NotImplemented(const Pointers*... required) noexcept {
    return WithEngine([&](NewSDK::KivBurner&) {
        return ((required == nullptr) || ...) ? ERR_SCSI_ERROR_PARAM_10
                                              : ERR_SDK_ERROR_NOT_IMPLEMENTED;
    });
}

} // namespace

extern "C" {

EErrorCode MultiDeviceDialog() noexcept {
    return NotImplemented();
}

EErrorCode EraseDialog(const char16_t* /*title*/) noexcept {
    return NotImplemented();
}

EErrorCode BurnDialog(TessaryBool, TessaryBool, TessaryBool, const char16_t*,
                      const char16_t*) noexcept {
    return NotImplemented();
}

EErrorCode TagsFromNetworkDialog(std::int32_t, std::int32_t* tags) noexcept {
    if (tags != nullptr) {
        *tags = -1;
    }
    return NotImplemented(tags);
}

EErrorCode ReadCDText(std::int32_t, TessaryHandle* cdText) noexcept {
    return NotImplemented(cdText);
}

EErrorCode CloseCDTextHandle(TessaryHandle) noexcept {
    return NotImplemented();
}

EErrorCode GetCDTextDiskTagString(TessaryHandle, std::int32_t, char16_t*,
                                  std::int32_t* length) noexcept {
    return NotImplemented(length);
}

EErrorCode GetCDTextTrackTagString(TessaryHandle, std::int32_t, std::int32_t, char16_t*,
                                   std::int32_t* length) noexcept {
    return NotImplemented(length);
}

EErrorCode CloseNetworkTagsHandle(std::int32_t) noexcept {
    return NotImplemented();
}

EErrorCode GetNetworkDiskTagString(std::int32_t, std::int32_t, char16_t*,
                                   std::int32_t* length) noexcept {
    return NotImplemented(length);
}

EErrorCode GetNetworkDiskTagInt(std::int32_t, std::int32_t, std::int32_t* value) noexcept {
    return NotImplemented(value);
}

EErrorCode GetNetworkTrackTagString(std::int32_t, std::int32_t, std::int32_t, char16_t*,
                                    std::int32_t* length) noexcept {
    return NotImplemented(length);
}

EErrorCode GetNetworkTrackTagInt(std::int32_t, std::int32_t, std::int32_t,
                                 std::int32_t* value) noexcept {
    return NotImplemented(value);
}

} // extern "C"
