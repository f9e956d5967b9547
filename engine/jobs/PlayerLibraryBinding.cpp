#include "jobs/PlayerLibraryBinding.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// The library's callback types beyond data (KIV_PLAY_DATA) and notices (KIV_PLAY_NOTICE).
constexpr std::int32_t kPlayNotify = 3;

// Notice kinds beyond start and end.
constexpr std::intptr_t kNoticePause = 2;

// An object of the engine's own module, whose file dladdr names.
const int kModuleAnchor = 0;

// The text up to, not including, the last '/'; empty without one.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string RunningProgramFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    return FolderOf(std::string(buffer, static_cast<std::size_t>(n)));
}

std::string EngineModuleFolder() {
    Dl_info info{};
    if (dladdr(&kModuleAnchor, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return FolderOf(info.dli_fname);
}

template <class Fn>
Fn Resolve(void* module, const char* name) {
    return reinterpret_cast<Fn>(dlsym(module, name));
}

std::int32_t Answer(bool yes) {
    return yes ? 0 : Mp3Lib::E_FAIL;
}

} // namespace

bool PlayerLibraryBinding::Load() {
    Unload();
    const std::string program = RunningProgramFolder();
    if (!program.empty() && Open(program + '/' + kFileName)) {
        return true;
    }
    const std::string engine = EngineModuleFolder();
    return !engine.empty() && engine != program && Open(engine + '/' + kFileName);
}

bool PlayerLibraryBinding::Load(const std::string& file) {
    Unload();
    return Open(file);
}

bool PlayerLibraryBinding::Open(const std::string& file) {
    module_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        return false;
    }
    playMp3_ = Resolve<KivPlayMp3Fn>(module_, "PlayMp3");
    stopPlayMp3_ = Resolve<KivStopPlayMp3Fn>(module_, "StopPlayMp3");
    freePlayHandle_ = Resolve<KivFreePlayHandleFn>(module_, "FreePlayHandle");
    waitPlayMp3_ = Resolve<KivWaitPlayMp3Fn>(module_, "WaitPlayMp3");
    getPlayerTime_ = Resolve<KivGetPlayerTimeFn>(module_, "GetPlayerTime");
    getMp3Info_ = Resolve<KivGetMp3InfoFn>(module_, "GetMp3Info");
    available_ = playMp3_ && stopPlayMp3_ && freePlayHandle_ && waitPlayMp3_ && getPlayerTime_ &&
                 getMp3Info_;
    if (!available_) {
        Unload();
    }
    return available_;
}

void PlayerLibraryBinding::Unload() {
    // The library's code must not go while a playback of it still runs.
    ReleaseCurrentPlay();
    if (module_ != nullptr) {
        dlclose(module_);
    }
    module_ = nullptr;
    playMp3_ = nullptr;
    stopPlayMp3_ = nullptr;
    freePlayHandle_ = nullptr;
    waitPlayMp3_ = nullptr;
    getPlayerTime_ = nullptr;
    getMp3Info_ = nullptr;
    available_ = false;
}

void PlayerLibraryBinding::ReleaseCurrentPlay() {
    const KivPlayHandle handle = currentPlay_.exchange(0);
    if (handle != 0 && available_) {
        stopPlayMp3_(handle);
        freePlayHandle_(handle);
    }
}

bool PlayerLibraryBinding::GetPlayTimeSeconds(const KString& path, std::int32_t& seconds) {
    if (!available_) {
        return false;
    }
    ReleaseCurrentPlay();
    KivMp3Info info{};
    if (getMp3Info_(path.GetText(), &info) == 0) {
        return false;
    }
    seconds = info.playSeconds;
    return true;
}

bool PlayerLibraryBinding::GetPlayTimePrecise(const KString& path, double& seconds) {
    if (!available_) {
        return false;
    }
    ReleaseCurrentPlay();
    KivMp3Info info{};
    if (getMp3Info_(path.GetText(), &info) == 0) {
        return false;
    }
    seconds = info.lengthSeconds;
    return true;
}

bool PlayerLibraryBinding::PlayFile(const KString& path) {
    ReleaseCurrentPlay();
    if (!available_) {
        return false;
    }
    KivPlayHandle handle = 0;
    const bool ok = playMp3_(path.GetText(), nullptr, &handle, nullptr, 1) != 0;
    // A playback another caller started meanwhile is ended rather than lost.
    const KivPlayHandle replaced = currentPlay_.exchange(handle);
    if (replaced != 0) {
        stopPlayMp3_(replaced);
        freePlayHandle_(replaced);
    }
    return ok;
}

bool PlayerLibraryBinding::PlayWithCallback(const KString& path, Mp3Lib::IPlayCallback* callback,
                                            KivPlayHandle& handle, bool flag) {
    if (!available_) {
        return false;
    }
    ReleaseCurrentPlay();
    return playMp3_(path.GetText(), callback, &handle, callback != nullptr ? &Dispatch : nullptr,
                    flag ? 1 : 0) != 0;
}

bool PlayerLibraryBinding::StopAndFree(KivPlayHandle handle) {
    if (!available_) {
        return false;
    }
    stopPlayMp3_(handle);
    freePlayHandle_(handle);
    return true;
}

std::int32_t PlayerLibraryBinding::Dispatch(void* callbackObject, std::int32_t type,
                                            std::intptr_t kind, std::intptr_t value) {
    auto* callback = static_cast<Mp3Lib::IPlayCallback*>(callbackObject);
    if (callback == nullptr) {
        return 0;
    }
    switch (type) {
        case KIV_PLAY_DATA:
            if (kind != 0 && value > 0) {
                callback->OnData(reinterpret_cast<const std::uint8_t*>(kind),
                                 static_cast<std::size_t>(value));
            }
            return 0;
        case KIV_PLAY_NOTICE:
            switch (kind) {
                case KIV_NOTICE_START:
                    callback->OnStart();
                    return 0;
                case KIV_NOTICE_END:
                    callback->OnEnd();
                    return 0;
                case kNoticePause:
                    callback->OnPause();
                    return 0;
                case 16:
                    return Answer(callback->Query16());
                case 17:
                    return Answer(callback->Query17());
                case 18:
                    return Answer(callback->Query18());
                case 19:
                    return callback->Query19();
                case 21:
                    return callback->Query21(value >= 0);
                case 22:
                    return Answer(callback->Query22());
                default:
                    return 0;
            }
        case kPlayNotify:
            callback->OnNotify(kind, value);
            return 0;
        default:
            return 0;
    }
}
