// Sets up the engine library's process-wide objects when the dynamic loader runs this library's
// initialisers (dlopen, or the program's start), and tears them down when it runs its
// finalisers (the dlclose that drops the last reference, or the program's exit).
#include "api/LibraryState.h"

namespace {

// A static object rather than constructor and destructor functions: its destructor is
// registered with this library's handle, so it runs at the library's own unload.
class LibraryLifetime {
public:
    LibraryLifetime() { LibraryState::Process().Startup(); }
    ~LibraryLifetime() { LibraryState::Process().Shutdown(); }
    LibraryLifetime(const LibraryLifetime&) = delete;
    LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

const LibraryLifetime lifetime;

} // namespace
