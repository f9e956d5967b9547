#include "SoundFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KivPlayer {

namespace {

constexpr int kMaxChannels = 1024;

} // namespace

std::unique_ptr<SoundFile> SoundFile::Open(const std::string& path) {
    auto file = OpenOnce(path, true);
    if (file && (file->info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        // libsndfile never reads past the length it reports. An MPEG stream without a length
        // header gets an estimate from the file size and the first frame, which is short for
        // variable bit rates, and the end of the sound would be lost. Hidden from the file's
        // end, the decoder reports such a length as unknown and reads the stream to its end;
        // a length from the header stays as it is.
        auto unsized = OpenOnce(path, false);
        if (unsized && !unsized->LengthKnown()) {
            return unsized;
        }
    }
    return file;
}

std::unique_ptr<SoundFile> SoundFile::OpenOnce(const std::string& path, bool endSeekable) {
    auto file = std::make_unique<SoundFile>(Private{});
    // Non-blocking, so that a FIFO or a device can't hold the caller before it is refused.
    file->io_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file->io_.fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(file->io_.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    file->io_.size = st.st_size;
    file->io_.endSeekable = endSeekable;

    // libsndfile keeps a copy of the table.
    SF_VIRTUAL_IO callbacks = {
        [](void* user) -> sf_count_t { return static_cast<Io*>(user)->size; },
        [](sf_count_t offset, int whence, void* user) -> sf_count_t {
            Io& io = *static_cast<Io*>(user);
            std::int64_t base = 0;
            switch (whence) {
                case SEEK_SET:
                    base = 0;
                    break;
                case SEEK_CUR:
                    base = io.position;
                    break;
                case SEEK_END:
                    if (!io.endSeekable) {
                        return -1;
                    }
                    base = io.size;
                    break;
                default:
                    return -1;
            }
            if ((offset < 0 && base + offset < 0) ||
                (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
                return -1;
            }
            io.position = base + offset;
            return io.position;
        },
        [](void* buffer, sf_count_t count, void* user) -> sf_count_t {
            Io& io = *static_cast<Io*>(user);
            if (count <= 0) {
                return 0;
            }
            auto* out = static_cast<char*>(buffer);
            sf_count_t done = 0;
            while (done < count) {
                const ssize_t n =
                    pread(io.fd, out + done, static_cast<std::size_t>(count - done), io.position);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                done += n;
                io.position += n;
            }
            return done;
        },
        nullptr,
        [](void* user) -> sf_count_t { return static_cast<Io*>(user)->position; },
    };
    file->file_ = sf_open_virtual(&callbacks, SFM_READ, &file->info_, &file->io_);
    if (file->file_ == nullptr) {
        return nullptr;
    }
    if (file->info_.samplerate <= 0 || file->info_.channels <= 0 ||
        file->info_.channels > kMaxChannels) {
        return nullptr;
    }
    return file;
}

SoundFile::~SoundFile() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
    if (io_.fd >= 0) {
        close(io_.fd);
    }
}

bool SoundFile::LengthKnown() const {
    return info_.frames >= 0 && info_.frames != SF_COUNT_MAX;
}

std::vector<int> SoundFile::ChannelMap() const {
    std::vector<int> map(static_cast<std::size_t>(Channels()));
    const int bytes = static_cast<int>(map.size() * sizeof(int));
    if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(), bytes) != SF_TRUE) {
        map.clear();
    }
    return map;
}

std::size_t SoundFile::ReadFloat(float* samples, std::size_t frames) {
    const sf_count_t n = sf_readf_float(file_, samples, static_cast<sf_count_t>(frames));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t SoundFile::ReadShort(std::int16_t* samples, std::size_t frames) {
    const sf_count_t n = sf_readf_short(file_, samples, static_cast<sf_count_t>(frames));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::int64_t SoundFile::CountRemainingFrames() {
    constexpr std::size_t kSamples = 16384;
    std::vector<float> buffer(kSamples);
    const std::size_t frames = std::max<std::size_t>(1, kSamples / Channels());
    std::int64_t total = 0;
    while (const std::size_t n = ReadFloat(buffer.data(), frames)) {
        total += static_cast<std::int64_t>(n);
    }
    return total;
}

} // namespace KivPlayer
