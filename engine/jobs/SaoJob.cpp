#include "jobs/SaoJob.h"

#include "drives/MMDevice.h"
#include "drives/MediumInfo.h"
#include "drives/MediumOperations.h"
#include "foundation/EErrorCode.h"
#include "foundation/ILogger.h"
#include "foundation/KException.h"
#include "jobs/ProgressGenerator.h"

#include <vector>

namespace Projects {

namespace {

constexpr std::uint32_t kReadyTimeoutMs = 5000;
constexpr std::uint32_t kFlushMs = 1800000;
constexpr std::int32_t kFinalReadyMs = 240000;
constexpr std::int32_t kFinalReadyPollMs = 5000;
constexpr std::uint16_t kAudioPauseFrames = 150;
constexpr std::uint8_t kDataMode1 = 8;
constexpr std::int32_t kPregap = 150;
constexpr std::uint8_t kClosedSession = 255;

std::uint8_t BcdNumber(std::uint8_t value) {
    return value <= 99 ? ToBcd(value) : value;
}

} // namespace

SAOJob::SAOJob(const DrvLib::MMCCueSheet& cueSheet, AutoPtr<ICacher> cacher,
               const WriteOptions* options, CallBacks* hub)
    : DaoTaskBase(std::move(cacher), options, hub), cueSheet_(cueSheet) {}

DrvLib::MMCCueSheet SAOJob::DriveSheet(const DrvLib::MMCCueSheet& sheet) {
    DrvLib::MMCCueSheet out;
    out.CopyHeader(sheet);
    for (std::size_t i = 0; i < sheet.Count(); ++i) {
        DrvLib::MMCCueEntry entry = sheet.At(i);
        if (entry.IsAdr1()) {
            entry.trackNumber = BcdNumber(entry.trackNumber);
            entry.indexNumber = BcdNumber(entry.indexNumber);
        } else if (entry.IsIsrc()) {
            entry.trackNumber = BcdNumber(entry.trackNumber);
        }
        out.PushBack(entry);
    }
    return out;
}

void SAOJob::Prepare() {
    DrvLib::MMDevice& device = Device();
    LogLine(u"SAO job: preparing for burn");
    LogDevice();
    device.TestUnitReady(kReadyTimeoutMs);
    device.Rewind();
    if (!DrvLib::IsMediumWritable(device)) {
        throw KException(ERR_SCSI_ERROR_DISK_29);
    }
    if (!SetWriteParameters(options_.TestWrite, options_.UnderrunProtection, !options_.Finalize,
                            0)) {
        LogLine(KString(u"Setting the write parameters failed: ") + LastSense());
        ThrowDeviceError();
    }
    if (!device.SetDeviceWriteSpeed(options_.WriteSpeed)) {
        LogLine(KString(u"Error setting write speed: device reported error ") + LastSense());
        ThrowDeviceError();
    }
    if (!device.GetDeviceWriteSpeed(options_.WriteSpeed)) {
        LogLine(KString(u"Error getting write speed: device reported error ") + LastSense());
        ThrowDeviceError();
    }
    LogFormat("Selected write speed: %d KB/s", options_.WriteSpeed);

    if (ILogger* logger = GetLogger()) {
        std::vector<KString> lines;
        cueSheet_.DescribeLines(lines);
        KLogGroup group(logger, u"Cue sheet:");
        for (const KString& line : lines) {
            logger->Line(line.View());
        }
    }

    startLba_ = FindStartAddress();
    cacheStartLba_ = startLba_;
    LogFormat("Starting address: %d", startLba_);

    LogLine(u"Sending CUE Sheet");
    if (!device.SendCueSheet(DriveSheet(cueSheet_))) {
        LogLine(KString(u"SendCueSheet failed: ") + LastSense());
        throw KException(ERR_SDK_CUE_ERROR_SENDING_CUE);
    }
}

std::int32_t SAOJob::FindStartAddress() {
    if (cueSheet_.CheckLeadInDataForm()) {
        DrvLib::MMDevice& device = Device();
        MSF location;
        if (!DrvLib::GetLeadInLocation(device, location)) {
            const DrvLib::SenseCode sense = DrvLib::SenseCode::FromSenseData(device.GetLastSense());
            LogFormat("GetLeadInLocation failed: %d/%d/%d", int{sense.key}, int{sense.asc},
                      int{sense.ascq});
            ThrowDeviceError();
        }
        if (location == MSF(kClosedSession, kClosedSession, kClosedSession)) {
            LogLine(u"Unable to write disc: last session is closed.");
            throw KException(ERR_SCSI_ERROR_DISK_34);
        }
        return MsfToFrames(location);
    }
    for (std::size_t i = 0; i < cueSheet_.Count(); ++i) {
        const DrvLib::MMCCueEntry& entry = cueSheet_.At(i);
        if (entry.IsAdr1() && entry.trackNumber >= 1) {
            return MsfToFrames(entry.GetMsf()) - kPregap;
        }
    }
    LogLine(u"Unsupported CUE Sheet error! Setting -150 as starting address!");
    return -kPregap;
}

bool SAOJob::SetWriteParameters(bool testWrite, bool underrunProtection, bool multisession,
                                std::uint8_t sessionFormat) {
    PageFields fields;
    fields.writeType = DrvLib::WriteParametersPage::kSessionAtOnce;
    fields.testWrite = testWrite;
    fields.underrunProtection = underrunProtection;
    fields.multisession = multisession;
    fields.dataBlockType = kDataMode1;
    fields.sessionFormat = sessionFormat;
    fields.audioPause = kAudioPauseFrames;
    return SendWriteParameters(fields, testWrite, underrunProtection, multisession);
}

bool SAOJob::WritePacket(const CachePacket& packet, std::uint32_t& /*sectors*/) {
    if (CheckAbort()) {
        return false;
    }
    // A test run sends the cue sheet with the Test Write bit and nothing else.
    if (options_.TestWrite) {
        currentLba_ += static_cast<std::int32_t>(packet.sectors);
        return true;
    }
    bool aborted = false;
    if (WriteBlocks(currentLba_, packet.sectors, packet.data,
                    static_cast<std::uint32_t>(packet.ByteSize()), aborted)) {
        currentLba_ += static_cast<std::int32_t>(packet.sectors);
        return true;
    }
    if (aborted) {
        return false;
    }
    LogFormat("Unable to write packet: lba=%d size=%d sector=%d", currentLba_,
              static_cast<int>(packet.sectors), static_cast<int>(packet.bytesPerSector));
    LogLine(KString(u"Device reported error ") + LastSense());
    ThrowDeviceError();
}

bool SAOJob::Finish() {
    DrvLib::MMDevice& device = Device();
    if (ProgressAggregator* aggregator = GetAggregator()) {
        aggregator->TaskFinished();
    }
    SetProgressGenerator(AutoPtr<ProgressGenerator>(new SimpleProgressGenerator(
        static_cast<std::uint32_t>(EstimateSessionCloseSeconds(options_.WriteSpeed)))));
    device.FlushCache(kFlushMs, true);
    WaitForDrive();
    if (ProgressAggregator* aggregator = GetAggregator()) {
        aggregator->Report(1, 0, 0, 0, 0);
    }
    device.WaitForReady(kFinalReadyMs, kFinalReadyPollMs);
    device.Rewind();
    return true;
}

bool SAOJob::Finalize() {
    SetWriteParameters(false, false, false, 0);
    LogLine(u"SAO job finished");
    return true;
}

} // namespace Projects
