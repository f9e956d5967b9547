// The engine library's process-wide objects: set up when the library is loaded, torn down when
// it is unloaded.
#pragma once

#include "foundation/KCriticalSection.h"
#include "foundation/KString.h"
#include "foundation/Mixins.h"
#include "jobs/PlayerLibraryBinding.h"

#include <memory>

namespace NewSDK {
class KivBurner;
}

// Holds at most one engine object. It needs only the engine's declaration: whoever stores an
// engine gives the function that deletes it.
class EngineInstanceHolder : NonCopyableMix {
public:
    using DeleteFn = void (*)(NewSDK::KivBurner*);

    NewSDK::KivBurner* GetEngine() const noexcept { return engine_.get(); }
    // Deletes the held engine unless it is the new one, then holds the new one (null empties
    // the holder); deleteFn is what deletes the new one in its turn (null: nothing does).
    void Reset(NewSDK::KivBurner* engine = nullptr, DeleteFn deleteFn = nullptr);

private:
    struct Deleter {
        DeleteFn fn;
        void operator()(NewSDK::KivBurner* engine) const {
            if (fn != nullptr) {
                fn(engine);
            }
        }
    };
    std::unique_ptr<NewSDK::KivBurner, Deleter> engine_;
};

// The objects, in the order Startup sets them up: the engine-instance holder (empty), the
// temporary folder (empty), the player-library binding (loaded from the program's folder, else
// the engine's). Shutdown first deletes an engine a client left behind, since it may still use
// the others, then releases the player library and empties the rest.
//
// The library's load and unload run Startup and Shutdown on Process() (see
// api/exports/LibraryLifetime.cpp), while no other engine thread exists; tests may run them on
// an object of their own.
class LibraryState : NonCopyableMix {
public:
    LibraryState() = default;
    // Shuts down when still started.
    ~LibraryState();

    // The one the library's load and unload start and shut down.
    static LibraryState& Process();

    // Nothing happens when already started, or (for Shutdown) when not started.
    void Startup();
    void Shutdown();
    bool IsStarted() const { return started_; }

    EngineInstanceHolder& EngineInstance() { return engineInstance_; }
    PlayerLibraryBinding& PlayerLibrary() { return playerLibrary_; }

    KString GetTmpPath() const;
    void SetTmpPath(const KString& path);

private:
    bool started_ = false;
    EngineInstanceHolder engineInstance_;
    KLockedValue<KString> tmpPath_;
    PlayerLibraryBinding playerLibrary_;
};
