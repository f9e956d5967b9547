// Every export of the flat interface that StubEngine.cpp does not define: a weak symbol bound to
// one function that ignores its arguments and answers "not implemented" (19). Defined in
// assembly, since the exports' signatures differ. The binding never calls the exports that
// answer something other than a code (the callback read-backs) through this stub.
#include "api/TessaryApi.h"

extern "C" std::intptr_t StubEngine_NotImplemented() noexcept {
    return ERR_SDK_ERROR_NOT_IMPLEMENTED;
}

#define STUB_DEFAULT(name)                                                                         \
    asm(".weak " #name "\n\t.type " #name ", @function\n\t.set " #name                             \
        ", StubEngine_NotImplemented\n\t");
TESSARY_EXPORTS(STUB_DEFAULT)
#undef STUB_DEFAULT
