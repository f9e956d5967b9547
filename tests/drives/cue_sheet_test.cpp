#include "drives/CompanionFiles.h"
#include "drives/CueSheet.h"
#include "drives/CueSheetReader.h"
#include "drives/CueSheetWriter.h"

#include "TestSupport.h"
#include "foundation/KException.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using DrvLib::CueSheet;
using DrvLib::CueTrackMode;

// Finds every safe name as given in the sheet's folder, with a data file of fixed size.
class AnyFile : public DrvLib::CueFileLookup {
public:
    std::optional<KString> Find(const KString& folder, const KString& name) const override {
        if (!DrvLib::IsSafeRelativeName(name)) {
            return std::nullopt;
        }
        return folder + name;
    }
    std::uint64_t SizeOf(const KString&) const override { return 100 * 2352; }
};

// The code ParseCueSheet throws for the text, 0 when it parses.
int ParseCode(const std::string& text) {
    try {
        DrvLib::ParseCueSheet(text, KString("/sheets/"), AnyFile());
        return 0;
    } catch (const KException& error) {
        return error.GetCode();
    }
}

int LoadCode(const std::filesystem::path& path) {
    try {
        DrvLib::LoadCueSheet(KString(path.string()));
        return 0;
    } catch (const KException& error) {
        return error.GetCode();
    }
}

std::string Utf8(const KString& text) {
    return text.Utf8String();
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    testsupport::WriteAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string ReadText(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = testsupport::ReadAll(path);
    return {bytes.begin(), bytes.end()};
}

TEST(CueSheet, TheBrokenSheetsOfTheExternalSetGiveTheirCodes) {
    const std::filesystem::path external = testsupport::SharedFixtures() / "external";
    if (!std::filesystem::exists(external / "cdda.bin")) {
        GTEST_SKIP() << "no shared fixtures at " << external;
    }
    const struct {
        const char* sheet;
        int code;
    } cases[] = {
        {"bad-cat1.cue", 160},  {"bad-cat2.cue", 169},  {"bad-cat3.cue", 169},
        {"bad-mode1.cue", 158}, {"bad-msf-1.cue", 160}, {"bad-msf-2.cue", 160},
        {"bad-msf-3.cue", 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        EXPECT_EQ(LoadCode(external / c.sheet), c.code);
    }
}

TEST(CueSheet, ReadsARealSheetWithPregapsInTheFile) {
    const std::filesystem::path external = testsupport::SharedFixtures() / "external";
    if (!std::filesystem::exists(external / "p1.cue")) {
        GTEST_SKIP() << "no shared fixtures at " << external;
    }
    const auto sheet = DrvLib::LoadCueSheet(KString((external / "p1.cue").string()));
    EXPECT_EQ(Utf8(sheet->title), "Join us now we have the software");
    EXPECT_EQ(Utf8(sheet->catalog), "0000010271955");
    EXPECT_EQ(Utf8(sheet->performer), "Richard Stallman");
    ASSERT_EQ(sheet->files.size(), 1u);
    // The sheet names the file in upper case, as it is stored.
    EXPECT_EQ(Utf8(sheet->files[0]->fileName), (external / "BOING.BIN").string());
    ASSERT_EQ(sheet->files[0]->tracks.size(), 2u);
    const DrvLib::CueTrack& first = *sheet->files[0]->tracks[0];
    const DrvLib::CueTrack& second = *sheet->files[0]->tracks[1];
    EXPECT_TRUE(first.dcp);
    EXPECT_FALSE(first.pre);
    EXPECT_EQ(DrvLib::CueTimeToFrames(first.indexes.at(0)), 0);
    EXPECT_EQ(DrvLib::CueTimeToFrames(first.indexes.at(1)), 75);
    // INDEX 01 to INDEX 01, and the rest of the 302-sector file.
    EXPECT_EQ(first.length, 150);
    EXPECT_EQ(second.length, 302 - 225);
}

TEST(CueSheet, LineShapesAndFields) {
    const std::string file = "FILE \"a.bin\" BINARY\n";
    const std::string track = file + "TRACK 01 MODE1/2352\n";
    const struct {
        const char* name;
        std::string text;
        int code;
    } cases[] = {
        {"quoted title with blanks", track + "TITLE \"Two words\"\n", 0},
        {"unquoted title with blanks", track + "TITLE Two words\n", 160},
        {"a tab does not separate", track + "TITLE Two\twords\n", 0},
        {"quote left open", track + "TITLE \"open\n", 157},
        {"unknown keyword", track + "ARRANGER x\n", 160},
        {"comment and cd-text file ignored", "REM anything at all\nCDTEXTFILE \"x.cdt\"\n" + track,
         0},
        {"blank lines skipped", "   \n\t\n" + track + "  \r\n", 0},
        {"lower-case keywords", "file \"a.bin\" binary\ntrack 1 audio\nindex 1 00:00:00\n", 0},
        {"file type MOTOROLA", "FILE \"a.bin\" MOTOROLA\n", 160},
        {"file with WAVE and MP3", "FILE \"a.wav\" WAVE\nFILE \"b.mp3\" MP3\n", 0},
        {"file without type", "FILE \"a.bin\"\n", 160},
        {"unknown mode", file + "TRACK 01 MODE3/2352\n", 158},
        {"track before any file", "TRACK 01 AUDIO\n", 325},
        {"index 01 without 00", track + "INDEX 01 00:00:00\n", 0},
        {"index 02 without 01", track + "INDEX 02 00:00:00\n", 158},
        {"index given twice", track + "INDEX 01 00:00:00\nINDEX 01 00:00:10\n", 158},
        {"index number 100", track + "INDEX 100 00:00:00\n", 160},
        {"index before any track", file + "INDEX 01 00:00:00\n", 325},
        {"seven-character time", track + "INDEX 01 0:00:00\n", 160},
        {"sixty seconds", track + "INDEX 01 00:60:00\n", 160},
        {"seventy-five frames", track + "INDEX 01 00:00:75\n", 160},
        {"pregap of five characters", track + "PREGAP 00:02\n", 158},
        {"pregap and postgap", track + "PREGAP 00:02:00\nPOSTGAP 00:01:00\n", 0},
        {"pregap before any track", file + "PREGAP 00:02:00\n", 325},
        {"flags", track + "FLAGS DCP 4CH PRE SCMS\n", 0},
        {"unknown flag", track + "FLAGS DCP XYZ\n", 160},
        {"flags without a track", file + "FLAGS DCP\n", 325},
        {"valid isrc", track + "ISRC USABC1234567\n", 0},
        {"bad isrc", track + "ISRC US-ABC-12\n", 170},
        {"isrc before any track", file + "ISRC USABC1234567\n", 325},
        {"catalogue of 13 digits", "CATALOG 1234567890123\n", 0},
        {"catalogue of 12 digits", "CATALOG 123456789012\n", 169},
        {"catalogue without value", "CATALOG\n", 160},
        {"absolute file name", "FILE \"/etc/passwd\" BINARY\n", 18},
        {"file name leaving the folder", "FILE \"../a.bin\" BINARY\n", 18},
        {"drive-letter file name", "FILE \"C:\\a.bin\" BINARY\n", 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseCode(c.text), c.code);
    }
}

TEST(CueSheet, TracksAreNumberedByPositionAndTextsGoWhereTheyBelong) {
    const auto sheet = DrvLib::ParseCueSheet(
        "TITLE Album\nFILE \"a.bin\" BINARY\nTITLE Still\n  TRACK 07 MODE1/2048\n"
        "    TITLE \"First one\"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
        "    INDEX 00 00:01:00\n    INDEX 01 00:01:10\nFILE \"b.wav\" WAVE\n  TRACK 03 AUDIO\n"
        "    INDEX 01 00:00:00\n",
        KString("/x/"), AnyFile());
    EXPECT_EQ(Utf8(sheet->title), "Still");
    ASSERT_EQ(sheet->files.size(), 2u);
    EXPECT_EQ(Utf8(sheet->files[0]->fileName), "/x/a.bin");
    const auto& tracks = sheet->files[0]->tracks;
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]->mode, CueTrackMode::Mode1_2048);
    EXPECT_EQ(Utf8(tracks[0]->title), "First one");
    // Lengths run from INDEX 01 to INDEX 01; the last track takes the rest of the file,
    // counted with each track's own sector size.
    EXPECT_EQ(tracks[0]->length, 85);
    EXPECT_EQ(tracks[1]->length, (100 * 2352 - 85 * 2048) / 2352);
    EXPECT_EQ(sheet->files[1]->type, DrvLib::CueFileType::Wave);
    EXPECT_EQ(sheet->files[1]->tracks[0]->length, 0);
}

TEST(CueSheet, ParseCueTime) {
    const struct {
        const char* text;
        bool ok;
        int minutes, seconds, frames;
    } cases[] = {
        {"00:00:00", true, 0, 0, 0},    {"99:59:74", true, 99, 59, 74},
        {"12:34:56", true, 12, 34, 56}, {"00:60:00", false, 0, 0, 0},
        {"00:00:75", false, 0, 0, 0},   {"0:00:00", false, 0, 0, 0},
        {"00:00:000", false, 0, 0, 0},  {"00-00-00", false, 0, 0, 0},
        {"xx:yy:00", false, 0, 0, 0},   {"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int m = -1;
        int s = -1;
        int f = -1;
        EXPECT_EQ(DrvLib::ParseCueTime(KString(c.text), m, s, f), c.ok);
        if (c.ok) {
            EXPECT_EQ(m, c.minutes);
            EXPECT_EQ(s, c.seconds);
            EXPECT_EQ(f, c.frames);
        }
    }
}

TEST(CueSheet, FileNamesResolveInTheSheetsFolder) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "disc" / "Sub");
    testsupport::WriteAll(dir / "disc" / "track.bin", std::vector<std::uint8_t>(2352 * 3));
    testsupport::WriteAll(dir / "disc" / "Sub" / "Inner.bin", std::vector<std::uint8_t>(2352));
    testsupport::WriteAll(dir / "outside.bin", std::vector<std::uint8_t>(2352));
    const std::filesystem::path sheet = dir / "disc" / "disc.cue";
    const struct {
        const char* name;
        std::string file;
        int code;
        std::filesystem::path found;
    } cases[] = {
        {"exact", "track.bin", 0, dir / "disc" / "track.bin"},
        {"other case", "TRACK.BIN", 0, dir / "disc" / "track.bin"},
        {"subfolder with backslash", "sub\\INNER.bin", 0, dir / "disc" / "Sub" / "Inner.bin"},
        {"subfolder with slash", "Sub/Inner.bin", 0, dir / "disc" / "Sub" / "Inner.bin"},
        {"stale folder, file beside the sheet", "old\\dir\\Track.bin", 0,
         dir / "disc" / "track.bin"},
        {"missing", "none.bin", 18, {}},
        {"parent folder", "../outside.bin", 18, {}},
        {"absolute", (dir / "outside.bin").string(), 18, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(sheet, "FILE \"" + c.file +
                             "\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
        EXPECT_EQ(LoadCode(sheet), c.code);
        if (c.code == 0) {
            const auto parsed = DrvLib::LoadCueSheet(KString(sheet.string()));
            EXPECT_EQ(Utf8(parsed->files[0]->fileName), c.found.string());
        }
    }
    EXPECT_EQ(LoadCode(dir / "absent.cue"), 159);
}

TEST(CueSheet, WriterLinesAndRoundTrip) {
    testsupport::TempDir dir;
    CueSheet sheet;
    sheet.catalog = KString("0000012101954");
    sheet.title = KString("A title");
    sheet.cdTextFile = KString("text.cdt");
    auto file = std::make_unique<DrvLib::CueFile>();
    file->fileName = KString("/some/folder/image.bin");
    auto data = std::make_unique<DrvLib::CueTrack>();
    data->mode = CueTrackMode::Mode1_2352;
    data->Index(1) = MSF(0, 0, 0);
    auto audio = std::make_unique<DrvLib::CueTrack>();
    audio->mode = CueTrackMode::Audio;
    audio->dcp = true;
    audio->scms = true;
    audio->isrc = KString("USABC1234567");
    audio->performer = KString("Someone");
    audio->pregap = MSF(0, 2, 0);
    audio->Index(0) = MSF(3, 0, 0);
    audio->Index(1) = MSF(3, 2, 5);
    file->tracks.push_back(std::move(data));
    file->tracks.push_back(std::move(audio));
    sheet.files.push_back(std::move(file));
    auto second = std::make_unique<DrvLib::CueFile>();
    second->fileName = KString("C:\\old\\song.wav");
    second->type = DrvLib::CueFileType::Wave;
    sheet.files.push_back(std::move(second));

    const std::filesystem::path path = dir / "image.cue";
    DrvLib::CueSheetWriter(KString(path.string()), sheet, KString());
    EXPECT_EQ(ReadText(path), "CATALOG 0000012101954\r\n"
                              "CDTEXTFILE \"text.cdt\"\r\n"
                              "TITLE \"A title\"\r\n"
                              "FILE \"image.bin\" BINARY\r\n"
                              "   TRACK 01 MODE1/2352\r\n"
                              "   INDEX 01 00:00:00\r\n"
                              "   TRACK 02 AUDIO\r\n"
                              "   FLAGS DCP SCMS\r\n"
                              "   ISRC USABC1234567\r\n"
                              "   PERFORMER \"Someone\"\r\n"
                              "   PREGAP 00:02:00\r\n"
                              "   INDEX 00 03:00:00\r\n"
                              "   INDEX 01 03:02:05\r\n"
                              "FILE \"song.wav\" WAVE\r\n");

    // The parser reads back what the writer wrote (the CD-TEXT file line is ignored).
    testsupport::WriteAll(dir / "image.bin", std::vector<std::uint8_t>(2352));
    testsupport::WriteAll(dir / "song.wav", std::vector<std::uint8_t>(44));
    const auto back = DrvLib::LoadCueSheet(KString(path.string()));
    EXPECT_EQ(Utf8(back->catalog), "0000012101954");
    EXPECT_TRUE(back->cdTextFile.IsEmpty());
    ASSERT_EQ(back->files.size(), 2u);
    ASSERT_EQ(back->files[0]->tracks.size(), 2u);
    const DrvLib::CueTrack& track = *back->files[0]->tracks[1];
    EXPECT_TRUE(track.dcp && track.scms && !track.pre && !track.fourChannel);
    EXPECT_EQ(DrvLib::CueTimeToFrames(track.pregap), 150);
    EXPECT_EQ(DrvLib::CueTimeToFrames(track.indexes.at(1)), 3 * 4500 + 2 * 75 + 5);

    // A remark ends the sheet; a folder that does not exist cannot hold it.
    CueSheet empty;
    DrvLib::CueSheetWriter(KString(path.string()), empty, KString("made here"));
    EXPECT_EQ(ReadText(path), "REM \"made here\"\r\n");
    try {
        DrvLib::CueSheetWriter(KString((dir / "no" / "x.cue").string()), empty, KString());
        ADD_FAILURE() << "no exception";
    } catch (const KException& error) {
        EXPECT_EQ(error.GetCode(), 1);
        EXPECT_EQ(Utf8(error.GetMessage()), "Can't open file.");
    }
}

TEST(CueSheet, TwoDigitNumbers) {
    EXPECT_EQ(Utf8(DrvLib::TwoDigitNumber(5)), "05");
    EXPECT_EQ(Utf8(DrvLib::TwoDigitNumber(42)), "42");
    EXPECT_EQ(Utf8(DrvLib::TwoDigitNumber(120)), "99");
    EXPECT_EQ(Utf8(DrvLib::TwoDigitNumber(-3)), "00");
}

} // namespace
