#include "api/LibraryState.h"

#include "foundation/KLogger.h"

void EngineInstanceHolder::Reset(NewSDK::KivBurner* engine, DeleteFn deleteFn) {
    if (engine == engine_.get()) {
        return;
    }
    engine_.reset();
    engine_ = std::unique_ptr<NewSDK::KivBurner, Deleter>(engine, Deleter{deleteFn});
}

LibraryState::~LibraryState() {
    Shutdown();
}

LibraryState& LibraryState::Process() {
    static LibraryState state;
    return state;
}

void LibraryState::Startup() {
    if (started_) {
        return;
    }
    // A missing or incomplete player library leaves the binding unavailable; the engine still
    // loads.
    playerLibrary_.Load();
    started_ = true;
}

void LibraryState::Shutdown() {
    if (!started_) {
        return;
    }
    engineInstance_.Reset();
    playerLibrary_.Unload();
    SetTmpPath(KString());
    if (this == &Process()) {
        KLogger::Instance()->ReleaseMemory();
    }
    started_ = false;
}

KString LibraryState::GetTmpPath() const {
    KScopedLock guard(tmpPath_);
    return guard.Value(tmpPath_);
}

void LibraryState::SetTmpPath(const KString& path) {
    KScopedLock guard(tmpPath_);
    guard.SetValue(tmpPath_, path);
}
