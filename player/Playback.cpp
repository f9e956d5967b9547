#include "Playback.h"

#include <chrono>
#include <system_error>

namespace KivPlayer {

namespace {

// Frames per data call: about a tenth of a second, so that a stop takes effect soon.
constexpr std::size_t kChunkFrames = 4410;

} // namespace

Playback::Playback(std::unique_ptr<CdAudioStream> stream, std::unique_ptr<SoundSink> sink,
                   KivPlayCallback notify, void* notifyObject)
    : stream_(std::move(stream)), sink_(std::move(sink)), notify_(notify),
      notifyObject_(notifyObject), buffer_(kChunkFrames * 2) {}

Playback::~Playback() {
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            stopRequested_ = true;
            thread_.join();
        }
    }
}

bool Playback::Start() {
    std::lock_guard lock(threadMutex_);
    try {
        // The thread keeps the playback alive, in case its handle is freed from its own callback.
        thread_ = std::thread([self = shared_from_this()] { self->Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Playback::Stop() {
    stopRequested_ = true;
    if (OnOwnThread()) {
        return;
    }
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Playback::WaitEnded(std::uint32_t timeoutMs) {
    if (OnOwnThread()) {
        return false;
    }
    std::unique_lock lock(endMutex_);
    if (timeoutMs == KIV_PLAY_WAIT_FOREVER) {
        endSignal_.wait(lock, [this] { return ended_; });
        return true;
    }
    return endSignal_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return ended_; });
}

std::uint64_t Playback::PositionMs() const {
    return framesDone_.load() * 1000 / CdAudioStream::kRate;
}

void Playback::Notice(int kind) {
    if (notify_ != nullptr) {
        notify_(notifyObject_, KIV_PLAY_NOTICE, kind, 0);
    }
}

void Playback::Run() {
    runner_ = std::this_thread::get_id();
    Notice(KIV_NOTICE_START);
    while (!stopRequested_) {
        const std::size_t frames = stream_->Read(buffer_.data(), kChunkFrames);
        if (frames == 0 || stopRequested_ || !sink_->Write(buffer_.data(), frames)) {
            break;
        }
        framesDone_ += frames;
    }
    sink_->Finish(stopRequested_);
    Notice(KIV_NOTICE_END);
    {
        std::lock_guard lock(endMutex_);
        ended_ = true;
    }
    endSignal_.notify_all();
}

} // namespace KivPlayer
