// The current project through the exports: its life, the argument checks of the file-tree
// calls, options and setting blocks, and its tree browsed as session 0.
#include "EngineLibrary.h"
#include "TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using testsupport::EngineLibrary;
using testsupport::U16;

class ProjectCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        ASSERT_EQ(lib.Initialize(ASPI_INTERNAL, 1), 0);
        std::ofstream(dir.Path() / "song.txt") << std::string(5000, 's');
        std::filesystem::create_directory(dir.Path() / "folder");
        std::ofstream(dir.Path() / "folder" / "a.txt") << "a";
    }
    void TearDown() override { (void)lib.DeInitialize(); }

    tagFileAdd File(const std::u16string& source, const char16_t* destination = u"") {
        sourceText = source;
        tagFileAdd file{};
        file.SourceFilePath = sourceText.c_str();
        file.DestinationPath = destination;
        file.FileName = nullptr;
        return file;
    }
    tagDirAdd Folder(const std::u16string& source, std::int32_t attributes) {
        sourceText = source;
        tagDirAdd folder{};
        folder.SourceDirPath = sourceText.c_str();
        folder.DestinationPath = u"";
        folder.FileSpecification = u"*";
        folder.FileAttributes = attributes;
        folder.Recursive = 1;
        return folder;
    }

    testsupport::TempDir dir;
    EngineLibrary lib;
    std::u16string sourceText;
};

TEST_F(ProjectCalls, ADataProjectFromTheStartAndOnlyKnownTypes) {
    std::int32_t type = -5;
    ASSERT_EQ(lib.GetProjectType(&type), 0);
    EXPECT_EQ(type, BURNER_DATA);
    EXPECT_EQ(lib.CreateProject(static_cast<EProjectType>(-1), -1), 2);
    EXPECT_EQ(lib.CreateProject(static_cast<EProjectType>(11), -1), 2);
    ASSERT_EQ(lib.GetProjectType(&type), 0);
    EXPECT_EQ(type, BURNER_DATA); // the old project stays
    ASSERT_EQ(lib.CreateProject(BURNER_UDFDVD, -1), 0);
    ASSERT_EQ(lib.GetProjectType(&type), 0);
    EXPECT_EQ(type, BURNER_UDFDVD);

    ASSERT_EQ(lib.DeleteProject(), 0);
    ASSERT_EQ(lib.GetProjectType(&type), 0);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(lib.SetISOInfoEx(tagISOInfoEx{}), 1);
    EXPECT_EQ(lib.ClearAll(), 1);
    EXPECT_EQ(lib.DeleteProject(), 0);
}

TEST_F(ProjectCalls, FileTreeArgumentChecks) {
    EXPECT_EQ(lib.AddFile(File(U16(dir.Path() / "missing.txt"))), 2);
    EXPECT_EQ(lib.AddFile(File(U16(dir.Path() / "song.txt"), u"\\a\\\\b")), 9);
    tagFileAdd badSavePath = File(U16(dir.Path() / "song.txt"));
    badSavePath.SavePath = 3;
    EXPECT_EQ(lib.AddFile(badSavePath), 2);
    ASSERT_EQ(lib.AddFile(File(U16(dir.Path() / "song.txt"))), 0);
    double size = 0;
    ASSERT_EQ(lib.GetImageSize(&size), 0);
    EXPECT_GT(size, 0.0);

    EXPECT_EQ(lib.AddDir(Folder(U16(dir.Path() / "nothing"), 63)), 8);
    EXPECT_EQ(lib.AddDir(Folder(U16(dir.Path() / "folder"), 8)), 2);
    EXPECT_EQ(lib.AddDir(Folder(U16(dir.Path() / "folder"), 0)), 2);
    EXPECT_EQ(lib.AddDir(Folder(U16(dir.Path() / "folder"), 63)), 0);

    EXPECT_EQ(lib.CreateDir(tagNameAndPath{u"a:b", u"", {}}), 2);
    EXPECT_EQ(lib.CreateDir(tagNameAndPath{u"a\\b", u"", {}}), 2);
    EXPECT_EQ(lib.CreateDir(tagNameAndPath{u"   ", u"", {}}), 2);
    ASSERT_EQ(lib.CreateDir(tagNameAndPath{u"Docs  ", u"", {}}), 0);
    EXPECT_EQ(lib.RemoveDir(tagPath{u"\\a\\\\b", {}}), 9);
    EXPECT_EQ(lib.RemoveDir(tagPath{u"\\a:b", {}}), 9);

    // The tree as session 0: the file, the added folder and the new one ("Docs", trimmed).
    void* session = nullptr;
    ASSERT_EQ(lib.OpenDiskSession(-1, 0, &session, 0), 0);
    void* root = nullptr;
    ASSERT_EQ(lib.OpenDirectory(session, u"", &root), 0);
    std::int32_t count = 0;
    ASSERT_EQ(lib.GetNumberOfFiles(root, &count), 0);
    EXPECT_GE(count, 3);
    void* docs = nullptr;
    EXPECT_EQ(lib.OpenDirectory(session, u"\\Docs", &docs), 0);
    // Deleting the project drops the handles into its tree.
    ASSERT_EQ(lib.DeleteProject(), 0);
    EXPECT_NE(lib.GetNumberOfFiles(root, &count), 0);
}

TEST_F(ProjectCalls, OptionsAndSettingBlocks) {
    tagOptions options{};
    ASSERT_EQ(lib.GetOptions(&options), 0);
    options.Finalize = 1;
    options.TestBurn = 1;
    ASSERT_EQ(lib.SetOptions(options), 0);
    const auto file = dir.Path() / "options.bin";
    ASSERT_EQ(lib.SaveOptionsToFile(U16(file).c_str()), 0);
    options.TestBurn = 0;
    ASSERT_EQ(lib.SetOptions(options), 0);
    ASSERT_EQ(lib.SetOptionsFromFile(U16(file).c_str()), 0);
    tagOptions back{};
    ASSERT_EQ(lib.GetOptions(&back), 0);
    EXPECT_EQ(back.TestBurn, 1);
    EXPECT_EQ(back.Finalize, 1);
    EXPECT_EQ(lib.SetOptionsFromFile(U16(dir.Path() / "song.txt").c_str()), 15);

    tagCompressEncryptInfo secret{};
    secret.Encryption = 1;
    secret.Password = u"";
    EXPECT_EQ(lib.SetCompressEncrypt(secret), 29);
    secret.Password = nullptr;
    EXPECT_EQ(lib.SetCompressEncrypt(secret), 29);
    secret.Encryption = 255;
    EXPECT_EQ(lib.SetCompressEncrypt(secret), 0);

    EXPECT_EQ(lib.SetUDFOptions(tagUDFOptions{}), 20); // a data project has no UDF block
    tagUDFOptions udf{};
    EXPECT_EQ(lib.GetUDFOptions(&udf), 20);
    tagBootInfoEx boot{};
    boot.SectorCount = 0;
    EXPECT_EQ(lib.SetBootInfoEx(boot), 2);
    EXPECT_EQ(lib.GetOptions(nullptr), 2);
}

TEST_F(ProjectCalls, VideoRawAndAudioCallsCheckTheirProject) {
    EXPECT_EQ(lib.GetMpegCount(), 1);
    EXPECT_EQ(lib.StopMpegAction(), 1);
    EXPECT_EQ(lib.SetRAWStructure(nullptr, 1), 2);
    const std::int32_t tracks[13] = {};
    EXPECT_EQ(lib.SetRAWStructure(tracks, 1), 20);
    tagAudioFileProperty property{};
    property.Pause = -1;
    EXPECT_EQ(lib.SetAudioFileProperty(property), 2);
    property.Pause = 0;
    EXPECT_EQ(lib.SetAudioFileProperty(property), 20);
    ASSERT_EQ(lib.CreateProject(BURNER_VCD, -1), 0);
    EXPECT_EQ(lib.GetMpegCount(), 0);
    EXPECT_EQ(lib.StopMpegAction(), 0);
}

} // namespace
