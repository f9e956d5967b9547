// The engine library loaded as a client loads it, with every export it has resolved by name.
#pragma once

#include "api/TessaryApi.h"

#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

inline const std::string kEngine = TESSARY_BIN_DIR "/Tessary.so";

// The loaded library with every export it has, resolved once.
class EngineLibrary {
public:
    EngineLibrary() : module_(dlopen(kEngine.c_str(), RTLD_NOW | RTLD_LOCAL)) {
#define TESSARY_RESOLVE(name)                                                                      \
    name = module_ ? reinterpret_cast<TessaryFn_##name>(dlsym(module_, #name)) : nullptr;          \
    if (name == nullptr) {                                                                         \
        missing.push_back(#name);                                                                  \
    }
        TESSARY_EXPORTS(TESSARY_RESOLVE)
#undef TESSARY_RESOLVE
    }
    ~EngineLibrary() {
        if (module_ != nullptr) {
            dlclose(module_);
        }
    }
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    bool Loaded() const {
        return module_ != nullptr;
    }

#define TESSARY_MEMBER(name) TessaryFn_##name name = nullptr;
    TESSARY_EXPORTS(TESSARY_MEMBER)
#undef TESSARY_MEMBER
    std::vector<std::string> missing;

private:
    void* module_;
};

// A file's bytes.
inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

inline std::u16string U16(const std::filesystem::path& p) {
    const std::string s = p.string();
    return std::u16string(s.begin(), s.end()); // the test folders are ASCII
}

// An ISO that genisoimage makes in folder/name.iso of one file, data.bin, of bytes times fill;
// false when it could not be made.
inline bool MakeIso(const std::filesystem::path& folder, const std::string& name, char fill,
                    std::size_t bytes) {
    const auto tree = folder / (name + ".tree");
    std::filesystem::create_directories(tree);
    std::ofstream(tree / "data.bin", std::ios::binary) << std::string(bytes, fill);
    const std::string command =
        "genisoimage -quiet -o " + (folder / (name + ".iso")).string() + " " + tree.string();
    return Run(command) == 0;
}

// Initialize with the emulated drives of the configuration text, written to folder/drives.ini;
// the drives exist for this engine only.
inline EErrorCode InitializeWithDrives(EngineLibrary& lib, const std::filesystem::path& folder,
                                       const std::string& configuration, bool imageDevice) {
    std::ofstream(folder / "drives.ini") << configuration;
    ::setenv("TESSARY_EMULATED_DRIVES", (folder / "drives.ini").c_str(), 1);
    const EErrorCode result = lib.Initialize(ASPI_INTERNAL, imageDevice ? 1 : 0);
    ::unsetenv("TESSARY_EMULATED_DRIVES");
    return result;
}

// The end of a job as the hub delivered it: BurnDone with its error text, then JobDone.
struct JobEnd {
    std::mutex lock;
    std::vector<std::string> events;
    std::atomic<bool> done{false};
    std::u16string burnError;

    static void OnBurnDone(const char16_t* error, void* user) {
        auto* end = static_cast<JobEnd*>(user);
        const std::lock_guard guard(end->lock);
        end->events.push_back("BurnDone");
        end->burnError = error == nullptr ? u"" : error;
    }
    static void OnJobDone(void* user) {
        auto* end = static_cast<JobEnd*>(user);
        {
            const std::lock_guard guard(end->lock);
            end->events.push_back("JobDone");
        }
        end->done = true;
    }
    void Register(EngineLibrary& lib) {
        ASSERT_EQ(lib.SetBurnDoneEventCallback(&OnBurnDone, this), 0);
        ASSERT_EQ(lib.SetJobDoneEventCallback(&OnJobDone, this), 0);
    }
    // Waits up to 60 s for JobDone; then the next job may be watched.
    void Wait() {
        for (int i = 0; i < 60000 && !done.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(done.load()) << "the job did not end";
    }
    // Waits, expects a job that ended well, and gets ready for the next one.
    void WaitForSuccess() {
        Wait();
        const std::lock_guard guard(lock);
        EXPECT_EQ(events, (std::vector<std::string>{"BurnDone", "JobDone"}));
        EXPECT_EQ(burnError, u"");
        events.clear();
        done = false;
    }
};

} // namespace testsupport
