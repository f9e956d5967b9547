#include "drives/MediumInfo.h"

#include "api/CallEnums.h"
#include "api/CallRecordText.h"
#include "api/CallRecords.h"
#include "drives/DiscInfoFields.h"
#include "drives/DriveAnswer.h"
#include "drives/FileSystemDetection.h"
#include "drives/MMDevice.h"
#include "drives/MediumOperations.h"
#include "drives/SenseCode.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"

#include <array>
#include <string>

namespace DrvLib {
namespace {

constexpr std::uint32_t kReadyTimeoutMs = 5000;
constexpr std::uint32_t kTocBufferSize = 796;
constexpr std::uint32_t kRawSector = 2352;
constexpr std::uint8_t kWholeSector = 0xF8; // sync, headers, user data, EDC and ECC
constexpr std::uint8_t kTrackAddress = 1;

// The sector at lba as READ CD gives it whole, or none.
bool ReadRawSector(MMDevice& device, std::int32_t lba, std::array<std::uint8_t, kRawSector>& raw) {
    raw.fill(0);
    const ByteBuffer buffer(raw.data(), kRawSector);
    return device.ReadCD(lba, 1, kWholeSector, 0, buffer);
}

// The first and last entries of a READ TOC header (tracks for format 0, sessions for 1).
bool ReadTocRange(MMDevice& device, std::uint8_t format, std::uint32_t size, std::int32_t& first,
                  std::int32_t& last) {
    ByteBuffer buffer;
    buffer.Allocate(size);
    if (!device.ReadTOC(format, buffer, 0, false, 0)) {
        return false;
    }
    const DriveAnswer all(buffer.Span());
    const DriveAnswer header = all.First(2 + std::size_t{all.Be16(0)});
    first = header.U8(2);
    last = header.U8(3);
    return true;
}

// The media catalogue number from the Q sub-channel, or empty.
KString ReadCatalogueNumber(MMDevice& device) {
    constexpr std::uint8_t kCatalogueFormat = 2;
    constexpr std::size_t kDigits = 13;
    std::array<std::uint8_t, 24> answer{};
    const ByteBuffer buffer(answer.data(), static_cast<std::uint32_t>(answer.size()));
    if (!device.ReadSubChannel(kCatalogueFormat, 0, buffer)) {
        return KString();
    }
    const DriveAnswer all(answer);
    // The data length (bytes 2-3) counts from byte 4 on.
    const DriveAnswer data = all.First(4 + std::size_t{all.Be16(2)});
    if (!data.Bit(8, 7) || data.Size() < 9 + kDigits) {
        return KString();
    }
    std::string digits;
    for (std::size_t i = 0; i < kDigits; ++i) {
        const auto c = static_cast<char>(data.U8(9 + i));
        if (c == '\0') {
            break;
        }
        digits += c;
    }
    return KString(std::string_view(digits));
}

bool InRange(std::int32_t number, std::uint16_t count) {
    return number > 0 && number <= std::int32_t{count} + 1;
}

} // namespace

std::int32_t QueryMediumInformation(MMDevice& device, MediumInfo& info) {
    if (!device.TestUnitReady(kReadyTimeoutMs)) {
        device.WaitForReady(3000, 5000);
        if (!device.TestUnitReady(kReadyTimeoutMs)) {
            return ERR_SCSI_ERROR_DISK_31;
        }
    }
    info.medium = device.GetMediumType();
    DiscInformationBlock block{};
    const bool haveDisc = device.ReadDiscInformation(block);
    if (!haveDisc) {
        block.fill(0);
    }
    const DiscInfoFields disc(block);
    if (haveDisc) {
        info.discStatus = disc.DiscStatus();
        info.lastSessionState = disc.LastSessionState();
    }
    info.firstSession = info.lastSession = info.firstTrack = info.lastTrack = 0;
    if (info.medium.IsCD()) {
        if (ReadTocRange(device, 0, kTocBufferSize, info.firstTrack, info.lastTrack)) {
            ReadTocRange(device, 1, 4, info.firstSession, info.lastSession);
        }
    } else if (const std::uint16_t sessions = disc.RecordedSessions(); sessions != 0) {
        info.firstSession = 1;
        info.lastSession = sessions;
        info.firstTrack = 1;
        info.lastTrack = disc.RecordedLastTrack();
    }
    if (info.medium.Is(MediumCode::DvdRam)) {
        info.discStatus = DiscInfoFields::kIncomplete;
    }
    info.capacity = GetMediumCapacity(device);
    info.usedBlocks = GetMediumUsedBlocks(device);
    info.freeBlocks = GetMediumFreeBlocks(device);
    info.blockSize = 2048;
    if (info.medium.IsCD()) {
        info.upcEan = ReadCatalogueNumber(device);
    }
    info.extendedType = DetectExtendedMediumType(device, info);
    return ERR_SDK_ERROR_NO;
}

std::int32_t QuerySessionInformation(MMDevice& device, std::int32_t session,
                                     tagSessionInformation& out) {
    const std::uint16_t sessions = CountSessions(device);
    if (!InRange(session, sessions)) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    // Track numbers never fall below their session's, nor pass the track after the last.
    const std::int32_t lastNumber = std::int32_t{CountTracks(device)} + 1;
    out.LastSession = session == sessions ? 1 : 0;
    out.SessionSize = 0;
    out.StartLBA = 0;

    TrackInformationBlock block{};
    std::int32_t number = session;
    bool found = false;
    for (; number <= lastNumber; ++number) {
        if (!device.ReadTrackInformation(static_cast<std::uint16_t>(number), block,
                                         kTrackAddress)) {
            found = TrackInfoFromTOC(device, static_cast<std::uint16_t>(number), block);
            break;
        }
        if (TrackInfoFields(block).SessionNumber() == session) {
            found = true;
            break;
        }
    }
    if (!found) {
        return ERR_SDK_ERROR_GENERAL;
    }
    const TrackInfoFields first(block);
    std::int64_t size = first.TrackSize();
    out.StartLBA = static_cast<std::int32_t>(first.TrackStart());
    out.FirstTrack = number;
    std::int32_t last = number;
    for (std::int32_t next = number + 1; next <= lastNumber; ++next) {
        if (!device.ReadTrackInformation(static_cast<std::uint16_t>(next), block, kTrackAddress)) {
            break;
        }
        const TrackInfoFields track(block);
        if (track.TrackNumber() != next || track.SessionNumber() != session) {
            break;
        }
        size += track.TrackSize();
        last = next;
    }
    out.LastTrack = last;
    out.SessionSize = static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
    return out.SessionSize == 0 ? ERR_SDK_ERROR_GENERAL : ERR_SDK_ERROR_NO;
}

std::int32_t QueryTrackInformation(MMDevice& device, std::int32_t track, tagTrackInformation& out,
                                   std::uint32_t parts) {
    if (!InRange(track, CountTracks(device))) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    TrackInformationBlock block{};
    if (!ReadTrackInformationOrTOC(device, static_cast<std::uint16_t>(track), block)) {
        return GetDeviceErrorCode(device);
    }
    const TrackInfoFields fields(block);
    if ((parts & kTrackBasics) != 0) {
        out.TrackNumber = static_cast<std::int16_t>(fields.TrackNumber());
        out.SessionNumber = static_cast<std::int16_t>(fields.SessionNumber());
        out.StartLBA = static_cast<std::int32_t>(fields.TrackStart());
        out.Size = static_cast<std::int32_t>(fields.TrackSize());
    }
    if ((parts & (kTrackFormat | kTrackFileSystem)) == 0) {
        return ERR_SDK_ERROR_NO;
    }
    if (!fields.IsDataTrack()) {
        out.TrackFormat = TF_AUDIO;
        return ERR_SDK_ERROR_NO;
    }
    out.TrackFormat = device.GetMediumType().IsCD()
                          ? DetectDataMode(device, static_cast<std::int32_t>(fields.TrackStart()))
                          : std::uint8_t{TF_DATA_MODE1};
    if ((parts & kTrackFileSystem) != 0) {
        FileSystemDetection detection;
        if (DetectTrackFileSystem(&device, track, detection) == ERR_SDK_ERROR_NO) {
            out.FileSystem = static_cast<std::uint8_t>(detection.FileSystemBits());
        }
    }
    return ERR_SDK_ERROR_NO;
}

std::int32_t QueryTrackFormat(MMDevice& device, std::int32_t track, std::uint8_t& format) {
    if (!InRange(track, CountTracks(device))) {
        return ERR_SCSI_ERROR_PARAM_10;
    }
    TrackInformationBlock block{};
    if (!ReadTrackInformationOrTOC(device, static_cast<std::uint16_t>(track), block)) {
        return GetDeviceErrorCode(device);
    }
    const TrackInfoFields fields(block);
    if (!fields.IsDataTrack()) {
        format = RTF_AUDIO;
    } else if (device.GetMediumType().IsCD()) {
        format = DetectSectorMode(device, static_cast<std::int32_t>(fields.TrackStart()));
    } else {
        format = RTF_MODE1;
    }
    return ERR_SDK_ERROR_NO;
}

bool IsMediumBlank(MMDevice& device) {
    const MediumType medium = device.GetMediumType();
    if (!medium.IsRecordable()) {
        return false;
    }
    DiscInformationBlock block{};
    if (!device.ReadDiscInformation(block)) {
        throw KException(GetDeviceErrorCode(device),
                         KString("the disc information cannot be read"));
    }
    if (DiscInfoFields(block).DiscStatus() == DiscInfoFields::kEmpty) {
        return true;
    }
    if (!medium.IsOverwritable()) {
        return false;
    }
    // An overwritable medium is never "empty" once formatted: what counts is a file system.
    std::uint32_t end = 0;
    if (const std::int32_t error = GetFileSystemEnd(device, end); error != ERR_SDK_ERROR_NO) {
        throw KException(error, KString("the file-system search failed"));
    }
    return end == 0;
}

bool IsMediumErasable(MMDevice& device) {
    DiscInformationBlock block{};
    if (device.ReadDiscInformation(block)) {
        return DiscInfoFields(block).Erasable();
    }
    const MediumType medium = device.GetMediumType();
    return medium.IsDVD() && medium.IsRecordable();
}

bool IsMediumWritable(MMDevice& device) {
    DiscInformationBlock block{};
    if (device.ReadDiscInformation(block)) {
        const std::uint8_t status = DiscInfoFields(block).DiscStatus();
        if (status == DiscInfoFields::kEmpty || status == DiscInfoFields::kIncomplete) {
            return true;
        }
    }
    const MediumType medium = device.GetMediumType();
    return (medium.IsDVD() || medium.IsBD()) && medium.IsRewritable() &&
           medium.IsNot(MediumCode::DvdRwSequential);
}

std::uint8_t DetectDataMode(MMDevice& device, std::int32_t lba) {
    std::array<std::uint8_t, kRawSector> raw{};
    if (!ReadRawSector(device, lba, raw)) {
        return TF_DATA_MODE1;
    }
    return raw[15] == 1 ? TF_DATA_MODE1 : TF_DATA_MODE2;
}

std::uint8_t DetectSectorMode(MMDevice& device, std::int32_t lba) {
    std::array<std::uint8_t, kRawSector> raw{};
    if (!ReadRawSector(device, lba, raw) || raw[15] == 1) {
        return RTF_MODE1;
    }
    const bool subHeadersAgree = std::equal(raw.begin() + 16, raw.begin() + 20, raw.begin() + 20);
    if (!subHeadersAgree) {
        return RTF_MODE2_FORMLESS;
    }
    return (raw[18] & 0x20u) != 0 ? RTF_MODE2_FORM2 : RTF_MODE2_FORM1;
}

std::int16_t DetectExtendedMediumType(MMDevice& device, const MediumInfo& info) {
    if (info.discStatus == DiscInfoFields::kEmpty) {
        return -1;
    }
    const MediumType medium = info.medium;
    if (medium.IsDVD()) {
        return EMT_DVD;
    }
    if (medium.IsBD()) {
        return EMT_BD;
    }
    if (medium.IsHDDVD()) {
        return EMT_HDDVD;
    }
    if (!medium.IsCD()) {
        return -1;
    }
    // The format of a track: TF_AUDIO, TF_DATA_MODE1 or TF_DATA_MODE2; 255 when unknown.
    const auto formatOf = [&device](std::int32_t track) {
        tagTrackInformation record{};
        SetDefaultTrackInformation(record);
        QueryTrackInformation(device, track, record, kTrackFormat);
        return std::uint8_t{record.TrackFormat};
    };
    const auto dataType = [](std::uint8_t format) -> std::int16_t {
        return format == TF_DATA_MODE1 ? EMT_CD_ROM : format == TF_DATA_MODE2 ? EMT_CD_ROM_XA : -1;
    };
    if (info.lastSession == 1) {
        const std::uint8_t first = formatOf(1);
        if (first == TF_AUDIO) {
            return EMT_CD_AUDIO;
        }
        if (info.lastTrack == 1) {
            return dataType(first);
        }
        const std::uint8_t last = formatOf(info.lastTrack);
        return last == TF_AUDIO ? std::int16_t{EMT_CD_MIXED_MODE} : dataType(last);
    }
    if (info.lastSession == 2) {
        const std::uint8_t first = formatOf(1);
        if (first == TF_AUDIO) {
            const std::uint8_t last = formatOf(info.lastTrack);
            return last == TF_DATA_MODE1 || last == TF_DATA_MODE2 ? EMT_CD_ENHANCED
                                                                  : EMT_CD_MULTISESSION;
        }
        return first == TF_DATA_MODE1 || first == TF_DATA_MODE2 ? std::int16_t{EMT_CD_MULTISESSION}
                                                                : std::int16_t{-1};
    }
    return EMT_CD_MULTISESSION;
}

void FillMediumInformation(const MediumInfo& info, tagMediumInformation& out) {
    SetRecordText(out.MediumType, info.medium.Name().View());
    SetRecordText(out.UPCEANCode, info.upcEan.View());
    out.MediumTypeCode = info.medium.GetCode();
    out.MediumStatus = info.discStatus;
    out.LastSessionStatus = info.lastSessionState;
    out.ExtendedMediumType = info.extendedType;
    out.MediumSize = static_cast<double>(info.capacity) * info.blockSize;
    out.MediumUsedSize = static_cast<double>(info.usedBlocks) * info.blockSize;
    out.MediumFreeSize = static_cast<double>(info.freeBlocks) * info.blockSize;
    out.FirstSession = info.firstSession;
    out.LastSession = info.lastSession;
    out.FirstTrack = info.firstTrack;
    out.LastTrack = info.lastTrack;
}

} // namespace DrvLib
