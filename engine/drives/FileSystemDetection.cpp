#include "drives/FileSystemDetection.h"

#include "api/CallEnums.h"
#include "drives/DiscInfoFields.h"
#include "drives/MMDevice.h"
#include "drives/MediumOperations.h"
#include "drives/SenseCode.h"
#include "filesys/SessionReader.h"
#include "filesys/SessionSource.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>

namespace DrvLib {
namespace {

// What a sector of a blank medium holds on some drives.
constexpr std::array<std::uint8_t, 55> kBlankSector = {
    0x00, 0x20, 0x62, 0x20, 0x01, 0x20, 0x6C, 0x20, 0x02, 0x20, 0x61, 0x20, 0x03, 0x20,
    0x6E, 0x20, 0x04, 0x20, 0x6B, 0x20, 0x05, 0x20, 0x20, 0x06, 0x20, 0x73, 0x20, 0x07,
    0x20, 0x65, 0x20, 0x08, 0x20, 0x63, 0x20, 0x09, 0x20, 0x74, 0x20, 0x0A, 0x20, 0x6F,
    0x20, 0x0B, 0x20, 0x72, 0x20, 0x0C, 0x20, 0x0D, 0x20, 0x0E, 0x20, 0x0F, 0x00};
constexpr std::string_view kEmptyText = "EMPTY MEDIA";
constexpr std::string_view kMarker = "KIVSDK";
constexpr std::uint32_t kEmptyTestSectors = 32;

// A read that failed with the engine's own sense of differing discs ends the detection.
void ThrowOnDifferingDiscs(const MMDevice& device) {
    const SenseCode sense = SenseCode::FromSenseData(device.GetLastSense());
    if (sense == SenseCodeConstants::DiscsNotIdentical) {
        throw KException(SenseToErrorCode(sense), KString("the discs are not identical"));
    }
}

bool Contains(std::span<const std::uint8_t> sector, std::size_t at, std::string_view text) {
    return std::memcmp(sector.data() + at, text.data(), text.size()) == 0;
}

// Sectors 0 to 31: a sector that cannot be read or holds data means not empty; a blank
// drive's marker or 32 sectors of zeros mean empty.
bool IsEmptyMedium(FileSys::SessionSource& source) {
    for (std::uint32_t lba = 0; lba < kEmptyTestSectors; ++lba) {
        std::span<const std::uint8_t> sector;
        try {
            sector = source.ReadSector(lba);
        } catch (const KException&) {
            ThrowOnDifferingDiscs(source.Device());
            return false;
        }
        if (Contains(sector, 8, kEmptyText) || Contains(sector, 9, kEmptyText) ||
            std::equal(kBlankSector.begin(), kBlankSector.end(), sector.begin())) {
            return true;
        }
        if (std::any_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b != 0; })) {
            return false;
        }
    }
    return true;
}

void ReadMarker(FileSys::SessionSource& source, FileSystemDetection& out) {
    std::span<const std::uint8_t> sector;
    try {
        sector = source.ReadSector(0);
    } catch (const KException&) {
        ThrowOnDifferingDiscs(source.Device());
        return;
    }
    if (Contains(sector, 0, kMarker)) {
        out.encrypted = sector[6] == 'e';
        out.compressed = sector[7] == 'c';
    }
}

std::int32_t Detect(MMDevice& device, std::int32_t track, FileSystemDetection& out) {
    const std::uint16_t tracks = CountTracks(device);
    if (track < 0 || track > tracks) {
        out.kind = FileSystemDetection::kEmpty;
        return ERR_SDK_ERROR_NO;
    }
    // The last track; a medium without tracks has its first, open one.
    const auto number = static_cast<std::uint16_t>(track != 0 ? track : std::max<int>(tracks, 1));
    TrackInformationBlock info{};
    if (!ReadTrackInformationOrTOC(device, number, info)) {
        return GetDeviceErrorCode(device);
    }
    const TrackInfoFields fields(info);
    if (fields.TrackStart() >
        static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return ERR_SDK_ERROR_INVALID_FILE_FORMAT;
    }
    FileSys::SessionSource source(
        device, FileSys::SessionSource::Located{std::max<std::int32_t>(fields.SessionNumber(), 1),
                                                fields.TrackStart()});
    if (IsEmptyMedium(source)) {
        out.kind = FileSystemDetection::kEmpty;
        return ERR_SDK_ERROR_NO;
    }
    std::uint32_t bits = FS_UNKNOWN;
    for (const auto& reader : FileSys::MakeSessionReaders()) {
        bits |= reader->DetectFileSystems(source);
        ThrowOnDifferingDiscs(device);
    }
    const bool iso = (bits & FS_ISO9660) != 0;
    const bool udf = (bits & FS_UDF) != 0;
    out.kind = iso && udf ? FileSystemDetection::kIso9660AndUdf
               : iso      ? FileSystemDetection::kIso9660
               : udf      ? FileSystemDetection::kUdf
                          : FileSystemDetection::kNone;
    out.joliet = iso && (bits & FS_JOLIET) != 0;
    out.bootRecord = iso && (bits & FS_BOOTABLE) != 0;
    out.rockRidge = iso && (bits & FS_ROCKRIDGE) != 0;
    ReadMarker(source, out);
    return ERR_SDK_ERROR_NO;
}

} // namespace

std::uint32_t FileSystemDetection::FileSystemBits() const {
    std::uint32_t bits = FS_UNKNOWN;
    if (kind == kIso9660 || kind == kIso9660AndUdf) {
        bits |= FS_ISO9660;
    }
    if (kind == kUdf || kind == kIso9660AndUdf) {
        bits |= FS_UDF;
    }
    if (joliet) {
        bits |= FS_JOLIET;
    }
    if (bootRecord) {
        bits |= FS_BOOTABLE;
    }
    if (rockRidge) {
        bits |= FS_ROCKRIDGE;
    }
    return bits;
}

std::int32_t DetectTrackFileSystem(MMDevice* device, std::int32_t track, FileSystemDetection& out) {
    out = FileSystemDetection();
    if (device == nullptr) {
        return ERR_SDK_ERROR_NO;
    }
    try {
        return Detect(*device, track, out);
    } catch (const KException& error) {
        return error.GetCode();
    } catch (const std::exception&) {
        return ERR_SDK_ERROR_GENERAL;
    }
}

} // namespace DrvLib
