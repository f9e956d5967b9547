#include "PlaybackRegistry.h"

#include <vector>

namespace KivPlayer {

PlaybackRegistry& PlaybackRegistry::Instance() {
    static PlaybackRegistry registry;
    return registry;
}

PlaybackRegistry::~PlaybackRegistry() {
    std::map<KivPlayHandle, std::shared_ptr<Playback>> live;
    {
        std::lock_guard lock(mutex_);
        live.swap(live_);
    }
    for (auto& [handle, playback] : live) {
        playback->Stop();
    }
}

bool PlaybackRegistry::Start(const std::shared_ptr<Playback>& playback, KivPlayHandle* handle) {
    KivPlayHandle assigned = 0;
    {
        std::lock_guard lock(mutex_);
        assigned = next_++;
        live_.emplace(assigned, playback);
    }
    // Written before the thread runs, so that callbacks can already use it.
    *handle = assigned;
    if (!playback->Start()) {
        Take(assigned);
        *handle = 0;
        return false;
    }
    return true;
}

std::shared_ptr<Playback> PlaybackRegistry::Find(KivPlayHandle handle) {
    std::lock_guard lock(mutex_);
    const auto it = live_.find(handle);
    return it == live_.end() ? nullptr : it->second;
}

std::shared_ptr<Playback> PlaybackRegistry::Take(KivPlayHandle handle) {
    std::lock_guard lock(mutex_);
    const auto it = live_.find(handle);
    if (it == live_.end()) {
        return nullptr;
    }
    auto playback = std::move(it->second);
    live_.erase(it);
    return playback;
}

} // namespace KivPlayer
