// Reads a CUE sheet file into a CueSheet.
#pragma once

#include "drives/CueSheet.h"
#include "foundation/KString.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace DrvLib {

// Where the parser finds the data files a sheet names.
class CueFileLookup {
public:
    virtual ~CueFileLookup() = default;
    // The host path of the file name (as the sheet spells it) relative to the sheet's folder,
    // or nothing when it cannot be found or reaches outside the folder.
    virtual std::optional<KString> Find(const KString& sheetFolder, const KString& name) const = 0;
    // The size of a found file in bytes; 0 when it cannot be asked.
    virtual std::uint64_t SizeOf(const KString& path) const = 0;
};

// The host's files: the name resolved by FindFileInFolder, then its last part alone.
class HostCueFileLookup : public CueFileLookup {
public:
    std::optional<KString> Find(const KString& sheetFolder, const KString& name) const override;
    std::uint64_t SizeOf(const KString& path) const override;
};

// Sheets larger than this are not read (a sheet is a few kilobytes of text).
inline constexpr std::uint64_t kMaxCueSheetBytes = 4u << 20;

// Parses the sheet file. Every error throws KException with the code and an empty text:
// 159 the sheet cannot be read, 157 a quote left open, 160 an unknown keyword or a line of the
// wrong shape, 158 a bad field (mode, index order, pregap time), 169 and 170 a bad catalogue
// number or ISRC, 325 a track line before its FILE, 18 a data file that cannot be found.
std::unique_ptr<CueSheet> LoadCueSheet(const KString& path);

// The same on sheet text already in memory, whose FILE names resolve against sheetFolder
// ("" or ending in '/') through lookup.
std::unique_ptr<CueSheet> ParseCueSheet(std::string_view text, const KString& sheetFolder,
                                        const CueFileLookup& lookup);

} // namespace DrvLib
