#include "drives/ImageDeviceBase.h"

#include "api/CallRecords.h"
#include "foundation/FileFunctions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace DrvLib {
namespace {

// Sense an image device reports beyond the named constants. The image cannot be opened for an
// empty path; an image that cannot be deleted was not erased.
constexpr SenseCode kMediaLoadFailed{0x02, 0x53, 0x00};
constexpr SenseCode kEraseFailure{0x03, 0x51, 0x00};

// Fixed-format sense: response code 70h (current error) and an additional length of 10 bytes,
// which reaches ASC and ASCQ.
constexpr std::uint8_t kFixedSenseCurrent = 0x70;
constexpr std::uint8_t kAdditionalSenseLength = 10;

constexpr std::uint8_t kCapabilitiesPageCode = 0x2A;
constexpr std::size_t kModeHeaderSize = 8;
constexpr std::uint16_t kMaximumSpeed = 0xFFFF;
constexpr std::uint32_t kBufferCapacity = 65536;
constexpr std::int32_t kDetailsBufferSize = 1024;
constexpr std::int32_t kUnknownSpeed = -1;

// The page's 16-bit fields in host order, as the capability readers expect them.
void StoreHostOrder16(std::uint8_t* at, std::int32_t value) {
    const auto clamped = static_cast<std::uint16_t>(value < 0               ? 0
                                                    : value > kMaximumSpeed ? kMaximumSpeed
                                                                            : value);
    std::memcpy(at, &clamped, sizeof clamped);
}

} // namespace

ImageDeviceBase::ImageDeviceBase(const KString& imagePath, bool replaceOnFirstWrite)
    : imagePath_(imagePath), replaceOnFirstWrite_(replaceOnFirstWrite) {
    // Track at once, BUFE on, track mode 5, Mode 1 blocks, a two-second audio pause.
    writeParams_.bytes[0] = WriteParametersPage::kPageCode;
    writeParams_.bytes[1] = 0x38;
    writeParams_.SetWriteType(WriteParametersPage::kTrackAtOnce);
    writeParams_.SetBufferUnderrunProtection(true);
    writeParams_.SetTrackMode(5);
    writeParams_.SetDataBlockType(8);
    writeParams_.SetAudioPauseLength(150);

    record_.name = KString(u"#:");
    record_.SetIdentity("Kiv SDK", "Image Device", "0.1");
}

ImageDeviceBase::~ImageDeviceBase() {
    CloseImage();
}

bool ImageDeviceBase::Succeed() {
    sense_.Clear();
    return true;
}

bool ImageDeviceBase::Fail(const SenseCode& sense) {
    sense_.Clear();
    sense_.bytes[0] = kFixedSenseCurrent;
    sense_.bytes[2] = sense.key;
    sense_.bytes[7] = kAdditionalSenseLength;
    sense_.bytes[12] = sense.asc;
    sense_.bytes[13] = sense.ascq;
    return false;
}

bool ImageDeviceBase::OpenImage(OpenMode mode) {
    CloseImage();
    if (imagePath_.IsEmpty()) {
        return Fail(kMediaLoadFailed);
    }
    bool opened = false;
    if (mode == OpenMode::Read) {
        opened = file_.Open(imagePath_, "rb");
    } else {
        // "x": a new file only where none exists, never through a symbolic link.
        opened = file_.Open(imagePath_, "rb+") || file_.Open(imagePath_, "wb+x");
    }
    if (opened) {
        openMode_ = mode == OpenMode::Read ? OpenMode::Read : OpenMode::ReadWrite;
    }
    return file_.GetHandle() != nullptr;
}

void ImageDeviceBase::CloseImage() {
    file_.Close();
    openMode_ = OpenMode::Closed;
}

bool ImageDeviceBase::CheckTransfer(std::int32_t lba, std::uint32_t count,
                                    const ByteBuffer& buffer) {
    if (count > kMaxTransferSectors ||
        (count > 0 && (!buffer.HasData() || buffer.Size() / kSectorSize < count))) {
        return Fail(SenseCodeConstants::InvalidFieldInCdb);
    }
    if (lba < 0) {
        return Fail(SenseCodeConstants::LogicalBlockAddressOutOfRange);
    }
    return true;
}

bool ImageDeviceBase::CheckReadRange(std::int32_t lba, std::uint32_t count) {
    std::uint32_t lastLba = 0;
    if (!ReadCapacity(&lastLba, nullptr)) {
        return true;
    }
    // An empty medium reports a last LBA of -1.
    const std::uint64_t capacity = (std::uint64_t{lastLba} + 1) & 0xFFFFFFFFull;
    if (static_cast<std::uint64_t>(lba) + count > capacity) {
        return Fail(SenseCodeConstants::LogicalBlockAddressOutOfRange);
    }
    return true;
}

bool ImageDeviceBase::TestUnitReady(std::uint32_t) {
    return Succeed();
}

bool ImageDeviceBase::LoadMedium(bool) {
    return Succeed();
}

bool ImageDeviceBase::Blank(std::uint8_t) {
    if (!OpenImage(OpenMode::ReadWrite)) {
        return Fail(SenseCodeConstants::MediumNotPresent);
    }
    CloseImage();
    std::string path;
    const bool removed =
        HostPathBytes(imagePath_, path) && (std::remove(path.c_str()) == 0 || errno == ENOENT);
    OpenImage(OpenMode::Read);
    if (!removed) {
        return Fail(kEraseFailure);
    }
    return Succeed();
}

bool ImageDeviceBase::GetWriteParams(WriteParametersPage& page) {
    page = writeParams_;
    return Succeed();
}

bool ImageDeviceBase::SetWriteParams(const WriteParametersPage& page) {
    writeParams_ = page;
    return Succeed();
}

bool ImageDeviceBase::GetErrorRecoveryParams(ErrorRecoveryPage&) {
    return Succeed();
}

bool ImageDeviceBase::SetErrorRecoveryParams(const ErrorRecoveryPage&) {
    return Succeed();
}

bool ImageDeviceBase::CloseTrackSession(bool) {
    return Succeed();
}

bool ImageDeviceBase::CloseTrackDVD(std::uint8_t, std::uint16_t) {
    return Succeed();
}

bool ImageDeviceBase::RequestSense(SenseData& sense) {
    sense = sense_;
    return Succeed();
}

bool ImageDeviceBase::ReadTOC(std::uint8_t, const ByteBuffer&, std::uint8_t, bool, std::uint8_t) {
    return Invalid();
}

bool ImageDeviceBase::GetFormatCapacity(std::uint32_t* blocks, std::uint32_t* blockLength,
                                        std::uint8_t* descriptorType) {
    if (blocks != nullptr) {
        *blocks = 0xFFFFFFFFu;
    }
    if (blockLength != nullptr) {
        *blockLength = kSectorSize;
    }
    if (descriptorType != nullptr) {
        *descriptorType = 0;
    }
    return Succeed();
}

bool ImageDeviceBase::ReadBufferCapacity(std::uint32_t* bufferLength, std::uint32_t* freeBytes) {
    if (bufferLength != nullptr) {
        *bufferLength = kBufferCapacity;
    }
    if (freeBytes != nullptr) {
        *freeBytes = 0;
    }
    return Succeed();
}

bool ImageDeviceBase::FlushCache(std::uint32_t, bool) {
    return Invalid();
}

bool ImageDeviceBase::ReadCapacity(std::uint32_t*, std::uint32_t*) {
    return Invalid();
}

bool ImageDeviceBase::ReserveTrack(std::uint32_t, bool) {
    return Invalid();
}

bool ImageDeviceBase::Read10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) {
    if (!CheckTransfer(lba, count, buffer) || !CheckReadRange(lba, count)) {
        return false;
    }
    // An image that the first write replaces holds nothing yet.
    if (replaceOnFirstWrite_ && firstWritePending_) {
        buffer.Zero();
        return Succeed();
    }
    if (openMode_ == OpenMode::Closed && !OpenImage(OpenMode::Read)) {
        return Fail(SenseCodeConstants::MediumNotPresent);
    }
    if (file_.Seek(std::int64_t{lba} * kSectorSize, 0) != 0) {
        return Fail(SenseCodeConstants::LogicalBlockAddressOutOfRange);
    }
    const std::size_t bytes = std::size_t{count} * kSectorSize;
    if (file_.Read(buffer.Data(), bytes) != bytes) {
        return Fail(SenseCodeConstants::UnrecoveredReadError);
    }
    return Succeed();
}

bool ImageDeviceBase::ReadCD(std::int32_t, std::uint32_t, std::uint8_t, std::uint8_t,
                             const ByteBuffer&) {
    return Invalid();
}

bool ImageDeviceBase::ReadSubChannel(std::uint8_t, std::uint8_t, const ByteBuffer&) {
    return Invalid();
}

bool ImageDeviceBase::SendOPC() {
    return Invalid();
}

bool ImageDeviceBase::ReadDVDStructure(std::uint8_t, std::uint8_t, std::uint8_t,
                                       const ByteBuffer&) {
    return Invalid();
}

bool ImageDeviceBase::SendDVDStructure(std::uint8_t, const ByteBuffer&) {
    return Invalid();
}

bool ImageDeviceBase::Inquiry(InquiryBlock&) {
    return Invalid();
}

bool ImageDeviceBase::LockMedium(bool) {
    return Invalid();
}

bool ImageDeviceBase::Write10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) {
    if (!CheckTransfer(lba, count, buffer)) {
        return false;
    }
    if (firstWritePending_) {
        firstWritePending_ = false;
        if (replaceOnFirstWrite_ && !Blank(0)) {
            return false;
        }
    }
    if (openMode_ != OpenMode::ReadWrite && !OpenImage(OpenMode::ReadWrite)) {
        return Fail(SenseCodeConstants::MediumNotPresent);
    }
    return WriteImageSectors(lba, count, buffer);
}

bool ImageDeviceBase::SendCueSheet(const MMCCueSheet&) {
    return Succeed();
}

void ImageDeviceBase::Rewind() {}

bool ImageDeviceBase::FormatUnit(const FormatParameterList&) {
    return Invalid();
}

bool ImageDeviceBase::GetCDDVDCapabilities(CapabilitiesBlock& capabilities) {
    capabilities.fill(0);
    std::uint8_t* page = capabilities.data() + kModeHeaderSize;
    page[0] = kCapabilitiesPageCode;
    page[1] = static_cast<std::uint8_t>(capabilities.size() - kModeHeaderSize - 2);
    page[2] = 0x03; // reads CD-R, CD-RW
    page[3] = 0x07; // writes CD-R, CD-RW; test write
    page[4] = 0x80; // buffer-underrun protection; no multisession
    StoreHostOrder16(page + 8, kMaximumSpeed);
    StoreHostOrder16(page + 14, readSpeed_);
    StoreHostOrder16(page + 18, kMaximumSpeed);
    StoreHostOrder16(page + 20, writeSpeed_);
    return Succeed();
}

bool ImageDeviceBase::IsPseudoOverwriteCurrent() {
    Succeed();
    return false;
}

bool ImageDeviceBase::WaitForReady(std::int32_t, std::int32_t) {
    return Succeed();
}

bool ImageDeviceBase::GetCapabilities(std::uint32_t* word0, std::uint32_t* word1, std::uint32_t,
                                      std::uint32_t) {
    if (word0 == nullptr || word1 == nullptr) {
        return Fail(SenseCodeConstants::InvalidFieldInCdb);
    }
    *word0 = 0xFFFFFFFFu;
    *word1 = 0xFFFFFFFFu;
    return Succeed();
}

bool ImageDeviceBase::GetWriteModes(WriteModeFlags* modes) {
    if (modes == nullptr) {
        return Fail(SenseCodeConstants::InvalidFieldInCdb);
    }
    modes->Clear();
    return Succeed();
}

bool ImageDeviceBase::GetMaxDeviceWriteSpeed(std::int32_t& kbPerSecond) {
    kbPerSecond = kUnknownSpeed;
    return Succeed();
}

bool ImageDeviceBase::GetMaxDeviceReadSpeed(std::int32_t& kbPerSecond) {
    kbPerSecond = kUnknownSpeed;
    return Succeed();
}

bool ImageDeviceBase::GetDeviceReadSpeed(std::int32_t& kbPerSecond) {
    kbPerSecond = kUnknownSpeed;
    return Succeed();
}

bool ImageDeviceBase::GetDeviceWriteSpeed(std::int32_t& kbPerSecond) {
    kbPerSecond = kUnknownSpeed;
    return Succeed();
}

bool ImageDeviceBase::GetReadSpeeds(DeviceSpeedSet& speeds) {
    speeds.clear();
    speeds.insert(DeviceSpeed(kUnknownSpeed));
    return Succeed();
}

bool ImageDeviceBase::GetWriteSpeeds(DeviceSpeedSet& speeds) {
    speeds.clear();
    speeds.insert(DeviceSpeed(kUnknownSpeed));
    return Succeed();
}

bool ImageDeviceBase::SetDeviceWriteSpeed(std::int32_t kbPerSecond) {
    writeSpeed_ = kbPerSecond;
    return Succeed();
}

bool ImageDeviceBase::SetDeviceReadSpeed(std::int32_t kbPerSecond) {
    readSpeed_ = kbPerSecond;
    return Succeed();
}

bool ImageDeviceBase::GetDeviceDetails(tagExtendedDeviceInformation& details) {
    std::memset(&details, 0, sizeof details);
    const KString name = KString::FromFormat(u"%s %s", record_.vendor, record_.product);
    const KString revision(record_.revision);
    SetRecordText(details.Name, name.View());
    SetRecordText(details.Revision, revision.View());
    details.BufferSize = kDetailsBufferSize;
    return Succeed();
}

bool ImageDeviceBase::SetRegionalCode(std::uint8_t) {
    return Fail(SenseCodeConstants::DriveRegionMustBePermanent);
}

bool ImageDeviceBase::EnableMediaChangeNotification(bool) {
    return Succeed();
}

} // namespace DrvLib
