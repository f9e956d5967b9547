#include "drives/VDImageDevice.h"

#include "drives/CompanionFiles.h"
#include "drives/ImageFormatReader.h"
#include "drives/SectorFraming.h"
#include "drives/SectorScrambler.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileFunctions.h"
#include "foundation/KException.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace DrvLib {
namespace {

constexpr std::uint32_t kUserData = 2048;
constexpr std::uint32_t kRaw = static_cast<std::uint32_t>(kRawSectorSize);
// READ CD's transfer length is 24 bits.
constexpr std::uint32_t kMaxReadCdSectors = 0xFFFFFF;
// The last LBA a raw sector header can name: 99:59:74 less the 150 sectors before LBA 0.
constexpr std::int64_t kLastMsfLba = 99 * 4500 + 59 * 75 + 74 - 150;
// Small enough that staged sectors are still in the processor's cache when they are copied on.
constexpr std::size_t kStagingBytes = 1u << 18;

constexpr std::uint8_t kUserDataOnly = 0x10;
constexpr std::uint8_t kSubHeaderOnly = 0x40;

constexpr std::uint8_t kLeadOutTrack = 0xAA;
constexpr std::uint8_t kAdrPosition = 0x10;
constexpr std::uint8_t kDataTrackControl = 0x04;
constexpr std::uint8_t kTrackAfterLast = 0xFF;
constexpr std::uint8_t kSessionAddress = 2;

constexpr std::uint16_t kDiscInformationLength = 56;
constexpr std::uint16_t kTrackInformationLength = 38;
constexpr std::uint32_t kUnknownLeadIn = 0x005F0000;  // 95:00:00
constexpr std::uint32_t kUnknownLeadOut = 0x00460000; // 70:00:00
constexpr std::uint32_t kNoAddress = 0x00FFFFFF;      // FF:FF:FF
constexpr std::uint32_t kBlankTrackSize = 0xFFFFFF00;
// A drive's next writable address after a closed track: the run-out and link blocks.
constexpr std::int32_t kTrackGap = 152;

template <std::size_t N>
void PutHost16(std::array<std::uint8_t, N>& block, std::size_t at, std::uint16_t value) {
    std::memcpy(block.data() + at, &value, sizeof value);
}

template <std::size_t N>
void PutHost32(std::array<std::uint8_t, N>& block, std::size_t at, std::uint32_t value) {
    std::memcpy(block.data() + at, &value, sizeof value);
}

void PutBig16(std::uint8_t* at, std::uint32_t value) {
    at[0] = HighByte(value);
    at[1] = LowByte(value);
}

void PutAddress(std::uint8_t* at, std::int32_t lba, bool msf) {
    if (msf) {
        const MSF address = MSF::FromFrames(lba, 150);
        at[0] = 0;
        at[1] = address.minute;
        at[2] = address.second;
        at[3] = address.frame;
        return;
    }
    const auto value = static_cast<std::uint32_t>(lba);
    PutBig16(at, HighWord(value));
    PutBig16(at + 2, LowWord(value));
}

std::uint8_t Control(const ImageTrackEntry& track) {
    return static_cast<std::uint8_t>(kAdrPosition | (track.IsAudio() ? 0 : kDataTrackControl));
}

// A sector of no file: silence for audio, else a data sector of zeros with its header.
void FrameEmptySector(const ImageTrackEntry& track, std::int64_t lba, std::uint8_t* slot) {
    std::memset(slot, 0, kRaw);
    if (track.IsAudio()) {
        return;
    }
    const RawSectorSpan sector(slot, kRawSectorSize);
    const MSF address = LbaToSectorAddress(static_cast<std::int32_t>(lba));
    if (track.Kind() == ImageTrackKind::Mode2) {
        BuildMode2Header(sector, address, true);
    } else {
        BuildMode1Sector(sector, address, true, true);
    }
}

// The raw form of a stored sector: a raw sector as stored (sub-channel data after it left
// out), a Mode 2 sector stored from its subheader behind sync and a Mode 2 header, anything
// else as Mode 1 around its 2048 user-data bytes.
void FrameStoredSector(const ImageTrackEntry& track, std::int64_t lba, const std::uint8_t* stored,
                       std::uint8_t* slot) {
    if (track.sectorSize >= kRaw) {
        std::memcpy(slot, stored, kRaw);
        return;
    }
    const RawSectorSpan sector(slot, kRawSectorSize);
    const MSF address = LbaToSectorAddress(static_cast<std::int32_t>(lba));
    std::memset(slot, 0, kRaw);
    if (track.sectorSize == 2336) {
        std::memcpy(slot + 16, stored, 2336);
        BuildMode2Header(sector, address, true);
        return;
    }
    std::memcpy(slot + 16, stored + track.head, kUserData);
    BuildMode1Sector(sector, address, true, true);
}

} // namespace

std::uint32_t VDImageDevice::SlotSize(const ImageTrackEntry& track, SectorForm form) {
    switch (form) {
        case SectorForm::UserData2048:
            return kUserData;
        case SectorForm::UserData:
            return track.UserDataSize();
        case SectorForm::Raw:
            break;
    }
    return kRaw;
}

VDImageDevice::VDImageDevice(const KString& path, bool replaceOnFirstWrite)
    : ImageDeviceBase(path, replaceOnFirstWrite) {
    struct stat info {};
    if (StatPath(path, &info) != 0 || !S_ISREG(info.st_mode) || !data_.Open(path, "rb")) {
        throw KException(ERR_SDK_ERROR_FILE_OPEN);
    }
    const std::int64_t size = data_.GetLength();
    table_.imageSize = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (!DetectFormat()) {
        throw KException(ERR_SDK_ERROR_INVALID_FILE_FORMAT);
    }
}

bool VDImageDevice::DetectFormat() {
    const KString& path = GetImagePath();
    if (!HasFileNameExtension(path)) {
        return false;
    }
    const std::unique_ptr<ImageFormatReader> reader =
        MakeImageFormatReader(FileNameExtension(path));
    if (!reader) {
        return false;
    }
    const ImageReadContext context{path, data_, table_.imageSize};
    return reader->Read(context, table_) && table_.Complete(data_);
}

bool VDImageDevice::ReadFile(std::uint64_t offset, std::size_t bytes, std::uint8_t* into) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        data_.Seek(static_cast<std::int64_t>(offset), 0) != 0) {
        return Fail(SenseCodeConstants::LogicalBlockAddressOutOfRange);
    }
    if (data_.Read(into, bytes) != bytes) {
        return Fail(SenseCodeConstants::UnrecoveredReadError);
    }
    return true;
}

void VDImageDevice::GenerateSectors(const ImageTrackEntry& track, std::int64_t lba,
                                    std::uint32_t count, SectorForm form, std::uint8_t* out) {
    const std::uint32_t slot = SlotSize(track, form);
    for (std::uint32_t k = 0; k < count; ++k, out += slot) {
        if (form == SectorForm::Raw) {
            FrameEmptySector(track, lba + k, out);
        } else {
            std::memset(out, 0, slot);
        }
    }
}

bool VDImageDevice::ReadStoredSectors(const ImageTrackEntry& track, std::int64_t lba,
                                      std::uint32_t count, SectorForm form, std::uint8_t* out) {
    const std::uint32_t size = track.sectorSize;
    const std::uint32_t slot = SlotSize(track, form);
    // From the track's first presented file sector on; Complete keeps this inside the file.
    const std::uint64_t offset = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(track.fileOffset) + (lba - track.start) * std::int64_t{size});
    const bool asStored =
        !track.scrambled &&
        (form == SectorForm::Raw ? size == kRaw : track.head == 0 && slot == size);
    if (asStored) {
        return ReadFile(offset, std::size_t{count} * size, out);
    }
    if (staging_.empty()) {
        staging_.resize(kStagingBytes);
    }
    const std::uint32_t perChunk = static_cast<std::uint32_t>(kStagingBytes / size);
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t n = std::min(perChunk, count - done);
        if (!ReadFile(offset + std::uint64_t{done} * size, std::size_t{n} * size,
                      staging_.data())) {
            return false;
        }
        std::uint8_t* stored = staging_.data();
        for (std::uint32_t k = 0; k < n; ++k, stored += size, out += slot) {
            if (track.scrambled) {
                ScrambleSector(RawSectorSpan(stored, kRawSectorSize));
            }
            if (form == SectorForm::Raw) {
                FrameStoredSector(track, lba + done + k, stored, out);
            } else {
                std::memcpy(out, stored + track.head, slot);
            }
        }
        done += n;
    }
    return true;
}

bool VDImageDevice::ReadSectors(std::int32_t lba, std::uint32_t count, SectorForm form,
                                const ByteBuffer& buffer) {
    if (count > 0 && !buffer.HasData()) {
        return Fail(SenseCodeConstants::InvalidFieldInCdb);
    }
    if (lba < 0 || std::uint64_t{static_cast<std::uint32_t>(lba)} + count > table_.Capacity()) {
        return Fail(SenseCodeConstants::LogicalBlockAddressOutOfRange);
    }
    if (form == SectorForm::Raw && count > 0 && std::int64_t{lba} + count - 1 > kLastMsfLba) {
        return Fail(SenseCodeConstants::LogicalBlockAddressOutOfRange);
    }
    // The whole request must fit the buffer before anything is read: tracks of different
    // layouts give slots of different sizes.
    std::uint64_t needed = 0;
    for (std::int64_t at = lba, end = std::int64_t{lba} + count; at < end;) {
        const int i = table_.FindTrack(at);
        if (i < 0) {
            return Fail(SenseCodeConstants::LogicalBlockAddressOutOfRange);
        }
        const std::int64_t runEnd = std::min(end, table_.ExtentEnd(static_cast<std::size_t>(i)));
        needed += static_cast<std::uint64_t>(runEnd - at) *
                  SlotSize(table_.tracks[static_cast<std::size_t>(i)], form);
        at = runEnd;
    }
    if (needed > buffer.Size()) {
        return Fail(SenseCodeConstants::InvalidFieldInCdb);
    }
    std::uint8_t* out = buffer.Data();
    for (std::int64_t at = lba, end = std::int64_t{lba} + count; at < end;) {
        const auto i = static_cast<std::size_t>(table_.FindTrack(at));
        const ImageTrackEntry& track = table_.tracks[i];
        const std::uint32_t slot = SlotSize(track, form);
        const std::int64_t runEnd = std::min(end, table_.ExtentEnd(i));
        // Silence first, then what the file holds.
        const std::int64_t silentEnd =
            std::min(runEnd, std::int64_t{track.start} - track.filePregap);
        if (at < silentEnd) {
            const auto n = static_cast<std::uint32_t>(silentEnd - at);
            GenerateSectors(track, at, n, form, out);
            out += std::size_t{n} * slot;
            at = silentEnd;
        }
        if (at < runEnd) {
            const auto n = static_cast<std::uint32_t>(runEnd - at);
            if (!ReadStoredSectors(track, at, n, form, out)) {
                return false;
            }
            out += std::size_t{n} * slot;
            at = runEnd;
        }
    }
    return Succeed();
}

bool VDImageDevice::Read10(std::int32_t lba, std::uint32_t count, const ByteBuffer& buffer) {
    if (!CheckTransfer(lba, count, buffer)) {
        return false;
    }
    return ReadSectors(lba, count, SectorForm::UserData2048, buffer);
}

bool VDImageDevice::ReadCD(std::int32_t lba, std::uint32_t count, std::uint8_t mainSelection,
                           std::uint8_t, const ByteBuffer& buffer) {
    if (mainSelection == kSubHeaderOnly || count > kMaxReadCdSectors) {
        return Fail(SenseCodeConstants::InvalidFieldInCdb);
    }
    return ReadSectors(lba, count,
                       mainSelection == kUserDataOnly ? SectorForm::UserData : SectorForm::Raw,
                       buffer);
}

bool VDImageDevice::ReadCapacity(std::uint32_t* lastLba, std::uint32_t* blockLength) {
    if (lastLba != nullptr) {
        *lastLba = table_.Capacity() - 1;
    }
    if (blockLength != nullptr) {
        *blockLength = kUserData;
    }
    return Succeed();
}

bool VDImageDevice::ReadTOC(std::uint8_t format, const ByteBuffer& buffer, std::uint8_t number,
                            bool msf, std::uint8_t) {
    if (!buffer.HasData()) {
        return Fail(SenseCodeConstants::InvalidFieldInCdb);
    }
    const auto& tracks = table_.tracks;
    std::vector<std::uint8_t> answer(4);
    if (format == 0) {
        if (tracks.empty()) {
            return Fail(SenseCodeConstants::IncompatibleMediumInstalled);
        }
        const std::size_t first = number == 0 ? 1 : number;
        if (first > tracks.size() && number != kLeadOutTrack) {
            return Fail(SenseCodeConstants::InvalidFieldInCdb);
        }
        const auto add = [&](std::uint8_t control, std::uint8_t track, std::int32_t lba) {
            const std::size_t at = answer.size();
            answer.resize(at + 8);
            answer[at + 1] = control;
            answer[at + 2] = track;
            PutAddress(answer.data() + at + 4, lba, msf);
        };
        for (std::size_t t = first; t <= tracks.size(); ++t) {
            add(Control(tracks[t - 1]), static_cast<std::uint8_t>(t), tracks[t - 1].start);
        }
        add(Control(tracks.back()), kLeadOutTrack, table_.LeadOut());
        answer[2] = 1;
        answer[3] = static_cast<std::uint8_t>(tracks.size());
    } else if (format == 1) {
        if (table_.sessions.empty()) {
            return Fail(SenseCodeConstants::IncompatibleMediumInstalled);
        }
        const ImageTrackEntry& first = tracks[table_.sessions.back().firstTrack - 1u];
        answer.resize(12);
        answer[2] = 1;
        answer[3] = static_cast<std::uint8_t>(table_.sessions.size());
        answer[5] = Control(first);
        answer[6] = static_cast<std::uint8_t>(table_.sessions.back().firstTrack);
        PutAddress(answer.data() + 8, first.start, msf);
    } else {
        return Fail(SenseCodeConstants::InvalidFieldInCdb);
    }
    PutBig16(answer.data(), static_cast<std::uint32_t>(answer.size() - 2));
    buffer.Zero();
    std::memcpy(buffer.Data(), answer.data(), std::min<std::size_t>(answer.size(), buffer.Size()));
    return Succeed();
}

bool VDImageDevice::ReadDiscInformation(DiscInformationBlock& info) {
    info.fill(0);
    PutHost16(info, 0, kDiscInformationLength);
    info[3] = 1;
    if (table_.tracks.empty()) {
        info[5] = 1;
        info[6] = 1;
        PutHost32(info, 16, kUnknownLeadIn);
        PutHost32(info, 20, kUnknownLeadOut);
        return Succeed();
    }
    const ImageSessionEntry& last = table_.sessions.back();
    const auto sessions = static_cast<std::uint32_t>(table_.sessions.size());
    info[2] = 0x0E; // disc complete, last session complete
    info[4] = LowByte(sessions);
    info[9] = HighByte(sessions);
    info[5] = LowByte(last.firstTrack);
    info[10] = HighByte(last.firstTrack);
    info[6] = LowByte(last.lastTrack);
    info[11] = HighByte(last.lastTrack);
    info[7] = 0x0C;
    PutHost32(info, 16, kNoAddress);
    PutHost32(info, 20, kNoAddress);
    return Succeed();
}

bool VDImageDevice::ReadTrackInformation(std::uint16_t number, TrackInformationBlock& info,
                                         std::uint8_t addressType) {
    const auto& tracks = table_.tracks;
    const auto& sessions = table_.sessions;
    info.fill(0);
    if (addressType == kSessionAddress && number >= 1 && number <= sessions.size()) {
        number = sessions[number - 1u].firstTrack;
    }
    if (number == kTrackAfterLast) {
        PutHost16(info, 0, kTrackInformationLength);
        const std::int32_t next = tracks.empty() ? 0 : table_.LeadOut() + kTrackGap;
        PutHost32(info, 12, static_cast<std::uint32_t>(next));
        return Succeed();
    }
    info[7] = 0x01; // NWA_V
    PutHost16(info, 0, kTrackInformationLength);
    if (sessions.empty() && number == 1) {
        info[2] = 1;
        info[3] = 1;
        info[6] = 1;
        PutHost32(info, 16, kBlankTrackSize);
        PutHost32(info, 24, kBlankTrackSize);
        return Succeed();
    }
    if (number == 0 || number > tracks.size()) {
        return Fail(SenseCodeConstants::InvalidFieldInCdb);
    }
    const ImageTrackEntry& track = tracks[number - 1u];
    const auto session = static_cast<std::uint32_t>(track.session);
    info[2] = LowByte(number);
    info[32] = HighByte(number);
    info[3] = LowByte(session);
    info[33] = HighByte(session);
    info[5] = track.IsAudio() ? 0 : 4;
    info[6] = 1;
    PutHost32(info, 8, static_cast<std::uint32_t>(track.start));
    PutHost32(info, 24, static_cast<std::uint32_t>(track.length));
    return Succeed();
}

bool VDImageDevice::ReadDVDStructure(std::uint8_t, std::uint8_t, std::uint8_t, const ByteBuffer&) {
    return Invalid();
}

bool VDImageDevice::Blank(std::uint8_t) {
    return Invalid();
}

bool VDImageDevice::Write10(std::int32_t, std::uint32_t, const ByteBuffer&) {
    return Invalid();
}

bool VDImageDevice::WriteImageSectors(std::int32_t, std::uint32_t, const ByteBuffer&) {
    return Invalid();
}

MediumType VDImageDevice::GetMediumType() {
    return table_.mediumCode;
}

int VDImageDevice::GetImageTrackIndexes(int track, std::vector<std::int32_t>& indexes) const {
    indexes.clear();
    if (track < 1 || static_cast<std::size_t>(track) > table_.tracks.size()) {
        return 1;
    }
    const std::vector<std::int32_t>& own =
        table_.tracks[static_cast<std::size_t>(track) - 1].indexes;
    if (own.empty()) {
        return 2;
    }
    indexes = own;
    return 0;
}

int VDImageDevice::GetImageIndexCount(int track, int& count) const {
    if (track < 1 || static_cast<std::size_t>(track) > table_.tracks.size()) {
        return 1;
    }
    count = static_cast<int>(table_.tracks[static_cast<std::size_t>(track) - 1].indexes.size());
    return 0;
}

} // namespace DrvLib
