#include "filesys/RockRidge.h"

#include "filesys/DiscFields.h"
#include "filesys/ISODirectoryRecord.h"
#include "filesys/SessionSource.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace FileSys::ISOLib {

namespace {

constexpr std::size_t kEntryHeader = 4;
constexpr std::array<std::string_view, 3> kExtensionIds{"RRIP_1991A", "IEEE_P1282", "IEEE_1282"};

bool Is(std::span<const std::uint8_t> entry, const char (&signature)[3]) {
    return entry[0] == static_cast<std::uint8_t>(signature[0]) &&
           entry[1] == static_cast<std::uint8_t>(signature[1]);
}

[[noreturn]] void Damaged(const char* what) {
    throw KException(ERR_SDK_ERROR_INVALID_FILE_FORMAT, KString(what));
}

// Calls visit(entry) for each entry of the area and of its continuation areas, in order,
// until visit answers false, an ST entry ends the walk, or an entry does not fit its area.
template <class Visit>
void WalkSystemUse(SessionSource& source, std::span<const std::uint8_t> area, Visit visit) {
    std::vector<std::uint8_t> continuation;
    std::size_t total = area.size();
    for (int hops = 0;; ++hops) {
        bool hasNext = false;
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        for (std::size_t at = 0; at + kEntryHeader <= area.size();) {
            const std::size_t size = area[at + 2];
            if (size < kEntryHeader || at + size > area.size()) {
                break;
            }
            const auto entry = area.subspan(at, size);
            at += size;
            if (Is(entry, "ST")) {
                break;
            }
            if (Is(entry, "CE")) {
                if (size >= 28 && !hasNext) {
                    hasNext = true;
                    block = Le32(&entry[4]);
                    offset = Le32(&entry[12]);
                    length = Le32(&entry[20]);
                }
                continue;
            }
            if (!visit(entry)) {
                return;
            }
        }
        if (!hasNext) {
            return;
        }
        if (hops >= kMaxContinuations) {
            Damaged("a Rock Ridge continuation chain does not end");
        }
        constexpr std::uint32_t kSector = SessionSource::kSectorSize;
        if (offset >= kSector || length == 0 || length > kMaxSystemUseBytes ||
            total + length > kMaxSystemUseBytes) {
            Damaged("a Rock Ridge continuation area is out of bounds");
        }
        total += length;
        const std::uint32_t sectors = (offset + length + kSector - 1) / kSector;
        if (source.Capacity() != 0 && std::uint64_t{block} + sectors > source.Capacity()) {
            Damaged("a Rock Ridge continuation area lies past the end of the medium");
        }
        continuation.resize(std::size_t{sectors} * kSector);
        source.ReadSectors(block, sectors, continuation);
        area = std::span<const std::uint8_t>(continuation).subspan(offset, length);
    }
}

void AppendText(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t room = kMaxRockRidgeText - std::min(out.size(), kMaxRockRidgeText);
    const std::size_t take = std::min(room, bytes.size());
    out.append(reinterpret_cast<const char*>(bytes.data()), take);
}

// SL component records: flags (1 continues in the next component, 2 ".", 4 "..", 8 the root),
// length, content.
void AppendLinkComponents(RockRidgeEntries& out, std::span<const std::uint8_t> entry,
                          bool& continues) {
    for (std::size_t at = 5; at + 2 <= entry.size();) {
        const std::uint8_t flags = entry[at];
        const std::size_t size = entry[at + 1];
        if (at + 2 + size > entry.size()) {
            break;
        }
        const auto content = entry.subspan(at + 2, size);
        at += 2 + size;
        std::string& target = out.linkTarget;
        if (!continues && !target.empty() && target.back() != '/') {
            AppendText(target, std::span(reinterpret_cast<const std::uint8_t*>("/"), 1));
        }
        if ((flags & 0x08) != 0) {
            target = "/";
        } else if ((flags & 0x02) != 0) {
            AppendText(target, std::span(reinterpret_cast<const std::uint8_t*>("."), 1));
        } else if ((flags & 0x04) != 0) {
            AppendText(target, std::span(reinterpret_cast<const std::uint8_t*>(".."), 2));
        } else {
            AppendText(target, content);
        }
        continues = (flags & 0x01) != 0;
    }
}

void ReadTimes(RockRidgeEntries& out, std::span<const std::uint8_t> entry, DateMemo& dates) {
    if (entry.size() < 5) {
        return;
    }
    const std::uint8_t flags = entry[4];
    const std::size_t size = (flags & 0x80) != 0 ? 17 : 7;
    std::size_t at = 5;
    for (int bit = 0; bit < 7; ++bit) {
        if ((flags & (1 << bit)) == 0) {
            continue;
        }
        if (at + size > entry.size()) {
            return;
        }
        const std::uint8_t* date = &entry[at];
        const auto seconds = size == 17 ? dates.Decimal(date) : dates.Record(date);
        at += size;
        if (bit == 0) {
            out.created = seconds;
        } else if (bit == 1) {
            out.modified = seconds;
        } else if (bit == 2) {
            out.accessed = seconds;
        }
    }
}

} // namespace

std::optional<std::uint8_t> FindRockRidge(SessionSource& source,
                                          std::span<const std::uint8_t> rootSystemUse) {
    // SP: "SP", 7, 1, BEh, EFh, skip count.
    if (rootSystemUse.size() < 7 || !Is(rootSystemUse, "SP") || rootSystemUse[2] < 7 ||
        rootSystemUse[4] != 0xBE || rootSystemUse[5] != 0xEF) {
        return std::nullopt;
    }
    const std::uint8_t skip = rootSystemUse[6];
    bool found = false;
    WalkSystemUse(source, rootSystemUse, [&](std::span<const std::uint8_t> entry) {
        if (!Is(entry, "ER") || entry.size() < 8) {
            return true;
        }
        const std::size_t idLength = entry[4];
        if (8 + idLength > entry.size()) {
            return true;
        }
        const std::string_view id(reinterpret_cast<const char*>(&entry[8]), idLength);
        found = std::find(kExtensionIds.begin(), kExtensionIds.end(), id) != kExtensionIds.end();
        return !found;
    });
    if (!found) {
        return std::nullopt;
    }
    return skip;
}

void RockRidgeEntries::Clear() {
    hasName = false;
    name.clear();
    hasMode = false;
    mode = 0;
    links = 0;
    uid = 0;
    gid = 0;
    created.reset();
    modified.reset();
    accessed.reset();
    hasLink = false;
    linkTarget.clear();
    childLink.reset();
    relocated = false;
}

void ReadRockRidge(SessionSource& source, std::span<const std::uint8_t> systemUse,
                   std::uint8_t skip, DateMemo& dates, RockRidgeEntries& out) {
    if (skip >= systemUse.size()) {
        return;
    }
    bool linkContinues = false;
    WalkSystemUse(source, systemUse.subspan(skip), [&](std::span<const std::uint8_t> entry) {
        if (Is(entry, "NM") && entry.size() >= 5) {
            const std::uint8_t flags = entry[4];
            if (!out.hasName) {
                out.name.clear();
            }
            out.hasName = true;
            if ((flags & 0x02) != 0) {
                out.name = ".";
            } else if ((flags & 0x04) != 0) {
                out.name = "..";
            } else {
                AppendText(out.name, entry.subspan(5));
            }
        } else if (Is(entry, "PX") && entry.size() >= 36) {
            out.hasMode = true;
            out.mode = Le32(&entry[4]);
            out.links = Le32(&entry[12]);
            out.uid = Le32(&entry[20]);
            out.gid = Le32(&entry[28]);
        } else if (Is(entry, "TF")) {
            ReadTimes(out, entry, dates);
        } else if (Is(entry, "SL") && entry.size() >= 5) {
            out.hasLink = true;
            AppendLinkComponents(out, entry, linkContinues);
        } else if (Is(entry, "CL") && entry.size() >= 12) {
            out.childLink = Le32(&entry[4]);
        } else if (Is(entry, "RE")) {
            out.relocated = true;
        }
        return true;
    });
}

} // namespace FileSys::ISOLib
