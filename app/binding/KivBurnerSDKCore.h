// The engine library loader: loads the library by path, resolves the exports the binding calls
// into one table, starts and stops the engine object and unloads the library again.
#pragma once

#include "KivBurnerSDKEnums.h"
#include "api/TessaryApi.h"

#include <string>

namespace KivBurnerSDKCore {

// One slot per export that the program resolves, named and typed as the export.
struct EngineEntryPoints {
#define TESSARY_BINDING_SLOT(name) TessaryFn_##name name = nullptr;
    TESSARY_PROGRAM_EXPORTS(TESSARY_BINDING_SLOT)
#undef TESSARY_BINDING_SLOT
};

enum ELoadResult : int {
    LOAD_OK = 0,             // loaded, every export resolved
    LOAD_NOT_LOADABLE = 1,   // missing, unreadable or not a library
    LOAD_EXPORT_MISSING = 2, // loaded, but an export is missing; unloaded again
};

// The process's table. Filled by LoadEngineLibrary; only read while a component is active.
// Main thread only, apart from the calls the callbacks make through it.
const EngineEntryPoints& EntryPoints();

// path: the library file, a full path. A load while loaded releases the previous load.
ELoadResult LoadEngineLibrary(const std::string& path);
// Calls Initialize; returns the engine's code unchanged. The library stays loaded either way.
int InitializeEngine(TASPIType aspiType, bool enableImageDevice);
// Calls DeInitialize (result ignored), then unloads the library, so that the engine's threads
// have stopped before its code leaves memory.
void DeInitializeEngine();
bool IsEngineLoaded();

} // namespace KivBurnerSDKCore
