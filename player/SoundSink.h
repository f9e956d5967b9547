// Where a playback's CD audio goes: the caller's callback or the sound device.
#pragma once

#include "KivPlayerU32.h"

#include <cstddef>
#include <cstdint>

namespace KivPlayer {

class SoundSink {
public:
    virtual ~SoundSink() = default;
    // Hands over frames of 16-bit stereo at 44100 Hz; false ends the playback.
    virtual bool Write(const std::int16_t* samples, std::size_t frames) = 0;
    // Once, after the last Write; stopped when the playback was asked to stop.
    virtual void Finish(bool stopped) = 0;

protected:
    SoundSink() = default;
    SoundSink(const SoundSink&) = default;
    SoundSink& operator=(const SoundSink&) = default;
};

// Passes the sound to the caller's callback as data calls.
class CallbackSink final : public SoundSink {
public:
    CallbackSink(KivPlayCallback callback, void* object) : callback_(callback), object_(object) {}
    bool Write(const std::int16_t* samples, std::size_t frames) override {
        callback_(object_, KIV_PLAY_DATA, reinterpret_cast<std::intptr_t>(samples),
                  static_cast<std::intptr_t>(frames * 4));
        return true;
    }
    void Finish(bool) override {}

private:
    KivPlayCallback callback_;
    void* object_;
};

} // namespace KivPlayer
