// The live playbacks of the library, by handle.
#pragma once

#include "KivPlayerU32.h"
#include "Playback.h"

#include <map>
#include <memory>
#include <mutex>

namespace KivPlayer {

class PlaybackRegistry {
public:
    static PlaybackRegistry& Instance();
    // Stops every playback still registered, so that no thread outlives the library.
    ~PlaybackRegistry();
    PlaybackRegistry(const PlaybackRegistry&) = delete;
    PlaybackRegistry& operator=(const PlaybackRegistry&) = delete;

    // Registers the playback, writes its new handle into *handle and starts it; on failure
    // unregisters it again, writes 0 and answers false.
    bool Start(const std::shared_ptr<Playback>& playback, KivPlayHandle* handle);
    // The playback of a handle, or nothing for 0 and unknown handles.
    std::shared_ptr<Playback> Find(KivPlayHandle handle);
    // Unregisters a handle and gives its playback (nothing when unknown).
    std::shared_ptr<Playback> Take(KivPlayHandle handle);

private:
    PlaybackRegistry() = default;

    std::mutex mutex_;
    std::map<KivPlayHandle, std::shared_ptr<Playback>> live_; // guarded by mutex_
    KivPlayHandle next_ = 1;                                  // guarded by mutex_
};

} // namespace KivPlayer
