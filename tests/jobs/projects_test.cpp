// labels: tsan
// Projects: the option block rules with the supported-options mask, the factory's types, the
// option-holder projects and their setting blocks, the file tree's path operations and the
// first steps of building a job's task list.
#include "jobs/DataProject.h"
#include "jobs/FileTree.h"
#include "jobs/IProject.h"
#include "jobs/ProjectFactory.h"

#include "RecordingHub.h"
#include "TestDiscDevice.h"
#include "TestSupport.h"
#include "drives/DiscID.h"
#include "foundation/FileAttributes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Projects;
using FileSys::Directory;
using testsupport::RecordingHub;
using testsupport::TempDir;
namespace fs = std::filesystem;

KString Host(const fs::path& path) {
    return KString(path.u16string());
}

void WriteFile(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

// A project with a chosen mask and nothing else of its own, as the image and CUE projects are
// built on the base.
class MaskProject final : public IProject {
public:
    explicit MaskProject(std::uint32_t mask, CallBacks* hub = nullptr)
        : IProject(hub), mask_(mask) {}
    EErrorCode Init() override { return ERR_SDK_ERROR_NO; }
    std::int32_t GetProjectType() const override { return -1; }
    std::uint32_t GetSupportedOptions() const override { return mask_; }
    bool IsMediumSupported(DrvLib::MediumType) const override { return true; }
    std::uint64_t GetSize() const override { return 0; }
    EErrorCode Prepare(DrvLib::MMDevice&) override { return ERR_SDK_ERROR_NO; }
    EErrorCode CreateTasks(DrvLib::MMDevice&, TaskListHolder& holder) override {
        NewTaskList(holder);
        return ERR_SDK_ERROR_NO;
    }

private:
    std::uint32_t mask_;
};

// Every field set to a value other than its default or not-set value.
tagOptions AllSet() {
    tagOptions o;
    SetRecordText(o.VolumeLabel, u"Label");
    o.WriteMethod = 2;
    o.JolietFileSystem = 0;
    o.Bootable = 1;
    SetRecordText(o.BootImage, u"/boot.img");
    o.Finalize = 0;
    o.TestBurn = 1;
    o.PerformOPC = 1;
    o.VerifyAfterBurn = 1;
    o.CacheSize = 4 * 1024 * 1024;
    o.UnderrunProtection = 0;
    o.EjectAfterBurn = 0;
    o.AutoErase = 1;
    o.RockRidgeFileSystem = 1;
    o.Copies = 3;
    o.PadDataTracks = 1;
    return o;
}

AutoPtr<IProject> Make(std::int32_t type) {
    AutoPtr<IProject> project = CreateProjectOfType(type, nullptr);
    EXPECT_NE(project, nullptr) << type;
    if (project) {
        EXPECT_EQ(project->Init(), ERR_SDK_ERROR_NO);
    }
    return project;
}

// A device for the calls that take one; nothing here reads from it.
std::unique_ptr<testsupport::TestDiscDevice> EmptyDisc() {
    return std::make_unique<testsupport::TestDiscDevice>(
        [](std::uint64_t, std::size_t, std::uint8_t*) { return false; }, 0, 0);
}

AutoPtr<DrvLib::IDiscID> SomeDisc() {
    return AutoPtr<DrvLib::IDiscID>(
        std::make_unique<DrvLib::SingleDiscID>(DrvLib::MediumCode::CdR, 1));
}

// A field of a packed record, read by value: the checks take references, which a packed field
// may not bind.
template <class T>
T Value(T field) {
    return field;
}

bool SameOptions(const tagOptions& a, const tagOptions& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::u16string Text(const tagOptions& o, bool label) {
    return std::u16string(label ? RecordText(o.VolumeLabel) : RecordText(o.BootImage));
}

TEST(ProjectFactory, CreatesEveryTypeWithItsMaskAndRefusesTheRest) {
    struct Case {
        std::int32_t type;
        std::uint32_t mask;
    };
    const Case cases[] = {{BURNER_AUDIO, 82},      {BURNER_CUE, 82},     {BURNER_DATA, 511},
                          {BURNER_VCD, 115},       {BURNER_SVCD, 115},   {BURNER_VIDEODVD, 115},
                          {BURNER_UDFDVD, 115},    {BURNER_ISOUDF, 255}, {BURNER_BLURAY, 115},
                          {BURNER_MIXEDMODE, 247}, {BURNER_RAW, 82}};
    for (const Case& c : cases) {
        AutoPtr<IProject> project = CreateProjectOfType(c.type, nullptr);
        ASSERT_NE(project, nullptr) << c.type;
        EXPECT_EQ(project->GetProjectType(), c.type);
        EXPECT_EQ(project->GetSupportedOptions(), c.mask) << c.type;
        EXPECT_EQ(project->GetImageDeviceMediumType(), DrvLib::MediumCode::CdRw);
    }
    // -1 and 11 are no types at all.
    for (const std::int32_t type : {-1, 11, 1 << 30}) {
        EXPECT_EQ(CreateProjectOfType(type, nullptr), nullptr) << type;
    }
}

TEST(ProjectFactory, MultisessionAndSettingBlocksByType) {
    struct Case {
        std::int32_t type;
        bool multisession, iso, udf, boot, compress, dvdVideo;
    };
    const Case cases[] = {
        {BURNER_AUDIO, false, false, false, false, false, false},
        {BURNER_DATA, true, true, false, true, true, false},
        {BURNER_VCD, true, false, false, false, false, false},
        {BURNER_SVCD, true, false, false, false, false, false},
        {BURNER_VIDEODVD, true, true, true, true, false, true},
        {BURNER_UDFDVD, true, false, true, false, false, false},
        {BURNER_ISOUDF, true, true, true, true, false, false},
        {BURNER_BLURAY, true, false, true, false, false, false},
        {BURNER_MIXEDMODE, true, true, false, false, false, false},
        {BURNER_RAW, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        AutoPtr<IProject> p = CreateProjectOfType(c.type, nullptr);
        ASSERT_NE(p, nullptr);
        IProject* raw = p.Get();
        EXPECT_EQ(dynamic_cast<ISupportMultisession*>(raw) != nullptr, c.multisession) << c.type;
        EXPECT_EQ(dynamic_cast<ISupportISOInfoEx*>(raw) != nullptr, c.iso) << c.type;
        EXPECT_EQ(dynamic_cast<ISupportUDFOptions*>(raw) != nullptr, c.udf) << c.type;
        EXPECT_EQ(dynamic_cast<ISupportBootInfoEx*>(raw) != nullptr, c.boot) << c.type;
        EXPECT_EQ(dynamic_cast<ISupportCompressEncrypt*>(raw) != nullptr, c.compress) << c.type;
        EXPECT_EQ(dynamic_cast<ISupportDVDVideoOptions*>(raw) != nullptr, c.dvdVideo) << c.type;
    }
}

TEST(ProjectFactory, MediaByType) {
    using DrvLib::MediumCode;
    struct Case {
        std::int32_t type;
        bool cd, dvd, bd;
    };
    const Case cases[] = {
        {BURNER_DATA, true, true, true},     {BURNER_UDFDVD, true, true, true},
        {BURNER_ISOUDF, true, true, true},   {BURNER_VIDEODVD, false, true, false},
        {BURNER_BLURAY, false, false, true}, {BURNER_AUDIO, true, false, false},
        {BURNER_VCD, true, false, false},    {BURNER_RAW, true, false, false}};
    for (const Case& c : cases) {
        AutoPtr<IProject> p = CreateProjectOfType(c.type, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->IsMediumSupported(MediumCode::CdRw), c.cd) << c.type;
        EXPECT_EQ(p->IsMediumSupported(MediumCode::DvdPlusR), c.dvd) << c.type;
        EXPECT_EQ(p->IsMediumSupported(MediumCode::BdRe), c.bd) << c.type;
        EXPECT_FALSE(p->IsMediumSupported(MediumCode::Unknown));
        EXPECT_FALSE(p->IsMediumSupported(MediumCode::HdDvdR));
    }
}

TEST(ProjectOptions, NewProjectReadsNotSetAndInitSetsTheDataDefaultsOnce) {
    AutoPtr<IProject> p = CreateProjectOfType(BURNER_DATA, nullptr);
    ASSERT_NE(p, nullptr);
    tagOptions o = p->GetOptions();
    EXPECT_TRUE(IsNotSetText(o.VolumeLabel));
    EXPECT_TRUE(IsNotSetText(o.BootImage));
    EXPECT_EQ(Value(o.WriteMethod), -1);
    EXPECT_EQ(Value(o.CacheSize), -1);
    EXPECT_EQ(Value(o.Copies), -1);
    EXPECT_EQ(o.Finalize, 255);
    EXPECT_EQ(o.AutoErase, 255);

    ASSERT_EQ(p->Init(), ERR_SDK_ERROR_NO);
    o = p->GetOptions();
    EXPECT_EQ(Text(o, true), u"New");
    EXPECT_EQ(Text(o, false), u"");
    EXPECT_EQ(Value(o.WriteMethod), 0);
    EXPECT_EQ(o.JolietFileSystem, 1);
    EXPECT_EQ(o.Bootable, 0);
    EXPECT_EQ(o.Finalize, 1);
    EXPECT_EQ(o.TestBurn, 0);
    EXPECT_EQ(o.PerformOPC, 0);
    EXPECT_EQ(o.VerifyAfterBurn, 0);
    EXPECT_EQ(Value(o.CacheSize), 8388608);
    EXPECT_EQ(o.UnderrunProtection, 1);
    EXPECT_EQ(o.EjectAfterBurn, 1);
    EXPECT_EQ(o.AutoErase, 0);
    EXPECT_EQ(o.RockRidgeFileSystem, 0);
    EXPECT_EQ(Value(o.Copies), 1);
    EXPECT_EQ(o.PadDataTracks, 0);

    tagOptions changed = o;
    changed.Copies = 7;
    p->SetOptions(changed);
    EXPECT_EQ(p->Init(), ERR_SDK_ERROR_NOT_ALLOWED);
    EXPECT_EQ(Value(p->GetOptions().Copies), 7);
}

TEST(ProjectOptions, CacheSizeIsClampedAndRoundedToBlocks) {
    struct Case {
        std::int32_t in;
        std::int32_t stored;
    };
    const Case cases[] = {{524288, 524288},
                          {524289, 524288},
                          {1000000, 488 * 2048},
                          {0, 524288},
                          {-5, 524288},
                          {-1, 8388608},
                          {0x7FFFFFFF, 0x7FFFF800},
                          {524288 + 2048, 524288 + 2048}};
    for (const Case& c : cases) {
        AutoPtr<IProject> p = Make(BURNER_DATA);
        tagOptions in;
        in.CacheSize = c.in;
        EXPECT_EQ(p->SetOptions(in), ERR_SDK_ERROR_NO);
        EXPECT_EQ(Value(p->GetOptions().CacheSize), c.stored) << c.in;
    }
}

TEST(ProjectOptions, WriteMethodOnlyZeroToTwo) {
    for (const std::int32_t method : {0, 1, 2, 3, -2, 100}) {
        AutoPtr<IProject> p = Make(BURNER_DATA);
        tagOptions in;
        in.WriteMethod = 1;
        p->SetOptions(in);
        in.WriteMethod = method;
        p->SetOptions(in);
        EXPECT_EQ(Value(p->GetOptions().WriteMethod), method >= 0 && method <= 2 ? method : 1);
    }
}

// Setting every field and reading it back shows the mask: supported groups give the value set,
// the others their not-set value, the always-taken fields the value set.
TEST(ProjectOptions, RoundTripFollowsTheMask) {
    const tagOptions set = AllSet();
    for (const std::uint32_t mask : {0u, 82u, 115u, 255u, 511u, 0x4u, 0x8u, 0x100u}) {
        MaskProject p(mask);
        EXPECT_EQ(p.SetOptions(set), ERR_SDK_ERROR_NO);
        const tagOptions o = p.GetOptions();
        const auto has = [mask](std::uint32_t bit) { return (mask & bit) != 0; };
        EXPECT_EQ(Text(o, true), has(kOptionVolumeLabel) ? u"Label" : u"BS_NDEF") << mask;
        EXPECT_EQ(Value(o.WriteMethod), has(kOptionWriteMethod) ? 2 : -1) << mask;
        EXPECT_EQ(o.JolietFileSystem, has(kOptionJoliet) ? 0 : 255) << mask;
        EXPECT_EQ(o.Bootable, has(kOptionBoot) ? 1 : 255) << mask;
        EXPECT_EQ(Text(o, false), has(kOptionBoot) ? u"/boot.img" : u"BS_NDEF") << mask;
        EXPECT_EQ(o.Finalize, has(kOptionFinalize) ? 0 : 255) << mask;
        EXPECT_EQ(o.VerifyAfterBurn, has(kOptionVerify) ? 1 : 255) << mask;
        EXPECT_EQ(o.EjectAfterBurn, has(kOptionEject) ? 0 : 255) << mask;
        EXPECT_EQ(o.RockRidgeFileSystem, has(kOptionRockRidge) ? 1 : 255) << mask;
        EXPECT_EQ(o.PadDataTracks, has(kOptionPadDataTracks) ? 1 : 255) << mask;
        EXPECT_EQ(o.TestBurn, 1);
        EXPECT_EQ(o.PerformOPC, 1);
        EXPECT_EQ(o.UnderrunProtection, 0);
        EXPECT_EQ(Value(o.CacheSize), 4 * 1024 * 1024);
        EXPECT_EQ(Value(o.Copies), 3);
        EXPECT_EQ(o.AutoErase, 1);
    }
}

TEST(ProjectOptions, UnsupportedFieldIsNeitherStoredNorRead) {
    AutoPtr<IProject> udf = Make(BURNER_UDFDVD);
    tagOptions in;
    in.JolietFileSystem = 0;
    udf->SetOptions(in);
    EXPECT_EQ(udf->GetOptions().JolietFileSystem, 255);

    // An image-like project (mask 82): the label and the verify switch read not set.
    MaskProject image(82);
    image.SetOptions(AllSet());
    const tagOptions o = image.GetOptions();
    EXPECT_TRUE(IsNotSetText(o.VolumeLabel));
    EXPECT_EQ(o.VerifyAfterBurn, 255);
    EXPECT_EQ(o.JolietFileSystem, 255);
    EXPECT_EQ(o.EjectAfterBurn, 0);
}

TEST(ProjectOptions, NotSetValuesKeepWhatIsStored) {
    AutoPtr<IProject> p = Make(BURNER_DATA);
    p->SetOptions(AllSet());
    const tagOptions before = p->GetOptions();
    p->SetOptions(tagOptions());
    EXPECT_TRUE(SameOptions(before, p->GetOptions()));
}

TEST(ProjectOptions, TextsKeepTheirTerminatorAndReservedBytesStayZero) {
    AutoPtr<IProject> p = Make(BURNER_DATA);
    tagOptions in;
    const std::u16string full(128, u'L');
    SetRecordText(in.VolumeLabel, full); // fills the field, no terminator
    std::u16string path(259, u'p');
    path.push_back(u'\xD83D'); // a pair cut at the field's end must not leave half of it
    path.push_back(u'\xDE00');
    SetRecordText(in.BootImage, path);
    std::memset(in.Reserved, 0xAB, sizeof in.Reserved);
    p->SetOptions(in);
    const tagOptions o = p->GetOptions();
    EXPECT_EQ(std::u16string(RecordText(o.VolumeLabel)), std::u16string(127, u'L'));
    EXPECT_EQ(o.VolumeLabel[127], u'\0');
    EXPECT_EQ(std::u16string(RecordText(o.BootImage)), std::u16string(259, u'p'));
    for (const std::uint8_t byte : o.Reserved) {
        ASSERT_EQ(byte, 0);
    }
}

TEST(ProjectOptions, ContinuingASessionHoldsAutoEraseOff) {
    AutoPtr<IProject> p = Make(BURNER_DATA);
    auto* multisession = dynamic_cast<ISupportMultisession*>(p.Get());
    ASSERT_NE(multisession, nullptr);
    tagOptions in;
    in.AutoErase = 1;
    p->SetOptions(in);
    EXPECT_FALSE(p->IsContinuingSession());
    EXPECT_EQ(p->GetOptions().AutoErase, 1);

    multisession->AssignDiscID(SomeDisc());
    EXPECT_TRUE(p->IsContinuingSession());
    EXPECT_TRUE(multisession->HasPreviousSession());
    EXPECT_EQ(p->GetOptions().AutoErase, 255);
    p->SetOptions(in);
    EXPECT_EQ(p->GetOptions().AutoErase, 255);

    // Starting a new disc again shows the 0 that was stored meanwhile.
    multisession->AssignDiscID(nullptr);
    EXPECT_FALSE(p->IsContinuingSession());
    EXPECT_EQ(p->GetOptions().AutoErase, 0);
    p->SetOptions(in);
    EXPECT_EQ(p->GetOptions().AutoErase, 1);

    // Projects that are no multisession projects never continue.
    AutoPtr<IProject> audio = Make(BURNER_AUDIO);
    audio->SetOptions(in);
    EXPECT_FALSE(audio->IsContinuingSession());
    EXPECT_EQ(audio->GetOptions().AutoErase, 1);
}

TEST(ProjectOptions, OptionsFileRoundTripAndRefusals) {
    TempDir dir;
    AutoPtr<IProject> iso = Make(BURNER_DATA);
    iso->SetOptions(AllSet());
    ASSERT_EQ(iso->SaveOptionsToFile(Host(dir / "opts.bin")), ERR_SDK_ERROR_NO);

    AutoPtr<IProject> copy = Make(BURNER_DATA);
    ASSERT_EQ(copy->LoadOptionsFromFile(Host(dir / "opts.bin")), ERR_SDK_ERROR_NO);
    EXPECT_TRUE(SameOptions(iso->GetOptions(), copy->GetOptions()));

    // A UDF project takes only its own groups from it.
    AutoPtr<IProject> udf = Make(BURNER_UDFDVD);
    ASSERT_EQ(udf->LoadOptionsFromFile(Host(dir / "opts.bin")), ERR_SDK_ERROR_NO);
    EXPECT_EQ(Text(udf->GetOptions(), true), u"Label");
    EXPECT_EQ(udf->GetOptions().JolietFileSystem, 255);

    const tagOptions before = udf->GetOptions();
    EXPECT_EQ(udf->LoadOptionsFromFile(Host(dir / "missing.bin")), ERR_SDK_ERROR_FILE_OPEN);
    std::vector<std::uint8_t> bytes = testsupport::ReadAll(dir / "opts.bin");
    const std::vector<std::vector<std::uint8_t>> bad = {
        {},
        std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1),
        [&] {
            auto b = bytes;
            b.push_back(0);
            return b;
        }(),
        [&] {
            auto b = bytes;
            b[0] ^= 0xFF;
            return b;
        }(),
    };
    for (const auto& content : bad) {
        testsupport::WriteAll(dir / "bad.bin", content);
        EXPECT_EQ(udf->LoadOptionsFromFile(Host(dir / "bad.bin")),
                  ERR_SDK_ERROR_INVALID_FILE_FORMAT);
    }
    EXPECT_TRUE(SameOptions(before, udf->GetOptions()));
    EXPECT_EQ(iso->SaveOptionsToFile(Host(dir / "no-such-folder" / "o.bin")),
              ERR_SDK_ERROR_CREATEFILE);
}

class CountedTask final : public ITask {
public:
    explicit CountedTask(int& deleted) : deleted_(deleted) {}
    ~CountedTask() override { ++deleted_; }
    std::int32_t Run(DrvLib::MMDevice&) override { return 0; }
    bool ChangesMedium() const noexcept override { return true; }
    std::uint64_t GetSize() const noexcept override { return 2048; }
    void Abort() noexcept override {}

private:
    int& deleted_;
};

TEST(ProjectTasks, TaskListComesFromTheMaskedOptionsAndReplacesTheHeldOne) {
    RecordingHub recording;
    ASSERT_TRUE(recording.Started());
    // Mask 82: the verify switch reads 255, which the list takes as true.
    MaskProject image(82, recording.Hub());
    tagOptions in;
    in.EjectAfterBurn = 0;
    in.VerifyAfterBurn = 0;
    in.TestBurn = 1;
    in.Finalize = 1;
    in.PerformOPC = 0;
    in.UnderrunProtection = 255;
    image.SetOptions(in);

    TaskListHolder holder;
    int deleted = 0;
    TaskList& first = image.NewTaskList(holder);
    EXPECT_EQ(&first, holder.Get());
    EXPECT_FALSE(first.GetEject());
    EXPECT_TRUE(first.GetVerify());
    EXPECT_TRUE(first.GetNoVerify());
    first.PushBack(AutoPtr<ITask>(std::make_unique<CountedTask>(deleted)));

    auto device = EmptyDisc();
    ASSERT_EQ(image.CreateTasks(*device, holder), ERR_SDK_ERROR_NO);
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(holder->IsEmpty());

    const WriteOptions w = image.MakeWriteOptions(1764, 0);
    EXPECT_TRUE(w.TestWrite);
    EXPECT_TRUE(w.Finalize);
    EXPECT_FALSE(w.PerformOPC);
    EXPECT_TRUE(w.UnderrunProtection); // not set reads 255, which counts
    EXPECT_EQ(w.WriteSpeed, 1764);
    EXPECT_EQ(w.StartLba, 0);
    EXPECT_EQ(w.LastTask, 1);
    EXPECT_EQ(w.EndLba, -1);
}

TEST(ProjectTasks, OptionHoldersDoNotBuildDiscs) {
    auto device = EmptyDisc();
    for (const std::int32_t type : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
        AutoPtr<IProject> p = Make(type);
        TaskListHolder holder;
        EXPECT_EQ(p->Prepare(*device), ERR_SDK_ERROR_NOT_IMPLEMENTED);
        EXPECT_EQ(p->CreateTasks(*device, holder), ERR_SDK_ERROR_NOT_IMPLEMENTED);
        EXPECT_EQ(holder, nullptr);
    }
}

TEST(ProjectSettings, BlocksStoreWhatIsSetAndRefuseBadUDFCombinations) {
    AutoPtr<IProject> iso = Make(BURNER_DATA);
    auto* isoInfo = dynamic_cast<ISupportISOInfoEx*>(iso.Get());
    ASSERT_NE(isoInfo, nullptr);
    tagISOInfoEx record{};
    isoInfo->GetISOInfoEx(record);
    SetRecordText(record.ISOPublisherIdentifier, u"Publisher");
    record.ISOLevel = 3;
    EXPECT_EQ(isoInfo->SetISOInfoEx(record), ERR_SDK_ERROR_NO);
    tagISOInfoEx back{};
    isoInfo->GetISOInfoEx(back);
    EXPECT_EQ(std::u16string(RecordText(back.ISOPublisherIdentifier)), u"Publisher");
    EXPECT_EQ(Value(back.ISOLevel), 3);

    AutoPtr<IProject> udf = Make(BURNER_UDFDVD);
    auto* udfOptions = dynamic_cast<ISupportUDFOptions*>(udf.Get());
    ASSERT_NE(udfOptions, nullptr);
    tagUDFOptions u{};
    udfOptions->GetUDFOptions(u);
    EXPECT_EQ(Value(u.Version), 0x102);
    EXPECT_EQ(Value(u.PartitionType), 0);
    EXPECT_EQ(u.WriteFileStreams, 0);
    u.PartitionType = 1; // 1.02 takes only the physical partition
    EXPECT_EQ(udfOptions->SetUDFOptions(u), ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_UDF_VERSION);
    u.Version = 0x300;
    EXPECT_EQ(udfOptions->SetUDFOptions(u), ERR_SDK_ERROR_INVALID_UDF_VERSION);
    u.Version = 0x250;
    u.WriteFileStreams = 1;
    EXPECT_EQ(udfOptions->SetUDFOptions(u), ERR_SDK_ERROR_NO);
    tagUDFOptions keep{};
    keep.Version = -1;
    keep.PartitionType = -1;
    keep.WriteFileStreams = 255;
    EXPECT_EQ(udfOptions->SetUDFOptions(keep), ERR_SDK_ERROR_NO);
    udfOptions->GetUDFOptions(u);
    EXPECT_EQ(Value(u.Version), 0x250);
    EXPECT_EQ(Value(u.PartitionType), 1);
    EXPECT_EQ(u.WriteFileStreams, 1);

    AutoPtr<IProject> bluray = Make(BURNER_BLURAY);
    dynamic_cast<ISupportUDFOptions*>(bluray.Get())->GetUDFOptions(u);
    EXPECT_EQ(Value(u.Version), 0x250);

    // The video DVD reads its UDF and boot blocks but does not let them be set.
    AutoPtr<IProject> video = Make(BURNER_VIDEODVD);
    tagUDFOptions v{};
    SetDefaultUDFOptions(v);
    EXPECT_EQ(dynamic_cast<ISupportUDFOptions*>(video.Get())->SetUDFOptions(v),
              ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    tagBootInfoEx boot{};
    SetDefaultBootInfo(boot);
    EXPECT_EQ(dynamic_cast<ISupportBootInfoEx*>(video.Get())->SetBootInfoEx(boot),
              ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    EXPECT_EQ(dynamic_cast<ISupportBootInfoEx*>(video.Get())->GetBootInfoEx(boot),
              ERR_SDK_ERROR_NO);
    EXPECT_EQ(Value(boot.LoadSegment), 0x7C0);
}

TEST(ProjectSettings, CompressionKeepsItsOwnCopyOfThePassword) {
    AutoPtr<IProject> iso = Make(BURNER_DATA);
    auto* compress = dynamic_cast<ISupportCompressEncrypt*>(iso.Get());
    ASSERT_NE(compress, nullptr);
    tagCompressEncryptInfo info{};
    compress->GetCompressEncrypt(info);
    EXPECT_EQ(info.Compression, 0);
    EXPECT_EQ(info.Encryption, 0);

    std::u16string secret = u"secret";
    SetDefaultCompressEncryptInfo(info);
    info.Compression = 1;
    info.CompressionLevel = 5;
    info.Encryption = 1;
    info.Password = secret.c_str();
    EXPECT_EQ(compress->SetCompressEncrypt(info), ERR_SDK_ERROR_NO);
    secret.assign(u"XXXXXX");
    tagCompressEncryptInfo back{};
    compress->GetCompressEncrypt(back);
    EXPECT_EQ(back.Compression, 1);
    EXPECT_EQ(Value(back.CompressionLevel), 5);
    EXPECT_EQ(back.Encryption, 1);
    const char16_t* password = back.Password;
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(std::u16string(password), u"secret");
}

// A project whose tree edits are those of the data projects.
class TreeTest : public ::testing::Test {
protected:
    TreeTest() : project_(CreateProjectOfType(BURNER_DATA, nullptr)) {
        project_->Init();
        WriteFile(dir_ / "a.txt", 10);
        WriteFile(dir_ / "b.bin", 4097);
    }
    FileSys::FileTree& Tree() { return *project_; }
    Directory& Root() { return *project_->GetRoot(); }
    KString Source(const char* name) { return Host(dir_ / name); }
    FileSys::FSObject* At(const char16_t* path) { return Root().FindByPath(KString(path)); }

    TempDir dir_;
    AutoPtr<IProject> project_;
};

TEST_F(TreeTest, CreateDirChecksInOrder) {
    EXPECT_EQ(Tree().CreateDir(KString("."), KString("")), ERR_SDK_ERROR_INVALID_FILE_NAME);
    EXPECT_EQ(Tree().CreateDir(KString(".."), KString("\\missing")),
              ERR_SDK_ERROR_INVALID_FILE_NAME);
    EXPECT_EQ(Tree().CreateDir(KString("d"), KString("\\missing")),
              ERR_SDK_ERROR_INVALID_DEST_PATH);
    ASSERT_EQ(Tree().CreateDir(KString("d"), KString("")), ERR_SDK_ERROR_NO);
    ASSERT_EQ(Tree().CreateDir(KString("e"), KString("\\d\\")), ERR_SDK_ERROR_NO);
    ASSERT_NE(At(u"\\d\\e"), nullptr);
    // A name already there answers 0 and adds nothing (not even a "New_" copy).
    EXPECT_EQ(Tree().CreateDir(KString("D"), KString("")), ERR_SDK_ERROR_NO);
    EXPECT_EQ(Root().GetSize(), 1u);
    // A file is no parent directory.
    ASSERT_EQ(Tree().AddFile(Source("a.txt"), KString("\\d"), KString(""), 0), ERR_SDK_ERROR_NO);
    EXPECT_EQ(Tree().CreateDir(KString("x"), KString("\\d\\a.txt")),
              ERR_SDK_ERROR_INVALID_DEST_PATH);
}

TEST_F(TreeTest, AddFileChecksAndNames) {
    EXPECT_EQ(Tree().AddFile(Source("a.txt"), KString("\\none"), KString(""), 0),
              ERR_SDK_ERROR_INVALID_DEST_PATH);
    EXPECT_EQ(Tree().AddFile(Source("missing"), KString(""), KString(""), 0),
              ERR_SDK_ERROR_INVALID_SRC_PATH);
    // A folder exists on the computer but is no file.
    EXPECT_EQ(Tree().AddFile(Host(dir_.Path()), KString(""), KString("f"), 0),
              ERR_SDK_ERROR_INVALID_SRC_PATH);
    EXPECT_EQ(Tree().AddFile(Source("a.txt"), KString(""), KString(".."), 0),
              ERR_SDK_ERROR_INVALID_FILE_NAME);
    EXPECT_EQ(Tree().AddFile(Source("a.txt"), KString(""), KString("x\\y"), 0),
              ERR_SDK_ERROR_INVALID_FILE_NAME);
    EXPECT_EQ(Root().GetSize(), 0u);

    ASSERT_EQ(Tree().AddFile(Source("a.txt"), KString(""), KString(""), 0), ERR_SDK_ERROR_NO);
    ASSERT_EQ(Tree().AddFile(Source("b.bin"), KString("\\"), KString("named.bin"), 0),
              ERR_SDK_ERROR_NO);
    const FileSys::FSObject* a = At(u"\\a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetSize(), 10u);
    EXPECT_EQ(a->AsFile()->SourcePath(), Source("a.txt"));
    ASSERT_NE(At(u"\\named.bin"), nullptr);
    // 10 bytes take one sector, 4097 bytes three.
    EXPECT_EQ(FileSys::FileTree::CountSectors(Root()), 4u);
    EXPECT_EQ(project_->GetSize(), 4u * 2048);
}

TEST_F(TreeTest, AddFileSavesThePathAsAsked) {
    fs::create_directories(dir_ / "deep" / "er");
    WriteFile(dir_ / "deep" / "er" / "c.txt", 1);
    const KString source = Host(dir_ / "deep" / "er" / "c.txt");
    ASSERT_EQ(Tree().AddFile(source, KString(""), KString(""), PATH_PARENTDIR_ONLY),
              ERR_SDK_ERROR_NO);
    EXPECT_NE(At(u"\\er\\c.txt"), nullptr);
    ASSERT_EQ(Tree().AddFile(source, KString(""), KString(""), PATH_WHOLE_PATH), ERR_SDK_ERROR_NO);
    std::u16string whole;
    for (const auto& part : (dir_ / "deep" / "er").relative_path()) {
        whole += u"\\" + part.u16string();
    }
    EXPECT_NE(At((whole + u"\\c.txt").c_str()), nullptr) << KString(whole).GetUtf8();
}

TEST_F(TreeTest, RemoveFileAndRemoveDir) {
    ASSERT_EQ(Tree().CreateDir(KString("d"), KString("")), ERR_SDK_ERROR_NO);
    ASSERT_EQ(Tree().AddFile(Source("a.txt"), KString("\\d"), KString(""), 0), ERR_SDK_ERROR_NO);
    EXPECT_EQ(Tree().RemoveFile(KString("\\none"), KString("a.txt")),
              ERR_SDK_ERROR_INVALID_DEST_PATH);
    EXPECT_EQ(Tree().RemoveFile(KString("\\d"), KString("zz")), ERR_SDK_ERROR_INVALID_FILE_NAME);
    EXPECT_EQ(Tree().RemoveFile(KString(""), KString("d")), ERR_SDK_ERROR_INVALID_FILE_NAME);
    EXPECT_EQ(Tree().RemoveDir(KString("\\d\\a.txt")), ERR_SDK_ERROR_INVALID_DEST_PATH);
    EXPECT_EQ(Tree().RemoveDir(KString("")), ERR_SDK_ERROR_INVALID_DEST_PATH);
    EXPECT_EQ(Tree().RemoveDir(KString("\\x\\d")), ERR_SDK_ERROR_INVALID_DEST_PATH);
    EXPECT_EQ(Tree().RemoveFile(KString("\\d"), KString("A.TXT")), ERR_SDK_ERROR_NO);
    EXPECT_EQ(At(u"\\d\\a.txt"), nullptr);
    EXPECT_EQ(Tree().RemoveDir(KString("\\d")), ERR_SDK_ERROR_NO);
    EXPECT_EQ(Root().GetSize(), 0u);
}

TEST_F(TreeTest, RenameChecksInOrder) {
    ASSERT_EQ(Tree().CreateDir(KString("d"), KString("")), ERR_SDK_ERROR_NO);
    ASSERT_EQ(Tree().CreateDir(KString("sub"), KString("\\d")), ERR_SDK_ERROR_NO);
    ASSERT_EQ(Tree().CreateDir(KString("other"), KString("")), ERR_SDK_ERROR_NO);
    ASSERT_EQ(Tree().AddFile(Source("a.txt"), KString("\\d"), KString(""), 0), ERR_SDK_ERROR_NO);
    ASSERT_EQ(Tree().AddFile(Source("a.txt"), KString("\\other"), KString(""), 0),
              ERR_SDK_ERROR_NO);
    ASSERT_EQ(Tree().AddFile(Source("b.bin"), KString("\\d"), KString(""), 0), ERR_SDK_ERROR_NO);

    struct Case {
        const char* from;
        const char* to;
        bool directory;
        EErrorCode code;
    };
    const Case refusals[] = {
        {"\\d\\a.txt", "\\d\\a*.txt", false, ERR_SDK_ERROR_INVALID_DEST_PATH},
        {"\\d\\a.txt", "  ", false, ERR_SCSI_ERROR_PARAM_10},
        {"\\d\\a.txt", "", false, ERR_SCSI_ERROR_PARAM_10},
        {"\\d\\zz.txt", "y.txt", false, ERR_SDK_ERROR_INVALID_SRC_PATH},
        {"\\nope\\a.txt", "y.txt", false, ERR_SDK_ERROR_INVALID_SRC_PATH},
        {"\\d\\sub", "y", false, ERR_SDK_ERROR_INVALID_SRC_PATH},  // a folder as a file
        {"\\d\\a.txt", "y", true, ERR_SDK_ERROR_INVALID_SRC_PATH}, // a file as a folder
        {"\\d\\a.txt", "..", false, ERR_SDK_ERROR_INVALID_FILE_NAME},
        {"\\d\\a.txt", "\\nope\\y.txt", false, ERR_SDK_ERROR_INVALID_DEST_PATH},
        {"\\d\\a.txt", "\\other\\A.TXT", false, ERR_SDK_ERROR_FILE_EXISTS},
        {"\\d", "\\d\\sub\\d", true, ERR_SDK_ERROR_INVALID_DEST_PATH}, // below itself
        {"\\d", "\\d\\x", true, ERR_SDK_ERROR_INVALID_DEST_PATH},
        {"\\d\\a.txt", "b.bin", false, ERR_SDK_ERROR_FILE_EXISTS}, // same folder, other entry
    };
    for (const Case& c : refusals) {
        const EErrorCode code = c.directory ? Tree().RenameDir(KString(c.from), KString(c.to))
                                            : Tree().RenameFile(KString(c.from), KString(c.to));
        EXPECT_EQ(code, c.code) << c.from << " -> " << c.to;
    }
    EXPECT_NE(At(u"\\d\\a.txt"), nullptr);
    EXPECT_NE(At(u"\\d\\b.bin"), nullptr);
    EXPECT_NE(At(u"\\d\\sub"), nullptr);

    EXPECT_EQ(Tree().RenameFile(KString("\\d\\a.txt"), KString("a.txt")), ERR_SDK_ERROR_NO);
    // Only the case changes; the trailing blanks go.
    ASSERT_EQ(Tree().RenameFile(KString("\\d\\a.txt"), KString("A.txt  ")), ERR_SDK_ERROR_NO);
    EXPECT_EQ(At(u"\\d\\a.txt")->Name(), KString("A.txt"));
    // Moves: into another folder, and to the root.
    EXPECT_EQ(Tree().RenameFile(KString("\\d\\b.bin"), KString("\\")), ERR_SCSI_ERROR_PARAM_10);
    EXPECT_EQ(Tree().RenameFile(KString("\\d\\b.bin"), KString("\\d\\ ")), ERR_SCSI_ERROR_PARAM_10);
    ASSERT_EQ(Tree().RenameFile(KString("\\d\\b.bin"), KString("\\d\\sub\\b.bin")),
              ERR_SDK_ERROR_NO);
    EXPECT_NE(At(u"\\d\\sub\\b.bin"), nullptr);
    ASSERT_EQ(Tree().RenameFile(KString("\\d\\sub\\b.bin"), KString("\\c.bin")), ERR_SDK_ERROR_NO);
    EXPECT_NE(At(u"\\c.bin"), nullptr);
    ASSERT_EQ(Tree().RenameDir(KString("\\d\\sub"), KString("\\moved")), ERR_SDK_ERROR_NO);
    EXPECT_NE(At(u"\\moved"), nullptr);
    EXPECT_EQ(At(u"\\d\\sub"), nullptr);
}

TEST_F(TreeTest, AddDirTakesMatchingFilesAndSubfolders) {
    const fs::path src = dir_ / "src";
    fs::create_directories(src / "sub" / "deeper");
    fs::create_directories(src / ".hiddendir");
    WriteFile(src / "one.txt", 1);
    WriteFile(src / "two.dat", 2);
    WriteFile(src / ".hidden.txt", 3);
    WriteFile(src / "sub" / "three.txt", 4);
    WriteFile(src / "sub" / "deeper" / "four.txt", 5);
    fs::create_directory_symlink(src, src / "sub" / "loop");

    FileSys::AddDirOptions options;
    options.fileSpecification = KString("*.txt");
    options.fileAttributes = FILEATTR_ARCHIVE;
    options.recursive = true;
    options.savePath = PATH_PARENTDIR_ONLY;
    EXPECT_EQ(Tree().AddDir(Host(src), KString("\\none"), options),
              ERR_SDK_ERROR_INVALID_DEST_PATH);
    ASSERT_EQ(Tree().AddDir(Host(src), KString(""), options), ERR_SDK_ERROR_NO);
    EXPECT_NE(At(u"\\src\\one.txt"), nullptr);
    EXPECT_EQ(At(u"\\src\\two.dat"), nullptr);
    EXPECT_EQ(At(u"\\src\\.hidden.txt"), nullptr);
    EXPECT_EQ(At(u"\\src\\.hiddendir"), nullptr);
    EXPECT_NE(At(u"\\src\\sub\\three.txt"), nullptr);
    EXPECT_NE(At(u"\\src\\sub\\deeper\\four.txt"), nullptr);
    EXPECT_EQ(At(u"\\src\\sub\\loop"), nullptr);

    // Without recursion and without path saving: the folder's own files, straight in.
    AutoPtr<IProject> flat = Make(BURNER_DATA);
    options.recursive = false;
    options.savePath = PATH_DONT_SAVE_PATH;
    options.fileSpecification = KString("*");
    options.fileAttributes = FILEATTR_ARCHIVE | FILEATTR_HIDDEN;
    ASSERT_EQ(flat->AddDir(Host(src), KString(""), options), ERR_SDK_ERROR_NO);
    EXPECT_EQ(flat->GetRoot()->CountFiles(false), 3u);
    EXPECT_EQ(flat->GetRoot()->CountDirectories(false), 0u);

    EXPECT_EQ(flat->AddDir(Host(dir_ / "missing"), KString(""), options),
              ERR_SDK_ERROR_INVALID_SRC_PATH);
}

TEST_F(TreeTest, ClearEmptiesTheRootAndImportCopiesASessionTree) {
    ASSERT_EQ(Tree().AddFile(Source("a.txt"), KString(""), KString(""), 0), ERR_SDK_ERROR_NO);
    EXPECT_EQ(Tree().Clear(), ERR_SDK_ERROR_NO);
    EXPECT_EQ(Root().GetSize(), 0u);

    // A session's tree: its files have no source on the computer.
    auto session = Directory::Create(FileTimes(), 0);
    auto docs = Directory::Create(FileTimes(), 0);
    docs->AddChild(KString("readme"), FileSys::File::Create(KString(), FileTimes(), 0, 5000));
    session->AddChild(KString("docs"), std::move(docs));
    session->AddChild(KString("top"), FileSys::File::Create(KString(), FileTimes(), 0, 1));
    Tree().AddFile(Source("a.txt"), KString(""), KString(""), 0);

    auto* multisession = dynamic_cast<ISupportMultisession*>(project_.Get());
    ASSERT_NE(multisession, nullptr);
    ASSERT_EQ(multisession->ImportPreviousSession(*session), ERR_SDK_ERROR_NO);
    EXPECT_EQ(At(u"\\a.txt"), nullptr);
    ASSERT_NE(At(u"\\docs\\readme"), nullptr);
    EXPECT_EQ(At(u"\\docs\\readme")->GetSize(), 5000u);
    EXPECT_EQ(project_->GetSize(), 0u);
    session.reset();
    EXPECT_NE(At(u"\\top"), nullptr);

    ASSERT_EQ(Tree().AddFile(Source("b.bin"), KString("\\docs"), KString(""), 0), ERR_SDK_ERROR_NO);
    EXPECT_EQ(project_->GetSize(), 3u * 2048);
}

TEST(FileTreeBase, NodeOperationsAreRefusedByTheBase) {
    TempDir dir;
    WriteFile(dir / "f", 1);
    WriteFile(dir / "backup 12:30.iso", 1);
    MaskProject base(82);
    // A host file name that no project name may hold still reaches a project that ignores it.
    EXPECT_EQ(base.AddFile(Host(dir / "backup 12:30.iso"), KString(""), KString(""), 0),
              ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    EXPECT_EQ(base.CreateDir(KString("d"), KString("")), ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    EXPECT_EQ(base.AddFile(Host(dir / "f"), KString(""), KString(""), 0),
              ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    FileSys::AddDirOptions options;
    EXPECT_EQ(base.AddDir(Host(dir.Path()), KString(""), options),
              ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    // The checks run first, so a bad path still gives its own code.
    EXPECT_EQ(base.AddFile(Host(dir / "f"), KString("\\x"), KString(""), 0),
              ERR_SDK_ERROR_INVALID_DEST_PATH);
    base.GetRoot()->AddChild(KString("n"), FileSys::File::Create(KString("/x"), FileTimes(), 0, 0));
    base.GetRoot()->AddChild(KString("d"), Directory::Create(FileTimes(), 0));
    EXPECT_EQ(base.RemoveFile(KString(""), KString("n")),
              ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    EXPECT_EQ(base.RemoveDir(KString("\\d")), ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    EXPECT_EQ(base.RenameFile(KString("\\n"), KString("m")),
              ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    EXPECT_EQ(base.RenameDir(KString("\\d"), KString("e")),
              ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    EXPECT_EQ(base.AddAttributeAt(*base.GetRoot(), "X", nullptr),
              ERR_SDK_ERROR_NOT_ALLOWED_FOR_THIS_BURNER);
    EXPECT_EQ(base.GetRoot()->GetSize(), 2u);
    // An empty file takes one sector.
    EXPECT_EQ(FileSys::FileTree::CountSectors(*base.GetRoot()), 1u);
}

// The tree's events, in the order the hub delivers them.
class TreeEvents {
public:
    explicit TreeEvents(RecordingHub& recording) : recording_(recording) {
        CallBacks* hub = recording.Hub();
        hub->SetAddFileCallback(&OnAddFile, this);
        hub->SetCreateDirCallback(&OnCreateDir, this);
        hub->SetRemoveFileCallback(&OnRemoveFile, this);
    }
    ~TreeEvents() {
        CallBacks* hub = recording_.Hub();
        hub->SetAddFileCallback(nullptr, nullptr);
        hub->SetCreateDirCallback(nullptr, nullptr);
        hub->SetRemoveFileCallback(nullptr, nullptr);
    }
    TreeEvents(const TreeEvents&) = delete;
    TreeEvents& operator=(const TreeEvents&) = delete;
    std::vector<std::u16string> Drain() {
        recording_.Drain();
        std::lock_guard guard(lock_);
        return std::move(entries_);
    }

private:
    void Add(std::u16string entry) {
        std::lock_guard guard(lock_);
        entries_.push_back(std::move(entry));
    }
    static void OnAddFile(const char16_t* path, const char16_t* joliet, const char16_t*,
                          const char16_t*, double, double size, void* user) {
        const std::string bytes = std::to_string(static_cast<int>(size));
        static_cast<TreeEvents*>(user)->Add(u"AddFile " + std::u16string(path) + u" " +
                                            std::u16string(joliet) + u" " +
                                            std::u16string(bytes.begin(), bytes.end()));
    }
    static void OnCreateDir(const char16_t* path, const char16_t*, const char16_t*, const char16_t*,
                            void* user) {
        static_cast<TreeEvents*>(user)->Add(u"CreateDir " + std::u16string(path));
    }
    static void OnRemoveFile(const char16_t* path, const char16_t* destination,
                             const char16_t* file, void* user) {
        static_cast<TreeEvents*>(user)->Add(u"RemoveFile " + std::u16string(path) + u" " +
                                            std::u16string(destination) + u" " +
                                            std::u16string(file));
    }

    RecordingHub& recording_;
    std::mutex lock_;
    std::vector<std::u16string> entries_;
};

TEST(FileTreeEvents, EditsPostTheirEvents) {
    RecordingHub recording;
    ASSERT_TRUE(recording.Started());
    TreeEvents events(recording);
    TempDir dir;
    WriteFile(dir / "a.txt", 12);
    AutoPtr<IProject> p = CreateProjectOfType(BURNER_DATA, recording.Hub());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->CreateDir(KString("d"), KString("")), ERR_SDK_ERROR_NO);
    ASSERT_EQ(p->AddFile(Host(dir / "a.txt"), KString("\\d"), KString(""), 0), ERR_SDK_ERROR_NO);
    // A clashing name is added under "New_".
    ASSERT_EQ(p->AddFile(Host(dir / "a.txt"), KString("\\d"), KString("A.TXT"), 0),
              ERR_SDK_ERROR_NO);
    ASSERT_EQ(p->RemoveFile(KString("\\d\\"), KString("a.txt")), ERR_SDK_ERROR_NO);
    EXPECT_EQ(p->RemoveFile(KString("\\d"), KString("a.txt")), ERR_SDK_ERROR_INVALID_FILE_NAME);
    const std::u16string source = (dir / "a.txt").u16string();
    const std::vector<std::u16string> expected = {
        u"CreateDir \\d",
        u"AddFile \\d\\a.txt a.txt 12",
        u"AddFile \\d\\New_A.TXT New_A.TXT 12",
        u"RemoveFile \\d\\a.txt \\d " + source,
    };
    EXPECT_EQ(events.Drain(), expected);
}

} // namespace
