// The binding over the real engine library with emulated drives: the device table and device
// information, the medium of a blank recorder, an image file's session browsed, extracted and
// verified, and an image made from a pressed DVD. E: a recorder with a blank CD-R, F: a DVD-ROM
// pressed from an ISO that genisoimage made.
#include "BindingTestSupport.h"
#include "KivBurnerSDKMain.h"
#include "TestSupport.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <fstream>

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class BindingEngine : public ::testing::Test {
protected:
    void SetUp() override {
        bindingtest::App();
        if (!testsupport::HaveTool("genisoimage")) {
            GTEST_SKIP() << "genisoimage is not installed";
        }
        const auto tree = dir.Path() / "tree";
        std::filesystem::create_directories(tree / "sub");
        std::ofstream(tree / "a.txt") << "alpha";
        std::ofstream(tree / "b.txt") << std::string(3000, 'b');
        for (const char* name : {"c.txt", "d.txt", "e.txt"}) {
            std::ofstream(tree / "sub" / name) << "in the sub-folder: " << name;
        }
        iso = dir.Path() / "disc.iso";
        ASSERT_EQ(testsupport::Run("genisoimage -quiet -J -r -V BINDING -o " + iso.string() + " " +
                                   tree.string()),
                  0);
        std::ofstream(dir.Path() / "drives.ini")
            << "[E]\nmedium = CD-R\nstate = e.state\n"
            << "[F]\nmedium = DVD-ROM\ncontent = disc.iso\nstate = f.state\n";
        ::setenv("TESSARY_EMULATED_DRIVES", (dir.Path() / "drives.ini").c_str(), 1);
        sdk.SetDLLName("../bin/Tessary.so");
        sdk.SetEnableImageDevice(true);
        sdk.SetTempPath(QString::fromStdString(dir.Path().string()));
        sdk.SetActive(true);
        ::unsetenv("TESSARY_EMULATED_DRIVES");
        ASSERT_TRUE(sdk.Active()) << sdk.LastError();
        QObject::connect(&sdk, &TKivBurnerSDK::OnJobDone, [this] { jobDone = true; });
        QObject::connect(&sdk, &TKivBurnerSDK::OnVerifyDone,
                         [this](TKivBurnerSDK*, int errors) { verifyErrors = errors; });
        ASSERT_TRUE(sdk.GetDevices()) << sdk.LastError();
    }

    // Raises the queued events until the job's end has arrived.
    bool WaitForJobDone() {
        QElapsedTimer timer;
        timer.start();
        while (!jobDone && timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const bool done = jobDone;
        jobDone = false;
        return done;
    }

    testsupport::TempDir dir;
    std::filesystem::path iso;
    TKivBurnerSDK sdk;
    bool jobDone = false;
    int verifyErrors = -1;
};

TEST_F(BindingEngine, DeviceTableInformationAndTheBlankMedium) {
    ASSERT_EQ(sdk.DeviceCount(), 3);
    EXPECT_EQ(sdk.Devices(1).left(2), "#:");
    EXPECT_EQ(sdk.Devices(2).left(2), "E:");
    EXPECT_EQ(sdk.Devices(3).left(2), "F:");

    ASSERT_TRUE(sdk.GetDeviceInfo(2)) << sdk.LastError();
    EXPECT_EQ(sdk.DeviceInfo(2).VendorID, "TESSARY");
    EXPECT_EQ(sdk.DeviceInfo(2).ProductID, "EMULATED RW");
    EXPECT_TRUE(sdk.DeviceInfo(2).Capabilities.WriteCDR);

    sdk.SetBurnDevice(2);
    ASSERT_EQ(sdk.LastError(), 0);
    ASSERT_TRUE(sdk.GetMediumInformation(-1)) << sdk.LastError();
    EXPECT_EQ(sdk.MediumInformation().MediumTypeCode, mtcCD_R);
    EXPECT_EQ(sdk.MediumInformation().MediumStatus, mtEmptyDisk);
    EXPECT_EQ(sdk.MediumInformation().MediumType, "CD-R");
    EXPECT_TRUE(sdk.UnlockDevice(0)) << sdk.LastError();
    EXPECT_TRUE(sdk.GetSpeeds(-1)) << sdk.LastError();
    EXPECT_GT(sdk.MaxBurnSpeed(), 0);
}

TEST_F(BindingEngine, AnImageFilesSessionIsBrowsedExtractedAndVerified) {
    // The image-file drive is the first recorder: the session goes to the engine's index 0.
    sdk.SetBurnDevice(1);
    ASSERT_EQ(sdk.LastError(), 0);
    ASSERT_TRUE(sdk.SetImageFilePath(QString::fromStdString(iso.string())));
    sdk.SetDiskSession(1);
    ASSERT_EQ(sdk.LastError(), 0) << sdk.LastErrorText().toStdString();

    ASSERT_TRUE(sdk.LoadDirectory("\\")) << sdk.LastError();
    QStringList names;
    for (int i = 1; i <= sdk.DirectoryCount(); ++i) {
        names << sdk.DirectoryContents(i).FileName;
    }
    EXPECT_EQ(names, (QStringList{"a.txt", "b.txt", "sub"}));
    EXPECT_TRUE(sdk.DirectoryContents(3).Attrib.Contains(ftDirectory));
    EXPECT_EQ(sdk.DirectoryContents(2).FileSize, 3000);
    EXPECT_TRUE(sdk.DirectoryContents(1).DateTime.isValid());
    EXPECT_EQ(sdk.GetDirectoryTotalCount("\\"), 5);
    EXPECT_EQ(sdk.GetDirectoryTotalSize("\\sub\\"), 3 * 24);

    ASSERT_TRUE(sdk.GetISOVolumeInformation()) << sdk.LastError();
    EXPECT_EQ(sdk.ISOVolumeInformation().VolumeLabel, "BINDING");

    const auto out = dir.Path() / "out";
    std::filesystem::create_directory(out);
    ASSERT_TRUE(sdk.ImportFile("\\sub\\d.txt", QString::fromStdString(out.string())))
        << sdk.LastError();
    ASSERT_TRUE(WaitForJobDone());
    EXPECT_EQ(ReadAll(out / "d.txt"), "in the sub-folder: d.txt");

    ASSERT_TRUE(sdk.VerifyFile("")) << sdk.LastError();
    ASSERT_TRUE(WaitForJobDone());
    EXPECT_EQ(verifyErrors, 0);

    sdk.SetDiskSession(-1);
    EXPECT_FALSE(sdk.ImportFile("\\a.txt", QString::fromStdString(out.string())));
    EXPECT_EQ(sdk.LastError(), 3);
}

TEST_F(BindingEngine, VideoTsFolders) {
    const auto video = dir.Path() / "VIDEO_TS";
    std::filesystem::create_directory(video);
    std::ofstream(video / "VIDEO_TS.IFO") << "ifo";
    EXPECT_TRUE(sdk.IsValidVideoTSFolder(QString::fromStdString(video.string())));
    EXPECT_EQ(sdk.LastError(), 0);
    std::ofstream(video / "notes.txt") << "not video";
    EXPECT_FALSE(sdk.IsValidVideoTSFolder(QString::fromStdString(video.string())));
}

TEST_F(BindingEngine, AnImageOfThePressedDVDMatchesItsSource) {
    sdk.SetReadDevice(3);
    ASSERT_EQ(sdk.LastError(), 0);
    const auto image = dir.Path() / "copy.iso";
    ASSERT_TRUE(sdk.CreateImage(QString::fromStdString(image.string()), "", ffISO, 1))
        << sdk.LastError();
    ASSERT_TRUE(WaitForJobDone());
    EXPECT_EQ(ReadAll(image), ReadAll(iso));
}

} // namespace
