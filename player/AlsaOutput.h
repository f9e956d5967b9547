// Plays CD audio on the default ALSA device.
#pragma once

#include "SoundSink.h"

#include <memory>

typedef struct _snd_pcm snd_pcm_t;

namespace KivPlayer {

class AlsaOutput final : public SoundSink {
public:
    // The default device set up for 16-bit stereo at 44100 Hz; nothing when none opens.
    static std::unique_ptr<AlsaOutput> Open();
    explicit AlsaOutput(snd_pcm_t* pcm) : pcm_(pcm) {}
    ~AlsaOutput() override;
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    bool Write(const std::int16_t* samples, std::size_t frames) override;
    // Plays out what the device holds, or drops it after a stop.
    void Finish(bool stopped) override;

private:
    snd_pcm_t* pcm_;
};

} // namespace KivPlayer
