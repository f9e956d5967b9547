// The exports the binding tests exercise, over a little state of their own. Every other export
// answers "not implemented" (StubEngineDefaults.cpp).
#include "StubEngine.h"
#include "StubEngineInternal.h"

#include "api/TessaryApi.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct Registration {
    void* callback = nullptr;
    void* user = nullptr;
};

struct State {
    std::string calls;
    std::map<std::string, std::int32_t> results;
    std::u16string burnLetters = u"E";
    bool initialized = false;
    bool project = false;
    Registration registrations[kEventKindCount];
    std::int32_t infoTextLevel = -1;
    tagOptions options;
    tagISOInfoEx iso{};
    tagBootInfoEx boot{};
    tagCompressEncryptInfo compress{};
    std::u16string password;
    tagUDFOptions udf{};
    tagDVDVideoOptions dvd{};

    State() {
        SetDefaultBootInfo(boot);
        SetDefaultUDFOptions(udf);
        SetDefaultCompressEncryptInfo(compress);
    }
};

std::mutex lock;
State state;

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return out;
}

EErrorCode Call(const std::string& name, const std::string& arguments = {}) {
    return StubEngineCall(name, arguments);
}

EErrorCode Register(EventKind kind, const char* name, void* callback, void* user) {
    const EErrorCode result = Call(name);
    std::lock_guard<std::mutex> guard(lock);
    state.registrations[static_cast<int>(kind)] = {callback, user};
    return result;
}

// The setting blocks exist only with a project, as in the engine.
template <typename Block>
EErrorCode Store(const char* name, Block& stored, const Block& block) {
    EErrorCode result = Call(name);
    std::lock_guard<std::mutex> guard(lock);
    if (result == 0 && !state.project) {
        result = ERR_SDK_ERROR_NOT_ALLOWED;
    }
    if (result == 0) {
        stored = block;
    }
    return result;
}

template <typename Block>
EErrorCode Load(const char* name, const Block& stored, Block* block) {
    const EErrorCode result = Call(name);
    std::lock_guard<std::mutex> guard(lock);
    *block = stored;
    return result;
}

std::string Letter(TessaryLetter letter) {
    return letter == 0 ? std::string("0") : std::string(1, static_cast<char>(letter));
}

} // namespace

EErrorCode StubEngineCall(const std::string& name, const std::string& arguments) {
    std::lock_guard<std::mutex> guard(lock);
    state.calls += name + "(" + arguments + ")\n";
    const auto result = state.results.find(name);
    return static_cast<EErrorCode>(result == state.results.end() ? 0 : result->second);
}

std::string StubEngineNarrow(const char16_t* text) {
    return Narrow(text);
}

extern "C" {

void StubEngine_Reset() noexcept {
    {
        std::lock_guard<std::mutex> guard(lock);
        state = State();
    }
    StubEngineResetCalls();
}

const char* StubEngine_Calls() noexcept {
    std::lock_guard<std::mutex> guard(lock);
    return state.calls.c_str();
}

void StubEngine_SetResult(const char* name, std::int32_t code) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    state.results[name] = code;
}

void StubEngine_SetBurnLetters(const char16_t* letters) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    state.burnLetters = letters;
}

void* StubEngine_Callback(std::int32_t kind, void** user) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    *user = state.registrations[kind].user;
    return state.registrations[kind].callback;
}

std::int32_t StubEngine_InfoTextLevel() noexcept {
    std::lock_guard<std::mutex> guard(lock);
    return state.infoTextLevel;
}

EErrorCode Initialize(EASPIInterface aspi, TessaryBool enableImageDevice) noexcept {
    EErrorCode result =
        Call("Initialize", std::to_string(aspi) + "," + std::to_string(enableImageDevice));
    std::lock_guard<std::mutex> guard(lock);
    if (result == 0 && state.initialized) {
        result = ERR_SDK_ERROR_NOT_ALLOWED;
    }
    state.initialized = state.initialized || result == 0;
    return result;
}

EErrorCode DeInitialize() noexcept {
    const EErrorCode result = Call("DeInitialize");
    std::lock_guard<std::mutex> guard(lock);
    state.initialized = false;
    state.project = false;
    for (Registration& registration : state.registrations) {
        registration = {};
    }
    return result;
}

EErrorCode SetTmpPath(const char16_t* path) noexcept {
    return Call("SetTmpPath", Narrow(path));
}

EErrorCode SetLanguage(const char16_t* name, const char16_t* file) noexcept {
    return Call("SetLanguage", Narrow(name) + "," + Narrow(file));
}

// "Text <id>"; identifier 9999 is unknown.
EErrorCode GetText(std::int32_t id, char16_t* buffer, std::int32_t* length) noexcept {
    EErrorCode result = Call("GetText", std::to_string(id));
    if (result != 0) {
        return result;
    }
    if (id == 9999) {
        return ERR_SDK_ERROR_UNKNOWN_TEXTID;
    }
    const std::string text = "Text " + std::to_string(id);
    const auto size = static_cast<std::int32_t>(text.size());
    if (*length < size + 1) {
        *length = size + 1;
        return ERR_SDK_ERROR_MORE_SPACE_NEEDED;
    }
    for (std::int32_t i = 0; i < size; ++i) {
        buffer[i] = static_cast<char16_t>(text[static_cast<std::size_t>(i)]);
    }
    buffer[size] = 0;
    *length = size;
    return ERR_SDK_ERROR_NO;
}

EErrorCode EnableImageDevice(TessaryBool enable) noexcept {
    return Call("EnableImageDevice", std::to_string(enable));
}

EErrorCode EnableMCNDisabling(TessaryBool disable) noexcept {
    return Call("EnableMCNDisabling", std::to_string(disable));
}

EErrorCode GetBurnDevice(char16_t* letters, std::int32_t* length) noexcept {
    const EErrorCode result = Call("GetBurnDevice", std::to_string(*length));
    std::lock_guard<std::mutex> guard(lock);
    const auto size = static_cast<std::int32_t>(state.burnLetters.size());
    if (*length < size + 1) {
        *length = size + 1;
        return ERR_SDK_ERROR_MORE_SPACE_NEEDED;
    }
    state.burnLetters.copy(letters, state.burnLetters.size());
    letters[size] = 0;
    *length = size;
    return result;
}

// The unknown drive letter 0 answers 3, as the engine does.
EErrorCode SetBurnDevice(TessaryLetter letter) noexcept {
    const EErrorCode result = Call("SetBurnDevice", Letter(letter));
    if (result == 0 && letter == 0) {
        return ERR_SDK_ERROR_BAD_REQUEST;
    }
    if (result == 0) {
        std::lock_guard<std::mutex> guard(lock);
        state.burnLetters = std::u16string(1, static_cast<char16_t>(letter));
    }
    return result;
}

EErrorCode SetReadDevice(TessaryLetter letter) noexcept {
    const EErrorCode result = Call("SetReadDevice", Letter(letter));
    return result == 0 && letter == 0 ? ERR_SDK_ERROR_BAD_REQUEST : result;
}

EErrorCode CreateProject(EProjectType type, std::int32_t session) noexcept {
    const EErrorCode result =
        Call("CreateProject", std::to_string(type) + "," + std::to_string(session));
    std::lock_guard<std::mutex> guard(lock);
    state.project = result == 0;
    return result;
}

EErrorCode DeleteProject() noexcept {
    const EErrorCode result = Call("DeleteProject");
    std::lock_guard<std::mutex> guard(lock);
    state.project = false;
    return result;
}

EErrorCode AudioFileStop() noexcept {
    return Call("AudioFileStop");
}

EErrorCode SetOptions(tagOptions options) noexcept {
    return Store("SetOptions", state.options, options);
}
EErrorCode GetOptions(tagOptions* options) noexcept {
    return Load("GetOptions", state.options, options);
}
EErrorCode SetISOInfoEx(tagISOInfoEx info) noexcept {
    return Store("SetISOInfoEx", state.iso, info);
}
EErrorCode GetISOInfoEx(tagISOInfoEx* info) noexcept {
    return Load("GetISOInfoEx", state.iso, info);
}
EErrorCode SetBootInfoEx(tagBootInfoEx info) noexcept {
    return Store("SetBootInfoEx", state.boot, info);
}
EErrorCode GetBootInfoEx(tagBootInfoEx* info) noexcept {
    return Load("GetBootInfoEx", state.boot, info);
}
EErrorCode SetUDFOptions(tagUDFOptions options) noexcept {
    return Store("SetUDFOptions", state.udf, options);
}
EErrorCode GetUDFOptions(tagUDFOptions* options) noexcept {
    return Load("GetUDFOptions", state.udf, options);
}
// The password is copied, as the engine copies texts on entry.
EErrorCode SetCompressEncrypt(tagCompressEncryptInfo info) noexcept {
    const std::u16string password = info.Password != nullptr ? info.Password : u"";
    const EErrorCode result = Store("SetCompressEncrypt", state.compress, info);
    std::lock_guard<std::mutex> guard(lock);
    if (result == 0) {
        state.password = password;
        state.compress.Password = state.password.c_str();
    }
    return result;
}
EErrorCode GetCompressEncrypt(tagCompressEncryptInfo* info) noexcept {
    return Load("GetCompressEncrypt", state.compress, info);
}
EErrorCode SetDVDVideoOptions(tagDVDVideoOptions options) noexcept {
    return Store("SetDVDVideoOptions", state.dvd, options);
}
EErrorCode GetDVDVideoOptions(tagDVDVideoOptions* options) noexcept {
    return Load("GetDVDVideoOptions", state.dvd, options);
}

#define STUB_REGISTRATION(name, kind, type)                                                        \
    EErrorCode name(type callback, void* user) noexcept {                                          \
        return Register(EventKind::kind, #name, reinterpret_cast<void*>(callback), user);          \
    }
STUB_REGISTRATION(SetEraseDoneEventCallback, EraseDone, EraseDoneEventCallback)
STUB_REGISTRATION(SetFinalizeEventCallback, Finalize, FinalizeEventCallback)
STUB_REGISTRATION(SetBurnDoneEventCallback, BurnDone, BurnDoneEventCallback)
STUB_REGISTRATION(SetAddFileEventCallback, AddFile, AddFileEventCallback)
STUB_REGISTRATION(SetCreateDirEventCallback, CreateDir, CreateDirEventCallback)
STUB_REGISTRATION(SetRemoveFileEventCallback, RemoveFile, RemoveFileEventCallback)
STUB_REGISTRATION(SetProcessEventCallback, Process, ProcessEventCallback)
STUB_REGISTRATION(SetAudioDecoderEventCallback, AudioDecoder, AudioDecoderEventCallback)
STUB_REGISTRATION(SetAudioDecodeDoneEventCallback, AudioDecodeDone, AudioDecodeDoneEventCallback)
STUB_REGISTRATION(SetVideoScannerEventCallback, VideoScanner, VideoScannerEventCallback)
STUB_REGISTRATION(SetVideoScanDoneEventCallback, VideoScanDone, VideoScanDoneEventCallback)
STUB_REGISTRATION(SetStartVerifyEventCallback, StartVerify, StartVerifyEventCallback)
STUB_REGISTRATION(SetVerifyFileEventCallback, VerifyFile, VerifyFileEventCallback)
STUB_REGISTRATION(SetVerifyErrorEventCallback, VerifyError, VerifyErrorEventCallback)
STUB_REGISTRATION(SetVerifyDoneEventCallback, VerifyDone, VerifyDoneEventCallback)
STUB_REGISTRATION(SetJobDoneEventCallback, JobDone, JobDoneEventCallback)
STUB_REGISTRATION(SetBurnFileEventCallback, BurnFile, BurnFileEventCallback)
STUB_REGISTRATION(SetRAWDataEventCallback, RAWData, RAWDataEventCallback)
#undef STUB_REGISTRATION

EErrorCode SetInfoTextEventCallback(InfoTextEventCallback callback, std::int32_t level,
                                    void* user) noexcept {
    {
        std::lock_guard<std::mutex> guard(lock);
        state.infoTextLevel = level;
    }
    return Register(EventKind::InfoText, "SetInfoTextEventCallback",
                    reinterpret_cast<void*>(callback), user);
}

} // extern "C"
