#include "jobs/EraseTask.h"

#include "drives/CommandRecords.h"
#include "drives/DiscInfoFields.h"
#include "drives/MMDevice.h"
#include "drives/MediumFormatter.h"
#include "drives/MediumOperations.h"
#include "drives/SenseCode.h"
#include "foundation/CallBacks.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "foundation/KThread.h"
#include "foundation/MessageTable.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

namespace Projects {
namespace {

using DrvLib::MediumCode;

constexpr std::int32_t kErasingText = ERR_SDK_MESSAGE_05;        // "Erasing CD/DVD ..."
constexpr std::int32_t kStartText = ERR_SDK_MESSAGE_EREASESTART; // "Starting erase process ..."

constexpr std::uint32_t kSectorSize = 2048;
constexpr std::uint32_t kSmallPacket = 16; // an ECC block
constexpr std::uint32_t kLargePacket = 32; // a BD cluster
// Where file systems keep their descriptors: the first sectors (ISO 9660 and UDF volume
// descriptors, the anchor at 256) and the last sectors and 256 before them (UDF's other
// anchors).
constexpr std::uint32_t kHeadSectors = 544;
constexpr std::uint32_t kAnchorDistance = 256;

constexpr std::uint8_t kBlankWholeDisc = 0;
constexpr std::uint8_t kBlankMinimal = 1;
constexpr std::uint8_t kDataMode1 = 8;
constexpr std::uint8_t kByTrackNumber = 1;
constexpr std::uint8_t kStopBackgroundFormat = 0;
constexpr std::uint8_t kBackgroundNeverFormatted = 0;

constexpr std::uint32_t kReadyTimeoutMs = 5000;
constexpr std::int32_t kPrepareWaitMs = 30000;
constexpr std::int32_t kWaitMs = 10000;
constexpr std::int32_t kPollMs = 5000;
constexpr std::uint32_t kFlushTimeoutMs = 300000;
constexpr std::uint32_t kProgressReadyMs = 100;
constexpr std::uint32_t kPacketPauseMs = 10;
constexpr std::uint32_t kProgressPauseMs = 200;
constexpr std::uint32_t kDiscInfoPauseMs = 5;
constexpr std::uint32_t kSettleMs = 10000;

// The CD's 1x speed as the estimate has always taken it: the single-precision value.
constexpr double kCdOneX = static_cast<double>(176.4f);
constexpr double kDvdOneX = 1385.0;

class SystemClock final : public IEraseClock {
public:
    double Seconds() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Sleep(std::uint32_t milliseconds) override { SleepMs(milliseconds); }
};

SystemClock& TheSystemClock() {
    static SystemClock clock;
    return clock;
}

std::uint32_t RoundDown(std::uint32_t value, std::uint32_t multiple) {
    return value / multiple * multiple;
}

} // namespace

// --- Time estimate ----------------------------------------------------------------------------

EraseTimeEstimate::EraseTimeEstimate(DrvLib::MediumType medium, bool quick,
                                     std::int32_t writeSpeedKb) {
    double oneX = 0;
    std::int32_t seconds = 0;
    if (medium.IsCD()) {
        oneX = kCdOneX;
        seconds = quick ? 400 : 5400;
    } else if (medium.Is(MediumCode::DvdRwRestrictedOverwrite) ||
               medium.Is(MediumCode::DvdRwSequential)) {
        oneX = kDvdOneX;
        seconds = quick ? 150 : 3720;
    }
    // An unknown speed would divide by zero: no estimate then.
    if (seconds == 0 || writeSpeedKb <= 0) {
        return;
    }
    const double times = static_cast<double>(writeSpeedKb) / oneX;
    const auto atSpeed = static_cast<std::int32_t>(seconds / times);
    expected_ = static_cast<std::int32_t>(atSpeed * 1.5);
}

float EraseTimeEstimate::Advance(double elapsedSeconds) {
    if (expected_ == 0) {
        return 0;
    }
    const double fraction = elapsedSeconds / expected_;
    if (fraction > 1) {
        expected_ += expected_ / 3;
    }
    return static_cast<float>(std::min(fraction, 1.0));
}

// --- Task -------------------------------------------------------------------------------------

EraseTask::EraseTask(const EraseParams& params, CallBacks* hub)
    : hub_(hub), quick_(params.quick != 0), writeSpeed_(params.writeSpeed),
      reportProgress_(params.reportProgress != 0), clock_(&TheSystemClock()),
      zeros_(std::size_t{kLargePacket} * kSectorSize, 0) {}

void EraseTask::SetClock(IEraseClock* clock) {
    clock_ = clock != nullptr ? clock : &TheSystemClock();
}

std::int32_t EraseTask::Run(DrvLib::MMDevice& device) {
    device_ = &device;
    const std::int32_t code = CatchToCode(ERR_SDK_ERROR_UNKNOWN, [this] {
        EraseMedium();
        return static_cast<std::int32_t>(ERR_SDK_ERROR_NO);
    });
    if (hub_ != nullptr) {
        hub_->PostEraseDone(ResultText(*hub_, code));
    }
    return code;
}

DrvLib::MMDevice& EraseTask::Device() const {
    return *EnsurePointer(device_, "the erase task has no device");
}

KString EraseTask::Text(std::int32_t id) const {
    return hub_ != nullptr ? hub_->GetTextString(id) : KString(BuiltinMessageText(id));
}

void EraseTask::ReportProgress(float fraction) {
    if (reportProgress_ && hub_ != nullptr) {
        hub_->PostProcess(fraction, 0, 0, 0, 0);
    }
}

void EraseTask::ThrowDeviceError() const {
    throw KException(DrvLib::GetDeviceErrorCode(Device()));
}

void EraseTask::EraseMedium() {
    DrvLib::MMDevice& device = Device();
    const KString erasing = Text(kErasingText);
    if (!erasing.IsEmpty() && hub_ != nullptr) {
        hub_->PostInfoText(erasing, 0);
    }
    PrepareDevice();
    device.SetCloseAfterCommand(false);
    if (!EraseStep()) {
        ThrowDeviceError();
    }
    WaitWithProgress();
    device.SetCloseAfterCommand(true);
    RestoreDevice();
    // The drive settles before the next task (a recording after an automatic erase) starts.
    clock_->Sleep(kSettleMs);
}

void EraseTask::EnsureReady() {
    DrvLib::MMDevice& device = Device();
    if (!device.TestUnitReady(kReadyTimeoutMs) && !device.WaitForReady(kPrepareWaitMs, kPollMs)) {
        throw KException(ERR_SDK_ERROR_NOTREADY);
    }
}

void EraseTask::PrepareDevice() {
    DrvLib::MMDevice& device = Device();
    device.TestUnitReady(kReadyTimeoutMs);
    device.LoadMedium(false);
    medium_ = device.GetMediumType();
    if (medium_.Is(MediumCode::Unknown)) {
        ThrowDeviceError();
    }
    EnsureReady();
    if (medium_.IsNot(MediumCode::DvdRam)) {
        DrvLib::ApplyWriteParameters(device, false, false, false, medium_, kDataMode1, KString(),
                                     KString());
        device.SetDeviceWriteSpeed(writeSpeed_);
    }
    if (!device.GetDeviceWriteSpeed(currentWriteSpeed_)) {
        currentWriteSpeed_ = 0;
    }
    EnsureReady();
    DebugMsg(KString::FromFormat(Text(kStartText), medium_.Name(),
                                 currentWriteSpeed_ / medium_.OneXSpeed()),
             1, hub_);
}

bool EraseTask::EraseStep() {
    switch (static_cast<MediumCode>(medium_.GetCode())) {
        case MediumCode::DvdRam:
            return quick_ ? FormatAreas(kSmallPacket) : EraseDVDRAMFull();
        case MediumCode::DvdPlusRw:
            return quick_ ? EraseDVDPlusRWQuick() : EraseDVDPlusRWFull();
        case MediumCode::BdRe:
            return EraseBDRE();
        default:
            return Device().Blank(quick_ ? kBlankMinimal : kBlankWholeDisc);
    }
}

bool EraseTask::WritePackets(std::uint32_t packet, std::uint32_t rounds, std::uint32_t start,
                             bool withProgress) {
    DrvLib::MMDevice& device = Device();
    const DrvLib::ByteBuffer zeros(zeros_.data(), packet * kSectorSize);
    bool written = false;
    for (std::uint32_t i = 0; i < rounds; ++i) {
        const std::uint32_t lba = start + packet * i;
        if (device.Write10(static_cast<std::int32_t>(lba), packet, zeros)) {
            written = true;
        }
        clock_->Sleep(kPacketPauseMs);
        if (withProgress) {
            ReportProgress(static_cast<float>(i) / static_cast<float>(rounds));
        }
        if (Aborted()) {
            break;
        }
    }
    return written;
}

bool EraseTask::ZeroWrite(std::uint32_t count, std::uint32_t start, bool withProgress) {
    // A remainder smaller than a packet is not written.
    const std::uint32_t packet = count < kLargePacket ? kSmallPacket : kLargePacket;
    return WritePackets(packet, count / packet, start, withProgress);
}

void EraseTask::WaitForDiscInformation() {
    // The drive holds the answer back until it has written what the flush left it; a drive
    // that fails otherwise, or never answers, is not waited for longer than a flush may take.
    DrvLib::MMDevice& device = Device();
    constexpr std::uint8_t kAscNotReady = 0x04;
    const double until = clock_->Seconds() + kFlushTimeoutMs / 1000.0;
    for (;;) {
        DrvLib::DiscInformationBlock info;
        if (device.ReadDiscInformation(info)) {
            return;
        }
        if (DrvLib::SenseCode::FromSenseData(device.GetLastSense()).asc != kAscNotReady &&
            !DrvLib::IsDeviceBusy(device)) {
            return;
        }
        if (clock_->Seconds() > until) {
            return;
        }
        clock_->Sleep(kDiscInfoPauseMs);
    }
}

bool EraseTask::FormatAreas(std::uint32_t packet) {
    DrvLib::MMDevice& device = Device();
    std::uint32_t last = 0;
    if (!device.ReadCapacity(&last, nullptr)) {
        return false;
    }
    bool written = ZeroWrite(kHeadSectors, 0, true);
    device.FlushCache(kFlushTimeoutMs, false);
    written |= ZeroWrite(packet, RoundDown(last, packet), false);
    if (last >= kAnchorDistance) {
        written |= ZeroWrite(packet, RoundDown(last - kAnchorDistance, packet), false);
    }
    device.FlushCache(kFlushTimeoutMs, false);
    WaitForDiscInformation();
    return written;
}

std::uint32_t EraseTask::TrackOneSize() {
    DrvLib::TrackInformationBlock info;
    if (!Device().ReadTrackInformation(1, info, kByTrackNumber)) {
        ThrowDeviceError();
    }
    return DrvLib::TrackInfoFields(info).TrackSize();
}

bool EraseTask::EraseDVDRAMFull() {
    const std::uint32_t size = TrackOneSize();
    const bool written = WritePackets(kLargePacket, size / kLargePacket, 0, true);
    Device().FlushCache(kFlushTimeoutMs, false);
    WaitForDiscInformation();
    return written;
}

bool EraseTask::WaitUntilReady() {
    while (!Device().WaitForReady(kWaitMs, kPollMs)) {
        if (Aborted()) {
            return false;
        }
    }
    return true;
}

void EraseTask::EnsureFormatted() {
    DrvLib::MMDevice& device = Device();
    DrvLib::DiscInformationBlock info;
    if (!device.ReadDiscInformation(info)) {
        ThrowDeviceError();
    }
    if (DrvLib::DiscInfoFields(info).BackgroundFormatStatus() == kBackgroundNeverFormatted) {
        const std::int32_t code =
            DrvLib::MediumFormatter(hub_).FormatDVDPlusRW(device, currentWriteSpeed_);
        if (code != ERR_SDK_ERROR_NO) {
            throw KException(code);
        }
    }
}

bool EraseTask::EraseDVDPlusRWQuick() {
    DrvLib::MMDevice& device = Device();
    EnsureFormatted();
    if (!WaitUntilReady()) {
        return false;
    }
    const bool written = FormatAreas(kSmallPacket);
    DrvLib::TrackInformationBlock info;
    if (device.ReadTrackInformation(1, info, kByTrackNumber)) {
        const std::uint32_t size = DrvLib::TrackInfoFields(info).TrackSize();
        if (size != 0) {
            ZeroWrite(kLargePacket, RoundDown(size - 1, kLargePacket), false);
        }
        device.FlushCache(kFlushTimeoutMs, false);
    }
    device.CloseTrackDVD(kStopBackgroundFormat, 0);
    return written;
}

bool EraseTask::EraseDVDPlusRWFull() {
    DrvLib::MMDevice& device = Device();
    const std::int32_t code =
        DrvLib::MediumFormatter(hub_).FormatDVDPlusRW(device, currentWriteSpeed_);
    if (code != ERR_SDK_ERROR_NO) {
        throw KException(code);
    }
    if (!WaitUntilReady()) {
        return false;
    }
    const std::uint32_t size = TrackOneSize();
    ZeroWrite(size, 0, true);
    device.FlushCache(kFlushTimeoutMs, false);
    device.WaitForReady(kWaitMs, kPollMs);
    return device.CloseTrackDVD(kStopBackgroundFormat, 0);
}

bool EraseTask::EraseBDRE() {
    bool notEmpty = false;
    const std::int32_t code = DrvLib::QueryDiscNotEmpty(Device(), &notEmpty);
    if (code != ERR_SDK_ERROR_NO) {
        throw KException(code);
    }
    if (!notEmpty) {
        return true;
    }
    if (quick_) {
        return FormatAreas(kLargePacket);
    }
    std::uint32_t last = 0;
    if (!Device().ReadCapacity(&last, nullptr)) {
        return false;
    }
    const bool written = ZeroWrite(last + 1, 0, true);
    WaitForDiscInformation();
    return written;
}

void EraseTask::WaitWithProgress() {
    DrvLib::MMDevice& device = Device();
    EraseTimeEstimate estimate(medium_, quick_, currentWriteSpeed_);
    const double start = clock_->Seconds();
    for (;;) {
        if (estimate.ExpectedSeconds() != 0) {
            ReportProgress(estimate.Advance(clock_->Seconds() - start));
        }
        clock_->Sleep(kProgressPauseMs);
        if (Aborted()) {
            return;
        }
        if (device.TestUnitReady(kProgressReadyMs)) {
            break;
        }
    }
    ReportProgress(1);
}

void EraseTask::RestoreDevice() {
    DrvLib::MMDevice& device = Device();
    DrvLib::ApplyWriteParameters(device, false, false, false, MediumCode::CdRom, kDataMode1,
                                 KString(), KString());
    std::int32_t speed = 0;
    if (device.GetMaxDeviceReadSpeed(speed)) {
        device.SetDeviceReadSpeed(speed);
    }
    if (device.GetDeviceWriteSpeed(speed)) {
        device.SetDeviceWriteSpeed(speed);
    }
    device.Rewind();
    device.WaitForReady(kWaitMs, kPollMs);
}

AutoPtr<ITask> CreateEraseTask(const EraseParams& params, CallBacks* hub) {
    try {
        return AutoPtr<ITask>(std::make_unique<EraseTask>(params, hub));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Projects
