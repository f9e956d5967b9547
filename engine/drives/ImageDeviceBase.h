// The common base of every image device: a device whose medium is a file on disk.
#pragma once

#include "drives/MMDevice.h"
#include "drives/SenseCode.h"
#include "foundation/KFile.h"
#include "foundation/KString.h"

#include <cstdint>

namespace DrvLib {

// It owns the file, an emulated drive identity and the sense record, and answers each operation
// as a drive would: it does the work on the file, succeeds without doing anything, or refuses
// the operation with "invalid command operation code" (5/20h).
//
// Failures carry a whole sense triple, so callers can tell a failed read from good data: an
// invalid request gives key 5 (ASC 20h, 21h or 24h), a short or failed read key 3 (ASC 11h), a
// missing image key 2 (ASC 3Ah). Success clears the sense record.
class ImageDeviceBase : public MMDevice {
public:
    static constexpr std::uint32_t kSectorSize = 2048;
    // A transfer length of READ (10) and WRITE (10) is 16 bits.
    static constexpr std::uint32_t kMaxTransferSectors = 0xFFFF;

    enum class OpenMode : std::uint8_t { Closed = 0, Read = 1, ReadWrite = 2 };

    // replaceOnFirstWrite: the first Write10 blanks the image before writing, and until then
    // Read10 answers zeros. The file is opened by the first operation that needs it.
    ImageDeviceBase(const KString& imagePath, bool replaceOnFirstWrite);
    ~ImageDeviceBase() override;

    const SenseData& GetLastSense() const override { return sense_; }
    CommandStatus GetLastStatus() const override { return CommandStatus(); }
    const DeviceRecord& GetDeviceRecord() const override { return record_; }
    Driver* GetDriver() const override { return nullptr; }
    KString GetNameFromDriver() const override { return KString(); }

    bool TestUnitReady(std::uint32_t timeoutMs) override;
    bool LoadMedium(bool eject) override;
    // Deletes the image file.
    bool Blank(std::uint8_t blankingType) override;
    bool GetWriteParams(WriteParametersPage& page) override;
    bool SetWriteParams(const WriteParametersPage& page) override;
    bool GetErrorRecoveryParams(ErrorRecoveryPage& page) override;
    bool SetErrorRecoveryParams(const ErrorRecoveryPage& page) override;
    bool CloseTrackSession(bool closeSession) override;
    bool CloseTrackDVD(std::uint8_t closeFunction, std::uint16_t trackNumber) override;
    bool RequestSense(SenseData& sense) override;
    bool ReadTOC(std::uint8_t format, const ByteBuffer& buffer, std::uint8_t number, bool msf,
                 std::uint8_t control) override;
    // Blocks -1 (unknown), block length 2048, descriptor type 0.
    bool GetFormatCapacity(std::uint32_t* blocks, std::uint32_t* blockLength,
                           std::uint8_t* descriptorType) override;
    bool ReadBufferCapacity(std::uint32_t* bufferLength, std::uint32_t* freeBytes) override;
    bool FlushCache(std::uint32_t timeoutMs, bool immediate) override;
    bool ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) override;
    bool ReserveTrack(std::uint32_t value, bool byAddress) override;
    // 2048-byte sectors at lba x 2048. A request that does not fit the buffer, or more than
    // 65535 sectors, gives 5/24h; a negative LBA, or one beyond the capacity when the device
    // reports one (ReadCapacity), 5/21h; a sector the file does not hold whole, 3/11h.
    bool Read10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) override;
    bool ReadCD(std::int32_t lba, std::uint32_t count, std::uint8_t mainSelection,
                std::uint8_t subSelection, const ByteBuffer& buffer) override;
    bool ReadSubChannel(std::uint8_t format, std::uint8_t track, const ByteBuffer& buffer) override;
    bool SendOPC() override;
    bool ReadDVDStructure(std::uint8_t mediaType, std::uint8_t layer, std::uint8_t format,
                          const ByteBuffer& buffer) override;
    bool SendDVDStructure(std::uint8_t format, const ByteBuffer& buffer) override;
    bool Inquiry(InquiryBlock& answer) override;
    bool LockMedium(bool lock) override;
    // Checks the request as Read10 does, then hands it to WriteImageSectors.
    bool Write10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) override;
    bool SendCueSheet(const MMCCueSheet& sheet) override;
    void Rewind() override;
    bool FormatUnit(const FormatParameterList& list) override;
    // Reads and writes CD-R and CD-RW, test write, buffer-underrun protection; maximum speeds
    // 65535 KB/s, current speeds the stored ones.
    bool GetCDDVDCapabilities(CapabilitiesBlock& capabilities) override;
    bool IsPseudoOverwriteCurrent() override;
    bool WaitForReady(std::int32_t totalMs, std::int32_t pollMs) override;

    KString GetShortName() const override { return record_.name; }
    // Every capability reported, whatever the masks, so an image lists as a recorder.
    bool GetCapabilities(std::uint32_t* word0, std::uint32_t* word1, std::uint32_t mask0,
                         std::uint32_t mask1) override;
    // No write mode reported.
    bool GetWriteModes(WriteModeFlags* modes) override;
    bool GetMaxDeviceWriteSpeed(std::int32_t& kbPerSecond) override;
    bool GetMaxDeviceReadSpeed(std::int32_t& kbPerSecond) override;
    bool GetDeviceReadSpeed(std::int32_t& kbPerSecond) override;
    bool GetDeviceWriteSpeed(std::int32_t& kbPerSecond) override;
    bool GetReadSpeeds(DeviceSpeedSet& speeds) override;
    bool GetWriteSpeeds(DeviceSpeedSet& speeds) override;
    bool SetDeviceWriteSpeed(std::int32_t kbPerSecond) override;
    bool SetDeviceReadSpeed(std::int32_t kbPerSecond) override;
    bool GetDeviceDetails(tagExtendedDeviceInformation& details) override;
    // An image has no region: "drive region must be permanent".
    bool SetRegionalCode(std::uint8_t region) override;
    bool EnableMediaChangeNotification(bool enable) override;

    // Opens the image: Read "rb"; ReadWrite "rb+", or a new file when none exists (an existing
    // file is never truncated). An open file is closed first. An empty path gives 53h/00h.
    // True when a file is open.
    bool OpenImage(OpenMode mode);
    void CloseImage();
    // Writes count sectors of the checked request: each writing subclass its own way.
    virtual bool WriteImageSectors(std::int32_t lba, std::uint32_t count,
                                   const ByteBuffer& buffer) = 0;

    const KString& GetImagePath() const { return imagePath_; }
    OpenMode GetOpenMode() const { return openMode_; }

protected:
    KFile& ImageFile() { return file_; }
    // Clear the sense and answer true; set the triple and answer false.
    bool Succeed();
    bool Fail(const SenseCode& sense);
    bool Invalid() { return Fail(SenseCodeConstants::InvalidCommandOperationCode); }
    // The request checks of Read10 and Write10 (buffer, count, LBA) and of reads (the
    // capacity, when the device reports one): false with the sense set when refused.
    bool CheckTransfer(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer);
    bool CheckReadRange(std::int32_t lba, std::uint32_t count);

private:
    OpenMode openMode_ = OpenMode::Closed;
    KFile file_;
    WriteParametersPage writeParams_;
    SenseData sense_;
    KString imagePath_;
    bool replaceOnFirstWrite_;
    bool firstWritePending_ = true;
    std::int32_t writeSpeed_ = 176;
    std::int32_t readSpeed_ = 176;
    DeviceRecord record_;
};

} // namespace DrvLib
