// Medium, session and track information of image files through the image-file drive: an ISO
// image from genisoimage, BIN/CUE with data and audio, and two sessions in IMG/CCD.
#include "TestSupport.h"
#include "api/CallEnums.h"
#include "api/CallRecordText.h"
#include "api/CallRecords.h"
#include "drives/FileSystemDetection.h"
#include "drives/MediumInfo.h"
#include "drives/MediumOperations.h"
#include "drives/TrackIndexScan.h"
#include "drives/VDImageDevice.h"
#include "writers/ImageWriters.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace DrvLib;
namespace tw = testwriters;

KString Path(const std::filesystem::path& path) {
    return KString(path.string());
}

tagTrackInformation TrackRecord(MMDevice& device, std::int32_t track) {
    tagTrackInformation record{};
    SetDefaultTrackInformation(record);
    EXPECT_EQ(QueryTrackInformation(device, track, record), 0) << "track " << track;
    return record;
}

// An ISO image with Joliet and Rock Ridge; its size in sectors.
std::uint32_t MakeIso(const testsupport::TempDir& dir, const std::string& name) {
    const auto tree = dir / (name + "-tree");
    std::filesystem::create_directories(tree);
    testsupport::WriteAll(tree / "readme.txt", std::vector<std::uint8_t>(3000, 'r'));
    const std::string command = "genisoimage -quiet -J -R -V " + name + " -o '" +
                                (dir / (name + ".iso")).string() + "' '" + tree.string() +
                                "' 2>/dev/null";
    EXPECT_EQ(testsupport::Run(command), 0);
    return static_cast<std::uint32_t>(std::filesystem::file_size(dir / (name + ".iso")) / 2048);
}

TEST(MediumInfoImage, AnIsoImageIsAFinishedDataCd) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    testsupport::TempDir dir;
    const std::uint32_t sectors = MakeIso(dir, "ONE");
    MakeIso(dir, "TWO");
    VDImageDevice device(Path(dir / "ONE.iso"), false);

    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(device, info), 0);
    EXPECT_EQ(info.medium, MediumCode::CdR);
    EXPECT_EQ(info.discStatus, 2);
    EXPECT_EQ(info.lastSessionState, 3);
    EXPECT_EQ(info.firstSession, 1);
    EXPECT_EQ(info.lastSession, 1);
    EXPECT_EQ(info.firstTrack, 1);
    EXPECT_EQ(info.lastTrack, 1);
    EXPECT_EQ(info.capacity, sectors);
    EXPECT_EQ(info.usedBlocks, sectors);
    EXPECT_EQ(info.freeBlocks, sectors) << "an image answers its last track's size";
    EXPECT_EQ(info.extendedType, EMT_CD_ROM);
    tagMediumInformation record{};
    FillMediumInformation(info, record);
    EXPECT_EQ(RecordText(record.MediumType), u"CD-R");
    EXPECT_EQ(+record.MediumSize, sectors * 2048.0);
    EXPECT_EQ(+record.MediumFreeSize, sectors * 2048.0);

    const tagTrackInformation track = TrackRecord(device, 1);
    EXPECT_EQ(+track.StartLBA, 0);
    EXPECT_EQ(+track.Size, static_cast<std::int32_t>(sectors));
    EXPECT_EQ(+track.TrackFormat, TF_DATA_MODE1);
    EXPECT_EQ(+track.FileSystem, FS_ISO9660 | FS_JOLIET | FS_ROCKRIDGE);
    tagSessionInformation session{};
    ASSERT_EQ(QuerySessionInformation(device, 1, session), 0);
    EXPECT_EQ(+session.SessionSize, static_cast<std::int32_t>(sectors));
    EXPECT_EQ(+session.LastSession, 1);
    EXPECT_FALSE(IsMediumBlank(device));
    EXPECT_FALSE(IsMediumWritable(device));
    std::uint8_t format = 0;
    ASSERT_EQ(QueryTrackFormat(device, 1, format), 0);
    EXPECT_EQ(format, RTF_MODE1);

    AutoPtr<IDiscID> one = device.GetDiscID();
    AutoPtr<IDiscID> again = VDImageDevice(Path(dir / "ONE.iso"), false).GetDiscID();
    AutoPtr<IDiscID> two = VDImageDevice(Path(dir / "TWO.iso"), false).GetDiscID();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(one->Equals(*again));
    EXPECT_FALSE(one->Equals(*two)) << "other volume descriptors";
}

TEST(MediumInfoImage, BinCueWithDataThenAudio) {
    testsupport::TempDir dir;
    const auto disc = tw::SingleSession(
        {tw::Mode1Track(300), tw::AudioTrack(200).WithPregap(150).WithIndexes({50})});
    const auto image = tw::WriteCueImage(disc, dir / "mixed.bin");
    VDImageDevice device(Path(image.image), false);

    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(device, info), 0);
    EXPECT_EQ(info.lastTrack, 2);
    EXPECT_EQ(info.extendedType, EMT_CD_MIXED_MODE);
    std::uint8_t format = 9;
    ASSERT_EQ(QueryTrackFormat(device, 2, format), 0);
    EXPECT_EQ(format, RTF_AUDIO);

    const tagTrackInformation audio = TrackRecord(device, 2);
    EXPECT_EQ(+audio.StartLBA, 450);
    EXPECT_EQ(+audio.Size, 200);
    EXPECT_EQ(+audio.TrackFormat, TF_AUDIO);
    EXPECT_EQ(+audio.FileSystem, 255);
    const tagTrackInformation data = TrackRecord(device, 1);
    EXPECT_EQ(+data.FileSystem, FS_UNKNOWN) << "a patterned data track holds no file system";

    // The image answers the index queries from its sheet, and has no sub-channel.
    std::int32_t count = 0;
    ASSERT_EQ(QueryTrackIndexCount(device, audio, count), 0);
    EXPECT_EQ(count, 3);
    std::vector<std::int32_t> positions;
    ASSERT_EQ(QueryTrackIndexPositions(device, audio, positions), 0);
    EXPECT_EQ(positions, (std::vector<std::int32_t>{300, 450, 500}));
    KString isrc;
    EXPECT_EQ(QueryTrackISRC(device, audio, isrc), 143);
}

TEST(MediumInfoImage, TwoSessionsOfAnImgWithCcd) {
    testsupport::TempDir dir;
    tw::DiscDescription disc = tw::SingleSession({tw::Mode1Track(300)});
    disc.sessions.push_back({{tw::Mode1Track(200).WithPregap(150)}});
    disc.volume = tw::VolumeMark::Iso9660;
    const auto image = tw::WriteCcdImage(disc, dir / "two.img");
    const std::int32_t secondStart = disc.Tracks()[1].index01;
    VDImageDevice device(Path(image.image), false);

    EXPECT_EQ(CountSessions(device), 2);
    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(device, info), 0);
    EXPECT_EQ(info.firstSession, 1);
    EXPECT_EQ(info.lastSession, 2);
    EXPECT_EQ(info.lastTrack, 2);
    EXPECT_EQ(info.extendedType, EMT_CD_MULTISESSION);

    tagSessionInformation session{};
    ASSERT_EQ(QuerySessionInformation(device, 2, session), 0);
    EXPECT_EQ(+session.StartLBA, secondStart);
    EXPECT_EQ(+session.SessionSize, 200);
    EXPECT_EQ(+session.FirstTrack, 2);
    EXPECT_EQ(+session.LastSession, 1);
    EXPECT_EQ(+TrackRecord(device, 2).SessionNumber, 2);

    // Only the first data track carries the volume descriptors.
    FileSystemDetection detection;
    ASSERT_EQ(DetectTrackFileSystem(&device, 1, detection), 0);
    EXPECT_EQ(detection.kind, FileSystemDetection::kIso9660);
    ASSERT_EQ(DetectTrackFileSystem(&device, 0, detection), 0);
    EXPECT_EQ(detection.kind, FileSystemDetection::kNone) << "the last track";
    ASSERT_EQ(DetectTrackFileSystem(&device, 3, detection), 0);
    EXPECT_EQ(detection.kind, FileSystemDetection::kEmpty);
}

} // namespace
