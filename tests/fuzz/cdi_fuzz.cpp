// CDI images come from outside: footer and descriptor must be refused when malformed, never
// crash, read out of bounds or allocate without bound.
#include "ImageReaderFuzz.h"
#include "drives/CdiImageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DrvLib::CdiImageReader reader;
    imagefuzz::ReadImage(reader, data, size);
    return 0;
}
