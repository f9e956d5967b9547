// What a drive can do: the current profile, the capability words, write modes, speeds and the
// extended identity, from GET CONFIGURATION features, mode page 2Ah and GET PERFORMANCE.
#include "api/CallRecords.h"
#include "drives/DriveAnswer.h"
#include "drives/PhysicalDevice.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

namespace DrvLib {
namespace {

constexpr std::uint16_t kFeatureProfileList = 0x0000;
constexpr std::uint32_t kProfileListSize = 268;
constexpr std::uint32_t kFeatureSize = 16;
constexpr int kProfileListTries = 5;

// Page bytes of the capabilities page.
constexpr std::size_t kPageReadSupport = 2;
constexpr std::size_t kPageWriteSupport = 3;
constexpr std::size_t kPageWriteFeatures = 4;
constexpr std::size_t kPageLoader = 6;
constexpr std::size_t kPageMaxReadSpeed = 8;
constexpr std::size_t kPageVolumeLevels = 10;
constexpr std::size_t kPageBufferSize = 12;
constexpr std::size_t kPageReadSpeed = 14;
constexpr std::size_t kPageMaxWriteSpeed = 18;
constexpr std::size_t kPageWriteSpeed = 20;
// The 16-bit fields of the page that come back in host order.
constexpr std::size_t kPageWordFields[] = {8, 10, 12, 14, 18, 20, 22, 28};

// Speed lists step down from the fastest speed; a drive whose answers never settle must not
// keep the search going, so it ends after this many rounds.
constexpr int kMaxSpeedRounds = 512;
constexpr std::int32_t kCdSpeedStep = 176;
constexpr std::int32_t kDvdSpeedStep = 700;

// One feature as GET CONFIGURATION gave it. Only the bytes that the answer's data length and
// the descriptor's additional length declare are read.
class FeatureReply {
public:
    FeatureReply(PhysicalDevice& device, std::uint16_t code, std::uint32_t size) {
        buffer_.Allocate(size);
        present_ = device.GetFeature(code, buffer_);
    }

    bool Present() const { return present_; }
    // The answer from its header on.
    DriveAnswer Answer() const {
        const DriveAnswer all(buffer_.Span());
        return all.First(4 + std::size_t{all.Be32(0)});
    }
    DriveAnswer Descriptor() const {
        const DriveAnswer answer = Answer();
        return answer.Part(8, 4 + std::size_t{answer.U8(11)});
    }
    bool Current() const { return present_ && Descriptor().Bit(2, 0); }
    // Bit 0 of descriptor byte 4 and of byte 6: the write (or second) support bits.
    bool W() const { return present_ && Descriptor().Bit(4, 0); }
    bool W6() const { return present_ && Descriptor().Bit(6, 0); }
    bool AnyNonZero(std::size_t from, std::size_t count) const {
        return present_ && Descriptor().AnyNonZero(from, count);
    }

private:
    ByteBuffer buffer_;
    bool present_ = false;
};

// The profile list of a GetFeature answer: 4-byte descriptors from byte 12 on.
bool HasProfile(const FeatureReply& list, std::initializer_list<std::uint16_t> profiles) {
    const DriveAnswer descriptors = list.Descriptor().From(4);
    for (std::size_t at = 0; at + 4 <= descriptors.Size(); at += 4) {
        const std::uint16_t profile = descriptors.Be16(at);
        if (std::find(profiles.begin(), profiles.end(), profile) != profiles.end()) {
            return true;
        }
    }
    return false;
}

template <std::size_t N>
void SetText(char16_t (&field)[N], const char16_t* text) {
    SetRecordText(field, std::u16string_view(text));
}

constexpr const char16_t* kPhysicalInterfaces[] = {
    u"Unspecified", u"SCSI",         u"ATAPI", u"IEEE 1394-1995", u"IEEE 1394a", u"Fiber Channel",
    u"IEEE 1394b",  u"Serial ATAPI", u"USB",
};

constexpr const char16_t* kLoaderTypes[] = {
    u"Caddy",
    u"Tray",
    u"Pop-up",
    u"Reserved1",
    u"Changer with individually changeable discs",
    u"Changer using a Magazine mechanism",
    u"Reserved2",
    u"Reserved3",
};

std::int32_t ToSpeed(std::uint32_t kbPerSecond) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(kbPerSecond, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

bool PhysicalDevice::GetFeature(std::uint16_t code, const ByteBuffer& buffer) {
    constexpr std::uint8_t kOneFeature = 2;
    if (!GetConfiguration(kOneFeature, code, buffer)) {
        LogFailure("GetFeature", KString(u"GetConfiguration failure"));
        return false;
    }
    const DriveAnswer answer(buffer.Span());
    if (answer.Be32(0) <= 4) {
        LogFailure("GetFeature", KString::FromFormat(u"no feature %04X", code));
        return false;
    }
    const std::uint16_t found = answer.Be16(8);
    if (found != code) {
        LogFailure("GetFeature",
                   KString::FromFormat(u"invalid feature code. %04X expected, but %04X found.",
                                       code, found));
        return false;
    }
    return true;
}

MediumType PhysicalDevice::GetMediumType() {
    const FeatureReply profiles(*this, kFeatureProfileList, kProfileListSize);
    if (!profiles.Present()) {
        return MediumCode::Unknown;
    }
    return MediumTypeOfProfile(profiles.Answer().Be16(6));
}

bool PhysicalDevice::IsPseudoOverwriteCurrent() {
    return FeatureReply(*this, 0x0038, kFeatureSize).Current();
}

bool PhysicalDevice::GetCDDVDCapabilities(CapabilitiesBlock& capabilities) {
    capabilities.fill(0);
    const ByteBuffer buffer(capabilities.data(), static_cast<std::uint32_t>(capabilities.size()));
    if (!ModeSense10(kCapabilitiesPageCode, buffer, false)) {
        LogFailure("GetCDDVDCapabilities", KString(u"error reading 2A page"));
        return false;
    }
    // What lies past the mode data length or the page length is not the drive's: zero.
    const DriveAnswer all(capabilities);
    const DriveAnswer mode = all.First(2 + std::size_t{all.Be16(0)});
    const DriveAnswer page = mode.First(kModeHeaderSize + 2 + std::size_t{mode.U8(9)});
    if ((page.U8(kModeHeaderSize) & 0x3Fu) != kCapabilitiesPageCode) {
        LogFailure("GetCDDVDCapabilities", KString(u"invalid page code"));
        return false;
    }
    std::array<std::uint16_t, std::size(kPageWordFields)> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = page.Be16(kModeHeaderSize + kPageWordFields[i]);
    }
    std::fill(capabilities.begin() + static_cast<std::ptrdiff_t>(page.Size()), capabilities.end(),
              std::uint8_t{0});
    for (std::size_t i = 0; i < words.size(); ++i) {
        SetHostField16(capabilities.data() + kModeHeaderSize + kPageWordFields[i], words[i]);
    }
    return true;
}

// --- Speeds -------------------------------------------------------------------------------

namespace {

// A speed field of the capabilities page.
bool ReadSpeedField(PhysicalDevice& device, std::size_t pageByte, std::int32_t& kbPerSecond) {
    CapabilitiesBlock capabilities;
    if (!device.GetCDDVDCapabilities(capabilities)) {
        return false;
    }
    kbPerSecond = CapabilitiesField(capabilities, pageByte);
    return true;
}

} // namespace

bool PhysicalDevice::GetMaxDeviceWriteSpeed(std::int32_t& kbPerSecond) {
    return ReadSpeedField(*this, kPageMaxWriteSpeed, kbPerSecond);
}

bool PhysicalDevice::GetMaxDeviceReadSpeed(std::int32_t& kbPerSecond) {
    return ReadSpeedField(*this, kPageMaxReadSpeed, kbPerSecond);
}

bool PhysicalDevice::GetDeviceReadSpeed(std::int32_t& kbPerSecond) {
    return ReadSpeedField(*this, kPageReadSpeed, kbPerSecond);
}

bool PhysicalDevice::GetDeviceWriteSpeed(std::int32_t& kbPerSecond) {
    return ReadSpeedField(*this, kPageWriteSpeed, kbPerSecond);
}

bool PhysicalDevice::SetDeviceReadSpeed(std::int32_t kbPerSecond) {
    std::int32_t writeSpeed = 0;
    GetDeviceWriteSpeed(writeSpeed);
    return SetCDSpeed(kbPerSecond, writeSpeed);
}

bool PhysicalDevice::SetDeviceWriteSpeed(std::int32_t kbPerSecond) {
    const MediumType medium = GetMediumType();
    if (medium.IsCD() || medium.Is(MediumCode::Unknown)) {
        std::int32_t readSpeed = 0;
        GetDeviceReadSpeed(readSpeed);
        return SetCDSpeed(readSpeed, kbPerSecond);
    }
    // One performance descriptor over the whole medium; sizes in KB per 1000 ms are KB/s.
    constexpr std::uint32_t kUnknown = 0x7FFFFFFF;
    constexpr std::uint32_t kOneSecond = 1000;
    std::uint32_t blocks = 0;
    const std::uint32_t endLba =
        GetFormatCapacity(&blocks, nullptr, nullptr) && blocks > 0 ? blocks - 1 : kUnknown;
    std::int32_t readSpeed = 0;
    const std::uint32_t readSize =
        GetDeviceReadSpeed(readSpeed) ? static_cast<std::uint32_t>(readSpeed) : kUnknown;
    std::array<std::uint8_t, 28> descriptor{};
    const auto put32 = [&descriptor](std::size_t at, std::uint32_t value) {
        descriptor[at] = static_cast<std::uint8_t>(value >> 24);
        descriptor[at + 1] = static_cast<std::uint8_t>(value >> 16);
        descriptor[at + 2] = static_cast<std::uint8_t>(value >> 8);
        descriptor[at + 3] = static_cast<std::uint8_t>(value);
    };
    put32(4, 0);
    put32(8, endLba);
    put32(12, readSize);
    put32(16, kOneSecond);
    put32(20, static_cast<std::uint32_t>(std::max<std::int32_t>(kbPerSecond, 0)));
    put32(24, kOneSecond);
    SetStreaming(descriptor);
    return true;
}

bool PhysicalDevice::GetWriteSpeeds(DeviceSpeedSet& speeds) {
    const MediumType medium = GetMediumType();
    if (!medium.IsCD() && medium.IsNot(MediumCode::Unknown)) {
        constexpr std::uint32_t kPerformanceSize = 520;
        constexpr std::uint8_t kWriteSpeedDescriptors = 0x03;
        ByteBuffer buffer;
        buffer.Allocate(kPerformanceSize);
        if (!GetPerformance(kWriteSpeedDescriptors, 0, buffer)) {
            return false;
        }
        // Descriptors of 16 bytes after the 8-byte header, as many as the data length holds.
        const DriveAnswer all(buffer.Span());
        const DriveAnswer answer = all.First(4 + std::size_t{all.Be32(0)});
        for (std::size_t at = 8; at + 16 <= answer.Size(); at += 16) {
            speeds.insert(ToSpeed(answer.Be32(at + 12)));
        }
        return true;
    }
    if (!speeds.empty()) {
        return true;
    }
    std::int32_t tried = 0;
    GetMaxDeviceWriteSpeed(tried);
    std::int32_t readSpeed = 0;
    GetDeviceReadSpeed(readSpeed);
    DeviceSpeed last = 0;
    for (int round = 0; round < kMaxSpeedRounds && DeviceSpeed::Greater(tried, 0); ++round) {
        SetCDSpeed(readSpeed, tried);
        std::int32_t current = 0;
        GetDeviceWriteSpeed(current);
        if (DeviceSpeed::NotEqual(current, last)) {
            speeds.insert(current);
            last = current;
            tried = current;
        } else if (tried > kCdSpeedStep) {
            tried -= kCdSpeedStep;
        } else {
            break;
        }
    }
    return true;
}

bool PhysicalDevice::GetReadSpeeds(DeviceSpeedSet& speeds) {
    if (!speeds.empty()) {
        return true;
    }
    std::int32_t tried = 0;
    GetMaxDeviceReadSpeed(tried);
    const std::int32_t step = GetMediumType().IsDVD() ? kDvdSpeedStep : kCdSpeedStep;
    DeviceSpeed last = 0;
    for (int round = 0; round < kMaxSpeedRounds && DeviceSpeed::Greater(tried, 0); ++round) {
        if (!SetCDSpeed(tried, 0xFFFF)) {
            return false;
        }
        std::int32_t current = 0;
        GetDeviceReadSpeed(current);
        if (DeviceSpeed::NotEqual(current, last)) {
            speeds.insert(current);
            last = current;
            tried = current;
        } else if (tried > step) {
            tried -= step;
        } else {
            break;
        }
    }
    return true;
}

// --- Capabilities -------------------------------------------------------------------------

bool PhysicalDevice::GetCapabilities(std::uint32_t* word0, std::uint32_t* word1,
                                     std::uint32_t mask0, std::uint32_t mask1) {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
    if (word0 != nullptr) {
        *word0 = 0;
    }
    if (word1 != nullptr) {
        *word1 = 0;
    }
    std::optional<FeatureReply> profiles;
    for (int attempt = 0; attempt < kProfileListTries; ++attempt) {
        profiles.emplace(*this, kFeatureProfileList, kProfileListSize);
        if (profiles->Present()) {
            break;
        }
    }
    if (!profiles->Present()) {
        LogFailure("GetCapabilities", KString(u"error reading profile list"));
        return false;
    }
    CapabilitiesBlock capabilities;
    if (!GetCDDVDCapabilities(capabilities)) {
        LogFailure("GetCapabilities", KString(u"error reading capabilities page"));
        return false;
    }

    const DriveAnswer page = DriveAnswer(capabilities).From(kModeHeaderSize);
    struct PageBit {
        std::size_t byte;
        unsigned bit;
        std::uint32_t word0;
        std::uint32_t word1;
    };
    static constexpr PageBit kPageBits[] = {
        {kPageReadSupport, 0, 0x00000001, 0},   // CD-R read
        {kPageReadSupport, 1, 0x00000002, 0},   // CD-RW read
        {kPageReadSupport, 3, 0x00000004, 0},   // DVD-ROM read
        {kPageReadSupport, 4, 0x00000018, 0},   // DVD-R read
        {kPageReadSupport, 5, 0x00000020, 0},   // DVD-RAM read
        {kPageWriteSupport, 0, 0x00080000, 0},  // CD-R write
        {kPageWriteSupport, 1, 0x00100000, 0},  // CD-RW write
        {kPageWriteSupport, 4, 0x00600000, 0},  // DVD-R write
        {kPageWriteSupport, 5, 0x00800000, 0},  // DVD-RAM write
        {kPageWriteSupport, 2, 0, 0x00000010},  // test write
        {kPageWriteFeatures, 7, 0, 0x00000020}, // buffer underrun protection
        {kPageWriteFeatures, 6, 0, 0x00000080}, // multi-session
    };
    for (const PageBit& bit : kPageBits) {
        if (page.Bit(bit.byte, bit.bit)) {
            w0 |= bit.word0;
            w1 |= bit.word1;
        }
    }

    // Features are asked only for the bits the caller wants.
    const auto asked = [mask0, mask1](std::uint32_t bits0, std::uint32_t bits1) {
        return (mask0 & bits0) != 0 || (mask1 & bits1) != 0;
    };
    const auto feature = [this](std::uint16_t code, std::uint32_t size = kFeatureSize) {
        return FeatureReply(*this, code, size);
    };
    if (asked(0x030000C0, 0)) {
        const auto f = feature(0x002A); // DVD+RW
        w0 |= f.Present() ? 0x000000C0u : 0u;
        w0 |= f.W() ? 0x03000000u : 0u;
    }
    if (asked(0, 0x00002800)) {
        const auto f = feature(0x003B); // DVD+R dual layer
        w1 |= f.Present() ? 0x00000800u : 0u;
        w1 |= f.W() ? 0x00002000u : 0u;
    }
    if (asked(0, 0x00005000)) {
        const auto f = feature(0x003A); // DVD+RW dual layer
        w1 |= f.Present() ? 0x00001000u : 0u;
        w1 |= f.W() ? 0x00004000u : 0u;
    }
    if (asked(0x00000100, 0)) {
        const auto f = feature(0x001F); // DVD read
        w0 |= f.W6() ? 0x00000100u : 0u;
    }
    if (asked(0x04000100, 0) && HasProfile(*profiles, {0x0015, 0x0016})) {
        w0 |= 0x04000100u; // DVD-R dual layer
    }
    if (asked(0x00040000, 0x00000008)) {
        if (feature(0x0027).Present()) { // CD-RW CAV write
            w0 |= 0x00040000u;
            w1 |= 0x00000008u;
        }
    }
    if (asked(0x00001C00, 0)) {
        const auto f = feature(0x0040, 40); // BD read: class bitmaps of BD-RE, BD-R, BD-ROM
        w0 |= f.AnyNonZero(24, 8) ? 0x00001000u : 0u;
        w0 |= f.AnyNonZero(16, 8) ? 0x00000400u : 0u;
        w0 |= f.AnyNonZero(8, 8) ? 0x00000800u : 0u;
    }
    if (asked(0x30000000, 0)) {
        const auto f = feature(0x0041, 32); // BD write: class bitmaps of BD-RE, BD-R
        w0 |= f.AnyNonZero(16, 8) ? 0x10000000u : 0u;
        w0 |= f.AnyNonZero(8, 8) ? 0x20000000u : 0u;
    }
    if (asked(0x0000E000, 0)) {
        const auto f = feature(0x0050); // HD DVD read
        w0 |= f.Present() ? 0x00008000u : 0u;
        w0 |= f.W() ? 0x00002000u : 0u;
        w0 |= f.W6() ? 0x00004000u : 0u;
    }
    if (asked(0xC0000000, 0)) {
        const auto f = feature(0x0051); // HD DVD write
        w0 |= f.W() ? 0x40000000u : 0u;
        w0 |= f.W6() ? 0x80000000u : 0u;
    }
    if (asked(0x00020000, 0x00000004)) {
        const auto f = feature(0x0028); // MRW
        w0 |= f.Present() ? 0x00020000u : 0u;
        w1 |= f.W() ? 0x00000004u : 0u;
    }
    struct PresenceFeature {
        std::uint32_t mask1;
        std::uint16_t code;
    };
    static constexpr PresenceFeature kPresenceFeatures[] = {
        {0x00000040, 0x0101}, // SMART
        {0x00000400, 0x0107}, // real-time streaming
        {0x00000100, 0x010B}, // disc control blocks
        {0x00000200, 0x0024}, // hardware defect management
        {0x00008000, 0x0033}, // layer jump recording
    };
    for (const PresenceFeature& f : kPresenceFeatures) {
        if (asked(0, f.mask1) && feature(f.code).Present()) {
            w1 |= f.mask1;
        }
    }

    if (word0 != nullptr) {
        *word0 = w0 & mask0;
    }
    if (word1 != nullptr) {
        *word1 = w1 & mask1;
    }
    return true;
}

bool PhysicalDevice::GetWriteModes(WriteModeFlags* modes) {
    if (modes == nullptr) {
        return false;
    }
    modes->Clear();
    modes->cdTextRead = FeatureReply(*this, 0x001E, kFeatureSize).W() ? 1 : 0;        // CD read
    modes->rwSubChannelWrite = FeatureReply(*this, 0x002E, kFeatureSize).W() ? 1 : 0; // mastering
    WriteParametersPage kept;
    if (!GetWriteParams(kept)) {
        return true;
    }
    // Each mode is offered to the drive; the page it had is put back afterwards.
    struct Trial {
        std::uint8_t writeType;
        std::uint8_t dataBlockType;
        std::uint8_t WriteModeFlags::*flag;
    };
    static constexpr Trial kTrials[] = {
        {WriteParametersPage::kRaw, 0, &WriteModeFlags::raw2352},
        {WriteParametersPage::kRaw, 1, &WriteModeFlags::rawPq},
        {WriteParametersPage::kRaw, 2, &WriteModeFlags::rawPwPacked},
        {WriteParametersPage::kRaw, 3, &WriteModeFlags::rawPw},
        {WriteParametersPage::kPacket, 8, &WriteModeFlags::packetMode1},
    };
    for (const Trial& trial : kTrials) {
        WriteParametersPage page = kept;
        page.SetWriteType(trial.writeType);
        page.SetDataBlockType(trial.dataBlockType);
        modes->*trial.flag = SetWriteParams(page) ? 1 : 0;
    }
    SetWriteParams(kept);
    return true;
}

// --- Identity -----------------------------------------------------------------------------

bool PhysicalDevice::GetDeviceDetails(tagExtendedDeviceInformation& details) {
    const DeviceRecord& record = GetDeviceRecord();
    const KString name =
        KString(RecordFieldText(record.vendor)) + u' ' + KString(RecordFieldText(record.product));
    SetRecordText(details.Name, name.View());
    SetRecordText(details.Revision, KString(RecordFieldText(record.revision)).View());

    const FeatureReply core(*this, 0x0001, 20);
    if (core.Present()) {
        const std::uint32_t standard = core.Descriptor().Be32(4);
        if (standard < std::size(kPhysicalInterfaces)) {
            SetText(details.PhysicalInterface, kPhysicalInterfaces[standard]);
        }
    }

    const FeatureReply serial(*this, 0x0108, 140);
    if (serial.Present()) {
        const DriveAnswer descriptor = serial.Descriptor();
        const DriveAnswer text = descriptor.Part(4, descriptor.U8(3));
        if (descriptor.U8(3) != 0) {
            const auto bytes = text.Bytes();
            const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
            KString number(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::size_t>(end - bytes.begin())));
            SetRecordText(details.SerialNumber, number.Trim().View());
        }
    }

    CapabilitiesBlock capabilities;
    if (GetCDDVDCapabilities(capabilities)) {
        details.BufferSize = CapabilitiesField(capabilities, kPageBufferSize);
        details.NumberOfVolumeLevels = CapabilitiesField(capabilities, kPageVolumeLevels);
        const std::uint8_t loader =
            static_cast<std::uint8_t>(capabilities[kModeHeaderSize + kPageLoader] >> 5);
        SetText(details.LoaderType, kLoaderTypes[loader]);
    }

    std::array<std::uint8_t, 8> rpc{};
    constexpr std::uint8_t kRpcState = 0x08;
    const ByteBuffer rpcBuffer(rpc.data(), rpc.size());
    if (ReportKey(kRpcState, rpcBuffer)) {
        details.RegionCode = 0;
        const std::uint8_t typeCode = rpc[4] >> 6;
        if (typeCode != 0) {
            details.RegionCodeChangesLeft = rpc[4] & 0x07;
            // The first region the drive does not block.
            details.RegionCode = 1 + std::countr_one(rpc[5]);
        } else {
            details.RegionCodeChangesLeft = 5;
        }
    }

    ErrorRecoveryPage recovery;
    if (!GetErrorRecoveryParams(recovery)) {
        return false;
    }
    details.ReadRetryCount = recovery.ReadRetryCount();
    return true;
}

} // namespace DrvLib
