#include "jobs/ImageCreateTask.h"

#include "api/CallEnums.h"
#include "drives/CompanionFiles.h"
#include "drives/CueSheet.h"
#include "drives/CueSheetWriter.h"
#include "drives/ImageDeviceBase.h"
#include "drives/MMDevice.h"
#include "drives/MediumInfo.h"
#include "drives/MediumOperations.h"
#include "drives/SenseCode.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileFunctions.h"
#include "foundation/KCircularBuffer.h"
#include "foundation/KException.h"
#include "foundation/KFile.h"
#include "foundation/MSF.h"
#include "foundation/OutputFile.h"
#include "foundation/SectorsPer64K.h"
#include "jobs/ImageCreateProducer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace Projects {
namespace {

constexpr std::uint32_t kReadyTimeoutMs = 5000;
constexpr std::int32_t kWaitReadyMs = 30000;
constexpr std::int32_t kWaitPollMs = 5000;
constexpr std::uint32_t kUserSectorSize = 2048;
constexpr std::uint32_t kRawSectorSize = 2352;
// READ CD main channel: sync, all headers, user data, EDC and ECC.
constexpr std::uint8_t kWholeSector = 0xF8;
constexpr float kCountScale = 100000.0f;
constexpr int kPriorityBelowMaximum = 5;

void Remove(const KString& path) {
    std::string bytes;
    if (HostPathBytes(path, bytes)) {
        ::unlink(bytes.c_str());
    }
}

// The ring is aborted before the producer is joined on every way out, so that a producer
// waiting for space ends.
class ProducerStop {
public:
    ProducerStop(KCircularBuffer& ring, ImageCreateProducer& producer)
        : ring_(ring), producer_(producer) {}
    ~ProducerStop() { Stop(); }
    ProducerStop(const ProducerStop&) = delete;
    ProducerStop& operator=(const ProducerStop&) = delete;

    void Stop() {
        ring_.Abort();
        producer_.Join();
    }

private:
    KCircularBuffer& ring_;
    ImageCreateProducer& producer_;
};

bool StartProducer(ImageCreateProducer& producer) {
    KThreadAttributes attributes;
    attributes.SetDetachState(false);
    attributes.SetSchedPolicy(SCHED_OTHER);
    attributes.SetSchedParam(sched_get_priority_max(SCHED_OTHER) - kPriorityBelowMaximum);
    return producer.Start(attributes);
}

DrvLib::CueTrackMode TrackMode(std::uint8_t format, bool cd) {
    if (!cd) {
        return DrvLib::CueTrackMode::Mode1_2048;
    }
    switch (format) {
        case TF_AUDIO:
            return DrvLib::CueTrackMode::Audio;
        case TF_DATA_MODE2:
            return DrvLib::CueTrackMode::Mode2_2352;
        default:
            return DrvLib::CueTrackMode::Mode1_2352;
    }
}

} // namespace

ImageCreateTask::ImageCreateTask(const tagCreateImageParams& params, CallBacks* hub,
                                 std::uint8_t task)
    : hub_(hub), params_(params), imagePath_(RecordPath(params.ImagePath)), task_(task) {}

bool ImageCreateTask::IsBin() const {
    return params_.ImageType == IF_BIN;
}

KString ImageCreateTask::GetCueSheetPath() const {
    return DrvLib::PathWithoutExtension(imagePath_) + KString(".cue");
}

KString ImageCreateTask::GetReportPath() const {
    return imagePath_ + KString(".verificate.txt");
}

std::int32_t ImageCreateTask::Run(DrvLib::MMDevice& device) {
    device_ = &device;
    const std::int32_t result = CatchToCode(ERR_SDK_ERROR_UNKNOWN, [this] {
        if ((task_ & IT_CREATE) != 0) {
            CreateImage();
        }
        if ((task_ & IT_VERIFY) != 0) {
            Verify();
        }
        return static_cast<std::int32_t>(ERR_SDK_ERROR_NO);
    });
    // An abort that came too late to stop anything leaves the finished image alone.
    if (result == ERR_SDK_ERROR_ABORTED && (task_ & IT_CREATE) != 0) {
        RemoveOutputs();
    }
    device_ = nullptr;
    return result;
}

void ImageCreateTask::RemoveOutputs() {
    if (imageWritten_) {
        Remove(imagePath_);
        imageWritten_ = false;
    }
    if (cueWritten_) {
        Remove(GetCueSheetPath());
        cueWritten_ = false;
    }
}

void ImageCreateTask::CheckDevice() {
    if (!device_->TestUnitReady(kReadyTimeoutMs) &&
        !device_->WaitForReady(kWaitReadyMs, kWaitPollMs)) {
        throw KException(ERR_SDK_ERROR_NOTREADY);
    }
    device_->LoadMedium(false);
    const DrvLib::MediumType medium = device_->GetMediumType();
    if (medium.Is(DrvLib::MediumCode::Unknown)) {
        throw KException(DrvLib::GetDeviceErrorCode(*device_));
    }
    notCD_ = !medium.IsCD();
    deviceChecked_ = true;
}

std::uint32_t ImageCreateTask::ReadSectorCount() {
    std::uint32_t lastLba = 0;
    if (!device_->ReadCapacity(&lastLba, nullptr)) {
        throw KException(DrvLib::GetDeviceErrorCode(*device_));
    }
    return lastLba + 1;
}

void ImageCreateTask::UseMaximumSpeeds() {
    std::int32_t speed = 0;
    if (device_->GetMaxDeviceReadSpeed(speed)) {
        device_->SetDeviceReadSpeed(speed);
    }
    if (device_->GetMaxDeviceWriteSpeed(speed)) {
        device_->SetDeviceWriteSpeed(speed);
    }
}

AutoPtr<OutputFile> ImageCreateTask::OpenOutput(const KString& path, bool& written,
                                                std::int32_t failure) const {
    AutoPtr<OutputFile> file = OutputFile::OpenForWriting(path, false);
    if (!file) {
        throw KException(failure);
    }
    written = written || file->Created();
    // Replacing the image being read, or its sheet, would destroy the source.
    if (const auto* image = dynamic_cast<const DrvLib::ImageDeviceBase*>(device_)) {
        const KString& source = image->GetImagePath();
        const std::optional<KString> sheet = DrvLib::FindCompanionFile(source, ".cue");
        if ((!source.IsEmpty() && file->IsSameFile(source)) ||
            (sheet && file->IsSameFile(*sheet))) {
            throw KException(ERR_SDK_ERROR_INVALID_DEST_PATH);
        }
    }
    if (!file->Truncate()) {
        throw KException(ERR_SDK_ERROR_GENERAL);
    }
    written = true;
    return file;
}

void ImageCreateTask::Progress(float fraction, std::uint32_t count, std::uint32_t done,
                               std::uint32_t total) {
    if (hub_ != nullptr) {
        hub_->PostProcess(fraction, static_cast<float>(count) / kCountScale, 0.0f, done, total);
    }
}

void ImageCreateTask::CreateImage() {
    CheckDevice();
    const std::uint32_t count = ReadSectorCount();
    UseMaximumSpeeds();
    const std::uint32_t sectorSize = IsBin() && !notCD_ ? kRawSectorSize : kUserSectorSize;

    AutoPtr<OutputFile> file = OpenOutput(imagePath_, imageWritten_, ERR_SDK_ERROR_GENERAL);

    KCircularBuffer ring;
    if (!ring.Allocate(kRingBytes)) {
        throw KException(ERR_SDK_ERROR_GENERAL);
    }
    skipped_.store(0);
    ImageCreateProducer producer(device_, &ring, &skipped_, sectorSize, count, params_);
    ProducerStop stop(ring, producer);
    if (!StartProducer(producer)) {
        throw KException(ERR_SDK_ERROR_GENERAL);
    }

    std::vector<std::uint8_t> chunk(std::size_t{SectorsPer64K(sectorSize)} * sectorSize);
    std::uint32_t written = 0;
    for (;;) {
        const std::int64_t bytes = ring.Read(chunk.data(), chunk.size(), true);
        if (bytes < 0) {
            break;
        }
        if (aborted_.load()) {
            ring.Abort();
            throw KException(ERR_SDK_ERROR_ABORTED);
        }
        const auto size = static_cast<std::size_t>(bytes);
        written += static_cast<std::uint32_t>(size / sectorSize);
        if (file->Write(chunk.data(), size) != size || !file->Flush()) {
            throw KException(ERR_SDK_ERROR_GENERAL);
        }
        Progress(static_cast<float>(written) / static_cast<float>(count), skipped_.load(), written,
                 count);
    }
    stop.Stop();
    // A producer that could not read to the end leaves an image that is not whole.
    if (producer.GetResult() != ERR_SDK_ERROR_NO) {
        throw KException(producer.GetResult());
    }
    if (written != count || !file->Close()) {
        throw KException(ERR_SDK_ERROR_GENERAL);
    }
    Progress(100.0f, skipped_.load(), count, count);
    if (IsBin()) {
        const std::int32_t result = WriteCueSheet();
        if (result != ERR_SDK_ERROR_NO) {
            throw KException(result);
        }
    }
}

std::int32_t ImageCreateTask::WriteCueSheet() {
    const bool cd = !notCD_;
    DrvLib::CueSheet sheet;
    auto& file = sheet.files.emplace_back(std::make_unique<DrvLib::CueFile>());
    file->type = DrvLib::CueFileType::Binary;
    file->fileName = imagePath_;
    const std::uint16_t tracks = DrvLib::CountTracks(*device_);
    for (std::uint16_t number = 1; number <= tracks; ++number) {
        tagTrackInformation info{};
        const std::int32_t result = DrvLib::QueryTrackInformation(
            *device_, number, info, DrvLib::kTrackBasics | DrvLib::kTrackFormat);
        if (result != ERR_SDK_ERROR_NO) {
            return result;
        }
        if (info.SessionNumber != 1) {
            break;
        }
        auto& track = file->tracks.emplace_back(std::make_unique<DrvLib::CueTrack>());
        track->mode = TrackMode(info.TrackFormat, cd);
        track->Index(1) = MSF::FromFrames(info.StartLBA, 0);
    }

    // The codes and texts of the sheet writer's own open.
    constexpr std::int32_t kSheetFailed = 1;
    AutoPtr<OutputFile> out = OpenOutput(GetCueSheetPath(), cueWritten_, kSheetFailed);
    DrvLib::CueSheetWriter(*out, sheet, KString());
    if (!out->Close()) {
        throw KException(kSheetFailed, KString("Can't write file."));
    }
    return ERR_SDK_ERROR_NO;
}

void ImageCreateTask::Verify() {
    KFile image;
    if (!image.Open(imagePath_, "rb")) {
        throw KException(ERR_SDK_ERROR_GENERAL);
    }
    const KString reportPath = GetReportPath();
    bool reportWritten = false;
    bool keepReport = false;
    AutoPtr<OutputFile> report;
    // The report goes with an abort or a failure; only a finished verification leaves it.
    struct ReportCleanup {
        AutoPtr<OutputFile>& file;
        const KString& path;
        const bool& written;
        const bool& keep;
        ~ReportCleanup() {
            if (written && !keep) {
                file.Reset();
                Remove(path);
            }
        }
    } cleanup{report, reportPath, reportWritten, keepReport};
    report = OpenOutput(reportPath, reportWritten, ERR_SDK_ERROR_GENERAL);

    // Without a creation before it, the medium's kind comes from here: a BIN image of a medium
    // that is not a CD holds 2048-byte sectors.
    if (!deviceChecked_) {
        notCD_ = !device_->GetMediumType().IsCD();
    }
    const std::uint32_t sectorSize = IsBin() && !notCD_ ? kRawSectorSize : kUserSectorSize;
    const std::uint32_t count = ReadSectorCount();
    const std::uint32_t progressStep = SectorsPer64K(sectorSize);

    std::vector<std::uint8_t> fromDevice(sectorSize);
    std::vector<std::uint8_t> fromFile(sectorSize);
    const DrvLib::ByteBuffer deviceBuffer(fromDevice.data(), sectorSize);
    std::uint32_t errors = 0;
    char line[64];
    for (std::uint32_t lba = 0; lba < count; ++lba) {
        if (aborted_.load()) {
            throw KException(ERR_SDK_ERROR_ABORTED);
        }
        const auto address = static_cast<std::int32_t>(lba);
        const bool read = sectorSize == kRawSectorSize
                              ? device_->ReadCD(address, 1, kWholeSector, 0, deviceBuffer)
                              : device_->Read10(address, 1, deviceBuffer);
        if (!read) {
            std::fill(fromDevice.begin(), fromDevice.end(), std::uint8_t{0});
        }
        const std::size_t got = image.Read(fromFile.data(), sectorSize);
        std::fill(fromFile.begin() + static_cast<std::ptrdiff_t>(got), fromFile.end(),
                  std::uint8_t{0});
        if (std::memcmp(fromDevice.data(), fromFile.data(), sectorSize) != 0) {
            const int length =
                std::snprintf(line, sizeof line, "Wrong sector (LBA: %d)\r\n", address);
            report->Write(line, static_cast<std::size_t>(length));
            ++errors;
        }
        // Progress once a chunk: every post is logged.
        if (lba % progressStep == 0) {
            Progress(static_cast<float>(lba) / static_cast<float>(count), errors, lba, count);
        }
    }
    Progress(100.0f, errors, count, count);
    if (errors != 0) {
        const int length = std::snprintf(
            line, sizeof line, "\r\n\t%u error(s) was (were) found during verification", errors);
        report->Write(line, static_cast<std::size_t>(length));
    } else {
        report->PutString("No errors");
    }
    if (!report->Close()) {
        throw KException(ERR_SDK_ERROR_GENERAL);
    }
    keepReport = true;
}

AutoPtr<ITask> CreateImageCreateTask(const tagCreateImageParams& params, CallBacks* hub,
                                     std::uint8_t task) {
    return std::make_unique<ImageCreateTask>(params, hub, task);
}

std::int32_t DetectImageFormats(DrvLib::MMDevice& device, std::uint16_t& formats) {
    formats = 0;
    const std::uint16_t tracks = DrvLib::CountTracks(device);
    std::int32_t result = ERR_SDK_ERROR_NO;
    if (tracks == 1) {
        tagTrackInformation info{};
        result = DrvLib::QueryTrackInformation(device, 1, info, DrvLib::kTrackFormat);
        if (result == ERR_SDK_ERROR_NO && info.TrackFormat == TF_DATA_MODE1) {
            formats |= IF_ISO;
        }
    }
    if (tracks != 0) {
        formats |= IF_BIN;
    }
    return result;
}

} // namespace Projects
