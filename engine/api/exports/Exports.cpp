// The flat call interface of the engine library. Every export is extern "C" and listed in
// Tessary.map; everything else in the library stays hidden.
#include "api/TessaryApi.h"
