#include "filesys/ElTorito.h"

#include "filesys/DiscFields.h"
#include "filesys/SessionSource.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileAttributes.h"
#include "foundation/KException.h"

#include <algorithm>
#include <array>

namespace FileSys::ISOLib {

namespace {

constexpr std::size_t kEntrySize = 32;
constexpr std::uint64_t kVirtualSector = 512;
constexpr std::array<std::uint64_t, 4> kFloppyBytes{0, 1228800, 1474560, 2949120};

// A master boot record's partition table: four 16-byte entries from byte 446, then 55h AAh.
std::optional<std::uint64_t> PartitionEnd(std::span<const std::uint8_t> mbr) {
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t* entry = &mbr[446 + i * 16];
        const std::uint32_t first = Le32(entry + 8);
        const std::uint32_t count = Le32(entry + 12);
        if (entry[4] != 0 && count != 0) {
            return (std::uint64_t{first} + count) * kVirtualSector;
        }
    }
    return std::nullopt;
}

std::unique_ptr<File> ViewFile(const FileTimes& times, std::uint32_t lba, std::uint64_t size) {
    auto file = File::Create(KString(), times, 0, size);
    file->SetStartSector(lba);
    if (size > 0) {
        file->AddExtent({lba, size});
    }
    return file;
}

} // namespace

std::optional<BootCatalog> ReadBootCatalog(SessionSource& source, std::uint32_t bootRecordLba,
                                           std::uint32_t catalogLba) {
    const auto sector = source.ReadSector(catalogLba);
    const std::uint8_t* validation = sector.data();
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < kEntrySize; i += 2) {
        sum = static_cast<std::uint16_t>(sum + Le16(validation + i));
    }
    if (validation[0] != 0x01 || validation[30] != 0x55 || validation[31] != 0xAA || sum != 0) {
        return std::nullopt;
    }
    const std::uint8_t* initial = sector.data() + kEntrySize;
    if (initial[0] != 0x88 && initial[0] != 0x00) {
        return std::nullopt;
    }
    BootCatalog catalog;
    catalog.bootRecordLba = bootRecordLba;
    catalog.catalogLba = catalogLba;
    catalog.platformId = validation[1];
    catalog.developerId.assign(reinterpret_cast<const char*>(validation + 4), 24);
    catalog.developerId.resize(catalog.developerId.find_last_not_of(std::string(" \0", 2)) + 1);
    catalog.bootable = initial[0] == 0x88;
    catalog.mediaType = initial[1];
    catalog.loadSegment = Le16(initial + 2);
    catalog.systemType = initial[4];
    catalog.sectorCount = Le16(initial + 6);
    catalog.loadRba = Le32(initial + 8);
    return catalog;
}

std::uint64_t BootImageSize(SessionSource& source, const BootCatalog& catalog) {
    const std::uint64_t entrySize = catalog.sectorCount * kVirtualSector;
    const auto media = static_cast<std::uint8_t>(catalog.mediaType & 0x0F);
    if (media >= static_cast<std::uint8_t>(BootMedia::Floppy12) &&
        media <= static_cast<std::uint8_t>(BootMedia::Floppy288)) {
        return kFloppyBytes[media];
    }
    if (media == static_cast<std::uint8_t>(BootMedia::HardDisk)) {
        const auto mbr = source.ReadSector(catalog.loadRba);
        return PartitionEnd(mbr.first(512)).value_or(entrySize);
    }
    return entrySize;
}

void FillBootSessionInfo(const BootCatalog& catalog, BootSessionInfoAttr& info) {
    info.volumeDescriptorAddress = catalog.bootRecordLba;
    tagBootInfoEx& boot = info.bootInfo;
    const KString developer = KString::FromUtf8(catalog.developerId.c_str());
    SetRecordText(boot.DeveloperID, developer.View());
    boot.BootIndicator = catalog.bootable ? 1 : 0;
    boot.LoadSegment = catalog.loadSegment;
    boot.PlatformID = catalog.platformId;
    boot.Emulation = catalog.mediaType & 0x0F;
    boot.SectorCount = catalog.sectorCount;
}

std::unique_ptr<Directory> BuildBootView(SessionSource& source, const BootCatalog& catalog,
                                         std::uint32_t limit, const FileTimes& times) {
    const auto pastTheEnd = [&] {
        throw KException(ERR_SDK_ERROR_INVALID_FILE_FORMAT,
                         KString::FromFormat("the boot image at sector %u lies past the end of "
                                             "the medium",
                                             catalog.loadRba));
    };
    if (catalog.catalogLba >= limit || catalog.loadRba >= limit) {
        pastTheEnd();
    }
    const std::uint64_t imageSize = BootImageSize(source, catalog);
    const std::uint64_t imageEnd =
        catalog.loadRba + (imageSize + SessionSource::kSectorSize - 1) / SessionSource::kSectorSize;
    if (imageEnd > limit) {
        pastTheEnd();
    }
    auto root = Directory::Create(times, 0);
    std::vector<std::unique_ptr<FSObject>> files;
    auto catalogFile = ViewFile(times, catalog.catalogLba, SessionSource::kSectorSize);
    catalogFile->SetName(KString(u"BootCatalog.cat"));
    files.push_back(std::move(catalogFile));
    auto image = ViewFile(times, catalog.loadRba, imageSize);
    image->SetName(KString(u"BootImage.img"));
    files.push_back(std::move(image));
    root->AddChildrenBulk(std::move(files));
    auto info = std::make_unique<BootSessionInfoAttr>();
    FillBootSessionInfo(catalog, *info);
    root->AddAttribute(kBootSessionInfoAttrKind, std::move(info));
    return root;
}

} // namespace FileSys::ISOLib
