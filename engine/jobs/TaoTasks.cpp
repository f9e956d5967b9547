#include "jobs/TaoTasks.h"

#include "drives/DeviceSpeed.h"
#include "drives/MMDevice.h"
#include "drives/MediumFormatter.h"
#include "drives/MediumOperations.h"
#include "foundation/EErrorCode.h"
#include "foundation/ILogger.h"
#include "foundation/KException.h"
#include "foundation/KThread.h"
#include "jobs/BlockCount.h"

#include <string>
#include <string_view>

namespace Projects {

namespace {

using DrvLib::MediumCode;
using DrvLib::WriteParametersPage;

constexpr std::int32_t kReadyTotalMs = 10000;
constexpr std::int32_t kReadyPollMs = 1000;
constexpr std::uint32_t kReadyTimeoutMs = 5000;
constexpr std::uint32_t kCdFlushMs = 120000;
constexpr std::uint32_t kDvdFlushMs = 1800000;
constexpr std::uint32_t kFinalFlushMs = 300000;
constexpr std::uint16_t kAudioPauseFrames = 150;
constexpr std::uint8_t kMultiSessionOpen = 3;
constexpr std::uint8_t kDataMode1 = 8;
constexpr std::uint8_t kCdTrackMode = 4;
constexpr std::uint8_t kDvdTrackMode = 5;
constexpr std::uint8_t kDvdLinkSize = 16;
// Capability bits of the second word.
constexpr std::uint32_t kCanTestWrite = 0x10;
constexpr std::uint32_t kCanBufferUnderrunProtect = 0x20;
// CLOSE TRACK/SESSION functions.
constexpr std::uint8_t kStopBackgroundFormat = 0;
constexpr std::uint8_t kCloseTrack = 1;
constexpr std::uint8_t kCloseSession = 2;
constexpr std::uint8_t kFinalizeDvdPlusR = 5;
constexpr std::uint8_t kFinalizeBdR = 6;
// READ DISC STRUCTURE of a BD: the disc information, behind the 4-byte header.
constexpr std::uint32_t kDiscStructureBytes = 4100;
constexpr std::size_t kStructureHeader = 4;
constexpr std::uint8_t kNoMediumDescriptor = 3;
// BD-R formatted with spare areas, without pseudo-overwrite.
constexpr int kBdrSrmWithoutPow = 1;

// The fields of page 05h that a medium sets, all at once.
struct PageFields {
    std::uint8_t writeType = 0;
    bool testWrite = false;
    bool bufferUnderrunProtection = false;
    bool linkSizeValid = false;
    bool multisession = false;
    bool fixedPacket = false;
    std::uint8_t trackMode = 0;
    std::uint8_t linkSize = 0;
};

void ApplyFields(const PageFields& fields, WriteParametersPage& page) {
    page.SetWriteType(fields.writeType);
    page.SetTestWrite(fields.testWrite);
    page.SetBufferUnderrunProtection(fields.bufferUnderrunProtection);
    page.SetLinkSizeValid(fields.linkSizeValid);
    page.SetMultiSession(fields.multisession ? kMultiSessionOpen : 0);
    page.SetFixedPacket(fields.fixedPacket);
    page.SetCopy(false);
    page.SetTrackMode(fields.trackMode);
    page.SetDataBlockType(kDataMode1);
    page.SetLinkSize(fields.linkSize);
}

KString LastSenseText(const DrvLib::MMDevice& device) {
    return DrvLib::SenseCode::FromSenseData(device.GetLastSense()).Format();
}

[[noreturn]] void ThrowDeviceError(const DrvLib::MMDevice& device) {
    throw KException(DrvLib::GetDeviceErrorCode(device));
}

void ThrowOnFailure(std::int32_t code) {
    if (code != ERR_SDK_ERROR_NO) {
        throw KException(code);
    }
}

// Characters of a drive's answer as they are (the fields are ASCII).
std::u16string FieldText(const std::uint8_t* bytes, std::size_t count) {
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(static_cast<char16_t>(bytes[i]));
    }
    return text;
}

// DVD+R and DVD+RW: session at once, whatever the drive does with it.
void FillDvdPlusPage(bool multisession, WriteParametersPage& page) {
    PageFields fields;
    fields.writeType = WriteParametersPage::kSessionAtOnce;
    fields.multisession = multisession;
    fields.trackMode = kCdTrackMode;
    ApplyFields(fields, page);
}

// A DVD-RW is written in restricted overwrite unless a sequential one is finalised at once.
bool NeedsRestrictedOverwrite(DrvLib::MediumType medium, bool finalize) {
    return medium.Is(MediumCode::DvdRwRestrictedOverwrite) ||
           (medium.Is(MediumCode::DvdRwSequential) && !finalize);
}

} // namespace

TAOTask::TAOTask(AutoPtr<ICacher> cacher, const WriteOptions* options, CallBacks* hub,
                 AutoPtr<ITaskFollowUp> followUp)
    : WriteTaskBase(std::move(cacher), options, hub), followUp_(std::move(followUp)) {}

void TAOTask::Prepare() {
    DrvLib::MMDevice& device = Device();
    LogLine(u"TAO job: preparing for burn");
    const DrvLib::DeviceRecord& record = device.GetDeviceRecord();
    KString identity = record.name;
    for (const std::string_view field :
         {DrvLib::RecordFieldText(record.vendor), DrvLib::RecordFieldText(record.product),
          DrvLib::RecordFieldText(record.revision)}) {
        identity += KString(u" ");
        identity += KString::FromUtf8(std::string(field).c_str());
    }
    LogLine(KString(u"Device: ") + identity);
    device.Rewind();

    const bool ram = medium_.Is(MediumCode::DvdRam);
    if (!ram && !device.SetDeviceWriteSpeed(options_.WriteSpeed)) {
        LogLine(KString(u"Error setting write speed: device reported error ") +
                LastSenseText(device));
        ThrowDeviceError(device);
    }
    WaitReady();

    if (options_.StartLba == -1) {
        ThrowOnFailure(DrvLib::GetNextWritableAddress(device, startLba_, GetLogger()));
    } else {
        startLba_ = options_.StartLba;
    }
    cacheStartLba_ = startLba_;
    LogFormat("Start address is LBA %d", startLba_);

    CheckMediumFormat();
    if (!SetWriteParameters()) {
        LogLine(u"Error setting write params");
    }
    WaitReady();
    if (!device.GetDeviceWriteSpeed(options_.WriteSpeed)) {
        LogLine(KString(u"Error getting write speed: device reported error ") +
                LastSenseText(device));
        ThrowDeviceError(device);
    }
    LogFormat("Selected write speed: %d KB/s", options_.WriteSpeed);
    trackNumber_ = static_cast<std::uint16_t>(DrvLib::CountSessions(device) + 1);
    pollInterval_ = pollCountdown_ = GetBufferPollInterval(options_.WriteSpeed);
    PrepareTrack(options_.WriteSpeed);

    if (!ram && !options_.TestWrite && options_.PerformOPC && !device.SendOPC()) {
        LogLine(u"Error performing OPC");
    }
    LogLine(KString::FromFormat(GetText(ERR_SDK_MESSAGE_WRITESTART), medium_.Name(),
                                KString::FromFormat("%dKB/s", options_.WriteSpeed)));
    if (options_.TestWrite) {
        LogLine(GetText(ERR_SDK_MESSAGE_SIMULATE));
    }
    LogLine(u"TAO job: preparing for burn completed");
}

bool TAOTask::SetWriteParameters() {
    DrvLib::MMDevice& device = Device();
    LogGroup({KString(u"Setting write parameters:"),
              KString::FromFormat("TestWrite = %d", options_.TestWrite),
              KString::FromFormat("Underrun Protection = %d", options_.UnderrunProtection),
              KString::FromFormat("Multisession = %d", Multisession()),
              KString::FromFormat("Session Format = %d", 0)});
    // A test run writes nothing until the drive has shown that it keeps the Test Write bit: a
    // page that cannot be set or read back must not turn the test into a real burn.
    if (options_.TestWrite) {
        sendData_ = false;
    }

    WriteParametersPage page;
    if (!device.GetWriteParams(page)) {
        return false;
    }
    page.SetSessionFormat(0);
    page.bytes[2] &= 0x7Fu;
    page.bytes[4] &= 0x0Fu;
    page.bytes[6] = 0;
    page.bytes[7] = 0;
    page.bytes[9] = 0;
    page.SetPacketSize(0);
    page.SetAudioPauseLength(kAudioPauseFrames);
    FillWriteParamsPage(options_.TestWrite, options_.UnderrunProtection, Multisession(), medium_,
                        page);

    WriteParametersPage kept;
    if (!device.SetWriteParams(page) || !device.GetWriteParams(kept)) {
        return false;
    }
    sendData_ = !options_.TestWrite || kept.TestWrite();
    return true;
}

bool TAOTask::Finish() {
    DrvLib::MMDevice& device = Device();
    if (ProgressAggregator* aggregator = GetAggregator()) {
        aggregator->TaskFinished();
    }
    const auto seconds = static_cast<std::int32_t>(
        EstimateFinalizeSeconds(medium_, GetSize(), startLba_ == 0, options_.WriteSpeed) * 1.5);
    if (seconds != 0) {
        SetProgressGenerator(
            CreateIntelligentProgressGenerator(static_cast<std::uint32_t>(seconds)));
    }
    if (followUp_ && sendData_) {
        followUp_->Run(device);
    }
    FlushCache();
    if (sendData_) {
        CloseSession();
    }
    WaitForDrive();
    if (ProgressAggregator* aggregator = GetAggregator()) {
        aggregator->Report(1, 0, 0, 0, 0);
    }
    if (IsLastTask()) {
        ResetDrive();
        if (medium_.IsNot(MediumCode::DvdRam)) {
            device.Rewind();
        }
        DrvLib::DiscInformationBlock info{};
        device.ReadDiscInformation(info);
        device.TestUnitReady(kReadyTimeoutMs);
    }
    return true;
}

bool TAOTask::Finalize() {
    if (!IsLastTask()) {
        return true;
    }
    DrvLib::MMDevice& device = Device();
    device.SetCloseAfterCommand(true);
    device.FlushCache(kFinalFlushMs, false);
    SleepMs(100);
    ResetDrive();
    device.Rewind();
    device.WaitForReady(1000, 100);
    device.TestUnitReady(kReadyTimeoutMs);
    LogLine(u"TAO job finished");
    return true;
}

void TAOTask::BeforeFirstPacket(const CachePacket& /*packet*/) {
    submittedSectors_ = 0;
}

void TAOTask::ResetDrive() {
    DrvLib::MMDevice& device = Device();
    DrvLib::ApplyWriteParameters(device, false, false, false, DrvLib::MediumType(MediumCode::CdRom),
                                 kDataMode1, KString(), KString());
    std::int32_t speed = 0;
    device.GetMaxDeviceReadSpeed(speed);
    device.SetDeviceReadSpeed(speed);
}

void TAOTask::SetSpeed(std::int32_t kbPerSecond) {
    Device().SetDeviceWriteSpeed(kbPerSecond);
}

void TAOTask::LogCloseError(const char16_t* text) const {
    LogLine(KString(text) + LastSenseText(Device()));
}

void TAOTask::WaitReady() {
    if (!Device().WaitForReady(kReadyTotalMs, kReadyPollMs)) {
        LogLine(u"Wait timeout exceeded");
    }
}

void TAOTask::ReserveTrack(const char* logFormat, const char16_t* errorText) {
    const std::uint64_t sectors = BlockCount(GetSize(), 0, 2048);
    LogFormat(logFormat, sectors);
    if (!Device().ReserveTrack(static_cast<std::uint32_t>(sectors), false)) {
        LogCloseError(errorText);
    }
}

// CD.

void CDTAOTask::CloseSession() {
    LogLine(u"Closing last session on CD medium.");
    if (!Device().CloseTrackSession(true)) {
        WaitForDrive();
    }
}

void CDTAOTask::FlushCache() {
    if (!Device().FlushCache(kCdFlushMs, false)) {
        Device().FlushCache(kCdFlushMs, true);
    }
}

void CDTAOTask::FillWriteParamsPage(bool testWrite, bool underrunProtection, bool multisession,
                                    DrvLib::MediumType /*medium*/, WriteParametersPage& page) {
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    Device().GetCapabilities(&word0, &word1, 0, kCanTestWrite | kCanBufferUnderrunProtect);
    PageFields fields;
    fields.writeType = WriteParametersPage::kTrackAtOnce;
    fields.testWrite = testWrite && (word1 & kCanTestWrite) != 0;
    fields.bufferUnderrunProtection =
        underrunProtection && (word1 & kCanBufferUnderrunProtect) != 0;
    fields.multisession = multisession && !testWrite;
    fields.trackMode = kCdTrackMode;
    ApplyFields(fields, page);
}

// DVD.

std::int32_t DVDTAOTask::DvdPollInterval(std::int32_t kbPerSecond) {
    using DrvLib::DeviceSpeed;
    const DeviceSpeed speed(kbPerSecond);
    const auto between = [&](std::int32_t low, std::int32_t high) {
        return DeviceSpeed::Greater(speed, low) && DeviceSpeed::Less(speed, high);
    };
    if (DeviceSpeed::GreaterOrEqual(speed, 1200) && DeviceSpeed::Less(speed, 1600)) {
        return 5;
    }
    if (between(2400, 2900) || between(3000, 3800)) {
        return 14;
    }
    if (between(4000, 6500)) {
        return 27;
    }
    return 40;
}

void DVDTAOTask::CloseSession() {
    if (IsLastTask()) {
        SetWriteParameters();
    }
}

void DVDTAOTask::FlushCache() {
    Device().FlushCache(kDvdFlushMs, true);
    WaitForDrive();
}

void DVDRPlusTask::CloseSession() {
    DVDTAOTask::CloseSession();
    DrvLib::MMDevice& device = Device();
    LogLine(u"Closing last track on DVD+R disc.");
    device.CloseTrackDVD(kCloseTrack, trackNumber_);
    WaitForDrive();
    if (options_.Finalize) {
        LogLine(u"Finalizing DVD+R disc.");
        device.CloseTrackDVD(kFinalizeDvdPlusR, 0);
    } else {
        LogLine(u"Closing last session on DVD+R disc.");
        device.CloseTrackDVD(kCloseSession, 0);
    }
    WaitForDrive();
}

void DVDRPlusTask::FillWriteParamsPage(bool, bool, bool multisession, DrvLib::MediumType,
                                       WriteParametersPage& page) {
    FillDvdPlusPage(multisession, page);
}

void DVDRMinusTask::CloseSession() {
    DVDTAOTask::CloseSession();
    // A disc written at once in one reserved track was closed by the flush.
    if (options_.Finalize && trackNumber_ == 1) {
        return;
    }
    DrvLib::MMDevice& device = Device();
    LogLine(u"Closing last track on DVD-R disc.");
    if (!device.CloseTrackDVD(kCloseTrack, trackNumber_)) {
        LogCloseError(u"Error closing track: ");
    }
    WaitForDrive();
    LogLine(u"Closing last session on DVD-R disc.");
    if (!device.CloseTrackDVD(kCloseSession, 0)) {
        LogCloseError(u"Error closing session: ");
    }
    WaitForDrive();
}

void DVDRMinusTask::PrepareTrack(std::int32_t kbPerSecond) {
    SetSpeed(kbPerSecond);
    if (options_.Finalize && trackNumber_ == 1) {
        ReserveTrack("Reserving track of %d sectors on DVD-R disc.", u"Track reservation failed: ");
    }
    WaitReady();
}

void DVDRMinusTask::FillWriteParamsPage(bool testWrite, bool underrunProtection, bool multisession,
                                        DrvLib::MediumType, WriteParametersPage& page) {
    const bool appending = DrvLib::CountSessions(Device()) > 0;
    PageFields fields;
    fields.writeType = multisession || appending ? WriteParametersPage::kPacket
                                                 : WriteParametersPage::kSessionAtOnce;
    fields.testWrite = testWrite;
    fields.bufferUnderrunProtection = underrunProtection;
    fields.multisession = multisession;
    fields.fixedPacket = fields.writeType == WriteParametersPage::kPacket;
    fields.trackMode = kDvdTrackMode;
    fields.linkSize = kDvdLinkSize;
    ApplyFields(fields, page);
}

void DVDRAMTask::FillWriteParamsPage(bool, bool, bool multisession, DrvLib::MediumType,
                                     WriteParametersPage& page) {
    PageFields fields;
    fields.writeType = WriteParametersPage::kPacket;
    fields.bufferUnderrunProtection = true;
    fields.linkSizeValid = true;
    fields.multisession = multisession;
    fields.fixedPacket = true;
    fields.trackMode = kDvdTrackMode;
    fields.linkSize = kDvdLinkSize;
    ApplyFields(fields, page);
}

void DVDRWPlusTask::CloseSession() {
    DVDTAOTask::CloseSession();
    if (!IsLastTask()) {
        return;
    }
    DrvLib::MMDevice& device = Device();
    if (options_.Finalize) {
        LogLine(u"Closing last session on DVD+RW disc.");
        if (!device.CloseTrackDVD(kCloseSession, 0)) {
            LogCloseError(u"Error closing session: ");
        }
    } else {
        LogLine(u"Stopping background formatting of DVD+RW disc.");
        if (!device.CloseTrackDVD(kStopBackgroundFormat, 0)) {
            LogCloseError(u"Error stopping background formatting: ");
        }
    }
    WaitForDrive();
}

void DVDRWPlusTask::PrepareTrack(std::int32_t kbPerSecond) {
    SetSpeed(kbPerSecond);
    DrvLib::MMDevice& device = Device();
    DrvLib::DiscInformationBlock info{};
    if (!device.ReadDiscInformation(info)) {
        ThrowDeviceError(device);
    }
    // Byte 7 bits 0-1: the background format status.
    if ((info[7] & 0x03u) != 0 || !sendData_) {
        LogLine(u"The disc is partially or full formatted.");
        return;
    }
    LogLine(u"The disc has never been formatted.");
    ThrowOnFailure(DrvLib::MediumFormatter(GetHub()).FormatDVDPlusRW(device, kbPerSecond));
}

void DVDRWPlusTask::FillWriteParamsPage(bool, bool, bool multisession, DrvLib::MediumType,
                                        WriteParametersPage& page) {
    FillDvdPlusPage(multisession, page);
}

bool DVDRWPlusTask::OnWriteError(const DrvLib::SenseCode& sense) {
    // Formatting again leaves the disc blank: once sectors of this run are on it, they would be
    // lost without a word, so only a write that has not begun yet is saved this way.
    // Once only: a drive that refuses the freshly formatted disc too would loop for ever, as
    // this retry is not counted.
    const bool nothingWritten = currentLba_ == startLba_;
    if (sense.asc == 0x30 && (sense.ascq == 0x05 || sense.ascq == 0x06) && nothingWritten &&
        !reformatted_) {
        reformatted_ = true;
        DrvLib::MMDevice& device = Device();
        if (DrvLib::MediumFormatter(GetHub()).FormatDVDPlusRW(device, options_.WriteSpeed) ==
            ERR_SDK_ERROR_NO) {
            std::int32_t speed = 0;
            device.GetDeviceWriteSpeed(speed);
            SetWriteParameters();
            device.SetDeviceWriteSpeed(speed);
            return true;
        }
        LogLine(GetText(ERR_SDK_INT_ERROR_FORMAT));
    }
    return DVDTAOTask::OnWriteError(sense);
}

void DVDRWMinusTask::CloseSession() {
    DVDTAOTask::CloseSession();
    if (!IsLastTask()) {
        return;
    }
    if (NeedsRestrictedOverwrite(medium_, options_.Finalize)) {
        LogLine(u"Closing last session on DVD-RW disc.");
        if (!Device().CloseTrackDVD(kCloseSession, 0)) {
            LogCloseError(u"Error closing session: ");
        }
    }
    WaitForDrive();
}

void DVDRWMinusTask::CheckMediumFormat() {
    if (!NeedsRestrictedOverwrite(medium_, options_.Finalize)) {
        return;
    }
    LogLine(u"This medium requres formatting prior writting.");
    DrvLib::MMDevice& device = Device();
    std::uint32_t blocks = 0;
    std::uint32_t blockLength = 0;
    std::uint8_t descriptorType = 0;
    if (!device.GetFormatCapacity(&blocks, &blockLength, &descriptorType) ||
        descriptorType == kNoMediumDescriptor || options_.TestWrite) {
        return;
    }
    ThrowOnFailure(
        DrvLib::MediumFormatter(GetHub()).FormatDVDRW(device, options_.WriteSpeed, medium_));
    medium_.Set(MediumCode::DvdRwRestrictedOverwrite);
}

void DVDRWMinusTask::PrepareTrack(std::int32_t kbPerSecond) {
    SetSpeed(kbPerSecond);
    if (options_.Finalize && medium_.Is(MediumCode::DvdRwSequential)) {
        ReserveTrack("Reserving track of size %d on DVD-RW medium.", u"Error reserving track: ");
    }
    WaitReady();
}

void DVDRWMinusTask::FillWriteParamsPage(bool testWrite, bool, bool multisession,
                                         DrvLib::MediumType medium, WriteParametersPage& page) {
    if (!medium.Is(MediumCode::DvdRwSequential)) {
        return;
    }
    PageFields fields;
    fields.writeType =
        multisession ? WriteParametersPage::kPacket : WriteParametersPage::kSessionAtOnce;
    const bool packet = fields.writeType == WriteParametersPage::kPacket;
    fields.testWrite = testWrite;
    fields.bufferUnderrunProtection = true;
    fields.linkSizeValid = packet;
    fields.multisession = multisession;
    fields.fixedPacket = packet;
    fields.trackMode = kDvdTrackMode;
    fields.linkSize = kDvdLinkSize;
    ApplyFields(fields, page);
}

// BD.

void BDTAOTask::FlushCache() {
    Device().FlushCache(kDvdFlushMs, true);
    WaitForDrive();
}

void BDTAOTask::FormatWhenBlank(const char16_t* notFormattedText, bool recordable) {
    DrvLib::MMDevice& device = Device();
    LogLine(u"Retreiving disc information.");
    DrvLib::ByteBuffer structure;
    structure.Allocate(kDiscStructureBytes);
    if (!device.ReadDVDStructure(1, 0, 0, structure)) {
        LogLine(u"Error getting DI for BD disc.");
    } else {
        const std::uint8_t* unit = structure.Data() + kStructureHeader;
        ILogger* logger = GetLogger();
        if (unit[0] != 'D' || unit[1] != 'I') {
            LogLine(u"Invalid DI Unit encountered.");
        } else if (logger) {
            KLogGroup group(logger, u"BD disc information");
            logger->Log(u"Disc type", FieldText(unit + 8, 3));
            logger->Log(u"Size", (unit[11] >> 6) & 0x03);
            logger->Log(u"Class", (unit[11] >> 4) & 0x03);
            logger->Log(u"Version", unit[11] & 0x0F);
            logger->Log(u"Layers", (unit[12] >> 4) & 0x0F);
            logger->Log(u"Manufacturer", FieldText(unit + 100, 6));
            logger->Log(u"Media Type ID", FieldText(unit + 106, 3));
            logger->Log(u"Time stamp", unit[109] | (unit[110] << 8));
            logger->Log(u"Product revision", static_cast<int>(unit[111]));
        }
    }

    bool notEmpty = false;
    ThrowOnFailure(DrvLib::QueryDiscNotEmpty(device, &notEmpty));
    if (notEmpty) {
        return;
    }
    LogLine(notFormattedText);
    DrvLib::MediumFormatter formatter(GetHub());
    ThrowOnFailure(recordable ? formatter.FormatBDR(device, options_.WriteSpeed, kBdrSrmWithoutPow)
                              : formatter.FormatBDRE(device, options_.WriteSpeed));
}

void BDRTask::CloseSession() {
    DrvLib::MMDevice& device = Device();
    if (options_.Finalize) {
        LogLine(u"Finalizing BD-R disc. No more writing to disc will be allowed.");
        device.CloseTrackDVD(kFinalizeBdR, 0);
    } else {
        LogLine(u"Closing BD-R disc's last session. Disc will be appendable.");
        device.CloseTrackDVD(kCloseSession, 0);
    }
}

void BDRTask::CheckMediumFormat() {
    FormatWhenBlank(u"BD-R disc is not formatted.", true);
}

void BDRETask::CheckMediumFormat() {
    FormatWhenBlank(u"BD-RE disc is not formatted.", false);
}

} // namespace Projects
