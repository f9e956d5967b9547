// The binding's further calls against the stub engine: several recorders, speeds and their
// texts, directory totals, raw tracks and sectors, video projects, audio and CD-Text.
#include "BindingTestSupport.h"
#include "KivBurnerSDKMain.h"

namespace {

using bindingtest::StubEngine;

class BindingFurtherCalls : public ::testing::Test {
protected:
    BindingFurtherCalls() {
        bindingtest::App();
        sdk.SetDLLName(bindingtest::kStub);
        sdk.SetActive(true);
        EXPECT_TRUE(sdk.Active());
        NewCalls();
    }

    std::string NewCalls() {
        const std::string all = stub.Calls();
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }

    StubEngine stub;
    TKivBurnerSDK sdk;

private:
    std::size_t seen_ = 0;
};

tagFileEntry FileEntry(const char16_t* name, std::int64_t size, std::int32_t attrib) {
    tagFileEntry entry{};
    SetRecordText(entry.Name, name);
    entry.FileSize = size;
    entry.Attrib = attrib;
    return entry;
}

TEST_F(BindingFurtherCalls, SeveralRecorders) {
    stub.SetDevices(u"D: READER\nE: RECORDER\nF: RECORDER");
    ASSERT_TRUE(sdk.GetDevices());
    stub.SetBurnLetters(u"EF");
    NewCalls();
    ASSERT_TRUE(sdk.AddBurnDevice(3));
    EXPECT_EQ(NewCalls(), "AddBurnDevice(F)\nGetBurnDevice(26)\n");
    ASSERT_EQ(sdk.BurnDeviceCount(), 2);
    EXPECT_EQ(sdk.BurnDevices(1), 2);
    EXPECT_EQ(sdk.BurnDevices(2), 3);

    EXPECT_THROW(sdk.RemoveBurnDevice(0), EKivBurnerSDK);
    try {
        sdk.RemoveBurnDevice(3);
        ADD_FAILURE();
    } catch (const EKivBurnerSDK& e) {
        EXPECT_EQ(e.Message(), "RemoveBurnDevice index out of bounds");
    }
    ASSERT_TRUE(sdk.RemoveBurnDevice(2));
    EXPECT_EQ(NewCalls(), "RemoveBurnDevice(E)\nGetBurnDevice(26)\n");
}

TEST_F(BindingFurtherCalls, SpeedsListsAndTexts) {
    stub.SetValue("GetMaxReadSpeed", 7056);
    stub.SetValue("GetMaxBurnSpeed", 8467);
    std::vector<std::int32_t> many;
    for (int i = 1; i <= 25; ++i) {
        many.push_back(i * 176);
    }
    stub.SetSpeeds("GetPossibleReadSpeeds", many.data(), 25);
    const std::int32_t burn[] = {1764, 3528};
    stub.SetSpeeds("GetPossibleBurnSpeeds", burn, 2);
    ASSERT_TRUE(sdk.GetSpeeds(-1));
    EXPECT_EQ(sdk.MaxReadSpeed(), 7056);
    EXPECT_EQ(sdk.MaxBurnSpeed(), 8467);
    EXPECT_EQ(sdk.ReadSpeedCount(), 20) << "the 20 the engine reported for a full list";
    EXPECT_EQ(sdk.ReadSpeeds(1), 176);
    EXPECT_EQ(sdk.ReadSpeeds(20), 20 * 176);
    EXPECT_EQ(sdk.ReadSpeeds(21), 0);
    EXPECT_EQ(sdk.BurnSpeedCount(), 2);
    EXPECT_EQ(sdk.BurnSpeeds(2), 3528);
    EXPECT_EQ(NewCalls(), "GetMaxReadSpeed(-1)\nGetMaxBurnSpeed(-1)\n"
                          "GetPossibleReadSpeeds(-1,20)\nGetPossibleBurnSpeeds(-1,20)\n");

    stub.SetResult("GetMaxBurnSpeed", 101);
    EXPECT_FALSE(sdk.GetSpeeds(-1));
    EXPECT_EQ(sdk.LastError(), 101);
    EXPECT_EQ(sdk.ReadSpeedCount(), 20) << "the lists are not touched";

    // Whole multiples; halves go to the even neighbour.
    const std::pair<double, const char*> texts[] = {
        {8.0, "8x"}, {2.5, "2x"}, {3.5, "4x"}, {10.4, "10x"}, {0.6, "1x"}};
    for (const auto& [speed, text] : texts) {
        stub.SetValue("ConvertSpeedFromKBPerSec", speed);
        EXPECT_EQ(sdk.SpeedToText(1411), text) << speed;
    }
    stub.SetResult("ConvertSpeedFromKBPerSec", 1);
    EXPECT_EQ(sdk.SpeedToText(1411), "");
}

TEST_F(BindingFurtherCalls, DirectoryTotalsWalkTheSubFolders) {
    const tagFileEntry rootFiles[] = {FileEntry(u"a", 10, 0), FileEntry(u"b", 20, 0x20),
                                      FileEntry(u"sub", 0, 0x10)};
    for (const tagFileEntry& entry : rootFiles) {
        stub.AddDirectoryEntry(u"\\", &entry);
    }
    const tagFileEntry subFiles[] = {FileEntry(u"c", 1, 0), FileEntry(u"d", 2, 0),
                                     FileEntry(u"e", 0x100000000LL, 0),
                                     FileEntry(u"gone", 0, 0x10)};
    for (const tagFileEntry& entry : subFiles) {
        stub.AddDirectoryEntry(u"\\sub\\", &entry);
    }
    EXPECT_EQ(sdk.DataProjectCount(), 5) << "the missing folder counts as empty";
    EXPECT_EQ(sdk.DiskSession(), 0);
    const std::string calls = NewCalls();
    EXPECT_EQ(calls.substr(0, calls.find('\n')), "OpenDiskSession(0,0,0)");
    EXPECT_NE(calls.find("OpenDirectory(ptr,\\sub\\gone\\)"), std::string::npos);
    EXPECT_EQ(sdk.GetDirectoryTotalSize("\\"), 33 + 0x100000000LL);
    EXPECT_EQ(sdk.GetDirectoryTotalCount("\\sub\\"), 3);
}

TEST_F(BindingFurtherCalls, BlocksOfTheContentAndRawCalls) {
    ASSERT_TRUE(sdk.AddDir("/src", "\\", "*.txt", {ftAll}, true, spParentDirOnly));
    ASSERT_TRUE(sdk.AddDir("/src", "\\", "*", {ftHidden, ftDirectory}, false, spDontSavePath));
    ASSERT_TRUE(sdk.SetRawDataFile("/raw.bin"));
    EXPECT_EQ(NewCalls(), "AddDir(/src,\\,*.txt,63,1,2)\nAddDir(/src,\\,*,18,0,0)\n"
                          "AddFile(/raw.bin,,,0,0)\n");

    // The buffer's size is the whole read's; raw sectors travel in the BIN format.
    char buffer[4 * 2352];
    ASSERT_TRUE(sdk.ReadSectors(-2, 16, 4, true, buffer));
    ASSERT_TRUE(sdk.ReadSectors(-2, 16, 4, false, buffer));
    EXPECT_EQ(NewCalls(), "ReadSectors(-2,16,4,2,ptr,9408)\nReadSectors(-2,16,4,1,ptr,8192)\n");
    EXPECT_FALSE(sdk.ReadSectors(-2, 0, 1000000, true, buffer));
    EXPECT_EQ(sdk.LastError(), 2);
    EXPECT_EQ(NewCalls(), "");

    sdk.SetDiskSession(1);
    int read = -1;
    ASSERT_TRUE(sdk.ReadFileContents("\\a", 0x100000010LL, buffer, 100, read));
    EXPECT_EQ(read, 100);
    EXPECT_NE(NewCalls().find("ReadFileContents(ptr,\\a,16,1,ptr,100)"), std::string::npos);
    sdk.SetDiskSession(-1);
    EXPECT_FALSE(sdk.ReadFileContents("\\a", 0, buffer, 100, read));
    EXPECT_EQ(sdk.LastError(), 3);
}

TEST_F(BindingFurtherCalls, VideoProjectsAndAudio) {
    stub.SetValue("GetMpegCount", 2);
    EXPECT_EQ(sdk.MpegCount(), 2);
    EXPECT_FALSE(sdk.RemoveMpeg(2));
    EXPECT_EQ(sdk.LastError(), 4);
    ASSERT_TRUE(sdk.RemoveMpeg(1));
    EXPECT_EQ(NewCalls(), "GetMpegCount()\nGetMpegCount()\nGetMpegCount()\nEraseMpegByIndex(1)\n");

    EXPECT_TRUE(sdk.AudioFileStop());
    EXPECT_EQ(NewCalls(), "") << "nothing plays: the engine is not asked";
    EXPECT_FALSE(sdk.PlayAudioFile("/a.mp3")) << "the stub plays nothing";
    EXPECT_FALSE(sdk.AudioPlaying());
}

TEST_F(BindingFurtherCalls, CDTextOfTheDiscAndEveryTrack) {
    tagMediumInformation medium{};
    medium.FirstTrack = 2;
    medium.LastTrack = 3;
    stub.SetRecord("GetMediumInformation", medium);
    ASSERT_TRUE(sdk.GetCDTextTags(-2));
    const QList<TCDTextTags>& tags = sdk.CDTextTags();
    ASSERT_EQ(tags.size(), 3);
    EXPECT_EQ(tags[0].Arranger, "disc 0");
    EXPECT_EQ(tags[0].SongWriter, "disc 5");
    EXPECT_EQ(tags[1].Title, "track 2.2");
    EXPECT_EQ(tags[2].Performer, "track 3.4");
    const std::string calls = NewCalls();
    // Each text: first its length, then the text.
    EXPECT_EQ(calls.substr(0, calls.find("GetCDTextDiskTagString(1")),
              "ReadCDText(-2)\nGetCDTextDiskTagString(0,0)\nGetCDTextDiskTagString(0,7)\n");
    EXPECT_EQ(calls.substr(calls.size() - std::string("CloseCDTextHandle(ptr)\n").size()),
              "CloseCDTextHandle(ptr)\n");

    // The handle is closed also when a step after reading failed; the tags are kept.
    stub.SetResult("GetMediumInformation", 23);
    EXPECT_FALSE(sdk.GetCDTextTags(-2));
    EXPECT_EQ(sdk.LastError(), 23);
    EXPECT_NE(NewCalls().find("CloseCDTextHandle(ptr)"), std::string::npos);
    EXPECT_EQ(sdk.CDTextTags().size(), 3);
}

TEST_F(BindingFurtherCalls, NetworkTagsOfTheDiscAndEveryTrack) {
    tagMediumInformation medium{};
    medium.FirstTrack = 1;
    medium.LastTrack = 2;
    stub.SetRecord("GetMediumInformation", medium);
    ASSERT_TRUE(sdk.GetCDDBTags(-2));
    const QList<TCDDBTags>& tags = sdk.CDDBTags();
    ASSERT_EQ(tags.size(), 3);
    EXPECT_EQ(tags[0].DiskLenght, 70);
    EXPECT_EQ(tags[0].Year, 100);
    EXPECT_EQ(tags[0].Category, "disc 0");
    EXPECT_EQ(tags[0].Artist, "disc 2");
    EXPECT_EQ(tags[0].ExtendedInfo, "disc 6");
    EXPECT_EQ(tags[2].FrameOffset, 82);
    EXPECT_EQ(tags[2].DiskLenght, 0) << "a track has no disc length";
    EXPECT_EQ(tags[1].Title, "track 1.3");
    const std::string calls = NewCalls();
    EXPECT_EQ(calls.find("GetNetworkTrackTagInt(1,7)"), std::string::npos);
    EXPECT_EQ(calls.substr(calls.size() - std::string("CloseNetworkTagsHandle(5)\n").size()),
              "CloseNetworkTagsHandle(5)\n");
}

TEST_F(BindingFurtherCalls, GrabCopyAndAudioPropertyBlocks) {
    ASSERT_TRUE(sdk.GrabAudioTrack(3, 192, 128, 320, "/t3.mp3", btConstant, etOGG, teNetwork));
    EXPECT_EQ(NewCalls(), "TagsFromNetworkDialog(0)\nGrabAudioTrack(3,/t3.mp3)\n"
                          "CloseNetworkTagsHandle(5)\n");
    tagGrabAudioParams grab{};
    ASSERT_TRUE(stub.Received("GrabAudioTrack", grab));
    EXPECT_EQ(grab.BitRate, 192);
    EXPECT_EQ(grab.MinBitRate, 128);
    EXPECT_EQ(grab.MaxBitRate, 320);
    EXPECT_EQ(grab.BitrateType, btConstant);
    EXPECT_EQ(grab.EncoderType, etOGG);
    EXPECT_EQ(grab.TagExtraction, teNetwork);
    EXPECT_EQ(grab.TagsHandle, 5);
    ASSERT_TRUE(sdk.GrabAudioTrack(4, 0, 0, 0, "/t4.wav", btVariable, etMP3, teCDText));
    EXPECT_EQ(NewCalls(), "GrabAudioTrack(4,/t4.wav)\n") << "no network lookup";
    ASSERT_TRUE(stub.Received("GrabAudioTrack", grab));
    EXPECT_EQ(grab.TagsHandle, -1);

    sdk.ReadErrorCorrectionParams().BlankBadSectors = false;
    sdk.ReadErrorCorrectionParams().SoftwareRetryCount = 9;
    ASSERT_TRUE(sdk.CopyDisk(wmDAO, rmRaw, true, true));
    tagCopyDiskParams copy{};
    ASSERT_TRUE(stub.Received("CopyDisk", copy));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&copy);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 7), (std::vector<int>{1, 1, 1, 1, 0, 5, 9}));
    EXPECT_EQ(bytes[23], 1);
    NewCalls();

    ASSERT_TRUE(
        sdk.SetAudioFileProperty("t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", 150, {1, 2, 3}));
    EXPECT_EQ(NewCalls(), "SetAudioFileProperty(t1,t2,t3,t4,t5,t6,t7,t8,150,3,1 2 3)\n");
}

} // namespace
