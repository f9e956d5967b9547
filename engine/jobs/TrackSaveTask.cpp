#include "jobs/TrackSaveTask.h"

#include "drives/CueSheet.h"
#include "drives/CueSheetWriter.h"
#include "drives/MMDevice.h"
#include "drives/MediumInfo.h"
#include "drives/SectorRangeReader.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/KFile.h"
#include "foundation/MSF.h"
#include "foundation/SectorsPer64K.h"
#include "foundation/WaveFileWriter.h"
#include "jobs/RingProducer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Projects {

namespace {

constexpr std::uint32_t kReadyTimeoutMs = 5000;
constexpr std::uint32_t kRawSector = 2352;
constexpr std::uint32_t kUserSector = 2048;
// In a raw mode-2 form-2 sector: sync (12), header (4), sub-header (8), then the user data.
constexpr std::size_t kForm2DataOffset = 24;
constexpr std::size_t kForm2DataSize = 2324;
constexpr std::uint8_t kPackStartCode[4] = {0x00, 0x00, 0x01, 0xBA};

// Reads the track's sectors into the ring; a reader that cannot start or a ring that was
// aborted ends it. Every chunk goes in whole, unreadable sectors as zeros.
class SaveTrackProducer final : public RingProducer {
public:
    SaveTrackProducer(const tagTrackInformation& track, std::uint32_t sectorSize,
                      DrvLib::MMDevice& device, KCircularBuffer& ring)
        : RingProducer(ring), track_(track), sectorSize_(sectorSize), device_(device) {}

    void Run() override {
        const auto count = static_cast<std::uint32_t>(track_.Size);
        DrvLib::SectorRangeReader reader(&device_, track_.StartLBA, count, sectorSize_,
                                         ReadingTaskParams(), nullptr);
        if (reader.GetResult() != ERR_SDK_ERROR_NO) {
            SetResult(reader.GetResult());
        } else {
            const std::uint32_t perChunk = SectorsPer64K(sectorSize_);
            DrvLib::ByteBuffer chunk;
            chunk.Allocate(perChunk * sectorSize_);
            while (reader.GetSectorsLeft() > 0) {
                const std::uint32_t n = std::min(perChunk, reader.GetSectorsLeft());
                std::uint32_t read = 0;
                if (!reader.ReadNext(chunk, n, read)) {
                    // With error correction a chunk always counts as read; anything else is a
                    // refused request, and the track cannot be saved whole.
                    SetResult(ERR_SDK_ERROR_GENERAL);
                    break;
                }
                if (!ring_.Write(chunk.Data(), std::size_t{n} * sectorSize_)) {
                    break;
                }
            }
        }
        ring_.Finish();
    }

private:
    tagTrackInformation track_;
    std::uint32_t sectorSize_;
    DrvLib::MMDevice& device_;
};

// Where the saved bytes go: the WAVE writer or a plain binary file.
class TrackTarget {
public:
    explicit TrackTarget(bool wave) : wave_(wave) {}

    bool Open(const KString& path) {
        return wave_ ? waveFile_.Open(path, "wb") : file_.Open(path, "wb");
    }
    // True when every byte reached the file.
    bool Write(const std::uint8_t* bytes, std::size_t n) {
        const std::size_t written = wave_ ? waveFile_.Write(bytes, n) : file_.Write(bytes, n);
        return written == n;
    }
    // The WAVE writer rewrites its header with the final sizes here.
    bool Close() { return wave_ ? waveFile_.Close() : file_.Close(); }

private:
    bool wave_;
    WaveFileWriter waveFile_;
    KFile file_;
};

} // namespace

SaveTrackTask::SaveTrackTask(const SaveTrackParams& params, CallBacks* hub)
    : hub_(hub), params_(params), sectorSize_(params.format == eISO ? kUserSector : kRawSector) {}

std::int32_t SaveTrackTask::Run(DrvLib::MMDevice& device) {
    return CatchToCode(ERR_SDK_ERROR_UNKNOWN, [&]() -> std::int32_t {
        if (!device.TestUnitReady(kReadyTimeoutMs)) {
            return ERR_SCSI_ERROR_DISK_31;
        }
        tagTrackInformation track{};
        const std::int32_t query = DrvLib::QueryTrackInformation(device, params_.track, track);
        if (query != ERR_SDK_ERROR_NO) {
            return query;
        }
        return SaveTrack(device, track);
    });
}

std::int32_t SaveTrackTask::SaveTrack(DrvLib::MMDevice& device, const tagTrackInformation& track) {
    // Sizes come from the drive: a track that has no sectors, or one that runs past the last
    // address, cannot be read.
    if (track.Size <= 0 || track.StartLBA < 0 ||
        std::int64_t{track.StartLBA} + track.Size > std::int64_t{INT32_MAX}) {
        return ERR_SDK_ERROR_GENERAL;
    }
    SetMaximumReadSpeed(device);

    KCircularBuffer ring;
    if (!ring.Allocate(kReaderRingBytes)) {
        return ERR_SDK_ERROR_GENERAL;
    }
    SaveTrackProducer producer(track, sectorSize_, device, ring);
    ProducerHold hold(ring, producer);
    if (!hold.Started()) {
        return ERR_SDK_ERROR_GENERAL;
    }

    TrackTarget target(params_.format == eWave);
    if (!target.Open(params_.path)) {
        return ERR_SDK_ERROR_FILE_OPEN;
    }

    const auto size = static_cast<std::uint32_t>(track.Size);
    const double totalBytes = static_cast<double>(sectorSize_) * size;
    const std::uint32_t perChunk = SectorsPer64K(sectorSize_);
    std::vector<std::uint8_t> chunk(std::size_t{perChunk} * sectorSize_);
    std::uint64_t sectorsDone = 0;
    double bytesWritten = 0;
    bool writeFailed = false;
    for (;;) {
        const std::int64_t got = ring.Read(chunk.data(), chunk.size(), true);
        if (got == -1) {
            break;
        }
        if (aborted_.load()) {
            ring.Abort();
            break;
        }
        const auto bytes = static_cast<std::size_t>(got);
        sectorsDone += bytes / sectorSize_;
        if (params_.format == eMPEG) {
            for (std::size_t at = 0; at + kRawSector <= bytes && !writeFailed; at += kRawSector) {
                const std::uint8_t* data = chunk.data() + at + kForm2DataOffset;
                if (std::memcmp(data, kPackStartCode, sizeof kPackStartCode) == 0) {
                    writeFailed = !target.Write(data, kForm2DataSize);
                    bytesWritten += writeFailed ? 0 : kForm2DataSize;
                }
            }
        } else {
            writeFailed = !target.Write(chunk.data(), bytes);
            bytesWritten += writeFailed ? 0 : static_cast<double>(bytes);
        }
        if (writeFailed) {
            ring.Abort();
            break;
        }
        if (hub_ != nullptr) {
            hub_->PostProcess(static_cast<float>(static_cast<double>(sectorsDone) / size), 0, 0,
                              bytesWritten, totalBytes);
        }
    }
    hold.Stop();
    const bool closed = target.Close();

    if (aborted_.load()) {
        return ERR_SDK_ERROR_ABORTED;
    }
    // The file must hold the whole track: a producer that stopped early or a write that failed
    // is a failure, never a short file reported as saved.
    if (producer.Result() != ERR_SDK_ERROR_NO) {
        return producer.Result();
    }
    if (writeFailed || !closed || sectorsDone != size) {
        return ERR_SDK_ERROR_GENERAL;
    }
    if (params_.format == eBin) {
        return WriteCueSheet(track);
    }
    return ERR_SDK_ERROR_NO;
}

KString SaveTrackTask::CueSheetPath(const KString& target) {
    const std::u16string_view text = target.View();
    const std::size_t slash = text.find_last_of(u'/');
    const std::size_t dot = text.find_last_of(u'.');
    const bool inName =
        dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
    return KString(inName ? text.substr(0, dot) : text) + KString(u".cue");
}

std::int32_t SaveTrackTask::WriteCueSheet(const tagTrackInformation& track) const {
    DrvLib::CueSheet sheet;
    auto file = std::make_unique<DrvLib::CueFile>();
    file->type = DrvLib::CueFileType::Binary;
    file->fileName = params_.path;
    auto cueTrack = std::make_unique<DrvLib::CueTrack>();
    switch (track.TrackFormat) {
        case TF_AUDIO:
            cueTrack->mode = DrvLib::CueTrackMode::Audio;
            break;
        case TF_DATA_MODE1:
            cueTrack->mode = DrvLib::CueTrackMode::Mode1_2352;
            break;
        default:
            cueTrack->mode = DrvLib::CueTrackMode::Mode2_2352;
            break;
    }
    cueTrack->Index(1) = MSF(0, 0, 0);
    file->tracks.push_back(std::move(cueTrack));
    sheet.files.push_back(std::move(file));
    DrvLib::CueSheetWriter(CueSheetPath(params_.path), sheet, KString());
    return ERR_SDK_ERROR_NO;
}

AutoPtr<ITask> CreateSaveTrackTask(const SaveTrackParams& params, CallBacks* hub) {
    return AutoPtr<ITask>(std::make_unique<SaveTrackTask>(params, hub));
}

std::int32_t CheckSaveTrackFormat(ESaveTrackFileFormat format, std::int32_t track,
                                  AutoPtr<DrvLib::MMDevice> device) {
    constexpr std::int32_t kRefused = 1;
    if (!device || !device->TestUnitReady(kReadyTimeoutMs)) {
        return kRefused;
    }
    tagTrackInformation info{};
    const std::int32_t query = DrvLib::QueryTrackInformation(*device, track, info);
    if (query != ERR_SDK_ERROR_NO) {
        return query;
    }
    if (format == eBin) {
        return device->GetMediumType().IsCD() ? ERR_SDK_ERROR_NO : kRefused;
    }
    const bool matches = (info.TrackFormat == TF_AUDIO && format == eWave) ||
                         (info.TrackFormat == TF_DATA_MODE1 && format == eISO) ||
                         (info.TrackFormat == TF_DATA_MODE2 && format == eMPEG);
    return matches ? ERR_SDK_ERROR_NO : kRefused;
}

} // namespace Projects
