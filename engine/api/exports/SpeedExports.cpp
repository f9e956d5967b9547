// Exports of speeds, sector reading, the disc identifier, and audio and disc-copy calls.
#include "api/TessaryApi.h"
#include "api/exports/ExportSupport.h"

using exports::Text;
using exports::WithEngine;
using NewSDK::KivBurner;

namespace {

constexpr EErrorCode kNullPointer = ERR_SCSI_ERROR_PARAM_10;

} // namespace

extern "C" {

EErrorCode GetReadSpeed(std::int32_t device, std::int32_t* speed) noexcept {
    return WithEngine([&](KivBurner& e) {
        return speed == nullptr ? kNullPointer : e.GetReadSpeed(device, *speed);
    });
}

EErrorCode GetBurnSpeed(std::int32_t device, std::int32_t* speed) noexcept {
    return WithEngine([&](KivBurner& e) {
        return speed == nullptr ? kNullPointer : e.GetBurnSpeed(device, *speed);
    });
}

EErrorCode GetMaxReadSpeed(std::int32_t device, std::int32_t* speed) noexcept {
    return WithEngine([&](KivBurner& e) {
        return speed == nullptr ? kNullPointer : e.GetMaxReadSpeed(device, *speed);
    });
}

EErrorCode GetMaxBurnSpeed(std::int32_t device, std::int32_t* speed) noexcept {
    return WithEngine([&](KivBurner& e) {
        return speed == nullptr ? kNullPointer : e.GetMaxBurnSpeed(device, *speed);
    });
}

EErrorCode SetReadSpeed(std::int32_t device, std::int32_t speed) noexcept {
    return WithEngine([&](KivBurner& e) { return e.SetReadSpeed(device, speed); });
}

EErrorCode SetBurnSpeed(std::int32_t device, std::int32_t speed) noexcept {
    return WithEngine([&](KivBurner& e) { return e.SetBurnSpeed(device, speed); });
}

EErrorCode ConvertSpeedFromKBPerSec(std::int32_t kbPerSec, float* speed) noexcept {
    return WithEngine([&](KivBurner& e) {
        return speed == nullptr ? kNullPointer : e.ConvertSpeedFromKBPerSec(kbPerSec, *speed);
    });
}

EErrorCode GetPossibleBurnSpeeds(std::int32_t device, TSSpeed* speeds,
                                 std::int32_t* count) noexcept {
    return WithEngine([&](KivBurner& e) {
        return count == nullptr ? kNullPointer : e.GetPossibleBurnSpeeds(device, speeds, *count);
    });
}

EErrorCode GetPossibleReadSpeeds(std::int32_t device, TSSpeed* speeds,
                                 std::int32_t* count) noexcept {
    return WithEngine([&](KivBurner& e) {
        return count == nullptr ? kNullPointer : e.GetPossibleReadSpeeds(device, speeds, *count);
    });
}

EErrorCode ReadSectors(std::int32_t device, std::int32_t first, std::int32_t count,
                       EImageFormat format, void* buffer, std::int32_t size) noexcept {
    return WithEngine([&](KivBurner& e) {
        return e.ReadSectors(device, first, count, format, static_cast<std::uint8_t*>(buffer),
                             size);
    });
}

EErrorCode GetMediumFreedbId(std::int32_t device, char16_t* id) noexcept {
    return WithEngine([&](KivBurner& e) {
        return id == nullptr ? kNullPointer : e.GetMediumFreedbId(device, id);
    });
}

EErrorCode CopyDisk(tagCopyDiskParams params) noexcept {
    return WithEngine([&](KivBurner& e) { return e.CopyDisk(params); });
}

EErrorCode GrabAudioTrack(tagGrabAudioParams params, std::int32_t track,
                          const char16_t* path) noexcept {
    return WithEngine([&](KivBurner& e) { return e.GrabAudioTrack(params, track, Text(path)); });
}

EErrorCode PlayAudioFile(const char16_t* file) noexcept {
    return WithEngine(
        [&](KivBurner& e) { return file == nullptr ? kNullPointer : e.PlayAudioFile(Text(file)); });
}

EErrorCode PlayAudioTrack(std::int32_t track) noexcept {
    return WithEngine([&](KivBurner& e) { return e.PlayAudioTrack(track); });
}

EErrorCode AudioFileStop() noexcept {
    return WithEngine([&](KivBurner& e) { return e.AudioFileStop(); });
}

EErrorCode GetPlayTime(const char16_t* file, std::int32_t* seconds) noexcept {
    return WithEngine([&](KivBurner& e) {
        return file == nullptr || seconds == nullptr ? kNullPointer
                                                     : e.GetPlayTime(Text(file), seconds);
    });
}

EErrorCode GetPrecisePlayTime(const char16_t* file, double* seconds) noexcept {
    return WithEngine([&](KivBurner& e) {
        return file == nullptr || seconds == nullptr ? kNullPointer
                                                     : e.GetPrecisePlayTime(Text(file), seconds);
    });
}

} // extern "C"
