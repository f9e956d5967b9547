#include "drives/emulated/DiscDump.h"

#include "drives/emulated/CdSectors.h"
#include "drives/emulated/DiscModel.h"
#include "drives/emulated/DiscStateFile.h"
#include "drives/emulated/SectorStore.h"
#include "foundation/MSF.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

namespace DrvLib::Emulated {
namespace {

constexpr std::size_t kUserBlock = 2048;

struct OpenDisc {
    DiscModel disc;
    SectorStore store;
};

bool Load(const std::filesystem::path& state, OpenDisc& open, std::string& error) {
    std::string dataName;
    return LoadDiscState(state, open.disc, dataName, error) &&
           open.store.Open(state.parent_path() / dataName, SlotSizeOf(open.disc.medium),
                           FirstSlotOf(open.disc.medium), error, true);
}

bool ReadBlock(const OpenDisc& open, std::int32_t lba, std::array<std::uint8_t, kCdSlotSize>& raw,
               const TrackRecord*& track) {
    track = open.disc.TrackHolding(lba);
    if (track == nullptr || !open.store.Read(lba, raw)) {
        raw.fill(0);
        return false;
    }
    return true;
}

std::string CueTime(std::int64_t frames) {
    const MSF msf = MSF::FromFrames(static_cast<std::int32_t>(frames), 0);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned{msf.minute}, unsigned{msf.second},
                  unsigned{msf.frame});
    return text;
}

} // namespace

bool DumpDiscAsIso(const std::filesystem::path& state, const std::filesystem::path& iso,
                   std::string& error) {
    auto open = std::make_unique<OpenDisc>();
    if (!Load(state, *open, error)) {
        return false;
    }
    std::int32_t end = 0;
    for (const TrackRecord& track : open->disc.tracks) {
        if (track.IsData()) {
            end = std::max(end, open->disc.IsCd() ? track.RecordedEnd() : track.End());
        }
    }
    if (open->disc.IsRandom()) {
        end = open->disc.format.written;
    }
    if (end <= 0) {
        error = state.string() + ": the disc holds no data track";
        return false;
    }
    std::ofstream out(iso, std::ios::binary | std::ios::trunc);
    if (!open->disc.IsCd()) {
        // DVD and BD blocks are kept as their user data.
        std::array<std::uint8_t, kUserBlock> block{};
        for (std::int32_t lba = 0; lba < end && out; ++lba) {
            if (!open->store.Read(lba, block)) {
                block.fill(0);
            }
            out.write(reinterpret_cast<const char*>(block.data()), kUserBlock);
        }
        out.close();
        if (!out) {
            error = "cannot write " + iso.string();
            return false;
        }
        return true;
    }
    std::array<std::uint8_t, kCdSlotSize> raw{};
    std::array<std::uint8_t, kUserBlock> zeros{};
    for (std::int32_t lba = 0; lba < end && out; ++lba) {
        const TrackRecord* track = nullptr;
        const std::uint8_t* user = zeros.data();
        if (ReadBlock(*open, lba, raw, track) && track->IsData()) {
            const SectorType type = ClassifySector(raw, true);
            if (type == SectorType::Mode1 || type == SectorType::Mode2Form1) {
                user = raw.data() + PartsOf(type).userOffset;
            }
        }
        out.write(reinterpret_cast<const char*>(user), kUserBlock);
    }
    out.close();
    if (!out) {
        error = "cannot write " + iso.string();
        return false;
    }
    return true;
}

bool DumpDiscAsBinCue(const std::filesystem::path& state, const std::filesystem::path& bin,
                      const std::filesystem::path& cue, std::string& error) {
    auto open = std::make_unique<OpenDisc>();
    if (!Load(state, *open, error)) {
        return false;
    }
    const DiscModel& disc = open->disc;
    if (!disc.IsCd()) {
        error = state.string() + ": only a CD is dumped as BIN and CUE";
        return false;
    }
    const std::vector<const TrackRecord*> tracks = disc.ClosedTracks();
    if (tracks.empty()) {
        error = state.string() + ": the disc holds no track";
        return false;
    }
    std::ofstream data(bin, std::ios::binary | std::ios::trunc);
    std::string sheet;
    if (!disc.mcn.empty()) {
        sheet += "CATALOG " + disc.mcn + "\n";
    }
    sheet += "FILE \"" + bin.filename().string() + "\" BINARY\n";
    const bool sessions = disc.sessions.size() > 1;
    std::int64_t position = 0;
    int session = 0;
    std::array<std::uint8_t, kCdSlotSize> raw{};
    for (const TrackRecord* track : tracks) {
        const std::int32_t first = track->number == 1 ? track->start : track->pregapStart;
        std::string mode = "AUDIO";
        if (track->IsData()) {
            const TrackRecord* holder = nullptr;
            ReadBlock(*open, track->start, raw, holder);
            mode = ClassifySector(raw, true) == SectorType::Mode1 ? "MODE1/2352" : "MODE2/2352";
        }
        if (sessions && track->session != session) {
            session = track->session;
            char line[32];
            std::snprintf(line, sizeof line, "REM SESSION %02d\n", session);
            sheet += line;
        }
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d %s\n", track->number, mode.c_str());
        sheet += line;
        if (!track->isrc.empty()) {
            sheet += "    ISRC " + track->isrc + "\n";
        }
        if (first < track->start) {
            sheet += "    INDEX 00 " + CueTime(position) + "\n";
        }
        sheet += "    INDEX 01 " + CueTime(position + track->start - first) + "\n";
        for (const auto& [number, lba] : track->indexes) {
            std::snprintf(line, sizeof line, "    INDEX %02d ", number);
            sheet += line + CueTime(position + lba - first) + "\n";
        }
        for (std::int32_t lba = first; lba < track->End() && data; ++lba) {
            const TrackRecord* holder = nullptr;
            ReadBlock(*open, lba, raw, holder);
            data.write(reinterpret_cast<const char*>(raw.data()), kCdSlotSize);
        }
        position += track->End() - first;
    }
    data.close();
    std::ofstream text(cue, std::ios::binary | std::ios::trunc);
    text << sheet;
    text.close();
    if (!data || !text) {
        error = "cannot write " + bin.string() + " and " + cue.string();
        return false;
    }
    return true;
}

} // namespace DrvLib::Emulated
