// The engine library loaded and unloaded again and again in one process, as a program that
// reloads it would: each load sets up its objects and loads the player library beside it, each
// unload releases both.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

const std::string kEngine = TESSARY_BIN_DIR "/Tessary.so";
const std::string kPlayer = TESSARY_BIN_DIR "/KivPlayerU32.so";

bool Loaded(const std::string& file) {
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) {
        dlclose(module);
    }
    return module != nullptr;
}

TEST(LibraryLoad, LoadsAndUnloadsAHundredTimes) {
    ASSERT_FALSE(Loaded(kEngine));
    ASSERT_FALSE(Loaded(kPlayer));
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        void* engine = dlopen(kEngine.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(engine, nullptr) << dlerror();
        // Start-up found the player library in the engine's own folder.
        EXPECT_TRUE(Loaded(kPlayer));
        ASSERT_EQ(dlclose(engine), 0) << dlerror();
        EXPECT_FALSE(Loaded(kEngine)) << "the engine library stayed in memory";
        EXPECT_FALSE(Loaded(kPlayer)) << "the player library was not released";
    }
}

} // namespace
