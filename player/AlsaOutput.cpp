#include "AlsaOutput.h"

#include <alsa/asoundlib.h>

namespace KivPlayer {

namespace {

// The device's buffer: short, so that a stop is heard at once.
constexpr unsigned kLatencyUs = 200000;

} // namespace

std::unique_ptr<AlsaOutput> AlsaOutput::Open() {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return nullptr;
    }
    auto output = std::make_unique<AlsaOutput>(pcm);
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 44100, 1,
                           kLatencyUs) < 0) {
        return nullptr;
    }
    return output;
}

AlsaOutput::~AlsaOutput() {
    snd_pcm_close(pcm_);
}

bool AlsaOutput::Write(const std::int16_t* samples, std::size_t frames) {
    while (frames > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, frames);
        if (n < 0) {
            // An underrun or a resume after suspend; anything else ends the playback.
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
                return false;
            }
            continue;
        }
        samples += 2 * n;
        frames -= static_cast<std::size_t>(n);
    }
    return true;
}

void AlsaOutput::Finish(bool stopped) {
    if (stopped) {
        snd_pcm_drop(pcm_);
    } else {
        snd_pcm_drain(pcm_);
    }
}

} // namespace KivPlayer
