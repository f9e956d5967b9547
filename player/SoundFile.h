// A sound file opened for reading through libsndfile, from a regular file only.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KivPlayer {

class SoundFile {
public:
    // Opens path (UTF-8); nothing when it is not a regular file libsndfile can decode.
    static std::unique_ptr<SoundFile> Open(const std::string& path);

private:
    struct Private {
        explicit Private() = default;
    };

public:
    explicit SoundFile(Private) {}
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Rate and channel count are checked (both positive, channels at most SF_MAX_CHANNELS).
    const SF_INFO& Info() const { return info_; }
    int Channels() const { return info_.channels; }
    int SampleRate() const { return info_.samplerate; }
    // False when the file does not say its length and only reading it to the end tells.
    bool LengthKnown() const;
    std::int64_t FileSize() const { return io_.size; }
    // The position of each channel (SF_CHANNEL_MAP_*), or nothing when the file names none.
    std::vector<int> ChannelMap() const;

    // Read whole frames; 0 at the end and on a decoding error.
    std::size_t ReadFloat(float* samples, std::size_t frames);
    std::size_t ReadShort(std::int16_t* samples, std::size_t frames);

    // The length in frames by reading from the current position to the end.
    std::int64_t CountRemainingFrames();

private:
    // libsndfile reads the file through these, so that it sees only what was checked here.
    struct Io {
        int fd = -1;
        std::int64_t size = 0;
        std::int64_t position = 0;
        bool endSeekable = true;
    };
    static std::unique_ptr<SoundFile> OpenOnce(const std::string& path, bool endSeekable);

    Io io_;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
};

} // namespace KivPlayer
