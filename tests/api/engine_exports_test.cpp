// The engine library as a client sees it: loaded with dlopen, its exports resolved by name, the
// engine's life cycle, settings, texts and callback registration.
#include "EngineLibrary.h"
#include "TestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testsupport::EngineLibrary;
using testsupport::kEngine;
using testsupport::U16;

class EngineExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded()) << dlerror();
        ASSERT_NE(lib.Initialize, nullptr);
        ASSERT_NE(lib.DeInitialize, nullptr);
    }
    void TearDown() override {
        if (lib.DeInitialize != nullptr) {
            (void)lib.DeInitialize();
        }
    }
    EngineLibrary lib;
};

std::int32_t RawData(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t*, void*) {
    return 0;
}
void InfoText(const char16_t*, std::int32_t, void*) {}

TEST_F(EngineExports, EveryExportOfTheInterfaceResolves) {
    EXPECT_TRUE(lib.missing.empty()) << testing::PrintToString(lib.missing);
}

TEST_F(EngineExports, WithoutAnEngineEveryCallAnswersOne) {
    EXPECT_EQ(lib.DeInitialize(), 1);
    char16_t text[8] = {u'x'};
    std::int32_t length = 8;
    EXPECT_EQ(lib.GetText(6, text, &length), 1);
    EXPECT_EQ(text[0], u'\0');
    EXPECT_EQ(length, 0);
    void* user = reinterpret_cast<void*>(99);
    EXPECT_EQ(lib.GetRAWDataEventCallback(&user), nullptr);
    EXPECT_EQ(user, reinterpret_cast<void*>(99));
    EXPECT_EQ(lib.SetTmpPath(u"/tmp"), 1);
    EXPECT_EQ(lib.ResetCallbacks(), 1);
}

TEST_F(EngineExports, InitializeOnceThenDeInitialize) {
    ASSERT_EQ(lib.Initialize(ASPI_INTERNAL, 1), 0);
    EXPECT_EQ(lib.Initialize(ASPI_INTERNAL, 1), 1); // the first engine keeps working
    char16_t path[kTmpPathUnits];
    EXPECT_EQ(lib.GetTmpPath(path), 0);
    EXPECT_EQ(lib.DeInitialize(), 0);
    EXPECT_EQ(lib.GetTmpPath(path), 1);
    EXPECT_EQ(lib.DeInitialize(), 1);
    // A new engine starts afresh.
    ASSERT_EQ(lib.Initialize(ASPI_INTERNAL, 0), 0);
    EXPECT_EQ(lib.DeInitialize(), 0);
}

TEST_F(EngineExports, TheRunningJobCallsNeedAJob) {
    ASSERT_EQ(lib.Initialize(ASPI_INTERNAL, 1), 0);
    EXPECT_EQ(lib.Abort(), 1);
    EXPECT_EQ(lib.SetVerify(1), 1);
    std::uint8_t verify = 0;
    EXPECT_EQ(lib.GetVerify(&verify), 1);
    EXPECT_EQ(verify, 255);
    EXPECT_EQ(lib.GetVerify(nullptr), 2);
}

TEST_F(EngineExports, TemporaryFolderAndLog) {
    testsupport::TempDir dir;
    ASSERT_EQ(lib.Initialize(ASPI_INTERNAL, 1), 0);
    EXPECT_EQ(lib.SetTmpPath(nullptr), 2);
    EXPECT_EQ(lib.SetTmpPath(U16(dir.Path() / "missing").c_str()), 7);
    ASSERT_EQ(lib.SetTmpPath(U16(dir.Path()).c_str()), 0);
    char16_t path[kTmpPathUnits];
    ASSERT_EQ(lib.GetTmpPath(path), 0);
    EXPECT_EQ(std::u16string(path), U16(dir.Path()));
    EXPECT_EQ(lib.GetTmpPath(nullptr), 2);

    const auto log = dir.Path() / "engine.log";
    ASSERT_EQ(lib.SaveLogToFile(U16(log).c_str()), 0);
    std::ifstream in(log, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // UTF-16LE: "Initializing" appears with a zero after each letter.
    const std::string initializing("I\0n\0i\0t\0i\0a\0l\0i\0z\0i\0n\0g\0", 24);
    EXPECT_NE(bytes.find(initializing), std::string::npos);
}

TEST_F(EngineExports, TextsAndLanguage) {
    ASSERT_EQ(lib.Initialize(ASPI_INTERNAL, 1), 0);
    char16_t text[512];
    std::int32_t length = 512;
    ASSERT_EQ(lib.GetText(463, text, &length), 0);
    EXPECT_NE(std::u16string(text).find(u'\u2013'), std::u16string::npos);
    EXPECT_EQ(lib.SetLanguage(nullptr, u"x.lng"), 2);
    char16_t name[kLanguageNameUnits];
    char16_t file[kLanguageFileUnits];
    EXPECT_EQ(lib.GetLanguage(name, nullptr), 2);
    EXPECT_EQ(lib.GetLanguage(name, file), 0);
}

TEST_F(EngineExports, CallbackRegistrationAndReadBack) {
    ASSERT_EQ(lib.Initialize(ASPI_INTERNAL, 1), 0);
    ASSERT_EQ(lib.SetRAWDataEventCallback(&RawData, reinterpret_cast<void*>(7)), 0);
    void* user = nullptr;
    EXPECT_EQ(lib.GetRAWDataEventCallback(&user), &RawData);
    EXPECT_EQ(user, reinterpret_cast<void*>(7));
    EXPECT_EQ(lib.GetRAWDataEventCallback(nullptr), &RawData);

    ASSERT_EQ(lib.SetInfoTextEventCallback(&InfoText, 0, reinterpret_cast<void*>(3)), 0);
    EXPECT_EQ(lib.SetInfoTextEventCallback(nullptr, 4, nullptr), 2); // the earlier one stays
    EXPECT_EQ(lib.GetInfoTextEventCallback(&user), &InfoText);
    EXPECT_EQ(user, reinterpret_cast<void*>(3));

    ASSERT_EQ(lib.ResetCallbacks(), 0);
    EXPECT_EQ(lib.GetInfoTextEventCallback(nullptr), nullptr);
    EXPECT_EQ(lib.GetRAWDataEventCallback(nullptr), nullptr);
}

TEST_F(EngineExports, VideoTsFolderNeedsNoEngine) {
    struct Case {
        std::vector<std::string> files;
        bool subFolder;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{"VIDEO_TS.IFO", "VTS_01_1.VOB"}, false, true},
        {{"video_ts.bup", "vts_12_0.ifo"}, false, true},
        {{"VIDEO_TS.IFO", "VTS_01_1.VOB", "README.TXT"}, false, false},
        {{"VIDEO_TS.IFO"}, true, false},
        {{"VTS_1_1.VOB"}, false, false},
        {{}, false, true},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        for (const std::string& f : c.files) {
            std::ofstream(dir.Path() / f) << "x";
        }
        if (c.subFolder) {
            std::filesystem::create_directory(dir.Path() / "AUDIO_TS");
        }
        EXPECT_EQ(lib.IsValidVideoTsFolder(U16(dir.Path()).c_str()), c.expected ? 1 : 0)
            << testing::PrintToString(c.files);
    }
    EXPECT_EQ(lib.IsValidVideoTsFolder(u"/no/such/folder"), 0);
}

// A client thread that used the engine leaves nothing behind that keeps the library loaded.
TEST(EngineLibraryUnload, AnEngineThatRanUnloadsWithTheLibrary) {
    {
        EngineLibrary lib;
        ASSERT_TRUE(lib.Loaded());
        ASSERT_EQ(lib.Initialize(ASPI_INTERNAL, 1), 0);
        ASSERT_EQ(lib.DeInitialize(), 0);
    }
    void* still = dlopen(kEngine.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the engine library stayed in memory";
    if (still != nullptr) {
        dlclose(still);
    }
}

} // namespace
