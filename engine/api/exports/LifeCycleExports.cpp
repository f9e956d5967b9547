// Exports of the engine's life cycle, settings, texts and language.
#include "api/TessaryApi.h"
#include "api/exports/ExportSupport.h"
#include "foundation/FileFunctions.h"
#include "foundation/KLogger.h"

#include <memory>

using exports::Engine;
using exports::Text;
using exports::WithEngine;

namespace {

void DeleteEngine(NewSDK::KivBurner* engine) {
    std::default_delete<NewSDK::KivBurner>()(engine);
}

EngineInstanceHolder& Holder() {
    return LibraryState::Process().EngineInstance();
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// VIDEO_TS.IFO/.VOB/.BUP, or VTS_nn_n.VOB/.BUP/.IFO; the name is upper-cased already.
bool IsVideoTsName(const std::u16string& name) {
    if (name == u"VIDEO_TS.IFO" || name == u"VIDEO_TS.VOB" || name == u"VIDEO_TS.BUP") {
        return true;
    }
    if (name.size() < 12 || name.compare(0, 4, u"VTS_") != 0 || !IsDigit(name[4]) ||
        !IsDigit(name[5]) || name[6] != u'_' || !IsDigit(name[7])) {
        return false;
    }
    const std::u16string_view tail = std::u16string_view(name).substr(8);
    return tail == u".VOB" || tail == u".BUP" || tail == u".IFO";
}

} // namespace

extern "C" {

EErrorCode Initialize(EASPIInterface aspi, TessaryBool enableImageDevice) noexcept {
    try {
        if (Engine() != nullptr) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        auto engine = std::make_unique<NewSDK::KivBurner>();
        NewSDK::KivBurner* created = engine.get();
        Holder().Reset(engine.release(), DeleteEngine);
        const EErrorCode result = created->Initialize(aspi, (enableImageDevice & 0xFF) != 0);
        if (result != ERR_SDK_ERROR_NO) {
            Holder().Reset(); // a failed start leaves no engine behind
        }
        return result;
    } catch (...) {
        Holder().Reset();
        return NewSDK::KivBurner::CodeOfCurrentException();
    }
}

EErrorCode DeInitialize() noexcept {
    NewSDK::KivBurner* engine = Engine();
    if (engine == nullptr) {
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    EErrorCode result = ERR_SDK_ERROR_NOT_ALLOWED;
    try {
        result = engine->DeInitialize();
    } catch (...) {
        result = NewSDK::KivBurner::CodeOfCurrentException();
    }
    Holder().Reset();
    return result;
}

EErrorCode ForceDeInitialize(TessaryBool flag) noexcept {
    return WithEngine(
        [&](NewSDK::KivBurner& e) { return e.ForceDeInitialize((flag & 0xFF) != 0); });
}

EErrorCode SetTmpPath(const char16_t* path) noexcept {
    return WithEngine([&](NewSDK::KivBurner&) -> std::int32_t {
        if (path == nullptr) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        const KString folder = Text(path);
        if (!FolderExists(folder, false)) {
            return ERR_SDK_ERROR_INVALID_PATH;
        }
        LibraryState::Process().SetTmpPath(folder);
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode GetTmpPath(char16_t* path) noexcept {
    return WithEngine([&](NewSDK::KivBurner&) -> std::int32_t {
        if (path == nullptr) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        exports::CopyOut(LibraryState::Process().GetTmpPath(), path, kTmpPathUnits);
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode SaveLogToFile(const char16_t* path) noexcept {
    return WithEngine([&](NewSDK::KivBurner&) -> std::int32_t {
        if (path == nullptr) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        return KLogger::Instance()->SaveToFile(Text(path));
    });
}

TessaryBool IsValidVideoTsFolder(const char16_t* folder) noexcept {
    try {
        FileList entries;
        KString pattern = Text(folder);
        pattern += u"/*";
        if (FindFiles(pattern, entries) != 0) {
            return 0;
        }
        for (const KString& entry : entries) {
            const KString name = GetFileNamePart(entry);
            if (name.Str() == u"." || name.Str() == u"..") {
                continue;
            }
            if (FolderExists(entry, false) || !IsVideoTsName(name.UpperCopy().Str())) {
                return 0;
            }
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

EErrorCode SetLanguage(const char16_t* name, const char16_t* file) noexcept {
    return WithEngine([&](NewSDK::KivBurner& e) -> std::int32_t {
        if (name == nullptr || file == nullptr) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        return e.GetCallBacks().SetLanguage(Text(name), Text(file));
    });
}

EErrorCode GetLanguage(char16_t* name, char16_t* file) noexcept {
    return WithEngine([&](NewSDK::KivBurner& e) -> std::int32_t {
        if (name == nullptr || file == nullptr) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        KString language;
        KString languageFile;
        const std::int32_t result = e.GetCallBacks().GetLanguage(language, languageFile);
        exports::CopyOut(language, name, kLanguageNameUnits);
        exports::CopyOut(languageFile, file, kLanguageFileUnits);
        return result;
    });
}

EErrorCode GetText(std::int32_t id, char16_t* buffer, std::int32_t* length) noexcept {
    if (Engine() == nullptr) {
        if (buffer != nullptr) {
            buffer[0] = u'\0';
        }
        if (length != nullptr) {
            *length = 0;
        }
        return ERR_SDK_ERROR_NOT_ALLOWED;
    }
    return WithEngine(
        [&](NewSDK::KivBurner& e) { return e.GetCallBacks().GetText(id, buffer, length); });
}

EErrorCode SetGetTextEventCallback(TextProviderCallback provider, void* user) noexcept {
    return WithEngine([&](NewSDK::KivBurner& e) -> std::int32_t {
        e.GetCallBacks().SetTextProvider(provider, user);
        return ERR_SDK_ERROR_NO;
    });
}

} // extern "C"
