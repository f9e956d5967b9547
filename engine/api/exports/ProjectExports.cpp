// Exports of the current project: its life, file tree, options and setting blocks, and the
// video, raw and audio projects' calls.
#include "api/TessaryApi.h"
#include "api/exports/ExportSupport.h"

using exports::Text;
using exports::WithEngine;
using NewSDK::KivBurner;

namespace {

constexpr EErrorCode kNullPointer = ERR_SCSI_ERROR_PARAM_10;

} // namespace

// An export that takes one out record: 2 for a null one, else the engine's call.
#define TESSARY_GET_RECORD(name, Record)                                                           \
    EErrorCode name(Record* out) noexcept {                                                        \
        return WithEngine(                                                                         \
            [&](KivBurner& e) { return out == nullptr ? kNullPointer : e.name(*out); });           \
    }

// An export that hands one record to the engine's call of the same name.
#define TESSARY_SET_RECORD(name, Record)                                                           \
    EErrorCode name(Record in) noexcept {                                                          \
        return WithEngine([&](KivBurner& e) { return e.name(in); });                               \
    }

extern "C" {

EErrorCode CreateProject(EProjectType type, std::int32_t session) noexcept {
    return WithEngine([&](KivBurner& e) { return e.CreateProject(type, session); });
}

EErrorCode DeleteProject() noexcept {
    return WithEngine([&](KivBurner& e) { return e.DeleteProject(); });
}

EErrorCode GetProjectType(std::int32_t* type) noexcept {
    return WithEngine(
        [&](KivBurner& e) { return type == nullptr ? kNullPointer : e.GetProjectType(*type); });
}

EErrorCode ClearAll() noexcept {
    return WithEngine([&](KivBurner& e) { return e.ClearAll(); });
}

TESSARY_SET_RECORD(AddFile, tagFileAdd)
TESSARY_SET_RECORD(AddDir, tagDirAdd)
TESSARY_SET_RECORD(CreateDir, tagNameAndPath)
TESSARY_SET_RECORD(RemoveFile, tagNameAndPath)
TESSARY_SET_RECORD(RemoveDir, tagPath)
TESSARY_SET_RECORD(RenameFile, tagNameAndPath)
TESSARY_SET_RECORD(RenameDir, tagNameAndPath)
TESSARY_SET_RECORD(SetOptions, tagOptions)
TESSARY_GET_RECORD(GetOptions, tagOptions)
TESSARY_SET_RECORD(SetISOInfoEx, tagISOInfoEx)
TESSARY_GET_RECORD(GetISOInfoEx, tagISOInfoEx)
TESSARY_GET_RECORD(GetBootInfoEx, tagBootInfoEx)
TESSARY_SET_RECORD(SetUDFOptions, tagUDFOptions)
TESSARY_GET_RECORD(GetUDFOptions, tagUDFOptions)
TESSARY_SET_RECORD(SetCompressEncrypt, tagCompressEncryptInfo)
TESSARY_GET_RECORD(GetCompressEncrypt, tagCompressEncryptInfo)
TESSARY_SET_RECORD(SetDVDVideoOptions, tagDVDVideoOptions)
TESSARY_GET_RECORD(GetDVDVideoOptions, tagDVDVideoOptions)
TESSARY_GET_RECORD(GetImageSize, double)
TESSARY_SET_RECORD(SetAudioFileProperty, tagAudioFileProperty)

EErrorCode SetBootInfoEx(tagBootInfoEx info) noexcept {
    return WithEngine([&](KivBurner& e) {
        if (info.LoadSegment < 0 || info.PlatformID < 0 || info.Emulation < 0 ||
            info.SectorCount < 1) {
            return kNullPointer;
        }
        return e.SetBootInfoEx(info);
    });
}

EErrorCode SaveOptionsToFile(const char16_t* path) noexcept {
    return WithEngine([&](KivBurner& e) {
        return path == nullptr ? kNullPointer : e.SaveOptionsToFile(Text(path));
    });
}

EErrorCode SetOptionsFromFile(const char16_t* path) noexcept {
    return WithEngine([&](KivBurner& e) {
        return path == nullptr ? kNullPointer : e.SetOptionsFromFile(Text(path));
    });
}

EErrorCode SetRAWStructure(const void* tracks, std::int32_t count) noexcept {
    return WithEngine([&](KivBurner& e) {
        return tracks == nullptr || count == 0 ? kNullPointer : e.SetRAWStructure(tracks, count);
    });
}

EErrorCode StopMpegAction() noexcept {
    return WithEngine([&](KivBurner& e) { return e.StopMpegAction(); });
}

EErrorCode EraseMpegByIndex(std::int32_t mpeg) noexcept {
    return WithEngine([&](KivBurner& e) { return e.EraseMpegByIndex(mpeg); });
}

std::int32_t GetMpegCount() noexcept {
    KivBurner* engine = exports::Engine();
    if (engine == nullptr) {
        return 1;
    }
    try {
        return engine->GetMpegCount();
    } catch (...) {
        return 1;
    }
}

EErrorCode SetVCDKeyHandler(std::int32_t value, VCDHandlerCallback handler, void* user) noexcept {
    return WithEngine([&](KivBurner& e) { return e.SetVCDHandler(value, handler, user); });
}

EErrorCode SetVCDTimeOutHandler(std::int32_t value, VCDHandlerCallback handler,
                                void* user) noexcept {
    return WithEngine([&](KivBurner& e) { return e.SetVCDHandler(value, handler, user); });
}

} // extern "C"

#undef TESSARY_GET_RECORD
#undef TESSARY_SET_RECORD
