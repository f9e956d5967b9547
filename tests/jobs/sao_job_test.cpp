// labels: tsan
// Session-at-once recording against the emulated recorder: CUE images that independent tools
// made (a mixed-mode disc, genisoimage data, sox audio) are burnt with their cue sheet sent
// first and read back for cmp and the table of contents; the drive's cue sheet, the start
// address, test writes, write errors, abort and the factory's choice.
#include "jobs/SaoJob.h"

#include "DaoFixtures.h"
#include "drives/emulated/DiscDump.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "jobs/DaoJobFactory.h"
#include "jobs/RawDaoTask.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace daotest;
using emulated::EmulatedSystem;
using testsupport::TempDir;

fs::path Fixture(const std::string& name) {
    return testsupport::SharedFixtures() / name;
}

RunResult BurnSao(EmulatedSystem& system, const CueImage& image, testsupport::RecordingHub& events,
                  const Projects::WriteOptions& options = DaoOptions()) {
    return RunOn(system, DaoJob(image, events.Hub(), options, Projects::kWriteMethodDao),
                 events.Hub());
}

TEST(SessionAtOnce, BurnsTheMixedModeImageAsItsSheetLaysItOut) {
    const fs::path cue = Fixture("generated/bincue/fixture.cue");
    if (!fs::exists(cue) || !testsupport::HaveTool("cmp")) {
        GTEST_SKIP() << "needs the shared BIN/CUE fixture and cmp";
    }
    CueImage image = LoadCue(cue);
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys());
    const RunResult run = BurnSao(system, image, events);
    ASSERT_EQ(run.code, 0) << KString(run.log).Utf8String();
    EXPECT_EQ(run.startLba, -150);
    for (const char16_t* line :
         {u"SAO job: preparing for burn", u"Device: E: TESSARY", u"Cue sheet:", u"1\t0\t 0:0:0",
          u"2\t0\t 0:7:9", u"2\t1\t 0:9:9", u"170\t1\t 0:17:32", u"Starting address: -150",
          u"Sending CUE Sheet", u"\tTestWrite = 0", u"\tMultisession = 0", u"SAO job finished"}) {
        EXPECT_TRUE(Logged(run.log, line)) << KString(line).Utf8String();
    }
    EXPECT_EQ(DiscStatus(system), 2);
    EXPECT_EQ(ReadToc(system),
              (std::vector<TocTrack>{{1, 4, 0}, {2, 0, 534}, {3, 0, 834}, {0xAA, 0, 1157}}));
    // Track 1 from INDEX 01, the others from their pregap: the image exactly.
    const fs::path dump = DumpBin(system);
    EXPECT_TRUE(SameFiles(dump, cue.parent_path() / "fixture.bin"));
    if (testsupport::HaveTool("bchunk")) {
        // bchunk splits both images alike.
        TempDir out;
        ASSERT_EQ(testsupport::Run("cd '" + out.Path().string() + "' && bchunk -w '" +
                                   (cue.parent_path() / "fixture.bin").string() + "' '" +
                                   cue.string() + "' src >/dev/null && bchunk -w '" +
                                   dump.string() + "' '" + (system.Folder() / "dump.cue").string() +
                                   "' got >/dev/null"),
                  0);
        for (const char* track : {"01.iso", "02.wav", "03.wav"}) {
            EXPECT_TRUE(
                SameFiles(out / (std::string("src") + track), out / (std::string("got") + track)))
                << track;
        }
    }
    // One cue sheet of 8-byte entries.
    const auto sent = LoggedCommands(system, 0x5D);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first[8], image.sheet.Count() * 8);
}

TEST(SessionAtOnce, BurnsTheVideoCdsModeTwoTracks) {
    const fs::path cue = Fixture("generated/vcd/vcd2.cue");
    if (!fs::exists(cue) || !testsupport::HaveTool("cmp")) {
        GTEST_SKIP() << "needs the shared Video CD fixture and cmp";
    }
    CueImage image = LoadCue(cue);
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys());
    const RunResult run = BurnSao(system, image, events);
    ASSERT_EQ(run.code, 0) << KString(run.log).Utf8String();
    EXPECT_EQ(ReadToc(system), (std::vector<TocTrack>{{1, 6, 0}, {2, 6, 450}, {0xAA, 6, 1272}}));
    EXPECT_TRUE(SameFiles(DumpBin(system), cue.parent_path() / "vcd2.bin"));
}

TEST_F(ToolImages, AudioWithCatalogueAndIsrcAndADataTrackBurnAndReadBack) {
    testsupport::RecordingHub events;
    {
        CueImage image = LoadCue(dir_ / "audio.cue");
        EmulatedSystem system("CD-R", Keys());
        const RunResult run = BurnSao(system, image, events);
        ASSERT_EQ(run.code, 0) << KString(run.log).Utf8String();
        EXPECT_EQ(ReadToc(system), (std::vector<TocTrack>{{1, 0, 0}, {2, 0, 300}, {0xAA, 0, 525}}));
        EXPECT_TRUE(SameFiles(DumpBin(system), dir_ / "audio.bin"));
        // The drive kept the catalogue number and the ISRCs.
        const std::string text = DumpedCue(system);
        EXPECT_NE(text.find("0123456789012"), std::string::npos) << text;
        EXPECT_NE(text.find("USABC1234567"), std::string::npos) << text;
        EXPECT_NE(text.find("GB12Z7654321"), std::string::npos) << text;
    }
    {
        CueImage image = LoadCue(dir_ / "data.cue");
        EmulatedSystem system("CD-R", Keys());
        const RunResult run = BurnSao(system, image, events);
        ASSERT_EQ(run.code, 0) << KString(run.log).Utf8String();
        ExpectIsoDump(system, dir_ / "data.iso");
    }
}

TEST_F(ToolImages, ATestRunSendsTheSheetAndNoDataAndLeavesTheDiscBlank) {
    CueImage image = LoadCue(dir_ / "audio.cue");
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys());
    const RunResult run = BurnSao(system, image, events, DaoOptions(true, true));
    EXPECT_EQ(run.code, 0) << KString(run.log).Utf8String();
    EXPECT_TRUE(Logged(run.log, u"\tTestWrite = 1"));
    EXPECT_TRUE(Logged(run.log, u"Sending CUE Sheet"));
    EXPECT_TRUE(LoggedCommands(system, 0x2A).empty());
    EXPECT_EQ(LoggedCommands(system, 0x5D).size(), 1u);
    EXPECT_FALSE(LoggedCommands(system, 0x35).empty());
    EXPECT_EQ(DiscStatus(system), 0);
}

TEST_F(ToolImages, AWriteErrorEndsTheJobWithTheDevicesCode) {
    CueImage image = LoadCue(dir_ / "audio.cue");
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys("faults = write-error at 100\n"));
    const RunResult run = BurnSao(system, image, events);
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.code, ERR_SDK_ERROR_ABORTED);
    EXPECT_TRUE(Logged(run.log, u"Unable to write packet: lba=")) << KString(run.log).Utf8String();
    EXPECT_TRUE(Logged(run.log, u"Device reported error 03/0C/00"));
    // No second try, no flush of a failed session.
    const auto writes = LoggedCommands(system, 0x2A);
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const auto& w) { return !w.second; }),
              1);
    EXPECT_FALSE(Logged(run.log, u"SAO job finished"));
}

TEST_F(ToolImages, AbortStopsTheWritesWith138) {
    CueImage image = LoadCue(dir_ / "audio.cue");
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys());
    const RunResult run =
        RunOn(system, DaoJob(image, events.Hub(), DaoOptions(), Projects::kWriteMethodDao, 100),
              events.Hub());
    EXPECT_EQ(run.code, ERR_SDK_ERROR_ABORTED);
    EXPECT_LT(LoggedCommands(system, 0x2A).size(), 8u);
    EXPECT_NE(DiscStatus(system), 2);
}

TEST(SessionAtOnce, TheDriveSheetCarriesBcdNumbersAndTheStartFollowsTrackOne) {
    DrvLib::MMCCueSheet sheet;
    DrvLib::MMCCueEntry e;
    e.Set(0, 0, 0, 0x01, 0);
    sheet.PushBack(e);
    e.SetIsrc(0, 12, KString(u"USABC1"));
    sheet.PushBack(e);
    e.Set(0, 12, 1, 0x00, 0);
    e.SetMsfBytes(0 | 2 << 8);
    sheet.PushBack(e);
    e.Set(0, 12, 10, 0x00, 0);
    sheet.PushBack(e);
    e.Set(0, 0xAA, 1, 0x01, 0);
    sheet.PushBack(e);
    const DrvLib::MMCCueSheet drive = Projects::SAOJob::DriveSheet(sheet);
    EXPECT_EQ(drive.At(1).trackNumber, 0x12);
    EXPECT_EQ(drive.At(2).trackNumber, 0x12);
    EXPECT_EQ(drive.At(3).indexNumber, 0x10);
    EXPECT_EQ(drive.At(4).trackNumber, 0xAA);
    EXPECT_EQ(drive.At(2).second, 2); // times stay binary

    Projects::WriteOptions options;
    Projects::SAOJob atTwo(sheet, nullptr, &options, nullptr);
    EXPECT_EQ(atTwo.FindStartAddress(), 0);
    sheet.At(2).SetMsfBytes(0);
    Projects::SAOJob atZero(sheet, nullptr, &options, nullptr);
    EXPECT_EQ(atZero.FindStartAddress(), -150);
}

TEST(SessionAtOnce, TheFactoryChoosesByTheWriteMethod) {
    DrvLib::MMCCueSheet sheet;
    Projects::WriteOptions options;
    EXPECT_NE(dynamic_cast<Projects::SAOJob*>(
                  Projects::CreateDAOJob(sheet, nullptr, &options, nullptr, 1).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<Projects::RAWDAOTask*>(
                  Projects::CreateDAOJob(sheet, nullptr, &options, nullptr, 2).get()),
              nullptr);
    for (const int method : {0, 3, -1}) {
        try {
            Projects::CreateDAOJob(sheet, nullptr, &options, nullptr, method);
            ADD_FAILURE() << method;
        } catch (const KException& e) {
            EXPECT_EQ(e.GetCode(), ERR_SDK_ERROR_NOT_ALLOWED);
        }
    }
}

TEST_F(ToolImages, AFinishedDiscIsNotWritable) {
    CueImage image = LoadCue(dir_ / "data.cue");
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys());
    ASSERT_EQ(BurnSao(system, image, events).code, 0);
    CueImage again = LoadCue(dir_ / "data.cue");
    const RunResult second = BurnSao(system, again, events);
    EXPECT_EQ(second.code, ERR_SCSI_ERROR_DISK_29);
    EXPECT_TRUE(LoggedCommands(system, 0x5D).size() == 1u);
}

} // namespace
