#include "jobs/WriteTaskBase.h"

#include "drives/MMDevice.h"
#include "drives/MediumOperations.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "foundation/KThread.h"
#include "foundation/MessageTable.h"

#include <cstring>
#include <exception>
#include <memory>

namespace Projects {

namespace {

constexpr std::uint32_t kIdleSleepMs = 10;
constexpr float kPrefillRatio = 0.9f;
// A drive that stays busy or not ready this many times (10 ms apart) gives 141.
constexpr std::uint32_t kBusyTries = 10000;
// Failed writes of one packet that give 142.
constexpr std::uint32_t kWriteErrorTries = 100;
constexpr unsigned kDrivePollMs = 500;
constexpr std::uint32_t kReadyProbeMs = 10;
// The drive buffer's fill above which the cache reads at its normal pace.
constexpr float kDriveWellFilled = 0.75f;
constexpr std::uint32_t kNormalThrottleMs = 10;
constexpr std::uint8_t kAscNoAdditionalInformation = 0x00;
constexpr std::uint8_t kAscNotReady = 0x04;
// Sense bytes 15-17: SKSV and the progress indication (SPC).
constexpr std::size_t kSenseKeySpecific = 15;
constexpr std::uint8_t kSenseKeySpecificValid = 0x80;

float ProgressIndication(const DrvLib::SenseData& sense) {
    const unsigned raw =
        (unsigned{sense.bytes[kSenseKeySpecific + 1]} << 8) + sense.bytes[kSenseKeySpecific + 2];
    return static_cast<float>(raw / 65535.0);
}

} // namespace

WriteTaskBase::WriteTaskBase(AutoPtr<ICacher> cacher, const WriteOptions* options, CallBacks* hub)
    : cacher_(std::move(cacher)), options_(options ? *options : WriteOptions()), hub_(hub),
      logger_(hub ? hub->GetLogger() : nullptr), generator_(new DefaultProgressGen()) {}

WriteTaskBase::~WriteTaskBase() = default;

std::uint64_t WriteTaskBase::GetSize() const noexcept {
    return cacher_ ? cacher_->GetTotalSize() : 0;
}

void WriteTaskBase::SetProgressGenerator(AutoPtr<ProgressGenerator> generator) {
    generator_ =
        generator ? std::move(generator) : AutoPtr<ProgressGenerator>(new DefaultProgressGen());
}

std::int32_t WriteTaskBase::Run(DrvLib::MMDevice& device) {
    PostInfoText(ERR_SDK_MESSAGE_08);
    device_ = &device;
    medium_ = device.GetMediumType();
    if (medium_.Is(DrvLib::MediumCode::Unknown)) {
        return DrvLib::GetDeviceErrorCode(device);
    }
    const std::int32_t code = RunSteps();
    if (cacher_) {
        cacher_->Stop();
    }
    if (aggregator_) {
        aggregator_->NextTask();
    }
    return code;
}

std::int32_t WriteTaskBase::RunSteps() {
    try {
        Prepare();
        if (cacher_) {
            cacher_->Start(cacheStartLba_);
        }
        changesMedium_ = true;
        if (Burn()) {
            Finish();
            Finalize();
        }
        return result_;
    } catch (const KException& e) {
        // A throw is never a success, whatever code it carries.
        return e.GetCode() != ERR_SDK_ERROR_NO ? e.GetCode() : ERR_SDK_ERROR_GENERAL;
    } catch (const std::exception& e) {
        LogFormat("Exception occured while burning: %hs", e.what());
        return ERR_SDK_ERROR_GENERAL;
    } catch (...) {
        LogLine(u"Unhandled exception");
        return ERR_SDK_ERROR_GENERAL;
    }
}

bool WriteTaskBase::Burn() {
    return cacher_ ? Burn(*cacher_) : true;
}

bool WriteTaskBase::Burn(ICacher& cacher) {
    LogLine(u"WriteTaskBase::Burn(ICacher)");
    std::uint64_t bytesWritten = 0;
    currentLba_ = startLba_;

    bool finished = cacher.IsFinished();
    while (cacher.GetFillRatio() < kPrefillRatio && !finished) {
        if (CheckAbort()) {
            LogLine(u"WriteTaskBase::Burn() completed");
            return true;
        }
        ReportProgress(0);
        SleepMs(kIdleSleepMs);
        finished = cacher.IsFinished();
    }

    pollCountdown_ = 0;
    // A cache that is full enough may still hold its first block back for a moment: an empty
    // packet ends the loop only once reading has finished.
    CachePacket packet;
    for (;;) {
        finished = cacher.IsFinished();
        packet = cacher.GetPacket();
        if (packet.sectors != 0 || finished) {
            break;
        }
        if (CheckAbort()) {
            LogLine(u"WriteTaskBase::Burn() completed");
            return true;
        }
        SleepMs(kIdleSleepMs);
    }
    BeforeFirstPacket(packet);
    // The DVD-RW fill-up buffer, made on first use (normally once, for the last packet).
    std::unique_ptr<std::uint8_t[]> fillUp;

    for (;;) {
        if (packet.sectors == 0) {
            TakeCacherResult(cacher);
            return true;
        }
        const CachePacket cached = packet;
        // Restricted overwrite takes whole packets only: a short one is sent as 32 sectors,
        // the rest zeros.
        const bool fill = packet.sectors < kPacketSectors && packet.bytesPerSector == 2048 &&
                          (medium_.Is(DrvLib::MediumCode::DvdRwRestrictedOverwrite) ||
                           medium_.Is(DrvLib::MediumCode::DvdRw));
        if (fill) {
            if (!fillUp) {
                fillUp = std::make_unique<std::uint8_t[]>(kPacketBytes);
            }
            std::memset(fillUp.get(), 0, kPacketBytes);
            std::memcpy(fillUp.get(), packet.data, packet.ByteSize());
            packet.data = fillUp.get();
            packet.sectors = kPacketSectors;
        }

        std::uint32_t sectors = packet.sectors;
        LogFormat("WritePacket (nSize=%d)", sectors);
        if (!WritePacket(packet, sectors)) {
            LogLine(u"WriteTaskBase::Burn() completed");
            return true;
        }
        packet.sectors = sectors;
        if (fill) {
            packet.data = cached.data;
            if (packet.sectors > cached.sectors) {
                packet.sectors = cached.sectors;
            }
        }
        bytesWritten += packet.ByteSize();
        cacher.ReleasePacket(packet);

        for (;;) {
            if (CheckAbort()) {
                LogLine(u"WriteTaskBase::Burn() completed");
                return true;
            }
            ReportProgress(bytesWritten);
            Throttle(cacher);
            // Finished is read before the packet: a cache that finishes in between still
            // hands its last sectors to the next pass instead of ending the loop without them.
            finished = cacher.IsFinished();
            packet = cacher.GetPacket();
            if (packet.sectors != 0 || finished) {
                break;
            }
            SleepMs(kIdleSleepMs);
        }
    }
}

void WriteTaskBase::TakeCacherResult(const ICacher& cacher) {
    // The result of a cacher means something only once it has finished.
    if (result_ == ERR_SDK_ERROR_NO && cacher.IsFinished() && cacher.GetResult() != 0) {
        result_ = cacher.GetResult();
        LogFormat("Reading the data to burn failed with error %d", result_);
    }
}

bool WriteTaskBase::WritePacket(const CachePacket& packet, std::uint32_t& /*sectors*/) {
    submittedSectors_ += packet.sectors;
    std::uint32_t tries = 0;
    for (;;) {
        if (CheckAbort()) {
            return false;
        }
        if (static_cast<std::uint32_t>(currentLba_) + packet.sectors >
            static_cast<std::uint32_t>(options_.EndLba)) {
            return false;
        }
        if (!sendData_) {
            currentLba_ += static_cast<std::int32_t>(packet.sectors);
            return true;
        }
        DrvLib::ByteBuffer buffer(packet.data, static_cast<std::uint32_t>(packet.ByteSize()));
        if (device_->Write10(currentLba_, packet.sectors & 0xFFFFu, buffer)) {
            currentLba_ += static_cast<std::int32_t>(packet.sectors);
            return true;
        }
        const DrvLib::SenseCode sense = DrvLib::SenseCode::FromSenseData(device_->GetLastSense());
        if (DrvLib::IsDeviceBusy(*device_) || sense.asc == kAscNotReady ||
            sense.asc == kAscNoAdditionalInformation) {
            SleepMs(kIdleSleepMs);
            if (++tries >= kBusyTries) {
                result_ = ERR_SCSI_ERROR_ASPI_07;
                bufferLength_ = bufferFree_ = 0;
                return false;
            }
            continue;
        }
        if (OnWriteError(sense)) {
            continue;
        }
        if (++tries >= kWriteErrorTries) {
            result_ = ERR_SCSI_ERROR_WRITE_12;
            bufferLength_ = bufferFree_ = 0;
            return false;
        }
    }
}

bool WriteTaskBase::OnWriteError(const DrvLib::SenseCode& sense) {
    LogLine(KString(u"Write error occured: ") + sense.Format());
    return false;
}

bool WriteTaskBase::CheckAbort() {
    if (!abort_.load()) {
        return false;
    }
    result_ = ERR_SDK_ERROR_ABORTED;
    bufferLength_ = bufferFree_ = 0;
    return true;
}

void WriteTaskBase::ReportProgress(std::uint64_t bytesWritten) {
    const std::uint32_t oldLength = bufferLength_;
    if (medium_.IsNot(DrvLib::MediumCode::DvdRam) && pollCountdown_ <= 0) {
        device_->ReadBufferCapacity(&bufferLength_, &bufferFree_);
        pollCountdown_ = pollInterval_;
    }
    --pollCountdown_;
    const float driveFill =
        bufferFree_ <= oldLength && oldLength > 0
            ? static_cast<float>(oldLength - bufferFree_) / static_cast<float>(oldLength)
            : 0.0f;
    const auto size = static_cast<std::int64_t>(GetSize());
    const float fraction =
        size != 0
            ? static_cast<float>(static_cast<double>(bytesWritten) / static_cast<double>(size))
            : 0.0f;
    const float cacheFill = cacher_ ? cacher_->GetFillRatio() : 0.0f;
    if (aggregator_) {
        aggregator_->Report(fraction, driveFill, cacheFill, static_cast<double>(bytesWritten),
                            static_cast<double>(size));
    }
}

void WriteTaskBase::Throttle(ICacher& cacher) const {
    const bool finished = cacher.IsFinished();
    const float fill =
        bufferLength_ > 0 && bufferFree_ <= bufferLength_
            ? static_cast<float>(bufferLength_ - bufferFree_) / static_cast<float>(bufferLength_)
            : 0.0f;
    if (fill < kDriveWellFilled) {
        if (!finished) {
            cacher.SetThrottle(static_cast<std::uint32_t>((1.0f - fill) * 100.0f));
        }
        return;
    }
    if (finished) {
        return;
    }
    const float cached = cacher.GetFillRatio();
    if (cached < 0.4f) {
        SleepMs(20);
    } else if (cached < 0.7f) {
        SleepMs(15);
    } else if (cached < 0.9f) {
        SleepMs(10);
    }
    cacher.SetThrottle(kNormalThrottleMs);
}

void WriteTaskBase::ReportDriveProgress(const DrvLib::SenseData& sense) {
    const float mapped = generator_->Map(ProgressIndication(sense));
    if (aggregator_) {
        aggregator_->Report(mapped, 0, 0, 0, 0);
    }
}

void WriteTaskBase::WaitForDrive() {
    for (;;) {
        if (device_->TestUnitReady(kReadyProbeMs)) {
            break;
        }
        DrvLib::SenseData sense;
        if (device_->RequestSense(sense)) {
            ReportDriveProgress(sense);
        }
        if (abort_.load()) {
            break;
        }
        SleepMs(kDrivePollMs);
    }
    for (;;) {
        DrvLib::DiscInformationBlock info{};
        if (device_->ReadDiscInformation(info)) {
            return;
        }
        const DrvLib::SenseData& sense = device_->GetLastSense();
        if ((sense.bytes[kSenseKeySpecific] & kSenseKeySpecificValid) != 0) {
            ReportDriveProgress(sense);
        }
        if (abort_.load()) {
            return;
        }
        SleepMs(kDrivePollMs);
    }
}

void WriteTaskBase::LogLine(std::u16string_view text) const {
    if (logger_) {
        logger_->Line(text);
    }
}

void WriteTaskBase::LogGroup(std::initializer_list<KString> texts) const {
    if (!logger_ || texts.size() == 0) {
        return;
    }
    KLogGroup group(logger_, texts.begin()->View());
    for (auto it = texts.begin() + 1; it != texts.end(); ++it) {
        logger_->Line(it->View());
    }
}

KString WriteTaskBase::GetText(std::int32_t id) const {
    if (hub_) {
        return hub_->GetTextString(id);
    }
    const char16_t* text = BuiltinMessageText(id);
    return text ? KString(text) : KString();
}

void WriteTaskBase::PostInfoText(std::int32_t id) const {
    if (!hub_) {
        return;
    }
    const KString text = hub_->GetTextString(id);
    if (!text.IsEmpty()) {
        hub_->PostInfoText(text, 0);
    }
}

} // namespace Projects
