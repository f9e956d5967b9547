// Exports of disc sessions, their directories and files, and the jobs that read them.
#include "api/TessaryApi.h"
#include "api/exports/ExportSupport.h"

using exports::Text;
using exports::WithEngine;
using NewSDK::KivBurner;

namespace {

constexpr EErrorCode kNullPointer = ERR_SCSI_ERROR_PARAM_10;

} // namespace

extern "C" {

EErrorCode OpenDiskSession(std::int32_t device, std::int32_t session, TessaryHandle* handle,
                           std::uint32_t fileSystems) noexcept {
    return WithEngine([&](KivBurner& e) {
        return handle == nullptr ? kNullPointer
                                 : e.OpenDiskSession(device, session, *handle, fileSystems);
    });
}

EErrorCode CloseDiskSession(TessaryHandle session) noexcept {
    return WithEngine([&](KivBurner& e) {
        return session == nullptr ? kNullPointer : e.CloseDiskSession(session);
    });
}

EErrorCode OpenDirectory(TessaryHandle session, const char16_t* path,
                         TessaryHandle* directory) noexcept {
    return WithEngine([&](KivBurner& e) {
        return directory == nullptr ? kNullPointer
                                    : e.OpenDirectory(session, Text(path), *directory);
    });
}

EErrorCode CloseDirectory(TessaryHandle directory) noexcept {
    return WithEngine([&](KivBurner& e) {
        return directory == nullptr ? kNullPointer : e.CloseDirectory(directory);
    });
}

EErrorCode GetNumberOfFiles(TessaryHandle directory, std::int32_t* count) noexcept {
    return WithEngine([&](KivBurner& e) {
        return directory == nullptr || count == nullptr ? kNullPointer
                                                        : e.GetNumberOfFiles(directory, *count);
    });
}

EErrorCode ReadDirectory(TessaryHandle directory, std::int32_t entry, tagFileEntry* info) noexcept {
    return WithEngine([&](KivBurner& e) {
        return directory == nullptr || info == nullptr ? kNullPointer
                                                       : e.ReadDirectory(directory, entry, *info);
    });
}

EErrorCode ReadFileContents(TessaryHandle session, const char16_t* path, std::uint32_t offsetLow,
                            std::int32_t offsetHigh, void* buffer, std::int32_t size,
                            std::int32_t* read) noexcept {
    return WithEngine([&](KivBurner& e) -> std::int32_t {
        if (session == nullptr || path == nullptr || buffer == nullptr || read == nullptr) {
            return kNullPointer;
        }
        if (size <= 0) {
            return kNullPointer;
        }
        const std::uint64_t offset =
            (std::uint64_t{static_cast<std::uint32_t>(offsetHigh)} << 32) | offsetLow;
        return e.ReadFileContents(session, Text(path), offset, static_cast<std::uint8_t*>(buffer),
                                  size, *read);
    });
}

EErrorCode GetUDFVolumeInformation(TessaryHandle session, tagUDFVolumeInfo* info) noexcept {
    return WithEngine([&](KivBurner& e) {
        return session == nullptr || info == nullptr ? kNullPointer
                                                     : e.GetUDFVolumeInformation(session, *info);
    });
}

EErrorCode GetISOVolumeInformation(TessaryHandle session, tagISOVolumeInfo* info) noexcept {
    return WithEngine([&](KivBurner& e) {
        return session == nullptr || info == nullptr ? kNullPointer
                                                     : e.GetISOVolumeInformation(session, *info);
    });
}

EErrorCode GetBootVolumeInformation(TessaryHandle session, tagBootVolumeInfo* info) noexcept {
    return WithEngine([&](KivBurner& e) {
        return session == nullptr || info == nullptr ? kNullPointer
                                                     : e.GetBootVolumeInformation(session, *info);
    });
}

EErrorCode ImportFile(TessaryHandle session, const char16_t* source,
                      const char16_t* destination) noexcept {
    return WithEngine([&](KivBurner& e) {
        return source == nullptr || destination == nullptr
                   ? kNullPointer
                   : e.ImportFile(session, Text(source), Text(destination));
    });
}

EErrorCode VerifyFile(TessaryHandle session, const char16_t* path) noexcept {
    return WithEngine([&](KivBurner& e) {
        return path == nullptr ? kNullPointer : e.VerifyFile(session, Text(path));
    });
}

} // extern "C"
