#include "drives/CueSheetReader.h"

#include "drives/CompanionFiles.h"
#include "drives/MMCCueSheet.h"
#include "foundation/EErrorCode.h"
#include "foundation/FileFunctions.h"
#include "foundation/KException.h"
#include "foundation/KFile.h"
#include "foundation/TextLocale.h"

#include <algorithm>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace DrvLib {
namespace {

using Tokens = std::vector<KString>;

[[noreturn]] void Throw(std::int32_t code) {
    throw KException(code);
}

bool Is(const KString& token, CueKeyword keyword) {
    return token == KString(CueKeywordText(keyword));
}

// Tokens of a trimmed line: a token that begins with '"' runs to the next '"' (without both);
// any other runs to the next blank. White space before a token is dropped; tabs do not end a
// token.
Tokens Tokenize(const KString& line) {
    Tokens tokens;
    const std::u16string_view text = line.View();
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsSpaceUnit(text[at])) {
            ++at;
        }
        if (at >= text.size()) {
            break;
        }
        if (text[at] == u'"') {
            const std::size_t close = text.find(u'"', at + 1);
            if (close == std::u16string_view::npos) {
                Throw(ERR_SDK_CUE_ERROR_UEOL);
            }
            tokens.emplace_back(text.substr(at + 1, close - at - 1));
            at = close + 1;
        } else {
            std::size_t end = text.find(u' ', at);
            if (end == std::u16string_view::npos) {
                end = text.size();
            }
            tokens.emplace_back(text.substr(at, end - at));
            at = end;
        }
    }
    return tokens;
}

// 0-99 written in decimal digits; -1 otherwise.
int IndexNumber(const KString& token) {
    if (token.IsEmpty() || token.Length() > 3) {
        return -1;
    }
    int value = 0;
    for (const char16_t c : token.View()) {
        if (c < u'0' || c > u'9') {
            return -1;
        }
        value = value * 10 + (c - u'0');
    }
    return value <= CueTrack::kMaxIndex ? value : -1;
}

std::optional<MSF> Time(const KString& token) {
    int m = 0;
    int s = 0;
    int f = 0;
    if (!ParseCueTime(token, m, s, f)) {
        return std::nullopt;
    }
    return MSF(static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(s),
               static_cast<std::uint8_t>(f));
}

class Parser {
public:
    Parser(const KString& folder, const CueFileLookup& lookup) : folder_(folder), lookup_(lookup) {}

    void Line(const Tokens& tokens) {
        const KString keyword = tokens[0].UpperCopy();
        const std::size_t count = tokens.size();
        if (Is(keyword, CueKeyword::Rem) || Is(keyword, CueKeyword::CdTextFile)) {
            return;
        }
        if (Is(keyword, CueKeyword::File)) {
            Shape(count == 3);
            File(tokens[1], tokens[2].UpperCopy());
        } else if (Is(keyword, CueKeyword::Track)) {
            Shape(count == 3);
            Track(tokens[2].UpperCopy());
        } else if (Is(keyword, CueKeyword::Index)) {
            Shape(count == 3);
            Index(tokens[1], tokens[2]);
        } else if (Is(keyword, CueKeyword::Flags)) {
            Shape(count >= 2);
            Flags(tokens);
        } else if (Is(keyword, CueKeyword::Title) || Is(keyword, CueKeyword::Performer) ||
                   Is(keyword, CueKeyword::Songwriter)) {
            Shape(count == 2);
            Text(keyword, tokens[1]);
        } else if (Is(keyword, CueKeyword::Isrc)) {
            Shape(count == 2);
            CueTrack& track = CurrentTrack();
            if (!IsValidISRC(tokens[1])) {
                Throw(ERR_SDK_ERROR_INVALID_ISRC);
            }
            track.isrc = tokens[1];
        } else if (Is(keyword, CueKeyword::Pregap) || Is(keyword, CueKeyword::Postgap)) {
            Shape(count == 2);
            const std::optional<MSF> time = Time(tokens[1]);
            if (!time) {
                Throw(ERR_SDK_CUE_ERROR_FIELD);
            }
            CueTrack& track = CurrentTrack();
            (Is(keyword, CueKeyword::Pregap) ? track.pregap : track.postgap) = *time;
        } else if (Is(keyword, CueKeyword::Catalog)) {
            Shape(count == 2);
            if (!IsValidMCN(tokens[1])) {
                Throw(ERR_SDK_ERROR_INVALID_MCN);
            }
            sheet_->catalog = tokens[1];
        } else {
            Throw(ERR_SDK_CUE_ERROR_COMMAND_01);
        }
    }

    std::unique_ptr<CueSheet> Finish() {
        FillLengths();
        return std::move(sheet_);
    }

private:
    static void Shape(bool ok) {
        if (!ok) {
            Throw(ERR_SDK_CUE_ERROR_COMMAND_01);
        }
    }

    CueTrack* LastTrack() const {
        if (sheet_->files.empty() || sheet_->files.back()->tracks.empty()) {
            return nullptr;
        }
        return sheet_->files.back()->tracks.back().get();
    }

    CueTrack& CurrentTrack() const {
        CueTrack* track = LastTrack();
        if (track == nullptr) {
            Throw(ERR_SCSI_ERROR_COMMAND_02);
        }
        return *track;
    }

    void File(const KString& name, const KString& type) {
        std::optional<KString> path = lookup_.Find(folder_, name);
        if (!path) {
            Throw(ERR_SDK_ERROR_BIN_FILE_NOT_FOUND);
        }
        auto file = std::make_unique<CueFile>();
        file->fileName = *path;
        sheet_->files.push_back(std::move(file));
        CueFile& added = *sheet_->files.back();
        if (Is(type, CueKeyword::Binary)) {
            added.type = CueFileType::Binary;
        } else if (Is(type, CueKeyword::Wave)) {
            added.type = CueFileType::Wave;
        } else if (Is(type, CueKeyword::Mp3)) {
            added.type = CueFileType::Mp3;
        } else {
            Throw(ERR_SDK_CUE_ERROR_COMMAND_01);
        }
    }

    void Track(const KString& modeWord) {
        std::optional<CueTrackMode> mode;
        for (int m = 0; m <= static_cast<int>(CueTrackMode::Cdi2352); ++m) {
            if (modeWord == KString(CueTrackModeText(static_cast<CueTrackMode>(m)))) {
                mode = static_cast<CueTrackMode>(m);
            }
        }
        if (!mode) {
            Throw(ERR_SDK_CUE_ERROR_FIELD);
        }
        if (sheet_->files.empty()) {
            Throw(ERR_SCSI_ERROR_COMMAND_02);
        }
        auto track = std::make_unique<CueTrack>();
        track->mode = *mode;
        sheet_->files.back()->tracks.push_back(std::move(track));
    }

    void Index(const KString& numberToken, const KString& timeToken) {
        const int number = IndexNumber(numberToken);
        const std::optional<MSF> time = Time(timeToken);
        if (number < 0 || !time) {
            Throw(ERR_SDK_CUE_ERROR_COMMAND_01);
        }
        CueTrack& track = CurrentTrack();
        if (track.HasIndex(number) || (number > 1 && !track.HasIndex(number - 1))) {
            Throw(ERR_SDK_CUE_ERROR_FIELD);
        }
        track.indexes[number] = *time;
    }

    void Flags(const Tokens& tokens) {
        bool dcp = false;
        bool fourChannel = false;
        bool pre = false;
        bool scms = false;
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            const KString flag = tokens[i].UpperCopy();
            if (Is(flag, CueKeyword::Dcp)) {
                dcp = true;
            } else if (Is(flag, CueKeyword::Pre)) {
                pre = true;
            } else if (Is(flag, CueKeyword::FourChannel)) {
                fourChannel = true;
            } else if (Is(flag, CueKeyword::Scms)) {
                scms = true;
            } else {
                Throw(ERR_SDK_CUE_ERROR_COMMAND_01);
            }
        }
        CueTrack& track = CurrentTrack();
        track.dcp = dcp;
        track.fourChannel = fourChannel;
        track.pre = pre;
        track.scms = scms;
    }

    void Text(const KString& keyword, const KString& value) {
        CueTrack* track = LastTrack();
        KString& target = Is(keyword, CueKeyword::Title)
                              ? (track != nullptr ? track->title : sheet_->title)
                          : Is(keyword, CueKeyword::Performer)
                              ? (track != nullptr ? track->performer : sheet_->performer)
                              : (track != nullptr ? track->songwriter : sheet_->songwriter);
        target = value;
    }

    // Sectors from each INDEX 01 to the next track's, and for the last track the rest of the
    // first file's data after its INDEX 01; only when the first file is BINARY.
    void FillLengths() {
        if (sheet_->files.empty() || sheet_->files.front()->type != CueFileType::Binary) {
            return;
        }
        CueFile& file = *sheet_->files.front();
        if (file.tracks.empty()) {
            return;
        }
        // Looked up without adding an INDEX 01 to a track that has none, so the sheet's checks
        // still see it missing.
        const auto start = [](const CueTrack& track) {
            const auto found = track.indexes.find(1);
            return found != track.indexes.end() ? CueTimeToFrames(found->second) : 0;
        };
        // The file also holds whatever lies before the first track's INDEX 01.
        std::int64_t bytes =
            std::int64_t{start(*file.tracks.front())} * file.tracks.front()->GetSectorSize();
        for (std::size_t i = 0; i + 1 < file.tracks.size(); ++i) {
            CueTrack& track = *file.tracks[i];
            const std::int32_t length = start(*file.tracks[i + 1]) - start(track);
            track.length = length;
            bytes += std::int64_t{length} * track.GetSectorSize();
        }
        CueTrack& last = *file.tracks.back();
        const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(
            lookup_.SizeOf(file.fileName), std::numeric_limits<std::int64_t>::max() / 2));
        const std::int64_t length = (size - bytes) / last.GetSectorSize();
        last.length = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(length, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
    }

    KString folder_;
    const CueFileLookup& lookup_;
    std::unique_ptr<CueSheet> sheet_ = std::make_unique<CueSheet>();
};

} // namespace

std::optional<KString> HostCueFileLookup::Find(const KString& sheetFolder,
                                               const KString& name) const {
    if (std::optional<KString> path = FindFileInFolder(sheetFolder, name)) {
        return path;
    }
    if (!IsSafeRelativeName(name)) {
        return std::nullopt;
    }
    // A sheet written elsewhere may name its file under a folder that no longer applies.
    const std::u16string_view text = name.View();
    const std::size_t separator = text.find_last_of(u"/\\");
    if (separator == std::u16string_view::npos) {
        return std::nullopt;
    }
    return FindFileInFolder(sheetFolder, KString(text.substr(separator + 1)));
}

std::uint64_t HostCueFileLookup::SizeOf(const KString& path) const {
    struct stat info {};
    if (StatPath(path, &info) != 0 || info.st_size < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

std::unique_ptr<CueSheet> ParseCueSheet(std::string_view text, const KString& sheetFolder,
                                        const CueFileLookup& lookup) {
    Parser parser(sheetFolder, lookup);
    std::size_t at = 0;
    std::string line;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        line.assign(text.substr(at, end - at));
        at = end + 1;
        KString trimmed = KString::FromUtf8(line.c_str());
        trimmed.Trim();
        if (trimmed.IsEmpty()) {
            continue;
        }
        parser.Line(Tokenize(trimmed));
    }
    return parser.Finish();
}

std::unique_ptr<CueSheet> LoadCueSheet(const KString& path) {
    KFile file;
    if (!file.Open(path, "rb")) {
        Throw(ERR_SDK_CUE_ERROR_FILE);
    }
    const std::int64_t length = file.GetLength();
    if (length < 0 || static_cast<std::uint64_t>(length) > kMaxCueSheetBytes) {
        Throw(ERR_SDK_CUE_ERROR_FILE);
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    if (file.Read(text.data(), text.size()) != text.size()) {
        Throw(ERR_SDK_CUE_ERROR_FILE);
    }
    return ParseCueSheet(text, GetDirectoryPart(path), HostCueFileLookup());
}

} // namespace DrvLib
