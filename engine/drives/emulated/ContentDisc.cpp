#include "drives/emulated/ContentDisc.h"

#include "drives/ImageDeviceFactory.h"
#include "drives/VDImageDevice.h"
#include "drives/emulated/CdSectors.h"
#include "drives/emulated/DiscStateFile.h"
#include "foundation/KException.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace DrvLib::Emulated {
namespace {

constexpr std::uint32_t kChunkBlocks = 32;
constexpr std::int32_t kMinCapacity = 1000;

struct Image {
    AutoPtr<MMDevice> device;
    VDImageDevice* drive = nullptr;
};

bool OpenImage(const std::filesystem::path& path, Image& image, std::string& error) {
    try {
        image.device = CreateImageDeviceForFile(KString(std::string_view(path.string())), false,
                                                MediumType(), ImageDeviceLog());
    } catch (const KException& e) {
        error = path.string() + ": not a disc image the image-file drive opens (code " +
                std::to_string(e.GetCode()) + ")";
        return false;
    } catch (const std::exception& e) {
        error = path.string() + ": " + e.what();
        return false;
    }
    image.drive = dynamic_cast<VDImageDevice*>(image.device.Get());
    if (image.drive == nullptr) {
        error = path.string() + ": no such image file";
        return false;
    }
    if (image.drive->GetTrackTable().tracks.empty()) {
        error = path.string() + ": the image holds no track";
        return false;
    }
    return true;
}

// Copies blocks [from, to) of the image into the store: raw CD sectors or 2048-byte blocks.
bool CopyBlocks(VDImageDevice& drive, bool cd, std::int32_t from, std::int32_t to,
                SectorStore& store, std::vector<std::uint8_t>& buffer, std::string& error) {
    const std::size_t slot = store.SlotSize();
    for (std::int32_t lba = from; lba < to;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::int32_t>(kChunkBlocks, to - lba));
        const ByteBuffer view(buffer.data(), static_cast<std::uint32_t>(n * slot));
        const bool read = cd ? drive.ReadCD(lba, n, 0xF8, 0, view) : drive.Read10(lba, n, view);
        if (!read) {
            error = "the image's block " + std::to_string(lba) + " cannot be read";
            return false;
        }
        if (!store.Write(lba, std::span<const std::uint8_t>(buffer.data(), n * slot))) {
            error = "cannot write the disc's block file";
            return false;
        }
        lba += static_cast<std::int32_t>(n);
    }
    return true;
}

bool BuildCd(VDImageDevice& drive, DiscModel& disc, SectorStore& store, std::string& error) {
    const ImageTrackTable& table = drive.GetTrackTable();
    std::vector<std::uint8_t> buffer(kChunkBlocks * kCdSlotSize);
    std::array<std::uint8_t, kCdSlotSize> generated{};
    if (table.tracks.size() > static_cast<std::size_t>(DiscModel::kMaxTracks)) {
        error = "more tracks than a CD holds";
        return false;
    }
    for (std::size_t s = 0; s < table.sessions.size(); ++s) {
        const ImageSessionEntry& session = table.sessions[s];
        if (session.firstTrack < 1 || session.firstTrack > session.lastTrack ||
            session.lastTrack > table.tracks.size()) {
            error = "session " + std::to_string(s + 1) + " names tracks the image has not";
            return false;
        }
        std::vector<TrackRecord> records;
        bool mode2 = false;
        for (std::size_t i = session.firstTrack - 1u; i < session.lastTrack; ++i) {
            const ImageTrackEntry& entry = table.tracks[i];
            TrackRecord track;
            track.number = static_cast<int>(i) + 1;
            track.start = entry.start;
            const std::int64_t first = entry.FirstLba();
            const std::int64_t end = table.ExtentEnd(i);
            // The first track's pregap is the disc's first 150 blocks, whatever the image has.
            track.pregapStart =
                records.empty() && s == 0 ? -DiscModel::kPregap : static_cast<std::int32_t>(first);
            const std::int32_t earliest =
                records.empty() ? disc.OpenSessionProgramStart() : records.back().End();
            if (first < track.pregapStart || track.pregapStart < earliest || end <= entry.start ||
                end > disc.capacity) {
                error = "track " + std::to_string(track.number) + " does not fit the disc";
                return false;
            }
            track.size = static_cast<std::int32_t>(end) - entry.start;
            track.recorded = track.size;
            track.blockType = 0xFF;
            const ImageTrackKind kind = entry.Kind();
            track.control = kind == ImageTrackKind::Audio ? 0 : 4;
            track.dataMode = kind == ImageTrackKind::Audio   ? 0x0F
                             : kind == ImageTrackKind::Mode1 ? 1
                                                             : 2;
            mode2 = mode2 || kind == ImageTrackKind::Mode2;
            const std::uint8_t pregapForm = kind == ImageTrackKind::Audio   ? 0x01
                                            : kind == ImageTrackKind::Mode1 ? 0x14
                                                                            : 0x24;
            for (std::int32_t lba = track.pregapStart; lba < first; ++lba) {
                BuildSectorFromHost(pregapForm, lba, {}, generated);
                if (!store.Write(lba, generated)) {
                    error = "cannot write the disc's block file";
                    return false;
                }
            }
            if (!CopyBlocks(drive, true, static_cast<std::int32_t>(first),
                            static_cast<std::int32_t>(end), store, buffer, error)) {
                return false;
            }
            records.push_back(std::move(track));
        }
        const bool last = s + 1 == table.sessions.size();
        const std::int32_t leadOut = records.back().End();
        disc.AddSession(std::move(records), leadOut, !last, mode2 ? 0x20 : 0x00);
        if (disc.finalized != last) {
            error = "the image's sessions do not fit the disc";
            return false;
        }
    }
    return true;
}

bool BuildBlocks(VDImageDevice& drive, DiscModel& disc, SectorStore& store, std::string& error) {
    const ImageTrackTable& table = drive.GetTrackTable();
    for (const ImageTrackEntry& entry : table.tracks) {
        if (entry.IsAudio() || entry.UserDataSize() != kBlockSlotSize) {
            error = "a DVD or BD holds data tracks of 2048-byte blocks only";
            return false;
        }
    }
    if (table.sessions.size() != 1) {
        error = "a DVD or BD image of one session is needed";
        return false;
    }
    const std::int32_t blocks = table.LeadOut();
    if (blocks <= 0 || blocks > disc.UserCapacity()) {
        error = "the image does not fit the disc";
        return false;
    }
    std::vector<std::uint8_t> buffer(kChunkBlocks * kBlockSlotSize);
    if (!CopyBlocks(drive, false, 0, blocks, store, buffer, error)) {
        return false;
    }
    TrackRecord track;
    track.number = 1;
    track.size = blocks;
    track.recorded = blocks;
    track.control = 4;
    track.dataMode = 1;
    track.blockType = 8;
    disc.AddSession({track}, blocks, false, 0);
    return true;
}

} // namespace

bool BuildDiscFromImage(const std::filesystem::path& image, MediumKind kind, std::int32_t capacity,
                        DiscModel& disc, SectorStore& store, std::string& error) {
    Image opened;
    if (!OpenImage(image, opened, error)) {
        return false;
    }
    const MediumTraits& traits = TraitsOf(kind);
    const ImageTrackTable& table = opened.drive->GetTrackTable();
    if (capacity == 0) {
        // A pressed disc is as large as its content; a recordable one has its usual size.
        const std::int32_t needed = table.LeadOut();
        capacity = traits.capacity;
        if (traits.recording == Recording::Pressed) {
            capacity = traits.IsCd() ? std::max(capacity, needed) : std::max(needed, kMinCapacity);
        }
    }
    if (capacity > traits.maxCapacity) {
        error = image.string() + ": larger than a " + std::string(traits.name) + " holds";
        return false;
    }
    disc = DiscModel::Blank(kind, capacity);
    const bool built = traits.IsCd() ? BuildCd(*opened.drive, disc, store, error)
                                     : BuildBlocks(*opened.drive, disc, store, error);
    std::string reason;
    if (built && !CheckDiscModel(disc, reason)) {
        error = "the disc it gives is not valid: " + reason;
    } else if (!built) {
        error = image.string() + ": " + error;
    }
    if (!error.empty()) {
        store.Clear();
        return false;
    }
    return true;
}

} // namespace DrvLib::Emulated
