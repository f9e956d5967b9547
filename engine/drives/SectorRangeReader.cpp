#include "drives/SectorRangeReader.h"

#include "drives/MMDevice.h"
#include "drives/SenseCode.h"
#include "foundation/EErrorCode.h"
#include "foundation/SectorsPer64K.h"

#include <algorithm>
#include <limits>

namespace DrvLib {
namespace {

// READ CD byte 9: sync, all headers, user data, EDC/ECC. Byte 10: raw P-W sub-channel.
constexpr std::uint8_t kWholeSector = 0xF8;
constexpr std::uint8_t kNoSubChannel = 0x00;
constexpr std::uint8_t kRawSubChannel = 0x01;

constexpr std::uint32_t kUserDataSize = 2048;
constexpr std::uint32_t kRawSectorSize = 2352;
constexpr std::uint32_t kRawWithSubChannelSize = 2448;

// Error-recovery page byte 2.
constexpr std::uint8_t kAwre = 0x80;
constexpr std::uint8_t kArre = 0x40;
constexpr std::uint8_t kTb = 0x20;
constexpr std::uint8_t kRc = 0x10;
constexpr std::uint8_t kPer = 0x04;
constexpr std::uint8_t kDte = 0x02;
constexpr std::uint8_t kDcr = 0x01;
constexpr std::size_t kRecoveryFlagsByte = 2;

constexpr const char* kInvalidDevice = "Invalid device";
constexpr const char* kInvalidCount = "Invalid number of sectors";
constexpr const char* kInvalidSectorSize = "Invalid sector size";

} // namespace

SectorRangeReader::SectorRangeReader(MMDevice* device, std::int32_t firstSector,
                                     std::uint32_t count, std::uint32_t sectorSize,
                                     const tagReadErrorCorrectionParams& params,
                                     IReadErrorsCallBacks* callbacks)
    : device_(device), first_(firstSector), count_(count), sectorSize_(sectorSize), params_(params),
      callbacks_(callbacks) {
    params_.HardwareRetryCount = static_cast<std::uint8_t>(
        std::min<std::uint32_t>(params_.HardwareRetryCount, kMaxHardwareRetries));
    try {
        result_ = Open();
    } catch (...) {
        result_ = ERR_SDK_ERROR_UNKNOWN;
    }
    if (result_ != 0) {
        // A reader that is not ready has nothing to read.
        done_ = count_;
    }
}

std::int32_t SectorRangeReader::Open() {
    if (device_ == nullptr) {
        resultText_ = kInvalidDevice;
        return ERR_SDK_ERROR_GENERAL;
    }
    if (count_ == 0) {
        resultText_ = kInvalidCount;
        return ERR_SDK_ERROR_GENERAL;
    }
    std::uint32_t lastLba = 0;
    if (!device_->ReadCapacity(&lastLba, nullptr)) {
        const std::int32_t code = GetDeviceErrorCode(*device_);
        return code != 0 ? code : ERR_SDK_ERROR_GENERAL;
    }
    // An empty medium reports a last LBA of -1. The range must also stay within what an LBA of
    // the read commands can address.
    const std::int64_t capacity =
        static_cast<std::int64_t>((std::uint64_t{lastLba} + 1) & 0xFFFFFFFFu);
    const std::int64_t end = std::int64_t{first_} + count_;
    if (end > capacity || end - 1 > std::numeric_limits<std::int32_t>::max()) {
        resultText_ = kInvalidCount;
        return ERR_SDK_ERROR_GENERAL;
    }
    if (sectorSize_ == 0 || SectorsPer64K(sectorSize_) == 0) {
        resultText_ = kInvalidSectorSize;
        return ERR_SDK_ERROR_GENERAL;
    }
    sectorsPerRead_ = SectorsPer64K(sectorSize_);
    SetErrorRecovery();
    return ERR_SDK_ERROR_NO;
}

void SectorRangeReader::SetErrorRecovery() {
    // Image devices answer both calls with success and keep nothing. A page that could not be
    // read is not written back: it would send zeros for every setting the drive has.
    ErrorRecoveryPage page;
    try {
        if (!device_->GetErrorRecoveryParams(page)) {
            return;
        }
        std::uint8_t& flags = page.bytes[kRecoveryFlagsByte];
        flags &= static_cast<std::uint8_t>(~(kAwre | kArre | kTb | kRc));
        if (params_.ErrorCorrection != 0) {
            // The drive corrects and retries.
            page.SetReadRetryCount(params_.HardwareRetryCount);
            flags &= static_cast<std::uint8_t>(~(kDcr | kDte | kPer));
        } else {
            // No correction: an error is reported at once.
            page.SetReadRetryCount(0);
            flags |= static_cast<std::uint8_t>(kDcr | kPer);
            flags &= static_cast<std::uint8_t>(~kDte);
        }
        device_->SetErrorRecoveryParams(page);
    } catch (...) {
        // The page is only a preference; reading goes on without it.
    }
}

KString SectorRangeReader::GetResultText() const {
    return KString(resultText_);
}

bool SectorRangeReader::ReadSectors(std::int32_t lba, std::uint32_t count,
                                    const ByteBuffer& buffer) {
    if (device_ == nullptr) {
        return false;
    }
    try {
        switch (sectorSize_) {
            case kUserDataSize:
                return device_->Read10(lba, count, buffer);
            case kRawSectorSize:
                return device_->ReadCD(lba, count, kWholeSector, kNoSubChannel, buffer);
            case kRawWithSubChannelSize:
                return device_->ReadCD(lba, count, kWholeSector, kRawSubChannel, buffer);
            default:
                return false;
        }
    } catch (...) {
        return false;
    }
}

bool SectorRangeReader::ReadNext(const ByteBuffer& buffer, std::uint32_t sectors,
                                 std::uint32_t& read) {
    read = 0;
    const std::uint32_t n = std::min(sectors, GetSectorsLeft());
    if (n == 0 || sectors > sectorsPerRead_ || !buffer.HasData() ||
        buffer.Size() / sectorSize_ < n) {
        return false;
    }
    const auto lba = static_cast<std::int32_t>(GetNextSector());
    done_ += n;
    if (ReadSectors(lba, n, buffer)) {
        read = n;
        return true;
    }
    buffer.Zero();
    if (params_.ErrorCorrection != 0) {
        RetrySectors(buffer, lba, n);
        read = n;
        return true;
    }
    // Whatever the drive's sense, the caller learns which sectors it did not get.
    if (callbacks_ != nullptr) {
        callbacks_->OnReadErrors(lba, n);
    }
    return false;
}

void SectorRangeReader::RetrySectors(const ByteBuffer& buffer, std::int32_t lba,
                                     std::uint32_t count) {
    const std::uint32_t attempts = std::uint32_t{params_.SoftwareRetryCount} + 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each sector is read straight into its place; a failed read may leave partial data
        // there, which the zero-fill replaces.
        const ByteBuffer sector(buffer.Data() + std::size_t{i} * sectorSize_, sectorSize_);
        bool good = false;
        for (std::uint32_t attempt = 0; attempt < attempts && !good; ++attempt) {
            good = ReadSectors(lba + static_cast<std::int32_t>(i), 1, sector);
        }
        if (!good) {
            sector.Zero();
            if (callbacks_ != nullptr) {
                callbacks_->OnReadError(lba + static_cast<std::int32_t>(i));
            }
        }
    }
}

} // namespace DrvLib
