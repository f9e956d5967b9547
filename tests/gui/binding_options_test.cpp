// The binding's option objects against the stub engine: each change on an active component
// reads the engine's block, overwrites the fields the object owns and writes the block back.
#include "BindingTestSupport.h"
#include "KivBurnerSDKMain.h"
#include "api/TessaryApi.h"

#include <cstring>

namespace {

class BindingOptions : public ::testing::Test {
protected:
    BindingOptions() {
        bindingtest::App();
        sdk.SetDLLName(bindingtest::kStub);
        sdk.SetProjectType(ptData);
        sdk.SetActive(true);
        Fresh();
    }

    std::string Fresh() {
        const std::string all = stub.Calls();
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }

    // The blocks the engine holds, read and written behind the component's back.
    template <typename Block>
    Block Engine(const char* getter) {
        Block block{};
        stub.Get<EErrorCode (*)(Block*) noexcept>(getter)(&block);
        Fresh();
        return block;
    }
    template <typename Block>
    void SetEngine(const char* setter, const Block& block) {
        ASSERT_EQ(stub.Get<EErrorCode (*)(Block) noexcept>(setter)(block), 0);
        Fresh();
    }

    bindingtest::StubEngine stub;
    TKivBurnerSDK sdk;

private:
    std::size_t seen_ = 0;
};

std::u16string Text(std::u16string_view view) {
    return std::u16string(view);
}

TEST_F(BindingOptions, ASwitchPushesTheWholeBlockOnceAndLeavesTheRestAsItWas) {
    tagOptions before = Engine<tagOptions>("GetOptions");
    before.Reserved[100] = 0x5A; // something only the engine knows
    before.CacheSize = 123;
    SetEngine("SetOptions", before);
    sdk.Options().SetCacheSize(123);
    before = Engine<tagOptions>("GetOptions");

    sdk.Options().SetSwitches(sdk.Options().Switches().Include(osTestBurn));
    EXPECT_EQ(Fresh(), "GetOptions()\nSetOptions()\n");
    EXPECT_EQ(sdk.LastError(), 0);
    tagOptions after = Engine<tagOptions>("GetOptions");
    EXPECT_EQ(after.TestBurn, 1);
    after.TestBurn = before.TestBurn;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
}

TEST_F(BindingOptions, BurningOptionsReachTheirFields) {
    TBurningOptions& options = sdk.Options();
    options.SetVolumeLabel(QString(200, QChar('L')));
    options.SetBootImage("/boot/isolinux.bin");
    options.SetCopies(3);
    options.SetSwitches({osBootable, osFinalize, osPerformOPC, osVerifyAfterBurn, osAutoErase,
                         osRockRidgeFileSystem, osPadDataTracks});
    options.SetWriteMethod(wmDAO96);
    tagOptions block = Engine<tagOptions>("GetOptions");
    EXPECT_EQ(RecordText(block.VolumeLabel), std::u16string(127, u'L'));
    EXPECT_EQ(RecordText(block.BootImage), u"/boot/isolinux.bin");
    EXPECT_EQ(+block.Copies, 3);
    EXPECT_EQ(+block.WriteMethod, 2);
    const std::uint8_t switches[] = {block.JolietFileSystem,   block.Bootable,
                                     block.Finalize,           block.TestBurn,
                                     block.PerformOPC,         block.VerifyAfterBurn,
                                     block.UnderrunProtection, block.EjectAfterBurn,
                                     block.AutoErase,          block.RockRidgeFileSystem,
                                     block.PadDataTracks};
    const std::uint8_t expected[] = {0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1};
    EXPECT_EQ(std::memcmp(switches, expected, sizeof expected), 0);

    // wmDefault leaves the engine's method alone.
    block.WriteMethod = 1;
    SetEngine("SetOptions", block);
    options.SetWriteMethod(wmDefault);
    options.SetCopies(4);
    EXPECT_EQ(+Engine<tagOptions>("GetOptions").WriteMethod, 1);
}

TEST_F(BindingOptions, ISOSettingsReachTheEngineInItsNumbering) {
    TISOInfo& iso = sdk.ISOInfo();
    iso.SetLevel(ilLevel1);
    EXPECT_EQ(+Engine<tagISOInfoEx>("GetISOInfoEx").ISOLevel, 1);
    iso.SetLevel(ilLevelRomeo);
    EXPECT_EQ(+Engine<tagISOInfoEx>("GetISOInfoEx").ISOLevel, 4);

    tagISOInfoEx preset = Engine<tagISOInfoEx>("GetISOInfoEx");
    std::memset(preset.ISOCreationDateTime.Reserved, 0x5A, 8);
    SetEngine("SetISOInfoEx", preset);
    iso.SetAbstractFileIdentifier(QString(50, QChar('A')));
    iso.SetSystemIdentifier(QString(50, QChar('S')));
    iso.SetPublisherIdentifier("Publisher");
    iso.SetAddSuffix(true);
    iso.SetAllowLongJolietNames(true);
    iso.SetUseCreationDateTime(true);
    iso.SetCreationDateTime(QDateTime(QDate(2024, 2, 29), QTime(23, 58, 7)));
    const tagISOInfoEx block = Engine<tagISOInfoEx>("GetISOInfoEx");
    EXPECT_EQ(RecordText(block.ISOAbstractFileIdentifier), std::u16string(35, u'A'));
    EXPECT_EQ(RecordText(block.ISOSystemIdentifier), std::u16string(30, u'S'));
    EXPECT_EQ(Text(RecordText(block.ISOPublisherIdentifier)), u"Publisher");
    EXPECT_EQ(+block.ISOAddSuffix, 1);
    EXPECT_EQ(+block.ISOAllowManyDirectories, 0);
    EXPECT_EQ(+block.ISOAllowLongJolietNames, 1);
    EXPECT_EQ(+block.ISOUseCreationDateTime, 1);
    const tagFileTime t = block.ISOCreationDateTime.Time;
    EXPECT_EQ((std::array<int, 6>{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second}),
              (std::array<int, 6>{124, 2, 29, 23, 58, 7}));
    EXPECT_EQ(block.ISOCreationDateTime.Reserved[7], 0x5A) << "the engine's bytes were kept";
    EXPECT_EQ(+block.ISOUseEffectiveDateTime, 0);
}

TEST_F(BindingOptions, BootUDFCompressionAndVideoSettingsReachTheirFields) {
    TBootInfo& boot = sdk.BootInfo();
    boot.SetDeveloperID(QString(30, QChar('D')));
    boot.SetBootIndicator(false);
    boot.SetPlatformID(bpMac);
    boot.SetEmulation(beHDD);
    boot.SetSectorCount(4);
    const tagBootInfoEx b = Engine<tagBootInfoEx>("GetBootInfoEx");
    EXPECT_EQ(RecordText(b.DeveloperID), std::u16string(23, u'D'));
    EXPECT_EQ(+b.BootIndicator, 0);
    EXPECT_EQ(+b.LoadSegment, 0x7C0);
    EXPECT_EQ(+b.PlatformID, 2);
    EXPECT_EQ(+b.Emulation, 4);
    EXPECT_EQ(+b.SectorCount, 4);

    sdk.UDFOptions().SetVersion(uv250);
    sdk.UDFOptions().SetPartitionType(upSparable);
    sdk.UDFOptions().SetWriteFileStreams(true);
    const tagUDFOptions u = Engine<tagUDFOptions>("GetUDFOptions");
    EXPECT_EQ(+u.Version, 0x250);
    EXPECT_EQ(+u.PartitionType, 2);
    EXPECT_EQ(+u.WriteFileStreams, 1);

    sdk.CompressEncryptInfo().SetCompressionLevel(9);
    sdk.CompressEncryptInfo().SetEncryption(true);
    sdk.CompressEncryptInfo().SetPassword("secret");
    const tagCompressEncryptInfo c = Engine<tagCompressEncryptInfo>("GetCompressEncrypt");
    EXPECT_EQ(+c.Compression, 0);
    EXPECT_EQ(+c.CompressionLevel, 9);
    EXPECT_EQ(+c.Encryption, 1);
    const char16_t* password = c.Password;
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(std::u16string(password), u"secret");

    sdk.SetProjectType(ptVideoDVD);
    sdk.DVDVideoOptions().SetForceUppercase(true);
    const tagDVDVideoOptions d = Engine<tagDVDVideoOptions>("GetDVDVideoOptions");
    EXPECT_EQ(+d.Padding, 0);
    EXPECT_EQ(+d.ForceUppercase, 1);
}

TEST_F(BindingOptions, ChangesWhileInactiveAreStoredAndPushedOnActivation) {
    sdk.SetActive(false);
    Fresh();
    sdk.Options().SetVolumeLabel("LATER");
    sdk.ISOInfo().SetLevel(ilLevel3);
    EXPECT_EQ(Fresh(), "");
    sdk.SetActive(true);
    EXPECT_EQ(Text(RecordText(Engine<tagOptions>("GetOptions").VolumeLabel)), u"LATER");
    EXPECT_EQ(+Engine<tagISOInfoEx>("GetISOInfoEx").ISOLevel, 3);
}

TEST_F(BindingOptions, RefusedPushesKeepTheValueAndTheEnginesCode) {
    stub.SetResult("SetOptions", 4);
    sdk.Options().SetCopies(2);
    EXPECT_EQ(sdk.Options().Copies(), 2);
    EXPECT_EQ(sdk.LastError(), 4);

    // Without a project the engine refuses every block.
    stub.SetResult("SetOptions", 0);
    sdk.SetProjectType(ptNone);
    EXPECT_EQ(sdk.LastError(), 0) << "the project's code, not the pushes'";
    sdk.Options().SetCopies(5);
    EXPECT_EQ(sdk.LastError(), 1);
    EXPECT_EQ(sdk.Options().Copies(), 5);
}

TEST_F(BindingOptions, AssigningCopiesWhatEachClassCopies) {
    TKivBurnerSDK other;
    other.ISOInfo().SetPublisherIdentifier("Other publisher");
    other.ISOInfo().SetLevel(ilLevel2);
    other.ISOInfo().SetAddSuffix(true);
    sdk.SetISOInfo(other.ISOInfo());
    EXPECT_EQ(sdk.ISOInfo().PublisherIdentifier(), "Other publisher");
    EXPECT_EQ(sdk.ISOInfo().Level(), ilLevel1);
    EXPECT_FALSE(sdk.ISOInfo().AddSuffix());
    EXPECT_EQ(sdk.ISOInfo().Owner(), &sdk);
    EXPECT_EQ(Text(RecordText(Engine<tagISOInfoEx>("GetISOInfoEx").ISOPublisherIdentifier)),
              u"Other publisher");

    // These copy their fields without a push.
    other.UDFOptions().SetVersion(uv260);
    other.DVDVideoOptions().SetPadding(true);
    other.ReadErrorCorrectionParams().HardwareRetryCount = 1;
    sdk.SetUDFOptions(other.UDFOptions());
    sdk.SetDVDVideoOptions(other.DVDVideoOptions());
    sdk.SetReadErrorCorrectionParams(other.ReadErrorCorrectionParams());
    EXPECT_EQ(Fresh(), "");
    EXPECT_EQ(sdk.UDFOptions().Version(), uv260);
    EXPECT_TRUE(sdk.DVDVideoOptions().Padding());
    EXPECT_EQ(sdk.ReadErrorCorrectionParams().HardwareRetryCount, 1);

    // Burning options copy through the setters: one push per property.
    other.Options().SetVolumeLabel("COPY");
    sdk.SetOptions(other.Options());
    EXPECT_EQ(Fresh().size(), 6 * std::string("GetOptions()\nSetOptions()\n").size());
}

TEST(ReadErrorCorrectionParams, TravelAsFourBytes) {
    TReadErrorCorrectionParams params;
    tagReadErrorCorrectionParams record = params.ToRecord();
    EXPECT_EQ(record.ErrorCorrection, 1);
    EXPECT_EQ(record.BlankBadSectors, 1);
    EXPECT_EQ(record.HardwareRetryCount, 5);
    EXPECT_EQ(record.SoftwareRetryCount, 5);
    params = {false, false, 0x1FF, 300};
    record = params.ToRecord();
    EXPECT_EQ(record.ErrorCorrection, 0);
    EXPECT_EQ(record.HardwareRetryCount, 0xFF) << "the low byte";
    EXPECT_EQ(record.SoftwareRetryCount, 300 & 0xFF);
}

} // namespace
