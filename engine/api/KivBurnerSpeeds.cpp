// The engine's speed, sector-reading and disc-identifier operations, and the calls whose work
// lies off its roads (disc copy, audio grabbing and playing).
#include "api/KivBurner.h"
#include "api/LibraryState.h"
#include "api/SpeedUnits.h"
#include "drives/MediumInfo.h"
#include "drives/MultiDevice.h"
#include "drives/SenseCode.h"
#include "foundation/KLogger.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace NewSDK {

namespace {

using Device = AutoPtr<DrvLib::MMDevice>;

EErrorCode DeviceError(const DrvLib::MMDevice& device) {
    return static_cast<EErrorCode>(DrvLib::GetDeviceErrorCode(device));
}

bool AllMembersHoldDVDRW(DrvLib::MMDevice& device) {
    auto* multi = dynamic_cast<DrvLib::MultiDevice*>(&device);
    if (multi == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < multi->MemberCount(); ++i) {
        const std::uint8_t code = multi->Member(i).GetMediumType().GetCode();
        if (code != 7 && code != 9) {
            return false;
        }
    }
    return true;
}

// The published disc identifier of an audio CD's table of contents: the digit sums of the track
// starts in seconds, the playing time and the track count.
std::int32_t ComputeFreedbId(DrvLib::MMDevice& device, std::uint32_t& id) {
    DrvLib::MediumInfo info;
    std::int32_t result = DrvLib::QueryMediumInformation(device, info);
    if (result != 0) {
        return result;
    }
    if (info.firstTrack < 1 || info.lastTrack < info.firstTrack || info.lastTrack > 99) {
        return ERR_SDK_ERROR_GENERAL;
    }
    std::uint32_t digitSums = 0;
    std::int64_t firstStart = 0;
    std::int64_t leadOut = 0;
    for (std::int32_t t = info.firstTrack; t <= info.lastTrack; ++t) {
        tagTrackInformation track;
        SetDefaultTrackInformation(track);
        result = DrvLib::QueryTrackInformation(device, t, track, DrvLib::kTrackBasics);
        if (result != 0) {
            return result;
        }
        const std::int64_t start = std::int64_t{track.StartLBA} + 150;
        if (t == info.firstTrack) {
            firstStart = start;
        }
        for (std::int64_t seconds = start / 75; seconds > 0; seconds /= 10) {
            digitSums += static_cast<std::uint32_t>(seconds % 10);
        }
        leadOut = std::max(leadOut, start + track.Size);
    }
    const auto playing = static_cast<std::uint32_t>(leadOut / 75 - firstStart / 75);
    const auto tracks = static_cast<std::uint32_t>(info.lastTrack - info.firstTrack + 1);
    id = ((digitSums % 0xFF) << 24) | ((playing & 0xFFFF) << 8) | (tracks & 0xFF);
    return ERR_SDK_ERROR_NO;
}

} // namespace

EErrorCode KivBurner::GetSpeed(std::int32_t index, SpeedKind kind, bool current,
                               std::int32_t& out) {
    out = -1;
    return Run(Busy::Refused, [&]() -> std::int32_t {
        const bool useMaximum = kind == SpeedKind::Read ? useMaxReadSpeed_ : useMaxWriteSpeed_;
        if (current && useMaximum) {
            out = 0;
            return ERR_SDK_ERROR_NO;
        }
        Device device;
        const EErrorCode opened = devices_.OpenDevice(index, device);
        if (opened != ERR_SDK_ERROR_NO) {
            return opened;
        }
        std::int32_t speed = -1;
        bool read = false;
        if (kind == SpeedKind::Read) {
            read =
                current ? device->GetDeviceReadSpeed(speed) : device->GetMaxDeviceReadSpeed(speed);
        } else {
            read = current ? device->GetDeviceWriteSpeed(speed)
                           : device->GetMaxDeviceWriteSpeed(speed);
        }
        if (!read) {
            return ERR_SDK_ERROR_UNKNOWN;
        }
        out = speed;
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetReadSpeed(std::int32_t index, std::int32_t& kbPerSecond) {
    return GetSpeed(index, SpeedKind::Read, true, kbPerSecond);
}

EErrorCode KivBurner::GetBurnSpeed(std::int32_t index, std::int32_t& kbPerSecond) {
    return GetSpeed(index, SpeedKind::Write, true, kbPerSecond);
}

EErrorCode KivBurner::GetMaxReadSpeed(std::int32_t index, std::int32_t& kbPerSecond) {
    return GetSpeed(index, SpeedKind::Read, false, kbPerSecond);
}

EErrorCode KivBurner::GetMaxBurnSpeed(std::int32_t index, std::int32_t& kbPerSecond) {
    return GetSpeed(index, SpeedKind::Write, false, kbPerSecond);
}

EErrorCode KivBurner::SetSpeed(std::int32_t index, SpeedKind kind, std::int32_t kbPerSecond) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        if (!devices_.IsValidDeviceIndex(index)) {
            return ERR_SDK_ERROR_BAD_REQUEST;
        }
        bool& useMaximum = kind == SpeedKind::Read ? useMaxReadSpeed_ : useMaxWriteSpeed_;
        useMaximum = kbPerSecond == 0;
        if (kbPerSecond < 0) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        Device device;
        const EErrorCode opened = devices_.OpenDevice(index, device);
        if (opened != ERR_SDK_ERROR_NO) {
            return opened;
        }
        std::int32_t speed = kbPerSecond;
        if (useMaximum) {
            const bool known = kind == SpeedKind::Read ? device->GetMaxDeviceReadSpeed(speed)
                                                       : device->GetMaxDeviceWriteSpeed(speed);
            if (!known) {
                speed = 0;
            }
        }
        const bool set = kind == SpeedKind::Read ? device->SetDeviceReadSpeed(speed)
                                                 : device->SetDeviceWriteSpeed(speed);
        if (!set) {
            errorDevice_.Keep(*device);
            return ERR_SDK_ERROR_GENERAL;
        }
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::SetReadSpeed(std::int32_t index, std::int32_t kbPerSecond) {
    return SetSpeed(index, SpeedKind::Read, kbPerSecond);
}

EErrorCode KivBurner::SetBurnSpeed(std::int32_t index, std::int32_t kbPerSecond) {
    return SetSpeed(index, SpeedKind::Write, kbPerSecond);
}

EErrorCode KivBurner::ConvertSpeedFromKBPerSec(std::int32_t kbPerSecond, float& multiple) {
    // Under the engine lock, unlike the other speed conversions' callers might expect: the
    // selection it reads is changed under that lock.
    return Run(Busy::Refused, [&]() -> std::int32_t {
        const Device device = devices_.CurrentBurnDevice();
        if (!device) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        multiple = SpeedMultiple(kbPerSecond, device->GetMediumType());
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::PossibleSpeeds(std::int32_t index, SpeedKind kind, TSSpeed* speeds,
                                     std::int32_t& count) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        if (!devices_.IsValidDeviceIndex(index)) {
            return ERR_SDK_ERROR_BAD_REQUEST;
        }
        const std::int32_t room = count;
        // A negative room would never stop the walk, and the records would run past the array.
        if (speeds != nullptr && room < 0) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        Device device;
        const EErrorCode opened = devices_.OpenDevice(index, device);
        if (opened != ERR_SDK_ERROR_NO) {
            count = 0;
            return opened;
        }
        DrvLib::MediumType medium(DrvLib::MediumCode::CdR);
        if (TestDeviceReady(*device) == ERR_SDK_ERROR_NO) {
            medium = device->GetMediumType();
            if (medium.GetCode() == 0) {
                if (!AllMembersHoldDVDRW(*device)) {
                    count = 0;
                    return DeviceError(*device);
                }
                medium.Set(DrvLib::MediumCode::DvdRwRestrictedOverwrite);
            }
        }
        DrvLib::DeviceSpeedSet set;
        const bool listed =
            kind == SpeedKind::Read ? device->GetReadSpeeds(set) : device->GetWriteSpeeds(set);
        if (!listed) {
            count = 0;
            return DeviceError(*device);
        }
        std::int32_t written = 0;
        bool remaining = false;
        for (auto it = set.begin(); it != set.end(); ++it) {
            if (written == room) {
                remaining = true;
                break;
            }
            if (it->kbPerSecond == -1) {
                continue;
            }
            float speed = SpeedMultiple(it->kbPerSecond, medium);
            if (medium.IsDVD() && !SnapDvdSpeed(speed)) {
                continue;
            }
            if (speeds != nullptr) {
                TSSpeed& entry = speeds[written];
                std::memset(&entry, 0, sizeof entry);
                entry.Speed = speed;
                entry.SpeedInKBPerSec = it->kbPerSecond;
            }
            ++written;
        }
        count = written;
        return remaining ? ERR_SDK_ERROR_MORE_SPACE_NEEDED : ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetPossibleBurnSpeeds(std::int32_t index, TSSpeed* speeds,
                                            std::int32_t& count) {
    return PossibleSpeeds(index, SpeedKind::Write, speeds, count);
}

EErrorCode KivBurner::GetPossibleReadSpeeds(std::int32_t index, TSSpeed* speeds,
                                            std::int32_t& count) {
    return PossibleSpeeds(index, SpeedKind::Read, speeds, count);
}

EErrorCode KivBurner::ReadSectors(std::int32_t index, std::int32_t first, std::int32_t count,
                                  std::int32_t format, std::uint8_t* buffer, std::int32_t size) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        Device device;
        const EErrorCode opened =
            devices_.OpenDevice(index, device, DeviceSelector::IndexCheck::Unchecked);
        if (opened != ERR_SDK_ERROR_NO) {
            return opened;
        }
        if (TestDeviceReady(*device) != ERR_SDK_ERROR_NO) {
            return ERR_SCSI_ERROR_DISK_31;
        }
        (void)device->LoadMedium(false);
        const DrvLib::MediumType medium = device->GetMediumType();
        if (medium.GetCode() == 0) {
            return DeviceError(*device);
        }
        if (buffer == nullptr || size == 0) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        const bool raw = format == IF_BIN && medium.IsCD();
        const std::uint32_t sectorSize = raw ? 2352 : 2048;
        const std::uint32_t chunk = raw ? 27 : 31;
        // The buffer must hold every sector asked for: nothing is written past its size.
        if (first < 0 || count < 0 || size < 0 ||
            std::uint64_t{static_cast<std::uint32_t>(count)} * sectorSize >
                static_cast<std::uint32_t>(size)) {
            return ERR_SCSI_ERROR_PARAM_10;
        }
        std::uint32_t lastLba = 0;
        std::uint32_t blockLength = 0;
        if (!device->ReadCapacity(&lastLba, &blockLength)) {
            return ERR_SDK_ERROR_GENERAL;
        }
        const auto start = static_cast<std::uint32_t>(first);
        if (start > lastLba || lastLba - start + 1 < static_cast<std::uint32_t>(count)) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        std::vector<std::uint8_t> transfer(std::size_t{chunk} * sectorSize);
        for (std::uint32_t done = 0; done < static_cast<std::uint32_t>(count);) {
            const std::uint32_t n = std::min(chunk, static_cast<std::uint32_t>(count) - done);
            const DrvLib::ByteBuffer view(transfer.data(), n * sectorSize);
            const auto lba = static_cast<std::int32_t>(start + done);
            const bool read =
                raw ? device->ReadCD(lba, n, 0xF8, 0, view) : device->Read10(lba, n, view);
            if (!read) {
                std::memset(buffer, 0, static_cast<std::size_t>(size));
                return DeviceError(*device);
            }
            std::memcpy(buffer + std::size_t{done} * sectorSize, transfer.data(),
                        std::size_t{n} * sectorSize);
            done += n;
        }
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::GetMediumFreedbId(std::int32_t index, char16_t id[9]) {
    return RunOnDevice(index, Ready::Needed, [&](Device& device) -> std::int32_t {
        std::uint32_t value = 0;
        const std::int32_t result = ComputeFreedbId(*device, value);
        if (result != 0) {
            return result;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        for (int i = 0; i < 8; ++i) {
            id[i] = static_cast<char16_t>(kHex[(value >> (28 - 4 * i)) & 0xF]);
        }
        id[8] = u'\0';
        return ERR_SDK_ERROR_NO;
    });
}

EErrorCode KivBurner::CopyDisk(const tagCopyDiskParams& /*params*/) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        const Device device = devices_.CurrentReadDevice();
        if (!device) {
            KLogger::Instance()->Line(u"Could not open source device");
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        if (!device->WaitForReady(10000, 5000)) {
            KLogger::Instance()->Line(u"Source device is not ready");
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        // Disc-to-disc copying is not part of this engine.
        return ERR_SDK_ERROR_NOT_IMPLEMENTED;
    });
}

EErrorCode KivBurner::GrabAudioTrack(const tagGrabAudioParams& /*params*/, std::int32_t track,
                                     const KString& /*path*/) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        const Device device = devices_.CurrentReadDevice();
        if (!device) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        if (TestDeviceReady(*device) != ERR_SDK_ERROR_NO) {
            return ERR_SCSI_ERROR_DISK_31;
        }
        tagTrackInformation info;
        SetDefaultTrackInformation(info);
        const std::int32_t found =
            DrvLib::QueryTrackInformation(*device, static_cast<std::int16_t>(track & 0xFFFF), info);
        if (found != 0) {
            return found;
        }
        if (info.TrackFormat != TF_AUDIO) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        // No grabbing task is made: audio tracks are saved through SaveTrackToFile.
        return ERR_SDK_ERROR_GENERAL;
    });
}

EErrorCode KivBurner::PlayAudioTrack(std::int32_t /*track*/) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        const Device device = devices_.CurrentReadDevice();
        if (!device) {
            return ERR_SDK_ERROR_NOT_ALLOWED;
        }
        if (TestDeviceReady(*device) != ERR_SDK_ERROR_NO) {
            return ERR_SCSI_ERROR_DISK_31;
        }
        // No track-playing task is made.
        return ERR_SDK_ERROR_GENERAL;
    });
}

EErrorCode KivBurner::PlayAudioFile(const KString& path) {
    return Run(Busy::Refused, [&]() -> std::int32_t {
        return LibraryState::Process().PlayerLibrary().PlayFile(path) ? ERR_SDK_ERROR_NO
                                                                      : ERR_SDK_ERROR_GENERAL;
    });
}

EErrorCode KivBurner::GetPlayTime(const KString& path, std::int32_t* seconds) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        if (seconds == nullptr) {
            return ERR_SDK_ERROR_BAD_REQUEST;
        }
        std::int32_t value = 0;
        const bool known = LibraryState::Process().PlayerLibrary().GetPlayTimeSeconds(path, value);
        *seconds = known ? value : 0;
        return known ? ERR_SDK_ERROR_NO : ERR_SDK_ERROR_GENERAL;
    });
}

EErrorCode KivBurner::GetPrecisePlayTime(const KString& path, double* seconds) {
    return Run(Busy::Allowed, [&]() -> std::int32_t {
        if (seconds == nullptr) {
            return ERR_SDK_ERROR_BAD_REQUEST;
        }
        double value = 0;
        const bool known = LibraryState::Process().PlayerLibrary().GetPlayTimePrecise(path, value);
        *seconds = known ? value : 0;
        return known ? ERR_SDK_ERROR_NO : ERR_SDK_ERROR_GENERAL;
    });
}

EErrorCode KivBurner::AudioFileStop() {
    LibraryState::Process().PlayerLibrary().ReleaseCurrentPlay();
    return ERR_SDK_ERROR_NO;
}

} // namespace NewSDK
