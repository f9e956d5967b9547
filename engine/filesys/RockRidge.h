// Rock Ridge: the System Use Sharing Protocol entries of directory records, with their
// continuation areas, and the Rock Ridge entries the reader uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace FileSys {
class SessionSource;
}

namespace FileSys::ISOLib {

class DateMemo;

// A continuation chain longer than this, or with more bytes, is damaged.
inline constexpr int kMaxContinuations = 32;
inline constexpr std::size_t kMaxSystemUseBytes = 64 * 1024;
// Longer names and link targets are cut here.
inline constexpr std::size_t kMaxRockRidgeText = 4096;

// What one record's Rock Ridge entries say.
struct RockRidgeEntries {
    // Empties every field, keeping the texts' storage for the next record.
    void Clear();

    bool hasName = false;
    std::string name; // NM, as stored (normally UTF-8)
    bool hasMode = false;
    std::uint32_t mode = 0; // PX: POSIX file mode
    std::uint32_t links = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::optional<std::int64_t> created; // TF, UTC seconds
    std::optional<std::int64_t> modified;
    std::optional<std::int64_t> accessed;
    bool hasLink = false;
    std::string linkTarget;                 // SL
    std::optional<std::uint32_t> childLink; // CL: a relocated directory's real place
    bool relocated = false;                 // RE: shown at its CL, not here
};

// The system-use area of the root's own record ("." of the root) announces Rock Ridge with
// an SP entry first and an ER entry whose extension id is "RRIP_1991A", "IEEE_P1282" or
// "IEEE_1282". Answers the SP entry's skip count (bytes every other record's system-use area
// begins with) when it does, and none otherwise. Throws the device's error for a
// continuation area it cannot read.
std::optional<std::uint8_t> FindRockRidge(SessionSource& source,
                                          std::span<const std::uint8_t> rootSystemUse);

// Gathers a record's Rock Ridge entries, following CE continuation areas. Entries that do not
// fit their area end the walk of that area. Throws KException 15 for a continuation chain
// that is too long or points outside a sector, and the device's error for one it cannot
// read.
void ReadRockRidge(SessionSource& source, std::span<const std::uint8_t> systemUse,
                   std::uint8_t skip, DateMemo& dates, RockRidgeEntries& out);

} // namespace FileSys::ISOLib
