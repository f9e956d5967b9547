#include "KivBurnerSDKCore.h"

#include <dlfcn.h>

namespace KivBurnerSDKCore {
namespace {

EngineEntryPoints table;
void* library = nullptr;

void Unload() {
    if (library != nullptr) {
        dlclose(library);
        library = nullptr;
    }
}

} // namespace

const EngineEntryPoints& EntryPoints() {
    return table;
}

ELoadResult LoadEngineLibrary(const std::string& path) {
    // RTLD_NOW: a library with unresolved dependencies is refused now, not at its first call.
    // Its own dependencies are found through its RUNPATH ($ORIGIN), its own folder first.
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
        return LOAD_NOT_LOADABLE;
    }
    // Every name is looked up every time, so one missing export leaves the others' slots set.
    bool complete = true;
#define TESSARY_BINDING_RESOLVE(name)                                                              \
    table.name = reinterpret_cast<TessaryFn_##name>(dlsym(loaded, #name));                         \
    complete = complete && table.name != nullptr;
    TESSARY_PROGRAM_EXPORTS(TESSARY_BINDING_RESOLVE)
#undef TESSARY_BINDING_RESOLVE
    if (!complete) {
        dlclose(loaded);
        return LOAD_EXPORT_MISSING;
    }
    // A load after a failed Initialize finds the library still loaded: keep one reference only,
    // so that the next DeInitializeEngine really unloads it.
    Unload();
    library = loaded;
    return LOAD_OK;
}

int InitializeEngine(TASPIType aspiType, bool enableImageDevice) {
    return table.Initialize(static_cast<EASPIInterface>(aspiType), enableImageDevice ? 1 : 0);
}

void DeInitializeEngine() {
    if (library == nullptr) {
        return;
    }
    table.DeInitialize();
    Unload();
}

bool IsEngineLoaded() {
    return library != nullptr;
}

} // namespace KivBurnerSDKCore
