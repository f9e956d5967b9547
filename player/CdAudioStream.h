// A sound file as CD audio: 16-bit stereo frames at 44100 Hz, whatever the file's own format.
#pragma once

#include "SoundFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SRC_STATE_tag;

namespace KivPlayer {

class CdAudioStream {
public:
    static constexpr int kRate = 44100;

    // Opens path (UTF-8); nothing when it can't be opened or its rate can't be converted.
    static std::unique_ptr<CdAudioStream> Open(const std::string& path);
    // Whether a file of that rate and channel count can become CD audio.
    static bool CanConvert(const SoundFile& file);

    explicit CdAudioStream(std::unique_ptr<SoundFile> file);
    ~CdAudioStream();
    CdAudioStream(const CdAudioStream&) = delete;
    CdAudioStream& operator=(const CdAudioStream&) = delete;

    // Fills samples with up to frames stereo frames (left, right); fewer only at the end, 0 after
    // it. A decoding error ends the stream.
    std::size_t Read(std::int16_t* samples, std::size_t frames);

private:
    struct ResamplerDeleter {
        void operator()(SRC_STATE_tag* state) const;
    };

    std::size_t ReadStereo(float* stereo, std::size_t frames);
    std::size_t Resample(std::size_t frames);
    void SetDownmix();

    std::unique_ptr<SoundFile> file_;
    // A 16-bit file already at 44100 Hz stereo is copied as it stands.
    bool passThrough_ = false;
    bool finished_ = false;
    std::unique_ptr<SRC_STATE_tag, ResamplerDeleter> resampler_;
    double ratio_ = 1.0;
    std::vector<float> source_;    // frames as the file has them
    std::vector<float> stereoIn_;  // stereo frames at the file's rate, awaiting the resampler
    std::size_t stereoInUsed_ = 0; // of stereoInFrames_
    std::size_t stereoInFrames_ = 0;
    bool inputEnded_ = false;
    std::vector<float> stereoOut_;   // stereo frames at 44100 Hz
    std::vector<float> leftWeights_; // per file channel, when there are more than two
    std::vector<float> rightWeights_;
};

} // namespace KivPlayer
