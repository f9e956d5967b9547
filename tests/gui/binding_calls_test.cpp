// The binding's engine calls against the stub engine: the device table and device information,
// device actions, the medium, track and directory records, disc sessions, the blocks the long
// operations pass and the engine's texts.
#include "BindingTestSupport.h"
#include "KivBurnerSDKMain.h"

#include <algorithm>

namespace {

using bindingtest::StubEngine;

class BindingCalls : public ::testing::Test {
protected:
    BindingCalls() {
        bindingtest::App();
        sdk.SetDLLName(bindingtest::kStub);
        sdk.SetActive(true);
        EXPECT_TRUE(sdk.Active());
        NewCalls();
    }

    // The calls since the last look.
    std::string NewCalls() {
        const std::string all = stub.Calls();
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }

    // Three devices: D: a reader, E: a recorder, the image-file drive.
    void ReadThreeDevices() {
        stub.SetDevices(u"D: READER\nE: RECORDER\n#: Image device");
        ASSERT_TRUE(sdk.GetDevices());
        NewCalls();
    }

    StubEngine stub;
    TKivBurnerSDK sdk;

private:
    std::size_t seen_ = 0;
};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(BindingCalls, GetDevicesReadsTheTableAndForgetsTheChoice) {
    sdk.SetBurningDevicesOnly(true);
    stub.SetDevices(u"D: READER\nE: RECORDER\n#: Image device");
    ASSERT_TRUE(sdk.GetDevices());
    EXPECT_EQ(NewCalls(), "RescanDevices()\nGetDevices(1)\nGetBurnDevice(26)\n");
    ASSERT_EQ(sdk.DeviceCount(), 3);
    EXPECT_EQ(sdk.Devices(1), "D: READER");
    EXPECT_EQ(sdk.Devices(3), "#: Image device");
    EXPECT_THROW(sdk.Devices(4), EKivBurnerSDK);
    // The stub's selected recorder is E:, entry 2.
    EXPECT_EQ(sdk.BurnDeviceCount(), 1);
    EXPECT_EQ(sdk.BurnDevices(1), 2);

    sdk.SetBurnDevice(2);
    sdk.SetReadDevice(1);
    ASSERT_EQ(sdk.BurnDevice(), 2);
    ASSERT_TRUE(sdk.GetDevices());
    EXPECT_EQ(sdk.BurnDevice(), 0);
    EXPECT_EQ(sdk.ReadDevice(), 0);
    NewCalls();
    sdk.SetBurnDevice(2);
    EXPECT_EQ(NewCalls(), "SetBurnDevice(E)\nGetBurnDevice(26)\n")
        << "the same drive is chosen again after a rescan";

    // A failing rescan changes nothing; a failing list keeps the old table.
    stub.SetResult("RescanDevices", 4);
    EXPECT_FALSE(sdk.GetDevices());
    EXPECT_EQ(sdk.LastError(), 4);
    EXPECT_EQ(sdk.BurnDevice(), 2);
    EXPECT_EQ(NewCalls(), "RescanDevices()\n");
    stub.SetResult("RescanDevices", 0);
    stub.SetResult("GetDevices", 23);
    EXPECT_FALSE(sdk.GetDevices());
    EXPECT_EQ(sdk.LastError(), 23);
    EXPECT_EQ(sdk.DeviceCount(), 3);
    EXPECT_EQ(NewCalls(), "RescanDevices()\nGetDevices(1)\nGetBurnDevice(26)\n");
}

TEST_F(BindingCalls, DeviceInformationOfEveryDeviceAndItsCapabilities) {
    EXPECT_TRUE(sdk.GetDeviceInfo(0)) << "no device: nothing to read";
    EXPECT_EQ(NewCalls(), "");

    ReadThreeDevices();
    sdk.SetReadDevice(1);
    NewCalls();
    tagExtendedDeviceInformation extended{};
    SetRecordText(extended.Name, u"Drive name");
    SetRecordText(extended.SerialNumber, u"SN-1");
    extended.BufferSize = 2048;
    extended.RegionCode = 2;
    stub.SetRecord("GetDeviceInformationEx", extended);
    stub.SetValue("GetDeviceCapabilitiesHandle", 7);
    // ReadCDR (flag 0), ReadMOUNTRAINER (16: bit 17), WriteMOUNTRAINER (31: second word bit 2),
    // LayerJumpRecording (44: second word bit 15), AnalogAudioPlayback (45: code 1) and
    // PacketWrite (76: code 32).
    for (const char* asked :
         {"AnalyseDeviceCapability:7,1,0", "AnalyseDeviceCapability:7,131072,0",
          "AnalyseDeviceCapability:7,0,4", "AnalyseDeviceCapability:7,0,32768",
          "AnalyseDeviceCapability:7,1,65535", "AnalyseDeviceCapability:7,32,65535"}) {
        stub.SetValue(asked, 1);
    }
    std::vector<int> raised;
    QObject::connect(&sdk, &TKivBurnerSDK::OnGetDeviceInfo,
                     [&](TKivBurnerSDK*, int index) { raised.push_back(index); });

    ASSERT_TRUE(sdk.GetDeviceInfo(0));
    EXPECT_EQ(raised, (std::vector<int>{1, 2, 3}));
    const std::string calls = NewCalls();
    EXPECT_EQ(calls.substr(0, calls.find("AnalyseDeviceCapability")),
              "SetReadDevice(D)\nGetDeviceInformation(-2)\nGetDeviceInformationEx(-2)\n"
              "GetDeviceCapabilitiesHandle(-2)\n");
    EXPECT_EQ(Count(calls, "AnalyseDeviceCapability("), 3U * 77U);
    EXPECT_EQ(Count(calls, "AnalyseDeviceCapability(7,65536,0)"), 0U) << "bit 16 is not asked";
    EXPECT_EQ(Count(calls, "ReleaseDeviceCapabilities(7)\nSetReadDevice(D)\n"), 3U)
        << "the reading drive is chosen again after each device";

    const TDeviceInfo& info = sdk.DeviceInfo(2);
    EXPECT_EQ(info.VendorID, "VENDOR");
    EXPECT_EQ(info.ProductID, "PRODUCT");
    EXPECT_EQ(info.ProductRevision, "1.0");
    EXPECT_EQ(info.Name, "Drive name");
    EXPECT_EQ(info.SerialNumber, "SN-1");
    EXPECT_EQ(info.BufferSize, 2048);
    EXPECT_EQ(info.RegionCode, 2);
    const TDeviceCapabilities& caps = info.Capabilities;
    EXPECT_TRUE(caps.ReadCDR);
    EXPECT_FALSE(caps.ReadCDRW);
    EXPECT_TRUE(caps.ReadMOUNTRAINER);
    EXPECT_FALSE(caps.ReadCDRWCAV);
    EXPECT_TRUE(caps.WriteMOUNTRAINER);
    EXPECT_TRUE(caps.LayerJumpRecording);
    EXPECT_TRUE(caps.AnalogAudioPlayback);
    EXPECT_TRUE(caps.PacketWrite);
    EXPECT_FALSE(caps.DAO96Raw);
    int set = 0;
    for (int n = 0; n < TDeviceCapabilities::kCount; ++n) {
        set += caps.Flag(n) ? 1 : 0;
    }
    EXPECT_EQ(set, 6);

    // A failing device ends the walk with its code.
    stub.SetResult("GetDeviceInformationEx", 23);
    raised.clear();
    EXPECT_FALSE(sdk.GetDeviceInfo(0));
    EXPECT_EQ(sdk.LastError(), 23);
    EXPECT_EQ(raised, (std::vector<int>{1}));
    EXPECT_EQ(sdk.DeviceInfo(2).Name, "Drive name") << "kept from the last successful read";
}

TEST_F(BindingCalls, DeviceActionsNameATableEntryOrTheEnginesOwnIndex) {
    ReadThreeDevices();
    sdk.SetReadDevice(1);
    NewCalls();
    struct Case {
        std::function<bool()> action;
        const char* calls;
    };
    const Case cases[] = {
        {[&] { return sdk.UnlockDevice(0); }, "LockMedium(0,0)\n"},
        {[&] { return sdk.LockDevice(-1); }, "LockMedium(-1,1)\n"},
        {[&] { return sdk.EjectDevice(-1); }, "EjectDevice(-1)\n"},
        {[&] { return sdk.EjectDevice(2); },
         "SetReadDevice(E)\nEjectDevice(-2)\nSetReadDevice(D)\n"},
        {[&] { return sdk.CloseDevice(3); },
         "SetReadDevice(#)\nCloseDevice(-2)\nSetReadDevice(D)\n"},
        {[&] { return sdk.SetRegionalCode(2, 5); },
         "SetReadDevice(E)\nSetRegionalCode(-2,5)\nSetReadDevice(D)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.action());
        EXPECT_EQ(NewCalls(), c.calls);
    }

    // An empty entry reaches no drive, not even the previous reading drive.
    EXPECT_FALSE(sdk.EjectDevice(5));
    EXPECT_EQ(sdk.LastError(), 3);
    EXPECT_EQ(NewCalls(), "SetReadDevice(0)\nSetReadDevice(D)\n");

    stub.SetResult("CloseDevice", 23);
    EXPECT_FALSE(sdk.CloseDevice(0));
    EXPECT_EQ(sdk.LastError(), 23);
}

TEST_F(BindingCalls, MediumAndTrackRecords) {
    tagMediumInformation medium{};
    SetRecordText(medium.MediumType, u"CD-RW");
    medium.MediumStatus = MEDIUM_INCOMPLETE_DISK;
    medium.MediumSize = 737280000.0;
    medium.MediumUsedSize = 1000.0;
    medium.MediumFreeSize = 737279000.0;
    medium.FirstSession = 1;
    medium.LastSession = 2;
    medium.FirstTrack = 1;
    medium.LastTrack = 3;
    medium.LastSessionStatus = SESSION_COMPLETE_SESSION;
    medium.MediumTypeCode = MTYPE_CD_RW;
    medium.ExtendedMediumType = EMT_CD_MULTISESSION;
    SetRecordText(medium.UPCEANCode, u"1234567890123");
    stub.SetRecord("GetMediumInformation", medium);
    ASSERT_TRUE(sdk.GetMediumInformation(-1));
    EXPECT_EQ(NewCalls(), "GetMediumInformation(-1)\n");
    const TMediumInfo& info = sdk.MediumInformation();
    EXPECT_EQ(info.MediumType, "CD-RW");
    EXPECT_EQ(info.MediumStatus, mtIncompleteDisk);
    EXPECT_EQ(info.MediumFreeSize, 737279000.0);
    EXPECT_EQ(info.LastSession, 2);
    EXPECT_EQ(info.LastTrack, 3);
    EXPECT_EQ(info.LastSessionStatus, ssCompleteSession);
    EXPECT_EQ(info.MediumTypeCode, mtcCD_RW);
    EXPECT_EQ(info.ExtendedMediumType, emtCD_Multisession);
    EXPECT_EQ(info.UPCEANCode, "1234567890123");
    stub.SetResult("GetMediumInformation", 23);
    EXPECT_FALSE(sdk.GetMediumInformation(-2));
    EXPECT_EQ(sdk.LastError(), 23);
    EXPECT_EQ(sdk.MediumInformation().MediumType, "CD-RW") << "kept on failure";

    tagSessionInformation session{};
    session.SessionSize = 300;
    session.StartLBA = 11400;
    stub.SetRecord("GetSessionInformation", session);
    ASSERT_TRUE(sdk.GetSessionInformation(-2, 2));
    const TSessionInfo copy = sdk.SessionInformation();
    EXPECT_EQ(copy.SessionSize, 300);
    EXPECT_EQ(copy.StartLBA, 11400);

    // File-system bits 1, 2, 4, 8 are elements; Rock Ridge (16) has none.
    struct FileSystems {
        std::uint8_t bits;
        TFileSystemTypes expected;
    };
    const FileSystems systems[] = {
        {3, {fstISO9660, fstJoliet}},
        {0x1F, {fstISO9660, fstJoliet, fstUDF, fstBootable}},
        {16, {}},
    };
    for (const FileSystems& fs : systems) {
        tagTrackInformation track{};
        track.TrackNumber = 2;
        track.SessionNumber = 1;
        track.StartLBA = 4500;
        track.Size = 1200;
        track.TrackFormat = TF_DATA_MODE2;
        track.FileSystem = fs.bits;
        stub.SetRecord("GetTrackInformation", track);
        stub.SetValue("GetTrackFormatEx", RTF_MODE2_FORM1);
        ASSERT_TRUE(sdk.GetTrackInformation(-2, 2));
        EXPECT_EQ(sdk.TrackInformation().FileSystem, fs.expected) << int{fs.bits};
    }
    const TTrackInfo& track = sdk.TrackInformation();
    EXPECT_EQ(track.TrackNumber, 2);
    EXPECT_EQ(track.StartLBA, 4500);
    EXPECT_EQ(track.Size, 1200);
    EXPECT_EQ(track.Format, tftDataMode2);
    EXPECT_EQ(track.FormatEx, rtfMode2Form1);

    // The answer is the second call's; the record is already filled.
    tagTrackInformation audio{};
    audio.TrackNumber = 5;
    stub.SetRecord("GetTrackInformation", audio);
    stub.SetResult("GetTrackFormatEx", 4);
    EXPECT_FALSE(sdk.GetTrackInformation(-2, 5));
    EXPECT_EQ(sdk.TrackInformation().TrackNumber, 5);
    EXPECT_EQ(sdk.LastError(), 4);
}

tagFileEntry FileEntry(const char16_t* name, std::int64_t size, std::int32_t attrib,
                       tagFileTime time = {124, 2, 29, 13, 14, 15}) {
    tagFileEntry entry{};
    SetRecordText(entry.Name, name);
    SetRecordText(entry.Path, u"\\");
    entry.FileSize = size;
    entry.DateTime.Time = time;
    entry.Attrib = attrib;
    return entry;
}

TEST_F(BindingCalls, SessionsOpenCloseAndGuardTheirCalls) {
    EXPECT_FALSE(sdk.ImportFile("\\a.txt", "/tmp"));
    EXPECT_EQ(sdk.LastError(), 3);
    EXPECT_FALSE(sdk.VerifyFile(""));
    TFileEntryArray contents{TFileEntry{}};
    EXPECT_FALSE(sdk.LoadDirectory("\\", contents));
    EXPECT_EQ(sdk.LastError(), 3);
    EXPECT_TRUE(contents.isEmpty());
    EXPECT_EQ(NewCalls(), "") << "no session: the engine is not asked";

    sdk.SetDiskSession(1);
    EXPECT_EQ(sdk.LastError(), 0);
    EXPECT_EQ(sdk.DiskSession(), 1);
    EXPECT_EQ(NewCalls(), "OpenDiskSession(0,1,0)\n") << "ReadDevice 0 is the engine's index";
    ASSERT_TRUE(sdk.ImportFile("\\a.txt", "/tmp"));
    ASSERT_TRUE(sdk.VerifyFile(""));
    EXPECT_EQ(NewCalls(), "ImportFile(ptr,\\a.txt,/tmp)\nVerifyFile(ptr,)\n");

    sdk.SetDiskSession(2);
    EXPECT_EQ(NewCalls(), "CloseDiskSession(ptr)\nOpenDiskSession(0,2,0)\n");
    sdk.SetDiskSession(-1);
    EXPECT_EQ(sdk.DiskSession(), -1);
    EXPECT_EQ(NewCalls(), "CloseDiskSession(ptr)\n");
    EXPECT_FALSE(sdk.ImportFile("\\a.txt", "/tmp"));
    EXPECT_EQ(sdk.LastError(), 3);

    stub.SetResult("OpenDiskSession", 28);
    sdk.SetDiskSession(9);
    EXPECT_EQ(sdk.DiskSession(), -1);
    EXPECT_EQ(sdk.LastError(), 28);
    sdk.SetDiskSession(-1);
    EXPECT_EQ(sdk.LastError(), 0);
    EXPECT_EQ(NewCalls(), "OpenDiskSession(0,9,0)\n") << "nothing open, nothing to close";
}

TEST_F(BindingCalls, DirectoryEntriesAndTheirConversions) {
    const tagFileEntry big = FileEntry(u"big.bin", 0x100000005LL, 0x21);
    const tagFileEntry folder = FileEntry(u"sub", 0, 0x10);
    const tagFileEntry undated = FileEntry(u"odd.txt", 7, 0x06, {124, 13, 1, 0, 0, 0});
    for (const tagFileEntry* entry : {&big, &folder, &undated}) {
        stub.AddDirectoryEntry(u"\\", entry);
    }
    sdk.SetDiskSession(1);
    NewCalls();
    ASSERT_TRUE(sdk.LoadDirectory("\\"));
    EXPECT_EQ(NewCalls(), "OpenDirectory(ptr,\\)\nGetNumberOfFiles()\nReadDirectory(0)\n"
                          "ReadDirectory(1)\nReadDirectory(2)\n");
    ASSERT_EQ(sdk.DirectoryCount(), 3);
    const TFileEntry first = sdk.DirectoryContents(1);
    EXPECT_EQ(first.FileName, "big.bin");
    EXPECT_EQ(first.FilePath, "\\");
    EXPECT_EQ(first.FileSize, 0x100000005LL);
    EXPECT_EQ(first.FileSizeHigh, 1U);
    EXPECT_EQ(first.FileSizeLow, 5U);
    EXPECT_EQ(first.DateTime, QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15)));
    EXPECT_EQ(first.Attrib, (TFileAttributes{ftReadOnly, ftArchive}));
    EXPECT_TRUE(sdk.DirectoryContents(2).Attrib.Contains(ftDirectory));
    EXPECT_EQ(sdk.DirectoryContents(3).Attrib, (TFileAttributes{ftHidden, ftSystem}));
    EXPECT_FALSE(sdk.DirectoryContents(3).DateTime.isValid()) << "month 13";
    EXPECT_THROW(sdk.DirectoryContents(0), EKivBurnerSDK);
    try {
        sdk.DirectoryContents(4);
        ADD_FAILURE();
    } catch (const EKivBurnerSDK& e) {
        EXPECT_EQ(e.Message(), "DirectoryContents index out of bounds");
    }

    // A directory the engine cannot open empties the list.
    EXPECT_FALSE(sdk.LoadDirectory("\\missing\\"));
    EXPECT_EQ(sdk.LastError(), 2);
    EXPECT_EQ(sdk.DirectoryCount(), 0);
}

TEST_F(BindingCalls, VolumeInformationBecomesTheSettings) {
    sdk.SetProjectType(ptData);
    sdk.SetDiskSession(1);
    tagISOVolumeInfo iso{};
    SetRecordText(iso.VolumeLabel, u"MY_DISC");
    iso.VolumeSize = 1234;
    iso.RootAddress = 20;
    SetRecordText(iso.ISOInfo.ISOPublisherIdentifier, u"Publisher");
    SetRecordText(iso.ISOInfo.ISOSystemIdentifier, u"LINUX");
    iso.ISOInfo.ISOLevel = ISOLevel3;
    iso.ISOInfo.ISOAddSuffix = 2; // only 1 is true
    iso.ISOInfo.ISOAllowLowercaseNames = 1;
    stub.SetRecord("GetISOVolumeInformation", iso);
    NewCalls();
    ASSERT_TRUE(sdk.GetISOVolumeInformation());
    EXPECT_EQ(sdk.LastError(), 0);
    EXPECT_EQ(sdk.ISOVolumeInformation().VolumeLabel, "MY_DISC");
    EXPECT_EQ(sdk.ISOVolumeInformation().VolumeSize, 1234);
    EXPECT_EQ(sdk.ISOVolumeInformation().RootAddress, 20);
    EXPECT_EQ(sdk.ISOInfo().PublisherIdentifier(), "Publisher");
    EXPECT_EQ(sdk.ISOInfo().SystemIdentifier(), "LINUX");
    EXPECT_EQ(sdk.ISOInfo().Level(), ilLevel3);
    EXPECT_FALSE(sdk.ISOInfo().AddSuffix());
    EXPECT_TRUE(sdk.ISOInfo().AllowLowercaseNames());
    // Each setter pushed the settings to the project.
    EXPECT_EQ(Count(NewCalls(), "SetISOInfoEx()"), 12U);

    tagBootVolumeInfo boot{};
    boot.VolumeDescriptorAddress = 17;
    SetRecordText(boot.BootInfo.DeveloperID, u"Dev");
    boot.BootInfo.BootIndicator = 1;
    boot.BootInfo.LoadSegment = 0x7C0;
    boot.BootInfo.Emulation = 4;
    boot.BootInfo.SectorCount = 4;
    stub.SetRecord("GetBootVolumeInformation", boot);
    ASSERT_TRUE(sdk.GetBootVolumeInformation());
    EXPECT_EQ(sdk.BootVolumeInformation().VolumeDescriptorAddress, 17);
    EXPECT_EQ(sdk.BootInfo().DeveloperID(), "Dev");
    EXPECT_TRUE(sdk.BootInfo().BootIndicator());
    EXPECT_EQ(sdk.BootInfo().Emulation(), beHDD);
    EXPECT_EQ(sdk.BootInfo().SectorCount(), 4);

    tagUDFVolumeInfo udf{};
    SetRecordText(udf.VolumeLabel, u"UDF_LABEL");
    udf.Version = UDFVERSION_250;
    udf.PartitionType = UDFPARTITION_SPARABLE;
    udf.FileCount = 12;
    udf.DirCount = 3;
    stub.SetRecord("GetUDFVolumeInformation", udf);
    ASSERT_TRUE(sdk.GetUDFVolumeInformation());
    EXPECT_EQ(sdk.UDFVolumeInformation().VolumeLabel, "UDF_LABEL");
    EXPECT_EQ(sdk.UDFVolumeInformation().Version, 0x250);
    EXPECT_EQ(sdk.UDFVolumeInformation().PartitionType, upSparable);
    EXPECT_EQ(sdk.UDFVolumeInformation().FileCount, 12);

    stub.SetResult("GetUDFVolumeInformation", 20);
    EXPECT_FALSE(sdk.GetUDFVolumeInformation());
    EXPECT_EQ(sdk.LastError(), 20);
    EXPECT_EQ(sdk.UDFVolumeInformation().VolumeLabel, "UDF_LABEL");
}

TEST_F(BindingCalls, LongOperationsPassTheirBlocks) {
    sdk.ReadErrorCorrectionParams().ErrorCorrection = false;
    sdk.ReadErrorCorrectionParams().HardwareRetryCount = 300;
    sdk.ReadErrorCorrectionParams().SoftwareRetryCount = 3;
    const QString longPath = "/" + QString(299, QLatin1Char('p'));
    ASSERT_TRUE(sdk.CreateImage(longPath, "", ffBin, 2));
    EXPECT_EQ(NewCalls(), "CreateImage(2)\n");
    tagCreateImageParams block{};
    ASSERT_TRUE(stub.Received("CreateImage", block));
    EXPECT_EQ(QString::fromUtf16(RecordText(block.ImagePath).data(),
                                 static_cast<qsizetype>(RecordText(block.ImagePath).size())),
              longPath.left(259));
    EXPECT_EQ(block.ImagePath[259], u'\0');
    EXPECT_EQ(RecordText(block.BadSectorsFilePath).size(), 0U);
    EXPECT_EQ(block.ImageType, 2);
    const tagReadErrorCorrectionParams params = block.ErrorParams;
    EXPECT_EQ(params.ErrorCorrection, 0);
    EXPECT_EQ(params.BlankBadSectors, 1);
    EXPECT_EQ(params.HardwareRetryCount, 300 & 0xFF);
    EXPECT_EQ(params.SoftwareRetryCount, 3);

    ASSERT_TRUE(sdk.AddFile("/src/a.txt", "\\dir\\", "b.txt", true, spWholePath));
    ASSERT_TRUE(sdk.SaveTrackToFile(-2, 0x10003, "/t.wav", ffWave));
    ASSERT_TRUE(sdk.Erase(true, false));
    ASSERT_TRUE(sdk.SetImageFilePath(""));
    ASSERT_TRUE(sdk.BurnISO("/x.iso"));
    EXPECT_EQ(NewCalls(), "AddFile(/src/a.txt,\\dir\\,b.txt,1,1)\n"
                          "SaveTrackToFile(-2,3,/t.wav,0)\n"
                          "Erase(1,0)\n"
                          "SetImageFilePath()\n"
                          "GetOptions()\nBurnISO(/x.iso)\n");
    tagFileAdd file{};
    ASSERT_TRUE(stub.Received("AddFile", file));
    const std::uint8_t* tail = reinterpret_cast<const std::uint8_t*>(&file) + sizeof file - 8;
    EXPECT_TRUE(std::all_of(tail, tail + 8, [](std::uint8_t b) { return b == 0; }));

    ASSERT_TRUE(sdk.ClearAll() && sdk.Prepare() && sdk.Burn() && sdk.Abort());
    EXPECT_EQ(NewCalls(), "ClearAll()\nPrepare()\nBurn()\nAbort()\n");
    stub.SetResult("Burn", 27);
    EXPECT_FALSE(sdk.Burn());
    EXPECT_EQ(sdk.LastError(), 27);
}

TEST_F(BindingCalls, EngineTexts) {
    QString text;
    ASSERT_TRUE(sdk.GetTextEx(27, text));
    EXPECT_EQ(text, "Text 27") << "whole, with its last character";
    EXPECT_EQ(sdk.GetText(4), "Text 4");
    EXPECT_EQ(sdk.GetText(9999), "");
    EXPECT_EQ(sdk.LastError(), 25);
    text = "kept";
    EXPECT_FALSE(sdk.GetTextEx(9999, text));
    EXPECT_EQ(text, "kept");
}

TEST_F(BindingCalls, EveryCallOfAnInactiveComponentRaises) {
    TKivBurnerSDK inactive;
    const std::function<void()> calls[] = {
        [&] { inactive.GetDevices(); },
        [&] { inactive.GetDeviceInfo(0); },
        [&] { inactive.UnlockDevice(0); },
        [&] { inactive.GetMediumInformation(-1); },
        [&] { inactive.SetDiskSession(-1); },
        [&] { inactive.LoadDirectory("\\"); },
        [&] { inactive.DirectoryCount(); },
        [&] { inactive.ImportFile("a", "b"); },
        [&] { inactive.CreateImage("a", "", ffISO, 1); },
        [&] { inactive.BurnISO("a"); },
        [&] { inactive.Erase(true, true); },
        [&] { inactive.GetText(1); },
    };
    for (const auto& call : calls) {
        EXPECT_THROW(call(), EKivBurnerSDK);
        EXPECT_EQ(inactive.LastError(), 4096);
    }
}

} // namespace
