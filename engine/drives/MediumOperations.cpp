#include "drives/MediumOperations.h"

#include "drives/DiscInfoFields.h"
#include "drives/DriveAnswer.h"
#include "drives/MMDevice.h"
#include "drives/SenseCode.h"
#include "filesys/DiscFields.h"
#include "foundation/EErrorCode.h"
#include "foundation/ILogger.h"
#include "foundation/KException.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace DrvLib {
namespace {

constexpr std::uint8_t kTrackAddress = 1;
constexpr std::uint8_t kSessionAddress = 2;
constexpr std::uint32_t kTocBufferSize = 796; // header and 99 entries
constexpr std::size_t kTocHeader = 4;
constexpr std::size_t kTocEntry = 8;
constexpr std::uint32_t kSectorSize = 2048;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

// The disc information, or a block of zeros when the drive does not answer.
struct DiscInfo {
    DiscInformationBlock block{};
    bool read = false;

    explicit DiscInfo(MMDevice& device) : read(device.ReadDiscInformation(block)) {
        if (!read) {
            block.fill(0);
        }
    }
    DiscInfoFields Fields() const { return DiscInfoFields(block); }
};

// READ TRACK INFORMATION into a block of zeros when it fails.
bool ReadTrack(MMDevice& device, std::uint16_t number, std::uint8_t addressType,
               TrackInformationBlock& info) {
    if (device.ReadTrackInformation(number, info, addressType)) {
        return true;
    }
    info.fill(0);
    return false;
}

// GET FORMAT CAPACITY's block count, or none.
bool FormatCapacity(MMDevice& device, std::uint32_t& blocks) {
    blocks = 0;
    return device.GetFormatCapacity(&blocks, nullptr, nullptr);
}

// A sum of two counts a drive reported; it cannot pass the 32-bit range.
std::uint32_t SaturatedSum(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t sum = std::uint64_t{a} + b;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t Difference(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : 0;
}

// Free blocks + track start of the session's track, when the drive answers.
bool SessionEnd(MMDevice& device, std::uint16_t session, std::uint32_t& end) {
    TrackInformationBlock info{};
    if (!ReadTrack(device, session, kSessionAddress, info)) {
        return false;
    }
    const TrackInfoFields track(info);
    end = SaturatedSum(track.FreeBlocks(), track.TrackStart());
    return true;
}

// One 2048-byte sector, zeroed first.
bool ReadSector(MMDevice& device, std::uint32_t lba, std::array<std::uint8_t, kSectorSize>& out) {
    out.fill(0);
    const ByteBuffer buffer(out.data(), kSectorSize);
    return lba <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) &&
           device.Read10(static_cast<std::int32_t>(lba), 1, buffer);
}

// The ISO 9660 part of GetFileSystemEnd: true when a descriptor was found.
bool FindIsoVolumeEnd(MMDevice& device, std::uint32_t& blocks, std::int32_t& error) {
    constexpr std::uint32_t kFirst = 16;
    constexpr std::uint32_t kLast = 32;
    std::array<std::uint8_t, kSectorSize> sector{};
    for (std::uint32_t lba = kFirst; lba <= kLast; ++lba) {
        if (!ReadSector(device, lba, sector)) {
            error = GetDeviceErrorCode(device);
            return false;
        }
        const std::uint8_t type = sector[0];
        if (std::memcmp(sector.data() + 1, "CD001", 5) == 0 && (type == 1 || type == 2)) {
            blocks = FileSys::Le32(sector.data() + 80);
            return true;
        }
    }
    return false;
}

// The UDF part: the end of the partitions that the main volume descriptor sequence names.
bool FindUdfPartitionEnd(MMDevice& device, std::uint32_t& blocks, std::int32_t& error) {
    constexpr std::uint32_t kAnchor = 256;
    constexpr std::uint16_t kAnchorTag = 2;
    constexpr std::uint16_t kPartitionTag = 5;
    constexpr std::uint16_t kTerminatorTag = 8;
    // The sequence's third descriptor is where the engine's own writer puts the partition;
    // other writers order the sequence differently, so the whole (short) sequence is walked.
    constexpr std::uint32_t kMinSequence = 3;
    constexpr std::uint32_t kMaxSequence = 16;
    std::array<std::uint8_t, kSectorSize> sector{};
    if (!ReadSector(device, kAnchor, sector)) {
        error = GetDeviceErrorCode(device);
        return false;
    }
    if (FileSys::Le16(sector.data()) != kAnchorTag) {
        return false;
    }
    const std::uint32_t sequenceBytes = FileSys::Le32(sector.data() + 16);
    const std::uint32_t location = FileSys::Le32(sector.data() + 20);
    if (location >
        static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) - kMaxSequence) {
        return false;
    }
    const std::uint32_t length =
        std::clamp(sequenceBytes / kSectorSize, kMinSequence, kMaxSequence);
    bool found = false;
    std::uint64_t end = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (!ReadSector(device, location + i, sector)) {
            if (!found) {
                error = GetDeviceErrorCode(device);
            }
            break;
        }
        const std::uint16_t tag = FileSys::Le16(sector.data());
        if (tag == kTerminatorTag) {
            break;
        }
        if (tag == kPartitionTag) {
            const std::uint64_t partitionEnd = std::uint64_t{FileSys::Le32(sector.data() + 188)} +
                                               FileSys::Le32(sector.data() + 192);
            end = std::max(end, partitionEnd);
            found = true;
        }
    }
    if (!found || end > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    blocks = static_cast<std::uint32_t>(end);
    return true;
}

MSF MsfOf(std::uint32_t packed) {
    return MSF(static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
               static_cast<std::uint8_t>(packed));
}

} // namespace

std::uint16_t CountSessions(MMDevice& device) {
    const DiscInfo disc(device);
    const DiscInfoFields fields = disc.Fields();
    if (!disc.read || fields.DiscStatus() == DiscInfoFields::kEmpty) {
        return 0;
    }
    return fields.RecordedSessions();
}

std::uint16_t CountTracks(MMDevice& device) {
    const DiscInfo disc(device);
    const DiscInfoFields fields = disc.Fields();
    if (!disc.read || fields.DiscStatus() == DiscInfoFields::kEmpty) {
        return 0;
    }
    return fields.RecordedLastTrack();
}

bool ReadTrackInformationOrTOC(MMDevice& device, std::uint16_t track, TrackInformationBlock& info) {
    return ReadTrack(device, track, kTrackAddress, info) || TrackInfoFromTOC(device, track, info);
}

bool TrackInfoFromTOC(MMDevice& device, std::uint16_t track, TrackInformationBlock& info) {
    info.fill(0);
    ByteBuffer buffer;
    buffer.Allocate(kTocBufferSize);
    if (track == 0 || !device.ReadTOC(0, buffer, 0, false, 0)) {
        return false;
    }
    const DriveAnswer all(buffer.Span());
    const DriveAnswer toc = all.First(2 + std::size_t{all.Be16(0)});
    const std::size_t entries = toc.Size() > kTocHeader ? (toc.Size() - kTocHeader) / kTocEntry : 0;
    // The entry after the track's gives its end: the next track or the lead-out.
    if (std::size_t{track} >= entries) {
        return false;
    }
    const std::size_t at = kTocHeader + (std::size_t{track} - 1) * kTocEntry;
    const std::uint32_t start = toc.Be32(at + 4);
    const std::uint32_t next = toc.Be32(at + kTocEntry + 4);
    if (next < start) {
        return false;
    }
    TrackInfoFields::Build(info, track, track, toc.U8(at + 1) & 0x0Fu, start, next - start);
    return true;
}

bool IsDeviceBusy(const MMDevice& device) {
    return device.GetLastStatus().IsBusy();
}

std::int32_t QueryDiscNotEmpty(MMDevice& device, bool* notEmpty) {
    if (notEmpty == nullptr) {
        return ERR_SDK_ERROR_GENERAL;
    }
    const DiscInfo disc(device);
    if (!disc.read) {
        return GetDeviceErrorCode(device);
    }
    *notEmpty = disc.Fields().DiscStatus() != DiscInfoFields::kEmpty;
    return ERR_SDK_ERROR_NO;
}

std::uint32_t GetMediumCapacity(MMDevice& device) {
    const std::uint16_t sessions = CountSessions(device);
    const MediumType medium = device.GetMediumType();
    const DiscInfo disc(device);
    std::uint32_t capacity = 0;

    if (medium.IsCD()) {
        constexpr std::uint8_t kAtipFormat = 4;
        constexpr std::int32_t kSmallestDisc = 20000;
        std::array<std::uint8_t, 26> atip{};
        const ByteBuffer buffer(atip.data(), static_cast<std::uint32_t>(atip.size()));
        if (device.ReadTOC(kAtipFormat, buffer, 0, true, 0)) {
            const DriveAnswer all(atip);
            const DriveAnswer answer = all.First(2 + std::size_t{all.Be16(0)});
            // The last possible lead-out start as an address: the lead-out begins there, so
            // the blocks before it are the capacity.
            const std::int32_t frames = MsfToFrames(answer.U8(12), answer.U8(13), answer.U8(14));
            capacity = static_cast<std::uint32_t>(std::max(frames - 150, 0));
            if (frames >= kSmallestDisc) {
                return capacity;
            }
            std::uint32_t lastLba = 0;
            if (device.ReadCapacity(&lastLba, nullptr) && lastLba != kUnknownSize &&
                lastLba + 1 > capacity) {
                capacity = lastLba + 1;
            }
        } else {
            std::uint32_t blocks = 0;
            std::uint32_t end = 0;
            if (FormatCapacity(device, blocks)) {
                capacity = blocks;
                if (blocks == 0xFFFD0001u) {
                    capacity = SessionEnd(device, static_cast<std::uint16_t>(sessions + 1), end) ||
                                       SessionEnd(device, sessions, end)
                                   ? end
                                   : 0;
                }
            } else if (SessionEnd(device, sessions, end)) {
                return end;
            } else if (FormatCapacity(device, blocks)) {
                return blocks;
            }
            if (capacity == kUnknownSize) {
                return GetMediumUsedBlocks(device);
            }
        }
    }

    TrackInformationBlock info{};
    if (ReadTrack(device, disc.Fields().LastTrackOfLastSession(), kTrackAddress, info)) {
        const TrackInfoFields track(info);
        std::uint32_t blocks = 0;
        if (medium.IsDVD() && medium.IsRewritable() && FormatCapacity(device, blocks)) {
            return blocks;
        }
        if (medium.IsBD() && medium.IsRewritable()) {
            return track.TrackSize();
        }
        if (disc.Fields().DiscStatus() != DiscInfoFields::kComplete && track.NextWritableValid()) {
            capacity = SaturatedSum(track.FreeBlocks(), track.NextWritableAddress());
        } else if (track.LastRecordedValid()) {
            capacity = SaturatedSum(track.LastRecordedAddress(), 1);
        } else {
            capacity = SaturatedSum(track.TrackStart(), track.TrackSize());
        }
    } else if (std::uint32_t blocks = 0;
               medium.IsOverwritable() && FormatCapacity(device, blocks)) {
        return blocks;
    }
    return capacity;
}

std::uint32_t GetMediumUsedBlocks(MMDevice& device) {
    const std::uint16_t tracks = CountTracks(device);
    if (tracks == 0) {
        return 0;
    }
    TrackInformationBlock info{};
    if (ReadTrack(device, static_cast<std::uint16_t>(tracks + 1), kTrackAddress, info)) {
        const TrackInfoFields track(info);
        return track.NextWritableValid() ? track.NextWritableAddress() : track.TrackSize();
    }
    const MediumType medium = device.GetMediumType();
    const std::uint16_t sessions = CountSessions(device);
    if (medium.IsOverwritable() && ReadTrack(device, sessions, kSessionAddress, info)) {
        std::uint32_t end = 0;
        return GetFileSystemEnd(device, end) == ERR_SDK_ERROR_NO ? end : 0;
    }
    std::uint32_t lastLba = 0;
    if (device.ReadCapacity(&lastLba, nullptr)) {
        if (lastLba < 0x7F000001u) {
            return lastLba + 1;
        }
        std::uint32_t blocks = 0;
        return FormatCapacity(device, blocks) ? blocks : 0;
    }
    if (ReadTrack(device, static_cast<std::uint16_t>(sessions + 1), kSessionAddress, info)) {
        return TrackInfoFields(info).FreeBlocks();
    }
    return 0;
}

std::uint32_t GetMediumFreeBlocks(MMDevice& device) {
    const DiscInfo disc(device);
    const MediumType medium = device.GetMediumType();
    TrackInformationBlock info{};
    std::uint32_t blocks = 0;
    if (!ReadTrack(device, disc.Fields().LastTrackOfLastSession(), kTrackAddress, info)) {
        return medium.IsOverwritable() && FormatCapacity(device, blocks) ? blocks : 0;
    }
    const TrackInfoFields track(info);
    if (track.TrackSize() == kUnknownSize) {
        return 0;
    }
    if (medium.Is(MediumCode::DvdRwRestrictedOverwrite)) {
        return FormatCapacity(device, blocks) ? Difference(blocks, track.TrackSize()) : 0;
    }
    if (medium.IsOverwritable()) {
        std::uint32_t end = 0;
        if (GetFileSystemEnd(device, end) != ERR_SDK_ERROR_NO) {
            end = 0;
        }
        return Difference(track.TrackSize(), end);
    }
    // A complete disc (an image too) answers its last track's size: the program shows it as the
    // data size of a disc or image it is about to copy or burn.
    return std::max(track.FreeBlocks(), track.TrackSize());
}

std::int32_t GetFileSystemEnd(MMDevice& device, std::uint32_t& blocks) {
    blocks = 0;
    std::int32_t error = ERR_SDK_ERROR_NO;
    if (FindIsoVolumeEnd(device, blocks, error) || error != ERR_SDK_ERROR_NO) {
        return error;
    }
    const MediumType medium = device.GetMediumType();
    if (medium.Is(MediumCode::DvdRam) || medium.Is(MediumCode::DvdPlusRw) ||
        medium.Is(MediumCode::BdRe)) {
        FindUdfPartitionEnd(device, blocks, error);
    }
    if (error != ERR_SDK_ERROR_NO) {
        blocks = 0;
    }
    return error;
}

std::int32_t GetNextWritableAddress(MMDevice& device, std::int32_t& lba, ILogger* logger) {
    const auto log = [logger](const KString& line) {
        if (logger != nullptr) {
            logger->Line(line.View());
        }
    };
    device.WaitForReady(10000, 500);
    const MediumType medium = device.GetMediumType();
    TrackInformationBlock info{};
    if (medium.Is(MediumCode::DvdRwRestrictedOverwrite)) {
        ReadTrack(device, 1, kTrackAddress, info);
        lba = static_cast<std::int32_t>(std::min<std::uint32_t>(
            TrackInfoFields(info).TrackSize(), std::numeric_limits<std::int32_t>::max()));
        return ERR_SDK_ERROR_NO;
    }
    if (medium.IsOverwritable()) {
        const DiscInfo disc(device);
        if (disc.read && disc.Fields().DiscStatus() == DiscInfoFields::kEmpty) {
            lba = 0;
            return ERR_SDK_ERROR_NO;
        }
        std::uint32_t end = 0;
        const std::int32_t result = GetFileSystemEnd(device, end);
        lba = static_cast<std::int32_t>(
            std::min<std::uint32_t>(end, std::numeric_limits<std::int32_t>::max()));
        return result;
    }
    const std::uint16_t tracks = CountTracks(device);
    if (!ReadTrack(device, static_cast<std::uint16_t>(tracks + 1), kTrackAddress, info)) {
        lba = 0;
        log(AppendDeviceError(KString("Unable to read last track information."), device));
        return ERR_SDK_ERROR_NEXTADDRESS;
    }
    const TrackInfoFields track(info);
    if (!track.NextWritableValid()) {
        log(KString("Unable to get next writable address: NWA_V flag is not set in TDB for last "
                    "track."));
        return ERR_SDK_ERROR_NEXTADDRESS;
    }
    const std::uint32_t next = track.NextWritableAddress();
    if (next > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        log(KString::FromFormat("Unable to get next writable address: the drive reported %u.",
                                next));
        return ERR_SDK_ERROR_NEXTADDRESS;
    }
    lba = static_cast<std::int32_t>(next);
    return ERR_SDK_ERROR_NO;
}

bool ApplyWriteParameters(MMDevice& device, bool testWrite, bool underrunProtection, bool leaveOpen,
                          MediumType medium, std::uint8_t dataBlockType, const KString& catalogue,
                          const KString& isrc) {
    CheckOrThrow(catalogue.IsEmpty() || catalogue.Length() == 13,
                 "a catalogue number has 13 digits");
    CheckOrThrow(isrc.IsEmpty() || isrc.Length() == 12, "an ISRC has 12 characters");
    constexpr std::uint8_t kOpen = 3;
    constexpr std::uint8_t kClosed = 0;
    constexpr std::uint8_t kDvdTrackMode = 5;
    constexpr std::uint8_t kDataTrackMode = 4;
    const std::uint8_t sessionEnd = leaveOpen ? kOpen : kClosed;

    WriteParametersPage page;
    if (!device.GetWriteParams(page)) {
        return false;
    }
    page.SetTestWrite(false);
    page.SetLinkSizeValid(false);
    page.SetCopy(false);
    if (medium.Is(MediumCode::DvdR)) {
        page.SetTrackMode(kDvdTrackMode);
        page.SetBufferUnderrunProtection(true);
        if (leaveOpen) {
            page.SetWriteType(WriteParametersPage::kPacket);
            page.SetMultiSession(kOpen);
            page.SetFixedPacket(true);
        } else {
            page.SetMultiSession(kClosed);
            const bool appending = CountSessions(device) != 0;
            page.SetWriteType(appending ? WriteParametersPage::kPacket
                                        : WriteParametersPage::kSessionAtOnce);
            page.SetFixedPacket(appending);
        }
    } else {
        page.SetBufferUnderrunProtection(false);
        page.SetWriteType(WriteParametersPage::kTrackAtOnce);
        page.SetMultiSession(kClosed);
        page.SetFixedPacket(false);
        page.SetTrackMode(dataBlockType != 0 ? kDataTrackMode : 0);
    }
    page.SetLinkSize(0);
    page.SetPacketSize(0);
    page.SetDataBlockType(dataBlockType);

    switch (static_cast<MediumCode>(medium.GetCode())) {
        case MediumCode::DvdRwRestrictedOverwrite:
            // Written like a hard disc: the page does not apply.
            return true;
        case MediumCode::DvdRwSequential:
            page.SetBufferUnderrunProtection(true);
            page.SetTrackMode(kDvdTrackMode);
            page.SetWriteType(leaveOpen ? WriteParametersPage::kPacket
                                        : WriteParametersPage::kSessionAtOnce);
            page.SetLinkSizeValid(leaveOpen);
            page.SetMultiSession(sessionEnd);
            page.SetFixedPacket(leaveOpen);
            break;
        case MediumCode::DvdRam:
            page.SetBufferUnderrunProtection(true);
            page.SetLinkSizeValid(true);
            page.SetWriteType(WriteParametersPage::kPacket);
            page.SetFixedPacket(true);
            page.SetTrackMode(kDvdTrackMode);
            page.SetMultiSession(sessionEnd);
            break;
        case MediumCode::DvdPlusRw:
        case MediumCode::DvdPlusR:
        case MediumCode::DvdPlusRDl:
            page.SetBufferUnderrunProtection(false);
            page.SetLinkSizeValid(false);
            page.SetWriteType(WriteParametersPage::kSessionAtOnce);
            page.SetFixedPacket(false);
            page.SetTrackMode(kDataTrackMode);
            page.SetMultiSession(sessionEnd);
            break;
        default:
            break;
    }
    if (medium.IsCD()) {
        if (!testWrite) {
            page.SetMultiSession(sessionEnd);
        }
        constexpr std::uint32_t kTestWrite = 0x10;
        constexpr std::uint32_t kUnderrunProtection = 0x20;
        std::uint32_t word0 = 0;
        std::uint32_t word1 = 0;
        if (!device.GetCapabilities(&word0, &word1, 0, kTestWrite | kUnderrunProtection)) {
            return false;
        }
        page.SetBufferUnderrunProtection(underrunProtection && (word1 & kUnderrunProtection) != 0);
        page.SetTestWrite(testWrite && (word1 & kTestWrite) != 0);
    }
    if (medium.Is(MediumCode::DvdR) || medium.Is(MediumCode::DvdRwSequential)) {
        page.SetTestWrite(testWrite);
    }
    page.SetSessionFormat(0);
    page.bytes[2] &= 0x7Fu;
    page.bytes[4] &= 0x0Fu;
    page.bytes[6] = 0;
    page.bytes[9] = 0;
    page.SetHostApplicationCode(0);
    page.SetPacketSize(0);
    if (medium.Is(MediumCode::DvdR) || medium.Is(MediumCode::DvdRam) ||
        medium.Is(MediumCode::DvdRw) || medium.Is(MediumCode::DvdRwSequential)) {
        page.SetLinkSize(16);
    }
    page.SetAudioPauseLength(150);
    page.SetCatalogue(catalogue.Utf8String());
    page.SetIsrc(isrc.Utf8String());
    return device.SetWriteParams(page);
}

bool GetLeadInLocation(MMDevice& device, MSF& msf) {
    const DiscInfo disc(device);
    if (disc.read) {
        msf = MsfOf(disc.Fields().LeadInStart());
    }
    return disc.read;
}

bool GetLastPossibleLeadOut(MMDevice& device, MSF& msf) {
    const DiscInfo disc(device);
    if (disc.read) {
        msf = MsfOf(disc.Fields().LastPossibleLeadOut());
    }
    return disc.read;
}

KString AppendDeviceError(const KString& text, const MMDevice& device) {
    return text + KString::FromFormat(u" Device reported error: %s",
                                      SenseCode::FromSenseData(device.GetLastSense()).Format());
}

} // namespace DrvLib
