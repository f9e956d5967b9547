// The image-file drive: a disc-image file presented as a read-only optical drive.
#pragma once

#include "drives/ImageDeviceBase.h"
#include "drives/ImageTrackTable.h"
#include "foundation/KFile.h"

#include <cstdint>
#include <vector>

namespace DrvLib {

// The image's format reader fills the track table at construction; the drive then answers
// READ (10), READ CD, READ CAPACITY, READ TOC, READ DISC INFORMATION and READ TRACK
// INFORMATION from it, through the one file it keeps open. Every writing operation answers
// "invalid command operation code".
//
// Addresses: the disc runs from LBA 0 to the end of the last track (the lead-out); each track
// presents the extent ImageTrackTable::FindTrack describes. Reads outside the disc, or in the
// space between two sessions, answer 5/21h; a sector the file does not hold whole answers
// 3/11h.
class VDImageDevice : public ImageDeviceBase {
public:
    // Throws KException 16 when the file cannot be asked or opened, 15 when its extension
    // names no format or its reader refuses it, and a CUE sheet's error code for a bad sheet.
    VDImageDevice(const KString& path, bool replaceOnFirstWrite);

    // Format 0: every track at its INDEX 01 address and the lead-out as track AAh, from the
    // track number given on; format 1: the sessions and the first track of the last one.
    // Addresses are LBAs, or MSF when asked. An image without tracks answers 2/30h.
    bool ReadTOC(std::uint8_t format, const ByteBuffer& buffer, std::uint8_t number, bool msf,
                 std::uint8_t control) override;
    bool ReadDiscInformation(DiscInformationBlock& info) override;
    bool ReadTrackInformation(std::uint16_t number, TrackInformationBlock& info,
                              std::uint8_t addressType) override;
    // Last LBA = lead-out - 1 (so an image without tracks answers FFFFFFFFh), block 2048.
    bool ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) override;
    // 2048 bytes of each sector's user data.
    bool Read10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) override;
    // mainSelection 10h: the user data of each sector (its track's UserDataSize); 40h: refused
    // (5/24h); anything else: whole 2352-byte sectors, framed with sync, header, EDC and ECC
    // for tracks that store less. The buffer must hold every sector asked (5/24h otherwise),
    // and a whole sector needs an address MSF can express (5/21h otherwise).
    bool ReadCD(std::int32_t lba, std::uint32_t count, std::uint8_t mainSelection,
                std::uint8_t subSelection, const ByteBuffer& buffer) override;
    bool ReadDVDStructure(std::uint8_t mediaType, std::uint8_t layer, std::uint8_t format,
                          const ByteBuffer& buffer) override;
    bool Blank(std::uint8_t blankingType) override;
    bool Write10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) override;
    bool WriteImageSectors(std::int32_t lba, std::uint32_t count,
                           const ByteBuffer& buffer) override;
    MediumType GetMediumType() override;

    // The index positions of a 1-based track: 0 with the list filled, 1 for a track number
    // out of range, 2 for a track without indexes.
    int GetImageTrackIndexes(int track, std::vector<std::int32_t>& indexes) const;
    // 0 with the number of index positions, 1 for a track number out of range.
    int GetImageIndexCount(int track, int& count) const;

    const ImageTrackTable& GetTrackTable() const { return table_; }

private:
    // What a read gives of each sector: 2048 user-data bytes (READ (10)), the track's own
    // user data, or the whole 2352-byte sector.
    enum class SectorForm : std::uint8_t { UserData2048, UserData, Raw };

    static std::uint32_t SlotSize(const ImageTrackEntry& track, SectorForm form);

    bool DetectFormat();
    bool ReadSectors(std::int32_t lba, std::uint32_t count, SectorForm form,
                     const ByteBuffer& buffer);
    void GenerateSectors(const ImageTrackEntry& track, std::int64_t lba, std::uint32_t count,
                         SectorForm form, std::uint8_t* out);
    bool ReadStoredSectors(const ImageTrackEntry& track, std::int64_t lba, std::uint32_t count,
                           SectorForm form, std::uint8_t* out);
    bool ReadFile(std::uint64_t offset, std::size_t bytes, std::uint8_t* into);

    ImageTrackTable table_;
    KFile data_;
    // Staging for sectors that are not copied straight into the caller's buffer; sized once.
    std::vector<std::uint8_t> staging_;
};

} // namespace DrvLib
