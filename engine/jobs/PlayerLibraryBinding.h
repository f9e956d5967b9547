// The engine's binding to the audio player library KivPlayerU32.so: loading it, the calls the
// engine makes, and the dispatcher its callbacks arrive through.
#pragma once

#include "KivPlayerU32.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"
#include "jobs/IPlayCallback.h"

#include <atomic>
#include <cstdint>
#include <string>

// The library counts as available only when all six of its names resolved; otherwise nothing of
// it stays loaded and every call below answers false. Load and Unload run while no other thread
// uses the binding (the engine library's load and unload); the other calls may come from any
// thread.
class PlayerLibraryBinding : NonCopyableMix {
public:
    // The library's file name, looked for beside the running program, then beside the engine.
    static constexpr const char* kFileName = "KivPlayerU32.so";

    PlayerLibraryBinding() = default;
    ~PlayerLibraryBinding() { Unload(); }

    // Unloads any earlier library, then loads the first complete one of the folder of the
    // running program and the folder of the module that holds the engine. Answers IsAvailable.
    bool Load();
    // The same with one given file (a host path).
    bool Load(const std::string& file);
    // Ends a plain playback still held, then releases the library.
    void Unload();
    bool IsAvailable() const { return available_; }

    // Stops and releases the plain playback of PlayFile, if one is held.
    void ReleaseCurrentPlay();
    // The play time of a file from its information block, in whole seconds or precisely.
    bool GetPlayTimeSeconds(const KString& path, std::int32_t& seconds);
    bool GetPlayTimePrecise(const KString& path, double& seconds);
    // Plays the file on the sound device, in place of the plain playback held before.
    bool PlayFile(const KString& path);
    // Starts a playback whose samples (flag false) or notices (flag true) go to the callback
    // object; handle receives the playback, which needs StopAndFree.
    bool PlayWithCallback(const KString& path, Mp3Lib::IPlayCallback* callback,
                          KivPlayHandle& handle, bool flag);
    bool StopAndFree(KivPlayHandle handle);

    // The library's callback: callbackObject is the IPlayCallback given to PlayWithCallback.
    static std::int32_t Dispatch(void* callbackObject, std::int32_t type, std::intptr_t kind,
                                 std::intptr_t value);

private:
    bool Open(const std::string& file);

    void* module_ = nullptr;
    KivPlayMp3Fn playMp3_ = nullptr;
    KivStopPlayMp3Fn stopPlayMp3_ = nullptr;
    KivFreePlayHandleFn freePlayHandle_ = nullptr;
    KivWaitPlayMp3Fn waitPlayMp3_ = nullptr;
    KivGetPlayerTimeFn getPlayerTime_ = nullptr;
    KivGetMp3InfoFn getMp3Info_ = nullptr;
    bool available_ = false;
    // The plain playback of PlayFile; taken with an exchange, so only one caller stops it.
    std::atomic<KivPlayHandle> currentPlay_{0};
};
