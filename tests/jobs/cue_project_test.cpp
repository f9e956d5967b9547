// labels: tsan
// The CUE project: sheets laid out as the drive's cue sheet and the readers' runs (gaps, INDEX 00
// parts, short tracks, ISRC and catalogue), the sheets it refuses, its medium and size checks,
// and burns of images that genisoimage and sox made, of the shared BIN/CUE fixtures and of WAVE
// files decoded by the player library, session at once and raw, read back from the emulated
// recorder.
#include "jobs/CUEProject.h"

#include "DaoFixtures.h"
#include "api/CallEnums.h"
#include "drives/emulated/DiscDump.h"
#include "foundation/KException.h"
#include "jobs/CueReaders.h"
#include "jobs/PlayerLibraryBinding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace daotest;
using emulated::EmulatedSystem;
using Projects::CUEProject;
using Projects::CUEReaderBase;
using testsupport::TempDir;
using Kind = CUEReaderBase::RunKind;

const std::string kRealPlayer = TESSARY_BIN_DIR "/KivPlayerU32.so";

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// Entries as "CTL/ADR TNO INDEX FORM SCMS mm:ss:ff" in hex bytes and decimal time.
std::vector<std::string> Entries(const DrvLib::MMCCueSheet& sheet) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < sheet.Count(); ++i) {
        const DrvLib::MMCCueEntry& e = sheet.At(i);
        char text[40];
        std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02d:%02d:%02d", e.ctlAdr,
                      e.trackNumber, e.indexNumber, e.dataForm, e.scms, e.minute, e.second,
                      e.frame);
        lines.emplace_back(text);
    }
    return lines;
}

std::vector<CUEReaderBase::Run> RunsOf(const Projects::IBurnItem* item) {
    const auto* file = dynamic_cast<const Projects::CUEFileItem*>(item);
    return file != nullptr && file->Reader() != nullptr ? file->Reader()->Runs()
                                                        : std::vector<CUEReaderBase::Run>{};
}

KString K(const fs::path& path) {
    return KString::FromUtf8(path.c_str());
}

// A project on a sheet written into a folder of its own, with the player library of its choice.
struct SheetFolder {
    TempDir dir;
    PlayerLibraryBinding player;

    fs::path Write(const std::string& text, const std::string& name = "image.cue") {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    // A sparse file of that many bytes.
    void Sized(const std::string& name, std::uint64_t bytes) {
        std::ofstream(dir / name, std::ios::binary).close();
        fs::resize_file(dir / name, bytes);
    }
    std::unique_ptr<CUEProject> Project(CallBacks* hub = nullptr) {
        auto project = std::make_unique<CUEProject>(hub, player);
        EXPECT_EQ(project->Init(), 0);
        return project;
    }
    EErrorCode Add(CUEProject& project, const fs::path& cue) {
        FileSys::Directory* root = project.GetRoot();
        return project.AddFileAt(*root, K(cue), KString(), 0);
    }
};

TEST(CueProject, TypeOptionsAndMedia) {
    SheetFolder folder;
    auto project = folder.Project();
    EXPECT_EQ(project->Init(), 1);
    EXPECT_EQ(project->GetProjectType(), BURNER_CUE);
    EXPECT_EQ(project->GetSupportedOptions(), 82u);
    const tagOptions o = project->GetOptions();
    EXPECT_EQ(std::int32_t{o.WriteMethod}, 1);
    EXPECT_EQ(int{o.Finalize}, 1);
    EXPECT_EQ(int{o.EjectAfterBurn}, 1);
    EXPECT_EQ(int{o.PerformOPC}, 1);
    EXPECT_EQ(std::int32_t{o.CacheSize}, 8388608);
    EXPECT_TRUE(project->IsMediumSupported(DrvLib::MediumCode::CdR));
    EXPECT_TRUE(project->IsMediumSupported(DrvLib::MediumCode::CdRw));
    EXPECT_FALSE(project->IsMediumSupported(DrvLib::MediumCode::DvdPlusR));
}

// The layout of a sheet: every entry of the drive's cue sheet and every FILE's runs.
TEST(CueProject, LaysOutGapsIndexesAndShortTracks) {
    struct Case {
        const char* what;
        std::string sheet;
        std::vector<std::pair<std::string, std::uint64_t>> files; // name, bytes
        std::vector<std::string> entries;
        std::vector<std::vector<CUEReaderBase::Run>> runs;
    };
    const std::uint64_t minute = 4500ull * 2352;
    const std::vector<Case> cases = {
        {"two audio tracks in one file",
         "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
         " TRACK 02 AUDIO\n  INDEX 01 03:00:00\n",
         {{"a.bin", 4 * minute}},
         {"01 00 00 01 00 00:00:00", "01 01 00 00 00 00:00:00", "01 01 01 00 00 00:02:00",
          "01 02 01 00 00 03:02:00", "01 AA 01 01 00 04:02:00"},
         {{{Kind::Zeros, 150}, {Kind::Data, 18000}}}},
        {"an INDEX 00 taken from the file",
         "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
         " TRACK 02 AUDIO\n  INDEX 00 02:58:00\n  INDEX 01 03:00:00\n",
         {{"a.bin", 4 * minute}},
         {"01 00 00 01 00 00:00:00", "01 01 00 00 00 00:00:00", "01 01 01 00 00 00:02:00",
          "01 02 00 00 00 03:00:00", "01 02 01 00 00 03:02:00", "01 AA 01 01 00 04:02:00"},
         {{{Kind::Zeros, 150}, {Kind::Data, 18000}}}},
        {"a data track of three seconds gets one second of zeros",
         "FILE \"d.iso\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n",
         {{"d.iso", 225 * 2048}},
         {"01 00 00 01 00 00:00:00", "41 01 00 10 00 00:00:00", "41 01 01 10 00 00:02:00",
          "41 01 02 10 00 00:05:00", "01 AA 01 01 00 00:06:00"},
         {{{Kind::Zeros, 150}, {Kind::Data, 225}, {Kind::Zeros, 75}}}},
        {"catalogue, ISRC, flags, PREGAP and POSTGAP over two files",
         "CATALOG 0123456789012\nFILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  FLAGS DCP SCMS\n"
         "  ISRC USABC1234567\n  INDEX 01 00:00:00\n  POSTGAP 00:01:00\n"
         "FILE \"b.bin\" BINARY\n TRACK 02 MODE2/2352\n  PREGAP 00:01:00\n  INDEX 01 00:00:00\n"
         "  INDEX 02 00:03:00\n",
         {{"a.bin", 600 * 2352}, {"b.bin", 450 * 2352 - 100}},
         {"02 30 31 32 33 34 35", "02 37 38 39 30 31 32", "01 00 00 01 00 00:00:00",
          "23 01 55 53 41 42 43", "23 01 32 33 34 35 36", "21 01 00 00 80 00:00:00",
          "21 01 01 00 80 00:02:00", "21 01 02 00 80 00:10:00", "41 02 00 31 00 00:11:00",
          "41 02 01 31 00 00:12:00", "41 02 02 31 00 00:15:00", "01 AA 01 01 00 00:18:00"},
         {{{Kind::Zeros, 150}, {Kind::Data, 600}, {Kind::Zeros, 75}},
          {{Kind::Zeros, 75}, {Kind::Data, 450}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SheetFolder folder;
        for (const auto& [name, bytes] : c.files) {
            folder.Sized(name, bytes);
        }
        auto project = folder.Project();
        ASSERT_EQ(folder.Add(*project, folder.Write(c.sheet)), 0);
        Projects::FileSysImage image;
        DrvLib::MMCCueSheet sheet;
        Projects::CueSheetBuilder builder(*project->Sheet(), sheet, image, folder.player, nullptr);
        ASSERT_NO_THROW(builder.Build());
        const std::vector<std::string> entries = Entries(sheet);
        ASSERT_EQ(entries.size(), c.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (c.entries[i].size() == 23) {
                EXPECT_EQ(entries[i], c.entries[i]) << i;
            } else {
                // A text entry: its first seven bytes.
                std::uint8_t raw[8];
                std::memcpy(raw, &sheet.At(i), sizeof raw);
                char text[32];
                std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X %02X", raw[0],
                              raw[1], raw[2], raw[3], raw[4], raw[5], raw[6]);
                EXPECT_EQ(std::string(text), c.entries[i]) << i;
            }
        }
        const std::vector<Projects::IBurnItem*> items = image.ItemList();
        ASSERT_EQ(items.size(), c.runs.size());
        std::uint64_t sectors = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(RunsOf(items[i]), c.runs[i]) << i;
            EXPECT_EQ(items[i]->GetSectorCount(), -1);
            EXPECT_EQ(items[i]->GetName(), K(folder.dir / c.files[i].first));
            for (const auto& run : c.runs[i]) {
                sectors += run.sectors;
            }
        }
        EXPECT_EQ(builder.TotalSectors(), sectors);
    }
}

// A real sheet with INDEX 00 inside its file and tracks under four seconds.
TEST(CueProject, LaysOutTheSharedTwoTrackSheet) {
    const fs::path cue = testsupport::SharedFixtures() / "external/p1.cue";
    if (!fs::exists(cue)) {
        GTEST_SKIP() << "needs the shared external fixtures";
    }
    PlayerLibraryBinding player;
    CUEProject project(nullptr, player);
    ASSERT_EQ(project.Init(), 0);
    ASSERT_EQ(project.AddFileAt(*project.GetRoot(), K(cue), KString(), 0), 0);
    Projects::FileSysImage image;
    DrvLib::MMCCueSheet sheet;
    Projects::CueSheetBuilder builder(*project.Sheet(), sheet, image, player, nullptr);
    ASSERT_NO_THROW(builder.Build());
    const std::vector<std::string> entries = Entries(sheet);
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 3, entries.end()),
              (std::vector<std::string>{"21 01 00 00 00 00:00:00", "21 01 01 00 00 00:03:00",
                                        "21 01 02 00 00 00:04:00", "21 02 00 00 00 00:07:00",
                                        "21 02 01 00 00 00:08:00", "21 02 02 00 00 00:09:02",
                                        "01 AA 01 01 00 00:12:00"}));
    ASSERT_EQ(image.ItemCount(), 1u);
    EXPECT_EQ(RunsOf(image.ItemList()[0]), (std::vector<CUEReaderBase::Run>{{Kind::Zeros, 150},
                                                                            {Kind::Data, 150},
                                                                            {Kind::Zeros, 225},
                                                                            {Kind::Data, 152},
                                                                            {Kind::Zeros, 223}}));
}

// Runs read through odd buffer sizes; the file's bytes before its first index are passed over
// and its partial last sector completed with zeros; the item hands its reader out once.
TEST(CueProject, ReaderDeliversRunsInOrderOnce) {
    SheetFolder folder;
    const std::vector<std::uint8_t> bytes = Pattern(2048 * 310 + 1000, 7);
    testsupport::WriteAll(folder.dir / "d.iso", bytes);
    auto project = folder.Project();
    ASSERT_EQ(folder.Add(*project, folder.Write("FILE \"d.iso\" BINARY\n TRACK 01 MODE1/2048\n"
                                                "  INDEX 01 00:00:02\n  POSTGAP 00:00:10\n")),
              0);
    Projects::FileSysImage image;
    DrvLib::MMCCueSheet sheet;
    Projects::CueSheetBuilder builder(*project->Sheet(), sheet, image, folder.player, nullptr);
    ASSERT_NO_THROW(builder.Build());
    Projects::IBurnItem* item = image.ItemList().at(0);
    // 311 sectors in the file, 2 of them before INDEX 01.
    EXPECT_EQ(RunsOf(item), (std::vector<CUEReaderBase::Run>{
                                {Kind::Zeros, 150}, {Kind::Data, 309}, {Kind::Zeros, 10}}));
    AutoPtr<Projects::IReader> reader = item->OpenReader(0);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(item->OpenReader(0), nullptr);
    EXPECT_EQ(reader->GetBlockSize(), 2048u);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buffer(7 * 2048 + 100);
    for (std::uint32_t n;
         (n = reader->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()))) != 0;) {
        ASSERT_EQ(n % 2048, 0u);
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    std::vector<std::uint8_t> expected(150 * 2048, 0);
    expected.insert(expected.end(), bytes.begin() + 2 * 2048, bytes.end());
    expected.resize(expected.size() + (2048 - 1000) + 10 * 2048, 0);
    EXPECT_TRUE(got == expected);

    // A file gone by the time of the burn ends it rather than burning silence.
    Projects::FileSysImage later;
    Projects::CueSheetBuilder again(*project->Sheet(), sheet, later, folder.player, nullptr);
    ASSERT_NO_THROW(again.Build());
    fs::remove(folder.dir / "d.iso");
    try {
        (void)later.ItemList().at(0)->OpenReader(0);
        ADD_FAILURE() << "no exception";
    } catch (const KException& error) {
        EXPECT_EQ(error.GetCode(), ERR_SDK_ERROR_BIN_FILE_NOT_FOUND);
    }
}

// Sheets the project refuses when the file is added, and with which code.
TEST(CueProject, RefusesSheetsItCannotBurn) {
    struct Case {
        const char* what;
        std::string sheet;
        EErrorCode code;
    };
    const std::string file = "FILE \"a.bin\" BINARY\n";
    const std::vector<Case> cases = {
        {"no FILE", "TITLE \"x\"\n", ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"FILE without TRACK", file, ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"modes differ in one FILE",
         file + " TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:10:00\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"track without INDEX", "FILE \"a.bin\" WAVE\n TRACK 01 AUDIO\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"track without INDEX in a BINARY file", file + " TRACK 01 AUDIO\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"INDEX 00 alone in a BINARY file", file + " TRACK 01 AUDIO\n  INDEX 00 00:00:00\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"INDEX 00 alone", "FILE \"a.bin\" WAVE\n TRACK 01 AUDIO\n  INDEX 00 00:00:00\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"data track with DCP", file + " TRACK 01 MODE1/2352\n  FLAGS DCP\n  INDEX 01 00:00:00\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"pre-emphasis", file + " TRACK 01 AUDIO\n  FLAGS PRE\n  INDEX 01 00:00:00\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"four channels", file + " TRACK 01 AUDIO\n  FLAGS 4CH\n  INDEX 01 00:00:00\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"a data track in a WAVE file",
         "FILE \"a.bin\" WAVE\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE},
        {"a missing FILE", "FILE \"gone.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n",
         ERR_SDK_ERROR_BIN_FILE_NOT_FOUND},
        {"a FILE above the sheet's folder",
         "FILE \"../a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n",
         ERR_SDK_ERROR_BIN_FILE_NOT_FOUND},
        {"an absolute FILE",
         "FILE \"/etc/hostname\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n",
         ERR_SDK_ERROR_BIN_FILE_NOT_FOUND},
        {"an unknown keyword", file + " TRAK 01 AUDIO\n", ERR_SDK_CUE_ERROR_COMMAND_01},
        {"a bad mode", file + " TRACK 01 MODE3\n  INDEX 01 00:00:00\n", ERR_SDK_CUE_ERROR_FIELD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SheetFolder folder;
        fs::create_directories(folder.dir / "sheet");
        folder.Sized("sheet/a.bin", 2352 * 1000);
        folder.Sized("a.bin", 2352 * 1000);
        auto project = folder.Project();
        EXPECT_EQ(folder.Add(*project, folder.Write(c.sheet, "sheet/image.cue")), c.code);
        EXPECT_EQ(project->Sheet(), nullptr);
    }
    SheetFolder folder;
    auto project = folder.Project();
    EXPECT_EQ(folder.Add(*project, folder.dir / "none.cue"), ERR_SDK_CUE_ERROR_FILE);
    const fs::path bad = testsupport::SharedFixtures() / "external/bad-mode1.cue";
    if (fs::exists(bad)) {
        EXPECT_EQ(folder.Add(*project, bad), ERR_SDK_CUE_ERROR_FIELD);
    }
}

// Preparation against the emulated recorder: the medium, the disc's sessions, the player
// library, the file's length and the free space.
TEST(CueProject, PrepareChecksMediumFilesAndSize) {
    const std::string oneTrack = " TRACK 01 AUDIO\n  INDEX 01 00:00:00\n";
    SheetFolder folder;
    folder.Sized("a.bin", 2352 * 1000);
    testsupport::WriteAll(folder.dir / "noise.wav", Pattern(5000, 3));
    folder.Sized("song.mp3", 10000);
    const fs::path audio = folder.Write("FILE \"a.bin\" BINARY\n" + oneTrack, "audio.cue");
    {
        EmulatedSystem dvd("DVD+R", Keys());
        AutoPtr<DrvLib::MMDevice> device = dvd.Device();
        ASSERT_NE(device, nullptr);
        auto project = folder.Project();
        ASSERT_EQ(folder.Add(*project, audio), 0);
        EXPECT_EQ(project->Prepare(*device), ERR_SCSI_ERROR_DISK_30);
    }
    EmulatedSystem small("CD-R", Keys("capacity = 1100\n"));
    AutoPtr<DrvLib::MMDevice> device = small.Device();
    ASSERT_NE(device, nullptr);
    struct Case {
        const char* what;
        std::string sheet;
        EErrorCode code;
        bool withPlayer;
    };
    const std::vector<Case> cases = {
        {"MP3 without the player library", "FILE \"song.mp3\" MP3\n" + oneTrack,
         ERR_SDK_ERROR_MP3LIB_NOT_FOUND, false},
        {"WAVE the player cannot read", "FILE \"noise.wav\" WAVE\n" + oneTrack,
         ERR_SDK_ERROR_INVALID_FILE_FORMAT, true},
        {"FILE shorter than its last index",
         "FILE \"a.bin\" BINARY\n" + oneTrack + " TRACK 02 AUDIO\n  INDEX 01 00:13:25\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE, false},
        {"indexes out of order",
         "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:05:00\n TRACK 02 AUDIO\n"
         "  INDEX 01 00:01:00\n",
         ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE, false},
        {"larger than the disc", "FILE \"a.bin\" BINARY\n" + oneTrack, ERR_SDK_ERROR_TOO_MUCH_DATA,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.withPlayer && !folder.player.Load(kRealPlayer)) {
            continue;
        }
        auto project = folder.Project();
        ASSERT_EQ(folder.Add(*project, folder.Write(c.sheet)), 0);
        EXPECT_EQ(project->Prepare(*device), c.code);
        Projects::TaskListHolder holder;
        EXPECT_EQ(project->CreateTasks(*device, holder), ERR_SDK_ERROR_NOT_ALLOWED);
        EXPECT_EQ(holder, nullptr);
        folder.player.Unload();
    }
}

void Burn(EmulatedSystem& system, CUEProject& project, std::int32_t method) {
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    tagOptions options;
    options.WriteMethod = method;
    options.EjectAfterBurn = 0;
    ASSERT_EQ(project.SetOptions(options), 0);
    ASSERT_EQ(project.Prepare(*device), 0);
    Projects::TaskListHolder holder;
    ASSERT_EQ(project.CreateTasks(*device, holder), 0);
    ASSERT_NE(holder, nullptr);
    // Every reader went to the cache: a second job needs a new preparation.
    Projects::TaskListHolder again;
    EXPECT_EQ(project.CreateTasks(*device, again), ERR_SDK_ERROR_NOT_ALLOWED);
    KLogger::Instance()->Clear();
    for (auto task = holder->Begin(); task != holder->End(); ++task) {
        ASSERT_EQ((*task)->Run(*device), 0) << KString(KLogger::Instance()->Text()).Utf8String();
    }
    EXPECT_EQ(DiscStatus(system), 2);
}

// The disc's closed tracks as raw sectors (dump.bin, with dump.cue beside it), each track from
// its pregap, track 1 from INDEX 01.
std::vector<std::uint8_t> DiscBytes(EmulatedSystem& system) {
    std::string error;
    if (!DrvLib::Emulated::DumpDiscAsBinCue(system.Folder() / "disc.state",
                                            system.Folder() / "dump.bin",
                                            system.Folder() / "dump.cue", error)) {
        ADD_FAILURE() << error;
        return {};
    }
    return testsupport::ReadAll(system.Folder() / "dump.bin");
}

class CueBurn : public testing::TestWithParam<std::int32_t> {};

// The shared mixed-mode image as one BIN per track with a generated pregap gives the disc that
// the image's single BIN holds. The single BIN's own sheet mixes modes in one FILE: refused.
TEST_P(CueBurn, SharedBinCueImages) {
    const fs::path folder = testsupport::SharedFixtures() / "generated/bincue";
    if (!fs::exists(folder / "fixture.cue")) {
        GTEST_SKIP() << "needs the shared BIN/CUE fixture";
    }
    PlayerLibraryBinding player;
    {
        CUEProject project(nullptr, player);
        ASSERT_EQ(project.Init(), 0);
        EXPECT_EQ(project.AddFileAt(*project.GetRoot(), K(folder / "fixture.cue"), KString(), 0),
                  ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE);
    }
    {
        testsupport::RecordingHub events;
        CUEProject project(events.Hub(), player);
        ASSERT_EQ(project.Init(), 0);
        ASSERT_EQ(
            project.AddFileAt(*project.GetRoot(), K(folder / "fixture-tracks.cue"), KString(), 0),
            0);
        EmulatedSystem system("CD-R", Keys());
        Burn(system, project, GetParam());
        EXPECT_EQ(ReadToc(system),
                  (std::vector<TocTrack>{{1, 4, 0}, {2, 0, 534}, {3, 0, 834}, {0xAA, 0, 1157}}));
        EXPECT_TRUE(DiscBytes(system) == testsupport::ReadAll(folder / "fixture.bin"));
        if (testsupport::HaveTool("cd-info")) {
            EXPECT_EQ(testsupport::Run("cd-info --no-device-info -q -i '" +
                                       (system.Folder() / "dump.cue").string() +
                                       "' | grep -q 'ISO 9660: 384 blocks'"),
                      0);
        }
    }
}

// genisoimage's data track and sox's audio in sheets of their own making, and a WAVE sheet
// decoded by the player library: the disc holds the ISO's sectors and the samples.
TEST_P(CueBurn, ToolMadeDataAndAudio) {
    for (const char* tool : {"sox", "genisoimage"}) {
        if (!testsupport::HaveTool(tool)) {
            GTEST_SKIP() << "needs " << tool;
        }
    }
    TempDir dir;
    fs::create_directories(dir / "tree");
    testsupport::WriteAll(dir / "tree/data.bin", Pattern(900001, 11));
    ASSERT_EQ(testsupport::Run("genisoimage -quiet -o '" + (dir / "data.iso").string() + "' '" +
                               (dir / "tree").string() + "'"),
              0);
    ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw '" +
                               (dir / "audio.raw").string() +
                               "' synth 12 sine 440 >/dev/null 2>&1"),
              0);
    std::ofstream(dir / "mixed.cue") << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n"
                                        "    INDEX 01 00:00:00\nFILE \"audio.raw\" BINARY\n"
                                        "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                        "    INDEX 01 00:02:00\n  TRACK 03 AUDIO\n"
                                        "    INDEX 01 00:07:00\n";
    testsupport::RecordingHub events;
    PlayerLibraryBinding player;
    CUEProject project(events.Hub(), player);
    ASSERT_EQ(project.Init(), 0);
    ASSERT_EQ(project.AddFileAt(*project.GetRoot(), K(dir / "mixed.cue"), KString(), 0), 0);
    EmulatedSystem system("CD-R", Keys());
    Burn(system, project, GetParam());
    const auto isoSectors = static_cast<std::int32_t>(fs::file_size(dir / "data.iso") / 2048);
    ASSERT_GE(isoSectors, 300);
    EXPECT_EQ(ReadToc(system), (std::vector<TocTrack>{{1, 4, 0},
                                                      {2, 0, isoSectors + 150},
                                                      {3, 0, isoSectors + 525},
                                                      {0xAA, 0, isoSectors + 900}}));
    // One burn-file event per FILE, in sheet order.
    std::vector<std::u16string> files;
    for (const std::u16string& entry : events.Drain()) {
        if (entry.rfind(u"BurnFile ", 0) == 0) {
            files.push_back(entry.substr(9));
        }
    }
    EXPECT_EQ(files, (std::vector<std::u16string>{std::u16string(K(dir / "data.iso").View()),
                                                  std::u16string(K(dir / "audio.raw").View())}));
    const std::vector<std::uint8_t> disc = DiscBytes(system);
    const fs::path dump = system.Folder() / "dump.bin";
    const std::vector<std::uint8_t> iso = testsupport::ReadAll(dir / "data.iso");
    const std::vector<std::uint8_t> samples = testsupport::ReadAll(dir / "audio.raw");
    ASSERT_EQ(disc.size(), std::size_t(isoSectors) * 2352 + samples.size());
    bool dataSame = true;
    for (std::int32_t s = 0; s < isoSectors && dataSame; ++s) {
        dataSame = std::equal(iso.begin() + s * 2048, iso.begin() + (s + 1) * 2048,
                              disc.begin() + s * 2352 + 16);
    }
    EXPECT_TRUE(dataSame);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), disc.end() - samples.size()));
    if (testsupport::HaveTool("bchunk")) {
        // An independent reader takes the same ISO out of the disc.
        ASSERT_EQ(testsupport::Run("cd '" + dir.Path().string() + "' && bchunk '" + dump.string() +
                                   "' '" + (system.Folder() / "dump.cue").string() +
                                   "' got >/dev/null"),
                  0);
        EXPECT_TRUE(testsupport::ReadAll(dir / "got01.iso") == iso);
    }
}

TEST_P(CueBurn, WaveFilesThroughThePlayerLibrary) {
    if (!testsupport::HaveTool("sox")) {
        GTEST_SKIP() << "needs sox";
    }
    PlayerLibraryBinding player;
    ASSERT_TRUE(player.Load(kRealPlayer));
    TempDir dir;
    // 4.5 s: the play time is rounded up to 5 s, the half second after the samples is silence.
    ASSERT_EQ(testsupport::Run("cd '" + dir.Path().string() +
                               "' && sox -n -r 44100 -c 2 -b 16 one.wav synth 4.5 sine 300 "
                               ">/dev/null 2>&1 && sox -n -r 44100 -c 2 -b 16 two.wav synth 6 "
                               "sine 500 >/dev/null 2>&1 && sox one.wav -t raw -e signed-integer "
                               "-L one.raw && sox two.wav -t raw -e signed-integer -L two.raw"),
              0);
    std::ofstream(dir / "songs.cue") << "FILE \"one.wav\" WAVE\n  TRACK 01 AUDIO\n"
                                        "    INDEX 01 00:00:00\nFILE \"TWO.WAV\" WAVE\n"
                                        "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    testsupport::RecordingHub events;
    CUEProject project(events.Hub(), player);
    ASSERT_EQ(project.Init(), 0);
    ASSERT_EQ(project.AddFileAt(*project.GetRoot(), K(dir / "songs.cue"), KString(), 0), 0);
    EmulatedSystem system("CD-R", Keys());
    Burn(system, project, GetParam());
    EXPECT_EQ(project.GetSize(), (150u + 375 + 450) * 2352);
    EXPECT_EQ(ReadToc(system), (std::vector<TocTrack>{{1, 0, 0}, {2, 0, 375}, {0xAA, 0, 825}}));
    std::vector<std::uint8_t> expected = testsupport::ReadAll(dir / "one.raw");
    ASSERT_EQ(expected.size(), 44100u * 4 * 9 / 2);
    expected.resize(375u * 2352, 0);
    const std::vector<std::uint8_t> two = testsupport::ReadAll(dir / "two.raw");
    expected.insert(expected.end(), two.begin(), two.end());
    EXPECT_TRUE(DiscBytes(system) == expected);
}

INSTANTIATE_TEST_SUITE_P(WriteMethods, CueBurn, testing::Values(1, 2),
                         [](const testing::TestParamInfo<std::int32_t>& info) {
                             return info.param == 1 ? std::string("SessionAtOnce")
                                                    : std::string("Raw96");
                         });

// A disc that holds a session is refused unless it is erased first; track at once is refused.
TEST(CueProject, WrittenDiscAndTrackAtOnce) {
    SheetFolder folder;
    testsupport::WriteAll(folder.dir / "a.bin", Pattern(2352 * 400, 5));
    const fs::path cue =
        folder.Write("FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    EmulatedSystem system("CD-RW", Keys());
    auto project = folder.Project();
    ASSERT_EQ(folder.Add(*project, cue), 0);
    Burn(system, *project, 1);
    AutoPtr<DrvLib::MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(project->Prepare(*device), ERR_SCSI_ERROR_DISK_34);
    tagOptions options;
    options.AutoErase = 1;
    ASSERT_EQ(project->SetOptions(options), 0);
    EXPECT_EQ(project->Prepare(*device), 0);
    options.WriteMethod = 0;
    ASSERT_EQ(project->SetOptions(options), 0);
    Projects::TaskListHolder holder;
    EXPECT_EQ(project->CreateTasks(*device, holder), ERR_SDK_ERROR_NOT_ALLOWED);
}

} // namespace
