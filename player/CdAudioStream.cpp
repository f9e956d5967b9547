#include "CdAudioStream.h"

#include <samplerate.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

static_assert(std::endian::native == std::endian::little,
              "CD audio goes out in the host's byte order, which must be little-endian");

namespace KivPlayer {

namespace {

// Frames per step through the file and the resampler.
constexpr std::size_t kBlockFrames = 4096;
// Enough for a block of stereo; files with more channels are read in shorter steps.
constexpr std::size_t kSourceSamples = kBlockFrames * 8;

// Sinc interpolation well above CD quality, fast enough to keep ahead of a recorder.
constexpr int kConverter = SRC_SINC_MEDIUM_QUALITY;

std::int16_t ToSample(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    const float scaled = value * 32768.0f;
    if (scaled <= -32768.0f) {
        return -32768;
    }
    if (scaled >= 32767.0f) {
        return 32767;
    }
    return static_cast<std::int16_t>(std::lrint(scaled));
}

void ToSamples(const float* stereo, std::size_t frames, std::int16_t* samples) {
    for (std::size_t i = 0; i < frames * 2; ++i) {
        samples[i] = ToSample(stereo[i]);
    }
}

struct Weights {
    float left;
    float right;
};

// How much of a channel goes to each side of the downmix.
Weights WeightsFor(int position) {
    constexpr float kHalfPower = 0.70710678f;
    switch (position) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
            return {1.0f, 0.0f};
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
            return {0.0f, 1.0f};
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
        case SF_CHANNEL_MAP_TOP_CENTER:
        case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
        case SF_CHANNEL_MAP_AMBISONIC_B_W:
            return {kHalfPower, kHalfPower};
        case SF_CHANNEL_MAP_REAR_LEFT:
        case SF_CHANNEL_MAP_SIDE_LEFT:
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            return {kHalfPower, 0.0f};
        case SF_CHANNEL_MAP_REAR_RIGHT:
        case SF_CHANNEL_MAP_SIDE_RIGHT:
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            return {0.0f, kHalfPower};
        case SF_CHANNEL_MAP_LFE:
        case SF_CHANNEL_MAP_AMBISONIC_B_X:
        case SF_CHANNEL_MAP_AMBISONIC_B_Y:
        case SF_CHANNEL_MAP_AMBISONIC_B_Z:
            return {0.0f, 0.0f};
        default:
            return {0.5f, 0.5f};
    }
}

} // namespace

void CdAudioStream::ResamplerDeleter::operator()(SRC_STATE_tag* state) const {
    src_delete(state);
}

std::unique_ptr<CdAudioStream> CdAudioStream::Open(const std::string& path) {
    auto file = SoundFile::Open(path);
    if (!file || !CanConvert(*file)) {
        return nullptr;
    }
    auto stream = std::make_unique<CdAudioStream>(std::move(file));
    if (stream->ratio_ != 1.0 && !stream->resampler_) {
        return nullptr;
    }
    return stream;
}

bool CdAudioStream::CanConvert(const SoundFile& file) {
    return src_is_valid_ratio(static_cast<double>(kRate) / file.SampleRate()) != 0;
}

CdAudioStream::CdAudioStream(std::unique_ptr<SoundFile> file) : file_(std::move(file)) {
    const int subformat = file_->Info().format & SF_FORMAT_SUBMASK;
    passThrough_ =
        file_->SampleRate() == kRate && file_->Channels() == 2 && subformat == SF_FORMAT_PCM_16;
    if (passThrough_) {
        return;
    }
    source_.resize(kSourceSamples);
    stereoOut_.resize(kBlockFrames * 2);
    if (file_->Channels() > 2) {
        SetDownmix();
    }
    if (file_->SampleRate() != kRate) {
        ratio_ = static_cast<double>(kRate) / file_->SampleRate();
        int error = 0;
        resampler_.reset(src_new(kConverter, 2, &error));
        stereoIn_.resize(kBlockFrames * 2);
    }
}

CdAudioStream::~CdAudioStream() = default;

// Each side gets its own channels, half-power shares of the centre and the rear, and nothing of
// the low-frequency channel; each side's weights add up to one, so the mix can't clip.
void CdAudioStream::SetDownmix() {
    const auto channels = static_cast<std::size_t>(file_->Channels());
    std::vector<int> positions = file_->ChannelMap();
    if (positions.empty()) {
        // Without a map, the channels come in the usual WAVE order.
        static constexpr int kWaveOrder[] = {SF_CHANNEL_MAP_FRONT_LEFT,
                                             SF_CHANNEL_MAP_FRONT_RIGHT,
                                             SF_CHANNEL_MAP_FRONT_CENTER,
                                             SF_CHANNEL_MAP_LFE,
                                             SF_CHANNEL_MAP_REAR_LEFT,
                                             SF_CHANNEL_MAP_REAR_RIGHT,
                                             SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                                             SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                                             SF_CHANNEL_MAP_REAR_CENTER,
                                             SF_CHANNEL_MAP_SIDE_LEFT,
                                             SF_CHANNEL_MAP_SIDE_RIGHT};
        positions.assign(channels, SF_CHANNEL_MAP_INVALID);
        std::copy_n(std::begin(kWaveOrder), std::min(channels, std::size(kWaveOrder)),
                    positions.begin());
    }
    leftWeights_.resize(channels);
    rightWeights_.resize(channels);
    float leftSum = 0.0f;
    float rightSum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
        const Weights w = WeightsFor(positions[c]);
        leftWeights_[c] = w.left;
        rightWeights_[c] = w.right;
        leftSum += w.left;
        rightSum += w.right;
    }
    // A layout with nothing for one side gives both sides the same mix.
    if (leftSum == 0.0f && rightSum == 0.0f) {
        std::fill(leftWeights_.begin(), leftWeights_.end(), 1.0f);
        std::fill(rightWeights_.begin(), rightWeights_.end(), 1.0f);
        leftSum = rightSum = static_cast<float>(channels);
    } else if (leftSum == 0.0f) {
        leftWeights_ = rightWeights_;
        leftSum = rightSum;
    } else if (rightSum == 0.0f) {
        rightWeights_ = leftWeights_;
        rightSum = leftSum;
    }
    for (std::size_t c = 0; c < channels; ++c) {
        leftWeights_[c] /= leftSum;
        rightWeights_[c] /= rightSum;
    }
}

std::size_t CdAudioStream::ReadStereo(float* stereo, std::size_t frames) {
    const int channels = file_->Channels();
    if (channels == 2) {
        return file_->ReadFloat(stereo, frames);
    }
    frames = std::min(frames, source_.size() / static_cast<std::size_t>(channels));
    const std::size_t n = file_->ReadFloat(source_.data(), frames);
    if (channels == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            stereo[2 * i] = stereo[2 * i + 1] = source_[i];
        }
        return n;
    }
    const float* in = source_.data();
    for (std::size_t i = 0; i < n; ++i, in += channels) {
        float left = 0.0f;
        float right = 0.0f;
        for (int c = 0; c < channels; ++c) {
            left += leftWeights_[static_cast<std::size_t>(c)] * in[c];
            right += rightWeights_[static_cast<std::size_t>(c)] * in[c];
        }
        stereo[2 * i] = left;
        stereo[2 * i + 1] = right;
    }
    return n;
}

std::size_t CdAudioStream::Resample(std::size_t frames) {
    for (;;) {
        if (stereoInUsed_ == stereoInFrames_ && !inputEnded_) {
            stereoInFrames_ = ReadStereo(stereoIn_.data(), kBlockFrames);
            stereoInUsed_ = 0;
            inputEnded_ = stereoInFrames_ == 0;
        }
        SRC_DATA data{};
        data.data_in = stereoIn_.data() + 2 * stereoInUsed_;
        data.input_frames = static_cast<long>(stereoInFrames_ - stereoInUsed_);
        data.data_out = stereoOut_.data();
        data.output_frames = static_cast<long>(frames);
        data.src_ratio = ratio_;
        data.end_of_input = inputEnded_ ? 1 : 0;
        if (src_process(resampler_.get(), &data) != 0) {
            return 0;
        }
        stereoInUsed_ += static_cast<std::size_t>(data.input_frames_used);
        if (data.output_frames_gen > 0) {
            return static_cast<std::size_t>(data.output_frames_gen);
        }
        // Nothing out: either all is flushed, or the resampler needs more input.
        if (inputEnded_ || (data.input_frames_used == 0 && data.input_frames > 0)) {
            return 0;
        }
    }
}

std::size_t CdAudioStream::Read(std::int16_t* samples, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames && !finished_) {
        const std::size_t step = std::min(frames - done, kBlockFrames);
        std::int16_t* out = samples + 2 * done;
        std::size_t n = 0;
        if (passThrough_) {
            n = file_->ReadShort(out, step);
        } else {
            n = resampler_ ? Resample(step) : ReadStereo(stereoOut_.data(), step);
            ToSamples(stereoOut_.data(), n, out);
        }
        if (n == 0) {
            finished_ = true;
        }
        done += n;
    }
    return done;
}

} // namespace KivPlayer
