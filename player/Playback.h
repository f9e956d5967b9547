// One playback: a thread that reads a file as CD audio and hands it to a sink.
#pragma once

#include "CdAudioStream.h"
#include "KivPlayerU32.h"
#include "SoundSink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KivPlayer {

class Playback : public std::enable_shared_from_this<Playback> {
public:
    // notify, when not null, gets the start and end notices on the playback's thread.
    Playback(std::unique_ptr<CdAudioStream> stream, std::unique_ptr<SoundSink> sink,
             KivPlayCallback notify, void* notifyObject);
    // Waits for the thread, unless the last reference goes on the playback's own thread.
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Starts the thread; false when none could be started.
    bool Start();
    // Asks the thread to stop and waits until it has made its last call; from the playback's
    // own thread it only asks.
    void Stop();
    // Whether the playback ended within timeoutMs (KIV_PLAY_WAIT_FOREVER: no limit); false at
    // once on the playback's own thread.
    bool WaitEnded(std::uint32_t timeoutMs);
    // The sound handed to the sink so far, in milliseconds.
    std::uint64_t PositionMs() const;

private:
    void Run();
    void Notice(int kind);
    bool OnOwnThread() const { return runner_.load() == std::this_thread::get_id(); }

    std::unique_ptr<CdAudioStream> stream_;
    std::unique_ptr<SoundSink> sink_;
    KivPlayCallback notify_;
    void* notifyObject_;
    std::vector<std::int16_t> buffer_;

    std::atomic<bool> stopRequested_{false};
    std::atomic<std::uint64_t> framesDone_{0};
    std::atomic<std::thread::id> runner_{};

    std::mutex endMutex_;
    std::condition_variable endSignal_;
    bool ended_ = false; // guarded by endMutex_

    std::mutex threadMutex_;
    std::thread thread_; // guarded by threadMutex_
};

} // namespace KivPlayer
