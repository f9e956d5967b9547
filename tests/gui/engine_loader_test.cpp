// The engine library loader against the stub engine: all-or-nothing resolution, refused files,
// and the start and stop of the engine object around the unload.
#include "BindingTestSupport.h"
#include "KivBurnerSDKCore.h"
#include "TestSupport.h"

#include <fstream>

namespace {

using namespace KivBurnerSDKCore;
using bindingtest::IsLoaded;
using bindingtest::kStubFolder;

TEST(EngineLoader, ResolvesEveryExportOfACompleteLibrary) {
    const std::string path = kStubFolder + "StubEngine.so";
    ASSERT_EQ(LoadEngineLibrary(path), LOAD_OK);
    EXPECT_TRUE(IsEngineLoaded());
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    int resolved = 0;
#define CHECK_SLOT(name)                                                                           \
    EXPECT_EQ(reinterpret_cast<void*>(EntryPoints().name), dlsym(module, #name)) << #name;         \
    ++resolved;
    TESSARY_PROGRAM_EXPORTS(CHECK_SLOT)
#undef CHECK_SLOT
    dlclose(module);
    EXPECT_EQ(resolved, 141);
    DeInitializeEngine();
    EXPECT_FALSE(IsEngineLoaded());
    EXPECT_FALSE(IsLoaded(path));
}

TEST(EngineLoader, RefusesALibraryThatLacksOneExport) {
    // One export the binding calls, and one it only requires.
    for (const char* file :
         {"StubEngineWithoutMediumInformation.so", "StubEngineWithoutResetCallbacks.so"}) {
        SCOPED_TRACE(file);
        const std::string path = kStubFolder + file;
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(LoadEngineLibrary(path), LOAD_EXPORT_MISSING);
        EXPECT_FALSE(IsEngineLoaded());
        EXPECT_FALSE(IsLoaded(path)) << "the refused library stayed loaded";
    }
}

TEST(EngineLoader, MissingFilesAndNonLibrariesAreNotLoadable) {
    testsupport::TempDir dir;
    const auto text = dir / "Tessary.so";
    std::ofstream(text) << "not a library\n";
    for (const auto& path : {dir / "Missing.so", text, dir.Path()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(LoadEngineLibrary(path.string()), LOAD_NOT_LOADABLE);
        EXPECT_FALSE(IsEngineLoaded());
    }
}

TEST(EngineLoader, InitializesAndStopsTheEngineBeforeUnloading) {
    bindingtest::StubEngine stub;
    ASSERT_EQ(LoadEngineLibrary(kStubFolder + "StubEngine.so"), LOAD_OK);
    EXPECT_EQ(InitializeEngine(atFrogASPI, true), 0);
    DeInitializeEngine();
    EXPECT_EQ(stub.Calls(), "Initialize(2,1)\nDeInitialize()\n");
}

TEST(EngineLoader, AFailedInitializeKeepsTheLibraryAndAReloadHoldsItOnce) {
    const std::string path = kStubFolder + "StubEngine.so";
    {
        bindingtest::StubEngine stub;
        stub.SetResult("Initialize", 5);
        ASSERT_EQ(LoadEngineLibrary(path), LOAD_OK);
        EXPECT_EQ(InitializeEngine(atInternal, false), 5);
        EXPECT_TRUE(IsEngineLoaded());
        // The next activation loads it again.
        ASSERT_EQ(LoadEngineLibrary(path), LOAD_OK);
        stub.SetResult("Initialize", 0);
        EXPECT_EQ(InitializeEngine(atInternal, false), 0);
    }
    DeInitializeEngine();
    EXPECT_FALSE(IsLoaded(path)) << "a second load was never released";
}

} // namespace
