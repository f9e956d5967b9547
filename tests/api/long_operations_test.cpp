// Long operations through the exports: a job runs on its own thread, the engine is busy until it
// ends, BurnDone comes before JobDone, and what the job wrote matches its source. Emulated
// drives: E: a recorder with a CD pressed from an ISO genisoimage made, F: a DVD-ROM of it.
// labels: tsan
#include "EngineLibrary.h"
#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::EngineLibrary;
using testsupport::ReadFile;
using testsupport::U16;

class LongOperations : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        if (!testsupport::HaveTool("genisoimage")) {
            GTEST_SKIP() << "genisoimage is not installed";
        }
        ASSERT_TRUE(testsupport::MakeIso(dir.Path(), "disc", 'z', 500000));
        ASSERT_EQ(testsupport::InitializeWithDrives(
                      lib, dir.Path(),
                      "[E]\nmedium = CD-ROM\ncontent = disc.iso\nstate = e.state\n"
                      "[F]\nmedium = DVD-ROM\ncontent = disc.iso\nstate = f.state\n",
                      false),
                  0);
        end.Register(lib);
        ASSERT_EQ(lib.SetBurnDevice('E'), 0);
        ASSERT_EQ(lib.SetReadDevice('F'), 0);
    }
    void TearDown() override { (void)lib.DeInitialize(); }

    void WaitForJobDone() { end.WaitForSuccess(); }

    static tagCreateImageParams ImageParams(const std::filesystem::path& image) {
        tagCreateImageParams params{};
        const std::u16string path = U16(image);
        std::copy(path.begin(), path.end(), params.ImagePath);
        params.ImageType = IF_ISO;
        params.ErrorParams.ErrorCorrection = 1;
        params.ErrorParams.SoftwareRetryCount = 2;
        return params;
    }

    testsupport::TempDir dir;
    EngineLibrary lib;
    testsupport::JobEnd end;
};

TEST_F(LongOperations, CreateImageCopiesTheReadDeviceAndIsBusyMeanwhile) {
    std::uint16_t formats = 0;
    ASSERT_EQ(lib.GetPossibleImageFormats(&formats), 0);
    EXPECT_EQ(formats & 1, 1); // one Mode 1 track: ISO

    const auto image = dir.Path() / "copy.iso";
    ASSERT_EQ(lib.CreateImage(ImageParams(image), IT_CREATE), 0);
    // Until JobDone, calls that touch devices are refused; the job's own calls work.
    if (!end.done.load()) {
        tagMediumInformation medium{};
        const EErrorCode during = lib.GetMediumInformation(-1, &medium);
        EXPECT_TRUE(during == 27 || end.done.load());
        EXPECT_EQ(lib.CreateImage(ImageParams(image), IT_CREATE) == 27 || end.done.load(), true);
    }
    WaitForJobDone();
    EXPECT_EQ(ReadFile(image), ReadFile(dir.Path() / "disc.iso"));
    EXPECT_EQ(lib.Abort(), 1); // no job any more
}

TEST_F(LongOperations, SaveTrackToFileWritesTheDataTrack) {
    const auto track = dir.Path() / "track1.iso";
    EXPECT_EQ(lib.SaveTrackToFile(-1, 1, nullptr, eISO), 2);
    EXPECT_EQ(lib.SaveTrackToFile(-1, 1, U16(track).c_str(), eWave), 1); // not an audio track
    ASSERT_EQ(lib.AddBurnDevice('F'), 0);
    EXPECT_EQ(lib.SaveTrackToFile(-1, 1, U16(track).c_str(), eISO), 1); // two recorders
    ASSERT_EQ(lib.SetBurnDevice('E'), 0);
    ASSERT_EQ(lib.SetReadDevice('E'), 0);
    ASSERT_EQ(lib.SaveTrackToFile(-1, 1, U16(track).c_str(), eISO), 0);
    WaitForJobDone();
    const std::vector<std::uint8_t> source = ReadFile(dir.Path() / "disc.iso");
    const std::vector<std::uint8_t> saved = ReadFile(track);
    ASSERT_GE(saved.size(), source.size());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), saved.begin()));
}

TEST_F(LongOperations, SessionsAreBrowsedReadImportedAndVerified) {
    // Session 0 is the current project's own tree: the data project Initialize made.
    void* session = nullptr;
    ASSERT_EQ(lib.OpenDiskSession(-2, 0, &session, 0), 0);
    EXPECT_NE(session, nullptr);
    ASSERT_EQ(lib.DeleteProject(), 0);
    EXPECT_EQ(lib.OpenDiskSession(-2, 0, &session, 0), 1);
    ASSERT_EQ(lib.OpenDiskSession(-2, 1, &session, 0), 0);
    ASSERT_NE(session, nullptr);
    void* root = nullptr;
    ASSERT_EQ(lib.OpenDirectory(session, u"", &root), 0);
    std::int32_t count = 0;
    ASSERT_EQ(lib.GetNumberOfFiles(root, &count), 0);
    ASSERT_EQ(count, 1);
    tagFileEntry entry{};
    ASSERT_EQ(lib.ReadDirectory(root, 0, &entry), 0);
    EXPECT_EQ(lib.ReadDirectory(root, 1, &entry), 168);
    void* none = nullptr;
    EXPECT_EQ(lib.OpenDirectory(session, u"\\missing", &none), 2);

    // ReadFileContents reads through the recorder; select the DVD there for this.
    ASSERT_EQ(lib.SetBurnDevice('F'), 0);
    char bytes[16];
    std::int32_t read = 0;
    ASSERT_EQ(lib.ReadFileContents(session, u"\\DATA.BIN", 499990, 0, bytes, 16, &read), 0);
    EXPECT_EQ(read, 10);
    EXPECT_EQ(std::string(bytes, 10), std::string(10, 'z'));
    EXPECT_EQ(lib.ReadFileContents(session, u"\\DATA.BIN", 0, 0, bytes, 0, &read), 2);

    const auto out = dir.Path() / "out";
    EXPECT_EQ(lib.ImportFile(session, u"\\DATA.BIN", U16(out).c_str()), 7); // no such folder
    std::filesystem::create_directory(out);
    ASSERT_EQ(lib.ImportFile(session, u"\\DATA.BIN", U16(out).c_str()), 0);
    // The job holds its own use: closing the handle now keeps the tree for it.
    EXPECT_EQ(lib.CloseDirectory(root), 0);
    EXPECT_EQ(lib.CloseDiskSession(session), 0);
    WaitForJobDone();
    EXPECT_EQ(ReadFile(out / "DATA.BIN"), std::vector<std::uint8_t>(500000, 'z'));
    EXPECT_EQ(lib.GetNumberOfFiles(root, &count), 3); // closed
}

} // namespace
