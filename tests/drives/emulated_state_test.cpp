// The emulated disc on its files: its state across reopening and processes, its dumps, and the
// configuration that describes the drives.
#include "EmulatedRig.h"
#include "drives/emulated/DiscDump.h"
#include "drives/emulated/EmulatedDriveConfig.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace rig;
using DrvLib::SenseCode;
namespace Emulated = DrvLib::Emulated;

void WriteBlocks(Rig& drive, std::int32_t start, const Bytes& data) {
    const std::size_t blocks = data.size() / 2048;
    for (std::size_t done = 0; done < blocks;) {
        const std::size_t n = std::min<std::size_t>(32, blocks - done);
        const auto from = data.begin() + static_cast<std::ptrdiff_t>(done * 2048);
        const Answer a = drive.Out(
            Write10(start + static_cast<std::int32_t>(done), static_cast<std::uint16_t>(n)),
            Bytes(from, from + static_cast<std::ptrdiff_t>(n * 2048)));
        ASSERT_TRUE(a.Good()) << SenseText(a);
        done += n;
    }
}

std::int32_t NextWritable(Rig& drive) {
    const Answer a = drive.In(ReadTrackInfo(1, 0xFF), 48);
    EXPECT_TRUE(a.Good()) << SenseText(a);
    return static_cast<std::int32_t>(a.Be32(12));
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EmulatedState, AnOpenTrackAndItsDataSurviveReopening) {
    Rig drive("");
    WriteBlocks(drive, 0, Pattern(0, 40, 2048));
    ASSERT_TRUE(SetWriteParameters(drive, {1, 8, 4, 3, false}).Good());
    drive.Reopen();
    EXPECT_EQ(NextWritable(drive), 40);
    EXPECT_EQ(drive.In(ModeSense(0x05, 64), 64).data[11] >> 6, 3) << "the write page is kept";
    WriteBlocks(drive, 40, Pattern(40, 24, 2048));
    ASSERT_TRUE(drive.None(Close(2, false)).Good());
    drive.Reopen();
    const Answer read = drive.In(Read10(0, 64), 64 * 2048);
    ASSERT_TRUE(read.Good()) << SenseText(read);
    Bytes expected = Pattern(0, 40, 2048);
    const Bytes rest = Pattern(40, 24, 2048);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(read.data, expected);
    const Answer info = drive.In(rig::ReadDiscInfo(), 34);
    EXPECT_EQ(info.data[2] & 3, 1) << "appendable";
    EXPECT_EQ(info.data[4], 2);
}

TEST(EmulatedState, OneRecorderAtATimeHoldsTheDisc) {
    Rig drive("");
    std::string error;
    auto other = DrvLib::Emulated::OpenEmulatedDrives(drive.ConfigPath(), error);
    ASSERT_NE(other, nullptr) << error;
    EXPECT_EQ(other->Open(other->ListDrives().at(0)), nullptr);
    EXPECT_FALSE(Emulated::DumpDiscAsIso(drive.State(), drive.Folder() / "x.iso", error));
    drive.Close();
    EXPECT_NE(other->Open(other->ListDrives().at(0)), nullptr);
}

// Runs in a child process that the test below starts, on the drive its parent wrote.
TEST(EmulatedState, ChildProcessSide) {
    const char* config = std::getenv("TESSARY_EMULATED_DRIVES");
    if (std::getenv("TESSARY_EMULATED_CHILD") == nullptr || config == nullptr) {
        GTEST_SKIP() << "runs as the child of AnotherProcessContinuesTheDisc";
    }
    std::string error;
    auto transport = DrvLib::Emulated::OpenEmulatedDrives(config, error);
    ASSERT_NE(transport, nullptr) << error;
    auto drive = transport->Open(transport->ListDrives().at(0));
    ASSERT_NE(drive, nullptr);
    const Bytes track = ReadTrackInfo(1, 2);
    Bytes info(48);
    ASSERT_TRUE(drive->Execute(track, info, DrvLib::DataDirection::FromDrive, {}).Succeeded());
    const std::int32_t nwa = info[12] << 24 | info[13] << 16 | info[14] << 8 | info[15];
    ASSERT_EQ(nwa, 100 + 2 + 11400) << "after the parent's session";
    Bytes data = Pattern(nwa, 16, 2048);
    ASSERT_TRUE(
        drive->Execute(Write10(nwa, 16), data, DrvLib::DataDirection::ToDrive, {}).Succeeded());
    Bytes none;
    ASSERT_TRUE(drive->Execute(Close(2, false), none, DrvLib::DataDirection::None, {}).Succeeded());
}

TEST(EmulatedState, AnotherProcessContinuesTheDisc) {
    Rig drive("");
    ASSERT_TRUE(SetWriteParameters(drive, {1, 8, 4, 3, false}).Good());
    WriteBlocks(drive, 0, Pattern(0, 100, 2048));
    ASSERT_TRUE(drive.None(Close(2, false)).Good());
    drive.Close();

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "TESSARY_EMULATED_CHILD=1 TESSARY_EMULATED_DRIVES='" +
                                drive.ConfigPath().string() + "' '" + self +
                                "' --gtest_filter=EmulatedState.ChildProcessSide >'" +
                                (drive.Folder() / "child.log").string() + "' 2>&1";
    ASSERT_EQ(testsupport::Run(command), 0) << ReadText(drive.Folder() / "child.log");

    drive.Reopen();
    const Answer sessions = drive.In(ReadToc(1), 12);
    ASSERT_TRUE(sessions.Good()) << SenseText(sessions);
    EXPECT_EQ(sessions.data[3], 2);
    EXPECT_EQ(drive.In(Read10(11502 + 5, 1), 2048).data, Pattern(11502 + 5, 1, 2048));
    EXPECT_EQ(drive.In(Read10(7, 1), 2048).data, Pattern(7, 1, 2048));
}

TEST(EmulatedState, StateFilesThatDoNotDescribeADiscAreNotOpened) {
    Rig drive("");
    WriteBlocks(drive, 0, Pattern(0, 10, 2048));
    ASSERT_TRUE(drive.None(Close(1, false, 0xFF)).Good());
    drive.Close();
    const std::string good = ReadText(drive.State());
    ASSERT_NE(good.find("track 1 1 -150 0 12 10"), std::string::npos) << good;

    struct Case {
        const char* what;
        std::string from, to;
    };
    const Case cases[] = {
        {"a later version", "tessary-emulated-disc 2", "tessary-emulated-disc 3"},
        {"a CD with DVD blocks", "slots 2352 -150", "slots 2048 0"},
        {"a CD with a format", "finalized 0", "finalized 0\nformatted 1"},
        {"cut short", "end\n", ""},
        {"a track past the disc", "track 1 1 -150 0 12 10", "track 1 1 -150 0 999999 10"},
        {"a track before the pregap", "track 1 1 -150 0", "track 1 1 -300 0"},
        {"a block file elsewhere", "data disc.state.data", "data ../disc.state.data"},
        {"a short write page", "write-page 0532", "write-page 05"},
        {"an unknown line", "end\n", "speed 5\nend\n"},
        {"an unknown medium", "medium CD-R", "medium DVD-Z"},
    };
    for (const Case& c : cases) {
        std::string text = good;
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, c.from.size(), c.to);
        std::ofstream(drive.State(), std::ios::trunc) << text;
        std::string error;
        auto transport = DrvLib::Emulated::OpenEmulatedDrives(drive.ConfigPath(), error);
        ASSERT_NE(transport, nullptr) << error;
        EXPECT_EQ(transport->Open(transport->ListDrives().at(0)), nullptr) << c.what;
        EXPECT_EQ(ReadText(drive.State()), text) << c.what << ": the file is left as it was";
    }

    // A CD's file of the first version has the same lines and still loads.
    std::string first = good;
    first.replace(0, first.find('\n'), "tessary-emulated-disc 1");
    std::ofstream(drive.State(), std::ios::trunc) << first;
    drive.Reopen();
    EXPECT_EQ(drive.In(Read10(3, 1), 2048).data, Pattern(3, 1, 2048));
}

TEST(EmulatedState, DumpsGiveBackWhatWasWritten) {
    if (!testsupport::HaveTool("genisoimage") || !testsupport::HaveTool("bchunk")) {
        GTEST_SKIP() << "needs genisoimage and bchunk";
    }
    Rig drive("");
    const auto folder = drive.Folder();
    std::filesystem::create_directory(folder / "content");
    std::ofstream(folder / "content" / "hello.txt") << "written on an emulated recorder\n";
    ASSERT_EQ(testsupport::Run("genisoimage -quiet -V EMULATED -o '" +
                               (folder / "in.iso").string() + "' '" +
                               (folder / "content").string() + "'"),
              0);
    const Bytes iso = testsupport::ReadAll(folder / "in.iso");
    WriteBlocks(drive, 0, iso);
    ASSERT_TRUE(drive.None(Close(2, false)).Good());
    drive.Close();

    std::string error;
    ASSERT_TRUE(Emulated::DumpDiscAsIso(drive.State(), folder / "out.iso", error)) << error;
    EXPECT_EQ(testsupport::ReadAll(folder / "out.iso"), iso);

    ASSERT_TRUE(
        Emulated::DumpDiscAsBinCue(drive.State(), folder / "out.bin", folder / "out.cue", error))
        << error;
    const std::string cue = ReadText(folder / "out.cue");
    EXPECT_EQ(cue, "FILE \"out.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    ASSERT_EQ(
        testsupport::Run("cd '" + folder.string() + "' && bchunk out.bin out.cue split >/dev/null"),
        0);
    const Bytes split = testsupport::ReadAll(folder / "split01.iso");
    ASSERT_EQ(split.size(), iso.size() + 2 * 2048) << "the track's two run-out blocks";
    EXPECT_TRUE(std::equal(iso.begin(), iso.end(), split.begin()));
}

TEST(EmulatedState, ConfigurationFiles) {
    std::vector<Emulated::EmulatedDriveConfig> drives;
    std::string error;
    ASSERT_TRUE(Emulated::ParseEmulatedDrives(
        "# two drives\n[f]\nmedium = cd-rw\nstate = discs/f.state\n\n[E]\nvendor = ACME\n"
        "product = WRITER 52X\nrevision = 2.5\nmedium = CD-R\nstate = /tmp/e.state\n"
        "speed = 1764\nfaults = busy 3 on 2A,AA after 2; write-error 2 at -150; remove after 5;"
        " write-protect; not-ready\ntime-scale = 0.5\nbuffer = 4096\ncapacity = 333000\n"
        "log = e.log\n",
        "/etc/drives", drives, error))
        << error;
    ASSERT_EQ(drives.size(), 2u);
    const auto& e = drives[0];
    EXPECT_EQ(e.letter, 'E');
    EXPECT_EQ(e.vendor, "ACME");
    EXPECT_EQ(e.product, "WRITER 52X");
    EXPECT_EQ(e.medium, Emulated::MediumKind::CdR);
    EXPECT_EQ(e.state, "/tmp/e.state");
    EXPECT_EQ(e.log, "/etc/drives/e.log");
    EXPECT_EQ(e.speed, 1764u);
    EXPECT_DOUBLE_EQ(e.timeScale, 0.5);
    EXPECT_EQ(e.bufferKb, 4096u);
    EXPECT_EQ(e.capacity, 333000);
    ASSERT_EQ(e.faults.size(), 5u);
    EXPECT_EQ(e.faults[0].kind, Emulated::FaultKind::Busy);
    EXPECT_EQ(e.faults[0].count, 3u);
    EXPECT_EQ(e.faults[0].after, 2u);
    EXPECT_EQ(e.faults[0].opcodes, (std::vector<std::uint8_t>{0x2A, 0xAA}));
    EXPECT_EQ(e.faults[1].lba, -150);
    EXPECT_EQ(e.faults[1].count, 2u);
    EXPECT_EQ(e.faults[2].after, 5u);
    EXPECT_EQ(e.faults[3].kind, Emulated::FaultKind::WriteProtect);
    EXPECT_EQ(e.faults[4].kind, Emulated::FaultKind::NotReady);
    EXPECT_EQ(drives[1].letter, 'F');
    EXPECT_EQ(drives[1].state, "/etc/drives/discs/f.state");
    EXPECT_EQ(drives[1].medium, Emulated::MediumKind::CdRw);
    EXPECT_EQ(drives[1].vendor, "TESSARY");

    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad cases[] = {
        {"medium = CD-R\n", "line 1: a key before the first [letter] section"},
        {"[EE]\n", "line 1: a section is named by one drive letter, as [E]"},
        {"[E]\n[e]\n", "line 2: drive E is configured twice"},
        {"[E]\nvendor = ABCDEFGHI\n", "line 2: \"vendor\": at most 8 printable ASCII characters"},
        {"[E]\nmedium = DVD-Z\n",
         "line 2: \"medium\": not a medium (none, CD-ROM, CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RW, "
         "DVD-RW-RO, DVD+R, DVD+R-DL, DVD+RW, DVD-RAM, BD-ROM, BD-R or BD-RE)"},
        {"[E]\nmedium = DVD-ROM\nstate = a\n", "drive E: a DVD-ROM needs its content"},
        {"[E]\nmedium = DVD+RW\nstate = a\ncontent = x.iso\n",
         "drive E: content is for CD-ROM, DVD-ROM, BD-ROM, CD-R and DVD-R"},
        {"[E]\nmedium = CD-R\nstate = a\ncapacity = 500000\n",
         "drive E: a CD-R holds at most 449849 blocks"},
        {"[E]\ncapacity = 999\n", "line 2: \"capacity\": a block count of at least 1000"},
        {"[E]\nspeed = -1\n", "line 2: \"speed\": a speed in KB/s from 0 to 65534"},
        {"[E]\ntime-scale = fast\n", "line 2: \"time-scale\": a factor from 0 to 1000"},
        {"[E]\nfaults = explode\n", "line 2: \"faults\": unknown fault \"explode\""},
        {"[E]\nfaults = write-error on 2A\n",
         "line 2: \"faults\": \"on\" does not fit the fault \"write-error\""},
        {"[E]\nfaults = busy on 2AB\n",
         "line 2: \"faults\": \"on\" does not fit the fault \"busy\""},
        {"[E]\ncolour = blue\n", "line 2: \"colour\": unknown key"},
        {"[E]\nspeed = 1\nspeed = 2\n", "line 3: \"speed\" given twice"},
        {"[E]\nstate\n", "line 2: expected key = value"},
        {"[E]\nmedium = CD-R\n", "drive E: a disc needs a state file"},
        {"[E]\nstate = a\n[F]\nstate = a\n", "drive F: its state file is another drive's"},
    };
    for (const Bad& bad : cases) {
        EXPECT_FALSE(Emulated::ParseEmulatedDrives(bad.text, "/x", drives, error)) << bad.text;
        EXPECT_EQ(error, bad.error);
        EXPECT_TRUE(drives.empty());
    }
    EXPECT_EQ(DrvLib::CreateEmulatedTransport("/nonexistent/drives.ini"), nullptr);
    testsupport::TempDir dir;
    std::ofstream(dir / "drives.ini") << "[E]\nlog = missing/folder/e.log\n";
    EXPECT_EQ(DrvLib::Emulated::OpenEmulatedDrives(dir / "drives.ini", error), nullptr);
    EXPECT_NE(error.find("cannot open the command log"), std::string::npos) << error;
}

TEST(EmulatedState, CommandLogHasALinePerCommand) {
    Rig drive("log = commands.log\n");
    drive.None(TestUnitReady());
    drive.Out(Write10(5, 1), Pattern(5, 1, 2048));
    drive.Close();
    EXPECT_EQ(ReadText(drive.Folder() / "commands.log"),
              "E: 00 00 00 00 00 00 | none 0 | GOOD\n"
              "E: 2A 00 00 00 00 05 00 00 01 00 | out 2048 | CHECK 05/21/02\n");
}

TEST(EmulatedState, DrivesAreListedByLetterWithTheirStateFile) {
    testsupport::TempDir dir;
    std::ofstream(dir / "drives.ini")
        << "[G]\nmedium = none\n[E]\nmedium = CD-R\nstate = e.state\n";
    auto transport = DrvLib::CreateEmulatedTransport(dir / "drives.ini");
    ASSERT_NE(transport, nullptr);
    const auto drives = transport->ListDrives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(std::string(drives[0].name.GetUtf8()), "E:");
    EXPECT_EQ(std::string(drives[0].path.GetUtf8()), (dir / "e.state").string());
    EXPECT_EQ(std::string(drives[1].name.GetUtf8()), "G:");
    auto e = transport->Open(drives[0]);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir / "e.state")) << "a blank disc is made at once";
    DrvLib::DriveAddress address;
    EXPECT_TRUE(e->GetAddress(address));
    EXPECT_EQ(std::string(address.busType.GetUtf8()), "SCSI");
    auto g = transport->Open(drives[1]);
    ASSERT_NE(g, nullptr);
    Bytes none;
    const auto result = g->Execute(TestUnitReady(), none, DrvLib::DataDirection::None, {});
    EXPECT_EQ(result.sense[12], 0x3A);
    DrvLib::DriveInfo unknown;
    unknown.name = u"Q:";
    EXPECT_EQ(transport->Open(unknown), nullptr);
}

} // namespace
