// The six exports of the audio player library; they translate to the classes and never throw.
#include "AlsaOutput.h"
#include "CdAudioStream.h"
#include "KivPlayerU32.h"
#include "Playback.h"
#include "PlaybackRegistry.h"
#include "SoundFile.h"
#include "Utf16Path.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

using namespace KivPlayer;

// The engine casts the resolved addresses to these types, so they must match the functions.
static_assert(std::is_same_v<decltype(&PlayMp3), KivPlayMp3Fn>);
static_assert(std::is_same_v<decltype(&StopPlayMp3), KivStopPlayMp3Fn>);
static_assert(std::is_same_v<decltype(&FreePlayHandle), KivFreePlayHandleFn>);
static_assert(std::is_same_v<decltype(&WaitPlayMp3), KivWaitPlayMp3Fn>);
static_assert(std::is_same_v<decltype(&GetPlayerTime), KivGetPlayerTimeFn>);
static_assert(std::is_same_v<decltype(&GetMp3Info), KivGetMp3InfoFn>);

namespace {

// Runs one export's body; an exception (out of memory, no thread) answers 0.
template <typename Body>
std::int32_t Guarded(Body body) noexcept {
    try {
        return body() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

bool FillInfo(const std::string& path, KivMp3Info& info) {
    auto file = SoundFile::Open(path);
    if (!file || !CdAudioStream::CanConvert(*file)) {
        return false;
    }
    const std::int64_t frames =
        file->LengthKnown() ? file->Info().frames : file->CountRemainingFrames();
    const std::int64_t rate = file->SampleRate();
    const std::int64_t seconds = frames / rate + (frames % rate != 0 ? 1 : 0);
    if (seconds > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    info.sampleRate = file->SampleRate();
    info.channels = file->Channels();
    info.playSeconds = static_cast<std::int32_t>(seconds);
    info.lengthSeconds = static_cast<double>(frames) / static_cast<double>(rate);
    info.frames = frames;
    if (info.lengthSeconds > 0.0) {
        const double kbits =
            static_cast<double>(file->FileSize()) * 8.0 / info.lengthSeconds / 1000.0;
        info.bitRate = static_cast<std::int32_t>(
            std::min(std::round(kbits), double(std::numeric_limits<std::int32_t>::max())));
    }
    return true;
}

} // namespace

#pragma GCC visibility push(default)

extern "C" std::int32_t PlayMp3(const char16_t* path, void* callbackObject, KivPlayHandle* handle,
                                KivPlayCallback callback, std::uint8_t flag) {
    return Guarded([&] {
        if (handle == nullptr) {
            return false;
        }
        *handle = 0;
        const bool toDevice = flag != 0;
        if (!toDevice && callback == nullptr) {
            return false;
        }
        const auto utf8 = PathFromUtf16(path);
        if (!utf8) {
            return false;
        }
        auto stream = CdAudioStream::Open(*utf8);
        if (!stream) {
            return false;
        }
        std::unique_ptr<SoundSink> sink;
        if (toDevice) {
            sink = AlsaOutput::Open();
        } else {
            sink = std::make_unique<CallbackSink>(callback, callbackObject);
        }
        if (!sink) {
            return false;
        }
        auto playback = std::make_shared<Playback>(std::move(stream), std::move(sink), callback,
                                                   callbackObject);
        return PlaybackRegistry::Instance().Start(playback, handle);
    });
}

extern "C" std::int32_t StopPlayMp3(KivPlayHandle handle) {
    return Guarded([&] {
        auto playback = PlaybackRegistry::Instance().Find(handle);
        if (!playback) {
            return false;
        }
        playback->Stop();
        return true;
    });
}

extern "C" std::int32_t FreePlayHandle(KivPlayHandle handle) {
    return Guarded([&] {
        auto playback = PlaybackRegistry::Instance().Take(handle);
        if (!playback) {
            return false;
        }
        playback->Stop();
        return true;
    });
}

extern "C" std::int32_t WaitPlayMp3(KivPlayHandle handle, std::uint32_t timeoutMs) {
    return Guarded([&] {
        auto playback = PlaybackRegistry::Instance().Find(handle);
        return playback && playback->WaitEnded(timeoutMs);
    });
}

extern "C" std::int32_t GetPlayerTime(KivPlayHandle handle, std::uint32_t* positionMs) {
    return Guarded([&] {
        auto playback = positionMs ? PlaybackRegistry::Instance().Find(handle) : nullptr;
        if (!playback) {
            return false;
        }
        const std::uint64_t ms = playback->PositionMs();
        *positionMs = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
        return true;
    });
}

extern "C" std::int32_t GetMp3Info(const char16_t* path, KivMp3Info* info) {
    return Guarded([&] {
        if (info == nullptr) {
            return false;
        }
        std::memset(info, 0, sizeof *info);
        const auto utf8 = PathFromUtf16(path);
        KivMp3Info filled{};
        if (!utf8 || !FillInfo(*utf8, filled)) {
            return false;
        }
        *info = filled;
        return true;
    });
}

#pragma GCC visibility pop
