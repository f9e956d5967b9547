#include "drives/emulated/CueLayout.h"

#include "foundation/MSF.h"

#include <array>
#include <map>

namespace DrvLib::Emulated {
namespace {

struct FormInfo {
    std::uint8_t form;
    std::uint16_t hostBytes;
};

constexpr std::array<FormInfo, 17> kForms = {{
    {0x00, 2352},
    {0x01, 0},
    {0x10, 2048},
    {0x11, 2352},
    {0x12, 2048},
    {0x13, 2352},
    {0x14, 0},
    {0x20, 2336},
    {0x21, 2352},
    {0x22, 2336},
    {0x23, 2352},
    {0x24, 0},
    {0x30, 2336},
    {0x31, 2352},
    {0x32, 2336},
    {0x33, 2352},
    {0x34, 0},
}};

const FormInfo* FindForm(std::uint8_t form) {
    for (const FormInfo& info : kForms) {
        if (info.form == form) {
            return &info;
        }
    }
    return nullptr;
}

// Cue sheet track and index numbers are BCD; nothing for a byte that is not.
std::optional<int> FromBcd(std::uint8_t value) {
    if ((value & 0x0Fu) > 9 || (value >> 4) > 9) {
        return std::nullopt;
    }
    return (value >> 4) * 10 + (value & 0x0Fu);
}

// The generated form that fills a pregap the sheet leaves to the drive.
std::uint8_t GeneratedFormLike(std::uint8_t form) {
    if (DataForm::IsAudio(form)) {
        return 0x01;
    }
    return static_cast<std::uint8_t>((form & 0x30u) | 0x04u);
}

bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

bool IsUpper(std::uint8_t c) {
    return c >= 'A' && c <= 'Z';
}

struct Position {
    const MMCCueEntry* entry;
    std::size_t offset;
    std::int32_t lba;
    int track; // 0 lead-in, 1-99, 0xAA lead-out
    int index;
};

} // namespace

std::size_t DataForm::HostBytes(std::uint8_t form) {
    const FormInfo* info = FindForm(form);
    return info != nullptr ? info->hostBytes : 0;
}

bool DataForm::IsKnown(std::uint8_t form) {
    return FindForm(form) != nullptr;
}

bool DataForm::IsGenerated(std::uint8_t form) {
    return form == 0x01 || form == 0x14 || form == 0x24 || form == 0x34;
}

std::uint8_t DataForm::DataMode(std::uint8_t form) {
    if (IsAudio(form)) {
        return 0x0F;
    }
    return form < 0x20 ? 1 : 2;
}

const CueRegion* CueLayout::RegionAt(std::int32_t lba) const {
    for (const CueRegion& region : regions) {
        if (lba >= region.start && lba < region.end) {
            return &region;
        }
    }
    return nullptr;
}

std::optional<CueLayout> LayoutCueSheet(std::span<const MMCCueEntry> entries, int firstTrack,
                                        std::int32_t programStart, std::int32_t capacity,
                                        std::size_t& badOffset) {
    CueLayout layout;
    std::map<int, std::string> isrcs;
    std::vector<Position> positions;
    auto fail = [&](std::size_t offset) {
        badOffset = offset;
        return std::nullopt;
    };

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MMCCueEntry& entry = entries[i];
        const std::size_t offset = i * sizeof(MMCCueEntry);
        if (entry.IsCatalog()) {
            // Two entries before every other one: seven digits, then six and a zero.
            if (i != 0 || entries.size() < 2 || !entries[1].IsCatalog()) {
                return fail(offset);
            }
            const auto first = entry.GetText7();
            const auto second = entries[1].GetText7();
            for (std::size_t k = 0; k < 7; ++k) {
                if (!IsDigit(first[k])) {
                    return fail(offset + 1 + k);
                }
                if (k < 6 ? !IsDigit(second[k]) : second[k] != 0) {
                    return fail(offset + 8 + 1 + k);
                }
            }
            layout.mcn.assign(first.begin(), first.end());
            layout.mcn.append(second.begin(), second.begin() + 6);
            ++i;
            continue;
        }
        if (entry.IsIsrc()) {
            if (i + 1 >= entries.size() || !entries[i + 1].IsIsrc() ||
                entries[i + 1].ctlAdr != entry.ctlAdr ||
                entries[i + 1].trackNumber != entry.trackNumber) {
                return fail(offset);
            }
            const std::optional<int> tno = FromBcd(entry.trackNumber);
            if (!tno || *tno < 1 || isrcs.count(*tno) != 0) {
                return fail(offset + 1);
            }
            std::string text;
            for (const MMCCueEntry* part : {&entry, &entries[i + 1]}) {
                const auto chars = part->GetText6();
                text.append(chars.begin(), chars.end());
            }
            for (std::size_t k = 0; k < text.size(); ++k) {
                const auto c = static_cast<std::uint8_t>(text[k]);
                const bool ok = k < 2 ? IsUpper(c) : k < 5 ? IsUpper(c) || IsDigit(c) : IsDigit(c);
                if (!ok) {
                    return fail(offset + (k < 6 ? 2 + k : 8 + 2 + k - 6));
                }
            }
            isrcs[*tno] = text;
            ++i;
            continue;
        }
        if (!entry.IsAdr1()) {
            return fail(offset);
        }
        if (entry.minute > 99 || entry.second > 59 || entry.frame > 74) {
            return fail(offset + 5);
        }
        int track = 0;
        if (entry.trackNumber == MMCCueEntry::kLeadOutTrack) {
            track = MMCCueEntry::kLeadOutTrack;
        } else if (const std::optional<int> tno = FromBcd(entry.trackNumber)) {
            track = *tno;
        } else {
            return fail(offset + 1);
        }
        const std::optional<int> index = FromBcd(entry.indexNumber);
        if (!index) {
            return fail(offset + 2);
        }
        if (!DataForm::IsKnown(entry.DataFormOnly()) || entry.SubChannelForm() != 0) {
            return fail(offset + 3);
        }
        positions.push_back({&entry, offset,
                             MsfToFrames(entry.minute, entry.second, entry.frame) - 150, track,
                             *index});
    }

    // Lead-in, at least one track, lead-out.
    if (positions.size() < 3) {
        return fail(entries.size() * sizeof(MMCCueEntry));
    }
    if (positions.front().track != 0) {
        return fail(positions.front().offset + 1);
    }
    const Position& leadOut = positions.back();
    if (leadOut.track != MMCCueEntry::kLeadOutTrack) {
        return fail(leadOut.offset + 1);
    }
    if (leadOut.index != 1) {
        return fail(leadOut.offset + 2);
    }
    if (leadOut.lba > capacity) {
        return fail(leadOut.offset + 5);
    }

    // Tracks in order from the open session's first number, indexes counting up from 0 or 1,
    // times rising, one control nibble and one kind (audio or data) per track.
    int track = firstTrack - 1;
    int lastIndex = 0;
    const Position* trackStart = nullptr;
    bool hasIndex1 = true;
    for (std::size_t k = 1; k + 1 < positions.size(); ++k) {
        const Position& p = positions[k];
        const Position& previous = positions[k - 1];
        if (p.track == track + 1) {
            if (!hasIndex1) {
                return fail(p.offset + 1);
            }
            if (p.index > 1) {
                return fail(p.offset + 2);
            }
            track = p.track;
            trackStart = &p;
            hasIndex1 = false;
        } else if (p.track != track || p.index != lastIndex + 1) {
            return fail(p.offset + (p.track != track ? 1 : 2));
        } else if (p.entry->Ctl() != trackStart->entry->Ctl()) {
            return fail(p.offset);
        } else if (DataForm::IsAudio(p.entry->DataFormOnly()) !=
                   DataForm::IsAudio(trackStart->entry->DataFormOnly())) {
            return fail(p.offset + 3);
        }
        if (DataForm::IsAudio(p.entry->DataFormOnly()) == ((p.entry->Ctl() & 0x04u) != 0)) {
            return fail(p.offset);
        }
        lastIndex = p.index;
        hasIndex1 = hasIndex1 || p.index == 1;
        if (k == 1) {
            const std::int32_t expected = programStart + (p.index == 0 ? 0 : DiscModel::kPregap);
            if (p.lba != expected || previous.lba > p.lba) {
                return fail(p.offset + 5);
            }
        } else if (p.lba <= previous.lba) {
            return fail(p.offset + 5);
        }
    }
    if (!hasIndex1 || track > DiscModel::kMaxTracks) {
        return fail(leadOut.offset + 1);
    }
    if (leadOut.lba <= positions[positions.size() - 2].lba) {
        return fail(leadOut.offset + 5);
    }
    for (const auto& [number, text] : isrcs) {
        if (number < firstTrack || number > track) {
            return fail(0);
        }
    }

    // The regions, with a drive-made pregap when the first track starts at its INDEX 01.
    const Position& first = positions[1];
    if (first.index == 1) {
        layout.regions.push_back({programStart, first.lba,
                                  GeneratedFormLike(first.entry->DataFormOnly()),
                                  first.entry->Ctl(), first.track, 0});
    }
    for (std::size_t k = 1; k + 1 < positions.size(); ++k) {
        const Position& p = positions[k];
        layout.regions.push_back({p.lba, positions[k + 1].lba, p.entry->DataFormOnly(),
                                  p.entry->Ctl(), p.track, p.index});
    }
    layout.leadOut = leadOut.lba;

    for (const CueRegion& region : layout.regions) {
        if (layout.tracks.empty() || layout.tracks.back().number != region.track) {
            TrackRecord record;
            record.number = region.track;
            record.pregapStart = region.start;
            record.start = region.start;
            record.control = region.control;
            record.blockType = 0xFF;
            const auto found = isrcs.find(region.track);
            if (found != isrcs.end()) {
                record.isrc = found->second;
            }
            layout.tracks.push_back(record);
        }
        TrackRecord& record = layout.tracks.back();
        if (region.index == 1) {
            record.start = region.start;
            record.dataMode = DataForm::DataMode(region.form);
        } else if (region.index > 1) {
            record.indexes.emplace_back(static_cast<std::uint8_t>(region.index), region.start);
        }
    }
    for (std::size_t t = 0; t < layout.tracks.size(); ++t) {
        TrackRecord& record = layout.tracks[t];
        const std::int32_t end =
            t + 1 < layout.tracks.size() ? layout.tracks[t + 1].pregapStart : layout.leadOut;
        record.size = end - record.start;
        record.recorded = record.size;
    }
    return layout;
}

} // namespace DrvLib::Emulated
