// A stand-in for the audio player library in tests. With flag 0 it "plays" a file by pushing the
// file's own bytes to the callback in pieces of 2352 bytes, on a thread of its own, between a
// start and an end notice; with flag 1 it "plays on the sound device" until it is stopped.
// Built with STUB_PLAYER_WITHOUT_PLAYER_TIME it lacks GetPlayerTime, one of the six names.
#include "KivPlayerU32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPiece = 2352;
constexpr double kBytesPerSecond = 44100.0 * 4.0;

std::atomic<std::uint64_t> dataCalls{0};

struct Playback {
    std::vector<char> bytes;
    bool toDevice = false;
    void* object = nullptr;
    KivPlayCallback callback = nullptr;
    std::atomic<std::uint64_t> pushed{0};
    std::thread thread;

    std::mutex lock;
    std::condition_variable changed;
    bool stop = false; // under lock
    bool done = false; // under lock

    bool Stopping() {
        std::lock_guard guard(lock);
        return stop;
    }

    void Notice(std::intptr_t kind) {
        if (callback != nullptr) {
            callback(object, KIV_PLAY_NOTICE, kind, 0);
        }
    }

    void Run() {
        Notice(KIV_NOTICE_START);
        if (toDevice) {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return stop; });
        } else {
            for (std::size_t at = 0; at < bytes.size() && !Stopping(); at += kPiece) {
                const std::size_t n = std::min(kPiece, bytes.size() - at);
                callback(object, KIV_PLAY_DATA, reinterpret_cast<std::intptr_t>(bytes.data() + at),
                         static_cast<std::intptr_t>(n));
                pushed += n;
                dataCalls.fetch_add(1);
            }
        }
        Notice(KIV_NOTICE_END);
        std::lock_guard guard(lock);
        done = true;
        changed.notify_all();
    }

    // Called by the thread that started the playback (tests stop from one thread).
    void Stop() {
        {
            std::lock_guard guard(lock);
            stop = true;
            changed.notify_all();
        }
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        }
    }
};

std::mutex registryLock;
// A found playback stays until FreePlayHandle, which tests call from the thread that stops it.
std::map<KivPlayHandle, std::unique_ptr<Playback>> registry;
KivPlayHandle lastHandle = 0;

Playback* Find(KivPlayHandle handle) {
    std::lock_guard guard(registryLock);
    const auto it = registry.find(handle);
    return it == registry.end() ? nullptr : it->second.get();
}

// Test paths are ASCII; anything else is refused.
bool Narrow(const char16_t* path, std::string& out) {
    if (path == nullptr) {
        return false;
    }
    for (; *path != 0; ++path) {
        if (*path >= 0x80) {
            return false;
        }
        out += static_cast<char>(*path);
    }
    return !out.empty();
}

bool ReadFile(const char16_t* path, std::vector<char>& bytes) {
    std::string file;
    if (!Narrow(path, file)) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

#pragma GCC visibility push(default)

extern "C" std::int32_t PlayMp3(const char16_t* path, void* callbackObject, KivPlayHandle* handle,
                                KivPlayCallback callback, std::uint8_t flag) {
    if (handle == nullptr) {
        return 0;
    }
    *handle = 0;
    auto playback = std::make_unique<Playback>();
    playback->toDevice = flag != 0;
    if ((!playback->toDevice && callback == nullptr) || !ReadFile(path, playback->bytes)) {
        return 0;
    }
    playback->object = callbackObject;
    playback->callback = callback;
    Playback* raw = playback.get();
    std::lock_guard guard(registryLock);
    *handle = ++lastHandle;
    registry[*handle] = std::move(playback);
    raw->thread = std::thread([raw] { raw->Run(); });
    return 1;
}

extern "C" std::int32_t StopPlayMp3(KivPlayHandle handle) {
    Playback* playback = Find(handle);
    if (playback == nullptr) {
        return 0;
    }
    playback->Stop();
    return 1;
}

extern "C" std::int32_t FreePlayHandle(KivPlayHandle handle) {
    std::unique_ptr<Playback> playback;
    {
        std::lock_guard guard(registryLock);
        const auto it = registry.find(handle);
        if (it == registry.end()) {
            return 0;
        }
        playback = std::move(it->second);
        registry.erase(it);
    }
    playback->Stop();
    return 1;
}

extern "C" std::int32_t WaitPlayMp3(KivPlayHandle handle, std::uint32_t timeoutMs) {
    Playback* playback = Find(handle);
    if (playback == nullptr) {
        return 0;
    }
    std::unique_lock guard(playback->lock);
    return playback->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                      [&] { return playback->done; })
               ? 1
               : 0;
}

#ifndef STUB_PLAYER_WITHOUT_PLAYER_TIME
extern "C" std::int32_t GetPlayerTime(KivPlayHandle handle, std::uint32_t* positionMs) {
    Playback* playback = Find(handle);
    if (playback == nullptr || positionMs == nullptr) {
        return 0;
    }
    *positionMs = static_cast<std::uint32_t>(static_cast<double>(playback->pushed.load()) /
                                             kBytesPerSecond * 1000.0);
    return 1;
}
#endif

// The file's bytes taken as CD audio.
extern "C" std::int32_t GetMp3Info(const char16_t* path, KivMp3Info* info) {
    if (info == nullptr) {
        return 0;
    }
    *info = KivMp3Info{};
    std::vector<char> bytes;
    if (!ReadFile(path, bytes)) {
        return 0;
    }
    const auto frames = static_cast<std::int64_t>(bytes.size() / 4);
    info->sampleRate = 44100;
    info->channels = 2;
    info->bitRate = 1411;
    info->playSeconds = static_cast<std::int32_t>((frames + 44099) / 44100);
    info->lengthSeconds = static_cast<double>(frames) / 44100.0;
    info->frames = frames;
    return 1;
}

// For tests: the data calls that have returned, over every playback.
extern "C" std::uint64_t StubPlayerDataCalls() {
    return dataCalls.load();
}

// For tests: the handles not freed yet.
extern "C" std::uint64_t StubPlayerOpenHandles() {
    std::lock_guard guard(registryLock);
    return registry.size();
}

#pragma GCC visibility pop
