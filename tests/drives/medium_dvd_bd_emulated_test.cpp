// Formatting, capacities, file-system ends and the next writable address of DVD and BD media in
// the emulated recorder: DVD+RW, DVD-RW in both modes, DVD-R, BD-RE, BD-R and DVD-RAM.
#include "EmulatedSystem.h"
#include "TestSupport.h"
#include "api/CallEnums.h"
#include "api/CallRecords.h"
#include "drives/DiscInfoFields.h"
#include "drives/FileSystemDetection.h"
#include "drives/MediumFormatter.h"
#include "drives/MediumInfo.h"
#include "drives/MediumOperations.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace DrvLib;
using Bytes = std::vector<std::uint8_t>;
using emulated::EmulatedSystem;

// An ISO image of genisoimage, padded to whole ECC blocks of 16 sectors.
Bytes IsoImage(const testsupport::TempDir& dir) {
    std::filesystem::create_directories(dir / "tree");
    testsupport::WriteAll(dir / "tree" / "data.bin", Bytes(100000, 'd'));
    const auto iso = dir / "volume.iso";
    EXPECT_EQ(testsupport::Run("genisoimage -quiet -J -o '" + iso.string() + "' '" +
                               (dir / "tree").string() + "' 2>/dev/null"),
              0);
    Bytes bytes = testsupport::ReadAll(iso);
    bytes.resize((bytes.size() + 16 * 2048 - 1) / (16 * 2048) * (16 * 2048), 0);
    return bytes;
}

void WriteAt(MMDevice& device, std::int32_t lba, Bytes data) {
    const auto blocks = static_cast<std::uint32_t>(data.size() / 2048);
    for (std::uint32_t done = 0; done < blocks; done += 16) {
        ASSERT_TRUE(device.Write10(lba + static_cast<std::int32_t>(done), 16,
                                   ByteBuffer(data.data() + done * 2048, 16 * 2048)))
            << done;
    }
    ASSERT_TRUE(device.FlushCache(120000, false));
}

std::uint32_t TrackSize(MMDevice& device, std::uint16_t track) {
    TrackInformationBlock info{};
    EXPECT_TRUE(device.ReadTrackInformation(track, info, 1));
    return TrackInfoFields(info).TrackSize();
}

// After formatting, an overwritable medium holds no file system until one is written; then the
// next write goes after it.
void CheckOverwritable(MMDevice& device, const testsupport::TempDir& dir) {
    const std::uint32_t size = TrackSize(device, 1);
    ASSERT_GT(size, 0u);
    EXPECT_TRUE(IsMediumBlank(device));
    EXPECT_EQ(GetMediumUsedBlocks(device), 0u);
    EXPECT_EQ(GetMediumFreeBlocks(device), size);
    std::int32_t nwa = -1;
    EXPECT_EQ(GetNextWritableAddress(device, nwa, nullptr), 0);
    EXPECT_EQ(nwa, 0);

    const Bytes iso = IsoImage(dir);
    WriteAt(device, 0, iso);
    std::uint32_t end = 0;
    ASSERT_EQ(GetFileSystemEnd(device, end), 0);
    const auto volume = static_cast<std::uint32_t>(iso[0x8050] | iso[0x8051] << 8 |
                                                   iso[0x8052] << 16 | iso[0x8053] << 24);
    EXPECT_EQ(end, volume);
    EXPECT_FALSE(IsMediumBlank(device));
    EXPECT_EQ(GetMediumUsedBlocks(device), volume);
    EXPECT_EQ(GetMediumFreeBlocks(device), size - volume);
    EXPECT_EQ(GetNextWritableAddress(device, nwa, nullptr), 0);
    EXPECT_EQ(nwa, static_cast<std::int32_t>(volume));
    FileSystemDetection detection;
    ASSERT_EQ(DetectTrackFileSystem(&device, 1, detection), 0);
    EXPECT_EQ(detection.FileSystemBits(), FS_ISO9660 | FS_JOLIET);
}

TEST(MediumDvdBdEmulated, DvdPlusRwIsFormattedThenHoldsAVolume) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    EmulatedSystem system("DVD+RW");
    AutoPtr<MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->GetMediumType(), MediumCode::DvdPlusRw);
    MediumFormatter formatter(nullptr);
    ASSERT_EQ(formatter.FormatDVDPlusRW(*device, 0), 0);
    EXPECT_EQ(GetMediumCapacity(*device), TrackSize(*device, 1)) << "the formatted capacity";
    CheckOverwritable(*device, system.Folder());
    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(*device, info), 0);
    EXPECT_EQ(info.extendedType, EMT_DVD);
    EXPECT_EQ(info.lastSession, 1);
}

TEST(MediumDvdBdEmulated, BdReIsFormattedThenHoldsAVolume) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    EmulatedSystem system("BD-RE");
    AutoPtr<MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    MediumFormatter formatter(nullptr);
    ASSERT_EQ(formatter.FormatBDRE(*device, 0), 0);
    EXPECT_EQ(GetMediumCapacity(*device), TrackSize(*device, 1));
    CheckOverwritable(*device, system.Folder());
    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(*device, info), 0);
    EXPECT_EQ(info.extendedType, EMT_BD);
}

TEST(MediumDvdBdEmulated, DvdRwFormatsToRestrictedOverwriteAndGrows) {
    EmulatedSystem system("DVD-RW");
    AutoPtr<MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->GetMediumType(), MediumCode::DvdRwSequential);
    EXPECT_TRUE(IsMediumErasable(*device));
    MediumFormatter formatter(nullptr);
    ASSERT_EQ(formatter.FormatDVDRW(*device, 0, MediumCode::DvdRwSequential), 0);
    ASSERT_EQ(device->GetMediumType(), MediumCode::DvdRwRestrictedOverwrite);
    EXPECT_TRUE(IsMediumWritable(*device));
    std::int32_t nwa = -1;
    ASSERT_EQ(GetNextWritableAddress(*device, nwa, nullptr), 0);
    EXPECT_EQ(nwa, 0);

    Bytes data(64 * 2048, 0x5A);
    WriteAt(*device, 0, data);
    ASSERT_EQ(GetNextWritableAddress(*device, nwa, nullptr), 0);
    EXPECT_EQ(nwa, 64) << "after the written area";
    EXPECT_TRUE(ApplyWriteParameters(*device, false, false, false,
                                     MediumCode::DvdRwRestrictedOverwrite, 8, KString(),
                                     KString()));
    ASSERT_EQ(formatter.FormatDVDRW(*device, 0, MediumCode::DvdRwRestrictedOverwrite), 0);
    EXPECT_EQ(formatter.FormatDVDRW(*device, 0, MediumCode::DvdRw), 161);
}

TEST(MediumDvdBdEmulated, DvdRSessionLeftOpen) {
    if (!testsupport::HaveTool("genisoimage")) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    EmulatedSystem system("DVD-R");
    AutoPtr<MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(*device, info), 0);
    EXPECT_EQ(info.discStatus, 0);
    EXPECT_EQ(info.extendedType, -1);
    EXPECT_TRUE(IsMediumBlank(*device));
    const std::uint32_t blank = info.freeBlocks;
    EXPECT_EQ(info.capacity, blank);
    EXPECT_GT(blank, 2000000u);

    ASSERT_TRUE(ApplyWriteParameters(*device, false, true, true, MediumCode::DvdR, 8, KString(),
                                     KString()));
    const Bytes iso = IsoImage(system.Folder());
    std::int32_t nwa = -1;
    ASSERT_EQ(GetNextWritableAddress(*device, nwa, nullptr), 0);
    ASSERT_EQ(nwa, 0);
    WriteAt(*device, 0, iso);
    ASSERT_TRUE(device->CloseTrackDVD(1, 1));
    ASSERT_TRUE(device->WaitForReady(30000, 10));
    ASSERT_TRUE(device->CloseTrackDVD(2, 0));
    ASSERT_TRUE(device->WaitForReady(30000, 10));

    EXPECT_EQ(CountSessions(*device), 1);
    EXPECT_EQ(CountTracks(*device), 1);
    ASSERT_EQ(QueryMediumInformation(*device, info), 0);
    EXPECT_EQ(info.discStatus, 1);
    EXPECT_EQ(info.firstSession, 1);
    EXPECT_EQ(info.lastSession, 1);
    EXPECT_EQ(info.firstTrack, 1);
    EXPECT_EQ(info.lastTrack, 1);
    EXPECT_EQ(info.extendedType, EMT_DVD);
    ASSERT_EQ(GetNextWritableAddress(*device, nwa, nullptr), 0);
    EXPECT_GT(nwa, static_cast<std::int32_t>(iso.size() / 2048)) << "after the session's gap";
    EXPECT_EQ(info.usedBlocks, static_cast<std::uint32_t>(nwa));
    EXPECT_EQ(info.freeBlocks, info.capacity - static_cast<std::uint32_t>(nwa));
    tagTrackInformation track{};
    SetDefaultTrackInformation(track);
    ASSERT_EQ(QueryTrackInformation(*device, 1, track), 0);
    EXPECT_EQ(+track.TrackFormat, TF_DATA_MODE1);
    EXPECT_EQ(+track.FileSystem, FS_ISO9660 | FS_JOLIET);
    EXPECT_FALSE(IsMediumBlank(*device));
}

TEST(MediumDvdBdEmulated, BdRRecordingModes) {
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        EmulatedSystem system("BD-R");
        AutoPtr<MMDevice> device = system.Device();
        ASSERT_NE(device, nullptr);
        MediumFormatter formatter(nullptr);
        ASSERT_EQ(formatter.FormatBDR(*device, 0, mode), 0);
        EXPECT_EQ(device->GetMediumType(), mode == 2 ? MediumCode::BdRRrm : MediumCode::BdR);
        if (mode != 2) {
            EXPECT_TRUE(IsMediumWritable(*device)) << "still blank in sequential recording";
        }
        EXPECT_GT(GetMediumCapacity(*device), 0u);
        EXPECT_EQ(formatter.FormatBDR(*device, 0, mode), 161) << "once only";
    }
}

TEST(MediumDvdBdEmulated, DvdRamIsAlwaysAppendable) {
    EmulatedSystem system("DVD-RAM");
    AutoPtr<MMDevice> device = system.Device();
    ASSERT_NE(device, nullptr);
    MediumInfo info;
    ASSERT_EQ(QueryMediumInformation(*device, info), 0);
    EXPECT_EQ(info.medium, MediumCode::DvdRam);
    EXPECT_EQ(info.discStatus, 1);
    EXPECT_TRUE(IsMediumWritable(*device));
}

} // namespace
