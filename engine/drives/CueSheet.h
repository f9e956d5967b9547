// The model of a CUE sheet (files, tracks, indexes) and the texts its reader and writer share.
#pragma once

#include "foundation/KString.h"
#include "foundation/MSF.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace DrvLib {

// The keyword and separator texts of CUE sheets, in this order. A constant table: nothing has
// to be set up at library start-up before the reader or the writer runs.
enum class CueKeyword : std::uint8_t {
    Catalog,
    CdTextFile,
    File,
    Index,
    Isrc,
    Performer,
    Postgap,
    Pregap,
    Rem,
    Songwriter,
    Title,
    Track,
    Indent,
    Blank,
    Quote,
    LineEnd,
    Binary,
    Motorola,
    Aiff,
    Wave,
    Mp3,
    Audio,
    Cdg,
    Mode1_2048,
    Mode1_2352,
    Mode2_2336,
    Mode2_2352,
    Cdi2336,
    Cdi2352,
    Flags,
    Dcp,
    FourChannel,
    Pre,
    Scms,
};

inline constexpr std::array<std::string_view, 34> CueKeywords = {
    "CATALOG",  "CDTEXTFILE", "FILE",       "INDEX",      "ISRC",       "PERFORMER",  "POSTGAP",
    "PREGAP",   "REM",        "SONGWRITER", "TITLE",      "TRACK",      "   ",        " ",
    "\"",       "\r\n",       "BINARY",     "MOTOROLA",   "AIFF",       "WAVE",       "MP3",
    "AUDIO",    "CDG",        "MODE1/2048", "MODE1/2352", "MODE2/2336", "MODE2/2352", "CDI/2336",
    "CDI/2352", "FLAGS",      "DCP",        "4CH",        "PRE",        "SCMS",
};

constexpr std::string_view CueKeywordText(CueKeyword keyword) {
    return CueKeywords[static_cast<std::size_t>(keyword)];
}

enum class CueFileType : int { Binary = 0, Motorola = 1, Aiff = 2, Wave = 3, Mp3 = 4 };

enum class CueTrackMode : int {
    Audio = 0,
    Cdg = 1,
    Mode1_2048 = 2,
    Mode1_2352 = 3,
    Mode2_2336 = 4,
    Mode2_2352 = 5,
    Cdi2336 = 6,
    Cdi2352 = 7,
};

// The sheet's word for a file type and a track mode.
std::string_view CueFileTypeText(CueFileType type);
std::string_view CueTrackModeText(CueTrackMode mode);

class CueTrack {
public:
    static constexpr int kMaxIndex = 99;

    bool dcp = false;
    bool fourChannel = false;
    bool pre = false;
    bool scms = false;
    CueTrackMode mode = CueTrackMode::Audio;
    // Sectors; filled by the parser for the tracks of a BINARY first file.
    std::int32_t length = 0;
    // Index number (0-99) to its time, in increasing number.
    std::map<int, MSF> indexes;
    KString isrc;
    KString performer;
    KString songwriter;
    KString title;
    MSF pregap;
    MSF postgap;

    // Bytes per sector in the data file for this mode.
    int GetSectorSize() const;
    // The time of index n; an absent index is inserted as 00:00:00.
    MSF& Index(int n);
    bool HasIndex(int n) const { return indexes.count(n) != 0; }
};

class CueFile {
public:
    CueFileType type = CueFileType::Binary;
    // A host path once the parser has resolved it.
    KString fileName;
    std::vector<std::unique_ptr<CueTrack>> tracks;
};

class CueSheet {
public:
    KString catalog;
    KString cdTextFile;
    KString title;
    KString songwriter;
    KString performer;
    std::vector<std::unique_ptr<CueFile>> files;
};

// The frame count of a sheet time: minutes x 4500 + seconds x 75 + frames, without the
// lead-in wrap of MsfToFrames (a sheet's 95:00:00 is a late position, not a lead-in one).
std::int32_t CueTimeToFrames(const MSF& time);

// Exactly "mm:ss:ff": ':' at positions 2 and 5, decimal digits elsewhere, seconds below 60 and
// frames below 75. False for anything else (the outputs are then unspecified).
bool ParseCueTime(const KString& text, int& minutes, int& seconds, int& frames);

// n clamped to 0..99 in two digits ("05", "42").
KString TwoDigitNumber(int n);

} // namespace DrvLib
