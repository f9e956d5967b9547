// labels: tsan
// Raw disc-at-once recording against the emulated recorder, which checks every block's Q
// channel, sync and EDC as it takes it: CUE images that independent tools made (a mixed-mode
// disc, a Video CD with both mode 2 forms, sox audio with catalogue and ISRC, genisoimage data)
// are burnt from the lead-in to the lead-out and read back; the lead-in's Q stream, the sector
// parts, test writes, write errors, abort and the discs that cannot be written raw.
#include "jobs/RawDaoTask.h"

#include "DaoFixtures.h"
#include "drives/SectorFraming.h"
#include "drives/emulated/DiscDump.h"
#include "foundation/Crc16.h"
#include "foundation/EErrorCode.h"
#include "foundation/KException.h"
#include "jobs/DaoJobFactory.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using namespace daotest;
using emulated::EmulatedSystem;
using testsupport::TempDir;

// The Q channel the drive reads back at an address (READ CD, formatted Q).
Projects::QRecord QAt(EmulatedSystem& system, std::int32_t lba) {
    Projects::QRecord q{};
    ::AutoPtr<DrvLib::MMDevice> device = system.Device();
    std::vector<std::uint8_t> buffer(2352 + 16);
    EXPECT_TRUE(device->ReadCD(
        lba, 1, 0xF8, 0x02,
        DrvLib::ByteBuffer(buffer.data(), static_cast<std::uint32_t>(buffer.size()))));
    std::copy_n(buffer.begin() + 2352, 12, q.begin());
    return q;
}

struct FixtureCase {
    const char* cue;
    const char* bin;
    std::vector<TocTrack> toc;
};

class RawFixtures : public testing::TestWithParam<FixtureCase> {};

RunResult BurnRaw(EmulatedSystem& system, const CueImage& image, testsupport::RecordingHub& events,
                  const Projects::WriteOptions& options = DaoOptions()) {
    return RunOn(system, DaoJob(image, events.Hub(), options, Projects::kWriteMethodDao96),
                 events.Hub());
}

TEST_P(RawFixtures, BurnTheImageFromLeadInToLeadOutAndReadBackTheSame) {
    const FixtureCase& c = GetParam();
    const fs::path cue = testsupport::SharedFixtures() / c.cue;
    if (!fs::exists(cue) || !testsupport::HaveTool("cmp")) {
        GTEST_SKIP() << "needs the shared fixture and cmp";
    }
    CueImage image = LoadCue(cue);
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys());
    const RunResult run = BurnRaw(system, image, events);
    ASSERT_EQ(run.code, 0) << KString(run.log).Utf8String();
    EXPECT_EQ(run.startLba, -11625);
    for (const char16_t* line :
         {u"Preparing DAO96 task", u"Device: E: TESSARY", u"Setting write parameters:",
          u"\tTestWrite = 0", u"\tUnderrun Protection = 1", u"\tMultisession = 0",
          u"\tSession Format = 0", u"Starting address: -11625"}) {
        EXPECT_TRUE(Logged(run.log, line)) << KString(line).Utf8String();
    }
    EXPECT_EQ(DiscStatus(system), 2);
    EXPECT_EQ(ReadToc(system), c.toc);
    EXPECT_TRUE(SameFiles(DumpBin(system), cue.parent_path() / c.bin));
    // Every WRITE held at most 26 blocks of 2448 bytes, from the lead-in on without a gap.
    const auto writes = LoggedCommands(system, 0x2A);
    ASSERT_FALSE(writes.empty());
    std::int64_t next = -11625;
    for (const auto& [cdb, good] : writes) {
        EXPECT_TRUE(good);
        const auto lba = static_cast<std::int32_t>(
            std::uint32_t{cdb[2]} << 24 | std::uint32_t{cdb[3]} << 16 | cdb[4] << 8 | cdb[5]);
        const int count = cdb[7] << 8 | cdb[8];
        EXPECT_EQ(lba, next);
        EXPECT_LE(count, 26);
        next = lba + count;
    }
    // Lead-out of 01:30:00 after the last track.
    EXPECT_EQ(next, c.toc.back().start + 6750);
    // The drive's write page was left for track at once.
    EXPECT_TRUE(LoggedCommands(system, 0x55).size() >= 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Shared, RawFixtures,
    testing::Values(FixtureCase{"generated/bincue/fixture.cue",
                                "fixture.bin",
                                {{1, 4, 0}, {2, 0, 534}, {3, 0, 834}, {0xAA, 0, 1157}}},
                    FixtureCase{"generated/vcd/vcd2.cue",
                                "vcd2.bin",
                                {{1, 6, 0}, {2, 6, 450}, {0xAA, 6, 1272}}}));

TEST_F(ToolImages, AudioKeepsItsCatalogueIsrcsAndIndexesInTheSubChannel) {
    CueImage image = LoadCue(dir_ / "audio.cue");
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys());
    const RunResult run = BurnRaw(system, image, events);
    ASSERT_EQ(run.code, 0) << KString(run.log).Utf8String();
    EXPECT_EQ(ReadToc(system), (std::vector<TocTrack>{{1, 0, 0}, {2, 0, 300}, {0xAA, 0, 525}}));
    EXPECT_TRUE(SameFiles(DumpBin(system), dir_ / "audio.bin"));
    const std::string text = DumpedCue(system);
    for (const char* expected : {"0123456789012", "USABC1234567", "GB12Z7654321", "INDEX 02"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // Position frames as the drive reads them back: track, index, absolute time in BCD.
    const Projects::QRecord pregap = QAt(system, 260);
    EXPECT_EQ(pregap[1], 0x02);
    EXPECT_EQ(pregap[2], 0x00);
    const Projects::QRecord second = QAt(system, 451);
    EXPECT_EQ(second[2], 0x02);
}

TEST_F(ToolImages, ADataTrackIsFramedScrambledAndReadsBackAsTheImage) {
    CueImage image = LoadCue(dir_ / "data.cue");
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys());
    const RunResult run = BurnRaw(system, image, events);
    ASSERT_EQ(run.code, 0) << KString(run.log).Utf8String();
    ExpectIsoDump(system, dir_ / "data.iso");
    if (testsupport::HaveTool("cd-info")) {
        // An independent reader finds the file system in the dumped image.
        DumpBin(system);
        EXPECT_EQ(testsupport::Run("cd-info --no-device-info -i '" +
                                   (system.Folder() / "dump.cue").string() +
                                   "' 2>/dev/null | grep -q 'ISO 9660'"),
                  0);
    }
}

TEST_F(ToolImages, ATestRunBuildsEverythingAndSendsNoBlock) {
    CueImage image = LoadCue(dir_ / "audio.cue");
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys());
    const RunResult run = BurnRaw(system, image, events, DaoOptions(true, true));
    EXPECT_EQ(run.code, 0) << KString(run.log).Utf8String();
    EXPECT_TRUE(LoggedCommands(system, 0x2A).empty());
    EXPECT_EQ(DiscStatus(system), 0);
}

TEST_F(ToolImages, AWriteErrorEndsTheRunWithTheDevicesCodeAndNoLeadOut) {
    CueImage image = LoadCue(dir_ / "audio.cue");
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys("faults = write-error at 100\n"));
    const RunResult run = BurnRaw(system, image, events);
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.code, ERR_SDK_ERROR_ABORTED);
    const auto writes = LoggedCommands(system, 0x2A);
    ASSERT_FALSE(writes.empty());
    EXPECT_FALSE(writes.back().second); // nothing after the failed block
    EXPECT_EQ(DiscStatus(system), 0);
}

TEST_F(ToolImages, ASourceThatDoesNotFitItsSheetEndsTheRunWithoutALeadOut) {
    struct Case {
        std::int32_t shift; // of the sheet's lead-out against the data
        const char16_t* line;
    };
    for (const Case c : {Case{-20, u"The data to burn does not fit its cue sheet"},
                         Case{20, u"The data to burn ended before the lead-out"}}) {
        CueImage image = LoadCue(dir_ / "audio.cue");
        DrvLib::MMCCueEntry& leadOut = image.sheet.At(image.sheet.Count() - 1);
        const MSF at = MSF::FromFrames(MsfToFrames(leadOut.GetMsf()) + c.shift, 0);
        leadOut.SetMsfBytes(at.minute | at.second << 8 | at.frame << 16);
        testsupport::RecordingHub events;
        EmulatedSystem system("CD-R", Keys());
        const RunResult run = BurnRaw(system, image, events);
        EXPECT_EQ(run.code, ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE) << c.shift;
        EXPECT_TRUE(Logged(run.log, c.line)) << c.shift;
        const auto writes = LoggedCommands(system, 0x2A);
        ASSERT_FALSE(writes.empty());
        EXPECT_LT(WriteAddress(writes.back().first), 545);
        EXPECT_EQ(DiscStatus(system), 0);
    }
}

TEST_F(ToolImages, AbortEndsWith138AndWritesNoLeadOut) {
    CueImage image = LoadCue(dir_ / "audio.cue");
    testsupport::RecordingHub events;
    EmulatedSystem system("CD-R", Keys());
    const RunResult run =
        RunOn(system, DaoJob(image, events.Hub(), DaoOptions(), Projects::kWriteMethodDao96, 200),
              events.Hub());
    EXPECT_EQ(run.code, ERR_SDK_ERROR_ABORTED);
    const auto writes = LoggedCommands(system, 0x2A);
    ASSERT_FALSE(writes.empty());
    const std::int32_t lastLba = WriteAddress(writes.back().first);
    EXPECT_LT(lastLba, 525); // no block of the lead-out
    EXPECT_EQ(DiscStatus(system), 0);
}

// A disc whose first session is written stays open (B0) unless finalised; neither can take a
// raw session after it: an open disc's next lead-in lies after LBA 0, a complete one has none.
TEST_F(ToolImages, OnlyAnEmptyDiscTakesARawSession) {
    struct Case {
        bool finalize;
        int status;
        std::int32_t code;
        const char16_t* line;
    };
    for (const Case c : {Case{false, 1, ERR_SCSI_ERROR_DISK_35, u"Preparing DAO96 task"},
                         Case{true, 2, ERR_SCSI_ERROR_DISK_34, u"Disc is complete."}}) {
        testsupport::RecordingHub events;
        EmulatedSystem system("CD-R", Keys());
        CueImage image = LoadCue(dir_ / "data.cue");
        ASSERT_EQ(BurnRaw(system, image, events, DaoOptions(c.finalize)).code, 0);
        EXPECT_EQ(DiscStatus(system), c.status);
        const std::size_t selects = LoggedCommands(system, 0x55).size();
        CueImage again = LoadCue(dir_ / "data.cue");
        const RunResult second = BurnRaw(system, again, events);
        EXPECT_EQ(second.code, c.code);
        EXPECT_TRUE(Logged(second.log, c.line)) << c.finalize;
        // The raw page, then the reset after the failure; no block written.
        EXPECT_EQ(LoggedCommands(system, 0x55).size(), selects + 2);
        EXPECT_EQ(DiscStatus(system), c.status);
    }
}

// --- The lead-in stream -------------------------------------------------------------------

std::vector<Projects::QRecord> Frames(const std::vector<std::uint8_t>& stream) {
    std::vector<Projects::QRecord> frames(stream.size() / 12);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(i * 12), 12, frames[i].begin());
    }
    return frames;
}

bool CrcOk(const Projects::QRecord& q) {
    const auto crc = static_cast<std::uint16_t>(~UpdateCrc16(0, q.data(), 10));
    return q[10] == (crc >> 8) && q[11] == (crc & 0xFF);
}

Projects::RawCueSession MixedSession(bool withCatalogue) {
    DrvLib::MMCCueSheet sheet;
    if (withCatalogue) {
        sheet.AddCatalogEntries(KString(u"0123456789012"));
    }
    const auto add = [&](std::uint8_t ctl, std::uint8_t tno, std::uint8_t index, std::uint8_t form,
                         std::uint32_t frames) {
        DrvLib::MMCCueEntry e;
        e.Set(ctl, tno, index, form, 0);
        const MSF at = MSF::FromFrames(static_cast<std::int32_t>(frames), 0);
        e.SetMsfBytes(at.minute | at.second << 8 | at.frame << 16);
        sheet.PushBack(e);
    };
    add(0, 0, 0, 0x01, 0);
    add(4, 1, 0, 0x11, 0);
    add(4, 1, 1, 0x11, 150);
    add(0, 2, 0, 0x00, 600);
    add(0, 2, 1, 0x00, 750);
    add(0, 0xAA, 1, 0x01, 1500);
    Projects::RawCueSession session;
    for (std::size_t i = 0; i < sheet.Count(); ++i) {
        session.push_back(Projects::RawCueEntry::FromCueEntry(sheet.At(i)));
    }
    return session;
}

TEST(RawLeadIn, TheStreamCarriesTheTableOfContentsWithEachTracksControl) {
    EmulatedSystem system("CD-R", Keys());
    ::AutoPtr<DrvLib::MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    struct Case {
        bool another;
        bool catalogue;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        Projects::LeadInBuilder builder;
        ASSERT_EQ(builder.Build(*device, MSF(97, 27, 0), MixedSession(false),
                                c.catalogue ? KString(u"0123456789012") : KString(), c.another),
                  0);
        const std::vector<Projects::QRecord> frames = Frames(builder.Stream());
        // 97:27:00 to 99:59:74, and one more.
        ASSERT_EQ(frames.size(), 11475u);
        std::map<std::uint8_t, Projects::QRecord> points;
        std::set<std::uint8_t> pointers;
        std::size_t catalogue = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Projects::QRecord& q = frames[i];
            ASSERT_TRUE(CrcOk(q)) << i;
            const int adr = q[0] & 0x0F;
            if (adr == 1) {
                points[q[2]] = q;
                // The lead-in's clock runs with every frame.
                const MSF t = MSF::FromFrames(-11625 + static_cast<std::int32_t>(i), 150);
                MSF bcd = t;
                bcd.ToBcd();
                EXPECT_EQ(q[3], bcd.minute);
                EXPECT_EQ(q[4], bcd.second);
                EXPECT_EQ(q[5], bcd.frame);
            } else if (adr == 5) {
                pointers.insert(q[2]);
            } else if (adr == 2) {
                ++catalogue;
                EXPECT_EQ(q[1], 0x01);
                EXPECT_EQ(q[7], 0x20);
            }
        }
        ASSERT_EQ(points.size(), 5u);
        EXPECT_EQ(points[0xA0][0] >> 4, 4); // the first track is data
        EXPECT_EQ(points[0xA0][7], 0x01);
        EXPECT_EQ(points[0xA1][0] >> 4, 0); // the last is audio
        EXPECT_EQ(points[0xA1][7], 0x02);
        EXPECT_EQ(points[0xA2][7], 0x00);
        EXPECT_EQ(points[0xA2][8], 0x20);
        EXPECT_EQ(points[0x01][0] >> 4, 4);
        EXPECT_EQ(points[0x01][8], 0x02);
        EXPECT_EQ(points[0x02][0] >> 4, 0);
        EXPECT_EQ(points[0x02][8], 0x10);
        const std::set<std::uint8_t> expected =
            c.another ? std::set<std::uint8_t>{0xB0, 0xC0} : std::set<std::uint8_t>{};
        EXPECT_EQ(pointers, expected);
        // After every second table-of-contents group: one catalogue frame in seven.
        if (c.catalogue) {
            EXPECT_EQ(catalogue, 11475u / 7);
            EXPECT_EQ(frames[6][0], 0x02);
        } else {
            EXPECT_EQ(catalogue, 0u);
        }
    }
}

TEST(RawLeadIn, LaterSessionsHaveAMinuteOfLeadInAndCataloguesMustHaveThirteenDigits) {
    EXPECT_EQ(Projects::LeadInBuilder::FrameCount(MSF(97, 27, 0)), 11475);
    EXPECT_EQ(Projects::LeadInBuilder::FrameCount(MSF(20, 0, 0)), 4500);
    for (const char16_t* bad : {u"012345678901", u"01234567890123", u"012345678901A"}) {
        try {
            Projects::MakeMcnRecord(KString(bad));
            ADD_FAILURE() << KString(bad).Utf8String();
        } catch (const KException& e) {
            EXPECT_EQ(e.GetCode(), ERR_SDK_ERROR_GENERAL);
            EXPECT_EQ(e.GetMessage(), KString(u"Catalog number is invalid"));
        }
    }
    const Projects::QRecord isrc = Projects::MakeIsrcRecord(0, KString(u"USABC1234567"));
    // U=37, S=35, A=17, B=18, C=19 as six-bit codes, then 12 34 56 7.
    const std::uint32_t packed = 37u << 26 | 35u << 20 | 17u << 14 | 18u << 8 | 19u << 2;
    EXPECT_EQ(isrc[0], 0x03);
    EXPECT_EQ(isrc[1], packed >> 24);
    EXPECT_EQ(isrc[4], packed & 0xFF);
    EXPECT_EQ(isrc[5], 0x12);
    EXPECT_EQ(isrc[7], 0x56);
    EXPECT_EQ(isrc[8], 0x70);
}

TEST(RawSectors, TheConverterLaysOutTheSourcesPartsForTheKind) {
    // MODE1/2352 source: only the user data is taken, the rest is built again.
    const Projects::RawCueEntry mode1 = Projects::RawCueEntry::FromCueEntry([] {
        DrvLib::MMCCueEntry e;
        e.Set(4, 1, 1, 0x11, 0);
        return e;
    }());
    EXPECT_EQ(mode1.sourceParts, 13u);
    EXPECT_EQ(mode1.TakenParts(), 4u);
    std::vector<std::uint8_t> source(2352, 0xEE);
    for (std::size_t i = 0; i < 2048; ++i) {
        source[16 + i] = static_cast<std::uint8_t>(i);
    }
    std::vector<std::uint8_t> out(2352, 0x55);
    EXPECT_EQ(Projects::SectorLayoutConverter(Projects::SectorKind::Mode1, 0x0F)
                  .Convert(source.data(), mode1.sourceParts, mode1.TakenParts(), out.data()),
              2352u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 16, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(out.begin() + 16, out.begin() + 2064, source.begin() + 16));
    EXPECT_TRUE(std::all_of(out.begin() + 2064, out.end(), [](std::uint8_t b) { return b == 0; }));
    // A form 1 sector without its subheader gets the generated one.
    std::vector<std::uint8_t> user(2048, 0x11);
    EXPECT_EQ(Projects::SectorLayoutConverter(Projects::SectorKind::Mode2Form1, 0x0F)
                  .Convert(user.data(), 0x04, 0x04, out.data()),
              2352u);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 16, out.begin() + 24),
              (std::vector<std::uint8_t>{0, 0, 0x80, 0, 0, 0, 0x80, 0}));
    EXPECT_EQ(out[24], 0x11);
    // Q bits go into bit 6, the kept bits stay.
    std::vector<std::uint8_t> sub(96, 0xFF);
    Projects::QRecord q{};
    q[0] = 0x80;
    Projects::PutQBits(q.data(), sub.data(), 0x3F);
    EXPECT_EQ(sub[0], 0x7F);
    EXPECT_EQ(sub[1], 0x3F);
}

TEST(RawSessions, NormalisingTakesOutTextsAndAddsEndMarkers) {
    std::vector<Projects::RawCueSession> sessions{MixedSession(true), MixedSession(false)};
    Projects::WriteOptions options;
    ::AutoPtr<Projects::RAWDAOTask> task =
        Projects::CreateRAWDAOTaskForSessions(sessions, nullptr, &options, nullptr);
    task->NormalizeSessions();
    const auto& out = task->GetSessions();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(task->GetMcn(0), KString(u"0123456789012"));
    EXPECT_TRUE(task->GetMcn(1).IsEmpty());
    ASSERT_EQ(out[0].size(), 7u);
    EXPECT_EQ(out[0].back().entry.trackNumber, 0xAB);
    EXPECT_EQ(out[0].back().entry.GetMsf(), MSF(1, 50, 0)); // 00:20:00 + 01:30:00
    EXPECT_EQ(out[1].front().entry.GetMsf(), MSF(1, 50, 0));
    EXPECT_EQ(out[1].back().entry.GetMsf(), MSF(0, 50, 0)); // its own lead-out + 00:30:00

    // A session whose times do not rise is refused.
    Projects::RawCueSession bad = MixedSession(false);
    std::swap(bad[2], bad[3]);
    ::AutoPtr<Projects::RAWDAOTask> refused =
        Projects::CreateRAWDAOTaskForSessions({bad}, nullptr, &options, nullptr);
    try {
        refused->NormalizeSessions();
        ADD_FAILURE();
    } catch (const KException& e) {
        EXPECT_EQ(e.GetCode(), ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE);
    }
}

} // namespace
