#include "filesys/ISOVolumeDescriptors.h"

#include "filesys/DiscFields.h"
#include "filesys/SessionSource.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileAttributes.h"
#include "foundation/KException.h"

#include <cstring>
#include <string_view>

namespace FileSys::ISOLib {

namespace {

constexpr std::uint8_t kBootRecord = 0;
constexpr std::uint8_t kPrimary = 1;
constexpr std::uint8_t kSupplementary = 2;
constexpr std::uint8_t kTerminator = 255;
constexpr std::string_view kStandardId = "CD001";
constexpr std::string_view kElToritoId = "EL TORITO SPECIFICATION";

// Joliet's escape sequences for UCS-2 levels 1, 2 and 3.
int JolietLevel(const std::uint8_t* escapes) {
    if (escapes[0] != '%' || escapes[1] != '/') {
        return 0;
    }
    switch (escapes[2]) {
        case '@':
            return 1;
        case 'C':
            return 2;
        case 'E':
            return 3;
        default:
            return 0;
    }
}

bool IsElTorito(const std::uint8_t* bytes) {
    if (std::memcmp(bytes + 7, kElToritoId.data(), kElToritoId.size()) != 0) {
        return false;
    }
    for (std::size_t i = 7 + kElToritoId.size(); i < 39; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

void SetDate(ISODatedEntry& entry, const std::uint8_t* date) {
    const auto seconds = DecimalDateSeconds(date);
    entry.use = seconds.has_value();
    if (seconds) {
        SetFileTime(entry.date.Time, KTime(*seconds));
    }
}

} // namespace

DirectoryRecord VolumeDescriptor::Root() const {
    if (bytes[6] != 1) {
        throw KException(ERR_SDK_ERROR_INVALID_FILE_FORMAT,
                         KString::FromFormat("the volume descriptor at sector %u has version %d",
                                             lba, int{bytes[6]}));
    }
    const std::uint16_t blockSize = Le16(&bytes[128]);
    if (blockSize != SessionSource::kSectorSize) {
        throw KException(
            ERR_SDK_ERROR_INVALID_FILE_FORMAT,
            KString::FromFormat("the volume at sector %u has %d-byte blocks", lba, int{blockSize}));
    }
    const std::span<const std::uint8_t> root(&bytes[156], 34);
    const DirectoryRecord record = ParseDirectoryRecord(root, lba);
    if (!record.IsDirectory() || !record.IsSelf()) {
        throw KException(
            ERR_SDK_ERROR_INVALID_FILE_FORMAT,
            KString::FromFormat("the volume at sector %u has a damaged root record", lba));
    }
    return record;
}

std::uint32_t VolumeDescriptor::VolumeSpaceSize() const {
    return Le32(&bytes[80]);
}

void VolumeDescriptor::FillSessionInfo(ISOSessionInfoAttr& info) const {
    const auto text = [&](std::size_t at, std::size_t size) {
        return KString(DescriptorText(std::span(&bytes[at], size), joliet));
    };
    info.volumeLabel = text(40, 32);
    info.volumeDescriptorAddress = static_cast<std::int32_t>(lba);
    info.volumeSize = static_cast<std::int32_t>(VolumeSpaceSize());
    info.rootAddress = static_cast<std::int32_t>(Le32(&bytes[156 + 2]));
    info.pathTableAddress = static_cast<std::int32_t>(Le32(&bytes[140]));
    info.pathTableSize = static_cast<std::int32_t>(Le32(&bytes[132]));
    ISOInfoEx& settings = info.settings;
    settings.system = text(8, 32);
    settings.volumeSet = text(190, 128);
    settings.publisher = text(318, 128);
    settings.dataPreparer = text(446, 128);
    settings.application = text(574, 128);
    settings.legalNotice = text(702, 37);
    settings.abstractFile = text(739, 37);
    settings.bibliographic = text(776, 37);
    SetDate(settings.creation, &bytes[813]);
    SetDate(settings.modification, &bytes[830]);
    SetDate(settings.expiration, &bytes[847]);
    SetDate(settings.effective, &bytes[864]);
}

VolumeDescriptorSet ReadVolumeDescriptors(SessionSource& source) {
    VolumeDescriptorSet set;
    for (std::uint32_t i = 0; i < kMaxDescriptors; ++i) {
        const std::uint64_t lba = std::uint64_t{source.StartLba()} + kFirstDescriptorSector + i;
        if (source.Capacity() != 0 && lba >= source.Capacity()) {
            break;
        }
        const auto sector = source.ReadSector(static_cast<std::uint32_t>(lba));
        if (std::memcmp(sector.data() + 1, kStandardId.data(), kStandardId.size()) != 0) {
            break;
        }
        const std::uint8_t type = sector[0];
        if (type == kTerminator) {
            break;
        }
        VolumeDescriptor descriptor;
        descriptor.lba = static_cast<std::uint32_t>(lba);
        if (type == kPrimary && !set.primary) {
            descriptor.bytes.assign(sector.begin(), sector.end());
            set.primary = std::move(descriptor);
        } else if (type == kSupplementary && !set.joliet && sector[6] == 1 &&
                   JolietLevel(sector.data() + 88) != 0) {
            descriptor.bytes.assign(sector.begin(), sector.end());
            descriptor.joliet = true;
            descriptor.jolietLevel = JolietLevel(sector.data() + 88);
            set.joliet = std::move(descriptor);
        } else if (type == kBootRecord && !set.bootRecordLba && IsElTorito(sector.data())) {
            set.bootRecordLba = static_cast<std::uint32_t>(lba);
            set.bootCatalogLba = Le32(sector.data() + 0x47);
        }
    }
    return set;
}

} // namespace FileSys::ISOLib
