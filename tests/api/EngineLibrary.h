// The engine library loaded as a client loads it, with every export it has resolved by name.
#pragma once

#include "api/TessaryApi.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>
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

inline std::u16string U16(const std::filesystem::path& p) {
    const std::string s = p.string();
    return std::u16string(s.begin(), s.end()); // the test folders are ASCII
}

} // namespace testsupport
