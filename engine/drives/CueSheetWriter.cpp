#include "drives/CueSheetWriter.h"

#include "foundation/KException.h"
#include "foundation/KFile.h"

#include <string_view>

namespace DrvLib {
namespace {

constexpr std::int32_t kWriteFailed = 1;

KString Word(CueKeyword keyword) {
    return KString(CueKeywordText(keyword));
}

KString Word(std::string_view text) {
    return KString(text);
}

KString Quoted(const KString& value) {
    return Word(CueKeyword::Quote) + value + Word(CueKeyword::Quote);
}

// The part after the last '/' or '\'.
KString NameOnly(const KString& path) {
    const std::u16string_view text = path.View();
    const std::size_t separator = text.find_last_of(u"/\\");
    return separator == std::u16string_view::npos ? path : KString(text.substr(separator + 1));
}

class LineWriter {
public:
    explicit LineWriter(KStdioFile& file) : file_(file) {}

    // keyword, blank, value; nothing when the value is empty.
    void Put(bool indented, CueKeyword keyword, const KString& value) {
        if (value.IsEmpty()) {
            return;
        }
        KString line = indented ? Word(CueKeyword::Indent) : KString();
        line += Word(keyword);
        line += Word(CueKeyword::Blank);
        line += value;
        line += Word(CueKeyword::LineEnd);
        ok_ = file_.PutString(line) && ok_;
    }
    void PutQuoted(bool indented, CueKeyword keyword, const KString& value) {
        if (!value.IsEmpty()) {
            Put(indented, keyword, Quoted(value));
        }
    }
    bool Ok() const { return ok_; }

private:
    KStdioFile& file_;
    bool ok_ = true;
};

KString Flags(const CueTrack& track) {
    KString flags;
    const auto add = [&flags](bool set, CueKeyword keyword) {
        if (!set) {
            return;
        }
        if (!flags.IsEmpty()) {
            flags += Word(CueKeyword::Blank);
        }
        flags += Word(keyword);
    };
    add(track.dcp, CueKeyword::Dcp);
    add(track.fourChannel, CueKeyword::FourChannel);
    add(track.pre, CueKeyword::Pre);
    add(track.scms, CueKeyword::Scms);
    return flags;
}

KString Time(const MSF& time) {
    return FramesToTimeText(CueTimeToFrames(time));
}

void PutTrack(LineWriter& out, const CueTrack& track, int position) {
    out.Put(true, CueKeyword::Track,
            TwoDigitNumber(position) + Word(CueKeyword::Blank) +
                Word(CueTrackModeText(track.mode)));
    out.Put(true, CueKeyword::Flags, Flags(track));
    out.Put(true, CueKeyword::Isrc, track.isrc);
    out.PutQuoted(true, CueKeyword::Performer, track.performer);
    out.PutQuoted(true, CueKeyword::Songwriter, track.songwriter);
    out.PutQuoted(true, CueKeyword::Title, track.title);
    if (track.pregap.IsNonZero()) {
        out.Put(true, CueKeyword::Pregap, Time(track.pregap));
    }
    if (track.postgap.IsNonZero()) {
        out.Put(true, CueKeyword::Postgap, Time(track.postgap));
    }
    for (const auto& [number, time] : track.indexes) {
        out.Put(true, CueKeyword::Index,
                TwoDigitNumber(number) + Word(CueKeyword::Blank) + Time(time));
    }
}

// True when every line went out.
bool WriteSheet(KStdioFile& file, const CueSheet& sheet, const KString& remark) {
    LineWriter out(file);
    out.Put(false, CueKeyword::Catalog, sheet.catalog);
    out.PutQuoted(false, CueKeyword::CdTextFile, sheet.cdTextFile);
    out.PutQuoted(false, CueKeyword::Title, sheet.title);
    out.PutQuoted(false, CueKeyword::Songwriter, sheet.songwriter);
    out.PutQuoted(false, CueKeyword::Performer, sheet.performer);
    for (const auto& cueFile : sheet.files) {
        out.Put(false, CueKeyword::File,
                Quoted(NameOnly(cueFile->fileName)) + Word(CueKeyword::Blank) +
                    Word(CueFileTypeText(cueFile->type)));
        int position = 0;
        for (const auto& track : cueFile->tracks) {
            PutTrack(out, *track, ++position);
        }
    }
    out.PutQuoted(false, CueKeyword::Rem, remark);
    return out.Ok();
}

} // namespace

CueSheetWriter::CueSheetWriter(const KString& path, const CueSheet& sheet, const KString& remark) {
    KStdioFile file;
    if (!file.Open(path, "wb")) {
        throw KException(kWriteFailed, KString("Can't open file."));
    }
    const bool written = WriteSheet(file, sheet, remark);
    if (!file.Close() || !written) {
        throw KException(kWriteFailed, KString("Can't write file."));
    }
}

CueSheetWriter::CueSheetWriter(KStdioFile& file, const CueSheet& sheet, const KString& remark) {
    if (!WriteSheet(file, sheet, remark) || !file.Flush()) {
        throw KException(kWriteFailed, KString("Can't write file."));
    }
}

} // namespace DrvLib
