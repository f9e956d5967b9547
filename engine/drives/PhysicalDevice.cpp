#include "drives/PhysicalDevice.h"

#include "drives/DriveAnswer.h"
#include "drives/SenseCode.h"
#include "foundation/KLogger.h"
#include "foundation/KThread.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace DrvLib {
namespace {

// Command time-outs in milliseconds. The long ones bound commands that the drive may hold
// while it works on the medium.
constexpr std::uint32_t kTimeoutShort = 10000;
constexpr std::uint32_t kTimeoutLoad = 20000;
constexpr std::uint32_t kTimeoutModeSense = 20000;
constexpr std::uint32_t kTimeoutTrackInformation = 60000;
constexpr std::uint32_t kTimeoutCueSheet = 30000;
constexpr std::uint32_t kTimeoutWrite = 120000;
constexpr std::uint32_t kTimeoutOpc = 150000;
constexpr std::uint32_t kTimeoutClose = 180000;
constexpr std::uint32_t kTimeoutBlank = 4800000;

constexpr std::uint32_t kMaxTransferSectors = 0xFFFF;
constexpr std::uint8_t kAscNotReady = 0x04;
constexpr std::size_t kDiscInformationLength = 56;
constexpr std::size_t kTrackInformationLength = 38;
constexpr std::uint32_t kFormatCapacityLength = 268;

// The allocation length field of a buffer: MMC's fields are 16 bits.
std::uint16_t AllocationLength(const ByteBuffer& buffer) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(buffer.Size(), 0xFFFF));
}

// The buffer a command transfers, or none.
const ByteBuffer* DataOf(const ByteBuffer& buffer) {
    return buffer.HasData() && buffer.Size() > 0 ? &buffer : nullptr;
}

// A speed field of SET CD SPEED: FFFFh, the drive's fastest, for 0 and for what the field
// cannot hold.
std::uint16_t SpeedField(std::int32_t kbPerSecond) {
    if (kbPerSecond <= 0 || kbPerSecond > 0xFFFF) {
        return 0xFFFF;
    }
    return static_cast<std::uint16_t>(kbPerSecond);
}

// The big-endian fields at the positions turned into host order, in place.
template <std::size_t N>
void ToHostOrder16(std::array<std::uint8_t, N>& block, std::size_t at) {
    SetHostField16(block.data() + at, DriveAnswer(block).Be16(at));
}
template <std::size_t N>
void ToHostOrder32(std::array<std::uint8_t, N>& block, std::size_t at) {
    SetHostField32(block.data() + at, DriveAnswer(block).Be32(at));
}

} // namespace

PhysicalDevice::PhysicalDevice(const DeviceRecord& record) {
    const std::string_view vendor = RecordFieldText(record.vendor);
    const std::string_view product = RecordFieldText(record.product);
    // These models are asked TEST UNIT READY every 1.5 s before the usual polling.
    if (product.substr(std::min<std::size_t>(1, product.size()), 4) == "UJDA" ||
        vendor.substr(std::min<std::size_t>(1, vendor.size()), 3) == "TDK") {
        earlyPoll_ = true;
    }
    // This model is closed without the Immed bit.
    if (product == "CDRW321040X") {
        immediateClose_ = false;
    }
    // These are slow to become ready: they get the 1.5 s polling too, and an immediate close.
    for (const std::string_view model :
         {"DVD-RW  DVR-103 ", "DVD-RW  DVR-K12D", "DVD-RW  DVR-104 "}) {
        if (product == model) {
            slowReady_ = true;
            immediateClose_ = true;
        }
    }
}

void PhysicalDevice::Sleep(std::uint32_t milliseconds) {
    SleepMs(milliseconds);
}

void PhysicalDevice::LogFailure(const char* operation, const KString& reason) const {
    LogPrintf("PhysicalDevice(%s)::%s failed : %s", GetDeviceRecord().LogText(), operation, reason);
}

bool PhysicalDevice::Run(const char* operation, const CommandBlock& cdb, std::uint32_t timeoutMs,
                         const ByteBuffer* buffer, bool dataOut) {
    if (Execute(cdb, timeoutMs, buffer, dataOut)) {
        return true;
    }
    LogFailure(operation, SenseCode::FromSenseData(GetLastSense()).Format());
    return false;
}

bool PhysicalDevice::CheckSectorCount(const char* operation, std::uint32_t count) const {
    if (count <= kMaxTransferSectors) {
        return true;
    }
    LogFailure(operation, KString::FromFormat(u"%u sectors in one command", count));
    return false;
}

std::uint8_t PhysicalDevice::LastAsc() const {
    return SenseCode::FromSenseData(GetLastSense()).asc;
}

KString PhysicalDevice::GetShortName() const {
    return GetDeviceRecord().name;
}

// --- Commands -----------------------------------------------------------------------------

bool PhysicalDevice::TestUnitReady(std::uint32_t timeoutMs) {
    return Run("TestUnitReady", CommandBlock(0x00, 6), timeoutMs, nullptr, false);
}

bool PhysicalDevice::LoadMedium(bool eject) {
    CommandBlock cdb(0x1B, 6);
    cdb[4] = eject ? 0x02 : 0x03;
    return Run("LoadMedium", cdb, kTimeoutLoad, nullptr, false);
}

bool PhysicalDevice::ModeSense10(std::uint8_t page, const ByteBuffer& buffer, bool defaultValues) {
    CommandBlock cdb(0x5A, 10);
    cdb[2] = static_cast<std::uint8_t>(page | (defaultValues ? 0x80 : 0x00));
    cdb.SetBigEndian16(7, AllocationLength(buffer));
    return Run("ModeSense10", cdb, kTimeoutModeSense, DataOf(buffer), false);
}

bool PhysicalDevice::ModeSelect10(const ByteBuffer& buffer) {
    CommandBlock cdb(0x55, 10);
    cdb[1] = 0x10; // PF: pages in the standard form
    cdb.SetBigEndian16(7, AllocationLength(buffer));
    return Run("ModeSelect10", cdb, kTimeoutShort, DataOf(buffer), true);
}

bool PhysicalDevice::CloseTrackSession(bool closeSession) {
    CommandBlock cdb(0x5B, 10);
    cdb[1] = immediateClose_ ? 0x01 : 0x00;
    cdb[2] = closeSession ? 0x02 : 0x01;
    if (!closeSession) {
        cdb[5] = 0xFF;
    }
    return Run("CloseTrackSession", cdb, kTimeoutClose, nullptr, false);
}

bool PhysicalDevice::CloseTrackDVD(std::uint8_t closeFunction, std::uint16_t trackNumber) {
    CommandBlock cdb(0x5B, 10);
    cdb[1] = 0x01;
    cdb[2] = closeFunction;
    cdb.SetBigEndian16(4, trackNumber);
    return Run("CloseTrackDVD", cdb, kTimeoutClose, nullptr, false);
}

bool PhysicalDevice::RequestSense(SenseData& sense) {
    CommandBlock cdb(0x03, 6);
    cdb[4] = static_cast<std::uint8_t>(SenseData::kSize);
    const ByteBuffer buffer(sense.bytes, SenseData::kSize);
    return Run("RequestSense", cdb, kTimeoutShort, &buffer, false);
}

bool PhysicalDevice::ReadTOC(std::uint8_t format, const ByteBuffer& buffer, std::uint8_t number,
                             bool msf, std::uint8_t control) {
    CommandBlock cdb(0x43, 10);
    cdb[1] = msf ? 0x02 : 0x00;
    cdb[2] = format;
    cdb[6] = number;
    cdb.SetBigEndian16(7, AllocationLength(buffer));
    cdb[9] = control;
    return Run("ReadTOC", cdb, kTimeoutShort, DataOf(buffer), false);
}

bool PhysicalDevice::ReadDiscInformation(DiscInformationBlock& info) {
    info.fill(0);
    CommandBlock cdb(0x51, 10);
    cdb.SetBigEndian16(7, kDiscInformationLength);
    const ByteBuffer buffer(info.data(), static_cast<std::uint32_t>(info.size()));
    if (!Run("ReadDiscInformation", cdb, kTimeoutShort, &buffer, false)) {
        return false;
    }
    ToHostOrder16(info, 0);
    ToHostOrder32(info, 16); // lead-in of the last session
    ToHostOrder32(info, 20); // last possible lead-out
    return true;
}

bool PhysicalDevice::ReadTrackInformation(std::uint16_t number, TrackInformationBlock& info,
                                          std::uint8_t addressType) {
    info.fill(0);
    CommandBlock cdb(0x52, 10);
    cdb[1] = addressType;
    cdb.SetBigEndian32(2, number);
    cdb.SetBigEndian16(7, kTrackInformationLength);
    const ByteBuffer buffer(info.data(), static_cast<std::uint32_t>(info.size()));
    if (!Run("ReadTrackInformation", cdb, kTimeoutTrackInformation, &buffer, false)) {
        return false;
    }
    ToHostOrder16(info, 0);
    // Track start, next writable address, free blocks, fixed packet size, track size and last
    // recorded address.
    for (const std::size_t at : {8u, 12u, 16u, 20u, 24u, 28u}) {
        ToHostOrder32(info, at);
    }
    return true;
}

bool PhysicalDevice::GetFormatCapacity(std::uint32_t* blocks, std::uint32_t* blockLength,
                                       std::uint8_t* descriptorType) {
    ByteBuffer buffer;
    buffer.Allocate(kFormatCapacityLength);
    CommandBlock cdb(0x23, 10);
    cdb.SetBigEndian16(7, kFormatCapacityLength);
    if (!Run("GetFormatCapacity", cdb, kTimeoutShort, &buffer, false)) {
        return false;
    }
    // A 4-byte header whose byte 3 is the capacity list length, then the current/maximum
    // capacity descriptor, then the formattable descriptors, 8 bytes each. Only the list the
    // drive declares is read.
    const DriveAnswer answer(buffer.Span());
    const DriveAnswer list = answer.First(4 + std::size_t{answer.U8(3)});
    constexpr std::uint8_t kFormatted = 2;
    const std::uint8_t type = list.U8(8) & 0x03u;
    std::uint32_t capacity = list.Be32(4);
    if (type == kFormatted) {
        for (std::size_t at = 12; at + 8 <= list.Size(); at += 8) {
            const std::uint32_t count = list.Be32(at);
            if (count == 0) {
                break;
            }
            const std::uint8_t formatType = list.U8(at + 4) >> 2;
            if (formatType == 0x00 || formatType == 0x26) {
                capacity = count;
                break;
            }
        }
    }
    if (blocks != nullptr) {
        *blocks = capacity;
    }
    if (blockLength != nullptr) {
        *blockLength = list.Be24(9);
    }
    if (descriptorType != nullptr) {
        *descriptorType = type;
    }
    return true;
}

bool PhysicalDevice::ReadBufferCapacity(std::uint32_t* bufferLength, std::uint32_t* freeBytes) {
    std::array<std::uint8_t, 12> answer{};
    CommandBlock cdb(0x5C, 10);
    cdb.SetBigEndian16(7, answer.size());
    const ByteBuffer buffer(answer.data(), answer.size());
    if (!Run("ReadBufferCapacity", cdb, kTimeoutShort, &buffer, false)) {
        return false;
    }
    if (bufferLength != nullptr) {
        *bufferLength = DriveAnswer(answer).Be32(4);
    }
    if (freeBytes != nullptr) {
        *freeBytes = DriveAnswer(answer).Be32(8);
    }
    return true;
}

bool PhysicalDevice::SetCDSpeed(std::int32_t readKbPerSecond, std::int32_t writeKbPerSecond) {
    CommandBlock cdb(0xBB, 12);
    cdb.SetBigEndian16(2, SpeedField(readKbPerSecond));
    cdb.SetBigEndian16(4, SpeedField(writeKbPerSecond));
    return Run("SetCDSpeed", cdb, kTimeoutShort, nullptr, false);
}

bool PhysicalDevice::FlushCache(std::uint32_t timeoutMs, bool immediate) {
    CommandBlock cdb(0x35, 10);
    cdb[1] = immediate ? 0x02 : 0x00;
    return Run("FlushCache", cdb, timeoutMs, nullptr, false);
}

bool PhysicalDevice::ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) {
    std::array<std::uint8_t, 8> answer{};
    const ByteBuffer buffer(answer.data(), answer.size());
    if (!Run("ReadCapacity", CommandBlock(0x25, 10), kTimeoutShort, &buffer, false)) {
        return false;
    }
    if (lastLba != nullptr) {
        *lastLba = DriveAnswer(answer).Be32(0);
    }
    if (blockLength != nullptr) {
        *blockLength = DriveAnswer(answer).Be32(4);
    }
    return true;
}

bool PhysicalDevice::ReserveTrack(std::uint32_t value, bool byAddress) {
    CommandBlock cdb(0x53, 12);
    if (byAddress) {
        cdb[1] = 0x01; // ARSV
        cdb.SetBigEndian32(2, value);
    } else {
        cdb.SetBigEndian32(5, value);
    }
    return Run("ReserveTrack", cdb, kTimeoutShort, nullptr, false);
}

bool PhysicalDevice::Read10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) {
    if (!CheckSectorCount("Read10", count)) {
        return false;
    }
    CommandBlock cdb(0x28, 10);
    cdb.SetBigEndian32(2, static_cast<std::uint32_t>(lba));
    cdb.SetBigEndian16(7, static_cast<std::uint16_t>(count));
    return Run("Read10", cdb, kTimeoutShort, DataOf(buffer), false);
}

bool PhysicalDevice::ReadCD(std::int32_t lba, std::uint32_t count, std::uint8_t mainSelection,
                            std::uint8_t subSelection, const ByteBuffer& buffer) {
    if (!CheckSectorCount("ReadCD", count)) {
        return false;
    }
    CommandBlock cdb(0xBE, 12);
    cdb.SetBigEndian32(2, static_cast<std::uint32_t>(lba));
    cdb.SetBigEndian16(7, static_cast<std::uint16_t>(count));
    cdb[9] = mainSelection;
    cdb[10] = subSelection;
    return Run("ReadCD", cdb, kTimeoutShort, DataOf(buffer), false);
}

bool PhysicalDevice::ReadSubChannel(std::uint8_t format, std::uint8_t track,
                                    const ByteBuffer& buffer) {
    CommandBlock cdb(0x42, 10);
    cdb[2] = 0x40; // SubQ
    cdb[3] = format;
    cdb[6] = track; // binary, as MMC has it
    cdb.SetBigEndian16(7, AllocationLength(buffer));
    return Run("ReadSubChannel", cdb, kTimeoutShort, DataOf(buffer), false);
}

bool PhysicalDevice::SendOPC() {
    CommandBlock cdb(0x54, 10);
    cdb[1] = 0x01; // DoOPC
    return Run("SendOPC", cdb, kTimeoutOpc, nullptr, false);
}

bool PhysicalDevice::ReadDVDStructure(std::uint8_t mediaType, std::uint8_t layer,
                                      std::uint8_t format, const ByteBuffer& buffer) {
    CommandBlock cdb(0xAD, 12);
    cdb[1] = mediaType;
    cdb[6] = layer;
    cdb[7] = format;
    cdb.SetBigEndian16(8, AllocationLength(buffer));
    return Run("ReadDVDStructure", cdb, kTimeoutShort, DataOf(buffer), false);
}

bool PhysicalDevice::SendDVDStructure(std::uint8_t format, const ByteBuffer& buffer) {
    CommandBlock cdb(0xBF, 12);
    cdb[7] = format;
    cdb.SetBigEndian16(8, AllocationLength(buffer));
    return Run("SendDVDStructure", cdb, kTimeoutShort, DataOf(buffer), true);
}

bool PhysicalDevice::GetPerformance(std::uint8_t type, std::uint8_t dataType,
                                    const ByteBuffer& buffer) {
    constexpr std::uint32_t kHeader = 8;
    constexpr std::uint32_t kDescriptor = 16;
    const std::uint32_t descriptors =
        buffer.Size() > kHeader ? (buffer.Size() - kHeader) / kDescriptor : 0;
    CommandBlock cdb(0xAC, 12);
    cdb[1] = dataType;
    cdb.SetBigEndian16(8, static_cast<std::uint16_t>(std::min<std::uint32_t>(descriptors, 0xFFFF)));
    cdb[10] = type;
    return Run("GetPerformance", cdb, kTimeoutShort, DataOf(buffer), false);
}

bool PhysicalDevice::SetStreaming(const std::array<std::uint8_t, 28>& descriptor) {
    std::array<std::uint8_t, 28> data = descriptor;
    CommandBlock cdb(0xB6, 12);
    cdb.SetBigEndian16(9, data.size());
    const ByteBuffer buffer(data.data(), data.size());
    return Run("SetStreaming", cdb, kTimeoutShort, &buffer, true);
}

bool PhysicalDevice::GetConfiguration(std::uint8_t requestType, std::uint16_t firstFeature,
                                      const ByteBuffer& buffer) {
    CommandBlock cdb(0x46, 10);
    cdb[1] = requestType;
    cdb.SetBigEndian16(2, firstFeature);
    cdb.SetBigEndian16(7, AllocationLength(buffer));
    return Run("GetConfiguration", cdb, kTimeoutShort, DataOf(buffer), false);
}

bool PhysicalDevice::Inquiry(InquiryBlock& answer) {
    CommandBlock cdb(0x12, 6);
    cdb.SetBigEndian16(3, answer.size());
    const ByteBuffer buffer(answer.data(), answer.size());
    return Run("Inquiry", cdb, kTimeoutShort, &buffer, false);
}

bool PhysicalDevice::LockMedium(bool lock) {
    CommandBlock cdb(0x1E, 6);
    cdb[4] = lock ? 0x01 : 0x00;
    return Run("LockMedium", cdb, kTimeoutShort, nullptr, false);
}

bool PhysicalDevice::Write10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) {
    if (!CheckSectorCount("Write10", count)) {
        return false;
    }
    // WRITE (10) in a 12-byte block, its last two bytes zero.
    CommandBlock cdb(0x2A, 12);
    cdb.SetBigEndian32(2, static_cast<std::uint32_t>(lba));
    cdb.SetBigEndian16(7, static_cast<std::uint16_t>(count));
    return Run("Write10", cdb, kTimeoutWrite, DataOf(buffer), true);
}

bool PhysicalDevice::SendCueSheet(const MMCCueSheet& sheet) {
    std::vector<std::uint8_t> bytes(sheet.Count() * sizeof(MMCCueEntry));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), sheet.Data(), bytes.size());
    }
    CommandBlock cdb(0x5D, 10);
    cdb.SetBigEndian24(6, static_cast<std::uint32_t>(bytes.size()));
    const ByteBuffer buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return Run("SendCueSheet", cdb, kTimeoutCueSheet, DataOf(buffer), true);
}

void PhysicalDevice::Rewind() {
    Run("Rewind", CommandBlock(0x01, 6), kTimeoutShort, nullptr, false);
}

bool PhysicalDevice::FormatUnit(const FormatParameterList& list) {
    FormatParameterList data = list;
    CommandBlock cdb(0x04, 6);
    cdb[1] = 0x11; // FmtData, format code 1
    const ByteBuffer buffer(data.data(), data.size());
    return Run("FormatUnit", cdb, kTimeoutShort, &buffer, true);
}

bool PhysicalDevice::Blank(std::uint8_t blankingType) {
    CommandBlock cdb(0xA1, 12);
    cdb[1] = static_cast<std::uint8_t>(blankingType | 0x10); // Immed
    return Run("Blank", cdb, kTimeoutBlank, nullptr, false);
}

bool PhysicalDevice::SetRegionalCode(std::uint8_t region) {
    if (region < 1 || region > 8) {
        LogFailure("SetRegionalCode", KString::FromFormat(u"region %u is not 1 to 8", region));
        return false;
    }
    // The RPC structure: data length 6, then the preferred region mask, which blocks every
    // region but the chosen one.
    std::array<std::uint8_t, 8> data{};
    data[1] = 6;
    data[4] = static_cast<std::uint8_t>(~(1u << (region - 1)));
    CommandBlock cdb(0xA3, 12);
    cdb.SetBigEndian16(8, data.size());
    cdb[10] = 0x06; // key format: RPC structure
    const ByteBuffer buffer(data.data(), data.size());
    return Run("SetRegionalCode", cdb, kTimeoutShort, &buffer, true);
}

bool PhysicalDevice::ReportKey(std::uint8_t keyFormat, const ByteBuffer& buffer) {
    CommandBlock cdb(0xA4, 12);
    cdb.SetBigEndian16(8, AllocationLength(buffer));
    cdb[10] = keyFormat;
    return Run("ReportKey", cdb, kTimeoutShort, DataOf(buffer), false);
}

// --- Mode pages ---------------------------------------------------------------------------

bool PhysicalDevice::SensePage(const char* operation, std::uint8_t page,
                               std::span<std::uint8_t> area) {
    std::vector<std::uint8_t> answer(area.size(), 0);
    const ByteBuffer buffer(answer.data(), static_cast<std::uint32_t>(answer.size()));
    if (!ModeSense10(page, buffer, false)) {
        return false;
    }
    // Only what the mode data length and the page length declare is kept; the rest is zero.
    const DriveAnswer all(answer);
    const DriveAnswer mode = all.First(2 + std::size_t{all.Be16(0)});
    const DriveAnswer valid = mode.First(kModeHeaderSize + 2 + std::size_t{mode.U8(9)});
    if ((valid.U8(kModeHeaderSize) & 0x3Fu) != page) {
        LogFailure(operation, KString(u"invalid page code"));
        return false;
    }
    std::fill(answer.begin() + static_cast<std::ptrdiff_t>(valid.Size()), answer.end(),
              std::uint8_t{0});
    std::copy(answer.begin(), answer.end(), area.begin());
    return true;
}

bool PhysicalDevice::SelectPage(const char* operation, const char* reason, std::uint8_t pageCode,
                                std::span<std::uint8_t> area,
                                std::span<const std::uint8_t> pageBytes) {
    // A page never read from the drive is read first: its code, length and header are the
    // drive's own.
    if ((area[kModeHeaderSize] & 0x3Fu) != pageCode && !SensePage(operation, pageCode, area)) {
        LogFailure(operation, KString(reason));
        return false;
    }
    std::copy(pageBytes.begin() + 2, pageBytes.end(), area.begin() + kModeHeaderSize + 2);
    const std::size_t length = std::size_t{area[kModeHeaderSize + 1]} + kModeHeaderSize + 2;
    if (length > area.size()) {
        LogFailure(operation, KString(reason));
        return false;
    }
    // The mode data length and the PS bit are reserved in MODE SELECT.
    std::vector<std::uint8_t> list(area.begin(),
                                   area.begin() + static_cast<std::ptrdiff_t>(length));
    list[0] = 0;
    list[1] = 0;
    list[kModeHeaderSize] &= 0x7Fu;
    const ByteBuffer buffer(list.data(), static_cast<std::uint32_t>(list.size()));
    if (!ModeSelect10(buffer)) {
        LogFailure(operation, KString(reason));
        return false;
    }
    return true;
}

bool PhysicalDevice::GetWriteParams(WriteParametersPage& page) {
    const std::span<std::uint8_t> area(modePages_.data(), kWriteArea);
    if (!SensePage("GetWriteParams", WriteParametersPage::kPageCode, area)) {
        return false;
    }
    std::memcpy(page.bytes, area.data() + kModeHeaderSize, WriteParametersPage::kSize);
    return true;
}

bool PhysicalDevice::SetWriteParams(const WriteParametersPage& page) {
    return SelectPage("SetWriteParams", "error writing 05 page", WriteParametersPage::kPageCode,
                      std::span<std::uint8_t>(modePages_.data(), kWriteArea), page.bytes);
}

bool PhysicalDevice::GetErrorRecoveryParams(ErrorRecoveryPage& page) {
    const std::span<std::uint8_t> area(modePages_.data() + kWriteArea, kErrorArea);
    if (!SensePage("GetErrorRecoveryParams", ErrorRecoveryPage::kPageCode, area)) {
        return false;
    }
    std::memcpy(page.bytes, area.data() + kModeHeaderSize, ErrorRecoveryPage::kSize);
    return true;
}

bool PhysicalDevice::SetErrorRecoveryParams(const ErrorRecoveryPage& page) {
    return SelectPage(
        "SetErrorRecoveryParams", "error writing 01 page", ErrorRecoveryPage::kPageCode,
        std::span<std::uint8_t>(modePages_.data() + kWriteArea, kErrorArea), page.bytes);
}

// --- Waiting for the drive ----------------------------------------------------------------

bool PhysicalDevice::WaitForReady(std::int32_t totalMs, std::int32_t pollMs) {
    constexpr std::uint32_t kReadyTimeoutMs = 5000;
    constexpr std::int64_t kLatePollMs = 1500;
    LogPrintf("WaitForReady...");
    // A poll of 0 would spin without using up the time.
    const std::int64_t poll = std::max<std::int32_t>(pollMs, 1);
    std::int64_t left = totalMs;
    const auto timeIsOut = [this] {
        LogFailure("WaitForReady", KString(u"time is out"));
        return false;
    };

    if (slowReady_ || earlyPoll_) {
        do {
            Sleep(static_cast<std::uint32_t>(kLatePollMs));
            left -= kLatePollMs;
            if (left < 0) {
                break;
            }
            TestUnitReady(kReadyTimeoutMs);
        } while (LastAsc() == kAscNotReady);
    }

    // DVD-RAM answers disc information at once; the others hold it back until they are ready.
    if (GetMediumType().IsNot(MediumCode::DvdRam)) {
        for (;;) {
            if (left < 0) {
                return timeIsOut();
            }
            DiscInformationBlock info;
            ReadDiscInformation(info);
            if (LastAsc() != kAscNotReady) {
                break;
            }
            Sleep(static_cast<std::uint32_t>(poll));
            left -= poll;
        }
    }

    if (!TestUnitReady(kReadyTimeoutMs)) {
        do {
            Sleep(static_cast<std::uint32_t>(poll));
            left -= poll;
            if (left < 0) {
                return timeIsOut();
            }
            TestUnitReady(kReadyTimeoutMs);
        } while (LastAsc() == kAscNotReady);

        std::uint8_t asc = 0;
        do {
            SenseData sense;
            RequestSense(sense);
            left -= poll;
            if (left < 0) {
                return timeIsOut();
            }
            asc = sense.bytes[0] == 0xF0 ? kAscNotReady : SenseCode::FromSenseData(sense).asc;
            if (asc == kAscNotReady) {
                Sleep(static_cast<std::uint32_t>(poll));
            }
        } while (asc != 0);
    }
    return true;
}

std::uint16_t CapabilitiesField(const CapabilitiesBlock& block, std::size_t pageByte) {
    const std::size_t at = PhysicalDevice::kModeHeaderSize + pageByte;
    return at + 2 <= block.size() ? HostField16(block.data() + at) : 0;
}

} // namespace DrvLib
