// A CUE image burnt through the exports: a genisoimage data track and a WAVE file that the
// engine's own player library decodes, session at once and raw, read back from the emulated
// recorder; the sheet and medium errors the calls give.
// labels: tsan
#include "EngineLibrary.h"
#include "TestSupport.h"
#include "drives/emulated/DiscDump.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::EngineLibrary;
using testsupport::ReadFile;
using testsupport::U16;

class CueBurnCalls : public ::testing::TestWithParam<std::int32_t> {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        if (!testsupport::HaveTool("genisoimage") || !testsupport::HaveTool("sox")) {
            GTEST_SKIP() << "needs genisoimage and sox";
        }
        fs::create_directory(dir / "tree");
        std::ofstream(dir / "tree/data.bin", std::ios::binary) << std::string(700000, 'c');
        ASSERT_EQ(testsupport::Run("cd '" + dir.Path().string() +
                                   "' && genisoimage -quiet -o data.iso tree && sox -n -r 44100 "
                                   "-c 2 -b 16 tone.wav synth 6 sine 660 >/dev/null 2>&1 && sox "
                                   "tone.wav -t raw -e signed-integer -L tone.raw"),
                  0);
        std::ofstream(dir / "disc.cue") << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n"
                                           "    INDEX 01 00:00:00\nFILE \"tone.wav\" WAVE\n"
                                           "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                           "    INDEX 01 00:01:00\n";
        std::ofstream(dir / "drives.ini")
            << "[E]\nmedium = CD-R\nstate = e.state\n[F]\nmedium = DVD+R\nstate = f.state\n";
        ::setenv("TESSARY_EMULATED_DRIVES", (dir / "drives.ini").c_str(), 1);
        ASSERT_EQ(lib.Initialize(ASPI_INTERNAL, 0), 0);
        ::unsetenv("TESSARY_EMULATED_DRIVES");
        end.Register(lib);
    }
    void TearDown() override { (void)lib.DeInitialize(); }

    EErrorCode AddFile(const fs::path& path) {
        source = U16(path);
        tagFileAdd file{};
        file.SourceFilePath = source.c_str();
        file.DestinationPath = u"";
        file.FileName = nullptr;
        return lib.AddFile(file);
    }
    EErrorCode SetWriteMethod(std::int32_t method) {
        tagOptions options;
        options.WriteMethod = method;
        options.EjectAfterBurn = 0;
        return lib.SetOptions(options);
    }

    testsupport::TempDir dir;
    EngineLibrary lib;
    testsupport::JobEnd end;
    std::u16string source;
};

TEST_P(CueBurnCalls, BurnsDataAndDecodedAudio) {
    ASSERT_EQ(lib.SetBurnDevice('E'), 0);
    ASSERT_EQ(lib.CreateProject(BURNER_CUE, -1), 0);
    ASSERT_EQ(AddFile(dir / "disc.cue"), 0);
    ASSERT_EQ(SetWriteMethod(GetParam()), 0);
    ASSERT_EQ(lib.Prepare(), 0);
    ASSERT_EQ(lib.Burn(), 0);
    end.WaitForSuccess();

    // The data track's user data is the ISO.
    const std::vector<std::uint8_t> iso = ReadFile(dir / "data.iso");
    const auto sectors = static_cast<std::int32_t>(iso.size() / 2048);
    std::vector<std::uint8_t> data(iso.size());
    ASSERT_EQ(lib.ReadSectors(-1, 0, sectors, IF_ISO, data.data(),
                              static_cast<std::int32_t>(data.size())),
              0);
    EXPECT_TRUE(data == iso);
    ASSERT_EQ(lib.DeInitialize(), 0);

    // The audio track, from its pregap on, holds the decoded samples.
    std::string error;
    ASSERT_TRUE(DrvLib::Emulated::DumpDiscAsBinCue(dir / "e.state", dir / "dump.bin",
                                                   dir / "dump.cue", error))
        << error;
    const std::vector<std::uint8_t> disc = ReadFile(dir / "dump.bin");
    const std::vector<std::uint8_t> samples = ReadFile(dir / "tone.raw");
    ASSERT_EQ(samples.size(), 450u * 2352);
    ASSERT_EQ(disc.size(), std::size_t(sectors) * 2352 + samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), disc.end() - samples.size()));
}

INSTANTIATE_TEST_SUITE_P(WriteMethods, CueBurnCalls, testing::Values(1, 2),
                         [](const testing::TestParamInfo<std::int32_t>& info) {
                             return info.param == 1 ? std::string("SessionAtOnce")
                                                    : std::string("Raw96");
                         });

TEST_F(CueBurnCalls, RefusesBadSheetsOtherMediaAndTrackAtOnce) {
    ASSERT_EQ(lib.SetBurnDevice('F'), 0);
    ASSERT_EQ(lib.CreateProject(BURNER_CUE, -1), 0);
    std::ofstream(dir / "bad.cue") << "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n"
                                      "    FLAGS DCP\n    INDEX 01 00:00:00\n";
    EXPECT_EQ(AddFile(dir / "bad.cue"), ERR_SDK_ERROR_CORRUPT_OR_INVALID_CUE_FILE);
    std::ofstream(dir / "lost.cue") << "FILE \"lost.bin\" BINARY\n  TRACK 01 AUDIO\n"
                                       "    INDEX 01 00:00:00\n";
    EXPECT_EQ(AddFile(dir / "lost.cue"), ERR_SDK_ERROR_BIN_FILE_NOT_FOUND);
    ASSERT_EQ(AddFile(dir / "disc.cue"), 0);
    // A DVD is no medium for a CUE image.
    EXPECT_EQ(lib.Prepare(), ERR_SCSI_ERROR_DISK_30);
    ASSERT_EQ(lib.SetBurnDevice('E'), 0);
    ASSERT_EQ(SetWriteMethod(0), 0);
    ASSERT_EQ(lib.Prepare(), 0);
    EXPECT_EQ(lib.Burn(), ERR_SDK_ERROR_NOT_ALLOWED);
}

} // namespace
